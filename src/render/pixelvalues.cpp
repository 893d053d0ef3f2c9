#include "pixelvalues.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "escape.h"

namespace {

// |a + bi|: the plain square root where the sum of squares neither overflows nor loses digits
// below the normal range, hypot (several times slower) else.
Extended Modulus(Extended a, Extended b) {
    const Extended squares = a * a + b * b;
    if (squares >= LDBL_MIN && squares <= LDBL_MAX) {
        return std::sqrt(squares);
    }
    return std::hypot(a, b);
}

// The loop of EscapeIndex, step for step the same operations on z, with dz/dc carried beside it
// when kDerivative is set.
template <bool kDerivative>
PixelValues iterate(Extended x, Extended y, std::int32_t cap, Extended limit, Extended pixelWidth,
                    const SmoothFractions& fractions) {
    PixelValues values;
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
        if constexpr (kDerivative) {
            const Extended nr = 2 * (zr * dr - zi * di) + 1;
            di = 2 * (zr * di + zi * dr);
            dr = nr;
        }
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
                return values;  // inf or NaN that did not count as escaped stays so
            }
            keptR = zr;
            keptI = zi;
            nextKeep = i + std::max<std::int64_t>(4 * kBlock, i / 4 / kBlock * kBlock);
        } else if (zr == keptR && zi == keptI) {
            return values;
        }
    }
    while (!escaped && i < cap) {
        escaped = step();
    }
    if (!escaped || i == cap || std::isinf(m)) {
        return values;  // the black of the set: N = 0
    }
    values.n = i;
    values.nf = fractions(m);
    if constexpr (kDerivative) {
        SetDerivativeValues(values, zr, zi, m, dr, di, pixelWidth);
    }
    return values;
}

// SetDerivativeValues in double where every value lies within 1e-70 to 1e70 (or is zero) and
// |z| > 1, so that no product or square leaves the normal range: the 80-bit logarithm and
// divisions cost several times more, and the results are kept as doubles all the same.
bool SetDerivativeValuesInDouble(PixelValues& values, Extended zr, Extended zi, Extended m,
                                 Extended dr, Extended di, Extended pixelWidth) {
    constexpr Extended kBig = 1e70L;
    constexpr Extended kSmall = 1e-70L;
    const auto fits = [](Extended v) {
        return v == 0 || (std::fabs(v) > kSmall && std::fabs(v) < kBig);
    };
    if (!(fits(zr) && fits(zi) && fits(dr) && fits(di) && m > 1 && m < kBig * kBig &&
          pixelWidth > kSmall && pixelWidth < kBig)) {
        return false;
    }
    const double r = double(dr), i = double(di), x = double(zr), y = double(zi);
    const double dz = std::sqrt(r * r + i * i);
    if (!(dz > 0)) {
        return false;
    }
    const double md = double(m);
    values.de = std::sqrt(md) * std::log(md) / dz / double(pixelWidth);
    // The direction of z / dz = z * conj(dz) / |dz|^2, here z * conj(dz) / |dz|, of length |z|.
    const double ux = (x * r + y * i) / dz;
    const double uy = (y * r - x * i) / dz;
    const double length = std::sqrt(ux * ux + uy * uy);
    values.normalX = ux / length;
    values.normalY = uy / length;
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
    : none_(!(limit > 1)), log2LnLimit_(none_ ? 0.0 : double(std::log2(std::log(limit)))) {}

double SmoothFractions::operator()(Extended m) const {
    if (none_) {
        return 0;
    }
    // In double where m fits (its logarithms are several times faster than the 80-bit ones and
    // far more accurate than the float that raw data keep).
    const double log2LnM =
        m <= DBL_MAX ? std::log2(std::log(double(m))) : double(std::log2(std::log(m)));
    const double nf = 1 - log2LnM + log2LnLimit_;
    if (!(nf > 0)) {
        return 0;
    }
    return nf < 1 ? nf : std::nextafter(1.0, 0.0);
}

double SmoothFraction(Extended m, Extended limit) {
    return SmoothFractions(limit)(m);
}

PixelValues ComputePixelValues(Extended x, Extended y, std::int32_t maxIterations, Extended limit,
                               Extended pixelWidth, PixelNeeds needs,
                               const SmoothFractions* fractions) {
    const std::int32_t cap = EffectiveCap(maxIterations);
    if (KnownNotToEscape(x, y, cap, limit)) {
        return {};
    }
    const SmoothFractions own = fractions != nullptr ? *fractions : SmoothFractions(limit);
    return needs == PixelNeeds::Derivative ? iterate<true>(x, y, cap, limit, pixelWidth, own)
                                           : iterate<false>(x, y, cap, limit, pixelWidth, own);
}
