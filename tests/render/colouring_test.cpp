// Colouring beyond the bands against a plain per-pixel computation of its definitions: the
// escape loop with its derivative in 80-bit steps, then the colour formulas written out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "colouring.h"
#include "drawing_view.h"
#include "escape.h"
#include "escape_kernel.h"
#include "gradient.h"
#include "palette.h"
#include "pixelvalues.h"
#include "quiet_progress.h"
#include "render.h"

namespace {

// The reference result for one pixel. All zeros, the default, stands for a point that counts as
// inside the set.
struct Plain {
    std::int32_t n = 0;
    long double nf = 0;
    long double de = 0;
};

// The definitions, step by step: z starts at c, dz/dc at 1; dz <- 2 z dz + 1, then z <- z^2 + c;
// escape when limit < |z|^2; the cap (also an escape on its own step) gives N = 0.
Plain PlainValues(Extended x, Extended y, std::int32_t cap, Extended limit, Extended pixelWidth) {
    Extended zr = x, zi = y, dr = 1, di = 0;
    for (std::int32_t i = 1;; ++i) {
        // Both parts of the new derivative need the z from before this step, so they are computed
        // first and stored only after z has moved on.
        const Extended ndr = 2 * (zr * dr - zi * di) + 1;
        const Extended ndi = 2 * (zr * di + zi * dr);
        // The imaginary part below needs the old real part, which the next line overwrites.
        const Extended t = zr;
        zr = zr * zr - zi * zi + x;
        zi = 2 * t * zi + y;
        dr = ndr;
        di = ndi;
        const Extended m = zr * zr + zi * zi;
        if (limit < m) {
            // An infinite |z|^2 has no usable logarithm, so it counts as N = 0, like an escape on
            // the cap's own step.
            if (i == cap || std::isinf(m)) {
                return {};
            }
            // NF falls from 1 at m = limit to 0 at m = limit^2, where the ratio of the logarithms
            // is 2. With limit 20 and m = 25 the ratio is 1.0745 and NF about 0.896. For a limit
            // of 1 or less ln(limit) is not positive, so the formula does not apply and NF is 0.
            long double nf = limit > 1 ? 1 - std::log2(std::log(m) / std::log(limit)) : 0;
            // A step that overshoots limit^2 would give a negative value. The upper bound is the
            // largest number below 1, so in exact terms N + NF stays below N + 1.
            nf = std::clamp<long double>(nf, 0, std::nextafter(1.0L, 0.0L));
            // The distance estimate 2 |z| ln|z| / |dz/dc|, divided by the pixel's width so that it
            // counts in pixels.
            const long double de = 2 * std::sqrt(m) * std::log(std::sqrt(m)) /
                                   std::sqrt(dr * dr + di * di) / pixelWidth;
            return {i, nf, de};
        }
        if (i == cap) {
            return {};
        }
    }
}

// Views where every kind of pixel shows: the whole set, the seahorse valley's filaments, a
// small limit (points that start outside), and a cap low enough that many escape on it.
std::vector<ViewState> Views() {
    // The order matters: several tests take Views()[1], the valley view, by its index.
    return {DrawingView(-0.3L, 0, 4, 3, 200),
            DrawingView(-0.7453L, 0.1127L, 6.5e-3L, 4.9e-3L, 1000),
            DrawingView(-0.5L, 0, 5, 4, 60, 50), DrawingView(-0.3L, 0, 4, 3, 7)};
}

Bitmap Draw(const ViewState& view, std::int32_t width, std::int32_t height,
            RawPicture* raw = nullptr) {
    QuietProgress quiet;
    Bitmap bitmap;
    bitmap.setSize(width, height);
    // Asking for raw values picks the coloured path even for plain bands, which lets a test draw
    // the same view both ways and compare.
    if (raw != nullptr) {
        RenderColouredRows(bitmap, view, quiet, raw);
    } else {
        RenderRows(bitmap, view, quiet);
    }
    return bitmap;
}

::testing::AssertionResult WithinOne(Colour got, long double r, long double g, long double b) {
    const auto off = [](unsigned channel, long double want) {
        return std::fabs((long double)channel - want) > 1.0L;
    };
    if (off(RedOf(got), r) || off(GreenOf(got), g) || off(BlueOf(got), b)) {
        return ::testing::AssertionFailure()
               << "got " << RedOf(got) << "," << GreenOf(got) << "," << BlueOf(got) << " want " << r
               << "," << g << "," << b;
    }
    return ::testing::AssertionSuccess();
}

TEST(PixelValues, AgreeWithTheEscapeIndexAndThePlainLoop) {
    for (const ViewState& view : Views()) {
        for (std::int32_t row = 0; row < 37; ++row) {
            for (std::int32_t column = 0; column < 53; ++column) {
                const PlaneMapping map = PlaneMapping::For(view, 53, 37);
                const Extended x = map.x(column), y = map.y(row);
                const Extended pixel = view.widthX / 53;
                const Plain plain = PlainValues(x, y, view.maxIterations, view.limit, pixel);
                // The count and the fraction have to come out right whether or not the derivative
                // is asked for; the distance is compared only where it was requested.
                for (PixelNeeds needs : {PixelNeeds::Count, PixelNeeds::Derivative}) {
                    const PixelValues v =
                        ComputePixelValues(x, y, view.maxIterations, view.limit, pixel, needs);
                    const std::int32_t index = EscapeIndex(x, y, view.maxIterations, view.limit);
                    // EscapeIndex keeps 48 for the set and gives the count modulo 48 otherwise, so
                    // N = 48 has index 0 and N = 100 has index 4.
                    ASSERT_EQ(v.n == 0 ? 48 : v.n % 48, index) << x << " " << y;
                    ASSERT_EQ(v.n, plain.n) << x << " " << y;
                    ASSERT_NEAR(v.nf, double(plain.nf), 1e-7) << x << " " << y;
                    if (needs == PixelNeeds::Derivative) {
                        // The tolerance is relative, because distances differ by many orders of
                        // magnitude; the tiny constant keeps it above zero where the distance is
                        // 0.
                        ASSERT_NEAR(v.de, double(plain.de), 1e-6 * double(plain.de) + 1e-30)
                            << x << " " << y;
                    }
                }
            }
        }
    }
}

TEST(PixelValues, EdgeCasesOfTheDefinitions) {
    // Escapes on the cap's own step: N = 0; c = 10 with limit 50 starts outside and escapes
    // on step 1 with |z|^2 = 12100 > 50^2, so NF clamps to 0; a limit of 1 gives NF = 0.
    EXPECT_EQ(ComputePixelValues(10, 0, 1, 50, 1, PixelNeeds::Derivative).n, 0);
    const PixelValues far = ComputePixelValues(10, 0, 100, 50, 1, PixelNeeds::Derivative);
    EXPECT_EQ(far.n, 1);
    EXPECT_EQ(far.nf, 0);
    EXPECT_EQ(ComputePixelValues(1, 0, 100, 1, 1, PixelNeeds::Count).nf, 0);
    // z = 1, 2, 5: |z|^2 = 4 does not escape a limit of 4; 25 does, with NF = 1 - log2(ln 25 /
    // ln 20) under a limit of 20.
    EXPECT_EQ(ComputePixelValues(1, 0, 100, 4, 1, PixelNeeds::Count).n, 2);
    EXPECT_NEAR(ComputePixelValues(1, 0, 100, 20, 1, PixelNeeds::Count).nf,
                1 - std::log2(std::log(25.0) / std::log(20.0)), 1e-15);
    // Inside the set: nothing but N = 0.
    const PixelValues inside =
        ComputePixelValues(-0.1L, 0.1L, 500, 1e20L, 1, PixelNeeds::Derivative);
    EXPECT_EQ(inside.n, 0);
    EXPECT_EQ(inside.de, 0);
}

TEST(PixelValues, SmoothFractionFollowsItsDefinitionOverEveryRange) {
    // m from just past the limit to beyond the double range, with mantissas on either side of
    // sqrt(2) and of a power of two, where the logarithm splits its argument.
    const long double limits[] = {1.0001L, 2, 4, 20, 1e20L, 1e300L, 1e1000L};
    const long double factors[] = {1 + 1e-12L, 1.0001L, 1.4142135L, 1.4142136L,
                                   1.9999999L, 2,       2.0000001L, 3.7L,
                                   1e5L,       1e100L,  1e300L,     1e4000L};
    for (const long double limit : limits) {
        const SmoothFractions fractions(limit);
        for (const long double factor : factors) {
            // The largest pair, 1e1000 times 1e4000, overflows even the 80-bit type. The formula
            // then yields minus infinity, which clamps to 0, so the code under test has to return
            // 0 for an infinite m too.
            const long double m = limit * factor;
            long double want = 1 - std::log2(std::log(m) / std::log(limit));
            want = std::clamp<long double>(want, 0, std::nextafter(1.0L, 0.0L));
            // m is rounded to a double, which moves ln m by up to 2^-53: much of a small ln m.
            const double tolerance = 2e-15 + 1e-15 / double(std::log(m));
            EXPECT_NEAR(fractions(m), double(want), tolerance) << double(limit) << " " << double(m);
            // The single call and the object prepared for one limit have to agree to the last bit,
            // not just within the tolerance.
            EXPECT_EQ(SmoothFraction(m, limit), fractions(m));
        }
    }
}

TEST(PixelValues, DerivativeValuesFollowTheirDefinitionAtTheEdgesOfTheDoubleRange) {
    // z, dz/dc and |z|^2 just inside and just outside the ranges that take the double path.
    struct Case {
        long double zr, zi, dr, di;
    };
    // Large and small entries come in pairs on either side of 1e70 and 1e-70, as do the pixel
    // widths below. Every case has |z|^2 above 1, so the logarithm, the distance and the tolerance
    // derived from it are not negative.
    const Case cases[] = {
        {3, -4, 1e69L, 2e68L},     {3, -4, 1e71L, 2e68L}, {3, -4, 1e-69L, -2e-69L},
        {3, -4, 1e-71L, 0},        {0, 1.2L, 5, -7},      {1e69L, 1e68L, 1, 1},
        {1e71L, 1e68L, 1, 1},      {1.1L, 0.3L, 0.5L, 2}, {-0.9L, 0.9L, 1e300L, 1e300L},
        {1e-3L, 1.05L, -3, 1e-80L}};
    for (const long double pixel : {1e-69L, 1e-71L, 0.01L, 1e69L, 1e71L}) {
        for (const Case& c : cases) {
            const long double m = c.zr * c.zr + c.zi * c.zi;
            PixelValues got;
            SetDerivativeValues(got, c.zr, c.zi, m, c.dr, c.di, pixel);
            const long double dz = std::sqrt(c.dr * c.dr + c.di * c.di);
            // The same distance as 2 |z| ln|z|, written with ln(|z|^2). For z = 3 - 4i, |z|^2 is
            // 25 and both forms give 5 ln 25 = 10 ln 5, about 16.09, before the divisions.
            const long double de = std::sqrt(m) * std::log(m) / dz / pixel;
            // The normal points along z divided by dz/dc. Multiplying z by the conjugate of dz/dc
            // gives the same direction without a division, and dividing by the length makes it a
            // unit vector.
            const long double ux = c.zr * c.dr + c.zi * c.di;
            const long double uy = c.zi * c.dr - c.zr * c.di;
            const long double length = std::sqrt(ux * ux + uy * uy);
            const auto where = ::testing::Message()
                               << double(c.zr) << " " << double(c.dr) << " " << double(pixel);
            // The distance needs a relative tolerance because of its huge range; where it falls
            // below the double range, both sides have to be exactly 0. The normal's parts lie
            // between -1 and 1, so a fixed tolerance is enough.
            EXPECT_NEAR(got.de, double(de), 1e-14 * double(de)) << where;
            EXPECT_NEAR(got.normalX, double(ux / length), 1e-14) << where;
            EXPECT_NEAR(got.normalY, double(uy / length), 1e-14) << where;
        }
    }
}

TEST(PixelValues, FinishedInBatchesAsOneByOne) {
    // Escapes of every kind in one batch, longer than the chunks the fractions are taken in:
    // the black of the set, |z|^2 beyond the double range, and ordinary ones.
    const ViewState view = DrawingView(-0.5L, 0, 5, 4, 60, 50);
    const PlaneMapping map = PlaneMapping::For(view, 151, 1);
    std::vector<PixelEscape> escapes;
    for (std::int32_t column = 0; column < 151; ++column) {
        escapes.push_back(ComputePixelEscape(map.x(column), map.y(0), view.maxIterations,
                                             view.limit, PixelNeeds::Derivative));
    }
    // These entries are set by hand, so the batch holds both special kinds whatever the view
    // yields at these columns, each with ordinary neighbours that it must not disturb.
    escapes[7] = {};
    escapes[70].n = 3;
    escapes[70].m = 1e4000L;
    // The second limit, 1, is the one for which NF is 0 by definition, so the batch has to handle
    // that case for all its entries too.
    for (const Extended limit : {view.limit, Extended(1)}) {
        const SmoothFractions fractions(limit);
        for (PixelNeeds needs : {PixelNeeds::Count, PixelNeeds::Derivative}) {
            std::vector<PixelValues> batch(escapes.size());
            FinishPixelValues(escapes.data(), batch.data(), escapes.size(), fractions, 0.01L,
                              needs);
            for (std::size_t k = 0; k < escapes.size(); ++k) {
                const PixelValues one = FinishPixelValues(escapes[k], fractions, 0.01L, needs);
                // Exact comparisons on purpose: a pixel's value may not depend on whether it was
                // finished alone or in a batch.
                ASSERT_EQ(batch[k].n, one.n) << k;
                ASSERT_EQ(batch[k].nf, one.nf) << k;
                ASSERT_EQ(batch[k].de, one.de) << k;
                ASSERT_EQ(batch[k].normalX, one.normalX) << k;
            }
        }
    }
}

TEST(SmoothColouring, ColouredInBatchesAsOneByOne) {
    // Counts across many cycles and at their edges (a fraction just below 1, a position that
    // rounds up to a whole number), the set's black, with shifts and offsets of either sign; more
    // of them than a batch's chunks, with a tail that the wider registers do not fill.
    std::vector<std::int32_t> n;
    std::vector<double> nf;
    for (std::int32_t k = 0; k < 203; ++k) {
        // Every 17th entry is a pixel of the set; the others jump around between 0 and 5002, so
        // neighbours in the batch fall into different cycles.
        n.push_back(k % 17 == 0 ? 0 : k * 977 % 5003);
        // The hexadecimal constant is the largest double below 1. The other fractions are
        // multiples of 0.618034 without their whole part, which spread over the range from 0 to 1.
        nf.push_back(k % 5 == 0 ? 0x1.fffffffffffffp-1 : std::fmod(k * 0.618034, 1.0));
    }
    // 47 plus the largest fraction below 1 has no double of its own and rounds to 48. With a cycle
    // of 48 and no shift that is one full turn, which has to wrap to the start and not run past
    // the last entry.
    n.push_back(47);
    nf.push_back(0x1.fffffffffffffp-1);
    for (const double offset : {0.0, -0.37, 12.5}) {
        for (const std::int32_t shift : {0, -7}) {
            ColourSettings settings;
            settings.colouring = Colouring::Smooth;
            // Without an offset the cycle has the palette's own 48 entries; with one it is 7.3, so
            // positions do not fall on entries.
            settings.cycle = offset == 0 ? 48 : 7.3;
            settings.offset = offset;
            const PixelColourer colourer(settings, basePalette, shift);
            std::vector<Colour> batch(n.size());
            colourer.smoothColours(n.data(), nf.data(), batch.data(), n.size());
            for (std::size_t k = 0; k < n.size(); ++k) {
                PixelValues values;
                values.n = n[k];
                values.nf = nf[k];
                ASSERT_EQ(batch[k], RoundedColour(colourer.colourOf(values)))
                    << k << " offset " << offset << " shift " << shift;
            }
        }
    }
}

TEST(SmoothColouring, HueCycleEqualsTheBlendOfNeighbouringEntries) {
    BuildPalettes();
    // Also limits whose escapes leave double's range, and one of 1 or less (NF = 0).
    std::vector<ViewState> views = Views();
    views.push_back(DrawingView(-0.3L, 0, 4, 3, 200, 1e4000L));
    views.push_back(DrawingView(-0.3L, 0, 4, 3, 200, 0.5L));
    for (std::int32_t shift : {0, 5, -3}) {
        // The shift is global state that Draw picks up by itself; the expected colours below add
        // the same shift to the position.
        ApplyColourShift(shift);
        for (ViewState view : views) {
            view.colours.colouring = Colouring::Smooth;
            const Bitmap picture = Draw(view, 61, 43);
            const PlaneMapping map = PlaneMapping::For(view, 61, 43);
            for (std::int32_t row = 0; row < 43; ++row) {
                for (std::int32_t column = 0; column < 61; ++column) {
                    const Plain v = PlainValues(map.x(column), map.y(row), view.maxIterations,
                                                view.limit, view.widthX / 61);
                    const Colour got = picture.pixel(column, row);
                    if (v.n == 0) {
                        ASSERT_EQ(got, 0u);
                        continue;
                    }
                    long double p = std::fmod(v.n + v.nf + shift, 48.0L);
                    // fmod keeps the sign of its first argument. With shift -3, N = 1 and NF =
                    // 0.25 the remainder is -1.75, which becomes 46.25: a blend of three quarters
                    // of entry 46 and one quarter of entry 47.
                    p += p < 0 ? 48 : 0;
                    const int k = int(std::floor(p));
                    const long double t = p - k;
                    // Entry 47 blends toward entry 0, so the cycle closes without a seam. The
                    // index k needs the modulo too, since a tiny negative remainder plus 48 can
                    // round to 48 itself.
                    const Colour a = basePalette[k % 48], b = basePalette[(k + 1) % 48];
                    ASSERT_TRUE(WithinOne(got, (1 - t) * RedOf(a) + t * RedOf(b),
                                          (1 - t) * GreenOf(a) + t * GreenOf(b),
                                          (1 - t) * BlueOf(a) + t * BlueOf(b)))
                        << "pixel " << column << "," << row << " shift " << shift;
                }
            }
        }
    }
    // Later tests compute their colours without a shift and rely on it being back at zero.
    ResetColourShift();
}

TEST(SmoothColouring, CycleLengthAndOffsetPlaceTheGradient) {
    // The greyscale gradient rises from black at 0 to white at 1/2 and falls back.
    BuildPalettes();
    ViewState view = Views()[1];
    view.colours.colouring = Colouring::Smooth;
    view.colours.gradient = *BuiltInGradient("greyscale");
    view.colours.cycle = 17.5;
    view.colours.offset = 0.3;
    const Bitmap picture = Draw(view, 40, 30);
    const PlaneMapping map = PlaneMapping::For(view, 40, 30);
    for (std::int32_t row = 0; row < 30; ++row) {
        for (std::int32_t column = 0; column < 40; ++column) {
            const Plain v = PlainValues(map.x(column), map.y(row), view.maxIterations, view.limit,
                                        view.widthX / 40);
            if (v.n == 0) {
                ASSERT_EQ(picture.pixel(column, row), 0u);
                continue;
            }
            // At N + NF = 35 this is 35 / 17.5 + 0.3 = 2.3, so u = 0.3 and the grey is 510 * 0.3 =
            // 153. The two slopes meet at u = 0.5 with 255.
            long double u = (v.n + v.nf) / 17.5L + 0.3L;
            u -= std::floor(u);
            const long double grey = u < 0.5L ? 510 * u : 510 * (1 - u);
            ASSERT_TRUE(WithinOne(picture.pixel(column, row), grey, grey, grey))
                << column << "," << row;
        }
    }
}

TEST(Colouring, BandsThroughTheColouredPathAreTheBandsPicture) {
    BuildPalettes();
    // A shift other than zero makes sure that both paths apply it; at zero a path that ignored it
    // would still match.
    ApplyColourShift(11);
    for (const ViewState& view : Views()) {
        const Bitmap bands = Draw(view, 47, 31);
        RawPicture raw;
        // Passing a RawPicture is what sends this second drawing through the coloured path; the
        // view itself is unchanged.
        const Bitmap coloured = Draw(view, 47, 31, &raw);
        for (std::int32_t row = 0; row < 31; ++row) {
            for (std::int32_t column = 0; column < 47; ++column) {
                ASSERT_EQ(coloured.pixel(column, row), bands.pixel(column, row));
            }
        }
    }
    ResetColourShift();
}

TEST(Colouring, RawValuesAreThePlainLoopsAtFloatPrecision) {
    // The distance is in the raw data whether or not the colours read it.
    for (ViewState view : Views()) {
        // The raw distance has to be present in both rounds, so leaving the derivative out because
        // no colour needs it would fail the second one.
        for (const bool shaded : {true, false}) {
            view.colours.distanceShading = shaded;
            view.colours.samples = 2;  // raw values stay those of the pixels' own points
            RawPicture raw;
            Draw(view, 33, 25, &raw);
            ASSERT_EQ(raw.width, 33);
            ASSERT_EQ(raw.height, 25);
            const PlaneMapping map = PlaneMapping::For(view, 33, 25);
            for (std::int32_t row = 0; row < 25; ++row) {
                for (std::int32_t column = 0; column < 33; ++column) {
                    const Plain v = PlainValues(map.x(column), map.y(row), view.maxIterations,
                                                view.limit, view.widthX / 33);
                    // The raw arrays run row by row without padding, one element per pixel.
                    const std::size_t k = std::size_t(row) * 33 + column;
                    ASSERT_EQ(raw.n[k], std::uint32_t(v.n));
                    // 1.2e-7 is about 2^-23, the step of a float just above 1. For the distance it
                    // is scaled by the value, so a pixel of the set has to hold exactly 0.
                    ASSERT_NEAR(raw.nf[k], float(v.nf), 1.2e-7f);
                    ASSERT_NEAR(raw.de[k], float(v.de), 1.2e-7f * float(v.de));
                }
            }
        }
    }
}

TEST(Colouring, ShadingFactors) {
    ColourSettings settings;
    settings.colouring = Colouring::Smooth;
    settings.gradient = *BuiltInGradient("greyscale");
    settings.cycle = 2;  // mu = 1 is the white at the middle of the cycle
    PixelValues white;
    white.n = 1;
    white.de = 1e9;
    white.normalX = -std::sqrt(0.5);  // facing the light at the upper left
    white.normalY = -std::sqrt(0.5);
    struct Case {
        bool distance, relief;
        double de, nx, ny, expected;
    };
    // Distance shading multiplies by tanh(de / 2): de = 2 gives 0.7616 and 0 gives black. Relief
    // multiplies by (dot + 1.5) / 2.5, where dot is the normal times the light direction: 1 facing
    // the light gives 255, -1 facing away gives 0.2 or 51, and the normal (1, 0) gives -0.7071 and
    // about 80.9. With both on, the factors multiply to about 61.6.
    const Case cases[] = {
        {false, false, 0, 0, 0, 255},
        {true, false, 1e9, 0, 0, 255},
        {true, false, 2, 0, 0, 255 * std::tanh(1.0)},
        {true, false, 0, 0, 0, 0},
        {false, true, 0, -std::sqrt(0.5), -std::sqrt(0.5), 255},
        {false, true, 0, std::sqrt(0.5), std::sqrt(0.5), 255 * 0.2},
        {false, true, 0, 1, 0, 255 * 1.5 / 2.5 - 255 * std::sqrt(0.5) / 2.5},
        {true, true, 2, 1, 0, 255 * std::tanh(1.0) * (1.5 - std::sqrt(0.5)) / 2.5},
    };
    for (const Case& c : cases) {
        settings.distanceShading = c.distance;
        settings.relief = c.relief;
        const PixelColourer colourer(settings, MakeBasePalette(), 0);
        PixelValues v = white;
        v.de = c.de;
        v.normalX = c.nx;
        v.normalY = c.ny;
        const ColourValue got = colourer.colourOf(v);
        EXPECT_NEAR(got.red, c.expected, 1e-9) << c.distance << c.relief << " " << c.de;
        // Either shading alone is enough to require the derivative; without both, the colourer
        // asks only for the count.
        EXPECT_EQ(colourer.needs(),
                  c.distance || c.relief ? PixelNeeds::Derivative : PixelNeeds::Count);
    }
    // The settings are still those of the last case, with both shadings on, so black here does not
    // come from shading being off.
    PixelValues inside;  // N = 0: black whatever the shading
    EXPECT_EQ(RoundedColour(PixelColourer(settings, MakeBasePalette(), 0).colourOf(inside)), 0u);
}

TEST(Colouring, SamplesAverageTheSubPixelColoursInLinearLight) {
    BuildPalettes();
    ViewState view = Views()[1];
    view.colours.colouring = Colouring::Smooth;
    // Relief makes the colour depend on the normal, so every sample needs its own derivative as
    // well as its count.
    view.colours.relief = true;
    for (std::int32_t k : {2, 3, 4}) {
        view.colours.samples = k;
        const Bitmap picture = Draw(view, 16, 12);
        const PlaneMapping map = PlaneMapping::For(view, 16, 12);
        const PixelColourer colourer(view.colours, activePalette, 0);
        for (std::int32_t row = 0; row < 12; ++row) {
            for (std::int32_t column = 0; column < 16; ++column) {
                long double sum[3] = {0, 0, 0};
                for (int sy = 0; sy < k; ++sy) {
                    for (int sx = 0; sx < k; ++sx) {
                        // Samples start at the pixel's own point and advance by a k-th of a step:
                        // for k = 2 the offsets are 0 and half a step each way. The pixel width
                        // stays that of the whole pixel, so distances do not change with the
                        // number of samples.
                        const PixelValues v = ComputePixelValues(
                            map.x(column) + sx * (map.stepX / k), map.y(row) + sy * (map.stepY / k),
                            view.maxIterations, view.limit, view.widthX / 16,
                            PixelNeeds::Derivative);
                        const ColourValue c = colourer.colourOf(v);
                        const double channels[3] = {c.red, c.green, c.blue};
                        for (int i = 0; i < 3; ++i) {
                            const double s = channels[i] / 255;
                            // Undoes the sRGB encoding, which is a straight line near black and a
                            // power curve above it. Sums of these values are sums of light, which
                            // sums of the stored channel values would not be.
                            sum[i] += s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
                        }
                    }
                }
                long double want[3];
                for (int i = 0; i < 3; ++i) {
                    const double l = double(sum[i] / (k * k));
                    // Encodes the mean again with the inverse curve. Averaging the stored values
                    // directly would give 127.5 for half black and half white, not the 187.5
                    // expected below.
                    want[i] =
                        255 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
                }
                ASSERT_TRUE(WithinOne(picture.pixel(column, row), want[0], want[1], want[2]))
                    << k << " " << column << "," << row;
            }
        }
    }
    // Half black, half white is the grey that emits half the light.
    EXPECT_NEAR(SrgbValue((LinearLight(0) + LinearLight(255)) / 2), 187.5, 0.5);
}

TEST(Gradients, StopsBlendAcrossTheWrapAndStepAtEqualPositions) {
    // A default Gradient stands for the 48 base hues, so a position of k / 48 has to return entry
    // k exactly.
    const GradientCycle hues{Gradient{}};
    const Palette base = MakeBasePalette();
    for (int k = 0; k < 48; ++k) {
        EXPECT_EQ(RoundedColour(hues.at(k / 48.0)), base[k]) << k;
    }
    Gradient g;
    // Two stops share position 0.5: blends from the left end at the first, blends to the right
    // start from the second, and the position itself takes the second.
    g.stops = {{0.25, MakeColour(0, 0, 0)},
               {0.5, MakeColour(100, 0, 0)},
               {0.5, MakeColour(0, 200, 0)},
               {0.75, MakeColour(0, 0, 200)}};
    const GradientCycle cycle(g);
    EXPECT_EQ(RoundedColour(cycle.at(0.375)), MakeColour(50, 0, 0));
    EXPECT_EQ(RoundedColour(cycle.at(0.4999)), MakeColour(100, 0, 0));
    EXPECT_EQ(RoundedColour(cycle.at(0.5)), MakeColour(0, 200, 0));
    // The last stop at 0.75 blends toward the first at 1.25, half a cycle away. 0.875 is a quarter
    // of that way, leaving 150 of 200; 0.125, the same as 1.125, is three quarters along and
    // leaves 50.
    EXPECT_EQ(RoundedColour(cycle.at(0.875)), MakeColour(0, 0, 150));  // toward the first again
    EXPECT_EQ(RoundedColour(cycle.at(0.125)), MakeColour(0, 0, 50));
    EXPECT_GE(BuiltInGradients().size(), 7u);
    EXPECT_EQ(BuiltInGradients().front(), Gradient{});
    for (const Gradient& builtIn : BuiltInGradients()) {
        EXPECT_EQ(BuiltInGradient(builtIn.name), builtIn);
    }
}

}  // namespace

