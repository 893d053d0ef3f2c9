#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "escape.h"
#include "escape_kernel.h"

namespace {

// EscapeIndex's tests run with each kernel forced: the points go through IterateEscapes.
class EscapeIndexTest : public ::testing::TestWithParam<EscapeKernel> {
  protected:
    void SetUp() override {
        if (!SetEscapeKernel(GetParam())) {
            GTEST_SKIP() << "this processor cannot run the AVX-512 kernel";
        }
    }
    void TearDown() override { SetEscapeKernel(EscapeKernel::Auto); }

    // One point through the forced kernel.
    static std::int32_t escape(Extended x, Extended y, std::int32_t cap, Extended limit) {
        struct OnePoint : EscapePoints {
            Extended x, y;
            bool given = false;
            std::int32_t index = -1;
            bool next(Extended& px, Extended& py, std::int64_t& id) override {
                if (given) {
                    return false;
                }
                given = true;
                px = x;
                py = y;
                id = 0;
                return true;
            }
            void finish(std::int64_t, std::int32_t i) override { index = i; }
        } point;
        point.x = x;
        point.y = y;
        std::atomic<bool> stop = false;
        IterateEscapes(point, cap, limit, stop);
        return point.index;
    }
};

struct EscapeCase {
    const char* what;
    Extended x, y;
    std::int32_t cap;
    Extended limit;
    std::int32_t index;
};

// Steps needed for the real point x (0 < x) to exceed the limit, counted as the renderer does.
std::int32_t stepsToEscape(Extended x, Extended limit) {
    Extended z = x;
    for (std::int32_t i = 1;; ++i) {
        z = z * z + x;
        if (limit < z * z) {
            return i;
        }
    }
}

}  // namespace

TEST_P(EscapeIndexTest, Cases) {
    const EscapeCase cases[] = {
        {"start beyond the limit takes one step", 10, 0, 200, 50, 1},
        {"the same point with the default limit", 10, 0, 200, 1e20L, 4},
        {"cap 1 makes everything black", 10, 0, 1, 50, 48},
        {"interior point reaches the cap", 0, 0, 200, 1e20L, 48},
        {"escape on the step that reaches the cap", 10, 0, 4, 1e20L, 48},
        {"escape one step before the cap", 10, 0, 5, 1e20L, 4},
        {"cap 0 counts as 1", 0, 0, 0, 1e20L, 48},
        {"negative cap counts as 1", 10, 0, -5, 50, 48},
        {"negative limit: escapes on the first step", 0, 0, 200, -1, 1},
        {"limit 0 with c = 0: |z|^2 = 0 is not beyond it", 0, 0, 200, 0, 48},
        {"equal to the limit is not escaped", 1, 0, 200, 4, 2},
        {"a point of the cardioid escapes a limit below 4", -0.5L, 0.5L, 200, 0.3L, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape(c.x, c.y, c.cap, c.limit), c.index) << c.what;
        EXPECT_EQ(EscapeIndexReference(c.x, c.y, c.cap, c.limit), c.index) << c.what;
    }
}

TEST(EscapeIndex, ReferenceCountsItsSteps) {
    std::int32_t steps = 0;
    EscapeIndexReference(10, 0, 200, 1e20L, &steps);
    EXPECT_EQ(steps, 4);
    EscapeIndexReference(0, 0, 200, 1e20L, &steps);
    EXPECT_EQ(steps, 200);
    EscapeIndexReference(0, 0, -3, 1e20L, &steps);
    EXPECT_EQ(steps, 1);
}

TEST_P(EscapeIndexTest, ShortcutsKeepThePlainLoopsAnswer) {
    // Points where the fast path takes a shortcut, or must not take one.
    struct Point {
        const char* what;
        Extended x, y;
        bool inSet;
    };
    const Point points[] = {
        {"well inside the cardioid", -0.1L, 0.1L, true},
        {"well inside the period-2 bulb", -1, 0.05L, true},
        {"period-3 bulb: found as an exact cycle", -0.12L, 0.75L, true},
        {"inside the bulb, too close to its edge for the shortcut", -0.7500001L, 0, true},
        {"just right of the cusp: escapes late", 0.2501L, 0, false},
        {"seahorse valley: escapes late", -0.75L, 0.001L, false},
    };
    for (const auto& p : points) {
        const std::int32_t reference = EscapeIndexReference(p.x, p.y, 100000, 1e20L);
        EXPECT_EQ(escape(p.x, p.y, 100000, 1e20L), reference) << p.what;
        EXPECT_EQ(reference == 48, p.inSet) << p.what;
    }
}

TEST_P(EscapeIndexTest, IndexWrapsAt48) {
    // Find real points just right of the cusp that escape after exactly 47 and 48 steps.
    Extended lo = 0.25L, hi = 0.3L;
    // Bisection on the escape count, which decreases as x grows.
    auto find = [&](std::int32_t want) {
        Extended a = lo, b = hi;
        for (int k = 0; k < 200; ++k) {
            const Extended m = (a + b) / 2;
            const std::int32_t s = stepsToEscape(m, 1e20L);
            if (s == want) {
                return m;
            }
            (s > want ? a : b) = m;
        }
        return Extended(-1);
    };
    const Extended x47 = find(47);
    const Extended x48 = find(48);
    ASSERT_GT(x47, 0);
    ASSERT_GT(x48, 0);
    EXPECT_EQ(escape(x47, 0, 200, 1e20L), 47);
    EXPECT_EQ(escape(x48, 0, 200, 1e20L), 0);
    EXPECT_EQ(escape(x48, 0, 48, 1e20L), 48);
    // The same off the real axis (y = 0 never enters the AVX-512 kernel's lanes).
    for (const std::int32_t cap : {200, 48}) {
        EXPECT_EQ(escape(x47, 0x1p-300L, cap, 1e20L),
                  EscapeIndexReference(x47, 0x1p-300L, cap, 1e20L));
        EXPECT_EQ(escape(x48, 0x1p-300L, cap, 1e20L),
                  EscapeIndexReference(x48, 0x1p-300L, cap, 1e20L));
    }
}

TEST_P(EscapeIndexTest, OverflowNeverCountsAsEscape) {
    // With the largest finite limit, |z|^2 can only pass it by overflowing.
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "EscapeIndex" : "EscapeIndexReference");
        auto escapeIndex = [fast](Extended x, Extended y, std::int32_t cap, Extended limit) {
            return fast ? escape(x, y, cap, limit) : EscapeIndexReference(x, y, cap, limit);
        };
        EXPECT_EQ(escapeIndex(10, 0, 200, LDBL_MAX), 48);
        EXPECT_EQ(escapeIndex(-2.3L, -1.5L, 1000, LDBL_MAX), 48);
        // An infinite limit: nothing escapes, and the orbit turns into inf and NaN.
        EXPECT_EQ(escapeIndex(10, 0, 5000, HUGE_VALL), 48);
        // A huge limit that is still finite: an ordinary escape at step 11 (|z|^2 about
        // 1e4096).
        EXPECT_EQ(escapeIndex(10, 0, 200, 1e4000L), 11);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EscapeIndexTest,
                         ::testing::Values(EscapeKernel::X87, EscapeKernel::X87Pairs,
                                           EscapeKernel::Avx512),
                         [](const ::testing::TestParamInfo<EscapeKernel>& info) {
                             return info.param == EscapeKernel::X87        ? "X87"
                                    : info.param == EscapeKernel::X87Pairs ? "X87Pairs"
                                                                           : "Avx512";
                         });
