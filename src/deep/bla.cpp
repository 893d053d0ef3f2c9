#include "bla.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <thread>

namespace {

constexpr std::int32_t kPieceSteps = BlaPieces::kSteps;
// The rungs above the largest |dc| that the stretch runs reach: 2^0, 2^40, 2^80 times it.
constexpr int kRungBits = 40;

// |x + yi| without hypot's care for the range (slow in 80-bit): a square that overflows gives
// an infinite modulus, which only makes a radius 0 (a run never used).
Extended Modulus(Extended x, Extended y) {
    return std::sqrt(x * x + y * y);
}

// The radius of run x followed by run y, from x's radius, y's, and |A| and |B| of x: after x,
// |dz| <= |A_x| |dz| + |B_x| |dc| must stay within y's radius.
Extended MergedRadius(Extended xRadius, Extended yRadius, Extended ax, Extended bx,
                      Extended maxDc) {
    Extended radius = xRadius;
    if (yRadius <= 0) {
        radius = 0;
    } else if (ax > 0) {
        radius = std::min(radius, std::max(Extended(0), (yRadius - bx * maxDc) / ax));
    } else if (!(bx * maxDc < yRadius)) {
        radius = 0;
    }
    return std::isfinite(radius) ? radius : 0;
}

// One step drops dz^2 next to 2 Z dz: negligible while |dz| <= epsilon |Z|. Steps from a point
// near the escape are never skipped over.
Extended StepRadius(const ReferenceOrbit& orbit, std::int32_t m, Extended limit, Extended epsilon) {
    const Extended zr = orbit.re[std::size_t(m)];
    const Extended zi = orbit.im[std::size_t(m)];
    const bool nearEscape = !(zr * zr + zi * zi <= limit / 4);
    return nearEscape ? 0 : epsilon * Modulus(zr, zi);
}

// x in Real, rounded up, after a margin for the roundings of the sums that made it.
template <class Real>
Real RoundedUp(Extended x, Extended margin = 0x1p-20L) {
    const Extended above = x * (1 + margin);
    const Real r = Real(above);
    return Extended(r) < above ? std::nextafter(r, Real(INFINITY)) : r;
}

// The run x followed by the run y, but for the radius: A = A_y A_x, B = A_y B_x + B_y, the bound
// of the terms both drop, and |A| and |B| of x, which the radius of the whole takes.
struct MergedRun {
    Extended ar, ai, br, bi;
    BlaDropped dropped;
    Extended ax, bx;
};
template <class X, class Y>
MergedRun Merged(const X& x, const Y& y) {
    const Extended ax = Modulus(x.ar, x.ai);
    const Extended bx = Modulus(x.br, x.bi);
    return {y.ar * x.ar - y.ai * x.ai,
            y.ar * x.ai + y.ai * x.ar,
            (y.ar * x.br - y.ai * x.bi) + y.br,
            (y.ar * x.bi + y.ai * x.br) + y.bi,
            BlaDropped::Merge(x.dropped, y.dropped, ax, bx, Modulus(y.ar, y.ai)),
            ax,
            bx};
}

}  // namespace

