#include "bla.h"

#include <algorithm>
#include <cmath>

namespace {

// |x + yi| without hypot's care for the range (slow in 80-bit): a square that overflows gives
// an infinite modulus, which only makes a radius 0 (a run never used).
Extended Modulus(Extended x, Extended y) {
    return std::sqrt(x * x + y * y);
}

// A run while the table is built: always in Extended, whatever the table's arithmetic.
struct Wide {
    Extended ar, ai, br, bi, radius;
};

}  // namespace

template <class Real>
BlaTable<Real>::BlaTable(const ReferenceOrbit& orbit, Extended maxDc, Extended limit,
                         Extended epsilon) {
    // Runs end at most at the orbit's last point, where a pixel rebases.
    const std::int32_t last = orbit.length() - 1;
    constexpr std::int32_t kShortest = std::int32_t(1) << kMinRunLevel;
    if (last <= kShortest) {
        return;
    }
    // x followed by y as one run.
    const auto merge = [maxDc](const Wide& x, const Wide& y) {
        const Extended ar = y.ar * x.ar - y.ai * x.ai;
        const Extended ai = y.ar * x.ai + y.ai * x.ar;
        const Extended br = (y.ar * x.br - y.ai * x.bi) + y.br;
        const Extended bi = (y.ar * x.bi + y.ai * x.br) + y.bi;
        // After x, |dz| <= |A_x| |dz| + |B_x| |dc| must stay within y's radius.
        const Extended ax = Modulus(x.ar, x.ai);
        const Extended bx = Modulus(x.br, x.bi);
        Extended radius = x.radius;
        if (y.radius <= 0) {
            radius = 0;
        } else if (ax > 0) {
            radius = std::min(radius, std::max(Extended(0), (y.radius - bx * maxDc) / ax));
        } else if (!(bx * maxDc < y.radius)) {
            radius = 0;
        }
        if (!std::isfinite(radius)) {
            radius = 0;
        }
        return Wide{ar, ai, br, bi, radius};
    };

    // The shortest runs, from every start: 4 single steps merged.
    const std::size_t starts =
        (std::size_t(last) - 1 - kShortest) / (std::size_t(1) << kStartShift) + 1;
    std::vector<Wide> level(starts);
    for (std::size_t k = 0; k < starts; ++k) {
        Wide run{};
        for (std::int32_t s = 0; s < kShortest; ++s) {
            const auto m = std::size_t(1 + (k << kStartShift) + std::size_t(s));
            const Extended zr = orbit.re[m];
            const Extended zi = orbit.im[m];
            // One step drops dz^2 next to 2 Z dz: negligible while |dz| <= epsilon |Z|.
            const bool nearEscape = !(zr * zr + zi * zi <= limit / 4);
            const Wide step{2 * zr, 2 * zi, 1, 0, nearEscape ? 0 : epsilon * Modulus(zr, zi)};
            run = s == 0 ? step : merge(run, step);
        }
        level[k] = run;
    }

    radii_.assign(starts, Radii{});
    runs_.assign(starts * kRunSlots, BlaRun<Real>{});
    // Compared with max(|Re dz|, |Im dz|), which is at least |dz| / sqrt 2.
    const Extended rootHalf = std::sqrt(Extended(0.5));
    // Level j runs 4 * 2^j steps from every start: the first half from start k and the second
    // from start k + 2^(j-1). level[k] is valid for k < count.
    std::size_t count = starts;
    for (int j = 0; j < kRunSlots && count > 0; ++j) {
        if (j > 0) {
            const std::size_t half = (std::size_t(kShortest) << (j - 1)) >> kStartShift;
            count = count > half ? count - half : 0;
            for (std::size_t k = 0; k < count; ++k) {
                level[k] = merge(level[k], level[k + half]);
            }
        }
        for (std::size_t k = 0; k < count; ++k) {
            const Wide& w = level[k];
            const BlaRun<Real> run{Real(w.ar), Real(w.ai), Real(w.br), Real(w.bi)};
            const bool finite = std::isfinite(run.ar) && std::isfinite(run.ai) &&
                                std::isfinite(run.br) && std::isfinite(run.bi);
            runs_[k * kRunSlots + std::size_t(j)] = run;
            radii_[k].of[j] = finite ? Real(w.radius * rootHalf) : Real(0);
        }
    }
    // A run whose first half never applies never applies either: keep the radii in order
    // whatever the roundings did.
    for (Radii& r : radii_) {
        for (int j = 1; j < kRunSlots; ++j) {
            r.of[j] = std::min(r.of[j], r.of[j - 1]);
        }
    }
}

template class BlaTable<double>;
template class BlaTable<Extended>;
