// Zoom to Minibrot: the view lands on the nucleus of the minibrot of lowest period in it, one
// history entry, deep where it must be; nothing changes when there is none or on Cancel.

#include "minibrot.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "caption.h"
#include "deepzoomer.h"
#include "mainview.h"
#include "palette.h"
#include "quiet_window.h"
#include "scripted_progress.h"

namespace {

constexpr PixelSize kPicture{64, 48};

// logic, window and deep are new for each test, but the palettes and breakRequested are globals,
// so SetUp sets them again. A break request left by another test could otherwise end a search or a
// drawing early.
class ZoomToMinibrot : public ::testing::Test {
  protected:
    void SetUp() override {
        BuildPalettes();
        breakRequested = 0;
        logic.FormCreate();
        logic.FitToProportions();
        logic.view.maxIterations = 100;
    }
    // A view of the given centre (exact text) and width, 4:3, drawn with deep zoom on or off.
    void Start(const std::string& x, const std::string& y, Extended width, bool deepZoom) {
        logic.SetDeepZoom(deepZoom ? &deep : nullptr);
        // The place is built from a copy, so logic.view itself changes only through GoTo. The
        // texts keep every digit of the centre, while centrumX and centrumY get it rounded to 64
        // bits.
        logic.GoTo([&] {
            ViewState view = logic.view;
            view.exactCentreX = x;
            view.exactCentreY = y;
            view.centrumX = BigFloat::FromText(x, 64).toExtended();
            view.centrumY = BigFloat::FromText(y, 64).toExtended();
            view.widthX = width;
            view.heightY = width * 3 / 4;
            return PlaceOf(view, std::nullopt);
        }());
    }
    // |centre - (x, y)| of the view, from its exact centre where it has one.
    Extended DistanceTo(const std::string& x, const std::string& y) const {
        const DeepCentre centre = ExactCentreOf(logic.view);
        // Near a deep nucleus the two numbers agree in dozens of digits, so they are subtracted at
        // 4096 bits (about 1233 decimal digits) and only the difference is rounded. Subtracting
        // extended values would leave 0 or rounding noise.
        BigFloat dx(4096), dy(4096);
        mpfr_sub(dx.get(), centre.x.get(), BigFloat::FromText(x, 4096).get(), MPFR_RNDN);
        mpfr_sub(dy.get(), centre.y.get(), BigFloat::FromText(y, 4096).get(), MPFR_RNDN);
        return std::hypot(dx.toExtended(), dy.toExtended());
    }

    // deep and window are declared before logic so that they outlive it: logic takes the window
    // when it is built and gets a pointer to deep from SetDeepZoom.
    DeepZoomer deep;
    QuietWindow window{kPicture};
    MainView logic{window};
};

}  // namespace

TEST_F(ZoomToMinibrot, LandsOnTheNucleusOfKnownMinibrotsAsOneHistoryEntry) {
    // Nuclei to 40 digits or more (Newton's method in 60-digit arithmetic) with their sizes.
    const struct {
        const char* what;
        const char *startX, *startY;
        Extended width;
        bool deepZoom;
        std::int64_t period;
        const char *nucleusX, *nucleusY;
        double size;
        // True where the new view, 6 sizes wide, needs more than extended precision. For period 26
        // the width is 6 * 2.92e-30 = 1.75e-29, while neighbouring extended values just below 2
        // lie 1.1e-19 apart, so all columns would share one coordinate.
        bool deepAfter;
    } cases[] = {
        {"period 3 on the real axis", "-1.76", "0.01", 0.12L, false, 3,
         "-1.754877666246692760049508896358528691895", "0", 1.9035516e-2, false},
        {"period 4 on the real axis", "-1.9405", "0.0004", 0.006L, false, 4,
         "-1.940799806529484752232090979655204176869", "0", 9.9162776e-4, false},
        {"period 4 off the axis", "-0.156", "1.032", 0.05L, true, 4,
         "-0.1565201668337550617989866507878193139001", "1.032247108922831801671601532430193793578",
         8.4828587e-3, false},
        // Deep zoom off: the minibrot needs more than extended precision, so deep zoom goes on.
        {"period 26 next to -2", "-1.9999999999999967", "0", 1e-15L, false, 26,
         "-1.9999999999999967127613849906008454049755338937844873948346971841555731649917218", "0",
         2.9196544e-30, true},
        // A deep view already.
        {"period 43 next to -2, deep",
         "-1.99999999999999999999999980865752935587921477695148714421282", "1e-49", 1e-48L, true,
         43,
         "-1.99999999999999999999999980865752935587921477695148714421281992380337691718147514277"
         "2690125999698582405329940873671029153617303727703336821139043512373",
         "0", 9.892174e-51, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.startX, c.startY, c.width, c.deepZoom);
        const ViewPlace start = logic.Place();
        const bool couldGoBack = logic.CanGoBack();
        // Drops whatever Start caused, so the list checked below holds only the zoom's own
        // switches of deep zoom.
        window.switched.clear();
        const ViewMinibrot found = FindViewMinibrot(logic.view, [](float) { return true; });
        ASSERT_EQ(found.status, NucleusStatus::Found) << ToString(found.status);
        EXPECT_EQ(found.period, c.period);
        // Compared as a ratio, since the sizes run from 1.9e-2 down to 9.9e-51 and no single
        // absolute tolerance would suit both ends.
        EXPECT_NEAR(found.size.toDouble() / c.size, 1.0, 1e-5);

        logic.ZoomToMinibrot(deep);
        EXPECT_LT(DistanceTo(c.nucleusX, c.nucleusY), c.size);
        // At the new view's precision: far below its pixels.
        EXPECT_LT(DistanceTo(c.nucleusX, c.nucleusY), logic.view.widthX * 1e-9L);
        EXPECT_NEAR(double(logic.view.widthX / Extended(c.size)), 6.0, 1e-4);
        EXPECT_NEAR(double(logic.view.heightY / logic.view.widthX), 0.75, 1e-15);
        // The mode and the depth of the view are separate: the period 4 case off the axis keeps
        // deep zoom on, though its new view is not deep and has no exact centre text.
        EXPECT_EQ(logic.deepZoom(), c.deepZoom || c.deepAfter);
        EXPECT_EQ(deep.IsDeep(logic.view), c.deepAfter);
        EXPECT_EQ(!logic.view.exactCentreX.empty(), c.deepAfter);
        EXPECT_EQ(window.switched,
                  c.deepZoom || !c.deepAfter ? std::vector<bool>{} : std::vector<bool>{true});
        EXPECT_EQ(window.caption, deep.Caption(logic.view));
        EXPECT_EQ(logic.view.drawState, dsIdle);
        EXPECT_FALSE(logic.drawing());

        logic.Back();
        EXPECT_TRUE(SamePlace(logic.Place(), start));
        EXPECT_EQ(logic.CanGoBack(), couldGoBack);
    }
}

