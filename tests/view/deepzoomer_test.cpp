#include "deepzoomer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "caption.h"
#include "deeprender.h"
#include "location.h"
#include "mainview.h"
#include "numformat.h"
#include "optionfields.h"
#include "palette.h"
#include "quiet_window.h"
#include "rawexport.h"
#include "render.h"
#include "scripted_progress.h"
#include "temp_dir.h"

namespace {

constexpr PixelSize kPicture{64, 48};

// The exact difference a - b of two decimal texts, as an extended value (of texts with digits
// down to extended's smallest values and up to about 1e200).
Extended Difference(const std::string& a, const std::string& b) {
    constexpr long kBits = 1 << 15;
    BigFloat difference(kBits);
    mpfr_sub(difference.get(), BigFloat::FromText(a, kBits).get(),
             BigFloat::FromText(b, kBits).get(), MPFR_RNDN);
    return difference.toExtended();
}

// A deep view: the centre 0 + i (a point of the set's boundary) with a width of `width`.
ViewState DeepAtI(Extended width) {
    ViewState view;
    view.FormCreate();
    view.centrumX = 0;
    view.centrumY = 1;
    view.widthX = width;
    view.heightY = width * 3 / 4;
    view.fullWidth = kPicture.width;
    view.fullHeight = kPicture.height;
    SettleExactCentre(view);
    return view;
}

// The same centre in a view 1e-10000 wide, narrower than extended's range.
ViewState NarrowAtI() {
    ViewState view = DeepAtI(1e-100L);
    view.exactWidthX = "1e-10000";
    view.exactHeightY = "7.5e-10001";
    view.widthX = 0;
    view.heightY = 0;
    SettleExactCentre(view);
    return view;
}

bool SameView(const ViewState& a, const ViewState& b) {
    return SamePlace(PlaceOf(a, 0), PlaceOf(b, 0));
}

TEST(DeepZoomer, MovesBetweenViewsAboveTheFloorAreTheOrdinaryOnesBitForBit) {
    const DeepZoomer deep;
    ViewState ordinary;
    ordinary.FormCreate();
    ViewState withDeep = ordinary;
    // Clicks, notches and keys towards a spot of the boundary, until the floor is reached.
    for (int step = 0;; ++step) {
        ASSERT_LT(step, 400);
        const std::int32_t x = 20 + step % 7;
        const std::int32_t y = 17 + step % 5;
        switch (step % 4) {
            case 0:
            case 1:
                Navigate(ordinary, MouseButton::Left, x, y, kPicture);
                deep.Navigate(withDeep, MouseButton::Left, x, y, kPicture);
                break;
            case 2:
                WheelZoom(ordinary, 1, x, y, kPicture);
                deep.WheelZoom(withDeep, 1, x, y, kPicture);
                break;
            case 3:
                KeyNavigate(ordinary, ViewKey::Right);
                deep.KeyNavigate(withDeep, ViewKey::Right);
                break;
        }
        deep.Settle(withDeep);
        if (IsDeepView(ordinary) || IsDeepView(withDeep)) {
            break;
        }
        ASSERT_TRUE(SameView(withDeep, ordinary)) << "step " << step;
        ASSERT_TRUE(withDeep.exactCentreX.empty());
    }

    // At the floor the ordinary click only recentres; with deep zoom it zooms on.
    ViewState atFloor;
    atFloor.FormCreate();
    atFloor.centrumX = 1;
    atFloor.centrumY = 1;
    atFloor.widthX = 3e-17L;
    atFloor.heightY = 1;
    ViewState stopped = atFloor;
    Navigate(stopped, MouseButton::Left, 32, 24, kPicture);
    EXPECT_TRUE(SameView(stopped, atFloor));
    ViewState deeper = atFloor;
    deep.Navigate(deeper, MouseButton::Left, 32, 24, kPicture);
    EXPECT_EQ(deeper.widthX, 1.5e-17L);
    EXPECT_EQ(deeper.exactCentreX, "1");
}

TEST(DeepZoomer, SettleKeepsAnExactCentreOnlyForADeepView) {
    ViewState view = DeepAtI(1e-30L);
    EXPECT_EQ(view.exactCentreX, "0");
    EXPECT_EQ(view.exactCentreY, "1");

    view.exactCentreX = "  +0.12345678901234567890123456789000 ";
    view.exactCentreY = "not a number";
    view.centrumY = 0.75L;
    SettleExactCentre(view);
    EXPECT_EQ(view.exactCentreX, "0.12345678901234567890123456789") << "its shortest form";
    EXPECT_EQ(view.centrumX, 0.12345678901234567890123456789L) << "its nearest extended value";
    EXPECT_EQ(view.exactCentreY, "0.75") << "a bad text gives way to the extended centre";
    ViewState again = view;
    SettleExactCentre(again);
    EXPECT_TRUE(SameView(again, view)) << "settling twice changes nothing";

    view.widthX = 1;
    view.heightY = 1;
    SettleExactCentre(view);
    EXPECT_EQ(view.exactCentreX, "");
    EXPECT_EQ(view.exactCentreY, "");
}

// The significant digits of a decimal text.
std::size_t DigitCount(const std::string& text) {
    std::size_t digits = 0;
    for (const char c : text.substr(0, text.find_first_of("eE"))) {
        digits += c >= '0' && c <= '9';
    }
    return digits;
}

// A centre given with 100,000 digits keeps the digits the view needs, rounded as a move rounds:
// to ViewCentreBits.
TEST(DeepZoomer, AGivenCentreIsRoundedToTheDigitsTheViewNeeds) {
    const std::string given = "0." + std::string(100000, '3');
    ViewState view = DeepAtI(1e-50L);
    view.exactCentreX = given;
    view.centrumX = 1 / 3.0L;
    SettleExactCentre(view);
    const long bits = ViewCentreBits(view);
    EXPECT_LE(DigitCount(view.exactCentreX), mpfr_get_str_ndigits(10, bits));
    EXPECT_GT(DigitCount(view.exactCentreX), 70u) << view.exactCentreX;
    EXPECT_TRUE(BigFloat::FromText(view.exactCentreX, bits) == BigFloat::FromText(given, bits));
    ViewState again = view;
    SettleExactCentre(again);
    EXPECT_TRUE(SameView(again, view));
}

// Every location the program writes reads back, at every depth it supports and for centres of
// any magnitude given with any number of digits, and fits the longest location it writes.
TEST(DeepZoomer, EveryLocationItWritesReadsBackAtEveryDepth) {
    const std::string many(100000, '7');
    const std::string centres[] = {"0." + many, "-1." + many + "e4931", "1." + many + "e-4000",
                                   "-0.3"};
    const Extended widths[] = {1e-20L, 1e-300L, 1e-4000L, LDBL_MIN * 2, LDBL_TRUE_MIN * 8};
    for (const Extended width : widths) {
        for (const std::string& centre : centres) {
            ViewState view = DeepAtI(width);
            view.exactCentreX = centre;
            view.centrumX = BigFloat::FromText(centre, 64).toExtended();
            view.exactCentreY = centre;
            view.centrumY = view.centrumX;
            SettleExactCentre(view);
            const ViewPlace place = PlaceOf(view, 3);
            const std::string text = WriteLocation(place);
            EXPECT_LE(text.size(), LongestLocationBytes()) << double(width) << " " << text;
            ViewState back;
            back.FormCreate();
            MovePlaceInto(ReadLocation(text), back);
            SettleExactCentre(back);
            EXPECT_TRUE(SamePlace(PlaceOf(back, 3), place)) << text;
        }
    }
}

TEST(DeepZoomer, ClicksWheelAndKeysMoveTheCentreAtFullPrecision) {
    const DeepZoomer deep;
    const Extended width = 1e-60L;
    // A click: the clicked pixel's point becomes the centre; the floor is far away.
    ViewState view = DeepAtI(width);
    deep.Navigate(view, MouseButton::Left, 40, 30, kPicture);
    EXPECT_EQ(view.widthX, width / 2);
    EXPECT_EQ(Difference(view.exactCentreX, "0"), (Extended(40) / 64 - 0.5L) * width);
    EXPECT_EQ(Difference(view.exactCentreY, "1"), (Extended(30) / 48 - 0.5L) * (width * 3 / 4));
    EXPECT_EQ(view.centrumY, 1);

    // A wheel notch keeps the point under the cursor where it is.
    const ViewState before = view;
    const DeepMapping was = DeepMapping::For(before, kPicture.width, kPicture.height);
    EXPECT_EQ(deep.WheelZoom(view, 1, 5, 9, kPicture), 1);
    const DeepMapping is = DeepMapping::For(view, kPicture.width, kPicture.height);
    EXPECT_EQ(Difference(view.exactCentreX, before.exactCentreX) + is.dx(5), was.dx(5));
    EXPECT_EQ(Difference(view.exactCentreY, before.exactCentreY) + is.dy(9), was.dy(9));
    EXPECT_EQ(deep.WheelZoom(view, -1, 5, 9, kPicture), 1);
    EXPECT_TRUE(SameView(view, before)) << "and a notch back returns";

    // Keys: a quarter of the extent, and zooms that leave the centre's text as it is.
    deep.KeyNavigate(view, ViewKey::Right);
    EXPECT_EQ(Difference(view.exactCentreX, before.exactCentreX), before.widthX / 4);
    deep.KeyNavigate(view, ViewKey::Up);
    EXPECT_EQ(Difference(view.exactCentreY, before.exactCentreY), -(before.heightY / 4));
    const ViewState panned = view;
    deep.KeyNavigate(view, ViewKey::ZoomOut);
    deep.KeyNavigate(view, ViewKey::ZoomIn);
    EXPECT_TRUE(SameView(view, panned));
}

// A view's extent at the 64 bits of its text, or its extended value.
WideExtended ExtentOf(const std::string& text, Extended value) {
    return text.empty() ? WideExtended(value) : WideExtended::FromText(text);
}

enum class ZoomBy { Click, Wheel, Key };

// One zoom in or out by a click, a wheel notch or a key at pixel (x, y), settled as the window
// settles it; false when the wheel or the key reports that nothing changed.
bool ZoomOnce(const DeepZoomer& deep, ViewState& view, ZoomBy by, bool in, std::int32_t x,
              std::int32_t y) {
    bool changed = true;
    switch (by) {
        case ZoomBy::Click:
            deep.Navigate(view, in ? MouseButton::Left : MouseButton::Right, x, y, kPicture);
            break;
        case ZoomBy::Wheel:
            changed = deep.WheelZoom(view, in ? 1 : -1, x, y, kPicture) == 1;
            break;
        case ZoomBy::Key:
            changed = deep.KeyNavigate(view, in ? ViewKey::ZoomIn : ViewKey::ZoomOut);
            break;
    }
    deep.Settle(view);
    return changed;
}

TEST(DeepZoomer, ZoomingInGoesOnPastExtendedsRangeInExactExtents) {
    const DeepZoomer deep;
    // The last view whose extents halve to normal extended values: 4 and 3 times the smallest.
    const ViewState start = DeepAtI(LDBL_MIN * 4);
    const struct {
        ZoomBy by;
        std::int32_t x, y;
        Extended shareX, shareY;  // of the extents before a zoom, the centre's move
    } cases[] = {
        {ZoomBy::Click, 40, 30, 0.125L, 0.125L},
        {ZoomBy::Click, 0, 42, -0.5L, 0.375L},
        // Half the offset of the point under the cursor, which stays where it is.
        {ZoomBy::Wheel, 5, 9, -27 / 128.0L, -5 / 32.0L},
        {ZoomBy::Key, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.by) << " at " << c.x << ", " << c.y);
        ViewState view = start;
        for (int k = 1; k <= 4; ++k) {
            const ViewState before = view;
            ASSERT_TRUE(ZoomOnce(deep, view, c.by, true, c.x, c.y)) << k;
            // From the second zoom on, the height's half is below the smallest normal value.
            EXPECT_EQ(view.HasExactExtents(), k >= 2) << k;
            const WideExtended width = ldexp(WideExtended(start.widthX), -k);
            const WideExtended height = ldexp(WideExtended(start.heightY), -k);
            EXPECT_TRUE(ExtentOf(view.exactWidthX, view.widthX) == width) << k;
            EXPECT_TRUE(ExtentOf(view.exactHeightY, view.heightY) == height) << k;
            EXPECT_EQ(view.heightY, height.toExtended()) << "the nearest extended value";
            EXPECT_EQ(Difference(view.exactCentreX, before.exactCentreX), c.shareX * before.widthX)
                << k;
            EXPECT_EQ(Difference(view.exactCentreY, before.exactCentreY), c.shareY * before.heightY)
                << k;
        }
        if (c.by == ZoomBy::Key) {
            EXPECT_EQ(view.exactCentreX, start.exactCentreX);
            EXPECT_EQ(view.exactCentreY, start.exactCentreY);
        }
        const std::string caption = deep.Caption(view);
        EXPECT_NE(caption.find("size is (8.41E-4933  ,  6.30E-4933i)"), std::string::npos)
            << caption;

        // Zooming out leaves the exact extents once both are normal again.
        for (int k = 3; k >= 0; --k) {
            ASSERT_TRUE(ZoomOnce(deep, view, c.by, false, c.x, c.y)) << k;
            EXPECT_EQ(view.HasExactExtents(), k >= 2) << k;
        }
        EXPECT_EQ(view.widthX, start.widthX);
        EXPECT_EQ(view.heightY, start.heightY);
        if (c.by != ZoomBy::Click) {
            EXPECT_TRUE(SameView(view, start)) << "the wheel and the keys undo their zooms";
        }
    }
}

