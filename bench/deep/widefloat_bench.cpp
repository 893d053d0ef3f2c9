// Which significand the wide-exponent type of the inner loops should have: the perturbation
// step dz <- 2 Z dz + dz^2 + dc timed with double and Extended significands (and the plain
// types beside them), and each one's error after many steps against the same recurrence in MPFR.
// Usage: widefloat_bench [steps]

#include <mpfr.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "widefloat.h"

namespace {

using Clock = std::chrono::steady_clock;

// A reference orbit to perturb around: the real axis near -1.4 (a chaotic orbit, so dz grows
// and shrinks as it does in a boundary view) in double, exactly representable in every type.
std::vector<double> OrbitRe, OrbitIm;

void MakeOrbit(std::size_t n) {
    double zr = 0, zi = 0;
    const double cr = -1.40115518909205, ci = 1e-9;
    for (std::size_t k = 0; k < n; ++k) {
        OrbitRe.push_back(zr);
        OrbitIm.push_back(zi);
        const double t = zr * zr - zi * zi + cr;
        zi = 2 * zr * zi + ci;
        zr = t;
    }
}

template <class T>
struct Step {
    T dzr, dzi;
};

// The same loop for every type; dc tiny so that dz stays small, as in a deep view.
template <class T>
Step<T> Iterate(T dzr, T dzi, T dcr, T dci, long steps) {
    const std::size_t n = OrbitRe.size();
    std::size_t m = 0;
    for (long k = 0; k < steps; ++k) {
        const T zr = T(OrbitRe[m]), zi = T(OrbitIm[m]);
        // dz' = (2Z + dz) dz + dc
        const T ar = zr + zr + dzr, ai = zi + zi + dzi;
        const T nr = ar * dzr - ai * dzi + dcr;
        const T ni = ar * dzi + ai * dzr + dci;
        dzr = nr;
        dzi = ni;
        if (++m == n) {
            m = 0;
        }
    }
    return {dzr, dzi};
}

template <class T>
double NsPerStep(T dzr, T dzi, T dcr, T dci, long steps, Step<T>& out) {
    const auto start = Clock::now();
    out = Iterate(dzr, dzi, dcr, dci, steps);
    return std::chrono::duration<double>(Clock::now() - start).count() * 1e9 / double(steps);
}

// The recurrence in MPFR at 256 bits from the same start.
void IterateMpfr(mpfr_t dzr, mpfr_t dzi, mpfr_srcptr dcr, mpfr_srcptr dci, long steps) {
    mpfr_t ar, ai, nr, ni, t;
    for (mpfr_ptr v : {ar, ai, nr, ni, t}) {
        mpfr_init2(v, 256);
    }
    const std::size_t n = OrbitRe.size();
    std::size_t m = 0;
    for (long k = 0; k < steps; ++k) {
        mpfr_set_d(ar, OrbitRe[m], MPFR_RNDN);
        mpfr_mul_2ui(ar, ar, 1, MPFR_RNDN);
        mpfr_add(ar, ar, dzr, MPFR_RNDN);
        mpfr_set_d(ai, OrbitIm[m], MPFR_RNDN);
        mpfr_mul_2ui(ai, ai, 1, MPFR_RNDN);
        mpfr_add(ai, ai, dzi, MPFR_RNDN);
        mpfr_mul(nr, ar, dzr, MPFR_RNDN);
        mpfr_mul(t, ai, dzi, MPFR_RNDN);
        mpfr_sub(nr, nr, t, MPFR_RNDN);
        mpfr_add(nr, nr, dcr, MPFR_RNDN);
        mpfr_mul(ni, ar, dzi, MPFR_RNDN);
        mpfr_mul(t, ai, dzr, MPFR_RNDN);
        mpfr_add(ni, ni, t, MPFR_RNDN);
        mpfr_add(ni, ni, dci, MPFR_RNDN);
        mpfr_set(dzr, nr, MPFR_RNDN);
        mpfr_set(dzi, ni, MPFR_RNDN);
        if (++m == n) {
            m = 0;
        }
    }
    for (mpfr_ptr v : {ar, ai, nr, ni, t}) {
        mpfr_clear(v);
    }
}

// log2 of the relative error of a wide result against MPFR's.
template <class M>
double ErrorBits(const Step<WideFloat<M>>& got, mpfr_srcptr wantRe, mpfr_srcptr wantIm) {
    mpfr_t g, d, s;
    mpfr_inits2(256, g, d, s, (mpfr_ptr) nullptr);
    got.dzr.toMpfr(g);
    mpfr_sub(d, g, wantRe, MPFR_RNDN);
    mpfr_sqr(s, d, MPFR_RNDN);
    got.dzi.toMpfr(g);
    mpfr_sub(d, g, wantIm, MPFR_RNDN);
    mpfr_sqr(d, d, MPFR_RNDN);
    mpfr_add(s, s, d, MPFR_RNDN);  // |error|^2
    mpfr_sqr(d, wantRe, MPFR_RNDN);
    mpfr_sqr(g, wantIm, MPFR_RNDN);
    mpfr_add(d, d, g, MPFR_RNDN);  // |want|^2
    mpfr_div(s, s, d, MPFR_RNDN);
    const double bits = s->_mpfr_exp > -1000000 && !mpfr_zero_p(s)
                            ? 0.5 * std::log2(mpfr_get_d(s, MPFR_RNDN))
                            : -1000.0;
    mpfr_clears(g, d, s, (mpfr_ptr) nullptr);
    return bits;
}

}  // namespace

