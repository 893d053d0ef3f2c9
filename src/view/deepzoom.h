#pragma once
// Deep zoom as the main window's logic sees it: zooming past the floor of clicks, with the centre
// kept at full precision in the view's exact centre texts, and the pictures of deep views drawn
// by the deep renderer. MainView uses it only while the switch is on; the unit that implements
// it links the high-precision library, which this library does not.

#include <cstdint>
#include <string>

#include "bitmap.h"
#include "colouring.h"
#include "layout.h"
#include "navigation.h"
#include "progress.h"
#include "viewstate.h"
#include "zoom.h"

class DeepZoom {
  public:
    virtual ~DeepZoom() = default;

    // True when the zoom floor of clicks would stop at this view.
    virtual bool IsDeep(const ViewState& view) const = 0;
    // Brings the exact centre in line with the view after a change: a deep view keeps (or gains)
    // one and centrumX, centrumY become its nearest extended values; any other view has none.
    virtual void Settle(ViewState& view) const = 0;

    // The click, wheel and keys of navigation.h and zoom.h with the centre at full precision.
    // Zooming in goes on past the floor and past extended's range, in exact extents
    // (ViewState::exactWidthX), down to extents of 2^kNarrowestExtentExponent; there a zoom in
    // changes nothing (a click only recentres), and zooming out returns to extended extents.
    virtual void Navigate(ViewState& view, MouseButton button, std::int32_t x, std::int32_t y,
                          PixelSize picture) const = 0;
    virtual int WheelZoom(ViewState& view, int notches, std::int32_t x, std::int32_t y,
                          PixelSize picture) const = 0;
    virtual bool KeyNavigate(ViewState& view, ViewKey key) const = 0;

    // The caption of a drawing (RegionCaption for a view that is not deep).
    virtual std::string Caption(const ViewState& view) const = 0;
    // RenderRows's contract, coloured by these settings: RenderRows itself for a view that is not
    // deep. When raw is given, it receives the values of every pixel drawn (colouring.h).
    virtual void Render(Bitmap& bitmap, const ViewState& view, const ColourSettings& colours,
                        ProgressReport& progress, RawPicture* raw = nullptr) const = 0;
};