BlaPieces::BlaPieces(std::shared_ptr<const ReferenceOrbit> orbit, Extended maxDc, Extended limit,
                     std::array<Extended, 2> epsilon)
    : orbit_(std::move(orbit)), maxDc_(maxDc), limit_(limit), epsilon_(epsilon) {
    // Runs end at most at the orbit's last point, where a pixel rebases.
    points_ = std::max(orbit_->length() - 1, 0);
    if (points_ < 2) {
        points_ = 0;
        return;
    }
    const auto step = [this](std::int32_t m) {
        Piece p{2 * orbit_->re[std::size_t(m)],
                2 * orbit_->im[std::size_t(m)],
                1,
                0,
                BlaDropped::Step(norm()),
                {}};
        for (int t = 0; t < 2; ++t) {
            p.radius[t] = StepRadius(*orbit_, m, limit_, epsilon_[std::size_t(t)]);
        }
        return p;
    };
    // x followed by y, as BlaTable::merge.
    const auto merge = [this](const Piece& x, const Piece& y) {
        const MergedRun r = Merged(x, y);
        Piece p{r.ar, r.ai, r.br, r.bi, r.dropped, {}};
        for (int t = 0; t < 2; ++t) {
            p.radius[t] = MergedRadius(x.radius[t], y.radius[t], r.ax, r.bx, maxDc_);
        }
        return p;
    };
    // The pieces of 4 steps from every fourth point, then each level from two of the one below.
    const std::size_t starts = std::size_t(std::max(points_ - 1, 0) / kPieceSteps);
    if (starts > 0) {
        std::vector<Piece> level(starts);
        for (std::size_t k = 0; k < starts; ++k) {
            const auto m = std::int32_t(1 + kPieceSteps * k);
            Piece run = step(m);
            for (std::int32_t s = 1; s < kPieceSteps; ++s) {
                run = merge(run, step(m + s));
            }
            level[k] = run;
        }
        levels_.push_back(std::move(level));
    }
    while (!levels_.empty() && int(levels_.size()) < kLevels) {
        const std::vector<Piece>& below = levels_.back();
        const std::size_t half = std::size_t(1) << (levels_.size() - 1);
        if (below.size() <= half) {
            break;
        }
        std::vector<Piece> level(below.size() - half);
        for (std::size_t k = 0; k < level.size(); ++k) {
            level[k] = merge(below[k], below[k + half]);
        }
        levels_.push_back(std::move(level));
    }
}

std::uint64_t BlaPieces::BytesPerPoint() {
    return (kLevels * sizeof(Piece) + kSteps - 1) / kSteps;
}

template <class Real>
BlaTable<Real>::BlaTable(std::shared_ptr<const ReferenceOrbit> orbit, Extended maxDc,
                         Extended limit, Extended epsilon)
    : BlaTable(std::make_shared<const BlaPieces>(std::move(orbit), maxDc, limit,
                                                 std::array<Extended, 2>{epsilon, epsilon}),
               0) {}

template <class Real>
BlaTable<Real>::BlaTable(std::shared_ptr<const BlaPieces> pieces, int table)
    : pieces_(std::move(pieces)),
      which_(table),
      orbit_(pieces_->orbit().get()),
      maxDc_(pieces_->maxDc()),
      limit_(pieces_->limit()),
      epsilon_(pieces_->epsilon(table)),
      points_(pieces_->points()) {
    // Compared with max(|Re dz|, |Im dz|), which is at least |dz| / sqrt 2.
    const Extended rootHalf = std::sqrt(Extended(0.5));
    for (int j = 0; j < kRungs; ++j) {
        rungRadius_[j] = std::ldexp(maxDc_, kRungBits * j) / rootHalf;
    }
    // |Z| <= |Re Z| + |Im Z|; the margin covers the roundings of the radii and of Z in Real.
    reach_ = double(epsilon_ * rootHalf * (1 + 0x1p-10L));
    inverseNorm_ = Real(1 / pieces_->norm());
    if (points_ == 0) {
        return;
    }
    // The rows, then the first radii (rows are a multiple of their alignment).
    static_assert(sizeof(BlaRow<Real>) % alignof(double) == 0);
    bytes_ = RowBytesPerPoint() * std::size_t(points_);
    void* memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::bad_alloc();
    }
    rows_ = static_cast<BlaRow<Real>*>(memory);
    first_ = reinterpret_cast<double*>(rows_ + points_);
}

template <class Real>
BlaTable<Real>::~BlaTable() {
    if (rows_ != nullptr) {
        munmap(rows_, bytes_);
    }
}

template <class Real>
const BlaRow<Real>& BlaTable<Real>::row(std::int32_t m) const {
    BlaRow<Real>& r = rows_[m];
    std::atomic_ref<std::uint32_t> state(r.state);
    std::uint32_t seen = state.load(std::memory_order_acquire);
    if (seen == kRowEmpty &&
        state.compare_exchange_strong(seen, kRowBuilding, std::memory_order_acquire)) {
        build(m, r);
        // Loops read it without waiting for the row.
        std::atomic_ref<double>(first_[m]).store(
            r.count > 0 && r.radius[0] > 0 ? RoundedUp<double>(r.radius[0], 0) : -1,
            std::memory_order_relaxed);
        state.store(kRowReady, std::memory_order_release);
        return r;
    }
    // Another thread builds it: a row takes a few microseconds.
    while (state.load(std::memory_order_acquire) != kRowReady) {
        std::this_thread::yield();
    }
    return r;
}

