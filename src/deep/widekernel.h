#pragma once
// The start of the perturbation loop for views narrower than extended's range (pixel offsets
// below about 1e-4932): dc, dz and the scaled dz/dc are carried as WideDouble while dz is
// smaller than 2^kWideExponent, with the same steps, runs of the 80-bit table, rebasing and
// escape test as the 80-bit loop (kernel.h); once dz has grown past that, the 80-bit loop goes
// on from where this one stands, with dc (and the derivative's scale) taken as 0. They are then
// below 2^-16382, and dz above 2^-8000: what they would add is far below dz's last bit over
// any number of steps (dz grows at least as fast as their sum does), and every square the
// 80-bit loop forms of dz stays a normal number.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernel.h"
#include "widefloat.h"

inline constexpr std::int64_t kWideExponent = -8000;

namespace wide_detail {

// Rounded once to double's precision, as WideDouble(Extended) rounds, but without its frexp
// for the values of ordinary size.
inline WideDouble ToWide(Extended x) {
    const Extended size = std::fabs(x);
    if (x == 0 || (size > 0x1p-1000L && size < 0x1p1000L)) {
        return WideDouble(double(x));
    }
    return WideDouble(x);
}

// True when |x| < 2^kWideExponent.
inline bool Small(const WideDouble& x) {
    return x.isZero() || x.ilogb() < kWideExponent;
}

}  // namespace wide_detail

// Runs the pixel at offset (dcr, dci) from the reference while its dz is small; returns its
// palette index when it ended there (escape or cap), or kUnsure after filling `state` for
// kernel.runFrom (with dc and scale 0). With Detail, an escape is told in `detail` (the scaled
// dz/dc, with Derivative, in extended: it is the distance in pixels, far inside its range).
template <bool Detail, bool Derivative>
std::int32_t WideStart(const PerturbationKernel<Extended>& kernel, WideDouble dcr, WideDouble dci,
                       WideDouble scale, typename PerturbationKernel<Extended>::State& state,
                       EscapeDetail<Extended>* detail, StepCounts& counts) {
    using wide_detail::Small;
    using wide_detail::ToWide;
    const Extended* zr = kernel.zr;
    const Extended* zi = kernel.zi;
    const BlaTable<Extended>* table = kernel.table;
    // A radius this large applies to every dz of this loop.
    constexpr Extended kFar = 0x1p-7990L;
    WideDouble dzr = dcr;
    WideDouble dzi = dci;
    WideDouble ddr = scale;
    WideDouble ddi = 0.0;
    std::int32_t m = 1;
    std::int32_t i = 0;
    std::int64_t steps = 0;
    for (;;) {
        if (m == kernel.last) {
            dzr += ToWide(zr[m]);
            dzi += ToWide(zi[m]);
            m = 0;
        }
        if (!Small(dzr) || !Small(dzi)) {
            counts.stepped += steps;
            state = {dzr.toExtended(), dzi.toExtended(), ddr.toExtended(), ddi.toExtended(), m, i};
            return kUnsure;
        }
        bool ran = false;
        if (table != nullptr && m > 0 && m < table->points()) {
            const BlaRow<Extended>& row = table->row(m);
            // Every run whose radius is not tiny applies: |dz| is below 2^-7999.
            const WideDouble size = std::max(abs(dzr), abs(dzi));
            int best = -1;
            for (int j = 0; j < row.count; ++j) {
                const Extended radius = row.radius[j];
                if (!(radius > kFar || size < WideDouble(radius)) ||
                    std::int64_t(i) + row.length[j] > kernel.cap) {
                    break;
                }
                best = j;
            }
            if (best >= 0) {
                const BlaRun<Extended>& run = row.run[best];
                const WideDouble ar = ToWide(run.ar), ai = ToWide(run.ai);
                const WideDouble br = ToWide(run.br), bi = ToWide(run.bi);
                const WideDouble nr = (ar * dzr - ai * dzi) + (br * dcr - bi * dci);
                const WideDouble ni = (ar * dzi + ai * dzr) + (br * dci + bi * dcr);
                dzr = nr;
                dzi = ni;
                if constexpr (Derivative) {
                    const WideDouble er = (ar * ddr - ai * ddi) + br * scale;
                    ddi = (ar * ddi + ai * ddr) + bi * scale;
                    ddr = er;
                }
                const std::int32_t length = row.length[best];
                m += length;
                i += length;
                counts.skipped += length;
                ++counts.runs;
                ran = true;
            }
        }
        if (!ran) {
            const WideDouble zmr = ToWide(zr[m]);
            const WideDouble zmi = ToWide(zi[m]);
            if constexpr (Derivative) {
                const WideDouble xr = zmr + dzr;
                const WideDouble xi = zmi + dzi;
                const WideDouble er = ldexp(xr * ddr - xi * ddi, 1) + scale;
                ddi = ldexp(xr * ddi + xi * ddr, 1);
                ddr = er;
            }
            const WideDouble ar = ldexp(zmr, 1) + dzr;
            const WideDouble ai = ldexp(zmi, 1) + dzi;
            const WideDouble nr = (ar * dzr - ai * dzi) + dcr;
            const WideDouble ni = (ar * dzi + ai * dzr) + dci;
            dzr = nr;
            dzi = ni;
            ++m;
            ++i;
            ++steps;
        }
        // dz is still far below 1 here: the escape test in extended sees z as the reference
        // point plus dz's nearest value.
        const Extended er = dzr.toExtended();
        const Extended ei = dzi.toExtended();
        const Extended xr = zr[m] + er;
        const Extended xi = zi[m] + ei;
        const Extended mag = xr * xr + xi * xi;
        if (kernel.limit < mag) {
            counts.stepped += steps;
            if constexpr (Detail) {
                *detail = {i, xr, xi, mag, ddr.toExtended(), ddi.toExtended()};
            }
            return std::isinf(mag) || i == kernel.cap ? kSetIndex : i % 48;
        }
        if (i >= kernel.cap) {
            counts.stepped += steps;
            return kSetIndex;
        }
        const Extended reference = std::fabs(zr[m]) + std::fabs(zi[m]);
        if (reference < kFar || reference < 4 * (std::fabs(er) + std::fabs(ei))) {
            // Closer to 0 than to the reference: the whole value, from the orbit's start.
            const WideDouble wr = ToWide(zr[m]) + dzr;
            const WideDouble wi = ToWide(zi[m]) + dzi;
            if (sqr(wr) + sqr(wi) < sqr(dzr) + sqr(dzi)) {
                dzr = wr;
                dzi = wi;
                m = 0;
            }
        }
    }
}
