#pragma once
// The 49-colour palette: entries 0-47 are a hue cycle, entry 48 is the black of the set.

#include <array>
#include <cstdint>

#include "colour.h"

constexpr int kPaletteSize = 49;
constexpr int kSetColourIndex = 48;
using Palette = std::array<Colour, kPaletteSize>;

// Built once at start-up by BuildPalettes(); basePalette never changes afterwards.
extern Palette basePalette;
// What the renderer reads; only ApplyColourShift and ResetColourShift change it, never entry 48.
extern Palette activePalette;
// The shift last applied to activePalette; 0 at start-up and after ResetColourShift. Smooth
// colouring moves its count by it.
extern std::int32_t activeShift;

// The hue-cycle table itself, independent of the globals.
Palette MakeBasePalette();

// Fills basePalette and copies it to activePalette.
void BuildPalettes();

// Rebuilds entries 0-47 of activePalette as basePalette[(shift + i) mod 47]. A negative shift
// takes the non-negative remainder, so every shift is a rotation inside the table.
void ApplyColourShift(std::int32_t shift);

// Puts the colours of start-up back (activePalette = basePalette), which no shift gives: a shift
// repeats entry 0 in entry 47.
void ResetColourShift();
