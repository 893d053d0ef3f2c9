#include "bla.h"

#include <algorithm>
#include <cmath>

template <class Real>
BlaTable<Real>::BlaTable(const ReferenceOrbit& orbit, Extended maxDc, Extended limit,
                         Extended epsilon) {
    // Runs end at most at the orbit's last point, where a pixel rebases.
    const std::int32_t last = orbit.length() - 1;
    if (last < 2) {
        return;
    }
    // Built in Extended whatever Real is, then rounded: a radius that underflows Real becomes 0
    // (never skip), one that overflows is never reached by |dz|.
    struct Wide {
        Extended ar, ai, br, bi, radius;
    };
    std::vector<Wide> current(std::size_t(last - 1));
    for (std::int32_t m = 1; m < last; ++m) {
        const Extended zr = orbit.re[std::size_t(m)];
        const Extended zi = orbit.im[std::size_t(m)];
        const Extended mag = std::hypot(zr, zi);
        // One step drops dz^2 next to 2 Z dz: negligible while |dz| <= epsilon |Z|.
        const bool nearEscape = !(zr * zr + zi * zi <= limit / 4);
        current[std::size_t(m - 1)] = {2 * zr, 2 * zi, 1, 0, nearEscape ? 0 : epsilon * mag};
    }
    const auto store = [this](const std::vector<Wide>& wide) {
        std::vector<BlaStep<Real>> steps(wide.size());
        std::vector<Real> radii(wide.size());
        // Compared with max(|Re dz|, |Im dz|), which is at least |dz| / sqrt 2.
        const Extended rootHalf = std::sqrt(Extended(0.5));
        for (std::size_t k = 0; k < wide.size(); ++k) {
            const Wide& w = wide[k];
            steps[k] = {Real(w.ar), Real(w.ai), Real(w.br), Real(w.bi)};
            const BlaStep<Real>& s = steps[k];
            const bool finite = std::isfinite(s.ar) && std::isfinite(s.ai) && std::isfinite(s.br) &&
                                std::isfinite(s.bi);
            radii[k] = finite ? Real(w.radius * rootHalf) : Real(0);
        }
        levels_.push_back(std::move(steps));
        radii_.push_back(std::move(radii));
    };
    store(current);
    while (current.size() >= 2) {
        std::vector<Wide> next(current.size() / 2);
        for (std::size_t k = 0; k < next.size(); ++k) {
            const Wide& x = current[2 * k];
            const Wide& y = current[2 * k + 1];
            const Extended ar = y.ar * x.ar - y.ai * x.ai;
            const Extended ai = y.ar * x.ai + y.ai * x.ar;
            const Extended br = (y.ar * x.br - y.ai * x.bi) + y.br;
            const Extended bi = (y.ar * x.bi + y.ai * x.br) + y.bi;
            // After x, |dz| <= |A_x| |dz| + |B_x| |dc| must stay within y's radius.
            const Extended ax = std::hypot(x.ar, x.ai);
            const Extended bx = std::hypot(x.br, x.bi);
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
            next[k] = {ar, ai, br, bi, radius};
        }
        current = std::move(next);
        store(current);
    }
}

template class BlaTable<double>;
template class BlaTable<Extended>;