// Extents with every bit of their 64 used: halving them as subnormal extended values would
// round, so only exact halving brings a zoom out back to the view it started from.
TEST(DeepZoomer, ZoomsAcrossExtendedsRangeHalveAndDoubleExactly) {
    const DeepZoomer deep;
    ViewState start = DeepAtI(std::nextafter(LDBL_MIN * 4, 1.0L));
    start.heightY = std::nextafter(LDBL_MIN * 3, 0.0L);
    for (const ZoomBy by : {ZoomBy::Click, ZoomBy::Key}) {
        ViewState view = start;
        for (int k = 1; k <= 70; ++k) {
            ASSERT_TRUE(ZoomOnce(deep, view, by, true, 32, 24));
        }
        EXPECT_TRUE(ExtentOf(view.exactWidthX, view.widthX) ==
                    ldexp(WideExtended(start.widthX), -70));
        EXPECT_TRUE(ExtentOf(view.exactHeightY, view.heightY) ==
                    ldexp(WideExtended(start.heightY), -70));
        EXPECT_EQ(view.widthX, 0) << "below every subnormal extended value";
        for (int k = 1; k <= 70; ++k) {
            ASSERT_TRUE(ZoomOnce(deep, view, by, false, 32, 24));
        }
        EXPECT_TRUE(SameView(view, start)) << int(by);
    }
}

