/*
 * Turns typed decimal text into an Extended in two stages: ScanNumberRun finds how far a number
 * reaches, and NumberRunValue converts exactly that run. ReadPlainNumber joins them for a whole
 * string, handling the spaces and sign that a run does not include.
 */
#include "decimal.h"

#include <locale.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "fpuflags.h"
#include "newparserdata.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t SkipDigits(std::string_view text, std::size_t i) {
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
    }
    return i;
}

// strtold reads the decimal separator of the process locale; this one is always ".".
locale_t CLocale() {
    // Created once, on the first call, and kept for the life of the process.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

}  // namespace

// For "1.5e-3x" the result is 6; for "2E+" it is 3 with exponentOk false.
std::size_t ScanNumberRun(std::string_view text, bool& exponentOk) {
    std::size_t i = SkipDigits(text, 0);
    if (i < text.size() && text[i] == '.') {
        i = SkipDigits(text, i + 1);
    }
    exponentOk = true;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        std::size_t end = SkipDigits(text, i);
        exponentOk = end > i;
        i = end;
    }
    return i;
}

Extended NumberRunValue(std::string_view run) {
    std::size_t mantissaEnd = run.find_first_of("Ee");
    // Looks only before the "E", so the 5 of ".E5" does not count as a mantissa digit. Without an
    // "E", mantissaEnd is npos and substr takes the whole run.
    if (run.substr(0, mantissaEnd).find_first_of("0123456789") == std::string_view::npos) {
        return 0;
    }
    std::string text(run);  // strtold needs the terminating NUL
    Extended value = strtold_l(text.c_str(), nullptr, CLocale());
    if (std::isinf(value)) {
        fpu::Throw(FE_OVERFLOW);
    }
    return value;
}

bool ReadPlainNumber(const std::string& text, Extended& value) {
    std::string_view rest(text);
    // For text of spaces only, the search gives npos; min limits it to the size, which leaves rest
    // empty.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    bool exponentOk;
    std::size_t length = ScanNumberRun(rest, exponentOk);
    // Length 0 rejects "" and "-", the size test rejects "12 " and "1,5".
    if (length == 0 || length != rest.size() || !exponentOk) {
        return false;
    }
    Extended v = NumberRunValue(rest);
    // Assigned only once the conversion has returned, so an overflow leaves value untouched as
    // well.
    value = negative ? -v : v;
    return true;
}
