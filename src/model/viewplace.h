#pragma once
// One place of the explorer: the region, the iteration cap, the escape limit and the colour
// shift, at full 80-bit precision. History entries and location texts both carry it, so a field
// added here travels through both.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "viewstate.h"

struct ViewPlace {
    ViewPlace() = default;
    // Every field but the exact centre, which a place of an ordinary view does not have.
    ViewPlace(Extended centrumX, Extended centrumY, Extended widthX, Extended heightY,
              std::int32_t maxIterations, Extended limit, std::optional<std::int32_t> shift,
              std::string exactCentreX = {}, std::string exactCentreY = {})
        : centrumX(centrumX),
          centrumY(centrumY),
          widthX(widthX),
          heightY(heightY),
          maxIterations(maxIterations),
          limit(limit),
          shift(shift),
          exactCentreX(std::move(exactCentreX)),
          exactCentreY(std::move(exactCentreY)) {}

    Extended centrumX = 0;
    Extended centrumY = 0;
    Extended widthX = 0;
    Extended heightY = 0;
    std::int32_t maxIterations = 0;
    Extended limit = 0;
    // The shift last applied to the palette; none while the colours are still those of
    // start-up, which no shift gives (a shift repeats entry 0 in entry 47).
    std::optional<std::int32_t> shift;
    // The centre at full precision of a deep view (see ViewState); empty for every other view.
    std::string exactCentreX;
    std::string exactCentreY;
    // The extents of a view below extended's range (see ViewState); empty for every other view.
    std::string exactWidthX;
    std::string exactHeightY;
    // How the place is coloured (the palette's shift aside, which is the field above).
    ColourSettings colours;
};

// The place the view state shows, its colours included, with the shift applied to its palette.
ViewPlace PlaceOf(const ViewState& view, std::optional<std::int32_t> shift);

// Stores the place's region (with its exact centre), cap, limit and colour settings into the view
// state; the palette is the caller's.
void MovePlaceInto(const ViewPlace& place, ViewState& view);

// True when both extended values have the same 80 bits (so -0 differs from 0).
bool SameBits(Extended a, Extended b);

// True when every field of both places is the same, bit for bit (the exact centres and extents as
// texts, the colour settings as values).
bool SamePlace(const ViewPlace& a, const ViewPlace& b);
