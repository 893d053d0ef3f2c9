#pragma once
// The double-precision perturbation loop on several pixels at once, with the vector units the
// machine has (chosen at run time).

#include <atomic>

#include "colour.h"
#include "deeprender.h"
#include "kernel.h"
#include "palette.h"
#include "rowsupply.h"

// True when this machine has a vector unit the vector loop is built for.
bool VectorKernelAvailable();

// The colours of finished pixels beyond the bands. A sample's colour comes from its palette
// index and, for an escape (an index below kSetIndex), its detail (kernel.h), with dz/dc carried
// (scaled by scale) only when derivative is set. With samples k > 1, each pixel takes k x k
// samples at (sx, sy) * subStep from its own point, and its colour is the average of theirs.
class EscapeColours {
  public:
    EscapeColours(bool derivative, Extended scale, std::int32_t samples, Extended subStepX,
                  Extended subStepY)
        : derivative(derivative),
          scale(scale),
          samples(samples),
          subStepX(subStepX),
          subStepY(subStepY) {}
    virtual ~EscapeColours() = default;
    virtual ColourValue colourOf(std::int32_t index,
                                 const EscapeDetail<Extended>& escape) const = 0;
    // The colour of a pixel from its samples' colours, row by row.
    virtual Colour average(const ColourValue* colours) const = 0;

    const bool derivative;
    const Extended scale;
    const std::int32_t samples;
    const Extended subStepX, subStepY;
};

// Computes the given row, already claimed, and the rows it claims through more, as the checked
// double loop does, lanes of pixels at a time; the unsure pixels are drawn with fallback. Runs
// like a RowsComputer. Pixels take the palette's colours, or those of colours when given.
bool ComputeRowsVector(const PerturbationKernel<double>& kernel,
                       const PerturbationKernel<Extended>& fallback, const DeepMapping& map,
                       std::int32_t row, RowClaims& more, std::int32_t width,
                       const Palette& palette, DeepStats* stats, const std::atomic<bool>& stop,
                       const EscapeColours* colours = nullptr);
