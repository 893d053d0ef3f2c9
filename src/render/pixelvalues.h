#pragma once
// What colouring beyond the bands reads of a pixel: the escape step N, the smooth fraction NF and
// the distance estimate DE, from the escape-time loop (z starts at c, escape when limit < |z|^2
// after a step) carrying dz/dc beside z (1 at the start, dz <- 2 z dz + 1 before each step).
//
//   N  the step on which the point escaped; 0 when it reached the cap, also when it escaped on
//      the cap's own step (the black of entry 48), so that N mod 48 is EscapeIndex's band.
//   NF 1 - log2(ln|z|^2 / ln limit) with z the first value past the limit, clamped to [0, 1);
//      0 when limit <= 1. The smooth count is mu = N + NF.
//   DE 2 |z| ln|z| / |dz/dc| in pixels of widthX / W: the distance to the set's boundary.
// For points that reach the cap NF and DE are 0. Raw data carries these values as they are.

#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "../expr/extended.h"

struct PixelValues {
    std::int32_t n = 0;
    double nf = 0;
    double de = 0;
    // z / (dz/dc) at the escape, the direction a relief's light meets (0 when not computed).
    double normalX = 0;
    double normalY = 0;
};

// What the loop leaves of a point for its values: the step N of its escape (0 for the black of
// the set) and z, |z|^2 and dz/dc there (dz/dc only when the derivative was carried). Finishing
// the values apart from the loop lets a renderer take the logarithms of many escapes together.
// Only n and m are set without the derivative (an 80-bit store costs several cycles, and a
// pixel that escapes within a few steps cannot spare them); {} is the black of the set.
struct PixelEscape {
    std::int32_t n;
    Extended zr, zi, m, dr, di;
};

// What a caller needs beyond N and NF: the derivative costs an extra multiply-add per step.
enum class PixelNeeds { Count, Derivative };

// The smooth fraction of an escape with |z|^2 = m (> limit), as above.
double SmoothFraction(Extended m, Extended limit);

// The same for many escapes under one limit, with the limit's part computed once:
// NF = 1 - log2(ln m) + log2(ln limit).
class SmoothFractions {
  public:
    explicit SmoothFractions(Extended limit);
    double operator()(Extended m) const;
    // The fractions of count escapes at once, into values[k].nf where escapes[k].n is not 0.
    void fill(const PixelEscape* escapes, PixelValues* values, std::size_t count) const;

    // Whether the fraction of |z|^2 = m may be taken from m rounded to a double (ofDoubles):
    // m fits, and above 1 in double, so that its log2 is at least 2^-52.
    static bool InDouble(Extended m) { return m <= DBL_MAX && double(m) > 1; }
    // The fractions of count values of |z|^2 that InDouble admits, given as doubles, at once.
    void ofDoubles(const double* m, double* nf, std::size_t count) const;

  private:
    bool none_;  // limit <= 1
    double log2LnLimit_;
    double sumAt1_;  // 1 + log2(ln limit) - log2(ln 2)
};

// Sets the distance estimate and the relief's normal of an escape from z = zr + zi*i (with
// |z|^2 = m) and dz/dc = dr + di*i, the distance in pixels of pixelWidth: both renderers finish
// their pixels with it. A derivative that overflowed gives a distance of 0.
void SetDerivativeValues(PixelValues& values, Extended zr, Extended zi, Extended m, Extended dr,
                         Extended di, Extended pixelWidth);

// The escape of the point x + y*i as ComputePixelValues takes it.
PixelEscape ComputePixelEscape(Extended x, Extended y, std::int32_t maxIterations, Extended limit,
                               PixelNeeds needs);
// Its values: ComputePixelValues is ComputePixelEscape finished by this.
PixelValues FinishPixelValues(const PixelEscape& escape, const SmoothFractions& fractions,
                              Extended pixelWidth, PixelNeeds needs);

// The same for count escapes at once, into values.
void FinishPixelValues(const PixelEscape* escapes, PixelValues* values, std::size_t count,
                       const SmoothFractions& fractions, Extended pixelWidth, PixelNeeds needs);

// The values of the point x + y*i under the cap and limit; pixelWidth = widthX / W turns the
// distance into pixels. With PixelNeeds::Count, DE and the normal are left 0. N always equals
// the step count that EscapeIndex turns into its palette index, and the loop takes the same
// shortcuts that cannot change it (the main cardioid and the period-2 bulb, repeated values).
// fractions, when given, must be those of this limit (it saves computing the limit's part).
PixelValues ComputePixelValues(Extended x, Extended y, std::int32_t maxIterations, Extended limit,
                               Extended pixelWidth, PixelNeeds needs,
                               const SmoothFractions* fractions = nullptr);
