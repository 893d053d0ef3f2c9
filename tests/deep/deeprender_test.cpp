#include "deeprender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "bruteforce.h"
#include "nucleus.h"
#include "nucleusref.h"
#include "orbit.h"
#include "palette.h"
#include "scripted_progress.h"

namespace {

// -2 - 2^-k as text: a point just left of the tip of the set's antenna, whose orbit escapes
// after about k / 2 steps, while the antenna to its right never escapes.
std::string LeftOfTip(int decimals) {
    return "-2." + std::string(std::size_t(decimals), '0') + "25";
}

struct DeepCase {
    const char* name;
    std::string centreX;
    std::string centreY;
    Extended widthX;
    std::int32_t cap;
};

const DeepCase kCases[] = {
    // Seahorse valley; pixels escape after about 9,000 steps.
    {"seahorse 1e-20", "-0.743643887037158704752191506114774",
     "0.131825904205311970493132056385139", 1e-20L, 12000},
    // Next to a minibrot of period 43 near -2, at a thousandth of its size: 2,000 to 10,000.
    {"period 43 at 1e-53",
     "-1.999999999999999999999999808657529355879214776951494500467455053400674653089859951",
     "1.3040447662444374279717160363244151979155099828357308212460322427203736755817e-51", 1e-53L,
     20000},
    // A reference that escapes early while the antenna's row never escapes: rebasing.
    {"left of the tip at 1e-18", LeftOfTip(18), "0", 1e-18L, 2000},
    // Past double's range: the 80-bit differences.
    {"left of the tip at 1e-330", LeftOfTip(330), "0", 1e-330L, 2000},
};

class DeepRenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BuildPalettes();
        ClearReferenceOrbitCache();
        ClearNucleusReferenceCache();
        breakRequested = 0;
    }

    void setView(const DeepCase& c, std::int32_t w, std::int32_t h) {
        view.FormCreate();
        view.widthX = c.widthX;
        view.heightY = c.widthX * h / w;
        view.maxIterations = c.cap;
        view.drawState = dsDrawing;
        centre = {BigFloat::FromText(c.centreX, 1200), BigFloat::FromText(c.centreY, 1200)};
        const long bits = centre.precisionFor(view.widthX, view.heightY, w, h);
        centre.x.setPrecision(bits);
        centre.y.setPrecision(bits);
        view.centrumX = centre.x.toExtended();
        view.centrumY = centre.y.toExtended();
    }

    static void paint(Bitmap& bitmap, Colour colour) {
        for (std::int32_t r = 0; r < bitmap.height(); ++r) {
            for (std::int32_t c = 0; c < bitmap.width(); ++c) {
                bitmap.setPixel(c, r, colour);
            }
        }
    }

    static std::int64_t differing(const Bitmap& a, const Bitmap& b) {
        std::int64_t n = 0;
        for (std::int32_t r = 0; r < a.height(); ++r) {
            for (std::int32_t c = 0; c < a.width(); ++c) {
                n += a.pixel(c, r) != b.pixel(c, r);
            }
        }
        return n;
    }

    ViewState view;
    DeepCentre centre;
    ScriptedProgress progress;
};

TEST_F(DeepRenderTest, AgreesWithTheBruteForce) {
    constexpr std::int32_t w = 24;
    constexpr std::int32_t h = 14;
    for (const DeepCase& c : kCases) {
        setView(c, w, h);
        Bitmap brute;
        brute.setSize(w, h);
        RenderRowsBruteForce(brute, view, centre, progress, BruteForceBits(view, centre, w, h));
        const struct {
            const char* name;
            DeepOptions options;
        } paths[] = {
            {"automatic at the centre",
             {DeepArithmetic::Automatic, true, nullptr, DeepReference::Centre}},
            {"80-bit at the centre",
             {DeepArithmetic::Extended, false, nullptr, DeepReference::Centre}},
            {"80-bit with table at the centre",
             {DeepArithmetic::Extended, true, nullptr, DeepReference::Centre}},
            {"automatic at a nucleus",
             {DeepArithmetic::Automatic, true, nullptr, DeepReference::Nucleus}},
            {"80-bit at a nucleus",
             {DeepArithmetic::Extended, false, nullptr, DeepReference::Nucleus}},
            {"80-bit with table at a nucleus",
             {DeepArithmetic::Extended, true, nullptr, DeepReference::Nucleus}},
        };
        for (const auto& path : paths) {
            Bitmap deep;
            deep.setSize(w, h);
            paint(deep, kWhite);
            RenderRowsDeep(deep, view, centre, progress, path.options);
            // At least 99.5% of the pixels: one of these 336.
            EXPECT_LE(differing(deep, brute), 1) << c.name << ", " << path.name;
        }
    }
}

