/*
 * Copies a place out of a view state and back, and compares two places; a field added to ViewPlace
 * needs a line in each of these or is dropped without an error.
 */
#include "viewplace.h"

#include <cstring>

ViewPlace PlaceOf(const ViewState& view, std::optional<std::int32_t> shift) {
    ViewPlace place{view.centrumX, view.centrumY,      view.widthX,
                    view.heightY,  view.maxIterations, view.limit,
                    shift,         view.exactCentreX,  view.exactCentreY};
    // The constructor has no parameters for these; unassigned, they would keep empty texts and
    // default colours.
    place.exactWidthX = view.exactWidthX;
    place.exactHeightY = view.exactHeightY;
    place.colours = view.colours;
    return place;
}

void MovePlaceInto(const ViewPlace& place, ViewState& view) {
    view.centrumX = place.centrumX;
    view.centrumY = place.centrumY;
    view.widthX = place.widthX;
    view.heightY = place.heightY;
    view.maxIterations = place.maxIterations;
    view.limit = place.limit;
    // Empty texts are copied too, so the exact centre and extents of an earlier deep view are
    // cleared.
    view.exactCentreX = place.exactCentreX;
    view.exactCentreY = place.exactCentreY;
    view.exactWidthX = place.exactWidthX;
    view.exactHeightY = place.exactHeightY;
    view.colours = place.colours;
}

// A NaN matches an identical NaN here, which == would deny.
bool SameBits(Extended a, Extended b) {
    // The 80 bits are the first 10 bytes; the padding after them holds no value.
    return std::memcmp(&a, &b, 10) == 0;
}

bool SamePlace(const ViewPlace& a, const ViewPlace& b) {
    return SameBits(a.centrumX, b.centrumX) && SameBits(a.centrumY, b.centrumY) &&
           SameBits(a.widthX, b.widthX) && SameBits(a.heightY, b.heightY) &&
           a.maxIterations == b.maxIterations && SameBits(a.limit, b.limit) && a.shift == b.shift &&
           a.exactCentreX == b.exactCentreX && a.exactCentreY == b.exactCentreY &&
           a.exactWidthX == b.exactWidthX && a.exactHeightY == b.exactHeightY &&
           a.colours == b.colours;
}
