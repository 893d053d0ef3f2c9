/*
 * RenderRows fills a bitmap from a view, and the tests watch it through a scripted progress object
 * that can run a handler at a chosen report. A call resets the progress, then for each row reports
 * first, looks at the draw state and breakRequested, and only then draws. A handler can therefore
 * stop the drawing before the row it was called for. The colours are checked against a separate
 * path from PlaneMapping through EscapeIndex to activePalette.
 */
#include <gtest/gtest.h>

#include "escape.h"
#include "palette.h"
#include "render.h"
#include "scripted_progress.h"

namespace {

class RenderRowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BuildPalettes();
        view.FormCreate();
        // RenderRows draws rows only in this state, so without it every picture would stay blank.
        view.drawState = dsDrawing;
        breakRequested = 0;
    }

    // The picture computed pixel by pixel, independently of RenderRows' loop.
    Colour expected(std::int32_t column, std::int32_t row, std::int32_t w, std::int32_t h) const {
        const PlaneMapping map = PlaneMapping::For(view, w, h);
        return activePalette[EscapeIndex(map.x(column), map.y(row), view.maxIterations,
                                         view.limit)];
    }

    ViewState view;
    ScriptedProgress progress;
};

}  // namespace

TEST_F(RenderRowsTest, MappingOfThe723x407Example) {
    // Pixels are sampled at their left and top edges, so the last row stops one step short of the
    // bottom: 1.5 - 3/407 = 1.4926. Row 0 has the lowest y.
    const PlaneMapping map = PlaneMapping::For(view, 723, 407);
    EXPECT_EQ(map.x(0), -0.3L - 2);
    EXPECT_EQ(map.y(0), Extended(-1.5L));
    EXPECT_EQ(map.y(406), 406 * (3.0L / 407) + -1.5L);
    EXPECT_NEAR(double(map.y(406)), 1.4926, 1e-4);
    EXPECT_EQ(map.x(722), 722 * (4.0L / 723) + (-0.3L - 2));
}

TEST_F(RenderRowsTest, RendersEveryRowWithOneReportBeforeEach) {
    Bitmap bitmap;
    bitmap.setSize(17, 5);
    RenderRows(bitmap, view, progress);
    const std::vector<std::string> log = {"reset",  "report", "report",
                                          "report", "report", "report"};
    EXPECT_EQ(progress.log, log);
    // The fraction is row / height before the row is drawn, so it ends at 4/5 and never reaches 1.
    EXPECT_EQ(progress.fractions, (std::vector<float>{0.0f, 0.2f, 0.4f, 0.6f, 0.8f}));
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 17; ++c) {
            ASSERT_EQ(bitmap.pixel(c, r), expected(c, r, 17, 5)) << c << "," << r;
        }
    }
}

// With one column the step is the whole width of 4, and column 0 still samples -0.3 - 2 = -2.3,
// not the centre.
TEST_F(RenderRowsTest, OneColumnSamplesTheLeftEdge) {
    Bitmap bitmap;
    bitmap.setSize(1, 3);
    RenderRows(bitmap, view, progress);
    for (int r = 0; r < 3; ++r) {
        const PlaneMapping map = PlaneMapping::For(view, 1, 3);
        EXPECT_EQ(bitmap.pixel(0, r),
                  activePalette[EscapeIndex(-2.3L, map.y(r), view.maxIterations, view.limit)]);
    }
}

TEST_F(RenderRowsTest, EmptyBitmapDoesNothingAtAll) {
    for (auto [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}}) {
        Bitmap bitmap;
        bitmap.setSize(w, h);
        // Set beforehand to show that an empty bitmap returns before the reset: the request must
        // still be there afterwards.
        breakRequested = 1;
        RenderRows(bitmap, view, progress);
        EXPECT_TRUE(progress.log.empty());
        EXPECT_EQ(breakRequested, 1) << "no reset";
    }
}

// The state is looked at after the report, not before it, which is why one report is logged even
// though no row is drawn. White is what setSize leaves in a new bitmap.
TEST_F(RenderRowsTest, NotDrawingOnEntryResetsReportsOnceAndDrawsNothing) {
    view.drawState = dsIdle;
    Bitmap bitmap;
    bitmap.setSize(4, 4);
    RenderRows(bitmap, view, progress);
    EXPECT_EQ(progress.log, (std::vector<std::string>{"reset", "report"}));
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(bitmap.pixel(c, r), kWhite);
        }
    }
}

TEST_F(RenderRowsTest, StopInsideAReportLeavesThatRowAndLaterOnesUntouched) {
    struct Stop {
        const char* what;
        std::function<void(ViewState&)> act;
    };
    // The first two stops take the state away from dsDrawing; the cancel leaves it alone and sets
    // only the global flag.
    const Stop stops[] = {
        {"restart", [](ViewState& v) { v.drawState = dsRestart; }},
        {"save pending", [](ViewState& v) { v.drawState = dsSavePending; }},
        {"cancel", [](ViewState&) { breakRequested = 1; }},
    };
    for (const auto& stop : stops) {
        // Brings back dsDrawing and clears breakRequested, both of which the previous stop may
        // have changed.
        SetUp();
        ScriptedProgress scripted;
        const int k = 3;
        scripted.atReport[k] = [&] { stop.act(view); };
        Bitmap bitmap;
        bitmap.setSize(6, 8);
        const Colour marker = 0x123456;
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 6; ++c) {
                bitmap.setPixel(c, r, marker);
            }
        }
        RenderRows(bitmap, view, scripted);
        // Reports 0 to 3 were made, but only rows 0 to 2 drawn: the stop came inside report 3.
        EXPECT_EQ(scripted.fractions.size(), std::size_t(k + 1)) << stop.what;
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 6; ++c) {
                const Colour want = r < k ? expected(c, r, 6, 8) : marker;
                ASSERT_EQ(bitmap.pixel(c, r), want) << stop.what << " " << c << "," << r;
            }
        }
    }
}

TEST_F(RenderRowsTest, ViewChangedDuringThePumpTakesEffectOnlyAtTheNextCall) {
    // A handler that changes the view while drawing also requests a restart; without it, the
    // rows already fixed by the start of the call keep their mapping.
    ScriptedProgress scripted;
    // Row 0 is already drawn at this report. If the mapping were taken anew for each row, rows 1
    // and 2 would be sampled around x = 100.
    scripted.atReport[1] = [&] { view.centrumX = 100; };
    Bitmap bitmap;
    bitmap.setSize(5, 3);
    const ViewState before = view;
    RenderRows(bitmap, view, scripted);
    // expected() maps through the current view, so the old centre must be back before the
    // comparison.
    view = before;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(bitmap.pixel(c, r), expected(c, r, 5, 3));
        }
    }
}
