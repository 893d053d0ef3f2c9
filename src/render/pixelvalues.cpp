#include "pixelvalues.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "escape.h"

namespace {

// log2 of a positive, finite, normal double, within a few units in the last place of the libm
// function, without a call: the smooth fraction takes two logarithms a pixel, and the libm calls
// cost more than the rest of the pixel's colouring. v = 2^e f with f in [sqrt(1/2), sqrt(2)),
// and ln f = 2 atanh(s) with s = (f - 1) / (f + 1), |s| < 0.172, summed to s^19 (the terms left
// off are below 1e-17 of the sum).
[[gnu::always_inline]] inline double Log2OfNormal(double v) {
    constexpr std::uint64_t kRootHalf = 0x3fe6a09e667f3bcdULL;  // the bits of sqrt(1/2)
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    // Subtracting sqrt(1/2)'s bits borrows from the exponent exactly when f would be below it;
    // e + 1024 then lies in the top 12 bits (e from -1022 to 1024). Plain shifts, and e made a
    // double through the bits of 2^52 + e + 1024, so that a loop over many values vectorises.
    const std::uint64_t biased = (bits - kRootHalf + (std::uint64_t(1024) << 52)) >> 52;
    const double f = std::bit_cast<double>(bits - ((biased - 1024) << 52));
    constexpr double kTwo52 = 0x1p52;
    const double e =
        (std::bit_cast<double>(std::bit_cast<std::uint64_t>(kTwo52) | biased) - kTwo52) - 1024;
    const double s = (f - 1) / (f + 1);
    const double z = s * s;
    constexpr double k3 = 1.0 / 3, k5 = 1.0 / 5, k7 = 1.0 / 7, k9 = 1.0 / 9, k11 = 1.0 / 11,
                     k13 = 1.0 / 13, k15 = 1.0 / 15, k17 = 1.0 / 17, k19 = 1.0 / 19;
    // In pairs (Estrin's scheme), so that the terms need not wait on one another.
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double p = ((k3 + z * k5) + z2 * (k7 + z * k9)) +
                     z4 * (((k11 + z * k13) + z2 * (k15 + z * k17)) + z4 * k19);
    const double twoS = 2 * s;
    const double lnF = twoS + twoS * z * p;
    constexpr double kLog2E = 1.4426950408889634074;
    return e + lnF * kLog2E;
}

// sumAt1 - log2(log2 v) of n values.
[[gnu::always_inline]] inline void Fractions(const double* in, double* out, std::size_t n,
                                             double sumAt1) {
    for (std::size_t k = 0; k < n; ++k) {
        out[k] = sumAt1 - Log2OfNormal(Log2OfNormal(in[k]));
    }
}
void FractionsPlain(const double* in, double* out, std::size_t n, double sumAt1) {
    Fractions(in, out, n, sumAt1);
}
[[gnu::target("avx2")]] void FractionsAvx2(const double* in, double* out, std::size_t n,
                                           double sumAt1) {
    Fractions(in, out, n, sumAt1);
}

// The same, several at once: with AVX2 where the processor has it (the same operations in wider
// registers, so the same results). The processor is asked here rather than by the loader
// (target_clones), whose resolver runs before the sanitizers' run-times are ready.
void FractionsInDouble(const double* in, double* out, std::size_t n, double sumAt1) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? FractionsAvx2 : FractionsPlain)(in, out, n, sumAt1);
}

// NF within [0, 1); NaN gives 0.
inline double ClampedFraction(double nf) {
    constexpr double kBelowOne = 0x1.fffffffffffffp-1;
    return nf > 0 ? (nf < 1 ? nf : kBelowOne) : 0.0;
}

// |a + bi|: the plain square root where the sum of squares neither overflows nor loses digits
// below the normal range, hypot (several times slower) else.
Extended Modulus(Extended a, Extended b) {
    const Extended squares = a * a + b * b;
    if (squares >= LDBL_MIN && squares <= LDBL_MAX) {
        return std::sqrt(squares);
    }
    return std::hypot(a, b);
}

