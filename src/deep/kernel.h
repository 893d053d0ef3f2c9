#pragma once
// The per-pixel perturbation loop shared by the renderer's arithmetic paths.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "bla.h"
#include "orbit.h"

constexpr std::int32_t kSetIndex = 48;
// Runs shorter than this are iterated: a skip costs about two steps.
constexpr int kMinSkipLevel = 2;

// What the loops count, for the benchmark.
struct StepCounts {
    std::int64_t stepped = 0;  // steps iterated one by one
    std::int64_t skipped = 0;  // steps covered by runs of the table
    std::int64_t runs = 0;     // runs of the table applied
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
        // z_0 = c = Z_1 + dc.
        Real dzr = dcr;
        Real dzi = dci;
        std::int32_t m = 1;
        std::int32_t i = 0;
        std::int64_t steps = 0;
        for (;;) {
            if (m == last) {
                // The reference ends here (it escaped, or reached the cap or its length):
                // continue from its start with the whole value.
                dzr += zr[m];
                dzi += zi[m];
                m = 0;
            }
            bool didSkip = false;
            if (table != nullptr && m > 0) {
                didSkip = skip(dzr, dzi, dcr, dci, m, i, counts);
            }
            if (!didSkip) {
                const Real ar = 2 * zr[m] + dzr;
                const Real ai = 2 * zi[m] + dzi;
                const Real nr = (ar * dzr - ai * dzi) + dcr;
                const Real ni = (ar * dzi + ai * dzr) + dci;
                dzr = nr;
                dzi = ni;
                ++m;
                ++i;
                ++steps;
            }
            const Real xr = zr[m] + dzr;
            const Real xi = zi[m] + dzi;
            const Real mag = xr * xr + xi * xi;
            if (limit < mag) {
                counts.stepped += steps;
                return std::isinf(mag) || i == cap ? kSetIndex : i % 48;
            }
            if (i >= cap) {
                counts.stepped += steps;
                return kSetIndex;
            }
            if (mag < dzr * dzr + dzi * dzi) {
                // The pixel is closer to 0 than to the reference: restart from the orbit's
                // start, where Z_0 = 0 and the difference is the whole value.
                dzr = xr;
                dzi = xi;
                m = 0;
            }
        }
    }

    // The longest run from m that the table allows for this dz; applies it and returns true,
    // or returns false when no run of kMinSkipLevel or more applies.
    bool skip(Real& dzr, Real& dzi, Real dcr, Real dci, std::int32_t& m, std::int32_t& i,
              StepCounts& counts) const {
        const std::uint32_t offset = std::uint32_t(m - 1);
        const int aligned = offset == 0 ? 31 : std::countr_zero(offset);
        const int top = std::min(aligned, table->levels() - 1);
        const Real size = std::max(std::fabs(dzr), std::fabs(dzi));
        int bestLevel = 0;
        // A run's radius is never larger than that of its first half, so the first run that
        // does not apply ends the search.
        for (int l = kMinSkipLevel; l <= top; ++l) {
            if (!(size < table->radius(l, m)) || std::int64_t(i) + (1 << l) > cap) {
                break;
            }
            bestLevel = l;
        }
        if (bestLevel == 0) {
            return false;
        }
        const BlaStep<Real>* best = &table->at(bestLevel, m);
        const Real nr = (best->ar * dzr - best->ai * dzi) + (best->br * dcr - best->bi * dci);
        const Real ni = (best->ar * dzi + best->ai * dzr) + (best->br * dci + best->bi * dcr);
        dzr = nr;
        dzi = ni;
        m += std::int32_t(1) << bestLevel;
        i += std::int32_t(1) << bestLevel;
        counts.skipped += std::int64_t(1) << bestLevel;
        ++counts.runs;
        return true;
    }
};
