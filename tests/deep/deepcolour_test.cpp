// The deep renderer's colours: its values N, NF and DE against the MPFR brute force, and its
// coloured pictures (samples, tiles) against themselves.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "bruteforce.h"
#include "colouring.h"
#include "deeprender.h"
#include "nucleusref.h"
#include "orbit.h"
#include "palette.h"
#include "scripted_progress.h"

namespace {

struct ColourCase {
    const char* name;
    std::string centreX;
    std::string centreY;
    Extended widthX;
    std::int32_t cap;
};

// -2 - 2.5 * 10^-(k+2): just left of the tip of the antenna, pixels escaping after about k
// steps while the antenna's own row never escapes (the reference then rebases).
std::string LeftOfTip(int decimals) {
    return "-2." + std::string(std::size_t(decimals), '0') + "25";
}

const ColourCase kCases[] = {
    // Seahorse valley; pixels escape after about 9,000 steps.
    {"seahorse 1e-20", "-0.743643887037158704752191506114774",
     "0.131825904205311970493132056385139", 1e-20L, 12000},
    // Next to a minibrot of period 43 near -2, at a thousandth of its size.
    {"period 43 at 1e-53",
     "-1.999999999999999999999999808657529355879214776951494500467455053400674653089859951",
     "1.3040447662444374279717160363244151979155099828357308212460322427203736755817e-51", 1e-53L,
     20000},
    {"left of the tip at 1e-100", LeftOfTip(100), "1e-101", 1e-100L, 2000},
    // Past double's range: the 80-bit differences, and a derivative of about 1e330.
    {"left of the tip at 1e-330", LeftOfTip(330), "0", 1e-330L, 2000},
};

class DeepColourTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BuildPalettes();
        ClearReferenceOrbitCache();
        ClearNucleusReferenceCache();
        breakRequested = 0;
    }

    void setView(const ColourCase& c, std::int32_t w, std::int32_t h) {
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

    ViewState view;
    DeepCentre centre;
    ScriptedProgress progress;
};

TEST_F(DeepColourTest, ValuesAgreeWithTheBruteForce) {
    constexpr std::int32_t w = 24;
    constexpr std::int32_t h = 14;
    const struct {
        const char* name;
        DeepOptions options;
    } paths[] = {
        {"automatic at a nucleus", {}},
        {"80-bit with table at a nucleus",
         {DeepArithmetic::Extended, true, nullptr, DeepReference::Nucleus}},
        {"automatic at the centre",
         {DeepArithmetic::Automatic, true, nullptr, DeepReference::Centre}},
        {"80-bit without table at the centre",
         {DeepArithmetic::Extended, false, nullptr, DeepReference::Centre}},
    };
    for (const ColourCase& c : kCases) {
        setView(c, w, h);
        // Shading asks for the derivative; smooth colouring for the fraction.
        view.colours.colouring = Colouring::Smooth;
        view.colours.distanceShading = true;
        const DeepMapping map = DeepMapping::For(view, w, h);
        const long bits = BruteForceBits(view, centre, w, h);
        std::vector<PixelValues> brute;
        std::int32_t escaped = 0;
        for (std::int32_t r = 0; r < h; ++r) {
            for (std::int32_t f = 0; f < w; ++f) {
                brute.push_back(BruteForceValues(centre, map.dx(f), map.dy(r), c.cap, view.limit,
                                                 view.widthX / w, bits));
                escaped += brute.back().n != 0;
            }
        }
        // Each view has both escaping pixels and pixels of the set or near it.
        EXPECT_GT(escaped, w * h / 4) << c.name;
        for (const auto& path : paths) {
            Bitmap bitmap;
            bitmap.setSize(w, h);
            RawPicture raw;
            RenderColouredRowsDeep(bitmap, view, centre, progress, &raw, std::nullopt,
                                   path.options);
            ASSERT_EQ(raw.n.size(), brute.size());
            std::int32_t sameN = 0;
            for (std::size_t k = 0; k < brute.size(); ++k) {
                if (raw.n[k] != std::uint32_t(brute[k].n)) {
                    continue;
                }
                ++sameN;
                EXPECT_NEAR(raw.nf[k], brute[k].nf, 0.01)
                    << c.name << ", " << path.name << " #" << k;
                // The distance to 1% (the float of raw data keeps far more).
                EXPECT_NEAR(raw.de[k], brute[k].de, 0.01 * brute[k].de)
                    << c.name << ", " << path.name << " #" << k;
            }
            // At least 99.5% of the pixels: all but one of these 336.
            EXPECT_GE(sameN, w * h - 1) << c.name << ", " << path.name;
        }
    }
}

