#pragma once
// The per-pixel perturbation loop shared by the renderer's arithmetic paths.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "bla.h"
#include "orbit.h"

constexpr std::int32_t kSetIndex = 48;
// A checked loop's answer when rounding could have changed the result.
constexpr std::int32_t kUnsure = -1;

// What the loops count, for the benchmark.
struct StepCounts {
    std::int64_t stepped = 0;  // steps iterated one by one
    std::int64_t skipped = 0;  // steps covered by runs of the table
    std::int64_t runs = 0;     // runs of the table applied
    std::int64_t cycled = 0;   // steps passed over as whole turns of a repeating state
};

// Watches a pixel's state each time it stands at the orbit's start (m = 0), where the state
// (dz, and err in a checked loop) alone decides every later step but for the cap: the loop's
// only other input is the iteration count, and that only through the cap (a run may not pass
// it, and the loop ends there). When a state comes back exactly (Brent's scheme: the state is
// saved at the 1st, 2nd, 4th, ... visit and compared at each), the loop repeats the same turn
// for ever, so the count may jump by whole turns to just before the cap, where the loop then
// goes on as it would have: the answer is the one iterating to the cap gives, bit for bit.
// (Zeros of either sign compare equal; they are the same state, as no sum, difference or
// product with a non-zero result depends on a zero's sign.)
template <class Real>
struct CycleWatch {
    Real savedR = std::numeric_limits<Real>::quiet_NaN();
    Real savedI = 0, savedErr = 0;
    std::int64_t savedAt = 0;
    std::int64_t power = 1, seen = 0;
    bool watching = true;

    // Called at m = 0 with the count i; returns the count to go on with.
    std::int32_t visit(Real dzr, Real dzi, Real err, std::int32_t i, std::int32_t cap,
                       StepCounts& counts) {
        if (dzr == savedR && dzi == savedI && err == savedErr) {
            watching = false;
            return Jump(i, i - savedAt, cap, counts);
        }
        if (++seen == power) {
            savedR = dzr;
            savedI = dzi;
            savedErr = err;
            savedAt = i;
            power *= 2;
            seen = 0;
        }
        return i;
    }

    // i advanced by whole turns of `turn` steps while no run near the cap could be cut short.
    static std::int32_t Jump(std::int32_t i, std::int64_t turn, std::int32_t cap,
                             StepCounts& counts) {
        const std::int64_t room = std::int64_t(cap) - kLongestRun - i;
        if (turn <= 0 || room < turn) {
            return i;
        }
        const std::int64_t passed = room / turn * turn;
        counts.cycled += passed;
        return std::int32_t(i + passed);
    }
};

// The error bound of dz after a run of the table, from the bound err before it: the run
// multiplies it by |A| and adds the rounding of its few operations and the terms it drops.
// size and dcSize are |Re| + |Im| of dz and dc, inverseNorm the table's.
template <class Real>
Real RunError(const BlaRun<Real>& run, Real err, Real size, Real dcSize, Real inverseNorm) {
    constexpr Real eps = std::numeric_limits<Real>::epsilon() / 2;
    const Real a1 = std::fabs(run.ar) + std::fabs(run.ai);
    const Real b1 = std::fabs(run.br) + std::fabs(run.bi);
    const Real dropped = (run.ep * size + run.eq * dcSize) * (size * inverseNorm) +
                         run.es * dcSize * (dcSize * inverseNorm);
    return std::sqrt(run.ar * run.ar + run.ai * run.ai) * err +
           (6 * eps * (a1 * size + b1 * dcSize) + dropped);
}

// x, through a call that is never inlined, for the rare rebase of the loops below: without the
// call the compiler turns the rebase into conditional moves on dz, which then stand in the way
// of every step (the scalar loops ran at half speed in 80-bit and nearly so in double).
template <class Real>
[[gnu::noinline]] Real Rebased(Real x) {
    return x;
}

// What a loop tells of an escape beyond its palette index, for colouring (pixelvalues.h): the
// step, the first value of z past the limit and, when the derivative is carried, dz/dc times the
// scale the loop was given. Left as it was when the pixel reaches the set's black.
template <class Real>
struct EscapeDetail {
    std::int32_t steps = 0;
    Real zr = 0, zi = 0, mag = 0;
    Real dr = 0, di = 0;
};

