/*
 * Wraps one MPFR number per object, and works out how many bits a view's centre needs. Text comes
 * in through a strict check of its form before MPFR sees it, and goes out by printing at various
 * digit counts and reading each back until the shortest that survives is found. Every requested
 * precision passes through ClampBits. Copies take the source's precision along with its value,
 * while moves swap the two MPFR numbers, so each object always owns exactly one to clear.
 */
#include "bigfloat.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr long kMinBits = 64;

// MPFR accepts no precision above MPFR_PREC_MAX, so requests are clamped instead of passed on.
long ClampBits(long bits) {
    return std::clamp<long>(bits, kMinBits, MPFR_PREC_MAX);
}

// True when text is a plain decimal number: [+-]digits[.digits][(e|E)[+-]digits], at least one
// digit in the significand.
bool IsPlainDecimal(std::string_view text) {
    std::size_t k = 0;
    const auto digits = [&] {
        const std::size_t start = k;
        while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
            ++k;
        }
        return k - start;
    };
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) {
        ++k;
    }
    // Digits on both sides of the point are summed, so "5." and ".5" pass while "." alone does
    // not.
    std::size_t significand = digits();
    if (k < text.size() && text[k] == '.') {
        ++k;
        significand += digits();
    }
    if (significand == 0) {
        return false;
    }
    if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
        ++k;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) {
            ++k;
        }
        if (digits() == 0) {
            return false;
        }
    }
    // Anything left over fails the text. This also keeps out "inf" and "nan", which mpfr_set_str
    // would read.
    return k == text.size();
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

BigFloat::BigFloat(long bits) {
    mpfr_init2(value_, ClampBits(bits));
    // mpfr_init2 leaves the number NaN, so zero has to be set explicitly.
    mpfr_set_zero(value_, 1);
}

BigFloat::BigFloat(Extended value, long bits) {
    mpfr_init2(value_, ClampBits(bits));
    mpfr_set_ld(value_, value, MPFR_RNDN);
}

BigFloat::BigFloat(const BigFloat& other) {
    mpfr_init2(value_, mpfr_get_prec(other.value_));
    mpfr_set(value_, other.value_, MPFR_RNDN);
}

BigFloat::BigFloat(BigFloat&& other) noexcept {
    // The moved-from number keeps a valid (small) value so that its destructor stays simple.
    mpfr_init2(value_, kMinBits);
    // The swap exchanges precisions too, so the source ends up with the fresh 64-bit number, which
    // is NaN until assigned.
    mpfr_swap(value_, other.value_);
}

BigFloat& BigFloat::operator=(const BigFloat& other) {
    if (this != &other) {
        // mpfr_set_prec discards the old value, which is why self-assignment is excluded above.
        // With equal precisions the copy that follows is exact.
        mpfr_set_prec(value_, mpfr_get_prec(other.value_));
        mpfr_set(value_, other.value_, MPFR_RNDN);
    }
    return *this;
}

BigFloat& BigFloat::operator=(BigFloat&& other) noexcept {
    mpfr_swap(value_, other.value_);
    return *this;
}

BigFloat::~BigFloat() {
    mpfr_clear(value_);
}

BigFloat BigFloat::FromText(std::string_view text, long bits) {
    const std::string_view plain = Trim(text);
    if (!IsPlainDecimal(plain)) {
        throw std::invalid_argument("\"" + std::string(text) + "\" is not a plain decimal number");
    }
    BigFloat result(bits);
    // A string_view need not end in a null character, which mpfr_set_str needs.
    const std::string copy(plain);
    // A leading "+" is not read by every MPFR version: drop it.
    const char* start = copy.c_str() + (copy[0] == '+' ? 1 : 0);
    mpfr_set_str(result.value_, start, 10, MPFR_RNDN);
    return result;
}

long BigFloat::precision() const {
    return long(mpfr_get_prec(value_));
}

void BigFloat::setPrecision(long bits) {
    // mpfr_prec_round keeps the value, where mpfr_set_prec would lose it.
    mpfr_prec_round(value_, ClampBits(bits), MPFR_RNDN);
}