TEST(DeepZoomer, ZoomingInStopsAtTheNarrowestExtent) {
    const DeepZoomer deep;
    ViewState view = DeepAtI(1e-100L);
    // Two zooms above the narrowest.
    SetWideExtents(view, ldexp(WideExtended(1.0L), kNarrowestExtentExponent + 2),
                   ldexp(WideExtended(1.5L), kNarrowestExtentExponent + 1));
    deep.Settle(view);
    ASSERT_TRUE(deep.KeyNavigate(view, ViewKey::ZoomIn));
    const ViewState narrowest = view;
    ASSERT_TRUE(WideExtended::FromText(narrowest.exactHeightY) ==
                ldexp(WideExtended(1.5L), kNarrowestExtentExponent));

    // A zoom in would halve the height below 2^kNarrowestExtentExponent: nothing changes.
    EXPECT_FALSE(deep.KeyNavigate(view, ViewKey::ZoomIn));
    EXPECT_EQ(deep.WheelZoom(view, 3, 5, 9, kPicture), 0);
    deep.Navigate(view, MouseButton::Left, 32, 24, kPicture);
    EXPECT_TRUE(SameView(view, narrowest));
    // A click elsewhere only recentres, as at the floor of clicks.
    deep.Navigate(view, MouseButton::Left, 40, 24, kPicture);
    EXPECT_EQ(view.exactWidthX, narrowest.exactWidthX);
    EXPECT_EQ(view.exactHeightY, narrowest.exactHeightY);
    EXPECT_TRUE(WideDouble::FromText(view.exactCentreX) ==
                ldexp(WideDouble(1.0), kNarrowestExtentExponent - 2));
    EXPECT_EQ(view.exactCentreY, narrowest.exactCentreY);

    // Zooming out goes on as anywhere else.
    EXPECT_TRUE(deep.KeyNavigate(view, ViewKey::ZoomOut));
    EXPECT_TRUE(WideExtended::FromText(view.exactWidthX) ==
                ldexp(WideExtended(1.0L), kNarrowestExtentExponent + 2));
}

