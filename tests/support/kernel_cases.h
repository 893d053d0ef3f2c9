#pragma once
// Differential checks of the escape kernels that iterate several points at once (the AVX-512
// emulation and the paired x87 loop) against the plain x87 loop: operand pairs for the
// emulation's single operations, sets of points for whole orbits, and the comparisons
// themselves. Shared by the unit tests (a few seconds) and bench/kernel (the long form).

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "escape.h"
#include "escape_avx512.h"
#include "escape_kernel.h"
#include "escape_x87pairs.h"

namespace kernelcases {

using Rng = std::mt19937_64;

inline Extended Compose(std::uint64_t m, int field, bool negative) {
    unsigned char bytes[sizeof(Extended)] = {};
    const auto signAndField = std::uint16_t((negative ? 0x8000 : 0) | (field & 0x7fff));
    std::memcpy(bytes, &m, 8);
    std::memcpy(bytes + 8, &signAndField, 2);
    Extended v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

inline void Decompose(Extended v, std::uint64_t& m, int& field, bool& negative) {
    unsigned char bytes[sizeof(Extended)];
    std::memcpy(bytes, &v, sizeof v);
    std::uint16_t signAndField = 0;
    std::memcpy(&m, bytes, 8);
    std::memcpy(&signAndField, bytes + 8, 2);
    field = signAndField & 0x7fff;
    negative = (signAndField >> 15) != 0;
}

inline bool SameBits(Extended a, Extended b) {
    return std::memcmp(&a, &b, 10) == 0;
}

constexpr std::uint64_t kTop = 0x8000000000000000u;

// Significands with structure: uniform, sparse, dense, 1 + small, and runs of ones and zeros.
inline std::uint64_t Significand(Rng& rng) {
    std::uint64_t r = rng();
    switch (rng() % 6) {
        case 0:
        case 1:
            return r | kTop;
        case 2: {
            r = kTop;
            for (int k = int(rng() % 5); k > 0; --k) {
                r |= std::uint64_t(1) << (rng() % 64);
            }
            return r;
        }
        case 3: {
            r = ~std::uint64_t(0);
            for (int k = int(rng() % 5); k > 0; --k) {
                r &= ~(std::uint64_t(1) << (rng() % 63));
            }
            return r;
        }
        case 4:
            return kTop | (r >> (rng() % 64));
        default: {
            std::uint64_t m = 0;
            int position = 64;
            while (position > 0) {
                int length = 1 + int(rng() % 20);
                length = std::min(length, position);
                position -= length;
                if (rng() & 1) {
                    m |= (length == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << length) - 1))
                         << position;
                }
            }
            return m | kTop;
        }
    }
}

// Exponent gaps: mostly small, many around 62 to 68 (where the aligned operand leaves the
// 128-bit window), and some wide.
inline int Gap(Rng& rng) {
    const auto r = rng() % 100;
    if (r < 45) {
        return int(rng() % 5) - 2;
    }
    if (r < 60) {
        return int(rng() % 7) + 62;
    }
    if (r < 80) {
        return int(rng() % 141) - 70;
    }
    return int(rng() % 301) - 150;
}

// A pair of normal operands near 1 (biased exponents within 16383 +- 200), a quarter of them
// nearly cancelling.
inline void OperandPair(Rng& rng, Extended& a, Extended& b) {
    std::uint64_t ma = Significand(rng), mb = 0;
    int ea = 16383 + int(rng() % 81) - 40, eb = 0;
    bool sa = rng() & 1, sb = rng() & 1;
    if (rng() % 4 == 0) {
        const std::uint64_t delta = rng() >> (rng() % 64);
        mb = (rng() & 1) ? ma + delta : ma - delta;
        eb = ea;
        sb = !sa;
        if ((mb & kTop) == 0) {
            mb = ma;
        }
        if (rng() % 4 == 0) {  // the binade below
            eb = ea - 1;
            mb = ~(rng() >> (rng() % 63 + 1));
        }
    } else {
        mb = Significand(rng);
        eb = ea + Gap(rng);
    }
    if (rng() & 1) {
        std::swap(ea, eb);
        std::swap(ma, mb);
    }
    a = Compose(ma, ea, sa);
    b = Compose(mb, eb, sb);
}

