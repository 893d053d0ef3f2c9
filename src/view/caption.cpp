/*
 * Builds the caption text of a view: the centre in fixed notation with nine decimals, then each
 * extent in scientific notation, taken from its exact text when there is one.
 */
#include "caption.h"

#include <mpfr.h>

#include <new>
#include <stdexcept>

#include "bigfloat.h"
#include "numformat.h"

std::string FormatExtent(Extended value, const std::string& exact) {
    if (exact.empty()) {
        return FormatScientific(value);
    }
    BigFloat number(64);
    try {
        // Text that does not parse falls back to the extended value instead of failing the whole
        // caption.
        number = BigFloat::FromText(exact, 64);
    } catch (const std::invalid_argument&) {
        return FormatScientific(value);
    }
    char* raw = nullptr;
    if (mpfr_asprintf(&raw, "%.2RNe", number.get()) < 0) {
        throw std::bad_alloc();
    }
    const std::string text(raw);
    mpfr_free_str(raw);
    // "d.dde-x" into the pattern's "d.ddE-000x": at least four exponent digits.
    const std::size_t e = text.find('e');
    std::string exponent = text.substr(e + 2);
    // MPFR writes at least two exponent digits, so 1.00e-05 becomes 1.00E-0005, while 1.00e-10000
    // keeps all five.
    if (exponent.size() < 4) {
        exponent.insert(0, 4 - exponent.size(), '0');
    }
    return text.substr(0, e) + "E" + text[e + 1] + exponent;
}

std::string RegionCaption(const ViewState& view) {
    return "centrum is (" + FormatFixed(view.centrumX, 9) + " , " + FormatFixed(view.centrumY, 9) +
           "i)   size is (" + FormatExtent(view.widthX, view.exactWidthX) + "  ,  " +
           FormatExtent(view.heightY, view.exactHeightY) + "i)";
}