TEST_F(DeepRenderTest, LimitsBelowEveryValueOfTheOrbitEscapeAtTheFirstStep) {
    // Every |z|^2 exceeds a negative limit: each pixel escapes on its first step, as in the
    // plain loop, and the reference orbit ends at once.
    constexpr std::int32_t w = 16;
    constexpr std::int32_t h = 9;
    for (const Extended limit : {-1.0L, -1e300L, 0.0L}) {
        setView(kCases[0], w, h);
        view.limit = limit;
        Bitmap brute;
        brute.setSize(w, h);
        RenderRowsBruteForce(brute, view, centre, progress, BruteForceBits(view, centre, w, h));
        for (const DeepArithmetic arithmetic :
             {DeepArithmetic::Automatic, DeepArithmetic::Extended, DeepArithmetic::Double}) {
            Bitmap deep;
            deep.setSize(w, h);
            RenderRowsDeep(deep, view, centre, progress,
                           {arithmetic, true, nullptr, DeepReference::Centre});
            EXPECT_EQ(differing(deep, brute), 0) << double(limit);
        }
        EXPECT_EQ(brute.pixel(3, 3), activePalette[1]) << double(limit);
    }
}

TEST_F(DeepRenderTest, NucleusReferenceIsFoundNearTheViews) {
    constexpr std::int32_t w = 24;
    constexpr std::int32_t h = 14;
    // The periods of the references the cases above draw with at a nucleus: the seahorse
    // view holds the period-8007 nucleus; the others take nuclei of the real axis or of the
    // period-43 minibrot's own copies within 4 radii.
    const std::int64_t periods[] = {8007, 1505, 33, 551};
    for (std::size_t k = 0; k < std::size(kCases); ++k) {
        setView(kCases[k], w, h);
        const DeepMapping map = DeepMapping::For(view, w, h);
        const std::optional<NucleusReference> r = CachedNucleusReference(
            centre.x, centre.y, centre.x.precision() + 64, std::hypot(map.halfX, map.halfY),
            kCases[k].cap, [](float) { return true; });
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->found ? r->period : 0, periods[k]) << kCases[k].name;
    }
}