namespace {

TEST(Colouring, EveryKernelGivesTheSamePicture) {
    BuildPalettes();
    ApplyColourShift(7);
    ViewState view = Views()[1];
    view.colours.colouring = Colouring::Smooth;
    view.colours.gradient = *BuiltInGradient("sunset");
    for (std::int32_t samples : {1, 2, 3}) {
        // The colouring set before the loop is replaced in each round: one and three samples use
        // the smooth colours, two use the bands.
        view.colours.samples = samples;
        // Bands with samples take the same way (bands with one sample are the kernels' own).
        view.colours.colouring = samples == 2 ? Colouring::Bands : Colouring::Smooth;
        // X87 draws the reference picture and has to be available; the other kernels are compared
        // only where the processor supports them.
        ASSERT_TRUE(SetEscapeKernel(EscapeKernel::X87));
        const Bitmap plain = Draw(view, 45, 29);
        for (EscapeKernel kernel : {EscapeKernel::X87Pairs, EscapeKernel::Avx512}) {
            if (!SetEscapeKernel(kernel)) {
                continue;  // this processor cannot run it
            }
            const Bitmap picture = Draw(view, 45, 29);
            for (std::int32_t row = 0; row < 29; ++row) {
                for (std::int32_t column = 0; column < 45; ++column) {
                    // Equality is exact, so choosing a faster kernel may not change a single
                    // pixel.
                    ASSERT_EQ(picture.pixel(column, row), plain.pixel(column, row))
                        << int(kernel) << " samples " << samples << " at " << column << "," << row;
                }
            }
        }
    }
    // The choice of kernel is global like the colour shift, so both go back to their defaults for
    // the tests that follow.
    SetEscapeKernel(EscapeKernel::Auto);
    ResetColourShift();
}

}  // namespace
