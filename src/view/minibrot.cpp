/*
 * Finds a minibrot in the current view and moves the view onto it. The search yields a period, a
 * size and a nucleus, and the nucleus is refined when the view to be shown needs more bits than
 * the search gave. One helper derives that view both for the precision estimate and for the final
 * move, so the two agree on the extents. The exact centre is set only in the move.
 */
#include "minibrot.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "deepzoomer.h"

namespace {

Extended ToExtended(WideDouble value) {
    mpfr_t v;
    mpfr_init2(v, 64);
    value.toMpfr(v);
    const Extended result = mpfr_get_ld(v, MPFR_RNDN);
    mpfr_clear(v);
    return result;
}

// The view that shows a minibrot of this size around the given centre, its exact centre left
// to the caller.
ViewState Around(const ViewState& view, Extended centreX, Extended centreY, WideDouble size) {
    ViewState next = view;
    next.centrumX = centreX;
    next.centrumY = centreY;
    next.widthX = ToExtended(size) * kMinibrotWidthInSizes;
    // Keeps the proportions: size 0.001 in a 4 by 3 view gives 0.006 by 0.0045.
    next.heightY = next.widthX * (view.heightY / view.widthX);
    // The negated comparison also sends a NaN extent, which no ordering test accepts, down the
    // wide path.
    if (view.HasExactExtents() ||
        !(std::fabs(next.widthX) >= LDBL_MIN && std::fabs(next.heightY) >= LDBL_MIN)) {
        // Past extended's range: the same in WideDouble, the extents as texts.
        const DeepExtents extents = DeepExtents::Of(view);
        const WideDouble width = size * WideDouble(double(kMinibrotWidthInSizes));
        try {
            const WideDouble height = width * (extents.heightY / extents.widthX);
            const auto wider = [](const WideDouble& x) {
                return WideExtended::FromParts(Extended(x.mantissa()), x.exponent());
            };
            SetWideExtents(next, wider(width), wider(height));
        } catch (const std::range_error&) {
            // Zero extents without texts mark a width that cannot be held; MoveToMinibrot turns
            // them into its exception.
            next.widthX = 0;
            next.heightY = 0;
            next.exactWidthX.clear();
            next.exactHeightY.clear();
        }
    }
    return next;
}

}  // namespace

std::int64_t MinibrotPeriodLimit(const ViewState& view) {
    // A cap of 500 still searches to 10000, a cap of 50000 to 50000.
    return std::max<std::int64_t>(view.maxIterations, 10000);
}

ViewMinibrot FindViewMinibrot(const ViewState& view, const KeepGoing& keepGoing) {
    ViewMinibrot result;
    const DeepCentre centre = ExactCentreOf(view);
    const DeepExtents extents = DeepExtents::Of(view);
    // Half the diagonal: an 8 by 6 view gives a radius of 5.
    const WideDouble radius =
        view.HasExactExtents()
            ? sqrt(sqr(ldexp(extents.widthX, -1)) + sqr(ldexp(extents.heightY, -1)))
            : WideDouble(std::hypot(view.widthX / 2, view.heightY / 2));
    // The search and Newton's method report in the first part, a refinement in the rest.
    const auto part = [&keepGoing](float from, float to) {
        // Halfway through the 0.8 to 1.0 part reports 0.9.
        return [&keepGoing, from, to](float f) { return keepGoing(from + (to - from) * f); };
    };
    Minibrot found =
        FindMinibrot(centre.x, centre.y, radius, MinibrotPeriodLimit(view), part(0.0f, 0.8f), 1.0);
    result.status = found.status;
    if (found.status != NucleusStatus::Found) {
        return result;
    }
    result.period = found.period;
    result.size = found.size.size;
    // A minibrot far smaller than the view needs more bits than the view's centre has.
    const long bits =
        ViewCentreBits(Around(view, found.x.toExtended(), found.y.toExtended(), found.size.size));
    if (bits > found.x.precision()) {
        found.x.setPrecision(bits);
        found.y.setPrecision(bits);
        NucleusResult refined = FindNucleus(found.x, found.y, found.period, part(0.8f, 1.0f));
        // On failure the period and size stay set but the nucleus does not, so callers must test
        // the status first.
        if (refined.status != NucleusStatus::Found) {
            result.status = refined.status;
            return result;
        }
        found.x = std::move(refined.x);
        found.y = std::move(refined.y);
    }
    result.x = std::move(found.x);
    result.y = std::move(found.y);
    return result;
}

void MoveToMinibrot(ViewState& view, const ViewMinibrot& minibrot) {
    // Built on a copy, so that a throw leaves the caller's view untouched.
    ViewState next = Around(view, minibrot.x.toExtended(), minibrot.y.toExtended(), minibrot.size);
    if (!next.HasExactExtents() &&
        !(std::fabs(next.widthX) >= LDBL_MIN && std::fabs(next.heightY) >= LDBL_MIN)) {
        throw std::runtime_error("The minibrot of period " + std::to_string(minibrot.period) +
                                 " is too small for the deepest view there can be");
    }
    // The copy still carries the old centre's texts, which must be replaced to match the new
    // centre.
    next.exactCentreX = minibrot.x.toText();
    next.exactCentreY = minibrot.y.toText();
    view = std::move(next);
}

std::string NoMinibrotText(const ViewState& view) {
    return "No minibrot was found in this view (periods up to " +
           std::to_string(MinibrotPeriodLimit(view)) +
           "). Move the view nearer the edge of the set and try again.";
}