// Everything a pixel loop reads, in the arithmetic Real.
template <class Real>
struct PerturbationKernel {
    const Real* zr;  // the reference orbit
    const Real* zi;
    std::int32_t last;  // index of the orbit's last point
    std::int32_t cap;
    Real limit;
    const BlaTable<Real>* table;  // or nullptr

    // Palette index of the pixel at dc from the centre. Adds the steps iterated and skipped.
    std::int32_t index(Real dcr, Real dci, StepCounts& counts) const {
        return run<false>(dcr, dci, counts);
    }

    // The same, or kUnsure when the rounding errors of Real could have changed the result: a
    // bound on the error of dz is carried along (grown by |2z| per step plus the rounding of
    // the step), and an escape test whose outcome lies within that bound of the limit makes
    // the answer unsure. The caller then draws the pixel in a wider arithmetic.
    std::int32_t checkedIndex(Real dcr, Real dci, StepCounts& counts) const {
        return run<true>(dcr, dci, counts);
    }

    // The same, telling the escape in detail; with Derivative, dz/dc is carried beside z as the
    // scaled dd = scale * dz/dc, which is also the derivative of the difference from the
    // reference with respect to the pixel's offset, scaled: dd <- 2 z dd + scale per step, and
    // dd <- A dd + B scale through a run of the table (d <- A d + B dc). Rebasing moves z to
    // another reference point but leaves z, and so dd, as they are. The scale (the pixel width)
    // keeps dd near the distance in pixels, well within range at any depth.
    template <bool Checked, bool Derivative>
    std::int32_t detailed(Real dcr, Real dci, Real scale, EscapeDetail<Real>& detail,
                          StepCounts& counts) const {
        return run<Checked, true, Derivative>(dcr, dci, counts, &detail, scale);
    }

    template <bool Checked, bool Detail = false, bool Derivative = false>
    std::int32_t run(Real dcr, Real dci, StepCounts& counts, EscapeDetail<Real>* detail = nullptr,
                     Real scale = 0) const {
        // z_0 = c = Z_1 + dc, dz/dc = 1 (scaled), no step taken.
        return runFrom<Checked, Detail, Derivative>(dcr, dci, counts, detail, scale,
                                                    {dcr, dci, scale, 0, 1, 0});
    }

    // Where a pixel's loop stands between two steps: dz at point m of the orbit after i steps
    // (its escape and rebasing already tested), and the scaled dz/dc.
    struct State {
        Real dzr, dzi;
        Real ddr, ddi;
        std::int32_t m;
        std::int32_t i;
    };

