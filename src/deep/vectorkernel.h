#pragma once
// The double-precision perturbation loop on several pixels at once, with the vector units the
// machine has (chosen at run time).

#include <atomic>

#include "deeprender.h"
#include "kernel.h"
#include "palette.h"

// True when this machine has a vector unit the vector loop is built for.
bool VectorKernelAvailable();

// Computes one row as the checked double loop does, lanes of pixels at a time, and draws the
// unsure pixels with fallback. False when stop was seen.
bool ComputeRowVector(const PerturbationKernel<double>& kernel,
                      const PerturbationKernel<Extended>& fallback, const DeepMapping& map,
                      std::int32_t row, std::int32_t width, const Palette& palette,
                      DeepStats* stats, Colour* out, const std::atomic<bool>& stop);
