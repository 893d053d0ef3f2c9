#pragma once
// Bilinear approximation of runs of the perturbed iteration: from point m of the reference
// orbit, n steps of dz <- 2 Z dz + dz^2 + dc become dz <- A dz + B dc, valid while |dz| stays
// below a radius at which the dropped dz^2 terms are below the rounding of the arithmetic used
// (so a skip is as accurate as iterating). The radii depend on the largest |dc| of the picture.
//
// Runs start at every point. From each, the table keeps runs of about 4, 8, ..., 1024 steps,
// and the longest runs whose radii still reach a few rungs above the largest |dc|: such a run
// ends where a stretch of the orbit ends (a pass near 0, where no run can cross), whatever the
// stretch's length, so a pixel crosses a stretch in one run and one step. A point's runs are
// put together from runs of 4 * 2^q steps built for the whole orbit, the first time a pixel
// gets there: pixels visit few of a long orbit's points.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "orbit.h"

constexpr int kRunSlots = 12;
// No run is longer.
constexpr std::int32_t kLongestRun = 2048;

template <class Real>
struct BlaRun {
    Real ar, ai;  // A
    Real br, bi;  // B
};

// The states of a row (fresh memory reads as empty).
constexpr std::uint32_t kRowEmpty = 0;
constexpr std::uint32_t kRowBuilding = 1;
constexpr std::uint32_t kRowReady = 2;

// The runs from one point, shortest first. A run applies to dz when max(|Re dz|, |Im dz|) <
// its radius; the radii never grow with the length (a run's radius is at most its first
// part's), so the runs that apply to a dz are the first few. Unused slots have radius 0.
template <class Real>
struct alignas(64) BlaRow {
    std::uint32_t state;  // read through BlaTable only
    std::int32_t count;
    std::int32_t length[kRunSlots];
    alignas(64) Real radius[kRunSlots];
    BlaRun<Real> run[kRunSlots];
};

template <class Real>
class BlaTable {
  public:
    // epsilon: the relative size of a dropped term that counts as negligible (the unit roundoff
    // of Real). maxDc: the largest |dc| of the picture. Steps from a reference point whose |Z|^2
    // exceeds limit / 4 are never skipped over, so a run cannot jump past an escape.
    BlaTable(std::shared_ptr<const ReferenceOrbit> orbit, Extended maxDc, Extended limit,
             Extended epsilon);
    ~BlaTable();
    BlaTable(const BlaTable&) = delete;
    BlaTable& operator=(const BlaTable&) = delete;

    // Points 1 <= m < points() have runs; they end at most at the orbit's last point.
    std::int32_t points() const { return points_; }
    // The runs from m, built by the first caller (others wait for it). Safe on any thread.
    const BlaRow<Real>& row(std::int32_t m) const;
    // True when the runs from m are built: rows()[m] may then be read directly.
    bool ready(std::int32_t m) const {
        return std::atomic_ref<std::uint32_t>(rows_[m].state).load(std::memory_order_acquire) ==
               kRowReady;
    }
    const BlaRow<Real>* rows() const { return rows_; }
    // No run from m applies to a dz with max(|Re dz|, |Im dz|) >= reach() (|Re Z_m| + |Im Z_m|):
    // a run's radius is at most its first step's, epsilon |Z_m| (over sqrt 2 for the max norm),
    // and this bound is a little above that. A pixel that has drifted from the reference fails
    // this test at every step until it escapes or rebases (on the spirals of the seahorse
    // valley, a fifth of its steps), and the test reads no row: rows lie hundreds of bytes
    // apart, a cache miss a step.
    Real reach() const { return reach_; }
    // The most a table takes per point of its orbit: its row (reserved for every point, taken
    // where a pixel reaches) and its share of the pieces (at most kPieceLevels pieces per
    // kPieceSteps points).
    static std::uint64_t BytesPerPoint();

  private:
    // A run as it is put together: always in Extended, whatever Real is.
    struct Piece {
        Extended ar, ai, br, bi, radius;
    };
    static constexpr int kRungs = 3;
    static constexpr int kPieceLevels = 9;  // pieces of 4 * 2^q steps, q < kPieceLevels
    static_assert(kPieceLevels + kRungs <= kRunSlots);

    Piece step(std::int32_t m) const;
    Piece merge(const Piece& x, const Piece& y) const;
    void build(std::int32_t m, BlaRow<Real>& row) const;

    std::shared_ptr<const ReferenceOrbit> orbit_;
    Extended maxDc_, limit_, epsilon_;
    Real reach_ = 0;
    std::int32_t points_ = 0;
    // pieces_[q][k]: the run of 4 * 2^q steps from point 1 + 4k.
    std::vector<std::vector<Piece>> pieces_;
    // The rungs, as radii of the table's runs (compared before the factor for the max norm).
    Extended rungRadius_[kRungs];
    // Reserved for every point, but memory is taken only where a row is written.
    BlaRow<Real>* rows_ = nullptr;
    std::size_t bytes_ = 0;
};

extern template class BlaTable<double>;
extern template class BlaTable<Extended>;