TEST(DeepZoomer, TheCaptionOfADeepViewTellsNeighbouringPixelsApart) {
    const DeepZoomer deep;
    ViewState ordinary;
    ordinary.FormCreate();
    EXPECT_EQ(deep.Caption(ordinary), RegionCaption(ordinary));

    ViewState view = DeepAtI(1e-100L);
    view.exactCentreX = "0.1";
    std::vector<std::string> captions;
    for (int column : {32, 33}) {
        ViewState moved = view;
        deep.Navigate(moved, MouseButton::Middle, column, 24, kPicture);
        captions.push_back(deep.Caption(moved));
    }
    EXPECT_NE(captions[0], captions[1]);
    // Pixels 1.5625e-102 apart: 103 decimals.
    const std::string expected = "centrum is (0.1" + std::string(102, '0') + " , 1." +
                                 std::string(103, '0') +
                                 "i)   size is (1.00E-0100  ,  7.50E-0101i)";
    EXPECT_EQ(captions[0], expected);
}

TEST(DeepZoomer, TheCaptionWritesTheExponentDigitsAnExactExtentNeeds) {
    const struct {
        const char* exact;
        Extended value;
        const char* text;
    } cases[] = {
        {"1e-10000", 0, "1.00E-10000"},
        {"-2.5e-5000", -0.0L, "-2.50E-5000"},
        {"9.999e-100000", 0, "1.00E-99999"},
        {"1e-4940", 1e-4940L, "1.00E-4940"},
        {"", 4, "4.00E+0000"},
        {"", 0.00390625L, "3.91E-0003"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatExtent(c.value, c.exact), c.text) << c.exact;
    }
    ViewState view = NarrowAtI();
    EXPECT_EQ(view.exactCentreY, "1");
    const std::string sizes = "size is (1.00E-10000  ,  7.50E-10001i)";
    const std::string region = RegionCaption(view);
    const std::string caption = DeepZoomer().Caption(view);
    EXPECT_EQ(region.substr(region.size() - sizes.size()), sizes) << region;
    EXPECT_EQ(caption.substr(caption.size() - sizes.size()), sizes);
    // Pixels 1.5625e-10002 apart: the centre with at least 10003 decimals.
    EXPECT_EQ(caption.substr(0, 16), "centrum is (0.00");
    EXPECT_GT(caption.size(), 2 * 10003u);
}