// The loop of EscapeIndex (EscapeLoop), step for step the same operations on z, with dz/dc
// carried beside it.
PixelEscape IterateWithDerivative(Extended x, Extended y, std::int32_t cap, Extended limit) {
    Extended zr = x;
    Extended zi = y;
    Extended dr = 1;
    Extended di = 0;
    Extended keptR = 0;
    Extended keptI = 0;
    // As in EscapeIndex: a value of z is kept and compared every kBlock steps, renewed at ever
    // wider spacings, so that an orbit that repeats exactly is known never to escape; the steps
    // between run without any other test.
    constexpr std::int32_t kBlock = 16;
    std::int64_t nextKeep = kBlock;
    std::int32_t i = 0;
    Extended m = 0;
    bool escaped = false;
    const auto step = [&] {
        const Extended t = zr;
        const Extended nr = 2 * (zr * dr - zi * di) + 1;
        di = 2 * (zr * di + zi * dr);
        dr = nr;
        zr = (zr * zr - zi * zi) + x;
        zi = (t * 2) * zi + y;
        ++i;
        m = zr * zr + zi * zi;
        return limit < m;
    };
    while (cap - i >= kBlock) {
#pragma GCC unroll 16
        for (int k = 0; k < kBlock; ++k) {
            if (step()) {
                escaped = true;
                break;
            }
        }
        if (escaped) {
            break;
        }
        ForgetSquares(zr, zi);
        if (i == nextKeep) {
            if (!(m <= LDBL_MAX)) {
                return {};  // inf or NaN that did not count as escaped stays so
            }
            keptR = zr;
            keptI = zi;
            nextKeep = i + std::max<std::int64_t>(4 * kBlock, i / 4 / kBlock * kBlock);
        } else if (zr == keptR && zi == keptI) {
            return {};
        }
    }
    while (!escaped && i < cap) {
        escaped = step();
    }
    if (!escaped || i == cap || std::isinf(m)) {
        return {};  // the black of the set: N = 0
    }
    PixelEscape escape;
    escape.n = i;
    escape.m = m;
    escape.zr = zr;
    escape.zi = zi;
    escape.dr = dr;
    escape.di = di;
    return escape;
}

// The binary exponent of v, unbiased (v = 1.xxx * 2^e); the field's 0 for zeros and denormals
// and its 32767 for infinities and NaN give values far outside any range asked below.
int ExponentOf(Extended v) {
    std::array<unsigned char, sizeof(Extended)> bytes;
    std::memcpy(bytes.data(), &v, sizeof v);
    const unsigned field = (unsigned(bytes[9]) << 8 | bytes[8]) & 0x7fffu;
    return int(field) - 16383;
}

// SetDerivativeValues in double where every value lies within 2^-232 to 2^232 (or is zero) and
// |z|^2 within 2 to 2^465, so that no product or square leaves the normal range: the 80-bit
// logarithm and divisions cost several times more, and the results are kept as doubles all the
// same. The ranges are read from the exponents, without an 80-bit comparison.
bool SetDerivativeValuesInDouble(PixelValues& values, Extended zr, Extended zi, Extended m,
                                 Extended dr, Extended di, Extended pixelWidth) {
    constexpr int kRange = 232;
    const auto fits = [](Extended v) {
        const int e = ExponentOf(v);
        return (e >= -kRange && e < kRange) || (e == -16383 && v == 0);
    };
    const int me = ExponentOf(m);
    const int we = ExponentOf(pixelWidth);
    if (!(fits(zr) && fits(zi) && fits(dr) && fits(di) && me >= 1 && me <= 2 * kRange &&
          we >= -kRange && we < kRange)) {
        return false;
    }
    const double r = double(dr), i = double(di), x = double(zr), y = double(zi);
    const double dz = std::sqrt(r * r + i * i);
    if (!(dz > 0)) {
        return false;
    }
    const double md = double(m);
    constexpr double kLn2 = 0.69314718055994530942;
    values.de = std::sqrt(md) * (Log2OfNormal(md) * kLn2) / (dz * double(pixelWidth));
    // The direction of z / dz, that of z * conj(dz), whose length |z| |dz| is at least 2^-232.
    const double ux = x * r + y * i;
    const double uy = y * r - x * i;
    const double inverse = 1 / std::sqrt(ux * ux + uy * uy);
    values.normalX = ux * inverse;
    values.normalY = uy * inverse;
    return true;
}

}  // namespace

void SetDerivativeValues(PixelValues& values, Extended zr, Extended zi, Extended m, Extended dr,
                         Extended di, Extended pixelWidth) {
    if (SetDerivativeValuesInDouble(values, zr, zi, m, dr, di, pixelWidth)) {
        return;
    }
    const Extended dz = Modulus(dr, di);
    const Extended logM = std::log(m);
    const Extended de = std::sqrt(m) * logM / dz / pixelWidth;
    values.de = std::isnan(de) ? 0.0 : double(de);
    // The direction of z / dz = z * conj(dz) / |dz|^2.
    const Extended ux = zr * dr + zi * di;
    const Extended uy = zi * dr - zr * di;
    const Extended length = Modulus(ux, uy);
    if (length > 0 && std::isfinite(length)) {
        values.normalX = double(ux / length);
        values.normalY = double(uy / length);
    }
}

SmoothFractions::SmoothFractions(Extended limit)
    : none_(!(limit > 1)),
      log2LnLimit_(none_ ? 0.0 : double(std::log2(std::log(limit)))),
      sumAt1_(none_ ? 0.0 : double(1 + std::log2(std::log(limit)) - std::log2(std::log(2.0L)))) {}