// Whether the exact result of an operation on two normal operands lies exactly halfway between
// two neighbouring 64-bit significands (only gaps below 64 are counted for sums).
inline bool IsTie(Avx512Operation op, Extended a, Extended b) {
    std::uint64_t ma, mb;
    int ea, eb;
    bool sa, sb;
    Decompose(a, ma, ea, sa);
    Decompose(b, mb, eb, sb);
    unsigned __int128 exact = 0;
    switch (op) {
        case Avx512Operation::Multiply:
        case Avx512Operation::MultiplyTwice:
            exact = static_cast<unsigned __int128>(ma) * mb;
            break;
        case Avx512Operation::Square:
            exact = static_cast<unsigned __int128>(ma) * ma;
            break;
        case Avx512Operation::Add:
        case Avx512Operation::SubtractMagnitudes: {
            if (std::abs(ea - eb) >= 64) {
                return false;
            }
            const bool subtract = op == Avx512Operation::Add ? sa != sb : true;
            if (ea < eb || (ea == eb && ma < mb)) {
                std::swap(ma, mb);
                std::swap(ea, eb);
            }
            const unsigned __int128 big = static_cast<unsigned __int128>(ma) << (ea - eb);
            exact = subtract ? big - mb : big + mb;
            break;
        }
    }
    int bits = 0;
    for (unsigned __int128 v = exact; v != 0; v >>= 1) {
        ++bits;
    }
    if (bits <= 64) {
        return false;
    }
    const int below = bits - 64;
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (below - 1);
    return (exact & ((half << 1) - 1)) == half;
}

inline Extended X87Result(Avx512Operation op, Extended a, Extended b) {
    switch (op) {
        case Avx512Operation::Add:
            return a + b;
        case Avx512Operation::Multiply:
            return a * b;
        case Avx512Operation::MultiplyTwice:
            return (a * 2) * b;
        case Avx512Operation::Square:
            return a * a;
        case Avx512Operation::SubtractMagnitudes:
        default:
            return std::fabs(a) - std::fabs(b);
    }
}

struct OperationCounts {
    std::int64_t compared = 0;
    std::int64_t mismatches = 0;
    std::int64_t flagged = 0;
    std::int64_t ties = 0;
    std::int64_t gap65 = 0;  // sums whose exponent gap was 65
    std::string firstMismatch;
};

// Runs pairs operand pairs through one operation and compares with the x87 unit.
inline OperationCounts CheckOperation(Avx512Operation op, std::int64_t pairs, std::uint64_t seed) {
    Rng rng(seed);
    OperationCounts counts;
    Extended a[8], b[8], out[8];
    bool flagged[8];
    for (std::int64_t done = 0; done < pairs; done += 8) {
        for (int k = 0; k < 8; ++k) {
            OperandPair(rng, a[k], b[k]);
            if (op == Avx512Operation::SubtractMagnitudes) {
                a[k] = std::fabs(a[k]);
                b[k] = std::fabs(b[k]);
            }
        }
        Avx512Operate(op, a, b, out, flagged);
        for (int k = 0; k < 8; ++k) {
            std::uint64_t m;
            int ea, eb;
            bool s;
            Decompose(a[k], m, ea, s);
            Decompose(b[k], m, eb, s);
            counts.gap65 += std::abs(ea - eb) == 65;
            if (flagged[k]) {
                ++counts.flagged;
                continue;
            }
            ++counts.compared;
            counts.ties += IsTie(op, a[k], b[k]);
            const Extended want = X87Result(op, a[k], b[k]);
            if (!SameBits(want, out[k]) && counts.mismatches++ == 0) {
                char text[200];
                std::snprintf(text, sizeof text, "%La op %La: x87 %La, lanes %La", a[k], b[k], want,
                              out[k]);
                counts.firstMismatch = text;
            }
        }
    }
    return counts;
}

// ---- Whole orbits -----------------------------------------------------------------------------

struct Point {
    Extended x, y;
};

enum class PointSet { Box, Boundary, Deep, Interior, ColdPaths };

inline const char* Name(PointSet set) {
    switch (set) {
        case PointSet::Box:
            return "box";
        case PointSet::Boundary:
            return "boundary";
        case PointSet::Deep:
            return "deep";
        case PointSet::Interior:
            return "interior";
        case PointSet::ColdPaths:
        default:
            return "cold paths";
    }
}

inline Extended Uniform(Rng& rng) {
    return Extended(rng() >> 11) * 0x1p-53L;
}