    // The loop of run, going on from a state that another loop reached (the loop of views
    // narrower than extended's range hands its pixels over so).
    template <bool Checked, bool Detail = false, bool Derivative = false>
    std::int32_t runFrom(Real dcr, Real dci, StepCounts& counts, EscapeDetail<Real>* detail,
                         Real scale, const State& start) const {
        constexpr Real eps = std::numeric_limits<Real>::epsilon() / 2;
        Real dzr = start.dzr;
        Real dzi = start.dzi;
        // The offset itself was rounded to Real.
        const Real dcSize = std::fabs(dcr) + std::fabs(dci);
        Real err = Checked ? eps * dcSize : Real(0);
        // |z|^2 before the next step: the error grows by |2 z| per step.
        Real zMag = 0;
        if constexpr (Checked) {
            const std::int32_t m0 = start.m;
            zMag = (zr[m0] + dzr) * (zr[m0] + dzr) + (zi[m0] + dzi) * (zi[m0] + dzi);
        }
        Real ddr = start.ddr;
        Real ddi = start.ddi;
        std::int32_t m = start.m;
        std::int32_t i = start.i;
        std::int64_t steps = 0;
        CycleWatch<Real> cycle;
        for (;;) {
            if (m == last) {
                // The reference ends here (it escaped, or reached the cap or its length):
                // continue from its start with the whole value.
                dzr += zr[m];
                dzi += zi[m];
                m = 0;
            }
            if (m == 0 && cycle.watching) {
                i = cycle.visit(dzr, dzi, err, i, cap, counts);
            }
            const BlaRun<Real>* run = nullptr;
            Real oldSize = 0;
            if constexpr (Checked) {
                oldSize = std::fabs(dzr) + std::fabs(dzi);
            }
            if (table != nullptr && m > 0) {
                run = skip(dzr, dzi, dcr, dci, m, i, counts);
            }
            if constexpr (Derivative) {
                if (run != nullptr) {
                    run->applyScaled(ddr, ddi, scale);
                }
            }
            if (run == nullptr) {
                if constexpr (Derivative) {
                    // z before the step.
                    const Real xr = zr[m] + dzr;
                    const Real xi = zi[m] + dzi;
                    const Real nr = 2 * (xr * ddr - xi * ddi) + scale;
                    ddi = 2 * (xr * ddi + xi * ddr);
                    ddr = nr;
                }
                const Real ar = 2 * zr[m] + dzr;
                const Real ai = 2 * zi[m] + dzi;
                const Real nr = (ar * dzr - ai * dzi) + dcr;
                const Real ni = (ar * dzi + ai * dzr) + dci;
                if constexpr (Checked) {
                    // An error e of dz becomes (2 z + e) e; each of the step's roundings is
                    // within eps of the sizes it combines.
                    const Real a = std::fabs(ar) + std::fabs(ai);
                    err = (2 * std::sqrt(zMag) + 3 * err) * err + 4 * eps * (a * oldSize + dcSize);
                }
                dzr = nr;
                dzi = ni;
                ++m;
                ++i;
                ++steps;
            } else if constexpr (Checked) {
                err = RunError(*run, err, oldSize, dcSize, table->inverseNorm());
            }
            const Real xr = zr[m] + dzr;
            const Real xi = zi[m] + dzi;
            const Real mag = xr * xr + xi * xi;
            if constexpr (Checked) {
                // The reference point itself was rounded to Real.
                const Real e = err + eps * (std::fabs(zr[m]) + std::fabs(zi[m]));
                const Real margin = (2 * std::sqrt(mag) + e) * e + 4 * eps * mag;
                zMag = mag;
                if (limit < mag + margin && !(limit < mag - margin)) {
                    counts.stepped += steps;
                    return kUnsure;
                }
            }
            if (limit < mag) {
                counts.stepped += steps;
                if constexpr (Detail) {
                    *detail = {i, xr, xi, mag, ddr, ddi};
                }
                return std::isinf(mag) || i == cap ? kSetIndex : i % 48;
            }
            if (i >= cap) {
                counts.stepped += steps;
                return kSetIndex;
            }
            if (mag < dzr * dzr + dzi * dzi) [[unlikely]] {
                // The pixel is closer to 0 than to the reference: restart from the orbit's
                // start, where Z_0 = 0 and the difference is the whole value.
                dzr = Rebased(xr);
                dzi = Rebased(xi);
                m = 0;
            }
        }
    }

    // The longest run from m that the table allows for this dz; applies it and returns it, or
    // returns nullptr when no run applies.
    const BlaRun<Real>* skip(Real& dzr, Real& dzi, Real dcr, Real dci, std::int32_t& m,
                             std::int32_t& i, StepCounts& counts) const {
        if (m >= table->points()) {
            return nullptr;
        }
        const Real size = std::max(std::fabs(dzr), std::fabs(dzi));
        if (!(size < Real(table->reach()) * (std::fabs(zr[m]) + std::fabs(zi[m])))) {
            return nullptr;  // no run from m applies: its row is not read
        }
        const double first = table->firstRadius(m);
        if (first != 0 && !(size < Real(first))) {
            return nullptr;  // nor when the shortest run does not (or there is none)
        }
        const BlaRow<Real>& row = table->row(m);
        // The runs that apply are the first few (see BlaRow).
        int best = -1;
        for (int j = 0; j < row.count; ++j) {
            if (!(size < row.radius[j]) || std::int64_t(i) + row.length[j] > cap) {
                break;
            }
            best = j;
        }
        if (best < 0) {
            return nullptr;
        }
        const std::int32_t length = row.length[best];
        const BlaRun<Real>* chosen = &row.run[best];
        chosen->apply(dzr, dzi, dcr, dci);
        m += length;
        i += length;
        counts.skipped += length;
        ++counts.runs;
        return chosen;
    }
};
