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

// The colour of a finished pixel beyond the bands, from its palette index and, for an escape (an
// index below kSetIndex), its detail (kernel.h); dz/dc is carried, scaled by scale, only when
// derivative is set.
class EscapeColours {
  public:
    EscapeColours(bool derivative, Extended scale) : derivative(derivative), scale(scale) {}
    virtual ~EscapeColours() = default;
    virtual Colour colourOf(std::int32_t index, const EscapeDetail<Extended>& escape) const = 0;

    const bool derivative;
    const Extended scale;
};

// Computes the given row, already claimed, and the rows it claims through more, as the checked
// double loop does, lanes of pixels at a time; the unsure pixels are drawn with fallback. Runs
// like a RowsComputer. Pixels take the palette's colours, or those of colours when given.
bool ComputeRowsVector(const PerturbationKernel<double>& kernel,
                       const PerturbationKernel<Extended>& fallback, const DeepMapping& map,
                       std::int32_t row, RowClaims& more, std::int32_t width,
                       const Palette& palette, DeepStats* stats, const std::atomic<bool>& stop,
                       const EscapeColours* colours = nullptr);