std::string BigFloat::toText() const {
    if (mpfr_zero_p(value_)) {
        return mpfr_signbit(value_) ? "-0" : "0";
    }
    if (!mpfr_number_p(value_)) {
        return mpfr_nan_p(value_) ? "nan" : (mpfr_signbit(value_) ? "-inf" : "inf");
    }
    // The fewest digits that read back to this value: n digits round-trip whenever n - 1 do,
    // so a binary search finds them; MPFR's own count (0) is enough.
    const auto digitsOf = [this](std::size_t n, mpfr_exp_t& exponent) {
        // MPFR returns bare digits, with a "-" in front of a negative value and no point, and
        // allocates them itself, so they go back through mpfr_free_str.
        char* raw = mpfr_get_str(nullptr, &exponent, 10, n, value_, MPFR_RNDN);
        std::string text(raw);
        mpfr_free_str(raw);
        return text;
    };
    // The digits are read as a whole number, so the exponent drops by their count: 1.25 arrives as
    // "125" with exponent 1 and is tested as "125e-2". The sign is not counted as a digit.
    const auto readsBack = [this](const std::string& digits, mpfr_exp_t exponent) {
        const std::string text =
            digits + "e" +
            std::to_string(long(exponent) - long(digits.size() - (digits[0] == '-' ? 1 : 0)));
        mpfr_t back;
        mpfr_init2(back, mpfr_get_prec(value_));
        mpfr_set_str(back, text.c_str(), 10, MPFR_RNDN);
        const bool same = mpfr_equal_p(back, value_) != 0;
        mpfr_clear(back);
        return same;
    };
    mpfr_exp_t exponent = 0;
    std::string digits = digitsOf(0, exponent);
    std::size_t low = 1;
    std::size_t high = digits.size() - (digits[0] == '-' ? 1 : 0);
    // high always reads back, and every count below low has failed.
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        mpfr_exp_t e = 0;
        // At least 2 digits are requested, since older MPFR versions refuse 1. A one-digit value
        // such as 0.5 comes back as "50" and loses its zero further down.
        const std::string candidate = digitsOf(std::max<std::size_t>(mid, 2), e);
        if (readsBack(candidate, e)) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    digits = digitsOf(std::max<std::size_t>(high, 2), exponent);
    std::string sign;
    if (digits[0] == '-') {
        sign = "-";
        digits.erase(0, 1);
    }
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    // The value is 0.d1d2d3... x 10^exponent.
    const long e = long(exponent);
    std::string text = sign;
    // 1e-6 is 0.1 x 10^-5, so e = -5 still gives "0.000001", while 1e21 has e = 22 and goes to the
    // exponent form.
    if (e > -6 && e <= 21) {
        const std::size_t whole = e > 0 ? std::size_t(e) : 0;
        if (whole == 0) {
            text.append("0.");
            text.append(std::size_t(-e), '0');
            text.append(digits);
        } else if (whole >= digits.size()) {
            text.append(digits);
            // Zeros fill the places up to the point: "12" with e = 4 becomes "1200".
            text.append(whole - digits.size(), '0');
        } else {
            text.append(digits, 0, whole);
            text.push_back('.');
            text.append(digits, whole, std::string::npos);
        }
        return text;
    }
    text.push_back(digits[0]);
    if (digits.size() > 1) {
        text.push_back('.');
        text.append(digits, 1, std::string::npos);
    }
    text.push_back('e');
    // One digit now stands before the point, so the exponent falls by one: "125" with e = -9 gives
    // "1.25e-10".
    text.append(std::to_string(e - 1));
    return text;
}

Extended BigFloat::toExtended() const {
    return mpfr_get_ld(value_, MPFR_RNDN);
}

BigFloat BigFloat::plus(Extended offset, long bits) const {
    // The offset is held at 64 bits even when the result has another precision, so only the
    // addition rounds.
    BigFloat exactOffset(offset, kMinBits);
    BigFloat result(bits);
    mpfr_add(result.value_, value_, exactOffset.value_, MPFR_RNDN);
    return result;
}

// +0 equals -0, and NaN equals nothing, itself included.
bool BigFloat::operator==(const BigFloat& other) const {
    return mpfr_equal_p(value_, other.value_) != 0;
}

bool BigFloat::isZero() const {
    return mpfr_zero_p(value_) != 0;
}

long CentrePrecision(Extended magnitude, Extended step) {
    // Written as a negation so that a NaN step lands here too, along with zero, negative and
    // infinite ones.
    if (!(step > 0) || !std::isfinite(step)) {
        return kMinBits;
    }
    const long stepExponent = long(std::ilogb(step));
    // Taking the larger exponent keeps the difference below from going negative when the magnitude
    // is zero or smaller than the step.
    const long top = magnitude > 0 && std::isfinite(magnitude)
                         ? std::max(long(std::ilogb(magnitude)), stepExponent)
                         : stepExponent;
    // From the leading bit down to the step's, then 32 more (and a guard bit each side).
    const long bits = top - stepExponent + 1 + 32 + 1;
    // Magnitude 1.5 and step 2^-100 give 0 + 100 + 1 + 32 + 1 = 134 bits. A step of 2^-10 gives
    // 44, raised to 64.
    return ClampBits(bits);
}

long CentrePrecisionBelow(Extended magnitude, long stepExponent) {
    // The step comes as an exponent because ilogb could not recover it from an Extended that had
    // underflowed to zero.
    const long top = magnitude > 0 && std::isfinite(magnitude)
                         ? std::max(long(std::ilogb(magnitude)), stepExponent)
                         : stepExponent;
    return ClampBits(top - stepExponent + 1 + 32 + 1);
}
