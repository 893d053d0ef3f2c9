#include "navigation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewmath.h"

namespace {

// |extent / centre|, unbounded for a centre of exactly 0.
Extended ratioToCentre(Extended extent, Extended centre) {
    if (centre == 0) {
        return std::numeric_limits<Extended>::infinity();
    }
    return std::fabs(extent / centre);
}

}  // namespace

void Navigate(ViewState& view, MouseButton button, std::int32_t x, std::int32_t y,
              PixelSize picture) {
    if (picture.width <= 0 || picture.height <= 0) {
        return;
    }
    const Extended u = Extended(x) / picture.width;
    const Extended v = Extended(y) / picture.height;
    // Each coordinate is stored as soon as it is computed; a fault stops the handler there.
    ViewFaultCheck faults;
    Extended centre = (u - 0.5L) * view.widthX + view.centrumX;
    faults.Check(centre);
    view.centrumX = centre;
    centre = (v - 0.5L) * view.heightY + view.centrumY;
    faults.Check(centre);
    view.centrumY = centre;

    Extended width = view.widthX;
    Extended height = view.heightY;
    switch (button) {
        case MouseButton::Left: {
            Extended smaller = std::min(ratioToCentre(view.widthX, view.centrumX),
                                        ratioToCentre(view.heightY, view.centrumY));
            // A ratio that overflows must not pass for one above the floor.
            faults.Check(smaller);
            if (smaller > kZoomFloor) {
                width = view.widthX / 2;
                height = view.heightY / 2;
            }
            break;
        }
        case MouseButton::Right:
            width = view.widthX * 2;
            height = view.heightY * 2;
            break;
        case MouseButton::Middle:
            break;
    }
    // The extents change together or not at all.
    faults.Check(width, height);
    view.widthX = width;
    view.heightY = height;
}
