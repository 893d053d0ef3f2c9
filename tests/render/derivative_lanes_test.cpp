// dz/dc carried in the AVX-512 kernel's lanes: the derivative and the values that shading reads
// from the kernel's traces (N, NF, the distance and the relief's normal) against the plain loop
// with its derivative in 80 bits, the points whose derivative the lanes do not trust, and pictures
// shaded through the kernel against the plain values of every pixel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "colouring.h"
#include "drawing_view.h"
#include "escape.h"
#include "escape_avx512.h"
#include "escape_kernel.h"
#include "gradient.h"
#include "kernel_cases.h"
#include "palette.h"
#include "pixelvalues.h"
#include "quiet_progress.h"
#include "render.h"

namespace {

using namespace kernelcases;

// What the kernel says of each point when it carries the derivative.
class DerivativePoints : public CollectedPoints {
  public:
    explicit DerivativePoints(const std::vector<Point>& points)
        : CollectedPoints(points),
          dr(points.size()),
          di(points.size()),
          withDerivative(points.size(), false) {}

    bool wantsDerivative() const override { return true; }
    void traceDerivative(std::int64_t id, Extended r, Extended i) override {
        if (pending_ >= 0) {
            ++misplaced;
        }
        pending_ = id;
        dr[std::size_t(id)] = r;
        di[std::size_t(id)] = i;
    }
    void trace(std::int64_t id, std::int32_t s, Extended r, Extended i) override {
        CollectedPoints::trace(id, s, r, i);
        withDerivative[std::size_t(id)] = pending_ == id;
        misplaced += pending_ >= 0 && pending_ != id;
        pending_ = -1;
    }
    void finish(std::int64_t id, std::int32_t index) override {
        misplaced += pending_ >= 0;  // a derivative that no trace of its point followed
        pending_ = -1;
        CollectedPoints::finish(id, index);
    }

    std::vector<Extended> dr, di;
    std::vector<bool> withDerivative;  // traceDerivative came just before the point's trace
    std::int64_t misplaced = 0;

  private:
    std::int64_t pending_ = -1;
};

// The plain loop with the derivative, as pixelvalues.h defines it: dz/dc after the steps and the
// larger magnitude of its parts before the last step.
struct PlainDerivative {
    Extended dr = 1, di = 0;
    Extended largestBefore = 0;
};

PlainDerivative PlainDerivativeAfter(Extended x, Extended y, std::int32_t steps) {
    PlainDerivative p;
    Extended zr = x, zi = y;
    for (std::int32_t i = 0; i < steps; ++i) {
        p.largestBefore = std::max(std::fabs(p.dr), std::fabs(p.di));
        const Extended nr = 2 * (zr * p.dr - zi * p.di) + 1;
        p.di = 2 * (zr * p.di + zi * p.dr);
        p.dr = nr;
        const Extended t = zr;
        zr = (zr * zr - zi * zi) + x;
        zi = (t * 2) * zi + y;
    }
    return p;
}

// The values that the colouring makes of a trace, as SmoothRowPoints does.
PixelValues ValuesOfTrace(Extended zr, Extended zi, std::int32_t steps, Extended dr, Extended di,
                          Extended limit, Extended pixelWidth) {
    PixelValues v;
    const Extended m = zr * zr + zi * zi;
    v.n = steps;
    v.nf = SmoothFraction(m, limit);
    SetDerivativeValues(v, zr, zi, m, dr, di, pixelWidth);
    return v;
}

// Restores the kernel choice and the derivative bound that a test changes.
class Avx512DerivativeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Avx512KernelRuns()) {
            GTEST_SKIP() << "this processor cannot run the AVX-512 kernel";
        }
    }
    void TearDown() override {
        SetAvx512DerivativeBound(1e300);
        SetEscapeKernel(EscapeKernel::Auto);
    }
};

struct Case {
    PointSet set;
    std::size_t count;
    std::int32_t cap;
    Extended limit;
};

// Boundary and deep points take thousands of steps in the lanes; with the largest limit the
// lanes carry z up to 2^400 and dz/dc far beyond 1e100; the cold paths' points flag steps often.
const Case kCases[] = {
    {PointSet::Boundary, 2000, 5000, 1e20L},
    {PointSet::Deep, 2000, 5000, 1e20L},
    {PointSet::Box, 2000, 2000, 4},
    {PointSet::ColdPaths, 3000, 2000, 1e20L},
    {PointSet::Boundary, 1000, 5000, 0x1p399L},
};