TEST_F(DeepColourTest, ColoursAgreeWithTheExactRenderersWhereBothReach) {
    // A shallow view, well within 80-bit reach: both renderers colour the same values the same
    // way, but for the rare pixel whose escape the 80-bit loop's rounding moves (deeper, where
    // the exact renderer's rounding grows over more steps, the deep renderer is the one that
    // agrees with the brute force).
    constexpr std::int32_t w = 32;
    constexpr std::int32_t h = 18;
    const ColourCase c{"seahorse 1e-3", "-0.743643887037158704752191506114774",
                       "0.131825904205311970493132056385139", 1e-3L, 1000};
    ColourSettings smooth;
    smooth.colouring = Colouring::Smooth;
    ColourSettings shaded = smooth;
    shaded.distanceShading = true;
    shaded.relief = true;
    shaded.samples = 2;
    for (const ColourSettings& colours : {smooth, shaded}) {
        setView(c, w, h);
        view.colours = colours;
        Bitmap exact;
        exact.setSize(w, h);
        RenderColouredRows(exact, view, progress);
        Bitmap deep;
        deep.setSize(w, h);
        RenderColouredRowsDeep(deep, view, centre, progress);
        std::int32_t close = 0;
        std::set<Colour> seen;
        for (std::int32_t r = 0; r < h; ++r) {
            for (std::int32_t f = 0; f < w; ++f) {
                const Colour a = exact.pixel(f, r);
                const Colour b = deep.pixel(f, r);
                seen.insert(a);
                close += std::abs(int(RedOf(a)) - int(RedOf(b))) <= 1 &&
                         std::abs(int(GreenOf(a)) - int(GreenOf(b))) <= 1 &&
                         std::abs(int(BlueOf(a)) - int(BlueOf(b))) <= 1;
            }
        }
        EXPECT_GT(seen.size(), 100u);
        // At least 99.5% of the pixels: all but two of these 576.
        EXPECT_GE(close, w * h - 2) << (colours.samples > 1 ? "shaded" : "smooth");
    }
}

TEST_F(DeepColourTest, PlainBandsThroughTheColouredPathDrawTheBandsPicture) {
    // The values' loop decides every escape as the bands' loop does: bands coloured from its N
    // are the bands picture, on every arithmetic.
    constexpr std::int32_t w = 24;
    constexpr std::int32_t h = 14;
    for (const ColourCase& c : kCases) {
        setView(c, w, h);
        for (const DeepArithmetic arithmetic :
             {DeepArithmetic::Automatic, DeepArithmetic::Extended, DeepArithmetic::Double}) {
            if (arithmetic == DeepArithmetic::Double && c.widthX < 1e-290L) {
                continue;  // offsets below double's range
            }
            const DeepOptions options{arithmetic, true, nullptr, DeepReference::Nucleus};
            Bitmap bands;
            bands.setSize(w, h);
            RenderRowsDeep(bands, view, centre, progress, options);
            Bitmap coloured;
            coloured.setSize(w, h);
            RawPicture raw;
            RenderColouredRowsDeep(coloured, view, centre, progress, &raw, std::nullopt, options);
            std::int32_t differing = 0;
            for (std::int32_t r = 0; r < h; ++r) {
                for (std::int32_t f = 0; f < w; ++f) {
                    differing += bands.pixel(f, r) != coloured.pixel(f, r);
                }
            }
            EXPECT_EQ(differing, 0) << c.name;
        }
    }
}

TEST_F(DeepColourTest, VectorLoopColoursWhatTheScalarLoopColours) {
    // Without raw data the vector loop draws, told the escapes in detail (with dz/dc when
    // shaded), also the samples of each pixel; an odd width leaves lanes idle at the end of
    // each row.
    constexpr std::int32_t w = 37;
    constexpr std::int32_t h = 11;
    ColourSettings smooth;
    smooth.colouring = Colouring::Smooth;
    ColourSettings shaded = smooth;
    shaded.distanceShading = true;
    shaded.relief = true;
    ColourSettings shadedBands;
    shadedBands.distanceShading = true;
    ColourSettings sampled = shaded;
    sampled.samples = 3;
    for (int k = 0; k < 3; ++k) {
        setView(kCases[k], w, h);
        for (const ColourSettings& colours : {smooth, shaded, shadedBands, sampled}) {
            view.colours = colours;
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
                    std::int32_t differing = 0;
                    std::set<Colour> seen;
                    for (std::int32_t r = 0; r < h; ++r) {
                        for (std::int32_t f = 0; f < w; ++f) {
                            differing += scalar.pixel(f, r) != vector.pixel(f, r);
                            seen.insert(scalar.pixel(f, r));
                        }
                    }
                    EXPECT_EQ(differing, 0)
                        << kCases[k].name << (table ? ", table" : "")
                        << (reference == DeepReference::Nucleus ? ", nucleus" : "")
                        << (colours.distanceShading ? ", shaded" : "") << ", samples "
                        << colours.samples;
                    EXPECT_GT(seen.size(), 20u) << kCases[k].name;
                }
            }
        }
    }
}

