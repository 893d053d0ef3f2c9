#include "bla.h"

#include <algorithm>
#include <cmath>

namespace {

// |x + yi| without hypot's care for the range (slow in 80-bit): a square that overflows gives
// an infinite modulus, which only makes a radius 0 (a run never used).
Extended Modulus(Extended x, Extended y) {
    return std::sqrt(x * x + y * y);
}

}  // namespace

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
        const Extended mag = Modulus(zr, zi);
        // One step drops dz^2 next to 2 Z dz: negligible while |dz| <= epsilon |Z|.
        const bool nearEscape = !(zr * zr + zi * zi <= limit / 4);
        current[std::size_t(m - 1)] = {2 * zr, 2 * zi, 1, 0, nearEscape ? 0 : epsilon * mag};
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

    // All levels in Extended first; level l holds runs of 2^l steps from m = 1 + j 2^l.
    std::vector<std::vector<Wide>> levels;
    levels.push_back(std::move(current));
    while (levels.back().size() >= 2) {
        const std::vector<Wide>& below = levels.back();
        std::vector<Wide> next(below.size() / 2);
        for (std::size_t k = 0; k < next.size(); ++k) {
            next[k] = merge(below[2 * k], below[2 * k + 1]);
        }
        levels.push_back(std::move(next));
    }
    if (int(levels.size()) <= kMinRunLevel) {
        return;
    }
    // Compared with max(|Re dz|, |Im dz|), which is at least |dz| / sqrt 2.
    const Extended rootHalf = std::sqrt(Extended(0.5));
    const std::size_t starts = levels[kMinRunLevel].size();
    // Runs up to 2^kDenseRunLevel steps start at every start, not only at multiples of their
    // length: a pixel whose orbit is out of step with the reference's alignment still skips
    // whole stretches between two passes near 0. dense[l][k] runs 2^l steps from 1 + 4k.
    std::vector<std::vector<Wide>> dense(1, levels[kMinRunLevel]);
    for (int l = kMinRunLevel + 1; l <= kDenseRunLevel; ++l) {
        const std::vector<Wide>& below = dense.back();
        const std::size_t half = std::size_t(1) << (l - 1 - kMinRunLevel);
        if (below.size() <= half) {
            break;
        }
        std::vector<Wide> next(below.size() - half);
        for (std::size_t k = 0; k < next.size(); ++k) {
            next[k] = merge(below[k], below[k + half]);
        }
        dense.push_back(std::move(next));
    }
    first_.reserve(starts + 1);
    shortest_.resize(starts);
    const auto add = [this, rootHalf](const Wide& w) {
        BlaStep<Real> step{0, Real(w.ar), Real(w.ai), Real(w.br), Real(w.bi)};
        const bool finite = std::isfinite(step.ar) && std::isfinite(step.ai) &&
                            std::isfinite(step.br) && std::isfinite(step.bi);
        step.radius = finite ? Real(w.radius * rootHalf) : Real(0);
        runs_.push_back(step);
    };
    for (std::size_t k = 0; k < starts; ++k) {
        first_.push_back(std::uint32_t(runs_.size()));
        std::size_t l = kMinRunLevel;
        for (; l < kMinRunLevel + dense.size() && k < dense[l - kMinRunLevel].size(); ++l) {
            add(dense[l - kMinRunLevel][k]);
        }
        if (l == std::size_t(kDenseRunLevel) + 1) {
            // Longer runs only from multiples of their length.
            for (; l < levels.size(); ++l) {
                const std::size_t shift = l - kMinRunLevel;
                if ((k & ((std::size_t(1) << shift) - 1)) != 0 ||
                    (k >> shift) >= levels[l].size()) {
                    break;
                }
                add(levels[l][k >> shift]);
            }
        }
        shortest_[k] = runs_[first_.back()].radius;
    }
    first_.push_back(std::uint32_t(runs_.size()));
}

template class BlaTable<double>;
template class BlaTable<Extended>;
