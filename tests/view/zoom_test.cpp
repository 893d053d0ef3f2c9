#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "navigation.h"
#include "newparserdata.h"
#include "render.h"
#include "zoom.h"

namespace {

ViewState Region(Extended cx, Extended cy, Extended w, Extended h) {
    ViewState view;
    view.FormCreate();
    view.centrumX = cx;
    view.centrumY = cy;
    view.widthX = w;
    view.heightY = h;
    return view;
}

struct Point {
    Extended x, y;
};

Point Sampled(const ViewState& view, std::int32_t x, std::int32_t y, PixelSize picture) {
    const PlaneMapping mapping = PlaneMapping::For(view, picture.width, picture.height);
    return {mapping.x(x), mapping.y(y)};
}

}  // namespace

TEST(WheelNotches, SumsPartialDeltasIntoWholeNotches) {
    WheelNotches wheel;
    EXPECT_EQ(wheel.Add(120), 1);
    EXPECT_EQ(wheel.Add(-360), -3);
    EXPECT_EQ(wheel.Add(40), 0);
    EXPECT_EQ(wheel.Add(40), 0);
    EXPECT_EQ(wheel.Add(50), 1);   // 130: one notch, 10 kept
    EXPECT_EQ(wheel.Add(110), 1);  // 10 + 110
    EXPECT_EQ(wheel.Add(100), 0);
    EXPECT_EQ(wheel.Add(-100), 0);  // turning back drops the 100 pending
    EXPECT_EQ(wheel.Add(-20), -1);
    EXPECT_EQ(wheel.Add(std::numeric_limits<int>::max()), std::numeric_limits<int>::max() / 120);
    wheel.Reset();
    EXPECT_EQ(wheel.Add(std::numeric_limits<int>::min()), std::numeric_limits<int>::min() / 120);
}

TEST(WheelZoom, ThePointUnderTheCursorStaysWithinAPixel) {
    const PixelSize picture{723, 407};
    const struct {
        std::int32_t x, y;
    } pixels[] = {{0, 0}, {722, 0}, {0, 406}, {722, 406}, {361, 203}, {100, 300}};
    const ViewState starts[] = {Region(-0.3L, 0, 4, 3),
                                Region(-0.743643887037151L, 0.131825904205330L, 1e-9L, 7.5e-10L),
                                Region(1e300L, -1e-300L, 1e290L, 3e-310L)};
    for (const ViewState& start : starts) {
        for (const auto& pixel : pixels) {
            for (const int notches : {1, -1, 3, -3}) {
                ViewState view = start;
                const Point before = Sampled(view, pixel.x, pixel.y, picture);
                ASSERT_EQ(WheelZoom(view, notches, pixel.x, pixel.y, picture), std::abs(notches));
                const Point after = Sampled(view, pixel.x, pixel.y, picture);
                const Extended scale = std::ldexp(1.0L, -notches);
                EXPECT_EQ(view.widthX, start.widthX * scale);
                EXPECT_EQ(view.heightY, start.heightY * scale);
                const Extended stepX = view.widthX / picture.width;
                const Extended stepY = view.heightY / picture.height;
                EXPECT_LT(std::fabs(after.x - before.x), stepX) << pixel.x << " " << notches;
                EXPECT_LT(std::fabs(after.y - before.y), stepY) << pixel.y << " " << notches;
            }
        }
    }
    // At the exact middle of an even picture the centre does not move at all.
    ViewState view = Region(-0.25L, 0.25L, 4, 3);
    WheelZoom(view, 1, 400, 300, {800, 600});
    EXPECT_EQ(view.centrumX, -0.25L);
    EXPECT_EQ(view.centrumY, 0.25L);
}

TEST(WheelZoom, TheZoomFloorStopsZoomingInAndChangesNothing) {
    // The middle of an even picture keeps the centre at 1, 1: the click's own floor case.
    ViewState view = Region(1, 1, 3e-17L, 1);
    EXPECT_EQ(WheelZoom(view, 1, 400, 300, {800, 600}), 0);
    EXPECT_EQ(view.centrumX, 1);
    EXPECT_EQ(view.widthX, 3e-17L);

    // Off-centre (to the right, so the new centre grows), the floor leaves even the centre.
    view = Region(1, 1, 3e-17L, 1);
    EXPECT_EQ(WheelZoom(view, 1, 790, 10, {800, 600}), 0);
    EXPECT_EQ(view.centrumX, 1);
    EXPECT_EQ(view.centrumY, 1);

    // Several notches zoom until the floor and stop there; zooming out is never stopped.
    view = Region(1, 1, 24e-17L, 1);
    EXPECT_EQ(WheelZoom(view, 5, 400, 300, {800, 600}), 3);
    EXPECT_EQ(view.widthX, 3e-17L);
    EXPECT_EQ(WheelZoom(view, -1, 400, 300, {800, 600}), 1);
    EXPECT_EQ(view.widthX, 6e-17L);

    // A centre coordinate of 0 sets no floor; a picture without pixels changes nothing.
    view = Region(0, 1, 1e-30L, 1);
    EXPECT_EQ(WheelZoom(view, 1, 400, 300, {800, 600}), 1);
    EXPECT_EQ(WheelZoom(view, 1, 0, 0, {0, 600}), 0);
}