TEST_F(Avx512DerivativeTest, LanesCarryThePlainLoopsDerivativeAndItsValues) {
    for (const Case& c : kCases) {
        const std::vector<Point> points = AsRows(Points(c.set, c.count, 31));
        const std::atomic<bool> stop = false;
        CollectedPoints without(points);
        ASSERT_TRUE(IterateEscapesAvx512(without, c.cap, c.limit, stop));
        DerivativePoints with(points);
        ASSERT_TRUE(IterateEscapesAvx512(with, c.cap, c.limit, stop));
        EXPECT_EQ(with.misplaced, 0) << Name(c.set);
        EXPECT_EQ(with.finishes, points.size()) << Name(c.set);
        const Extended pixelWidth = 1e-9L;
        std::int64_t escapes = 0, inLanes = 0;
        double worst = 0;  // the largest error of dz/dc in units of steps * 2^-53
        for (std::size_t k = 0; k < points.size(); ++k) {
            const Point& p = points[k];
            // Carrying the derivative leaves z and every answer as they were.
            ASSERT_EQ(with.index[k], without.index[k]) << Name(c.set) << " " << k;
            ASSERT_EQ(with.steps[k], without.steps[k]) << Name(c.set) << " " << k;
            ASSERT_TRUE(SameBits(with.zr[k], without.zr[k]) && SameBits(with.zi[k], without.zi[k]))
                << Name(c.set) << " " << k;
            if (with.steps[k] < 0 || with.index[k] == 48) {
                // Not iterated here, or the black of the set: no derivative is read.
                continue;
            }
            ++escapes;
            inLanes += with.steps[k] > 16;
            ASSERT_TRUE(with.withDerivative[k]) << Name(c.set) << ": escape " << k;
            const PlainDerivative plain = PlainDerivativeAfter(p.x, p.y, with.steps[k]);
            const Extended size = std::hypot(plain.dr, plain.di);
            const Extended error = std::hypot(with.dr[k] - plain.dr, with.di[k] - plain.di);
            const double units = double(error / size / with.steps[k] / 0x1p-53L);
            worst = std::max(worst, units);
            ASSERT_LT(units, 64) << Name(c.set) << ": dz/dc of point " << double(p.x) << " "
                                 << double(p.y) << " after " << with.steps[k] << " steps";
            // The values shading reads, against the plain per-pixel computation.
            const PixelValues got = ValuesOfTrace(with.zr[k], with.zi[k], with.steps[k], with.dr[k],
                                                  with.di[k], c.limit, pixelWidth);
            const PixelValues want =
                ComputePixelValues(p.x, p.y, c.cap, c.limit, pixelWidth, PixelNeeds::Derivative);
            ASSERT_EQ(got.n, want.n) << Name(c.set) << " " << k;
            ASSERT_EQ(got.nf, want.nf) << Name(c.set) << " " << k;
            ASSERT_NEAR(got.de, want.de, 1e-9 * want.de) << Name(c.set) << " " << k;
            ASSERT_NEAR(got.normalX, want.normalX, 1e-9) << Name(c.set) << " " << k;
            ASSERT_NEAR(got.normalY, want.normalY, 1e-9) << Name(c.set) << " " << k;
        }
        if (c.set == PointSet::Boundary || c.set == PointSet::Deep) {
            EXPECT_GT(inLanes, escapes / 4) << Name(c.set) << ": escapes from the lanes";
        }
        RecordProperty(std::string("worst_") + Name(c.set), std::to_string(worst));
    }
}

TEST_F(Avx512DerivativeTest, DerivativesPastTheBoundAreLeftToThePlainLoop) {
    // Only a point closer than about 1e-177 to the set takes dz/dc past 1e300 (and beyond the
    // double range) in the lanes, so a lower bound stands for it, the median of the escapes'
    // derivatives before their last step: escapes whose derivative was past it then are traced
    // without one, the others with it.
    const std::vector<Point> points = AsRows(Points(PointSet::Boundary, 2000, 32));
    const std::atomic<bool> stop = false;
    CollectedPoints steps(points);
    ASSERT_TRUE(IterateEscapesAvx512(steps, 5000, 1e20L, stop));
    std::vector<Extended> largest(points.size(), -1);
    std::vector<Extended> sorted;
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (steps.steps[k] >= 0 && steps.index[k] != 48) {
            largest[k] =
                PlainDerivativeAfter(points[k].x, points[k].y, steps.steps[k]).largestBefore;
            sorted.push_back(largest[k]);
        }
    }
    ASSERT_GT(sorted.size(), 500u);
    std::sort(sorted.begin(), sorted.end());
    const auto bound = double(sorted[sorted.size() / 2]);
    SetAvx512DerivativeBound(bound);
    DerivativePoints with(points);
    ASSERT_TRUE(IterateEscapesAvx512(with, 5000, 1e20L, stop));
    EXPECT_EQ(with.misplaced, 0);
    std::int64_t left = 0, kept = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (largest[k] < 0) {
            continue;
        }
        if (with.steps[k] <= 16) {
            // The first steps run on the x87 unit, with the derivative in 80 bits.
            EXPECT_TRUE(with.withDerivative[k]) << k;
        } else if (largest[k] > bound * (1 + 1e-9)) {
            EXPECT_FALSE(with.withDerivative[k]) << k;
            ++left;
        } else if (largest[k] < bound * (1 - 1e-9)) {
            EXPECT_TRUE(with.withDerivative[k]) << k;
            ++kept;
        }
    }
    EXPECT_GT(left, 200);
    EXPECT_GT(kept, 200);
}

