#pragma once
// Bilinear approximation of runs of the perturbed iteration: from point m of the reference
// orbit, n steps of dz <- 2 Z dz + dz^2 + dc become dz <- A dz + B dc, valid while |dz| stays
// below a radius at which each dropped dz^2 term is below epsilon times the step's 2 Z dz (with
// epsilon at the arithmetic's rounding, a skip is as accurate as iterating; with a larger one,
// BlaDropped bounds what the run drops, for the loops' error bounds). The radii depend on the
// largest |dc| of the picture.
//
// Runs start at every point. From each, the table keeps runs of about 4, 8, ..., 1024 steps,
// and the longest runs whose radii still reach a few rungs above the largest |dc|: such a run
// ends where a stretch of the orbit ends (a pass near 0, where no run can cross), whatever the
// stretch's length, so a pixel crosses a stretch in one run and one step. A point's runs are
// put together from runs of 4 * 2^q steps built for the whole orbit, the first time a pixel
// gets there: pixels visit few of a long orbit's points.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "orbit.h"

// The relative size of the terms a run of the renderer's double table may drop at each of its
// steps. The checked loops (kernel.h) count what the runs drop in their error bound
// (BlaDropped), so this only trades the steps that runs cover against the pixels drawn again in
// 80-bit: at double's own rounding (2^-53) a pixel whose orbit has drifted from the reference by
// more than that steps alone, and on boundary views most steps were such. Of 2^-36 to 2^-53,
// 2^-40 drew the benchmark's 1e-30 boundary view fastest (2^-42 and 2^-44 were 8% slower there,
// 10% faster on its spiral, which has many more doubtful pixels). The 80-bit table's loop is
// unchecked (it draws the doubtful pixels again, and views narrower than extended's range), so
// its runs stay near its rounding: 2^-60, sixteen times it, drew every deep view of the accuracy
// benchmark as close to the brute force as 2^-64 did, with 17% less time in that loop.
constexpr Extended kDoubleTableEpsilon = 0x1p-40L;
constexpr Extended kExtendedTableEpsilon = 0x1p-60L;

constexpr int kRunSlots = 12;
// No run is longer.
constexpr std::int32_t kLongestRun = 2048;

template <class Real>
struct BlaRun {
    Real ar, ai;  // A
    Real br, bi;  // B
    // What the terms the run drops add to dz, at most: (ep |dz|^2 + eq |dz| |dc| + es |dc|^2)
    // divided by the table's norm() (see BlaDropped).
    Real ep, eq, es;

    // dz <- A dz + B dc, in the order every loop takes.
    void apply(Real& dzr, Real& dzi, Real dcr, Real dci) const {
        const Real nr = (ar * dzr - ai * dzi) + (br * dcr - bi * dci);
        dzi = (ar * dzi + ai * dzr) + (br * dci + bi * dcr);
        dzr = nr;
    }
    // The same for the scaled dz/dc: dd <- A dd + B scale.
    void applyScaled(Real& ddr, Real& ddi, Real scale) const {
        const Real nr = (ar * ddr - ai * ddi) + (br * scale);
        ddi = (ar * ddi + ai * ddr) + (bi * scale);
        ddr = nr;
    }
};

// A bound on what a run's dropped terms add to dz: at most (p |dz|^2 + 2 q |dz| |dc| +
// s |dc|^2) / norm. Step k of a run drops dz_k^2, which the steps after it multiply by
// |A after k|, and |dz_k| <= |A of the first k steps| |dz| + |B of them| |dc|; p, q and s are
// the sums of what that gives, times the norm (the largest |dc|), which keeps them within
// range at any depth.
struct BlaDropped {
    Extended p, q, s;

    // The run of one step.
    static BlaDropped Step(Extended norm) { return {norm, 0, 0}; }
    // Of x followed by y, from |A| and |B| of x and |A| of y.
    static BlaDropped Merge(const BlaDropped& x, const BlaDropped& y, Extended ax, Extended bx,
                            Extended ay) {
        return {ay * x.p + ax * (ax * y.p), ay * x.q + ax * (bx * y.p + y.q),
                ay * x.s + (bx * (bx * y.p) + (2 * bx * y.q + y.s))};
    }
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

// The runs of 4 * 2^q steps (q < kLevels) from every fourth point of an orbit, from
// which the tables put their rows together: A and B once, in Extended, with a radius for each
// of the two tables that share them (the double one's and the 80-bit one's: the radii depend
// on the epsilon, the coefficients do not). Built at once for the whole orbit.
class BlaPieces {
  public:
    // epsilon: for each table, the relative size of a dropped term that counts as negligible;
    // maxDc and limit as for BlaTable.
    BlaPieces(std::shared_ptr<const ReferenceOrbit> orbit, Extended maxDc, Extended limit,
              std::array<Extended, 2> epsilon);

    static constexpr int kLevels = 9;
    static constexpr std::int32_t kSteps = 4;  // the shortest pieces
    // What the pieces take per point of the orbit (at most kLevels per kSteps points).
    static std::uint64_t BytesPerPoint();

    const std::shared_ptr<const ReferenceOrbit>& orbit() const { return orbit_; }
    Extended maxDc() const { return maxDc_; }
    Extended limit() const { return limit_; }
    Extended epsilon(int table) const { return epsilon_[std::size_t(table)]; }
    std::int32_t points() const { return points_; }
    int levels() const { return int(levels_.size()); }
    // The pieces of level q: level q holds the run from point 1 + 4k as its k-th piece.
    std::size_t count(int q) const {
        return q < levels() ? levels_[std::size_t(q)].size() : std::size_t(0);
    }

