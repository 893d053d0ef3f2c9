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
    // The run of level l that starts at m (m - 1 must be a multiple of 2^l) applies to dz when
    // max(|Re dz|, |Im dz|) < radius(l, m); 0 when the orbit does not hold the whole run. The
    // radii are kept apart from the coefficients: the search reads many radii and few runs.
    Real radius(int level, std::int32_t m) const {
        const std::size_t k = std::size_t(m - 1) >> level;
        const auto& r = radii_[std::size_t(level)];
        return k < r.size() ? r[k] : Real(0);
    }
    // All radii of a level, by k = (m - 1) >> level.
    const std::vector<Real>& radii(int level) const { return radii_[std::size_t(level)]; }
    const BlaStep<Real>& at(int level, std::int32_t m) const {
        return levels_[std::size_t(level)][std::size_t(m - 1) >> level];
    }

  private:
    std::vector<std::vector<BlaStep<Real>>> levels_;
    std::vector<std::vector<Real>> radii_;
};

extern template class BlaTable<double>;
extern template class BlaTable<Extended>;
