#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>

#include "escape.h"
#include "escape_avx512.h"
#include "escape_kernel.h"
#include "kernel_cases.h"

namespace {

using namespace kernelcases;

class Avx512KernelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Avx512KernelRuns()) {
            GTEST_SKIP() << "this processor cannot run the AVX-512 kernel";
        }
    }
};

// The whole-orbit checks run for each kernel that iterates several points at once.
class OrbitKernelTest : public ::testing::TestWithParam<OrbitKernel> {
  protected:
    void SetUp() override {
        if (!Runs(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the AVX-512 kernel";
        }
    }
};

}  // namespace

TEST(EscapeKernel, ChoiceCanBeForcedAndRestored) {
    EXPECT_TRUE(SetEscapeKernel(EscapeKernel::X87));
    EXPECT_EQ(ActiveEscapeKernel(), EscapeKernel::X87);
    EXPECT_TRUE(SetEscapeKernel(EscapeKernel::X87Pairs));
    EXPECT_EQ(ActiveEscapeKernel(), EscapeKernel::X87Pairs);
    EXPECT_EQ(SetEscapeKernel(EscapeKernel::Avx512), Avx512KernelRuns());
    EXPECT_EQ(ActiveEscapeKernel(),
              Avx512KernelRuns() ? EscapeKernel::Avx512 : EscapeKernel::X87Pairs);
    EXPECT_TRUE(SetEscapeKernel(EscapeKernel::Auto));
    EXPECT_NE(ActiveEscapeKernel(), EscapeKernel::Auto);
}

TEST_F(Avx512KernelTest, SingleOperationsEqualTheX87Unit) {
    const struct {
        Avx512Operation op;
        const char* what;
    } operations[] = {
        {Avx512Operation::Add, "a + b"},
        {Avx512Operation::Multiply, "a * b"},
        {Avx512Operation::MultiplyTwice, "(a * 2) * b"},
        {Avx512Operation::Square, "a * a"},
        {Avx512Operation::SubtractMagnitudes, "|a| - |b|"},
    };
    for (const auto& o : operations) {
        const OperationCounts c = CheckOperation(o.op, 400000, 14);
        EXPECT_EQ(c.mismatches, 0) << o.what << ": " << c.firstMismatch;
        EXPECT_GT(c.ties, 100) << o.what << ": exact ties must be among the cases";
        // The kernel redoes flagged lanes on the x87 unit: they must stay rare.
        EXPECT_LT(c.flagged, c.compared / 10) << o.what;
        if (o.op == Avx512Operation::Add || o.op == Avx512Operation::SubtractMagnitudes) {
            EXPECT_GT(c.gap65, 1000) << o.what;
            EXPECT_GE(c.flagged, c.gap65) << o.what << ": every gap of 65 is flagged";
        }
    }
}

TEST_P(OrbitKernelTest, WholeOrbitsEqualThePlainLoop) {
    const struct {
        PointSet set;
        std::size_t count;
        std::int32_t cap;
    } sets[] = {
        {PointSet::Box, 6000, 2000},       {PointSet::Boundary, 3000, 5000},
        {PointSet::Deep, 3000, 5000},      {PointSet::Interior, 1000, 3000},
        {PointSet::ColdPaths, 6000, 2000},
    };
    for (const auto& s : sets) {
        // Scattered points, and the same points as the pixels of rows (sharing y).
        for (const bool rows : {false, true}) {
            const std::vector<Point> points = Points(s.set, s.count, 21);
            const OrbitCounts c =
                CheckOrbits(GetParam(), rows ? AsRows(points) : points, s.cap, 1e20L);
            EXPECT_EQ(c.mismatches, 0)
                << Name(s.set) << (rows ? " as rows" : "") << ": " << c.firstMismatch;
            if (s.set != PointSet::ColdPaths) {
                EXPECT_GT(c.inLanes, c.points / 2) << Name(s.set) << ": most points use the lanes";
            }
        }
    }
}

TEST_P(OrbitKernelTest, CapsAndLimitsAtTheirEdges) {
    std::vector<Point> points = Points(PointSet::Box, 300, 5);
    const std::vector<Point> rows = AsRows(points);
    points.insert(points.end(), rows.begin(), rows.end());
    for (const std::int32_t cap :
         {-3, 0, 1, 2, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 47, 48, 49, 97, 1000}) {
        for (const Extended limit :
             {Extended(-1), Extended(0), 0x1p-1001L, 0x1p-1000L, 0.5L, 4.0L, 15.999L, 16.0L, 1e20L,
              0x1p399L, 0x1p400L, 1e4000L, LDBL_MAX, HUGE_VALL}) {
            const OrbitCounts c = CheckOrbits(GetParam(), points, cap, limit);
            EXPECT_EQ(c.mismatches, 0)
                << "cap " << cap << ", limit " << double(limit) << ": " << c.firstMismatch;
        }
    }
    // The largest cap: only points that escape or fall into a cycle, compared with EscapeIndex.
    std::vector<Point> settling = Points(PointSet::Interior, 200, 6);
    for (const Point& p : Points(PointSet::Box, 200, 7)) {
        if (EscapeIndex(p.x, p.y, 100000, 1e20L) != 48) {
            settling.push_back(p);
        }
    }
    const OrbitCounts c = CheckOrbits(GetParam(), settling, INT_MAX, 1e20L, false);
    EXPECT_EQ(c.mismatches, 0) << c.firstMismatch;
}