template <class Real>
typename BlaTable<Real>::Piece BlaTable<Real>::step(std::int32_t m) const {
    return {2 * orbit_->re[std::size_t(m)],    2 * orbit_->im[std::size_t(m)],          1, 0,
            BlaDropped::Step(pieces_->norm()), StepRadius(*orbit_, m, limit_, epsilon_)};
}

template <class Real>
template <class Y>
typename BlaTable<Real>::Piece BlaTable<Real>::merge(const Piece& x, const Y& y,
                                                     Extended yRadius) const {
    const MergedRun r = Merged(x, y);
    return {r.ar, r.ai, r.br, r.bi, r.dropped, MergedRadius(x.radius, yRadius, r.ax, r.bx, maxDc_)};
}

template <class Real>
void BlaTable<Real>::build(std::int32_t m, BlaRow<Real>& row) const {
    struct Kept {
        std::int32_t length;
        Piece run;
    };
    Kept kept[kRunSlots];
    int count = 0;

    // Single steps up to the first piece's point, then the pieces from there.
    const std::size_t first = std::size_t(m - 1 + kPieceSteps - 1) / kPieceSteps;
    const std::int32_t lead = std::min(std::int32_t(1 + kPieceSteps * first), points_) - m;
    Piece prefix{1, 0, 0, 0, {0, 0, 0}, Extended(INFINITY)};
    for (std::int32_t s = 0; s < lead; ++s) {
        prefix = merge(prefix, step(m + s));
    }
    const auto pieceCount = [this](int q) { return pieces_->count(q); };
    for (int q = 0; first < pieceCount(q); ++q) {
        const Piece run = mergePiece(prefix, q, first);
        if (!(run.radius > 0)) {
            break;  // nor does any longer one apply
        }
        kept[count++] = {lead + (kPieceSteps << q), run};
    }

    // The stretch runs: the longest whose radius still reaches each rung, found from the
    // longest pieces down, then single steps.
    for (const Extended rung : rungRadius_) {
        Piece run = prefix;
        std::int32_t length = lead;
        std::size_t k = first;
        if (!(run.radius > rung)) {
            continue;
        }
        for (int q = pieces_->levels() - 1; q >= 0; --q) {
            if (k < pieceCount(q) && length + (kPieceSteps << q) <= kLongestRun) {
                const Piece longer = mergePiece(run, q, k);
                if (longer.radius > rung) {
                    run = longer;
                    length += kPieceSteps << q;
                    k += std::size_t(1) << q;
                }
            }
        }
        for (std::int32_t s = 0;
             s < kPieceSteps - 1 && m + length < points_ && length < kLongestRun; ++s) {
            const Piece longer = merge(run, step(m + length));
            if (!(longer.radius > rung)) {
                break;
            }
            run = longer;
            ++length;
        }
        if (length < 2) {
            continue;
        }
        // In order of length, once.
        int at = 0;
        while (at < count && kept[at].length < length) {
            ++at;
        }
        if (at < count && kept[at].length == length) {
            continue;
        }
        std::copy_backward(kept + at, kept + count, kept + count + 1);
        kept[at] = {length, run};
        ++count;
    }

    row.count = count;
    const Extended rootHalf = std::sqrt(Extended(0.5));
    Real previous = Real(INFINITY);
    for (int j = 0; j < count; ++j) {
        const Piece& w = kept[j].run;
        const BlaRun<Real> r{Real(w.ar),
                             Real(w.ai),
                             Real(w.br),
                             Real(w.bi),
                             RoundedUp<Real>(w.dropped.p),
                             RoundedUp<Real>(2 * w.dropped.q),
                             RoundedUp<Real>(w.dropped.s)};
        const bool finite = std::isfinite(r.ar) && std::isfinite(r.ai) && std::isfinite(r.br) &&
                            std::isfinite(r.bi) && std::isfinite(r.ep) && std::isfinite(r.eq) &&
                            std::isfinite(r.es) && std::isfinite(inverseNorm_);
        // A run whose first part never applies never applies either: keep the radii in order
        // whatever the roundings did.
        previous = std::min(previous, finite ? Real(w.radius * rootHalf) : Real(0));
        row.length[j] = kept[j].length;
        row.radius[j] = previous;
        row.run[j] = r;
    }
}

template class BlaTable<double>;
template class BlaTable<Extended>;
