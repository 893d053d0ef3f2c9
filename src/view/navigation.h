#pragma once
// Steering the view with the mouse: every press recentres on the clicked point; the left
// button then zooms in by two, the right button zooms out by two, the middle button only
// recentres.

#include <cstdint>

#include "layout.h"
#include "viewstate.h"

enum class MouseButton { Left, Right, Middle };

// Zooming in stops where an extent would come within this ratio of its centre coordinate:
// beyond it the 64-bit significand cannot tell neighbouring pixels apart.
constexpr Extended kZoomFloor = 3e-17L;

// Moves the centre to the point sampled by pixel (x, y) of a picture of the given size, using
// the extents from before any zoom, then zooms. A left click zooms in only while the smaller of
// |widthX / centrumX| and |heightY / centrumY| is above the floor; a centre coordinate of 0 sets
// no floor. A picture without pixels leaves the view as it is. An invalid operation, division by
// zero or overflow throws FloatingPointError: the centre coordinates computed before the fault
// are stored, the extents keep their old values.
void Navigate(ViewState& view, MouseButton button, std::int32_t x, std::int32_t y,
              PixelSize picture);