TEST(WheelZoom, OverflowThrowsAndKeepsWhatWasStoredBefore) {
    const Extended huge = std::numeric_limits<Extended>::max() / 2;
    // Zooming out: the new centre is stored, then doubling the width overflows.
    ViewState view = Region(0, 0, huge * 1.5L, 1);
    try {
        WheelZoom(view, -1, 400, 300, {800, 600});
        ADD_FAILURE();
    } catch (const FloatingPointError& error) {
        EXPECT_STREQ(error.what(), "Floating point overflow");
    }
    EXPECT_EQ(view.centrumX, 0);
    EXPECT_EQ(view.centrumY, 0);
    EXPECT_EQ(view.widthX, huge * 1.5L);
    EXPECT_EQ(view.heightY, 1);

    // From a corner the new centre itself overflows: nothing is stored.
    const Extended big = std::numeric_limits<Extended>::max() * 0.9L;
    view = Region(big, 0, big, 1);
    EXPECT_THROW(WheelZoom(view, -1, 0, 0, {800, 600}), FloatingPointError);
    EXPECT_EQ(view.centrumX, big);
    EXPECT_EQ(view.widthX, big);

    // The floor's ratio overflows for a tiny centre: reported, not taken as no floor.
    view = Region(1e-4940L, 1, 1, 1);
    EXPECT_THROW(WheelZoom(view, 1, 400, 300, {800, 600}), FloatingPointError);
    EXPECT_EQ(view.widthX, 1);
    EXPECT_EQ(view.centrumX, 1e-4940L);
}

TEST(KeyNavigate, ArrowsPanByAQuarterAndZoomKeysZoomAroundTheCentre) {
    const struct {
        ViewKey key;
        Extended cx, cy, w, h;
    } cases[] = {
        {ViewKey::Left, -1.3L, 0.5L, 4, 3},      {ViewKey::Right, 0.7L, 0.5L, 4, 3},
        {ViewKey::Up, -0.3L, -0.25L, 4, 3},      {ViewKey::Down, -0.3L, 1.25L, 4, 3},
        {ViewKey::ZoomIn, -0.3L, 0.5L, 2, 1.5L}, {ViewKey::ZoomOut, -0.3L, 0.5L, 8, 6},
    };
    for (const auto& c : cases) {
        ViewState view = Region(-0.3L, 0.5L, 4, 3);
        EXPECT_TRUE(KeyNavigate(view, c.key));
        EXPECT_EQ(view.centrumX, c.cx);
        EXPECT_EQ(view.centrumY, c.cy);
        EXPECT_EQ(view.widthX, c.w);
        EXPECT_EQ(view.heightY, c.h);
    }
    // "Up" shows what was above: the top row now samples what a row a quarter up sampled.
    ViewState view = Region(-0.3L, 0.5L, 4, 3);
    const Extended topBefore = Sampled(view, 0, 0, {400, 300}).y;
    KeyNavigate(view, ViewKey::Up);
    EXPECT_LT(Sampled(view, 0, 0, {400, 300}).y, topBefore);

    // The floor stops zooming in, as for a click at the middle.
    view = Region(1, 1, 3e-17L, 1);
    EXPECT_FALSE(KeyNavigate(view, ViewKey::ZoomIn));
    EXPECT_EQ(view.widthX, 3e-17L);
    view.widthX = 6e-17L;
    EXPECT_TRUE(KeyNavigate(view, ViewKey::ZoomIn));
    EXPECT_EQ(view.widthX, 3e-17L);
    EXPECT_EQ(view.heightY, 0.5L);

    // Overflow: the width doubled first is kept when the height then overflows.
    view = Region(0, 0, 1, std::numeric_limits<Extended>::max());
    EXPECT_THROW(KeyNavigate(view, ViewKey::ZoomOut), FloatingPointError);
    EXPECT_EQ(view.widthX, 2);
    EXPECT_EQ(view.heightY, std::numeric_limits<Extended>::max());
    view = Region(std::numeric_limits<Extended>::max(), 0, std::numeric_limits<Extended>::max(), 1);
    EXPECT_THROW(KeyNavigate(view, ViewKey::Right), FloatingPointError);
    EXPECT_EQ(view.centrumX, std::numeric_limits<Extended>::max());
}
