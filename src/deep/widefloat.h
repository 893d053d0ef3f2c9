#pragma once
// WideFloat<M>: a binary floating-point number with the significand of M (double or Extended)
// and a 64-bit exponent, for the quantities of deep views that leave 80-bit range: extents,
// pixel steps and differences below 1e-4932, derivatives above 1e4932.
//
// Offers +, -, *, /, square, square root, multiplication by 2^k, comparison, abs and negation,
// and conversion from and to double, Extended, MPFR (mpfr_t) and decimal text (read through
// MPFR). Every operation is rounded once to nearest-even, as M's own operation would be with an
// unbounded exponent: the result equals MPFR's at M's precision (53 or 64 bits) to the bit.
//
// The value is m * 2^e with 0.5 <= |m| < 1, or m = +-0 with e = kZeroExponent (so that a zero
// sorts and aligns below every other value). The exponent is meaningful within +-2^61; MPFR's
// own range (about 2^(+-2^30) by default, 1e(+-3.2e8)) is far inside it, and conversions to
// MPFR saturate as MPFR does. A result beyond 2^(+-2^61) (only repeated squaring gets there) is
// unspecified: loops that square must stop before. There are no infinities: dividing by zero gives
// a number whose isFinite() is false, and every later result from it is unspecified (but never
// traps).
//
// WideDouble is the type for inner loops. Measured by bench/deep/widefloat_bench (the
// perturbation step on one core): double 6.3 ns, Extended 12 ns, WideDouble 30 ns, WideExtended
// 302 ns (the x87 value must pass through memory to reach its exponent bits); after 100,000
// steps dz is off by 2^-47 relative with WideDouble and 2^-54 with WideExtended, both far below
// what a pixel's colour can show. WideExtended is there for the few sums that must keep 80-bit
// precision outside the loops.

#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "../expr/extended.h"

template <class M>
class WideFloat {
    static_assert(std::is_same_v<M, double> || std::is_same_v<M, Extended>);

  public:
    static constexpr int kDigits = std::numeric_limits<M>::digits;
    static constexpr std::int64_t kZeroExponent = -(std::int64_t(1) << 61);

    constexpr WideFloat() = default;
    // The value exactly (double into WideExtended, or M into WideFloat<M>) or rounded once to
    // nearest (Extended into WideDouble); subnormal inputs keep their value.
    WideFloat(double x) { *this = FromParts(x, 0); }
    WideFloat(Extended x) {
        if constexpr (std::is_same_v<M, Extended>) {
            *this = FromParts(x, 0);
        } else {
            int e = 0;
            const Extended m = std::frexp(x, &e);  // exact, also for subnormal x
            *this = FromParts(double(m), e);       // the one rounding
        }
    }
    // m * 2^e, normalised (m may be any finite value).
    static WideFloat FromParts(M m, std::int64_t e) { return Normalised(m, e); }

    // Rounded to nearest at M's precision; NaN and infinities give a non-finite number.
    static WideFloat FromMpfr(mpfr_srcptr x);
    // A plain decimal number (as BigFloat::FromText reads it) rounded once to nearest. Values
    // beyond MPFR's exponent range become 0 or non-finite. Throws std::invalid_argument.
    static WideFloat FromText(std::string_view text);

    M mantissa() const { return m_; }
    std::int64_t exponent() const { return e_; }

    // Rounded once to nearest, to 0 or infinity outside the type's range.
    Extended toExtended() const;
    double toDouble() const;
    // Sets x (at its own precision) to the value rounded with rnd; returns MPFR's ternary value.
    int toMpfr(mpfr_ptr x, mpfr_rnd_t rnd = MPFR_RNDN) const;

    bool isZero() const { return m_ == 0; }
    bool isFinite() const { return std::isfinite(m_); }
    bool isNegative() const { return std::signbit(m_); }
    // floor(log2 |x|) for x != 0.
    std::int64_t ilogb() const { return e_ - 1; }

    WideFloat operator-() const { return Raw(-m_, e_); }
    friend WideFloat abs(WideFloat x) { return Raw(std::fabs(x.m_), x.e_); }

    friend WideFloat operator+(WideFloat a, WideFloat b) {
        if (a.e_ < b.e_) {
            std::swap(a, b);
        }
        const std::int64_t d = a.e_ - b.e_;
        // b is below half an ulp of a (also below 0.5 where the spacing halves): a is the
        // rounded sum.
        if (d > kDigits + 2) {
            return a;
        }
        return Normalised(a.m_ + b.m_ * Pow2(-int(d)), a.e_);
    }
    friend WideFloat operator-(WideFloat a, WideFloat b) { return a + (-b); }
    friend WideFloat operator*(WideFloat a, WideFloat b) {
        return Normalised(a.m_ * b.m_, a.e_ + b.e_);
    }
    friend WideFloat operator/(WideFloat a, WideFloat b) {
        return Normalised(a.m_ / b.m_, a.e_ - b.e_);
    }
    WideFloat& operator+=(WideFloat b) { return *this = *this + b; }
    WideFloat& operator-=(WideFloat b) { return *this = *this - b; }
    WideFloat& operator*=(WideFloat b) { return *this = *this * b; }
    WideFloat& operator/=(WideFloat b) { return *this = *this / b; }

