/*
 * Checks the size arithmetic behind fitting a picture into a window: the target proportions, the
 * fitted client size and the sizes of the smaller passes. Fitting only shrinks, by height first
 * and then by width, rounding to nearest with a floor of 1 pixel. Pass sizes are cut by integer
 * division instead and may reach zero.
 */
#include <gtest/gtest.h>

#include "layout.h"

TEST(Layout, FitClientSizeScalesDownByHeightThenWidth) {
    const struct {
        PixelSize target, client, fit;
        const char* why;
    } cases[] = {
        {{1280, 1024}, {723, 543}, {679, 543}, "r = 543/1024, W = round(678.75)"},
        {{679, 543}, {679, 543}, {679, 543}, "a second fit keeps it"},
        {{100, 80}, {723, 543}, {100, 80}, "a small target shrinks the client area"},
        {{1085, 1086}, {723, 543}, {542, 543}, "r = 0.5, W = round(542.5): a tie to even"},
        {{7016, 4961}, {723, 543}, {723, 511}, "portrait page, landscape target"},
        {{723, 543}, {723, 543}, {723, 543}, "equal"},
        {{2000, 10}, {723, 543}, {723, 4}, "width only: H = round(3.615)"},
        {{10, 10}, {723, 543}, {10, 10}, "no item selected"},
        {{1280, 1024}, {0, 0}, {1, 1}, "an empty client area: never below 1 pixel"},
        {{1446, 1086}, {723, 0}, {1, 1}, "edge dragged up to the menu bar: r = 0"},
        {{9, 100000}, {723, 543}, {1, 543}, "tall and narrow: W = round(0.049)"},
        {{100000, 9}, {723, 543}, {723, 1}, "wide and low: H = round(0.065)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitClientSize(c.target, c.client), c.fit) << c.why;
    }
}

TEST(Layout, PrinterTargetIsAlwaysLandscape) {
    // Only a portrait page has its sides swapped; landscape and square pages pass unchanged.
    EXPECT_EQ(PrinterTarget({4961, 7016}), (PixelSize{7016, 4961}));
    EXPECT_EQ(PrinterTarget({7016, 4961}), (PixelSize{7016, 4961}));
    EXPECT_EQ(PrinterTarget({500, 500}), (PixelSize{500, 500}));
}

TEST(Layout, PassSizesTruncate) {
    ViewState view;
    SetPassSizes(view, {723, 543});
    EXPECT_EQ(view.fullWidth, 723);
    EXPECT_EQ(view.fullHeight, 543);
    EXPECT_EQ(view.thirdWidth, 241);
    EXPECT_EQ(view.thirdHeight, 181);
    // 723 / 5 = 144.6 is cut to 144, where rounding would give 145.
    EXPECT_EQ(view.fifthWidth, 144);
    EXPECT_EQ(view.fifthHeight, 108);
    SetPassSizes(view, {679, 543});
    EXPECT_EQ(view.thirdWidth, 226);
    EXPECT_EQ(view.fifthWidth, 135);
    SetPassSizes(view, {4, 3});
    // 4 / 5 gives 0, so code drawing a pass must cope with an empty width.
    EXPECT_EQ(view.fifthWidth, 0);
    EXPECT_EQ(view.thirdWidth, 1);
}

TEST(Layout, FreeTargetKeepsNineAndRaisesSmallerValuesToTen) {
    const struct {
        const char *x, *y;
        PixelSize target;
    } cases[] = {
        {"1280", "1024", {1280, 1024}},
        {"9", "8", {9, 10}},
        {"0", "-5", {10, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FreeTarget(c.x, c.y), c.target) << c.x << " " << c.y;
    }
}
