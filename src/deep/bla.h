#pragma once
// Bilinear approximation of runs of the perturbed iteration: from step m, 2^l steps of
// dz <- 2 Z dz + dz^2 + dc become dz <- A dz + B dc, valid while |dz| stays below a radius at
// which the dropped dz^2 terms are below the rounding of the arithmetic used (so a skip is as
// accurate as iterating). Built from one reference orbit for one picture (the radii depend on
// the largest |dc| of the picture).

#include <cstdint>
#include <vector>

#include "orbit.h"

template <class Real>
struct BlaStep {
    Real ar, ai;  // A
    Real br, bi;  // B
    // The run applies when max(|Re dz|, |Im dz|) < radius (which implies |dz| < R sqrt 2 ...
    // the radius is stored already divided by sqrt 2).
    Real radius;
};

template <class Real>
class BlaTable {
  public:
    // epsilon: the relative size of a dropped term that counts as negligible (the unit roundoff
    // of Real). maxDc: the largest |dc| of the picture. Steps from a reference point whose |Z|^2
    // exceeds limit / 4 are never skipped over, so a run cannot jump past an escape.
    BlaTable(const ReferenceOrbit& orbit, Extended maxDc, Extended limit, Extended epsilon);

    // The number of levels: level l holds runs of 2^l steps starting at m = 1 + k 2^l.
    int levels() const { return int(levels_.size()); }
    // The run of level l that starts at m (m - 1 must be a multiple of 2^l), or nullptr when
    // the orbit does not hold the whole run.
    const BlaStep<Real>* at(int level, std::int32_t m) const {
        const std::size_t k = std::size_t(m - 1) >> level;
        const auto& steps = levels_[std::size_t(level)];
        return k < steps.size() ? &steps[k] : nullptr;
    }

  private:
    std::vector<std::vector<BlaStep<Real>>> levels_;
};

extern template class BlaTable<double>;
extern template class BlaTable<Extended>;