TEST_F(Avx512DerivativeTest, ShadedPicturesAreThoseOfThePlainValues) {
    BuildPalettes();
    ApplyColourShift(5);
    // The boundary view of the colours bench, the seahorse valley with the largest limit that the
    // lanes take, and a small limit.
    const ViewState views[] = {
        DrawingView(-0.743643887037151L, 0.131825904205330L, 1e-9L, 1e-9L * 36 / 64, 5000, 1e20L),
        DrawingView(-0.7453L, 0.1127L, 6.5e-3L, 4.9e-3L, 1000, 0x1p399L),
        DrawingView(-0.5L, 0, 5, 4, 60, 50),
    };
    struct Shading {
        Colouring colouring;
        bool distance, relief;
        std::int32_t samples;
    };
    const Shading shadings[] = {{Colouring::Smooth, true, false, 1},
                                {Colouring::Smooth, false, true, 1},
                                {Colouring::Bands, true, true, 1},
                                {Colouring::Smooth, true, true, 2}};
    constexpr std::int32_t kWidth = 64, kHeight = 36;
    const auto draw = [](const ViewState& view, EscapeKernel kernel) {
        EXPECT_TRUE(SetEscapeKernel(kernel));
        QuietProgress quiet;
        Bitmap picture;
        picture.setSize(kWidth, kHeight);
        RenderRows(picture, view, quiet);
        return picture;
    };
    const auto near = [](Colour got, double red, double green, double blue) {
        const auto channel = [](unsigned c, double value) { return std::fabs(c - value) <= 1.0; };
        return channel(RedOf(got), red) && channel(GreenOf(got), green) &&
               channel(BlueOf(got), blue);
    };
    // With the bound low, most pixels near the boundary take the plain loop's way instead.
    for (const double bound : {1e300, 1e4}) {
        SetAvx512DerivativeBound(bound);
        for (ViewState view : views) {
            const PlaneMapping map = PlaneMapping::For(view, kWidth, kHeight);
            for (const Shading& s : shadings) {
                view.colours.colouring = s.colouring;
                view.colours.gradient = *BuiltInGradient("sunset");
                view.colours.distanceShading = s.distance;
                view.colours.relief = s.relief;
                view.colours.samples = s.samples;
                const Bitmap picture = draw(view, EscapeKernel::Avx512);
                // Several samples a pixel: against the plain loop's picture, which computes the
                // values of every sample.
                const Bitmap plain = s.samples > 1 ? draw(view, EscapeKernel::X87) : Bitmap();
                const PixelColourer colourer(view.colours, activePalette, activeShift);
                for (std::int32_t row = 0; row < kHeight; ++row) {
                    for (std::int32_t column = 0; column < kWidth; ++column) {
                        const Colour got = picture.pixel(column, row);
                        bool same = false;
                        if (s.samples > 1) {
                            const Colour want = plain.pixel(column, row);
                            same = near(got, RedOf(want), GreenOf(want), BlueOf(want));
                        } else {
                            const ColourValue want = colourer.colourOf(ComputePixelValues(
                                map.x(column), map.y(row), view.maxIterations, view.limit,
                                view.widthX / kWidth, PixelNeeds::Derivative));
                            same = near(got, want.red, want.green, want.blue);
                        }
                        ASSERT_TRUE(same) << "bound " << bound << ", limit " << double(view.limit)
                                          << ", " << s.distance << s.relief << " " << s.samples
                                          << " at " << column << "," << row;
                    }
                }
            }
        }
    }
    ResetColourShift();
}

}  // namespace
