#include "zoom.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fpuflags.h"
#include "navigation.h"
#include "render.h"

namespace {

// --- Interim fault check: to be replaced by the shared helper of viewmath.h once it is merged.
// Runs f on the given values with the fault flags cleared before and read after, and throws
// FloatingPointError when the operation faulted. The values are pinned so that the compiler
// cannot move the arithmetic across the flag reads.
template <class F, class... Values>
Extended Checked(F f, Values... values) {
    fpu::Clear();
    (fpu::Pin(values), ...);
    Extended result = f(values...);
    fpu::Pin(result);
    fpu::ThrowIfRaised();
    return result;
}
// --- End of the interim fault check.

// The click's floor test: the smaller of |extent / centre| over both axes must exceed the
// floor; a centre coordinate of exactly 0 sets no floor.
bool aboveZoomFloor(Extended widthX, Extended heightY, Extended centreX, Extended centreY) {
    auto ratio = [](Extended extent, Extended centre) {
        if (centre == 0) {
            return std::numeric_limits<Extended>::infinity();
        }
        return Checked([](Extended e, Extended c) { return std::fabs(e / c); }, extent, centre);
    };
    return std::min(ratio(widthX, centreX), ratio(heightY, centreY)) > kZoomFloor;
}

struct Point {
    Extended x, y;
};

// The point pixel (x, y) samples, by the renderer's own mapping.
Point sampledPoint(const ViewState& view, std::int32_t x, std::int32_t y, PixelSize picture) {
    fpu::Clear();
    ViewState pinned;
    pinned.centrumX = view.centrumX;
    pinned.centrumY = view.centrumY;
    pinned.widthX = view.widthX;
    pinned.heightY = view.heightY;
    fpu::Pin(pinned.centrumX);
    fpu::Pin(pinned.centrumY);
    fpu::Pin(pinned.widthX);
    fpu::Pin(pinned.heightY);
    const PlaneMapping mapping = PlaneMapping::For(pinned, picture.width, picture.height);
    Point p{mapping.x(x), mapping.y(y)};
    fpu::Pin(p.x);
    fpu::Pin(p.y);
    fpu::ThrowIfRaised();
    return p;
}

bool wheelNotchIn(ViewState& view, std::int32_t x, std::int32_t y, PixelSize picture) {
    const Point p = sampledPoint(view, x, y, picture);
    auto halfway = [](Extended point, Extended centre) { return point + (centre - point) / 2; };
    const Extended centreX = Checked(halfway, p.x, view.centrumX);
    const Extended centreY = Checked(halfway, p.y, view.centrumY);
    if (!aboveZoomFloor(view.widthX, view.heightY, centreX, centreY)) {
        return false;
    }
    view.centrumX = centreX;
    view.centrumY = centreY;
    view.widthX = view.widthX / 2;
    view.heightY = view.heightY / 2;
    return true;
}

void wheelNotchOut(ViewState& view, std::int32_t x, std::int32_t y, PixelSize picture) {
    const Point p = sampledPoint(view, x, y, picture);
    auto twice = [](Extended point, Extended centre) { return point + (centre - point) * 2; };
    auto doubled = [](Extended extent) { return extent * 2; };
    view.centrumX = Checked(twice, p.x, view.centrumX);
    view.centrumY = Checked(twice, p.y, view.centrumY);
    view.widthX = Checked(doubled, view.widthX);
    view.heightY = Checked(doubled, view.heightY);
}

}  // namespace

int WheelNotches::Add(int angleDelta) {
    if ((pending_ < 0 && angleDelta > 0) || (pending_ > 0 && angleDelta < 0)) {
        pending_ = 0;
    }
    const long long sum = static_cast<long long>(pending_) + angleDelta;
    pending_ = static_cast<int>(sum % kNotch);
    return static_cast<int>(sum / kNotch);
}

int WheelZoom(ViewState& view, int notches, std::int32_t x, std::int32_t y, PixelSize picture) {
    if (picture.width <= 0 || picture.height <= 0) {
        return 0;
    }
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
    auto plusQuarter = [](Extended centre, Extended extent) { return centre + extent / 4; };
    auto minusQuarter = [](Extended centre, Extended extent) { return centre - extent / 4; };
    auto doubled = [](Extended extent) { return extent * 2; };
    switch (key) {
        case ViewKey::Left:
            view.centrumX = Checked(minusQuarter, view.centrumX, view.widthX);
            return true;
        case ViewKey::Right:
            view.centrumX = Checked(plusQuarter, view.centrumX, view.widthX);
            return true;
        case ViewKey::Up:
            view.centrumY = Checked(minusQuarter, view.centrumY, view.heightY);
            return true;
        case ViewKey::Down:
            view.centrumY = Checked(plusQuarter, view.centrumY, view.heightY);
            return true;
        case ViewKey::ZoomIn:
            if (!aboveZoomFloor(view.widthX, view.heightY, view.centrumX, view.centrumY)) {
                return false;
            }
            view.widthX = view.widthX / 2;
            view.heightY = view.heightY / 2;
            return true;
        case ViewKey::ZoomOut:
            view.widthX = Checked(doubled, view.widthX);
            view.heightY = Checked(doubled, view.heightY);
            return true;
    }
    return false;
}
