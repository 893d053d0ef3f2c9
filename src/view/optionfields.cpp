#include "optionfields.h"

#include <array>
#include <charconv>

#include "../expr/decimal.h"
#include "../expr/newparser.h"
#include "location.h"
#include "numformat.h"
#include "palette.h"
#include "viewplace.h"

namespace {

std::string centreField(Extended value, const std::string& exact, bool deepZoom) {
    if (!exact.empty()) {
        return exact;
    }
    std::string fixed = FormatFixed(value, 15);
    Extended back = 0;
    if (!deepZoom || (ReadPlainNumber(fixed, back) && SameBits(back, value))) {
        return fixed;
    }
    std::array<char, 64> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace

OptionFields FormatOptionFields(const ViewState& view, bool deepZoom) {
    OptionFields fields;
    fields.centrumX = centreField(view.centrumX, view.exactCentreX, deepZoom);
    fields.centrumY = centreField(view.centrumY, view.exactCentreY, deepZoom);
    // An extent below extended's range as its exact text, which reads back to the same view.
    fields.widthX = view.exactWidthX.empty() ? FormatScientific(view.widthX) : view.exactWidthX;
    fields.heightY = view.exactHeightY.empty() ? FormatScientific(view.heightY) : view.exactHeightY;
    fields.maxIterations = std::to_string(view.maxIterations);
    fields.limit = FormatScientific(view.limit);
    return fields;
}

namespace {

// Reads a centre field into its extended value and, when asked, its exact text.
void readCentre(const std::string& text, Extended& value, std::string& exact, bool keepExact) {
    value = EvalReal(text);
    if (keepExact) {
        Extended plain = 0;
        exact = ReadPlainNumber(text, plain) ? text : std::string();
    }
}

// Reads an extent field into its extended value and, with deep zoom, the exact text of a plain
// number below extended's range (ExactExtent); without, such a view has no exact extent.
void readExtent(const std::string& text, Extended& value, std::string& exact, bool keepExact) {
    value = EvalReal(text);
    Extended plain = 0;
    exact = keepExact && ReadPlainNumber(text, plain) ? ExactExtent(text, value) : std::string();
}

}  // namespace

std::int32_t ReadOptionFields(ViewState& view, const OptionFields& fields, bool exactCentre) {
    const std::int32_t shift = EvalInteger(fields.shift);
    view.maxIterations = EvalInteger(fields.maxIterations);
    view.limit = EvalReal(fields.limit);
    readCentre(fields.centrumX, view.centrumX, view.exactCentreX, exactCentre);
    readCentre(fields.centrumY, view.centrumY, view.exactCentreY, exactCentre);
    readExtent(fields.widthX, view.widthX, view.exactWidthX, exactCentre);
    readExtent(fields.heightY, view.heightY, view.exactHeightY, exactCentre);
    ApplyColourShift(shift);
    return shift;
}
