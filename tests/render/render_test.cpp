/*
 * Draws pictures through RenderRows with each escape kernel and compares pixels with colours the
 * plain loop gives on the test's own thread. A ScriptedProgress runs an action at a chosen report,
 * so a test can stop, resize, nest or throw in the middle of a drawing and then see which rows
 * were published. The fixture combines its own view with global state: the palettes,
 * breakRequested and the forced kernel, which SetUp prepares. Two further tests drive RowFeed and
 * PublishRows directly with made-up rows instead of orbits.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "escape.h"
#include "escape_kernel.h"
#include "palette.h"
#include "render.h"
#include "rowsupply.h"
#include "scripted_progress.h"

namespace {

// Every test runs with each kernel forced.
class RenderRowsTest : public ::testing::TestWithParam<EscapeKernel> {
  protected:
    // Also called from inside a test to start another round from the same state. The skip comes
    // first, so a kernel the processor lacks never reaches a test body.
    void SetUp() override {
        if (!SetEscapeKernel(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the AVX-512 kernel";
        }
        BuildPalettes();
        view.FormCreate();
        view.drawState = dsDrawing;
        breakRequested = 0;
    }

    // The picture computed pixel by pixel with the plain loop, on this thread.
    Colour expected(std::int32_t column, std::int32_t row, std::int32_t w, std::int32_t h) const {
        // Reads the view and activePalette as they are at this moment, so a test that changes
        // either while drawing must put them back before comparing.
        const PlaneMapping map = PlaneMapping::For(view, w, h);
        return activePalette[EscapeIndexReference(map.x(column), map.y(row), view.maxIterations,
                                                  view.limit)];
    }

    // Renders a fresh w x h bitmap and compares every pixel with the plain loop's.
    void expectSameAsPlainLoop(std::int32_t w, std::int32_t h, const std::string& what) {
        Bitmap bitmap;
        bitmap.setSize(w, h);
        ScriptedProgress scripted;
        RenderRows(bitmap, view, scripted);
        EXPECT_EQ(scripted.fractions.size(), std::size_t(h)) << what;
        std::int64_t differing = 0;
        for (std::int32_t r = 0; r < h; ++r) {
            for (std::int32_t c = 0; c < w; ++c) {
                // The count rises only for a differing pixel, and just the first one, while the
                // old count is still 0, reports its position. A wholly wrong picture thus gives
                // two failures instead of thousands.
                if (bitmap.pixel(c, r) != expected(c, r, w, h) && differing++ == 0) {
                    ADD_FAILURE() << what << ": first difference at " << c << "," << r;
                }
            }
        }
        EXPECT_EQ(differing, 0) << what;
    }

    // Fills the bitmap with a colour no rendering produces.
    static void paint(Bitmap& bitmap, Colour colour) {
        for (std::int32_t r = 0; r < bitmap.height(); ++r) {
            for (std::int32_t c = 0; c < bitmap.width(); ++c) {
                bitmap.setPixel(c, r, colour);
            }
        }
    }

    // The forced kernel outlives the fixture object, so the automatic choice is restored for
    // whatever test runs next.
    void TearDown() override { SetEscapeKernel(EscapeKernel::Auto); }

    ViewState view;
    ScriptedProgress progress;
};

}  // namespace

TEST_P(RenderRowsTest, MappingOfThe723x407Example) {
    const PlaneMapping map = PlaneMapping::For(view, 723, 407);
    EXPECT_EQ(map.x(0), -0.3L - 2);
    EXPECT_EQ(map.y(0), Extended(-1.5L));
    // Compared exactly, so the order of rounding counts: first the step 3/407, then the product
    // with the row, then the sum with the edge. Here 406 steps make about 2.9926, and less 1.5
    // that is about 1.4926.
    EXPECT_EQ(map.y(406), 406 * (3.0L / 407) + -1.5L);
    EXPECT_NEAR(double(map.y(406)), 1.4926, 1e-4);
    EXPECT_EQ(map.x(722), 722 * (4.0L / 723) + (-0.3L - 2));
}

TEST_P(RenderRowsTest, RendersEveryRowWithOneReportBeforeEach) {
    Bitmap bitmap;
    bitmap.setSize(17, 5);
    RenderRows(bitmap, view, progress);
    const std::vector<std::string> log = {"reset",  "report", "report",
                                          "report", "report", "report"};
    EXPECT_EQ(progress.log, log);
    // Each fraction is the row about to be drawn over the height, so the last of five rows reports
    // 4/5 and 1.0 is never sent.
    EXPECT_EQ(progress.fractions, (std::vector<float>{0.0f, 0.2f, 0.4f, 0.6f, 0.8f}));
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 17; ++c) {
            ASSERT_EQ(bitmap.pixel(c, r), expected(c, r, 17, 5)) << c << "," << r;
        }
    }
}

TEST_P(RenderRowsTest, OneColumnSamplesTheLeftEdge) {
    Bitmap bitmap;
    bitmap.setSize(1, 3);
    RenderRows(bitmap, view, progress);
    for (int r = 0; r < 3; ++r) {
        const PlaneMapping map = PlaneMapping::For(view, 1, 3);
        // A single column is sampled at -0.3 - 4/2 = -2.3, the left edge of the view and not its
        // centre.
        EXPECT_EQ(bitmap.pixel(0, r),
                  activePalette[EscapeIndex(-2.3L, map.y(r), view.maxIterations, view.limit)]);
    }
}

TEST_P(RenderRowsTest, EmptyBitmapDoesNothingAtAll) {
    for (auto [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}}) {
        Bitmap bitmap;
        bitmap.setSize(w, h);
        // Raised beforehand so that a reset would show: a bitmap with no pixels must return before
        // the flag is touched. The shared progress log must stay empty through all three sizes as
        // well.
        breakRequested = 1;
        RenderRows(bitmap, view, progress);
        EXPECT_TRUE(progress.log.empty());
        EXPECT_EQ(breakRequested, 1) << "no reset";
    }
}

TEST_P(RenderRowsTest, NotDrawingOnEntryResetsReportsOnceAndDrawsNothing) {
    view.drawState = dsIdle;
    Bitmap bitmap;
    bitmap.setSize(4, 4);
    RenderRows(bitmap, view, progress);
    // The state is looked at only after the first report, which is why one report appears even
    // though no row is drawn.
    EXPECT_EQ(progress.log, (std::vector<std::string>{"reset", "report"}));
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(bitmap.pixel(c, r), kWhite);
        }
    }
}

TEST_P(RenderRowsTest, StopInsideAReportLeavesThatRowAndLaterOnesUntouched) {
    // Large enough for rows to be computed ahead on other threads: none of them may appear.
    struct Stop {
        const char* what;
        std::function<void(ViewState&)> act;
    };
    const Stop stops[] = {
        {"restart", [](ViewState& v) { v.drawState = dsRestart; }},
        {"save pending", [](ViewState& v) { v.drawState = dsSavePending; }},
        {"cancel", [](ViewState&) { breakRequested = 1; }},
    };
    const int w = 48, h = 40;
    for (const auto& stop : stops) {
        // Covers the first, an early and the last row: a stop at report 0 leaves the whole bitmap
        // painted, one at report 39 only the final row.
        for (const int k : {0, 3, h - 1}) {
            // The previous round may have left drawState at dsRestart or dsSavePending, which
            // would end this drawing at its first report.
            SetUp();
            ScriptedProgress scripted;
            scripted.atReport[k] = [&] { stop.act(view); };
            Bitmap bitmap;
            bitmap.setSize(w, h);
            const Colour marker = 0x123456;
            // The marker tells an untouched row from one that was cleared or drawn.
            paint(bitmap, marker);
            RenderRows(bitmap, view, scripted);
            // The report that stops the drawing is counted too: with k = 3 there are four reports,
            // and rows 0 to 2 are drawn.
            EXPECT_EQ(scripted.fractions.size(), std::size_t(k + 1)) << stop.what;
            for (int r = 0; r < h; ++r) {
                for (int c = 0; c < w; ++c) {
                    const Colour want = r < k ? expected(c, r, w, h) : marker;
                    ASSERT_EQ(bitmap.pixel(c, r), want)
                        << stop.what << " at report " << k << ": " << c << "," << r;
                }
            }
        }
    }
}

TEST_P(RenderRowsTest, ABitmapResizedDuringAReportStopsTheDrawing) {
    Bitmap bitmap;
    bitmap.setSize(48, 40);
    ScriptedProgress scripted;
    scripted.atReport[2] = [&] { bitmap.setSize(10, 10); };
    RenderRows(bitmap, view, scripted);
    EXPECT_EQ(scripted.fractions.size(), 3u);
    // Row 1 was published before the resize in report 2, so its colour follows the 48 x 40 mapping
    // and survives the shrink to 10 x 10. Row 2 was not published, so its pixel is still white.
    EXPECT_EQ(bitmap.pixel(0, 1), expected(0, 1, 48, 40));
    EXPECT_EQ(bitmap.pixel(0, 2), kWhite);
}

TEST_P(RenderRowsTest, ViewAndPaletteChangedDuringThePumpTakeEffectOnlyAtTheNextCall) {
    // A handler that changes the view while drawing also requests a restart; without it, the
    // rows already fixed by the start of the call keep their mapping, cap and colours.
    ScriptedProgress scripted;
    scripted.atReport[1] = [&] {
        view.centrumX = 100;
        view.maxIterations = 3;
        ApplyColourShift(5);
    };
    Bitmap bitmap;
    bitmap.setSize(48, 40);
    const ViewState before = view;
    RenderRows(bitmap, view, scripted);
    // The expected colours are computed from the view and the active palette, so both must return
    // to their values at the start of the call before the comparison.
    view = before;
    BuildPalettes();
    for (int r = 0; r < 40; ++r) {
        for (int c = 0; c < 48; ++c) {
            ASSERT_EQ(bitmap.pixel(c, r), expected(c, r, 48, 40)) << c << "," << r;
        }
    }
}

TEST_P(RenderRowsTest, EveryPixelEqualsThePlainLoop) {
    struct Case {
        const char* what;
        Extended centreX, centreY, widthX, heightY;
        std::int32_t cap;
        Extended limit;
        std::int32_t w, h;
    };
    // The views 1e-15 wide have columns 2.5e-17 apart, closer than neighbouring doubles just above
    // 0.25 (about 5.6e-17), so they need the full extended precision. The limit 1e4000 likewise
    // lies beyond the largest double, about 1.8e308.
    const Case cases[] = {
        {"default view", -0.3L, 0, 4, 3, 1000, 1e20L, 64, 48},
        {"interior view", -0.25L, 0, 0.5L, 0.375L, 20000, 1e20L, 40, 30},
        {"cusp at 0.25", 0.25L, 0, 1e-15L, 0.75e-15L, 30000, 1e20L, 40, 30},
        {"junction at -0.75", -0.75L, 0, 1e-15L, 0.75e-15L, 30000, 1e20L, 40, 30},
        // Across the edge of the region that the cardioid and bulb shortcuts skip.
        {"cardioid edge", 0.37418786207086L, 0.19341113569753L, 4e-6L, 3e-6L, 20000, 1e20L, 40, 30},
        {"bulb edge", -1.10403670913679L, 0.22732435670642L, 4e-6L, 3e-6L, 20000, 1e20L, 40, 30},
        {"deep boundary view", -0.743643887037151L, 0.131825904205330L, 1e-9L, 0.75e-9L, 5000,
         1e20L, 48, 36},
        {"limit 0.5", -0.3L, 0, 4, 3, 1000, 0.5L, 64, 48},
        {"limit 4", -0.3L, 0, 4, 3, 1000, 4, 64, 48},
        {"limit 1e4000", -0.3L, 0, 4, 3, 1000, 1e4000L, 64, 48},
        {"infinite limit", -0.3L, 0, 4, 3, 300, HUGE_VALL, 32, 24},
        {"cap 1", -0.3L, 0, 4, 3, 1, 1e20L, 64, 48},
        {"one column", -0.3L, 0, 4, 3, 1000, 1e20L, 1, 200},
        {"one row", -0.3L, 0, 4, 3, 1000, 1e20L, 2000, 1},
        // Rows narrower than the kernel's lanes: each computer call has many rows in flight.
        {"four columns", -0.3L, 0, 4, 3, 1000, 1e20L, 4, 600},
    };
    // Every case sets all six fields, so nothing carries over from the case before it.
    for (const Case& c : cases) {
        view.centrumX = c.centreX;
        view.centrumY = c.centreY;
        view.widthX = c.widthX;
        view.heightY = c.heightY;
        view.maxIterations = c.cap;
        view.limit = c.limit;
        expectSameAsPlainLoop(c.w, c.h, c.what);
    }
}

TEST_P(RenderRowsTest, ADrawingStartedInsideTheReportRunsToItsEnd) {
    // A handler may start another drawing inside the pump: both must complete correctly.
    ScriptedProgress outer;
    // The nested call has its own bitmap and progress but uses the same view and globals while the
    // outer call is held in its report for row 2. State shared between the two calls by mistake
    // would show as wrong pixels in either picture.
    outer.atReport[2] = [&] {
        SCOPED_TRACE("inner drawing");
        expectSameAsPlainLoop(40, 30, "inner drawing");
    };
    Bitmap bitmap;
    bitmap.setSize(48, 40);
    RenderRows(bitmap, view, outer);
    for (int r = 0; r < 40; ++r) {
        for (int c = 0; c < 48; ++c) {
            ASSERT_EQ(bitmap.pixel(c, r), expected(c, r, 48, 40)) << c << "," << r;
        }
    }
}

TEST_P(RenderRowsTest, AnExceptionFromAReportLeavesThroughTheRenderer) {
    ScriptedProgress scripted;
    scripted.atReport[5] = [] { throw std::runtime_error("handler failed"); };
    Bitmap bitmap;
    bitmap.setSize(48, 40);
    const Colour marker = 0x123456;
    paint(bitmap, marker);
    EXPECT_THROW(RenderRows(bitmap, view, scripted), std::runtime_error);
    // Rows 0 to 4 had their reports before the throw and must be in place. Row 5 may have been
    // computed ahead, but its report never returned, so it must not appear.
    EXPECT_EQ(bitmap.pixel(0, 4), expected(0, 4, 48, 40));
    EXPECT_EQ(bitmap.pixel(0, 5), marker);
}

TEST_P(RenderRowsTest, RowsTooWideForTheBufferBoundAreDrawnInPlaceAfterTheirReport) {
    // Past 4 Mi pixels not even two rows fit the row buffers' bound.
    const std::int32_t w = 4200000;
    // A result of 0 means that no row buffers are used. Two rows hold 8,400,000 pixels, just over
    // 8 Mi (8,388,608). If the bound were raised, this assertion would fail instead of letting the
    // test quietly take the buffered path.
    ASSERT_EQ(RowBufferBytes(w, 3), 0u);
    // The picture has 12.6 million pixels, each computed by the renderer and again by the plain
    // loop, so a low cap keeps the time bearable.
    view.maxIterations = 8;
    expectSameAsPlainLoop(w, 3, "in place");

    // A stop in a report leaves that row and the later ones as they were.
    Bitmap bitmap;
    bitmap.setSize(w, 3);
    paint(bitmap, 0x123456);
    // The comparison above used a progress object of its own, so report 1 here is the second
    // report of the drawing below.
    progress.atReport[1] = [this] { view.drawState = dsRestart; };
    RenderRows(bitmap, view, progress);
    EXPECT_EQ(bitmap.pixel(w / 2, 0), expected(w / 2, 0, w, 3));
    EXPECT_EQ(bitmap.pixel(w / 2, 1), 0x123456u);
    EXPECT_EQ(bitmap.pixel(0, 2), 0x123456u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, RenderRowsTest,
                         ::testing::Values(EscapeKernel::X87, EscapeKernel::X87Pairs,
                                           EscapeKernel::Avx512),
                         [](const ::testing::TestParamInfo<EscapeKernel>& info) {
                             // These names become part of the test names, where googletest wants
                             // them unique and made of letters, digits or underscores.
                             return info.param == EscapeKernel::X87        ? "X87"
                                    : info.param == EscapeKernel::X87Pairs ? "X87Pairs"
                                                                           : "Avx512";
                         });

namespace {

// Rows of one pixel, claimed in order: each pixel held unfinished keeps its row open.
TEST(RowFeedTest, EveryPixelInFlightKeepsItsRowOpenAndEachRowCompletesOnce) {
    // Hands out rows 1 to 39 in order and then -1 for no more. It records completions in the order
    // they arrive, so a row completed twice would appear twice.
    class Claims : public RowClaims {
      public:
        std::int32_t claim() override { return next < 40 ? next++ : -1; }
        Colour* buffer(std::int32_t row) override { return &pixels[std::size_t(row)]; }
        void complete(std::int32_t row) override { completed.push_back(row); }

        std::int32_t next = 1;  // row 0 is the call's own
        std::vector<Colour> pixels = std::vector<Colour>(40, 0);
        std::vector<std::int32_t> completed;
    } claims;
    // Starts with row 0 and a width of 1. Sixteen pixels in flight therefore means sixteen rows
    // open at once, the most this feed has to track.
    RowFeed<16> feed(claims, 0, 1);
    std::vector<std::int32_t> held;
    std::int32_t row = 0;
    std::int32_t column = 0;
    for (int k = 0; k < 16; ++k) {
        ASSERT_TRUE(feed.next(row, column)) << "pixel " << k << " of those in flight";
        EXPECT_EQ(row, k);
        EXPECT_EQ(column, 0);
        held.push_back(row);
    }
    EXPECT_TRUE(claims.completed.empty());
    // Finished out of order, then the rest one at a time.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        feed.finish(*it, 0, Colour(100 + *it));
    }
    while (feed.next(row, column)) {
        feed.finish(row, column, Colour(100 + row));
    }
    ASSERT_EQ(claims.completed.size(), 40u);
    // The order of completion is left free. After sorting, 40 entries equal to 0 to 39 prove that
    // each row completed exactly once.
    std::sort(claims.completed.begin(), claims.completed.end());
    for (std::int32_t r = 0; r < 40; ++r) {
        EXPECT_EQ(claims.completed[std::size_t(r)], r);
        EXPECT_EQ(claims.pixels[std::size_t(r)], Colour(100 + r));
    }
}

}  // namespace

TEST(PublishRowsTest, AWaitForAHeavyRowRunsTheWindowsMessagesAndAStopEndsIt) {
    // The count may also be 0 when the library cannot tell, and the test is skipped then too.
    if (std::thread::hardware_concurrency() < 2) {
        GTEST_SKIP() << "one core: the caller computes every row itself";
    }
    // Row 1 takes until it is stopped (or ten seconds): the caller must not wait it out.
    struct Waiting : ScriptedProgress {
        void idle() override {
            // The third idle call raises the flag during the wait for row 1. The count checked at
            // the end must still be 3, so the caller may not idle again once the flag is up.
            if (++idles == 3) {
                breakRequested = 1;
            }
        }
        int idles = 0;
    } progress;
    ViewState view;
    view.drawState = dsDrawing;
    Bitmap bitmap;
    bitmap.setSize(8, 4);
    breakRequested = 0;
    // Atomic because the row function may set it on a worker thread. That function refers to
    // locals of this test, so no worker may still be running it when PublishRows returns.
    std::atomic<bool> stopSeen = false;
    PublishRows(
        bitmap, view, progress,
        [&](std::int32_t row, Colour* out, const std::atomic<bool>& stop) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (row == 1 && std::chrono::steady_clock::now() < until) {
                if (stop.load()) {
                    stopSeen = true;
                    // False reports the row as unfinished, so it must not be published. Row 1 is
                    // then still white, whatever was computed for the rows after it.
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::fill(out, out + 8, Colour(row));
            return true;
        },
        PixelCost::Heavy);
    EXPECT_EQ(progress.idles, 3);
    EXPECT_TRUE(stopSeen) << "the worker was told to stop, not waited out";
    EXPECT_EQ(bitmap.pixel(7, 0), Colour(0));
    EXPECT_EQ(bitmap.pixel(0, 1), kWhite);
    // The flag is global and would otherwise stay raised for later tests.
    breakRequested = 0;
}