TEST(DeepZoomer, NavigatesViewsNarrowerThanExtendedsRange) {
    const DeepZoomer deep;
    ViewState view = NarrowAtI();
    const std::int32_t midX = kPicture.width / 2;
    const std::int32_t midY = kPicture.height / 2;

    // Clicks at the middle halve and double the extents, exactly, and leave the centre.
    ViewState clicked = view;
    deep.Navigate(clicked, MouseButton::Left, midX, midY, kPicture);
    EXPECT_EQ(clicked.exactWidthX, "5e-10001");
    EXPECT_EQ(clicked.exactHeightY, "3.75e-10001");
    EXPECT_EQ(clicked.exactCentreY, view.exactCentreY);
    deep.Navigate(clicked, MouseButton::Right, midX, midY, kPicture);
    EXPECT_TRUE(SameView(clicked, view));
    // The wheel and the keys as well; a key moves the centre by a quarter of the extent.
    ViewState wheeled = view;
    EXPECT_EQ(deep.WheelZoom(wheeled, 2, midX, midY, kPicture), 2);
    EXPECT_EQ(wheeled.exactWidthX, "2.5e-10001");
    ViewState moved = view;
    EXPECT_TRUE(deep.KeyNavigate(moved, ViewKey::Right));
    EXPECT_TRUE(WideDouble::FromText(moved.exactCentreX) == WideDouble::FromText("2.5e-10001"));
    EXPECT_EQ(moved.exactCentreY, view.exactCentreY);
    EXPECT_EQ(moved.exactWidthX, view.exactWidthX);
    EXPECT_TRUE(deep.KeyNavigate(moved, ViewKey::ZoomOut));
    EXPECT_EQ(moved.exactWidthX, "2e-10000");

    // Zooming out leaves the exact extents once both are normal extended values.
    ViewState out = view;
    out.exactWidthX = "1e-4940";
    out.exactHeightY = "7.5e-4941";
    int clicks = 0;
    while (out.HasExactExtents() && clicks < 40) {
        deep.Navigate(out, MouseButton::Right, midX, midY, kPicture);
        ++clicks;
    }
    EXPECT_EQ(clicks, 29);
    EXPECT_EQ(out.exactHeightY, "");
    EXPECT_GE(out.heightY, LDBL_MIN);
    EXPECT_LT(out.heightY, 2 * LDBL_MIN);
    EXPECT_TRUE(NeedsDeepZoom(out));

    // History entries carry the texts, and tell places apart by them.
    ViewState back;
    back.FormCreate();
    MovePlaceInto(PlaceOf(view, 0), back);
    EXPECT_EQ(back.exactWidthX, "1e-10000");
    EXPECT_TRUE(SamePlace(PlaceOf(back, 0), PlaceOf(view, 0)));
    EXPECT_FALSE(SamePlace(PlaceOf(wheeled, 0), PlaceOf(view, 0)));

    // Options show the texts, and reading them back unedited keeps the view.
    const OptionFields fields = FormatOptionFields(view, true);
    EXPECT_EQ(fields.widthX, "1e-10000");
    EXPECT_EQ(fields.heightY, "7.5e-10001");
    ViewState read = view;
    OptionFields withShift = fields;
    withShift.shift = "0";
    ReadOptionFields(read, withShift, true);
    EXPECT_TRUE(SameView(read, view));
    // Without deep zoom such a view has no exact extents.
    ReadOptionFields(read, withShift, false);
    EXPECT_FALSE(read.HasExactExtents());
    ViewState dropped = view;
    DropExactExtents(dropped);
    EXPECT_FALSE(dropped.HasExactExtents());
    EXPECT_GE(std::fabs(dropped.heightY), LDBL_MIN);
    EXPECT_NEAR(double(dropped.widthX / dropped.heightY), 4.0 / 3, 1e-12);
}

TEST(DeepZoomer, RendersDeepViewsDeepAndOthersAsTheExactRenderer) {
    BuildPalettes();
    const DeepZoomer deep;
    ScriptedProgress progress;
    auto render = [&](const ViewState& view, bool direct) {
        Bitmap bitmap;
        bitmap.setSize(24, 18);
        ViewState drawing = view;
        drawing.drawState = dsDrawing;
        if (!direct) {
            deep.Render(bitmap, drawing, drawing.colours, progress);
        } else if (IsDeepView(drawing)) {
            RenderRowsDeep(bitmap, drawing, ExactCentreOf(drawing), progress);
        } else {
            RenderRows(bitmap, drawing, progress);
        }
        return bitmap;
    };
    ViewState ordinary;
    ordinary.FormCreate();
    ViewState deepView = DeepAtI(1e-40L);
    deepView.exactCentreX = "-0.0000000000000000000000000000000000000000123";
    for (const ViewState& view : {ordinary, deepView}) {
        const Bitmap expected = render(view, true);
        const Bitmap got = render(view, false);
        EXPECT_TRUE(std::equal(got.row(0), got.row(0) + 24 * 18, expected.row(0)));
    }
    // What the deep pictures keep for the next ones goes once a view that is not deep is drawn.
    render(deepView, false);
    EXPECT_GT(DeepCachedBytes(), 0u);
    render(ordinary, false);
    EXPECT_EQ(DeepCachedBytes(), 0u);
}

class DeepMainView : public ::testing::Test {
  protected:
    void SetUp() override {
        BuildPalettes();
        logic.FormCreate();
        logic.FitToProportions();
        logic.SetDeepZoom(&deep);
        logic.view.maxIterations = 100;
        logic.view.centrumX = 0;
        logic.view.centrumY = 1;
        logic.appliedShift = 0;
    }
    void Click(std::int32_t x) { logic.Image1MouseDown(MouseButton::Left, x, 24, kPicture); }

    DeepZoomer deep;
    QuietWindow window{kPicture};
    MainView logic{window};
};