TEST_F(DeepRenderTest, ViewReferenceTakesTheCentreOverANucleusBesideTheView) {
    constexpr std::int32_t w = 24;
    constexpr std::int32_t h = 14;
    // Near the seahorse valley, 1e-30 wide: pixels escape after 9,446 to 11,787 steps, the
    // centre after 9,798; the lowest period (9394) belongs to a minibrot 1.5 radii off, whose
    // orbit the pixels leave as soon as the centre's, and from farther off.
    const DeepCase boundary{"boundary 1e-30", "-0.743643887037158704752", "0.131825904205311970493",
                            1e-30L, 20000};
    const struct {
        const DeepCase& view;
        std::int64_t nucleusPeriod;  // of CachedNucleusReference
        std::int64_t period;         // of CachedViewReference: 0 for the centre
    } cases[] = {
        {boundary, 9394, 0},
        // Nuclei in the view's disc.
        {kCases[0], 8007, 8007},
        {kCases[2], 33, 33},
        {kCases[3], 551, 551},
        // Just beyond it (1.05 radii), while the centre outlasts one and a half periods: kept.
        {kCases[1], 1505, 1505},
    };
    for (const auto& c : cases) {
        setView(c.view, w, h);
        const DeepMapping map = DeepMapping::For(view, w, h);
        const Extended radius = std::hypot(map.halfX, map.halfY);
        const long bits = centre.x.precision() + 64;
        const auto keepGoing = [](float) { return true; };
        const std::optional<NucleusReference> nucleus =
            CachedNucleusReference(centre.x, centre.y, bits, radius, c.view.cap, keepGoing);
        const std::optional<NucleusReference> chosen = CachedViewReference(
            centre.x, centre.y, bits, radius, c.view.cap, c.view.cap, view.limit, keepGoing);
        ASSERT_TRUE(nucleus.has_value() && chosen.has_value());
        EXPECT_EQ(nucleus->found ? nucleus->period : 0, c.nucleusPeriod) << c.view.name;
        EXPECT_EQ(chosen->found ? chosen->period : 0, c.period) << c.view.name;
        if (c.period == 0) {
            // The renderer draws from the centre: the same picture with the same counts.
            DeepStats stats[2];
            Bitmap pictures[2];
            const DeepReference references[] = {DeepReference::Centre, DeepReference::Nucleus};
            for (int k = 0; k < 2; ++k) {
                pictures[k].setSize(w, h);
                RenderRowsDeep(pictures[k], view, centre, progress,
                               {DeepArithmetic::Automatic, true, &stats[k], references[k]});
            }
            EXPECT_EQ(differing(pictures[0], pictures[1]), 0) << c.view.name;
            EXPECT_EQ(stats[0].stepped.load(), stats[1].stepped.load()) << c.view.name;
            EXPECT_EQ(stats[0].skipped.load(), stats[1].skipped.load()) << c.view.name;
        }
    }
}

TEST_F(DeepRenderTest, VectorLoopDrawsWhatTheScalarLoopDraws) {
    // An odd width leaves lanes idle at the end of each row.
    constexpr std::int32_t w = 37;
    constexpr std::int32_t h = 11;
    for (int k = 0; k < 3; ++k) {
        setView(kCases[k], w, h);
        for (bool table : {false, true}) {
            for (DeepReference reference : {DeepReference::Centre, DeepReference::Nucleus}) {
                Bitmap scalar;
                scalar.setSize(w, h);
                RenderRowsDeep(scalar, view, centre, progress,
                               {DeepArithmetic::Double, table, nullptr, reference});
                Bitmap vector;
                vector.setSize(w, h);
                RenderRowsDeep(vector, view, centre, progress,
                               {DeepArithmetic::DoubleVector, table, nullptr, reference});
                EXPECT_EQ(differing(scalar, vector), 0)
                    << kCases[k].name << (table ? ", table" : "")
                    << (reference == DeepReference::Nucleus ? ", at a nucleus" : "");
            }
        }
    }
}

// The nucleus of the given period nearest the seed, as text.
std::pair<std::string, std::string> NucleusNear(const char* x, const char* y, std::int64_t period) {
    const NucleusResult n = FindNucleus(BigFloat::FromText(x, 1200), BigFloat::FromText(y, 1200),
                                        period, [](float) { return true; });
    EXPECT_EQ(n.status, NucleusStatus::Found);
    return {n.x.toText(), n.y.toText()};
}

