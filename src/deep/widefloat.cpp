#include "widefloat.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "bigfloat.h"

namespace {

// Beyond this, ldexp of a significand gives 0 or infinity whatever the exponent's exact value,
// and int holds it.
constexpr std::int64_t kLdexpClamp = 1 << 20;

int ClampedExponent(std::int64_t e) {
    return int(std::clamp<std::int64_t>(e, -kLdexpClamp, kLdexpClamp));
}

}  // namespace

template <class M>
WideFloat<M> WideFloat<M>::FromMpfr(mpfr_srcptr x) {
    if (!mpfr_number_p(x)) {
        return Raw(M(mpfr_get_d(x, MPFR_RNDN)), 0);
    }
    long e = 0;
    if constexpr (std::is_same_v<M, double>) {
        const double m = mpfr_get_d_2exp(&e, x, MPFR_RNDN);
        return FromParts(m, e);
    } else {
        const Extended m = mpfr_get_ld_2exp(&e, x, MPFR_RNDN);
        return FromParts(m, e);
    }
}

template <class M>
WideFloat<M> WideFloat<M>::FromText(std::string_view text) {
    // BigFloat checks the text (and its message names it); reading again at M's precision
    // rounds only once.
    BigFloat checked = BigFloat::FromText(text, 64);
    if constexpr (std::is_same_v<M, Extended>) {
        return FromMpfr(checked.get());
    } else {
        std::string plain(text);
        plain.erase(std::remove_if(plain.begin(), plain.end(),
                                   [](unsigned char ch) { return std::isspace(ch) != 0; }),
                    plain.end());
        if (!plain.empty() && plain[0] == '+') {
            plain.erase(0, 1);
        }
        mpfr_t x;
        mpfr_init2(x, kDigits);
        mpfr_set_str(x, plain.c_str(), 10, MPFR_RNDN);
        const WideFloat result = FromMpfr(x);
        mpfr_clear(x);
        return result;
    }
}

template <class M>
Extended WideFloat<M>::toExtended() const {
    return std::ldexp(Extended(m_), ClampedExponent(e_));
}

template <class M>
double WideFloat<M>::toDouble() const {
    // Exact in Extended wherever double is not zero or infinite: one rounding.
    return double(toExtended());
}

template <class M>
int WideFloat<M>::toMpfr(mpfr_ptr x, mpfr_rnd_t rnd) const {
    if (m_ == 0 || !std::isfinite(m_)) {
        return mpfr_set_ld(x, Extended(m_), rnd);
    }
    // m * 2^e rounded once: m's bits first into a number wide enough, then the exponent.
    mpfr_t exact;
    mpfr_init2(exact, kDigits);
    mpfr_set_ld(exact, Extended(m_), MPFR_RNDN);
    const long e = long(std::clamp<std::int64_t>(e_, mpfr_get_emin_min(), mpfr_get_emax_max()));
    int ternary = mpfr_mul_2si(exact, exact, e, rnd);
    if (ternary == 0) {
        ternary = mpfr_set(x, exact, rnd);
    } else {
        mpfr_set(x, exact, rnd);  // already 0 or infinity
    }
    mpfr_clear(exact);
    return ternary;
}

template class WideFloat<double>;
template class WideFloat<Extended>;
