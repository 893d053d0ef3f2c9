/*
 * Works out zooming and panning as arithmetic on the centre and extents of the view passed in; the
 * only state kept between calls is the part-notch in WheelNotches. That class turns raw deltas
 * into the whole notches WheelZoom takes, and WheelZoom applies them singly, so each notch starts
 * from the view the last one left. New centres and doubled extents pass a ViewFaultCheck before
 * they are stored, so a throw leaves the value being computed at its old one.
 */
#include "zoom.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "navigation.h"
#include "render.h"
#include "viewmath.h"

namespace {

// The click's floor test: the smaller of |extent / centre| over both axes must exceed the
// floor; a centre coordinate of exactly 0 sets no floor.
bool aboveZoomFloor(Extended widthX, Extended heightY, Extended centreX, Extended centreY) {
    auto ratio = [](Extended extent, Extended centre) {
        if (centre == 0) {
            return std::numeric_limits<Extended>::infinity();
        }
        return std::fabs(extent / centre);
    };
    ViewFaultCheck faults;
    Extended smaller = std::min(ratio(widthX, centreX), ratio(heightY, centreY));
    // A ratio that overflows must not pass for one above the floor.
    faults.Check(smaller);
    return smaller > kZoomFloor;
}

struct Point {
    Extended x, y;
};

// The point pixel (x, y) samples, by the renderer's own mapping.
Point sampledPoint(const ViewState& view, std::int32_t x, std::int32_t y, PixelSize picture) {
    ViewFaultCheck faults;
    const PlaneMapping mapping = PlaneMapping::For(view, picture.width, picture.height);
    Point p{mapping.x(x), mapping.y(y)};
    faults.Check(p.x, p.y);
    return p;
}

bool wheelNotchIn(ViewState& view, std::int32_t x, std::int32_t y, PixelSize picture) {
    const Point p = sampledPoint(view, x, y, picture);
    ViewFaultCheck faults;
    // Halving the distance to p along with the extents keeps p in place: with the centre at 0, p
    // at 1 and a width of 4, the centre becomes 0.5 and the width 2, so p stays a quarter of the
    // width away.
    Extended centreX = p.x + (view.centrumX - p.x) / 2;
    Extended centreY = p.y + (view.centrumY - p.y) / 2;
    faults.Check(centreX, centreY);
    // Tested with the new centre but the old extents, before anything is stored, so a refused
    // notch leaves all four values alone.
    if (!aboveZoomFloor(view.widthX, view.heightY, centreX, centreY)) {
        return false;
    }
    view.centrumX = centreX;
    view.centrumY = centreY;
    view.widthX = view.widthX / 2;
    view.heightY = view.heightY / 2;
    return true;
}

// Each value is stored as soon as it is computed; a fault stops the notch there.
void wheelNotchOut(ViewState& view, std::int32_t x, std::int32_t y, PixelSize picture) {
    const Point p = sampledPoint(view, x, y, picture);
    ViewFaultCheck faults;
    // With the centre at 0, p at 1 and a width of 4 this gives -1; the width becomes 8 and p is
    // still a quarter of it away.
    Extended value = p.x + (view.centrumX - p.x) * 2;
    faults.Check(value);
    view.centrumX = value;
    value = p.y + (view.centrumY - p.y) * 2;
    faults.Check(value);
    view.centrumY = value;
    value = view.widthX * 2;
    faults.Check(value);
    view.widthX = value;
    value = view.heightY * 2;
    faults.Check(value);
    view.heightY = value;
}

// centre + extent * quarters / 4, checked before it is stored.
void moveByQuarter(Extended& centre, Extended extent, int quarters) {
    ViewFaultCheck faults;
    // Only the sign of quarters counts: a width of 4 moves the centre by 1 either way.
    Extended value = quarters > 0 ? centre + extent / 4 : centre - extent / 4;
    faults.Check(value);
    centre = value;
}

void doubleChecked(Extended& extent) {
    ViewFaultCheck faults;
    Extended value = extent * 2;
    faults.Check(value);
    extent = value;
}

}  // namespace

int WheelNotches::Add(int angleDelta) {
    // With 60 pending, a delta of -120 gives one whole notch out; had the 60 been kept, the sum of
    // -60 would give none.
    if ((pending_ < 0 && angleDelta > 0) || (pending_ > 0 && angleDelta < 0)) {
        pending_ = 0;
    }
    // Widened so that a delta near the limits of int can't overflow when the rest is added.
    const long long sum = static_cast<long long>(pending_) + angleDelta;
    // Division and remainder truncate towards zero, so the rest keeps the turn's sign: -150 gives
    // -1 notch and leaves -30.
    pending_ = static_cast<int>(sum % kNotch);
    return static_cast<int>(sum / kNotch);
}

int WheelZoom(ViewState& view, int notches, std::int32_t x, std::int32_t y, PixelSize picture) {
    if (picture.width <= 0 || picture.height <= 0) {
        return 0;
    }
    // Negated as long long because the smallest int has no positive counterpart in int.
    const long long count = notches < 0 ? -static_cast<long long>(notches) : notches;
    int applied = 0;
    for (; applied < count; ++applied) {
        if (notches > 0) {
            if (!wheelNotchIn(view, x, y, picture)) {
                break;
            }
        } else {
            wheelNotchOut(view, x, y, picture);
        }
    }
    return applied;
}

bool KeyNavigate(ViewState& view, ViewKey key) {
    switch (key) {
        case ViewKey::Left:
            moveByQuarter(view.centrumX, view.widthX, -1);
            return true;
        case ViewKey::Right:
            moveByQuarter(view.centrumX, view.widthX, 1);
            return true;
        case ViewKey::Up:
            moveByQuarter(view.centrumY, view.heightY, -1);
            return true;
        case ViewKey::Down:
            moveByQuarter(view.centrumY, view.heightY, 1);
            return true;
        case ViewKey::ZoomIn:
            if (!aboveZoomFloor(view.widthX, view.heightY, view.centrumX, view.centrumY)) {
                return false;
            }
            view.widthX = view.widthX / 2;
            view.heightY = view.heightY / 2;
            return true;
        case ViewKey::ZoomOut:
            // The width doubled first stays doubled when the height then overflows.
            doubleChecked(view.widthX);
            doubleChecked(view.heightY);
            return true;
    }
    return false;
}