TEST_F(DeepColourTest, SamplesAreThePointsOfAFinerGrid) {
    // With 2 x 2 samples, the samples of pixel (f, r) are the pixels (2f + sx, 2r + sy) of the
    // same view drawn twice as wide and high: the average of those colours, to the rounding of
    // the offsets.
    constexpr std::int32_t w = 12;
    constexpr std::int32_t h = 7;
    setView(kCases[0], w, h);
    view.colours.colouring = Colouring::Smooth;
    Bitmap fine;
    fine.setSize(2 * w, 2 * h);
    RenderRowsDeep(fine, view, centre, progress);
    view.colours.samples = 2;
    Bitmap sampled;
    sampled.setSize(w, h);
    RenderRowsDeep(sampled, view, centre, progress);
    const ColouredRows rows{w, 2, PixelColourer(view.colours, activePalette, activeShift), nullptr};
    std::int32_t off = 0;
    for (std::int32_t r = 0; r < h; ++r) {
        for (std::int32_t f = 0; f < w; ++f) {
            ColourValue colours[4];
            for (int k = 0; k < 4; ++k) {
                const Colour c = fine.pixel(2 * f + k % 2, 2 * r + k / 2);
                colours[k] = {double(RedOf(c)), double(GreenOf(c)), double(BlueOf(c))};
            }
            const Colour expected = rows.average(colours);
            const Colour got = sampled.pixel(f, r);
            off += std::abs(int(RedOf(expected)) - int(RedOf(got))) > 1 ||
                   std::abs(int(GreenOf(expected)) - int(GreenOf(got))) > 1 ||
                   std::abs(int(BlueOf(expected)) - int(BlueOf(got))) > 1;
        }
    }
    EXPECT_EQ(off, 0);
}

TEST_F(DeepColourTest, TileIsTheWindowOfTheWholePicture) {
    constexpr std::int32_t w = 24;
    constexpr std::int32_t h = 14;
    for (const ColourCase& c : {kCases[0], kCases[3]}) {
        setView(c, w, h);
        view.colours.colouring = Colouring::Smooth;
        view.colours.distanceShading = true;
        view.colours.relief = true;
        view.colours.samples = 2;
        Bitmap whole;
        whole.setSize(w, h);
        RawPicture wholeRaw;
        RenderColouredRowsDeep(whole, view, centre, progress, &wholeRaw);
        const PixelWindow window{w, h, 7, 5};
        Bitmap tile;
        tile.setSize(10, 6);
        RawPicture tileRaw;
        RenderColouredRowsDeep(tile, view, centre, progress, &tileRaw, window);
        for (std::int32_t r = 0; r < tile.height(); ++r) {
            for (std::int32_t f = 0; f < tile.width(); ++f) {
                EXPECT_EQ(tile.pixel(f, r), whole.pixel(f + 7, r + 5)) << c.name;
                const std::size_t t = std::size_t(r * tile.width() + f);
                const std::size_t k = std::size_t((r + 5) * w + f + 7);
                EXPECT_EQ(tileRaw.n[t], wholeRaw.n[k]);
                EXPECT_EQ(tileRaw.nf[t], wholeRaw.nf[k]);
                EXPECT_EQ(tileRaw.de[t], wholeRaw.de[k]);
            }
        }
        // The tile without raw data, through RenderRowsDeep, is the same.
        Bitmap plain;
        plain.setSize(10, 6);
        RenderRowsDeep(plain, view, centre, progress, window);
        for (std::int32_t r = 0; r < tile.height(); ++r) {
            for (std::int32_t f = 0; f < tile.width(); ++f) {
                EXPECT_EQ(plain.pixel(f, r), tile.pixel(f, r)) << c.name;
            }
        }
    }
}

}  // namespace