// Points of the set: a box around the whole set; jittered points of the boundary (found by
// bisection along rays); pixels of deep views of width 1e-16 to 1e-4 around points of the
// boundary; points inside the set that the cardioid and bulb shortcut does not skip; and
// points made for the kernel's cold paths (orbits near an axis, which give exponent gaps of
// 63 to 66, powers of two, zeros, tiny coordinates, |x| = |y|).
inline std::vector<Point> Points(PointSet set, std::size_t count, std::uint64_t seed) {
    static const Extended centres[][2] = {
        {-0.743643887037151L, 0.131825904205330L},
        {-0.7746806106269039L, -0.1374168856037867L},
        {-1.768778833L, -0.001738996L},
        {-0.1011L, 0.9563L},
        {0.2501L, 1e-7L},
        {-1.25066L, 0.02012L},
        {-0.235125L, 0.827215L},
        {0.360240443437614363L, -0.641313061064803174L},
    };
    Rng rng(seed);
    std::vector<Point> points;
    points.reserve(count);
    Extended bx = 0, by = 0;
    while (points.size() < count) {
        Extended x = 0, y = 0;
        switch (set) {
            case PointSet::Box:
                x = -2.2L + 2.9L * Uniform(rng);
                y = -1.5L + 3.0L * Uniform(rng);
                break;
            case PointSet::Boundary: {
                if (points.size() % 64 == 0) {
                    const Extended angle = 6.283185307179586L * Uniform(rng);
                    Extended lo = 0, hi = 2.5L;
                    for (int k = 0; k < 40; ++k) {
                        const Extended r = (lo + hi) / 2;
                        const bool inside = EscapeIndex(-0.25L + r * std::cos(angle),
                                                        r * std::sin(angle), 3000, 4) == 48;
                        (inside ? lo : hi) = r;
                    }
                    bx = -0.25L + lo * std::cos(angle);
                    by = lo * std::sin(angle);
                }
                const Extended jitter = std::pow(10.0L, -15 + 13 * Uniform(rng));
                x = bx + (Uniform(rng) - 0.5L) * jitter;
                y = by + (Uniform(rng) - 0.5L) * jitter;
                break;
            }
            case PointSet::Deep: {
                const auto& c = centres[rng() % (sizeof centres / sizeof centres[0])];
                const Extended width = std::pow(10.0L, -16 + 12 * Uniform(rng));
                x = c[0] + (Uniform(rng) - 0.5L) * width;
                y = c[1] + (Uniform(rng) - 0.5L) * width;
                break;
            }
            case PointSet::Interior: {
                x = -2.0L + 2.5L * Uniform(rng);
                y = -1.2L + 2.4L * Uniform(rng);
                if (KnownNotToEscape(x, y, 2, 4) || EscapeIndex(x, y, 3000, 4) != 48) {
                    continue;
                }
                break;
            }
            case PointSet::ColdPaths:
            default: {
                static const Extended powers[] = {-2.0L,  -1.5L, -1.0L,  -0.75L,  -0.5L,
                                                  -0.25L, 0.25L, -1.25L, -0.125L, -1.75L};
                const Extended sign = (rng() & 1) ? 1 : -1;
                const Extended small =
                    sign * std::ldexp(1 + ((rng() & 3) ? Uniform(rng) : 0), -int(20 + rng() % 40));
                switch (rng() % 8) {
                    case 0:  // near the real axis
                        x = -2 + 2.25L * Uniform(rng);
                        y = small;
                        break;
                    case 1:  // powers of two and their neighbours
                        x = powers[rng() % 10];
                        y = small;
                        break;
                    case 2:
                        x = powers[rng() % 10];
                        y = sign * std::ldexp(1.0L, -int(rng() % 12));
                        break;
                    case 3:  // tiny or zero y: beyond the lanes' range
                        x = -2 + 2.25L * Uniform(rng);
                        y = (rng() % 16) ? std::ldexp(1.0L, -int(500 + rng() % 30)) : 0;
                        break;
                    case 4:  // near the imaginary axis, or on it
                        y = -1.2L + 2.4L * Uniform(rng);
                        x = (rng() % 4) ? std::ldexp(1.0L, -int(25 + rng() % 45)) : 0;
                        break;
                    case 5:
                        x = -0.75L + small;
                        y = std::ldexp(1.0L, -int(rng() % 40)) * Uniform(rng);
                        break;
                    case 6: {  // |x| = |y|
                        const Extended a = Uniform(rng) * 2 - 1;
                        x = a;
                        y = a * sign;
                        break;
                    }
                    default:  // zi about 2^-63 .. 2^-69 of zr
                        x = -2 + 2.5L * Uniform(rng);
                        y = x * std::ldexp(1.0L, -int(60 + rng() % 10));
                        break;
                }
                break;
            }
        }
        points.push_back({x, y});
    }
    return points;
}

// The same points as the pixels of rows: each group of `row` points takes the y of its first,
// as a renderer hands them out (the paired x87 loop pairs only points of the same y).
inline std::vector<Point> AsRows(std::vector<Point> points, std::size_t row = 8) {
    for (std::size_t k = 0; k < points.size(); ++k) {
        points[k].y = points[k - k % row].y;
    }
    return points;
}

// The plain loop, also giving the number of steps and the last z.
inline std::int32_t PlainOrbit(Extended x, Extended y, std::int32_t maxIterations, Extended limit,
                               std::int32_t& steps, Extended& zr, Extended& zi) {
    const std::int32_t cap = EffectiveCap(maxIterations);
    zr = x;
    zi = y;
    for (std::int32_t i = 1;; ++i) {
        const Extended t = zr;
        zr = (zr * zr - zi * zi) + x;
        zi = (t * 2) * zi + y;
        const Extended m = zr * zr + zi * zi;
        if (limit < m || i == cap) {
            steps = i;
            return limit < m ? EscapedIndex(i, m, cap) : 48;
        }
    }
}