TEST_F(DeepRenderTest, InteriorPixelsAgreeWithTheBruteForceWithoutIteratingToTheCap) {
    // Views centred on the nuclei of the minibrots of periods 43 (size 9.9e-51) and 77
    // (1.1e-91) near -2, twice their size wide: mostly the minibrot's cardioid and bulbs, with
    // its boundary. Interior pixels settle on their cycle within a few thousand steps, so most
    // of the cap is passed over as whole turns, and the answer is still the cap's.
    constexpr std::int32_t w = 16;
    constexpr std::int32_t h = 10;
    const auto n43 = NucleusNear(
        "-1.999999999999999999999999808657529355879214776951494500467455053400674653089859951", "0",
        43);
    const auto n77 = NucleusNear(
        "-1.99999999999999999999999999999999999999999999935170649262156371162238767763662797817"
        "44",
        "0", 77);
    const DeepCase cases[] = {
        {"period 43 interior", n43.first, n43.second, 2e-50L, 30000},
        {"period 77 interior", n77.first, n77.second, 2.2e-91L, 30000},
    };
    for (const DeepCase& c : cases) {
        setView(c, w, h);
        Bitmap brute;
        brute.setSize(w, h);
        RenderRowsBruteForce(brute, view, centre, progress, BruteForceBits(view, centre, w, h));
        std::int64_t inside = 0;
        for (std::int32_t r = 0; r < h; ++r) {
            for (std::int32_t f = 0; f < w; ++f) {
                inside += brute.pixel(f, r) == activePalette[48];
            }
        }
        // Palette entry 48 is the set's colour.
        EXPECT_GE(inside, w * h / 3) << c.name;
        EXPECT_LT(inside, w * h) << c.name;
        const struct {
            const char* name;
            DeepArithmetic arithmetic;
            bool table;
            DeepReference reference;
        } paths[] = {
            {"automatic at a nucleus", DeepArithmetic::Automatic, true, DeepReference::Nucleus},
            {"checked double at a nucleus", DeepArithmetic::Double, true, DeepReference::Nucleus},
            {"80-bit at a nucleus", DeepArithmetic::Extended, true, DeepReference::Nucleus},
            {"80-bit without table at a nucleus", DeepArithmetic::Extended, false,
             DeepReference::Nucleus},
            {"automatic at the centre", DeepArithmetic::Automatic, true, DeepReference::Centre},
        };
        for (const auto& path : paths) {
            DeepStats stats;
            Bitmap deep;
            deep.setSize(w, h);
            paint(deep, kWhite);
            RenderRowsDeep(deep, view, centre, progress,
                           {path.arithmetic, path.table, &stats, path.reference});
            // At least 99.5% of the pixels: none of these 160.
            EXPECT_EQ(differing(deep, brute), 0) << c.name << ", " << path.name;
            if (path.reference == DeepReference::Nucleus) {
                // A good part of the interior's steps passed over (pixels near the boundary
                // settle slowly).
                EXPECT_GT(stats.cycled.load(), inside * (c.cap / 4)) << c.name << ", " << path.name;
            }
        }
    }
}

TEST_F(DeepRenderTest, CapsPastTwoToTheTwentyStayWithinTheStatedMemory) {
    // A view well inside the period-43 minibrot: every pixel is in the set whatever the cap.
    constexpr std::int32_t w = 16;
    constexpr std::int32_t h = 10;
    const auto n43 = NucleusNear(
        "-1.999999999999999999999999808657529355879214776951494500467455053400674653089859951", "0",
        43);
    const struct {
        std::int32_t cap;
        DeepReference reference;
        std::int64_t orbitPoints;  // the most the orbit may hold
    } cases[] = {
        // The centre's orbit never escapes: it stops at kMaxOrbitLength points and the pixels
        // go on from its start.
        {3000000, DeepReference::Centre, kMaxOrbitLength},
        // One period and one point, whatever the cap.
        {3000000, DeepReference::Nucleus, 44},
        {2147483647, DeepReference::Nucleus, 44},
    };
    for (const auto& c : cases) {
        ReleaseDeepCaches();
        setView({"inside", n43.first, n43.second, 1e-60L, c.cap}, w, h);
        Bitmap deep;
        deep.setSize(w, h);
        paint(deep, kWhite);
        DeepOptions options;
        options.reference = c.reference;
        options.availableMemory = std::uint64_t(1) << 40;
        RenderRowsDeep(deep, view, centre, progress, options);
        for (std::int32_t r = 0; r < h; ++r) {
            for (std::int32_t f = 0; f < w; ++f) {
                ASSERT_EQ(deep.pixel(f, r), activePalette[48]) << c.cap << " " << f << "," << r;
            }
        }
        const std::uint64_t held = DeepCachedBytes();
        EXPECT_GT(held, 0u) << c.cap;
        EXPECT_LE(held, DeepReferenceBytes(c.orbitPoints)) << c.cap;
    }
    // Going to a view that is not deep releases them.
    ReleaseDeepCaches();
    EXPECT_EQ(DeepCachedBytes(), 0u);
}

