#include "navigation.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    view.centrumX = (u - 0.5L) * view.widthX + view.centrumX;
    view.centrumY = (v - 0.5L) * view.heightY + view.centrumY;

    switch (button) {
        case MouseButton::Left: {
            const Extended smaller = std::min(ratioToCentre(view.widthX, view.centrumX),
                                              ratioToCentre(view.heightY, view.centrumY));
            if (smaller > kZoomFloor) {
                view.widthX = view.widthX / 2;
                view.heightY = view.heightY / 2;
            }
            break;
        }
        case MouseButton::Right:
            view.widthX = view.widthX * 2;
            view.heightY = view.heightY * 2;
            break;
        case MouseButton::Middle:
            break;
    }
}
