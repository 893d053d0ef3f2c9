#include <gtest/gtest.h>

#include <cfloat>

#include "escape.h"

namespace {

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

TEST(EscapeIndex, Cases) {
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeIndex(c.x, c.y, c.cap, c.limit), c.index) << c.what;
    }
}

TEST(EscapeIndex, IndexWrapsAt48) {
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
    EXPECT_EQ(EscapeIndex(x47, 0, 200, 1e20L), 47);
    EXPECT_EQ(EscapeIndex(x48, 0, 200, 1e20L), 0);
    EXPECT_EQ(EscapeIndex(x48, 0, 48, 1e20L), 48);
}

TEST(EscapeIndex, OverflowNeverCountsAsEscape) {
    // With the largest finite limit, |z|^2 can only pass it by overflowing.
    EXPECT_EQ(EscapeIndex(10, 0, 200, LDBL_MAX), 48);
    EXPECT_EQ(EscapeIndex(-2.3L, -1.5L, 1000, LDBL_MAX), 48);
    // A huge limit that is still finite: an ordinary escape at step 11 (|z|^2 about 1e4096).
    EXPECT_EQ(EscapeIndex(10, 0, 200, 1e4000L), 11);
}