TEST_F(DeepRenderTest, RefusesWhenTheOrbitAndTablesCannotFit) {
    constexpr std::int32_t w = 8;
    constexpr std::int32_t h = 5;
    const auto n43 = NucleusNear(
        "-1.999999999999999999999999808657529355879214776951494500467455053400674653089859951", "0",
        43);
    setView({"inside", n43.first, n43.second, 1e-60L, 3000000}, w, h);
    // Enough for one period, far from enough for kMaxOrbitLength points.
    const std::uint64_t available = DeepReferenceBytes(kMaxOrbitLength) / 100;
    ASSERT_GT(available / 4 * 3, DeepReferenceBytes(44));
    Bitmap deep;
    deep.setSize(w, h);
    paint(deep, kWhite);
    DeepOptions options;
    options.reference = DeepReference::Centre;
    options.availableMemory = available;
    EXPECT_THROW(RenderRowsDeep(deep, view, centre, progress, options), std::bad_alloc);
    EXPECT_EQ(deep.pixel(0, 0), kWhite);
    EXPECT_EQ(ReferenceOrbitCacheBytes(), 0u);
    // At the nucleus the orbit is one period long: it fits.
    options.reference = DeepReference::Nucleus;
    RenderRowsDeep(deep, view, centre, progress, options);
    EXPECT_EQ(deep.pixel(0, 0), activePalette[48]);
}

TEST_F(DeepRenderTest, BruteForceIsSettledAtItsPrecision) {
    constexpr std::int32_t w = 12;
    constexpr std::int32_t h = 8;
    setView(kCases[1], w, h);
    const long bits = BruteForceBits(view, centre, w, h);
    for (std::int32_t r = 0; r < h; ++r) {
        for (std::int32_t f = 0; f < w; ++f) {
            const DeepMapping map = DeepMapping::For(view, w, h);
            EXPECT_EQ(
                BruteForceIndex(centre, map.dx(f), map.dy(r), view.maxIterations, view.limit, bits),
                BruteForceIndex(centre, map.dx(f), map.dy(r), view.maxIterations, view.limit,
                                bits + 128))
                << f << "," << r;
        }
    }
}

TEST_F(DeepRenderTest, EmptyBitmapDoesNothing) {
    setView(kCases[0], 10, 10);
    Bitmap empty;
    empty.setSize(0, 5);
    RenderRowsDeep(empty, view, centre, progress);
    EXPECT_TRUE(progress.log.empty());
}

TEST_F(DeepRenderTest, NotDrawingResetsReportsOnceAndSetsNoPixel) {
    setView(kCases[2], 6, 4);
    view.drawState = dsRestart;
    Bitmap bitmap;
    bitmap.setSize(6, 4);
    paint(bitmap, kWhite);
    RenderRowsDeep(bitmap, view, centre, progress);
    EXPECT_EQ(progress.log, (std::vector<std::string>{"reset", "report"}));
    EXPECT_EQ(bitmap.pixel(0, 0), kWhite);
}

