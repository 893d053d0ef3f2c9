/*
 * Clicks on a picture are turned into a new centre and new extents by Navigate, and the tests pin
 * the results to the last bit. A click first moves the centre to the pixel, using the old extents,
 * and then halves them (left), doubles them (right) or keeps them (middle). Expected values are
 * computed in the same extended arithmetic, so exact comparison works. Zooming in stops at a floor
 * set by the ratio of extent to centre, and a floating point fault comes out as an exception that
 * leaves already stored values in place.
 */
#include <gtest/gtest.h>

#include "navigation.h"

#include <cmath>

#include "newparserdata.h"

namespace {

// The tests below rely on what FormCreate sets: centre (-0.3, 0) and extents 4 by 3.
ViewState Defaults() {
    ViewState view;
    view.FormCreate();
    return view;
}

ViewState Region(Extended cx, Extended cy, Extended w, Extended h) {
    ViewState view = Defaults();
    view.centrumX = cx;
    view.centrumY = cy;
    view.widthX = w;
    view.heightY = h;
    return view;
}

}  // namespace

// Pixel 361 of 723 lies just left of the middle: (361/723 - 0.5) * 4 = -0.00277, which gives
// -0.30277. Halving the width before the move would give half that shift and a centre of -0.30138.
TEST(Navigation, LeftClickRecentresWithTheOldExtentsThenHalves) {
    ViewState view = Defaults();
    Navigate(view, MouseButton::Left, 361, 203, {723, 407});
    EXPECT_EQ(view.centrumX, (361.0L / 723 - 0.5L) * 4 + -0.3L);
    EXPECT_EQ(view.centrumY, (203.0L / 407 - 0.5L) * 3 + 0);
    EXPECT_NEAR(double(view.centrumX), -0.3027663, 1e-7);
    EXPECT_NEAR(double(view.centrumY), -0.0036855, 1e-7);
    EXPECT_EQ(view.widthX, 2);
    EXPECT_EQ(view.heightY, 1.5L);
}

TEST(Navigation, ButtonsAtTheExactMiddle) {
    const struct {
        MouseButton button;
        Extended width, height;
    } cases[] = {
        {MouseButton::Left, 2, 1.5L},
        {MouseButton::Right, 8, 6},
        {MouseButton::Middle, 4, 3},
    };
    for (const auto& c : cases) {
        ViewState view = Defaults();
        Navigate(view, c.button, 400, 300, {800, 600});
        EXPECT_EQ(view.centrumX, -0.3L);
        EXPECT_EQ(view.centrumY, 0);
        EXPECT_EQ(view.widthX, c.width);
        EXPECT_EQ(view.heightY, c.height);
    }
}

// Pixel 0 gives 0/800 - 0.5 = -0.5, so the centre moves by half the old extent on each axis: 2 to
// the left and 1.5 up.
TEST(Navigation, MiddleClickOnlyRecentres) {
    ViewState view = Defaults();
    Navigate(view, MouseButton::Middle, 0, 0, {800, 600});
    EXPECT_EQ(view.centrumX, -0.3L - 2);
    EXPECT_EQ(view.centrumY, -1.5L);
    EXPECT_EQ(view.widthX, 4);
    EXPECT_EQ(view.heightY, 3);
}

// A left click zooms only while extent / |centre| is above 3e-17 on both axes, leaving out an axis
// whose centre is 0. One axis at the floor holds back both extents: in the first case the height
// stays 1 too.
TEST(Navigation, ZoomFloor) {
    const struct {
        const char* why;
        ViewState view;
        Extended width, height;
    } cases[] = {
        {"ratio equal to the floor: strict test, no zoom", Region(1, 1, 3e-17L, 1), 3e-17L, 1},
        {"above the floor: zooms", Region(1, 1, 6e-17L, 1), 3e-17L, 0.5L},
        {"a zero centre sets no floor", Region(0, 0, 1e-30L, 1e-30L), 5e-31L, 5e-31L},
        {"zero x centre: y decides", Region(0, 1, 1, 2e-17L), 1, 2e-17L},
        {"y centre near 0 has a large ratio: x decides", Region(1, 1e-300L, 2e-17L, 1), 2e-17L, 1},
        {"negative centre: the magnitude counts", Region(-1, -1, 6e-17L, 1), 3e-17L, 0.5L},
    };
    for (const auto& c : cases) {
        ViewState view = c.view;
        Navigate(view, MouseButton::Left, 400, 300, {800, 600});
        EXPECT_EQ(view.centrumX, c.view.centrumX) << c.why;
        EXPECT_EQ(view.widthX, c.width) << c.why;
        EXPECT_EQ(view.heightY, c.height) << c.why;
    }
}

