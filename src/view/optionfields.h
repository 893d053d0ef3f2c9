#pragma once
// The texts of the Options window: how the view is written into its fields, and how the fields
// are read back into the view.

#include <cstdint>
#include <string>

#include "viewstate.h"

struct OptionFields {
    std::string centrumX;       // "Centrum x"
    std::string centrumY;       // "Centrum y"
    std::string widthX;         // "Width x"
    std::string heightY;        // "Height y"
    std::string shift;          // "Shift color": lives only in its field, not in the view
    std::string maxIterations;  // "Max. iterations"
    std::string limit;          // "Limit"
};

// The centre with 15 decimals (a view's exact centre as its own text), the extents and the limit as
// "0.00E+0000", the iteration cap in plain digits; the shift is left empty. With deep zoom on, a
// centre that 15 decimals would not give back is written with the digits it needs (its shortest
// text that reads back to the same 80 bits), so that accepting the fields unedited leaves the
// view's centre exactly where it was.
OptionFields FormatOptionFields(const ViewState& view, bool deepZoom = false);

// Reads the fields in the order shift, iteration cap, limit, centre x, centre y, width, height,
// storing each value as soon as it is read, then applies the colour shift. A read that throws
// ends it there: what was stored stays stored and the shift is not applied. Returns the shift
// it applied. With exactCentre, a centre field that is a plain number also becomes the view's
// exact centre text (a formula leaves none), for deep zoom to settle, and an extent field that is
// a plain number below extended's range becomes the view's exact extent (ExactExtentText, whose
// std::range_error ends the read like any other); without, the view has no exact extents.
std::int32_t ReadOptionFields(ViewState& view, const OptionFields& fields,
                              bool exactCentre = false);