    struct Piece {
        Extended ar, ai, br, bi;
        BlaDropped dropped;
        Extended radius[2];
    };
    // What the dropped terms are measured against (BlaDropped).
    Extended norm() const { return maxDc_ > 0 ? maxDc_ : 1; }
    const Piece& at(int q, std::size_t k) const { return levels_[std::size_t(q)][k]; }

  private:
    std::shared_ptr<const ReferenceOrbit> orbit_;
    Extended maxDc_, limit_;
    std::array<Extended, 2> epsilon_;
    std::int32_t points_ = 0;
    std::vector<std::vector<Piece>> levels_;
};

template <class Real>
class BlaTable {
  public:
    // epsilon: the relative size of a dropped term that counts as negligible (the unit roundoff
    // of Real). maxDc: the largest |dc| of the picture. Steps from a reference point whose |Z|^2
    // exceeds limit / 4 are never skipped over, so a run cannot jump past an escape. The table
    // has pieces of its own.
    BlaTable(std::shared_ptr<const ReferenceOrbit> orbit, Extended maxDc, Extended limit,
             Extended epsilon);
    // The same from pieces shared with another table, with the radii of their table 0 or 1.
    BlaTable(std::shared_ptr<const BlaPieces> pieces, int table);
    ~BlaTable();
    BlaTable(const BlaTable&) = delete;
    BlaTable& operator=(const BlaTable&) = delete;

    // Points 1 <= m < points() have runs; they end at most at the orbit's last point.
    std::int32_t points() const { return points_; }
    const std::shared_ptr<const BlaPieces>& pieces() const { return pieces_; }
    // The runs from m, built by the first caller (others wait for it). Safe on any thread.
    const BlaRow<Real>& row(std::int32_t m) const;
    // True when the runs from m are built: rows()[m] may then be read directly.
    bool ready(std::int32_t m) const {
        return std::atomic_ref<std::uint32_t>(rows_[m].state).load(std::memory_order_acquire) ==
               kRowReady;
    }
    const BlaRow<Real>* rows() const { return rows_; }
    // The radius of the shortest run from each point, where its row is built, in one dense
    // array of doubles (rounded up), for loops that would otherwise read a row at every step:
    // 0 where the row is not yet built (call row()), negative where no run starts there.
    // Written once, before the row reads as ready; read with firstRadius, or by vector loads.
    const double* firstRadii() const { return first_; }
    double firstRadius(std::int32_t m) const {
        return std::atomic_ref<double>(first_[m]).load(std::memory_order_relaxed);
    }
    // No run from m applies to a dz with max(|Re dz|, |Im dz|) >= reach() (|Re Z_m| + |Im Z_m|):
    // a run's radius is at most its first step's, epsilon |Z_m| (over sqrt 2 for the max norm),
    // and this bound is a little above that. A pixel that has drifted from the reference fails
    // this test at every step until it escapes or rebases (on the spirals of the seahorse
    // valley, a fifth of its steps), and the test reads no row: rows lie hundreds of bytes
    // apart, a cache miss a step.
    // Kept as a double for both tables (its margin above the radii covers the rounding), so
    // that the 80-bit loop reads it as fast as the double one.
    double reach() const { return reach_; }
    // 1 / the norm of the dropped terms' bounds (BlaRun).
    Real inverseNorm() const { return inverseNorm_; }
    // The most a table's rows take per point of its orbit (a row is reserved for every point,
    // and taken where a pixel reaches); the pieces come on top (BlaPieces::BytesPerPoint), once
    // for the tables that share them.
    static std::uint64_t RowBytesPerPoint() { return sizeof(BlaRow<Real>) + sizeof(double); }

  private:
    // A run as it is put together: always in Extended, whatever Real is.
    struct Piece {
        Extended ar, ai, br, bi;
        BlaDropped dropped;
        Extended radius;
    };
    static constexpr int kRungs = 3;
    static_assert(BlaPieces::kLevels + kRungs <= kRunSlots);

    Piece step(std::int32_t m) const;
    // x followed by y (a Piece, or a shared piece with this table's radius given).
    template <class Y>
    Piece merge(const Piece& x, const Y& y, Extended yRadius) const;
    Piece merge(const Piece& x, const Piece& y) const { return merge(x, y, y.radius); }
    // x followed by the shared piece q, k (read in place).
    Piece mergePiece(const Piece& x, int q, std::size_t k) const {
        const BlaPieces::Piece& y = pieces_->at(q, k);
        return merge(x, y, y.radius[which_]);
    }
    void build(std::int32_t m, BlaRow<Real>& row) const;

    std::shared_ptr<const BlaPieces> pieces_;
    int which_ = 0;
    const ReferenceOrbit* orbit_ = nullptr;
    Extended maxDc_, limit_, epsilon_;
    double reach_ = 0;
    Real inverseNorm_ = 0;
    std::int32_t points_ = 0;
    // The rungs, as radii of the table's runs (compared before the factor for the max norm).
    Extended rungRadius_[kRungs];
    // Reserved for every point, but memory is taken only where a row is written.
    BlaRow<Real>* rows_ = nullptr;
    double* first_ = nullptr;
    std::size_t bytes_ = 0;
};

extern template class BlaTable<double>;
extern template class BlaTable<Extended>;
