// With deep zoom on, a view is drawn deep as soon as extended pixel steps stop telling
// neighbouring pixels apart, before the floor of clicks; with it off, such a view is drawn as
// ever, and opening its location leaves deep zoom off.

#include <gtest/gtest.h>

#include <string>

#include "caption.h"
#include "deeprender.h"
#include "deepzoomer.h"
#include "mainview.h"
#include "palette.h"
#include "quiet_window.h"
#include "render.h"
#include "scripted_progress.h"

namespace {

constexpr PixelSize kWindow{723, 543};
// A small client, so that the drawings of the main view stay quick.
constexpr PixelSize kClient{64, 48};

// Columns whose every pixel equals the pixel to its left.
int IdenticalNeighbourColumns(const Bitmap& bitmap) {
    int count = 0;
    for (int c = 1; c < bitmap.width(); ++c) {
        bool same = true;
        for (int r = 0; r < bitmap.height() && same; ++r) {
            same = bitmap.pixel(c, r) == bitmap.pixel(c - 1, r);
        }
        count += same ? 1 : 0;
    }
    return count;
}

bool SamePixels(const Bitmap& a, const Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) {
        return false;
    }
    for (int r = 0; r < a.height(); ++r) {
        for (int c = 0; c < a.width(); ++c) {
            if (!(a.pixel(c, r) == b.pixel(c, r))) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

TEST(DeepZoomThreshold, TellsTheWindowsNeighbouringPixelsApartOnlyWithDeepZoomOn) {
    BuildPalettes();
    // In the seahorse valley, 3e-17 wide in a window of the default size: above the floor of
    // clicks (4e-17 of the centre), but 0.77 units in the last place of the centre's real part
    // a pixel.
    ViewState view;
    view.FormCreate();
    view.centrumX = -0.743643887037158704752L;
    view.centrumY = 0.131825904205311970493L;
    view.widthX = 3e-17L;
    view.heightY = 3e-17L * kWindow.height / kWindow.width;
    view.maxIterations = 20000;
    view.fullWidth = kWindow.width;
    view.fullHeight = kWindow.height;
    const ViewPlace place = PlaceOf(view, std::nullopt);
    EXPECT_FALSE(IsDeepView(view));
    EXPECT_TRUE(NeedsDeepZoom(view));
    // The same view in a small window, or 8 times as wide, is not deep.
    ViewState small = view;
    small.fullWidth = 64;
    small.fullHeight = 48;
    EXPECT_FALSE(NeedsDeepZoom(small));
    ViewState wider = view;
    wider.widthX *= 8;
    wider.heightY *= 8;
    EXPECT_FALSE(NeedsDeepZoom(wider));

    // 16 rows spread over the height, across the window's whole width, drawn as the window
    // draws them with deep zoom on (DeepZoomer) and off (RenderRows). The deep picture has no
    // column equal to its neighbour in all 16 rows; with 6 rows it has 7, and so has the MPFR
    // brute force's picture, which differs from it in 2 of those 4,338 pixels.
    ScriptedProgress progress;
    const DeepZoomer deep;
    ViewState drawing = view;
    drawing.drawState = dsDrawing;
    Bitmap off, on;
    off.setSize(kWindow.width, 16);
    on.setSize(kWindow.width, 16);
    RenderRows(off, drawing, progress);
    EXPECT_GT(IdenticalNeighbourColumns(off), 100);
    deep.Settle(drawing);
    EXPECT_FALSE(drawing.exactCentreX.empty());
    EXPECT_EQ(deep.Caption(drawing), DeepCaption(drawing));
    EXPECT_NE(deep.Caption(drawing), RegionCaption(drawing));
    deep.Render(on, drawing, drawing.colours, progress);
    EXPECT_EQ(IdenticalNeighbourColumns(on), 0) << "extended: " << IdenticalNeighbourColumns(off);
    // The small window's view is drawn as without deep zoom.
    small.drawState = dsDrawing;
    Bitmap smallOff, smallOn;
    smallOff.setSize(64, 6);
    smallOn.setSize(64, 6);
    RenderRows(smallOff, small, progress);
    deep.Settle(small);
    EXPECT_TRUE(small.exactCentreX.empty());
    deep.Render(smallOn, small, small.colours, progress);
    EXPECT_TRUE(SamePixels(smallOn, smallOff));

    // With deep zoom off, the view's location leaves it off, and the view has no exact centre.
    QuietWindow window{kClient};
    MainView logic(window);
    logic.FormCreate();
    ViewPlace shallow = place;
    shallow.maxIterations = 50;
    logic.GoToLocation(shallow, deep);
    EXPECT_FALSE(logic.deepZoom());
    EXPECT_TRUE(logic.view.exactCentreX.empty());
}
