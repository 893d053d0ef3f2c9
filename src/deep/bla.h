#pragma once
// Bilinear approximation of runs of the perturbed iteration: from step m, 2^l steps of
// dz <- 2 Z dz + dz^2 + dc become dz <- A dz + B dc, valid while |dz| stays below a radius at
// which the dropped dz^2 terms are below the rounding of the arithmetic used (so a skip is as
// accurate as iterating). Built from one reference orbit for one picture (the radii depend on
// the largest |dc| of the picture).

#include <cstdint>
#include <vector>

#include "orbit.h"

// Runs shorter than 2^kMinRunLevel steps are iterated: a run costs about two steps.
constexpr int kMinRunLevel = 2;
// Runs of up to 2^kDenseRunLevel steps start at every start (1 + 4k); longer ones only where
// m - 1 is a multiple of their length.
constexpr int kDenseRunLevel = 7;

template <class Real>
struct BlaStep {
    // The run applies to dz when max(|Re dz|, |Im dz|) < radius.
    Real radius;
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

    // Runs start at m = 1 + 4k. The runs(k) runs from there are stored side by side, for
    // 4, 8, 16, ... steps (beyond 2^kDenseRunLevel as far as m - 1 is a multiple of the
    // length; always as far as the orbit holds the run): one search reads a few cache lines. A
    // run's radius is never larger than that of the shorter runs from the same point.
    std::size_t starts() const { return first_.empty() ? 0 : first_.size() - 1; }
    int runs(std::size_t k) const { return int(first_[k + 1] - first_[k]); }
    const BlaStep<Real>* at(std::size_t k) const { return runs_.data() + first_[k]; }
    // The same for the vector loop: where the runs of each start begin (starts() + 1 entries),
    // and all runs.
    const std::uint32_t* firsts() const { return first_.data(); }
    const BlaStep<Real>* allRuns() const { return runs_.data(); }
    // The radius of the shortest run from each start (0 where there is none).
    const std::vector<Real>& shortestRadii() const { return shortest_; }

  private:
    std::vector<std::uint32_t> first_;
    std::vector<BlaStep<Real>> runs_;
    std::vector<Real> shortest_;
};

extern template class BlaTable<double>;
extern template class BlaTable<Extended>;