TEST_F(DeepRenderTest, CancelDuringTheReferenceOrbit) {
    DeepCase longOrbit = kCases[0];
    longOrbit.cap = 30000;  // reports every 4,096 steps of the orbit
    setView(longOrbit, 8, 6);
    Bitmap bitmap;
    bitmap.setSize(8, 6);
    paint(bitmap, kWhite);
    progress.atReport[2] = [] { breakRequested = 1; };
    const DeepOptions atCentre{DeepArithmetic::Automatic, true, nullptr, DeepReference::Centre};
    RenderRowsDeep(bitmap, view, centre, progress, atCentre);
    EXPECT_EQ(progress.log, (std::vector<std::string>{"reset", "report", "report", "report"}));
    EXPECT_EQ(bitmap.pixel(0, 0), kWhite);

    // Nothing of the cut orbit is kept: the next drawing computes it in full, with its
    // reports, then the rows; the one after takes it from the cache and reports rows only.
    ScriptedProgress second;
    RenderRowsDeep(bitmap, view, centre, second, atCentre);
    EXPECT_EQ(second.fractions.size(), std::size_t(8 + 6));  // 30,002 steps: 8 reports
    EXPECT_NE(bitmap.pixel(7, 5), kWhite);
    ScriptedProgress third;
    RenderRowsDeep(bitmap, view, centre, third, atCentre);
    EXPECT_EQ(third.fractions.size(), std::size_t(6));
}

TEST_F(DeepRenderTest, CancelDuringTheNucleusSearch) {
    // The period-43 view's search (period 1,505) reports at its first step, then every few
    // hundred steps of the search and of Newton's method.
    setView(kCases[1], 8, 6);
    ClearNucleusReferenceCache();
    const DeepOptions atNucleus{DeepArithmetic::Automatic, true, nullptr, DeepReference::Nucleus};
    Bitmap bitmap;
    bitmap.setSize(8, 6);
    paint(bitmap, kWhite);
    progress.atReport[1] = [] { breakRequested = 1; };
    RenderRowsDeep(bitmap, view, centre, progress, atNucleus);
    EXPECT_EQ(progress.log, (std::vector<std::string>{"reset", "report", "report"}));
    EXPECT_EQ(bitmap.pixel(0, 0), kWhite);

    // Nothing of the cut search is kept: the next drawing searches again, computes the
    // nucleus's orbit (one period) and draws; the one after reports its rows only.
    ScriptedProgress second;
    RenderRowsDeep(bitmap, view, centre, second, atNucleus);
    EXPECT_GT(second.fractions.size(), std::size_t(2 + 6));
    EXPECT_NE(bitmap.pixel(7, 5), kWhite);
    ScriptedProgress third;
    RenderRowsDeep(bitmap, view, centre, third, atNucleus);
    EXPECT_EQ(third.fractions.size(), std::size_t(6));
}

TEST_F(DeepRenderTest, CancelDuringTheCentresProbe) {
    // The boundary view's nucleus lies beside it: the search takes the first half of the
    // fractions, the centre's orbit (up to one and a half periods) the second. A stop there
    // keeps nothing; the next search chooses the centre.
    const DeepCase boundary{"boundary 1e-30", "-0.743643887037158704752", "0.131825904205311970493",
                            1e-30L, 20000};
    setView(boundary, 16, 9);
    const DeepMapping map = DeepMapping::For(view, 16, 9);
    const Extended radius = std::hypot(map.halfX, map.halfY);
    const long bits = centre.x.precision() + 64;
    float last = 0;
    const std::optional<NucleusReference> stopped = CachedViewReference(
        centre.x, centre.y, bits, radius, boundary.cap, boundary.cap, view.limit, [&last](float f) {
            last = f;
            return f < 0.5f;
        });
    EXPECT_FALSE(stopped.has_value());
    EXPECT_EQ(last, 0.5f);
    const std::optional<NucleusReference> chosen =
        CachedViewReference(centre.x, centre.y, bits, radius, boundary.cap, boundary.cap,
                            view.limit, [](float) { return true; });
    ASSERT_TRUE(chosen.has_value());
    EXPECT_FALSE(chosen->found);
}

TEST_F(DeepRenderTest, ClickDuringTheRowsStopsAtTheNextRow) {
    setView(kCases[2], 10, 6);
    Bitmap bitmap;
    bitmap.setSize(10, 6);
    paint(bitmap, kWhite);
    RenderRowsDeep(bitmap, view, centre, progress);  // orbit now cached
    paint(bitmap, kWhite);
    ScriptedProgress clicked;
    clicked.atReport[3] = [this] { view.drawState = dsRestart; };
    RenderRowsDeep(bitmap, view, centre, clicked);
    EXPECT_EQ(clicked.fractions.size(), std::size_t(4));
    EXPECT_NE(bitmap.pixel(0, 2), kWhite);
    EXPECT_EQ(bitmap.pixel(0, 3), kWhite);
}