// The corner of the first view nearest to 0 is (1.45, 1.4625), at a distance of about 2.06. The
// whole set lies within 2 of the origin, so the view holds nothing to find.
TEST_F(ZoomToMinibrot, NoMinibrotOrACancelLeavesTheViewWhereItWas) {
    // Outside the set, where every point escapes at once.
    Start("1.5", "1.5", 0.1L, false);
    ViewPlace start = logic.Place();
    try {
        logic.ZoomToMinibrot(deep);
        ADD_FAILURE() << "no message";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), NoMinibrotText(logic.view));
        EXPECT_EQ(std::string(error.what()),
                  "No minibrot was found in this view (periods up to 10000). Move the view "
                  "nearer the edge of the set and try again.");
    }
    EXPECT_TRUE(SamePlace(logic.Place(), start));
    EXPECT_FALSE(logic.drawing());

    // Cancel at the first report of the progress window, shown at once here.
    Start("-1.9405", "0.0004", 0.006L, false);
    start = logic.Place();
    const bool couldGoBack = logic.CanGoBack();
    logic.searchProgressDelay = 0;
    // Reports are numbered from 0, so the count so far is the number of the next one.
    window.progress.atReport[window.progress.reportsSinceStart] = [] { breakRequested = 1; };
    logic.ZoomToMinibrot(deep);
    EXPECT_TRUE(SamePlace(logic.Place(), start));
    EXPECT_EQ(logic.CanGoBack(), couldGoBack);
    EXPECT_EQ(window.progressWindow, (std::vector<bool>{true, false}));
    // The cancel has been used up; a request still set could stop the next drawing.
    EXPECT_EQ(breakRequested, 0);
    EXPECT_FALSE(logic.drawing());
    EXPECT_EQ(logic.view.drawState, dsIdle);
}

TEST_F(ZoomToMinibrot, DuringADrawingTheDrawingRestartsOnTheMinibrot) {
    Start("-1.9405", "0.0004", 0.006L, false);
    const ViewPlace start = logic.Place();
    // Report 3 of the drawing: row 3 of its first pass.
    window.progress.atReport[window.progress.reportsSinceStart + 3] = [&] {
        EXPECT_TRUE(logic.drawing());
        // Called from inside a report, the zoom moves the view but leaves the drawing to
        // DrawProgressive, which is still running. That call finds dsRestart, begins again on the
        // new view and returns with the state idle.
        logic.ZoomToMinibrot(deep);
        EXPECT_EQ(logic.view.drawState, dsRestart);
    };
    logic.DrawProgressive();
    EXPECT_LT(DistanceTo("-1.940799806529484752232090979655204176869", "0"), 1e-12L);
    EXPECT_EQ(window.caption, RegionCaption(logic.view));
    EXPECT_EQ(logic.view.drawState, dsIdle);
    EXPECT_FALSE(logic.drawing());
    logic.Back();
    EXPECT_TRUE(SamePlace(logic.Place(), start));
}

TEST_F(ZoomToMinibrot, AClickDuringTheSearchWinsOverItsResult) {
    Start("-1.9405", "0.0004", 0.006L, false);
    logic.searchProgressDelay = 0;
    ViewPlace clicked;
    window.progress.atReport[window.progress.reportsSinceStart] = [&] {
        // drawing() is true during the search as well, so the click behaves as it does in a
        // drawing: it moves the view and asks for a restart.
        EXPECT_TRUE(logic.drawing());
        logic.Image1MouseDown(MouseButton::Right, 10, 10, kPicture);
        EXPECT_EQ(logic.view.drawState, dsRestart);
        clicked = logic.Place();
    };
    logic.ZoomToMinibrot(deep);
    EXPECT_TRUE(SamePlace(logic.Place(), clicked));
    // The right click doubled 0.006. Doubling changes only the binary exponent, so the result
    // equals the literal exactly.
    EXPECT_EQ(logic.view.widthX, 0.012L);
    EXPECT_EQ(window.caption, RegionCaption(logic.view));
    EXPECT_EQ(logic.view.drawState, dsIdle);
    EXPECT_FALSE(logic.drawing());
}
