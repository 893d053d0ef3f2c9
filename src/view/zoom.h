#pragma once
// Zooming with the wheel and moving with the keys. The wheel zooms by 2 a notch and keeps the
// point under the cursor where it is on the screen; the keys pan by a quarter of the region or
// zoom by 2 around its centre. Zooming in obeys the zoom floor of clicks.
//
// A floating-point fault (overflow, invalid operation, division by zero) throws
// FloatingPointError; the values stored before the faulting one keep their new values and the
// others their old ones, as for a click; of several notches, those before the fault stay applied.

#include <cstdint>

#include "layout.h"
#include "viewstate.h"

// Turns wheel angle deltas (120 a notch; high-resolution wheels send parts of it) into whole
// notches.
class WheelNotches {
  public:
    static constexpr int kNotch = 120;

    // Adds a delta (positive: turned away from the user) and returns the whole notches it
    // completes, keeping the rest for the next delta; turning the other way drops the rest.
    int Add(int angleDelta);
    void Reset() { pending_ = 0; }

  private:
    int pending_ = 0;  // always within one notch
};

// Zooms by 2 for each notch, in for positive notches and out for negative ones, so that the point
// sampled by pixel (x, y) of a picture of the given size (as the renderer maps it) stays under
// that pixel: the new centre is p + (centre - p) / 2 zooming in and p + (centre - p) * 2 zooming
// out. A notch in that the zoom floor stops (the click's test, made with the new centre) changes
// nothing at all and ends the zoom, since recentring alone would move the picture under the
// cursor. Returns the notches applied; a picture without pixels leaves the view as it is.
int WheelZoom(ViewState& view, int notches, std::int32_t x, std::int32_t y, PixelSize picture);

enum class ViewKey {
    Left,  // the region moves a quarter of its width towards smaller real parts
    Right,
    Up,  // towards the top of the picture: smaller imaginary parts
    Down,
    ZoomIn,  // by 2 around the centre, down to the zoom floor
    ZoomOut,
};

// Returns false when nothing changed (zooming in at the floor).
bool KeyNavigate(ViewState& view, ViewKey key);