TEST(Navigation, ZeroCentreAfterRecentringStillZooms) {
    // The middle row of an even-height picture keeps centrumY at exactly 0.
    ViewState view = Defaults();
    // Column 100 moves x to (100/800 - 0.5) * 4 - 0.3 = -1.8, where the ratio 4 / 1.8 is far above
    // the floor; y stays 0 and sets none.
    Navigate(view, MouseButton::Left, 100, 300, {800, 600});
    EXPECT_EQ(view.centrumY, 0);
    EXPECT_EQ(view.widthX, 2);
}

// x / width would be 0 / 0 here, so the click must do nothing at all, not even zoom.
TEST(Navigation, PictureWithoutPixelsIsIgnored) {
    ViewState view = Defaults();
    Navigate(view, MouseButton::Left, 0, 0, {0, 600});
    EXPECT_EQ(view.centrumX, -0.3L);
    EXPECT_EQ(view.widthX, 4);
}

TEST(Navigation, FaultsEndTheClickWithTheErrorAndKeepWhatWasNotYetStored) {
    // The largest extended value is about 1.19e4932, so this one can be stored but not doubled. In
    // the case of the y centre, x becomes (800/800 - 0.5) * 2 + 1 = 2 and is stored, then y
    // reaches 1.5e4932 and overflows. The infinite width fails differently: at the middle it is
    // multiplied by 0.
    const Extended huge = 1e4932L;
    const struct {
        const char* why;
        ViewState view;
        MouseButton button;
        std::int32_t x, y;
        const char* error;
        Extended centrumX, centrumY;  // after the fault; the extents never change
    } cases[] = {
        {"zoom out beyond the largest value", Region(0, 0, huge, 1), MouseButton::Right, 400, 300,
         "Floating point overflow", 0, 0},
        {"floor ratio beyond the largest value", Region(1e-4940L, 1e-4940L, 4, 3),
         MouseButton::Left, 400, 300, "Floating point overflow", 1e-4940L, 1e-4940L},
        {"x centre overflows: nothing stored", Region(huge, 5, huge, 2), MouseButton::Middle, 800,
         600, "Floating point overflow", huge, 5},
        {"y centre overflows: the x centre is stored", Region(1, huge, 2, huge), MouseButton::Left,
         800, 600, "Floating point overflow", 2, huge},
        {"an infinite width", Region(1, 1, HUGE_VALL, 1), MouseButton::Middle, 400, 300,
         "Invalid floating point operation", 1, 1},
    };
    for (const auto& c : cases) {
        ViewState view = c.view;
        try {
            Navigate(view, c.button, c.x, c.y, {800, 600});
            ADD_FAILURE() << "no error: " << c.why;
        } catch (const FloatingPointError& e) {
            EXPECT_STREQ(e.what(), c.error) << c.why;
        }
        EXPECT_EQ(view.centrumX, c.centrumX) << c.why;
        EXPECT_EQ(view.centrumY, c.centrumY) << c.why;
        EXPECT_EQ(view.widthX, c.view.widthX) << c.why;
        EXPECT_EQ(view.heightY, c.view.heightY) << c.why;
    }
    // The next click that does not fault works as ever.
    ViewState view = Region(0, 0, 4, 3);
    Navigate(view, MouseButton::Right, 400, 300, {800, 600});
    EXPECT_EQ(view.widthX, 8);
}
