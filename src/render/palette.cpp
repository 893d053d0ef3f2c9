/*
 * Builds the hue table and keeps the rotated copy that rendering reads. BuildPalettes must run
 * before ApplyColourShift or ResetColourShift, as both copy from basePalette, which is all zeros
 * until then.
 */
#include "palette.h"

Palette basePalette{};
Palette activePalette{};
std::int32_t activeShift = 0;

namespace {

// Rises 0, 31, 63 up to 223 for j = 0 to 7; the next sixth of the cycle supplies the full 255.
unsigned up(int j) {
    return j == 0 ? 0u : unsigned(32 * j - 1);
}
unsigned down(int j) {
    return j == 0 ? 255u : unsigned(255 - 32 * j);
}

}  // namespace

Palette MakeBasePalette() {
    Palette p{};
    for (int i = 0; i < 48; ++i) {
        const int j = i % 8;
        // Each sixth moves one channel: i = 10 gives j = 2 in case 1, so red is 255 - 64 = 191
        // with green full.
        switch (i / 8) {
            case 0:
                p[i] = MakeColour(255, up(j), 0);
                break;
            case 1:
                p[i] = MakeColour(down(j), 255, 0);
                break;
            case 2:
                p[i] = MakeColour(0, 255, up(j));
                break;
            case 3:
                p[i] = MakeColour(0, down(j), 255);
                break;
            case 4:
                p[i] = MakeColour(up(j), 0, 255);
                break;
            default:
                p[i] = MakeColour(255, 0, down(j));
                break;
        }
    }
    p[kSetColourIndex] = MakeColour(0, 0, 0);
    return p;
}

void BuildPalettes() {
    basePalette = MakeBasePalette();
    activePalette = basePalette;
    activeShift = 0;
}

void ApplyColourShift(std::int32_t shift) {
    // Reduce first so that shift + i cannot overflow and a negative shift stays in range.
    const std::int64_t base = ((std::int64_t{shift} % 47) + 47) % 47;
    for (int i = 0; i < 48; ++i) {
        // Shift -1 gives base 46: entry 0 takes hue 46 and entry 1 takes hue 0.
        activePalette[i] = basePalette[(base + i) % 47];
    }
    activeShift = shift;
}

void ResetColourShift() {
    activePalette = basePalette;
    activeShift = 0;
}
