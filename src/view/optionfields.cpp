#include "optionfields.h"

#include "../expr/decimal.h"
#include "../expr/newparser.h"
#include "numformat.h"
#include "palette.h"

OptionFields FormatOptionFields(const ViewState& view) {
    OptionFields fields;
    fields.centrumX =
        view.exactCentreX.empty() ? FormatFixed(view.centrumX, 15) : view.exactCentreX;
    fields.centrumY =
        view.exactCentreY.empty() ? FormatFixed(view.centrumY, 15) : view.exactCentreY;
    fields.widthX = FormatScientific(view.widthX);
    fields.heightY = FormatScientific(view.heightY);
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

}  // namespace

std::int32_t ReadOptionFields(ViewState& view, const OptionFields& fields, bool exactCentre) {
    const std::int32_t shift = EvalInteger(fields.shift);
    view.maxIterations = EvalInteger(fields.maxIterations);
    view.limit = EvalReal(fields.limit);
    readCentre(fields.centrumX, view.centrumX, view.exactCentreX, exactCentre);
    readCentre(fields.centrumY, view.centrumY, view.exactCentreY, exactCentre);
    view.widthX = EvalReal(fields.widthX);
    view.heightY = EvalReal(fields.heightY);
    ApplyColourShift(shift);
    return shift;
}