    friend WideFloat sqr(WideFloat a) { return Normalised(a.m_ * a.m_, 2 * a.e_); }
    friend WideFloat sqrt(WideFloat a) {
        // An even exponent, so that the root's exponent is exact: m * 2 is exact.
        const bool odd = (a.e_ & 1) != 0;
        return Normalised(std::sqrt(odd ? a.m_ * 2 : a.m_), (a.e_ - (odd ? 1 : 0)) / 2);
    }
    // x * 2^k, exactly.
    friend WideFloat ldexp(WideFloat x, std::int64_t k) {
        return x.m_ == 0 ? x : Raw(x.m_, x.e_ + k);
    }

    friend bool operator==(WideFloat a, WideFloat b) { return a.m_ == b.m_ && a.e_ == b.e_; }
    friend bool operator<(WideFloat a, WideFloat b) {
        const int sa = (a.m_ > 0) - (a.m_ < 0);
        const int sb = (b.m_ > 0) - (b.m_ < 0);
        if (sa != sb) {
            return sa < sb;
        }
        if (a.e_ != b.e_) {
            return (a.e_ < b.e_) == (sa > 0);
        }
        return a.m_ < b.m_;
    }
    friend bool operator>(WideFloat a, WideFloat b) { return b < a; }
    friend bool operator<=(WideFloat a, WideFloat b) { return !(b < a); }
    friend bool operator>=(WideFloat a, WideFloat b) { return !(a < b); }

  private:
    static constexpr WideFloat Raw(M m, std::int64_t e) {
        WideFloat x;
        x.m_ = m;
        x.e_ = e;
        return x;
    }

    // 2^k for |k| small enough that it is a normal M.
    static M Pow2(int k) {
        if constexpr (std::is_same_v<M, double>) {
            return std::bit_cast<double>(std::uint64_t(1023 + k) << 52);
        } else {
            Extended x = 0;
            const std::uint64_t significand = std::uint64_t(1) << 63;
            const std::uint16_t biased = std::uint16_t(16383 + k);
            std::memcpy(&x, &significand, 8);
            std::memcpy(reinterpret_cast<char*>(&x) + 8, &biased, 2);
            return x;
        }
    }

    // Zeros, subnormals and non-finite values: the rare cases.
    static WideFloat NormalisedSlowly(M m, std::int64_t e) {
        if (m == 0) {
            return Raw(m, kZeroExponent);
        }
        if (!std::isfinite(m)) {
            return Raw(m, 0);
        }
        int k = 0;
        const M f = std::frexp(m, &k);
        return Raw(f, e + k);
    }

    // The biased exponent is read and replaced in place: frexp's call costs more than the
    // arithmetic it follows.
    static WideFloat Normalised(M m, std::int64_t e) {
        if constexpr (std::is_same_v<M, double>) {
            const std::uint64_t bits = std::bit_cast<std::uint64_t>(m);
            const int biased = int((bits >> 52) & 0x7ff);
            if (biased == 0 || biased == 0x7ff) [[unlikely]] {
                return NormalisedSlowly(m, e);
            }
            const std::uint64_t half =
                (bits & ~(std::uint64_t(0x7ff) << 52)) | (std::uint64_t(1022) << 52);
            return Raw(std::bit_cast<double>(half), e + biased - 1022);
        } else {
            std::uint16_t se = 0;
            std::memcpy(&se, reinterpret_cast<const char*>(&m) + 8, 2);
            const int biased = se & 0x7fff;
            if (biased == 0 || biased == 0x7fff) [[unlikely]] {
                return NormalisedSlowly(m, e);
            }
            const std::uint16_t half = std::uint16_t((se & 0x8000) | 16382);
            std::memcpy(reinterpret_cast<char*>(&m) + 8, &half, 2);
            return Raw(m, e + biased - 16382);
        }
    }

    M m_ = 0;
    std::int64_t e_ = kZeroExponent;
};

using WideDouble = WideFloat<double>;
using WideExtended = WideFloat<Extended>;

extern template class WideFloat<double>;
extern template class WideFloat<Extended>;

// A complex number of two WideFloats, with the few operations the deep code needs.
template <class M>
struct WideComplex {
    WideFloat<M> re, im;

    friend WideComplex operator+(const WideComplex& a, const WideComplex& b) {
        return {a.re + b.re, a.im + b.im};
    }
    friend WideComplex operator-(const WideComplex& a, const WideComplex& b) {
        return {a.re - b.re, a.im - b.im};
    }
    friend WideComplex operator*(const WideComplex& a, const WideComplex& b) {
        return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    }
    friend WideComplex operator*(const WideComplex& a, const WideFloat<M>& b) {
        return {a.re * b, a.im * b};
    }
    // |a|^2
    friend WideFloat<M> norm(const WideComplex& a) { return sqr(a.re) + sqr(a.im); }
    friend WideFloat<M> abs(const WideComplex& a) { return sqrt(norm(a)); }
    // 1 / a (non-finite parts for a = 0).
    friend WideComplex reciprocal(const WideComplex& a) {
        const WideFloat<M> n = norm(a);
        return {a.re / n, -a.im / n};
    }
};