TEST(DeepViewTest, DeepWhereTheZoomFloorWouldStop) {
    ViewState view;
    view.FormCreate();
    EXPECT_FALSE(IsDeepView(view));
    view.centrumX = 1;
    view.centrumY = 1;
    view.widthX = 3e-17L;
    view.heightY = 1;
    EXPECT_TRUE(IsDeepView(view));
    view.widthX = 6e-17L;
    EXPECT_FALSE(IsDeepView(view));
    view.centrumY = 0;  // a zero coordinate sets no floor
    view.heightY = 1e-30L;
    EXPECT_FALSE(IsDeepView(view));
}

}  // namespace

// Views narrower than extended's range: their extents as texts, pixels a few thousand bits
// below 1e-4932 apart.
struct NarrowCase {
    const char* name;
    std::string centreX;
    std::string centreY;
    const char* widthX;
    const char* heightY;
    std::int32_t cap;
};

class NarrowRenderTest : public DeepRenderTest {
  protected:
    void setNarrowView(const NarrowCase& c, std::int32_t w, std::int32_t h) {
        view.FormCreate();
        view.exactWidthX = c.widthX;
        view.exactHeightY = c.heightY;
        view.widthX = 0;
        view.heightY = 0;
        view.maxIterations = c.cap;
        view.drawState = dsDrawing;
        const long bits = CentrePrecisionBelow(2, DeepExtents::Of(view).step(w, h).ilogb());
        centre = {BigFloat::FromText(c.centreX, bits), BigFloat::FromText(c.centreY, bits)};
        view.centrumX = centre.x.toExtended();
        view.centrumY = centre.y.toExtended();
    }
};

TEST_F(NarrowRenderTest, AgreesWithTheBruteForcePastTheExtendedFloor) {
    // Left of the tip, 8e-6001 wide: the row of the axis right of -2 never escapes, the others
    // after about 10,000 steps. Each pixel of the brute force takes 20,000-bit steps (about 0.4
    // s a pixel): it checks a diagonal, and every arithmetic path the whole picture.
    constexpr std::int32_t w = 8;
    constexpr std::int32_t h = 6;
    setNarrowView({"left of the tip", LeftOfTip(6000), "0", "8e-6001", "6e-6001", 20000}, w, h);
    ASSERT_TRUE(IsDeepView(view));
    const long bits = BruteForceBits(view, centre, w, h);
    ASSERT_GT(bits, 19900);
    const WideMapping map = WideMapping::For(view, PixelWindow{w, h, 0, 0});
    const struct {
        const char* name;
        DeepOptions options;
    } paths[] = {
        {"automatic at a nucleus", {}},
        {"automatic at the centre",
         {DeepArithmetic::Automatic, true, nullptr, DeepReference::Centre}},
        {"80-bit without table at the centre",
         {DeepArithmetic::Extended, false, nullptr, DeepReference::Centre}},
    };
    Bitmap first;
    for (const auto& path : paths) {
        Bitmap deep;
        deep.setSize(w, h);
        paint(deep, kWhite);
        RenderRowsDeep(deep, view, centre, progress, path.options);
        if (first.empty()) {
            first = deep;
            std::int64_t escaped = 0;
            for (std::int32_t r = 0; r < h; ++r) {
                for (std::int32_t f = 0; f < w; ++f) {
                    escaped += deep.pixel(f, r) != activePalette[48];
                }
            }
            EXPECT_GT(escaped, w * h / 2);
            EXPECT_LT(escaped, w * h);
            for (std::int32_t f = 0; f < w; ++f) {
                const std::int32_t r = f * (h - 1) / (w - 1);
                const std::int32_t brute = BruteForceIndex(centre, map.dx(f), map.dy(r),
                                                           view.maxIterations, view.limit, bits);
                EXPECT_EQ(deep.pixel(f, r), activePalette[std::size_t(brute)]) << f << "," << r;
            }
        }
        EXPECT_EQ(differing(deep, first), 0) << path.name;
    }
}

