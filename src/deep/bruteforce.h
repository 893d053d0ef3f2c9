#pragma once
// The escape-time picture of a deep view computed the slow, sure way: every pixel iterated in
// MPFR. The measure of the deep renderer's accuracy, for small pictures.

#include <cstdint>

#include "deeprender.h"
#include "pixelvalues.h"

// Palette index 0-48 of the point centre + (dx, dy) with the rules of EscapeIndex (start at
// z = c, escape when limit < |z|^2 after a step, i mod 48, 48 at the cap), iterated at bits.
std::int32_t BruteForceIndex(const DeepCentre& centre, Extended dx, Extended dy,
                             std::int32_t maxIterations, Extended limit, long bits);

// The same for an offset below extended's range (a view with exact extents).
std::int32_t BruteForceIndex(const DeepCentre& centre, WideDouble dx, WideDouble dy,
                             std::int32_t maxIterations, Extended limit, long bits);

// The values N, NF and DE (pixelvalues.h) of the same point by the same loop, with dz/dc carried
// beside z in MPFR; pixelWidth turns the distance into pixels.
PixelValues BruteForceValues(const DeepCentre& centre, Extended dx, Extended dy,
                             std::int32_t maxIterations, Extended limit, Extended pixelWidth,
                             long bits);

// A precision generous for the view on a width x height picture: the pixel spacing, 64 bits
// below it, and room for the growth of rounding errors over the iteration.
long BruteForceBits(const ViewState& view, const DeepCentre& centre, std::int32_t width,
                    std::int32_t height);

// RenderRowsDeep's contract (reset, then rows published in order after their reports), each
// pixel by BruteForceIndex at bits.
void RenderRowsBruteForce(Bitmap& bitmap, const ViewState& view, const DeepCentre& centre,
                          ProgressReport& progress, long bits);