// Collects what the kernel says about each point.
class CollectedPoints : public EscapePoints {
  public:
    explicit CollectedPoints(const std::vector<Point>& points)
        : points_(points),
          index(points.size(), -1),
          steps(points.size(), -1),
          zr(points.size()),
          zi(points.size()) {}
    bool next(Extended& x, Extended& y, std::int64_t& id) override {
        if (next_ == points_.size()) {
            return false;
        }
        x = points_[next_].x;
        y = points_[next_].y;
        id = std::int64_t(next_++);
        return true;
    }
    void finish(std::int64_t id, std::int32_t i) override {
        ++finishes;
        index[std::size_t(id)] = i;
    }
    void trace(std::int64_t id, std::int32_t s, Extended r, Extended i) override {
        steps[std::size_t(id)] = s;
        zr[std::size_t(id)] = r;
        zi[std::size_t(id)] = i;
    }

    const std::vector<Point>& points_;
    std::size_t next_ = 0;
    std::vector<std::int32_t> index, steps;
    std::vector<Extended> zr, zi;
    std::size_t finishes = 0;
};

struct OrbitCounts {
    std::int64_t points = 0;
    std::int64_t mismatches = 0;
    std::int64_t inLanes = 0;     // points the kernel iterated itself (the others: x87)
    std::int64_t iterations = 0;  // the plain loop's steps over all points
    std::string firstMismatch;
};

// The kernels whose orbits are checked; the paired x87 loop also in its C++ form.
enum class OrbitKernel { Avx512, X87Pairs, X87PairsPortable };

inline const char* Name(OrbitKernel kernel) {
    switch (kernel) {
        case OrbitKernel::Avx512:
            return "avx512";
        case OrbitKernel::X87Pairs:
            return "x87pairs";
        case OrbitKernel::X87PairsPortable:
        default:
            return "x87pairs-c++";
    }
}

// Whether this processor and build can run the kernel.
inline bool Runs(OrbitKernel kernel) {
    return kernel != OrbitKernel::Avx512 || Avx512KernelRuns();
}

inline bool Iterate(OrbitKernel kernel, EscapePoints& points, std::int32_t cap, Extended limit,
                    const std::atomic<bool>& stop) {
    switch (kernel) {
        case OrbitKernel::Avx512:
            return IterateEscapesAvx512(points, cap, limit, stop);
        case OrbitKernel::X87Pairs:
            return IterateEscapesX87Pairs(points, cap, limit, stop);
        case OrbitKernel::X87PairsPortable:
        default:
            return IterateEscapesX87Pairs(points, cap, limit, stop, true);
    }
}

// Runs the points through the kernel and compares, for every point, the index with the plain
// loop's and, for the points the kernel iterated itself, z after the steps it took. With
// plainCheck false the index is compared with EscapeIndex (for caps where the plain loop would
// take too long).
inline OrbitCounts CheckOrbits(OrbitKernel kernel, const std::vector<Point>& points,
                               std::int32_t cap, Extended limit, bool plainCheck = true) {
    CollectedPoints collected(points);
    std::atomic<bool> stop = false;
    Iterate(kernel, collected, cap, limit, stop);
    OrbitCounts counts;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Point& p = points[k];
        ++counts.points;
        std::int32_t steps = 0;
        Extended zr = 0, zi = 0;
        std::int32_t want = 0;
        if (plainCheck) {
            want = PlainOrbit(p.x, p.y, cap, limit, steps, zr, zi);
            counts.iterations += steps;
        } else {
            want = EscapeIndex(p.x, p.y, cap, limit);
        }
        bool same = collected.index[k] == want;
        if (collected.steps[k] >= 0) {
            ++counts.inLanes;
            if (plainCheck && same) {
                if (collected.steps[k] != steps) {
                    // Finished early on a cycle: z must be the plain loop's after those steps,
                    // and the plain loop must not have escaped by then.
                    same = collected.steps[k] < steps && want == 48;
                    PlainOrbit(p.x, p.y, collected.steps[k], limit, steps, zr, zi);
                }
                same = same && SameBits(zr, collected.zr[k]) && SameBits(zi, collected.zi[k]);
            }
        }
        if (!same && counts.mismatches++ == 0) {
            char text[240];
            std::snprintf(text, sizeof text,
                          "point %La%+La i, cap %d, limit %Lg: index %d, plain loop %d", p.x, p.y,
                          cap, limit, collected.index[k], want);
            counts.firstMismatch = text;
        }
    }
    if (collected.finishes != points.size()) {
        ++counts.mismatches;
        counts.firstMismatch = "not every point was finished exactly once";
    }
    return counts;
}

}  // namespace kernelcases