TEST_P(OrbitKernelTest, PointsOnTheEdgesOfPairing) {
    // Rows on the real axis with y = +0 and -0 (not the same y for the paired steps: the sign
    // of zi's zeros differs), |x| and |y| at 2 and just beyond, and coordinates that are not
    // numbers.
    std::vector<Point> points;
    for (int k = 0; k < 64; ++k) {
        const Extended x = -2 + k * 0x1p-5L;
        points.push_back({x, (k / 4) % 2 ? -0.0L : 0.0L});
    }
    const Extended beyond = std::nextafter(2.0L, 3.0L);
    for (const Extended edge : {Extended(2), beyond}) {
        for (const Extended other : {-1.5L, 0.25L, 1e-9L}) {
            points.push_back({-edge, other});
            points.push_back({edge, other});
            points.push_back({other, -edge});
            points.push_back({other, edge});
        }
    }
    for (const Extended odd : {Extended(NAN), Extended(HUGE_VALL)}) {
        points.push_back({odd, 0.5L});
        points.push_back({-0.5L, odd});
    }
    for (const Extended limit : {15.999L, 16.0L, 1e20L, LDBL_MAX}) {
        const OrbitCounts c = CheckOrbits(GetParam(), points, 200, limit);
        EXPECT_EQ(c.mismatches, 0) << "limit " << double(limit) << ": " << c.firstMismatch;
    }
}

TEST_P(OrbitKernelTest, AStopEndsTheRunEarly) {
    // Interior points that never settle fast enough to finish before the stop is seen.
    const std::vector<Point> points(64, Point{-0.75L, 1e-9L});
    CollectedPoints collected(points);
    std::atomic<bool> stop = true;
    EXPECT_FALSE(Iterate(GetParam(), collected, INT_MAX, 1e20L, stop));
    EXPECT_LT(collected.finishes, points.size());
}

TEST(EscapeKernel, TheCallersFloatingPointFlagsComeBackUnchanged) {
    // With a limit of 1e2000 the plain loop stops at a finite |z|^2 below 1e4000, but steps
    // past the escape overflow: the paired kernel takes such steps before it looks back.
    std::vector<Point> points;
    // Points of one row near the boundary, which escape after the kernels' first steps.
    for (int k = 0; k < 64; ++k) {
        points.push_back({-0.7436L + k * 1e-5L, 0.1318L});
    }
    for (const EscapeKernel kernel : {EscapeKernel::X87, EscapeKernel::X87Pairs}) {
        std::feclearexcept(FE_ALL_EXCEPT);
        CollectedPoints collected(points);
        const std::atomic<bool> stop = false;
        ASSERT_TRUE(IterateEscapesWith(kernel, collected, 1000, 1e2000L, stop));
        EXPECT_EQ(std::fetestexcept(FE_OVERFLOW | FE_INVALID | FE_DIVBYZERO), 0)
            << "kernel " << int(kernel);
        for (std::size_t k = 0; k < points.size(); ++k) {
            EXPECT_EQ(collected.index[k],
                      EscapeIndexReference(points[k].x, points[k].y, 1000, 1e2000L));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, OrbitKernelTest,
                         ::testing::Values(OrbitKernel::Avx512, OrbitKernel::X87Pairs,
                                           OrbitKernel::X87PairsPortable),
                         [](const ::testing::TestParamInfo<OrbitKernel>& info) {
                             return info.param == OrbitKernel::Avx512     ? "Avx512"
                                    : info.param == OrbitKernel::X87Pairs ? "X87Pairs"
                                                                          : "X87PairsPortable";
                         });

TEST(EscapeKernel, PicturesOfQuicklyEscapingPointsTakeThePlainLoop) {
    EXPECT_TRUE(SetEscapeKernel(EscapeKernel::Auto));
    // Far outside the set every point escapes within a few steps; inside the main cardioid no
    // point is iterated at all; near the boundary they take hundreds of steps.
    const PlaneGrid outside{2.0L, 2.0L, 1e-3L, 1e-3L, 1920, 1080};
    const PlaneGrid cardioid{-0.2L, -0.1L, 1e-4L, 1e-4L, 640, 480};
    const PlaneGrid boundary{-0.743643887037151L, 0.131825904205330L, 1e-11L, 1e-11L, 960, 540};
    EXPECT_LT(MeanSteps(outside, 1000, 1e20L), 8);
    EXPECT_EQ(MeanSteps(cardioid, 1000000, 1e20L), 0);
    EXPECT_GT(MeanSteps(boundary, 5000, 1e20L), 300);
    // A sample stops once it has enough.
    EXPECT_GE(MeanSteps(boundary, 5000, 1e20L, 32), 32);
    EXPECT_EQ(KernelForPicture(outside, 1000, 1e20L), EscapeKernel::X87);
    EXPECT_EQ(KernelForPicture(cardioid, 1000000, 1e20L), EscapeKernel::X87);
    EXPECT_EQ(KernelForPicture(boundary, 5000, 1e20L), ActiveEscapeKernel());
    // A kernel forced by the user is kept whatever the picture.
    EXPECT_TRUE(SetEscapeKernel(EscapeKernel::X87Pairs));
    EXPECT_EQ(KernelForPicture(outside, 1000, 1e20L), EscapeKernel::X87Pairs);
    EXPECT_TRUE(SetEscapeKernel(EscapeKernel::Auto));
}