TEST_F(NarrowRenderTest, ViewsNearTheNarrowestDrawAndStopAsOthersDo) {
    // 1e-100000 wide outside the set, where every pixel escapes after a few steps (a view of
    // the boundary there needs an orbit of 166,000 steps at 330,000 bits: minutes).
    constexpr std::int32_t w = 12;
    constexpr std::int32_t h = 6;
    setNarrowView({"outside", "0.3", "0.01", "1e-100000", "5e-100001", 1000}, w, h);
    Bitmap deep;
    deep.setSize(w, h);
    paint(deep, kWhite);
    RenderRowsDeep(deep, view, centre, progress);
    const long bits = BruteForceBits(view, centre, w, h);
    ASSERT_GT(bits, 332000);
    const WideMapping map = WideMapping::For(view, PixelWindow{w, h, 0, 0});
    for (const auto& [f, r] : {std::pair{0, 0}, std::pair{11, 5}, std::pair{6, 3}}) {
        const std::int32_t brute =
            BruteForceIndex(centre, map.dx(f), map.dy(r), view.maxIterations, view.limit, bits);
        EXPECT_EQ(deep.pixel(f, r), activePalette[std::size_t(brute)]) << f << "," << r;
        EXPECT_NE(brute, 48);
    }
    // A stop at the first report leaves the rows undrawn.
    Bitmap stopped;
    stopped.setSize(w, h);
    paint(stopped, kWhite);
    progress.everyReport = [](int) { breakRequested = 1; };
    RenderRowsDeep(stopped, view, centre, progress);
    progress.everyReport = nullptr;
    breakRequested = 0;
    EXPECT_EQ(stopped.pixel(w - 1, h - 1), kWhite);
}

TEST_F(NarrowRenderTest, ColoursComeFromTheSameEscapesWithTheirDistances) {
    constexpr std::int32_t w = 8;
    constexpr std::int32_t h = 6;
    setNarrowView({"left of the tip", LeftOfTip(6000), "0", "8e-6001", "6e-6001", 20000}, w, h);
    const DeepOptions centreReference{DeepArithmetic::Automatic, true, nullptr,
                                      DeepReference::Centre};
    Bitmap bands;
    bands.setSize(w, h);
    RenderRowsDeep(bands, view, centre, progress, centreReference);
    view.colours.colouring = Colouring::Smooth;
    view.colours.distanceShading = true;
    Bitmap coloured;
    coloured.setSize(w, h);
    RawPicture raw;
    RenderColouredRowsDeep(coloured, view, centre, progress, &raw, std::nullopt, centreReference);
    ASSERT_EQ(raw.n.size(), std::size_t(w * h));
    std::int64_t escaped = 0;
    for (std::int32_t r = 0; r < h; ++r) {
        for (std::int32_t f = 0; f < w; ++f) {
            const std::size_t k = std::size_t(r * w + f);
            if (raw.n[k] == 0) {
                EXPECT_EQ(bands.pixel(f, r), activePalette[48]) << f << "," << r;
                continue;
            }
            ++escaped;
            EXPECT_GT(raw.n[k], 9000u);
            EXPECT_EQ(bands.pixel(f, r), activePalette[raw.n[k] % 48]) << f << "," << r;
            EXPECT_GE(raw.nf[k], 0.0f);
            EXPECT_LE(raw.nf[k], 1.0f);
            // The distance in pixels: pixels of the antenna's neighbourhood lie within a few
            // of it.
            EXPECT_GT(raw.de[k], 0.0f) << f << "," << r;
            EXPECT_LT(raw.de[k], 100.0f) << f << "," << r;
        }
    }
    EXPECT_GT(escaped, w * h / 2);
}
