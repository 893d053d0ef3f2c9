#pragma once
// The double-precision perturbation loop on several pixels at once, with the vector units the
// machine has (chosen at run time).

#include <atomic>

#include "deeprender.h"
#include "kernel.h"
#include "palette.h"
#include "rowsupply.h"

// True when this machine has a vector unit the vector loop is built for.
bool VectorKernelAvailable();

// Computes the given row, already claimed, and the rows it claims through more, as the checked
// double loop does, lanes of pixels at a time; the unsure pixels are drawn with fallback. Runs
// like a RowsComputer.
bool ComputeRowsVector(const PerturbationKernel<double>& kernel,
                       const PerturbationKernel<Extended>& fallback, const DeepMapping& map,
                       std::int32_t row, RowClaims& more, std::int32_t width,
                       const Palette& palette, DeepStats* stats, const std::atomic<bool>& stop);
