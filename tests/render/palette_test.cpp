/*
 * Checks selected entries of the hue cycle, the copy BuildPalettes makes and the rotation
 * ApplyColourShift performs. The last three tests work on the globals basePalette and
 * activePalette, so they call BuildPalettes first. A shift starts from the base table, so
 * successive shifts do not add up.
 */
#include <gtest/gtest.h>

#include "palette.h"

TEST(Palette, EntriesOfTheHueCycle) {
    const Palette p = MakeBasePalette();
    const std::pair<int, Colour> cases[] = {
        {0, 0x0000FF},  {1, 0x001FFF},  {7, 0x00DFFF},  {8, 0x00FFFF},
        {9, 0x00FFDF},  {16, 0x00FF00}, {24, 0xFFFF00}, {32, 0xFF0000},
        {40, 0xFF00FF}, {47, 0x1F00FF}, {48, 0x000000},
    };
    for (auto [index, colour] : cases) {
        EXPECT_EQ(p[index], colour) << "entry " << index;
    }
}

TEST(Palette, BuildCopiesBaseIntoActive) {
    BuildPalettes();
    EXPECT_EQ(basePalette, MakeBasePalette());
    EXPECT_EQ(activePalette, basePalette);
}

TEST(Palette, ColourShiftRotatesModulo47AndKeepsBlack) {
    BuildPalettes();
    ApplyColourShift(0);
    for (int i = 0; i < 47; ++i) {
        EXPECT_EQ(activePalette[i], basePalette[i]);
    }
    // Entry 47 lies past the rotation's period, so it repeats entry 0. Even a shift of 0 therefore
    // changes the copied table, and afterZero, not basePalette, is the reference below.
    EXPECT_EQ(activePalette[47], basePalette[0]);
    const Palette afterZero = activePalette;

    ApplyColourShift(47);
    EXPECT_EQ(activePalette, afterZero);

    ApplyColourShift(1);
    EXPECT_EQ(activePalette[0], basePalette[1]);
    EXPECT_EQ(activePalette[46], basePalette[0]);
    EXPECT_EQ(activePalette[47], basePalette[1]);
    EXPECT_EQ(activePalette[48], 0u);

    // Applied to the base table, not the current one: the same shift twice is the same table.
    const Palette once = activePalette;
    ApplyColourShift(1);
    EXPECT_EQ(activePalette, once);
}

TEST(Palette, NegativeShiftIsTheNonNegativeRotation) {
    BuildPalettes();
    for (int shift : {-1, -47, -48, -100, INT32_MIN}) {
        ApplyColourShift(shift);
        // The remainder keeps the dividend's sign: -48 % 47 is -1, and adding 47 gives 46. For -47
        // the sum is 47, which the outer remainder brings to 0.
        const int base = ((shift % 47) + 47) % 47;
        for (int i = 0; i < 48; ++i) {
            ASSERT_EQ(activePalette[i], basePalette[(base + i) % 47]) << shift << " " << i;
        }
    }
    ApplyColourShift(INT32_MAX);
    EXPECT_EQ(activePalette[0], basePalette[INT32_MAX % 47]);
}
