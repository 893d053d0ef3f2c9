#pragma once
// Iterating many points at once: the kernel that runs the escape-time loop (the x87 loop one
// point at a time, the x87 loop on two points at once, or the same loop emulated bit for bit in
// AVX-512 integer lanes, 16 points at a time), chosen at run time. A renderer hands it points
// and takes back their palette indices through EscapePoints (escape_points.h). Every kernel
// gives exactly EscapeIndex's answers.

#include <atomic>
#include <cstdint>

#include "../expr/extended.h"
#include "escape_points.h"

enum class EscapeKernel { X87, X87Pairs, Avx512, Auto };

// Chooses the kernel for work started from now on. Auto, the default, times the kernels once on
// a few points near the boundary and takes the fastest: AVX-512 (where the processor has every
// feature it needs) when it runs clearly faster than the x87 kernels, else the paired x87 loop
// when it runs faster than the plain one (pictures of quickly escaping points take the plain
// loop: see KernelForPicture).
// FRAVELO_KERNEL=x87 in the environment makes Auto take the plain x87 loop, FRAVELO_KERNEL=x87pairs
// the paired one, FRAVELO_KERNEL=avx512 the AVX-512 kernel wherever it can run. Returns false, and
// keeps the choice, for a kernel that this processor or build cannot run.
bool SetEscapeKernel(EscapeKernel kernel);

// The kernel that work started now uses for points near the boundary: never Auto.
EscapeKernel ActiveEscapeKernel();

// A picture's grid of points: the point of pixel (column, row) is
// (originX + column * stepX, originY + row * stepY).
struct PlaneGrid {
    Extended originX = 0;
    Extended originY = 0;
    Extended stepX = 0;
    Extended stepY = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
// The kernel for a picture: with Auto, the plain x87 loop when a small sample of the picture's
// points (MeanSteps) escapes within a few dozen steps on average, where what a kernel spends on
// each point outweighs its steps, else ActiveEscapeKernel's choice; a kernel forced as above else.
EscapeKernel KernelForPicture(const PlaneGrid& grid, std::int32_t maxIterations, Extended limit);
// The mean steps of the plain loop over at most 16 x 16 points spread over the grid, each
// followed for at most 4096 steps (points inside the main cardioid and the period-2 bulb, which
// no kernel iterates, count 0). The sample stops early, with a mean of at least enough, once
// the steps taken reach enough a point.
double MeanSteps(const PlaneGrid& grid, std::int32_t maxIterations, Extended limit,
                 double enough = 1e300);

// Iterates every point that points.next gives, with the active kernel, until it gives no more
// and every point is finished. Returns false when stop was seen first; points taken but not
// finished are then dropped.
bool IterateEscapes(EscapePoints& points, std::int32_t maxIterations, Extended limit,
                    const std::atomic<bool>& stop);
// The same with the given kernel (X87, X87Pairs or Avx512; the caller checks that it runs).
bool IterateEscapesWith(EscapeKernel kernel, EscapePoints& points, std::int32_t maxIterations,
                        Extended limit, const std::atomic<bool>& stop);
