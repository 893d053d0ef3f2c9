#include "numformat.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace {

// Fixed notation of the largest extended value with 15 decimals needs about 4950 characters.
constexpr std::size_t kBufferSize = 5200;

std::string nonFinite(Extended value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    return value < 0 ? "-INF" : "INF";
}

// Drops the sign of a text that has no digit other than 0, such as "-0.000".
std::string withoutNegativeZero(std::string text) {
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

}  // namespace

std::string FormatFixed(Extended value, int decimals) {
    if (!std::isfinite(value)) {
        return nonFinite(value);
    }
    if (std::fabs(value) >= 1e18L) {
        return FormatScientific(value);
    }
    char buffer[kBufferSize];
    const auto result =
        std::to_chars(buffer, buffer + kBufferSize, value, std::chars_format::fixed, decimals);
    return withoutNegativeZero(std::string(buffer, result.ptr));
}

std::string FormatScientific(Extended value) {
    if (!std::isfinite(value)) {
        return nonFinite(value);
    }
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 2);
    const std::string_view text(buffer, std::size_t(result.ptr - buffer));
    // to_chars writes "d.dde+x" with at least two exponent digits.
    const std::size_t e = text.find('e');
    std::string out = withoutNegativeZero(std::string(text.substr(0, e)));
    std::string_view exponent = text.substr(e + 1);
    out += 'E';
    out += exponent[0];
    exponent.remove_prefix(1);
    out.append(exponent.size() < 4 ? 4 - exponent.size() : 0, '0');
    out += exponent;
    return out;
}