int main(int argc, char** argv) {
    const long steps = argc > 1 ? std::atol(argv[1]) : 20000000;
    MakeOrbit(4099);
    // A pixel 1e-6000 from a deep reference: dz starts at dc and stays far below 80-bit range.
    const WideDouble dcrD = WideDouble::FromText("3.1e-6000"),
                     dciD = WideDouble::FromText("-1.7e-6000");
    const WideExtended dcrX = WideExtended::FromText("3.1e-6000"),
                       dciX = WideExtended::FromText("-1.7e-6000");

    std::printf("perturbation step dz <- 2 Z dz + dz^2 + dc, %ld steps, one core\n", steps);
    Step<double> sd;
    Step<Extended> sx;
    Step<WideDouble> swd;
    Step<WideExtended> swx;
    // The plain types at a scale they can hold (1e-300), for the cost of the arithmetic alone.
    const double plainD = NsPerStep(3.1e-300, -1.7e-300, 3.1e-300, -1.7e-300, steps, sd);
    const double plainX =
        NsPerStep<Extended>(3.1e-300L, -1.7e-300L, 3.1e-300L, -1.7e-300L, steps, sx);
    const double wideD = NsPerStep(dcrD, dciD, dcrD, dciD, steps, swd);
    const double wideX = NsPerStep(dcrX, dciX, dcrX, dciX, steps, swx);
    std::printf("  double              %6.2f ns/step\n", plainD);
    std::printf("  Extended            %6.2f ns/step\n", plainX);
    std::printf("  WideDouble          %6.2f ns/step (%.2fx double)\n", wideD, wideD / plainD);
    std::printf("  WideExtended        %6.2f ns/step (%.2fx double, %.2fx WideDouble)\n", wideX,
                wideX / plainD, wideX / wideD);

    // Accuracy over the iteration lengths of deep views.
    std::printf("relative error of dz against MPFR (256 bits), as log2:\n");
    for (long n : {1000L, 10000L, 100000L}) {
        mpfr_t re, im, cr, ci;
        mpfr_inits2(256, re, im, cr, ci, (mpfr_ptr) nullptr);
        dcrD.toMpfr(cr);
        dciD.toMpfr(ci);
        mpfr_set(re, cr, MPFR_RNDN);
        mpfr_set(im, ci, MPFR_RNDN);
        IterateMpfr(re, im, cr, ci, n);
        const Step<WideDouble> d = Iterate(dcrD, dciD, dcrD, dciD, n);
        const Step<WideExtended> x = Iterate(dcrX, dciX, dcrX, dciX, n);
        std::printf("  %6ld steps: WideDouble %7.1f   WideExtended %7.1f\n", n,
                    ErrorBits(d, re, im), ErrorBits(x, re, im));
        mpfr_clears(re, im, cr, ci, (mpfr_ptr) nullptr);
    }
    // Keep the results alive.
    return (sd.dzr == 1 && sx.dzr == 1 && swd.dzr == WideDouble(1.0) &&
            swx.dzr == WideExtended(1.0))
               ? 1
               : 0;
}
