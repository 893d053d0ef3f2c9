#include "optionfields.h"

#include "../expr/newparser.h"
#include "numformat.h"
#include "palette.h"

OptionFields FormatOptionFields(const ViewState& view) {
    OptionFields fields;
    fields.centrumX = FormatFixed(view.centrumX, 15);
    fields.centrumY = FormatFixed(view.centrumY, 15);
    fields.widthX = FormatScientific(view.widthX);
    fields.heightY = FormatScientific(view.heightY);
    fields.maxIterations = std::to_string(view.maxIterations);
    fields.limit = FormatScientific(view.limit);
    return fields;
}

std::int32_t ReadOptionFields(ViewState& view, const OptionFields& fields) {
    const std::int32_t shift = EvalInteger(fields.shift);
    view.maxIterations = EvalInteger(fields.maxIterations);
    view.limit = EvalReal(fields.limit);
    view.centrumX = EvalReal(fields.centrumX);
    view.centrumY = EvalReal(fields.centrumY);
    view.widthX = EvalReal(fields.widthX);
    view.heightY = EvalReal(fields.heightY);
    ApplyColourShift(shift);
    return shift;
}