TEST_F(DeepMainView, ADeepViewSurvivesHistoryLocationsAndOptionsToItsLastDigit) {
    // Clicks one pixel right, then two left at half the width, come back to the same point.
    while (logic.view.widthX > 1e-40L) {
        Click(33);
        Click(30);
    }
    Click(33);
    const ViewPlace deepPlace = logic.Place();
    ASSERT_TRUE(IsDeepView(logic.view));
    ASSERT_GT(deepPlace.exactCentreX.size(), 40u) << deepPlace.exactCentreX;
    // Each centre is exact to 32 bits below the pixels of its view.
    EXPECT_NEAR(Difference(deepPlace.exactCentreX, "0"), logic.view.widthX * 2 / 64,
                std::ldexp(logic.view.widthX, -30));
    EXPECT_EQ(window.caption, DeepCaption(logic.view));

    Click(10);
    logic.Back();
    EXPECT_TRUE(SamePlace(logic.Place(), deepPlace));
    logic.Forward();
    logic.Back();
    EXPECT_TRUE(SamePlace(logic.Place(), deepPlace));

    // A location, as a text and as the text a picture carries, read back.
    const std::string text = WriteLocation(deepPlace);
    EXPECT_NE(text.find("center-x = " + deepPlace.exactCentreX), std::string::npos) << text;
    Click(10);
    logic.GoTo(ReadLocation(text));
    EXPECT_TRUE(SamePlace(logic.Place(), deepPlace));

    // Options accepted without an edit: the extents come back with three digits, the centre
    // as it was.
    OptionFields fields = FormatOptionFields(logic.view);
    EXPECT_EQ(fields.centrumX, deepPlace.exactCentreX);
    fields.shift = "0";
    logic.AcceptOptions(fields);
    const ViewPlace accepted = logic.Place();
    EXPECT_EQ(accepted.exactCentreX, deepPlace.exactCentreX);
    EXPECT_EQ(accepted.exactCentreY, deepPlace.exactCentreY);
    EXPECT_TRUE(SameBits(accepted.centrumX, deepPlace.centrumX));
    EXPECT_TRUE(SameBits(accepted.centrumY, deepPlace.centrumY));
    // A formula goes through the extended engine; a plain number is read in full.
    fields.centrumX = "1/3";
    fields.centrumY = "1.0000000000000000000000000000000000000000000000001";
    logic.AcceptOptions(fields);
    EXPECT_EQ(logic.view.centrumX, 1 / 3.0L);
    EXPECT_EQ(logic.view.exactCentreY, "1.0000000000000000000000000000000000000000000000001");

    // Switched off, the view keeps its nearest extended centre and nothing exact.
    logic.SetDeepZoom(nullptr);
    EXPECT_EQ(logic.view.exactCentreX, "");
    EXPECT_EQ(logic.view.centrumY, 1);
    EXPECT_EQ(window.caption, RegionCaption(logic.view));
    logic.Back();
    EXPECT_EQ(logic.view.exactCentreY, "") << "history's exact centres are not used while off";
}

// A deep view 1e-300 wide whose centre has digits that no extended value holds.
ViewPlace DeepPlace() {
    ViewPlace place(0, 1, 1e-300L, 0.75e-300L, 100, 1e20L, 0);
    place.exactCentreX = "-0.0000000000000000000000000000000000000000123";
    place.exactCentreY = "1.00000000000000000000000000000000000000000000000000000000000000007";
    return place;
}

TEST_F(DeepMainView, SwitchingDeepZoomOffAndOnReturnsToTheExactViewAndBackUndoesTheSwitch) {
    logic.GoTo(DeepPlace());
    const ViewPlace exact = logic.Place();
    ASSERT_EQ(exact.exactCentreY, DeepPlace().exactCentreY);

    logic.SetDeepZoom(nullptr);
    EXPECT_EQ(logic.view.exactCentreY, "");
    logic.SetDeepZoom(&deep);
    EXPECT_TRUE(SamePlace(logic.Place(), exact)) << "on again: the same exact view";

    // Off, then Back while off: the entry the switch made holds the exact place, which shows
    // exactly once deep zoom is on again.
    logic.SetDeepZoom(nullptr);
    logic.Back();
    logic.SetDeepZoom(&deep);
    EXPECT_TRUE(SamePlace(logic.Place(), exact));

    // Off, a zoom, on: the zoom is kept; nothing jumps back.
    logic.SetDeepZoom(nullptr);
    logic.Key(ViewKey::ZoomOut);
    const ViewPlace moved = logic.Place();
    logic.SetDeepZoom(&deep);
    EXPECT_TRUE(SameBits(logic.view.widthX, moved.widthX));

    // A view that is not deep: switching changes nothing and records nothing.
    logic.GoTo(ViewPlace(-0.3L, 0, 4, 3, 100, 1e20L, 0));
    const bool couldGoForward = logic.CanGoForward();
    logic.SetDeepZoom(nullptr);
    logic.SetDeepZoom(&deep);
    EXPECT_EQ(logic.CanGoForward(), couldGoForward);
    logic.Back();
    EXPECT_FALSE(SamePlace(logic.Place(), ViewPlace(-0.3L, 0, 4, 3, 100, 1e20L, 0)))
        << "Back goes past the view, not to a switch of it";
}

