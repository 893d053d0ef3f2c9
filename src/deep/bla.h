#pragma once
// Bilinear approximation of runs of the perturbed iteration: from step m, 2^l steps of
// dz <- 2 Z dz + dz^2 + dc become dz <- A dz + B dc, valid while |dz| stays below a radius at
// which the dropped dz^2 terms are below the rounding of the arithmetic used (so a skip is as
// accurate as iterating). Built from one reference orbit for one picture (the radii depend on
// the largest |dc| of the picture).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orbit.h"

// Runs start at m = 1 + 4k, and are 4, 8, ..., 4 * 2^(kRunSlots - 1) steps long: shorter runs
// cost about as much as the steps they replace.
constexpr int kStartShift = 2;
constexpr int kMinRunLevel = 2;
constexpr int kRunSlots = 8;

template <class Real>
struct BlaRun {
    Real ar, ai;  // A
    Real br, bi;  // B
};

template <class Real>
class BlaTable {
  public:
    // The radii of the runs from one start, shortest run first, on a cache line of their own:
    // a search reads one line. A run applies to dz when max(|Re dz|, |Im dz|) < its radius.
    struct alignas(64) Radii {
        Real of[kRunSlots];
    };

    // epsilon: the relative size of a dropped term that counts as negligible (the unit roundoff
    // of Real). maxDc: the largest |dc| of the picture. Steps from a reference point whose |Z|^2
    // exceeds limit / 4 are never skipped over, so a run cannot jump past an escape.
    BlaTable(const ReferenceOrbit& orbit, Extended maxDc, Extended limit, Extended epsilon);

    std::size_t starts() const { return radii_.size(); }
    // Start k's radii never grow with the length of the run (a run's radius is at most its
    // first half's), so the runs that apply to a dz are the first few. A run that the orbit
    // does not hold, or whose coefficients overflow Real, has radius 0.
    const Radii* radii() const { return radii_.data(); }
    // The runs of start k are runs()[k * kRunSlots + j], j = 0 for the shortest.
    const BlaRun<Real>* runs() const { return runs_.data(); }

  private:
    std::vector<Radii> radii_;
    std::vector<BlaRun<Real>> runs_;
};

extern template class BlaTable<double>;
extern template class BlaTable<Extended>;
