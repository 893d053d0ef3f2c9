/*
 * Checks that Bitmap keeps the overlapping pixels when resized, fills new area with white, counts
 * as empty while one dimension is zero, and keeps its old size when a negative one is refused.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "bitmap.h"
#include "palette.h"

TEST(Bitmap, ResizeKeepsOldPixelsAndWhitensNewOnes) {
    Bitmap b;
    EXPECT_TRUE(b.empty());
    b.setWidth(3);
    EXPECT_TRUE(b.empty());
    b.setHeight(2);
    ASSERT_EQ(b.width(), 3);
    ASSERT_EQ(b.height(), 2);
    EXPECT_EQ(b.pixel(2, 1), kWhite);
    b.setPixel(1, 1, 0x0000FF);
    b.setPixel(2, 0, 0x00FF00);
    b.setSize(2, 4);
    EXPECT_EQ(b.pixel(1, 1), 0x0000FFu);
    EXPECT_EQ(b.pixel(1, 3), kWhite);
    b.setSize(5, 4);
    EXPECT_EQ(b.pixel(2, 0), kWhite) << "a column cut away comes back white";
    EXPECT_EQ(b.pixel(1, 1), 0x0000FFu);
    EXPECT_THROW(b.setSize(-1, 3), std::invalid_argument);
    EXPECT_EQ(b.width(), 5) << "a refused size changes nothing";
}