TEST_F(DeepMainView, ADeepLocationSwitchesDeepZoomOnAndKeepsItsDigits) {
    logic.SetDeepZoom(nullptr);
    for (const ViewPlace& place : {DeepPlace(), ReadLocation(WriteLocation(DeepPlace()))}) {
        logic.SetDeepZoom(nullptr);
        window.switched.clear();
        logic.GoToLocation(place, deep);
        EXPECT_EQ(window.switched, std::vector<bool>{true});
        EXPECT_TRUE(logic.deepZoom());
        EXPECT_EQ(Difference(logic.view.exactCentreX, DeepPlace().exactCentreX), 0);
        EXPECT_EQ(logic.view.exactCentreY, DeepPlace().exactCentreY);
        EXPECT_EQ(window.caption, DeepCaption(logic.view));
    }
    // An ordinary location leaves the switch as it is.
    logic.SetDeepZoom(nullptr);
    window.switched.clear();
    logic.GoToLocation(ViewPlace(-0.5L, 0.25L, 1, 0.75L, 100, 1e20L, 0), deep);
    EXPECT_TRUE(window.switched.empty());
    EXPECT_FALSE(logic.deepZoom());
}

TEST_F(DeepMainView, ALocationNarrowerThanExtendedsRangeOpensDrawsAndNavigates) {
    // Outside the set, 1e-10000 wide: a cheap picture.
    ViewPlace narrow(0.3L, 0.01L, 0, 0, 100, 1e20L, 0, "0.3000000000000000000000",
                     "0.01000000000000000000000");
    narrow.exactWidthX = "1e-10000";
    narrow.exactHeightY = "7.5e-10001";
    logic.SetDeepZoom(nullptr);
    window.switched.clear();
    logic.GoToLocation(ReadLocation(WriteLocation(narrow)), deep);
    EXPECT_EQ(window.switched, std::vector<bool>{true});
    EXPECT_EQ(logic.view.exactWidthX, "1e-10000");
    EXPECT_NE(window.caption.find("size is (1.00E-10000  ,  7.50E-10001i)"), std::string::npos)
        << window.caption;
    const ViewPlace opened = logic.Place();
    Click(32);
    EXPECT_EQ(logic.view.exactWidthX, "5e-10001");
    EXPECT_NE(window.caption.find("5.00E-10001"), std::string::npos) << window.caption;
    logic.Back();
    EXPECT_TRUE(SamePlace(logic.Place(), opened));
    // Switched off, the view keeps no exact extents: it is widened to extended's range.
    logic.SetDeepZoom(nullptr);
    EXPECT_FALSE(logic.view.HasExactExtents());
    EXPECT_GE(logic.view.widthX, LDBL_MIN);
}

// At the floor of extended extents, outside the set near 0.3 + 0.01i (a cheap picture): with deep
// zoom the window zooms on into exact extents; without it the floor of clicks holds.
TEST_F(DeepMainView, TheWindowZoomsPastExtendedsRangeOnlyWithDeepZoom) {
    logic.GoTo(ViewPlace(0.3L, 0.01L, 2 * LDBL_MIN, 1.5L * LDBL_MIN, 100, 1e20L, 0, "0.3", "0.01"));
    const ViewPlace atFloor = logic.Place();
    ASSERT_FALSE(logic.view.HasExactExtents());
    Click(40);
    EXPECT_TRUE(logic.view.HasExactExtents());
    EXPECT_NE(window.caption.find("size is (3.36E-4932  ,  2.52E-4932i)"), std::string::npos)
        << window.caption;
    logic.Wheel(WheelNotches::kNotch, 10, 10, kPicture);
    logic.Key(ViewKey::ZoomIn);
    EXPECT_NE(window.caption.find("size is (8.41E-4933  ,  6.30E-4933i)"), std::string::npos)
        << window.caption;
    for (int i = 0; i < 3; ++i) {
        logic.Back();
    }
    EXPECT_TRUE(SamePlace(logic.Place(), atFloor));

    logic.SetDeepZoom(nullptr);
    const Extended width = logic.view.widthX;
    Click(40);
    EXPECT_EQ(logic.view.widthX, width) << "the click only recentres";
    EXPECT_FALSE(logic.view.HasExactExtents());
    const ViewPlace recentred = logic.Place();
    logic.Wheel(WheelNotches::kNotch, 10, 10, kPicture);
    logic.Key(ViewKey::ZoomIn);
    EXPECT_TRUE(SamePlace(logic.Place(), recentred));
}

TEST_F(DeepMainView, ClosingDuringADeepDrawingStopsItAtTheNextRow) {
    logic.GoTo(DeepPlace());
    int rowsAfterClose = -1;
    window.progress.atReport[window.progress.reportsSinceStart + 5] = [&] {
        EXPECT_FALSE(logic.FormClose());
        rowsAfterClose = 0;
    };
    window.progress.everyReport = [&](int) {
        if (rowsAfterClose >= 0) {
            ++rowsAfterClose;
        }
    };
    logic.Key(ViewKey::Left);
    EXPECT_TRUE(window.closed);
    EXPECT_LE(rowsAfterClose, 1) << "no row drawn after the close, and no further pass";
    EXPECT_EQ(logic.view.drawState, dsIdle);
}

