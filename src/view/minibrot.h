#pragma once
// Zoom to Minibrot: the minibrot of lowest period in the view, found by the period search,
// Newton's method and the size estimate of nucleus.h, and the view that shows it.
//
// The search disc is centred on the view's (exact) centre and passes through its corners, so a
// minibrot whose nucleus lies in the picture is found, and so is one whose nucleus lies just
// beyond its top and bottom edges (within the half-diagonal of the centre); a nucleus farther out
// is passed over (FindMinibrot with reach 1). Periods up to MinibrotPeriodLimit are searched.
//
// The new view is centred on the nucleus and kMinibrotWidthInSizes times the minibrot's size
// estimate wide, the height in the view's proportions: the minibrot, a copy of the whole set
// shrunk by its size (the set lies within 2 of 0), fills it with a margin whatever its angle.

#include <cstdint>
#include <string>

#include "nucleus.h"
#include "viewstate.h"

inline constexpr Extended kMinibrotWidthInSizes = 6;

// The highest period searched: the cap, and at least 10,000.
std::int64_t MinibrotPeriodLimit(const ViewState& view);

struct ViewMinibrot {
    NucleusStatus status = NucleusStatus::NotFound;
    std::int64_t period = 0;
    BigFloat x, y;  // the nucleus, at the precision the new view needs
    WideDouble size;
};

// The minibrot of lowest period in the view (its exact centre where it has one). keepGoing is
// asked as nucleus.h says; Newton's method may run a second time, at the precision of a new
// view deeper than the search's.
ViewMinibrot FindViewMinibrot(const ViewState& view, const KeepGoing& keepGoing);

// The view centred on the minibrot's nucleus (its exact text and nearest extended values) and
// kMinibrotWidthInSizes sizes wide (as exact extents past extended's range). Throws
// std::runtime_error when that width cannot be held: narrower than 2^kNarrowestExtentExponent.
void MoveToMinibrot(ViewState& view, const ViewMinibrot& minibrot);

// The message when no minibrot was found in the view.
std::string NoMinibrotText(const ViewState& view);