double SmoothFractions::operator()(Extended m) const {
    if (none_) {
        return 0;
    }
    // In double where m fits, far more accurate than the float that raw data keep:
    // log2(ln m) = log2(log2 m) + log2(ln 2).
    if (SmoothFractions::InDouble(m)) {
        return ClampedFraction(sumAt1_ - Log2OfNormal(Log2OfNormal(double(m))));
    }
    return ClampedFraction(1 - double(std::log2(std::log(m))) + log2LnLimit_);
}

void SmoothFractions::ofDoubles(const double* m, double* nf, std::size_t count) const {
    if (none_) {
        std::fill(nf, nf + count, 0.0);
        return;
    }
    FractionsInDouble(m, nf, count, sumAt1_);
    for (std::size_t k = 0; k < count; ++k) {
        nf[k] = ClampedFraction(nf[k]);
    }
}

void SmoothFractions::fill(const PixelEscape* escapes, PixelValues* values,
                           std::size_t count) const {
    if (none_) {
        return;
    }
    // The same operations as above, the logarithms in a loop of their own over many values.
    constexpr std::size_t kChunk = 64;
    std::array<double, kChunk> in;
    std::array<double, kChunk> out;
    for (std::size_t first = 0; first < count; first += kChunk) {
        const std::size_t n = std::min(kChunk, count - first);
        for (std::size_t k = 0; k < n; ++k) {
            const PixelEscape& e = escapes[first + k];
            in[k] = e.n != 0 && InDouble(e.m) ? double(e.m) : 2.0;
        }
        ofDoubles(in.data(), out.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
            const PixelEscape& e = escapes[first + k];
            if (e.n != 0) {
                values[first + k].nf = InDouble(e.m) ? out[k] : (*this)(e.m);
            }
        }
    }
}

double SmoothFraction(Extended m, Extended limit) {
    return SmoothFractions(limit)(m);
}

PixelEscape ComputePixelEscape(Extended x, Extended y, std::int32_t maxIterations, Extended limit,
                               PixelNeeds needs) {
    const std::int32_t cap = EffectiveCap(maxIterations);
    if (needs == PixelNeeds::Derivative) {
        return KnownNotToEscape(x, y, cap, limit) ? PixelEscape{}
                                                  : IterateWithDerivative(x, y, cap, limit);
    }
    // Without the derivative, EscapeIndex's own loop, and nothing but n and m written (as
    // PixelEscape says): |z|^2 only at the escape.
    PixelEscape escape;
    escape.n = 0;
    if (KnownNotToEscape(x, y, cap, limit)) {
        return escape;
    }
    escape.n = EscapeLoop(
        x, y, cap, limit,
        [cap, &escape](std::int32_t i, Extended m) {
            if (i == cap || std::isinf(m)) {
                return 0;  // the black of the set: N = 0
            }
            escape.m = m;
            return i;
        },
        0);
    return escape;
}

PixelValues FinishPixelValues(const PixelEscape& escape, const SmoothFractions& fractions,
                              Extended pixelWidth, PixelNeeds needs) {
    PixelValues values;
    if (escape.n == 0) {
        return values;
    }
    values.n = escape.n;
    values.nf = fractions(escape.m);
    if (needs == PixelNeeds::Derivative) {
        SetDerivativeValues(values, escape.zr, escape.zi, escape.m, escape.dr, escape.di,
                            pixelWidth);
    }
    return values;
}

void FinishPixelValues(const PixelEscape* escapes, PixelValues* values, std::size_t count,
                       const SmoothFractions& fractions, Extended pixelWidth, PixelNeeds needs) {
    for (std::size_t k = 0; k < count; ++k) {
        values[k] = {};
        values[k].n = escapes[k].n;
    }
    fractions.fill(escapes, values, count);
    if (needs == PixelNeeds::Derivative) {
        for (std::size_t k = 0; k < count; ++k) {
            const PixelEscape& e = escapes[k];
            if (e.n != 0) {
                SetDerivativeValues(values[k], e.zr, e.zi, e.m, e.dr, e.di, pixelWidth);
            }
        }
    }
}

PixelValues ComputePixelValues(Extended x, Extended y, std::int32_t maxIterations, Extended limit,
                               Extended pixelWidth, PixelNeeds needs,
                               const SmoothFractions* fractions) {
    const PixelEscape escape = ComputePixelEscape(x, y, maxIterations, limit, needs);
    if (escape.n == 0) {
        return {};
    }
    const SmoothFractions own = fractions != nullptr ? *fractions : SmoothFractions(limit);
    return FinishPixelValues(escape, own, pixelWidth, needs);
}