TEST_F(DeepMainView, ACentreTypedWith100000DigitsKeepsTheDigitsTheViewNeeds) {
    while (logic.view.widthX > 1e-40L) {
        Click(32);
    }
    OptionFields fields = FormatOptionFields(logic.view);
    fields.shift = "0";
    fields.centrumY = "1." + std::string(100000, '4');
    logic.AcceptOptions(fields);
    EXPECT_LT(logic.view.exactCentreY.size(), 160u) << logic.view.exactCentreY;
    EXPECT_EQ(logic.view.exactCentreY.substr(0, 50), "1." + std::string(48, '4'));
    const ViewPlace typed = logic.Place();
    const std::string text = WriteLocation(typed);
    Click(10);
    logic.GoTo(ReadLocation(text));
    EXPECT_TRUE(SamePlace(logic.Place(), typed)) << text;
}

}  // namespace

namespace {

// A view 1.19e-16 wide (above the floor, so not deep) at a 25-digit centre: with deep zoom on,
// Options accepted unedited leaves it exactly where it was; 15 decimals would move it by about
// its width.
TEST_F(DeepMainView, OptionsAcceptedUneditedLeaveEveryViewWhereItWas) {
    const struct {
        std::string centre, extent;
        bool deep;
    } cases[] = {{"-1.749923749283749283749283", "1.19E-0016", false},
                 {"-1.7499237492837492837492837492837492837492837", "1.00E-0030", true}};
    for (const auto& c : cases) {
        OptionFields typed = logic.OptionTexts();
        typed.shift = "0";
        typed.centrumX = c.centre;
        typed.widthX = c.extent;
        typed.heightY = c.extent;
        logic.AcceptOptions(typed);
        ASSERT_EQ(IsDeepView(logic.view), c.deep);
        const ViewPlace before = logic.Place();
        OptionFields fields = logic.OptionTexts();
        fields.shift = "0";
        logic.AcceptOptions(fields);
        EXPECT_TRUE(SamePlace(logic.Place(), before)) << fields.centrumX;
    }
    logic.SetDeepZoom(nullptr);
    EXPECT_EQ(logic.OptionTexts().centrumX, FormatFixed(logic.view.centrumX, 15));
}

}  // namespace

namespace {

// A deep view is drawn in the colours its place carries, sampled only in the last pass, and its
// raw data are written as those of the 80-bit views.
TEST_F(DeepMainView, ADeepViewIsDrawnAndExportedInItsColours) {
    // Near the boundary, 1e-30 wide in seahorse valley: its pixels escape after about 10,000
    // steps.
    ViewPlace place(-0.743643887037158704752L, 0.131825904205311970493L, 1e-30L, 0.75e-30L, 20000,
                    1e20L, 0);
    place.exactCentreX = "-0.743643887037158704752";
    place.exactCentreY = "0.131825904205311970493";
    logic.GoTo(place);
    ASSERT_TRUE(deep.IsDeep(logic.view));
    auto picture = [&] {
        Bitmap bitmap;
        bitmap.setSize(32, 24);
        logic.view.drawState = dsDrawing;
        logic.Render(bitmap, window.progress);
        logic.view.drawState = dsIdle;
        std::vector<Colour> pixels;
        for (std::int32_t r = 0; r < 24; ++r) {
            pixels.insert(pixels.end(), bitmap.row(r), bitmap.row(r) + 32);
        }
        return pixels;
    };
    const std::vector<Colour> bands = picture();
    ColourSettings colours;
    colours.colouring = Colouring::Smooth;
    colours.distanceShading = true;
    colours.samples = 2;
    logic.SetColours(colours);
    EXPECT_EQ(logic.DrawnColours(true), colours);
    EXPECT_EQ(logic.DrawnColours(false).samples, 1);
    const std::vector<Colour> smooth = picture();
    EXPECT_NE(smooth, bands);

    Bitmap direct;
    direct.setSize(32, 24);
    ViewState drawing = logic.view;
    drawing.drawState = dsDrawing;
    RenderColouredRowsDeep(direct, drawing, ExactCentreOf(drawing), window.progress);
    std::vector<Colour> expected;
    for (std::int32_t r = 0; r < 24; ++r) {
        expected.insert(expected.end(), direct.row(r), direct.row(r) + 32);
    }
    EXPECT_EQ(smooth, expected) << "the deep renderer's own coloured picture";

    TempDir dir;
    const std::string png = dir.file("deep.png");
    ASSERT_TRUE(logic.ExportPicture("16", "12", png, std::uint64_t(1) << 30));
    EXPECT_EQ(ReadLocationFile(png).colours, colours);
    const std::string exr = dir.file("deep.exr");
    ASSERT_TRUE(logic.ExportPicture("16", "12", exr, std::uint64_t(1) << 30));
    EXPECT_GT(std::filesystem::file_size(exr), 0u);
}

}  // namespace
