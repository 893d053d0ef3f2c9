#pragma once
// Minibrots for deep views: the lowest period whose nucleus lies in a disc around the view's
// centre, its nucleus by Newton's method in MPFR, and the size of its minibrot. Each takes a
// keepGoing callback, asked with the fraction done at least every few milliseconds; the work
// stops, reporting Cancelled, as soon as it answers false.
//
// Period (a ball test carried in perturbation from the centre's orbit). The disc
// c = c0 + u, |u| <= r, is iterated as z_n(c) = Z_n + A_n u + e_n(u) with Z_n the orbit of c0
// in MPFR, A_n = dz_n/dc at c0 and |e_n(u)| <= R_n:
//     Z_{n+1} = Z_n^2 + c0,   A_{n+1} = 2 Z_n A_n + 1,   R_{n+1} = 2 |Z_n| R_n + (|A_n| r + R_n)^2
// (A and R as WideDouble, so that tiny radii and huge derivatives stay in range). The image of
// the disc under z_n lies in the ball of radius |A_n| r + R_n around Z_n: the period found is the
// first n whose ball holds 0, Newton's seed the zero of the linear part c0 - Z_n / A_n (moved
// onto the circle when it lies outside). When moreover |Z_n| + R_n < |A_n| r, z_n surely has
// exactly one zero in the disc (Rouché's theorem against Z_n + A_n u), a nucleus of a period
// dividing n ("sure"); otherwise the ball is an overestimate, and only Newton's method tells
// whether a nucleus of that period lies in or near the view. The search stops when the centre
// escapes (|Z_n| > 256) or the remainder outgrows both 1 and the linear part (from then on
// R_{n+1} >= R_n^2 + 2 |Z_n| |A_n| r >= |A_{n+1}| r: the disc is beyond all linear reach).
//
// Nucleus: Newton's method on z_p(c) = 0 in MPFR at the precision of the centre given: z and
// dz/dc iterated p steps from 0, then c -= z / dz, until the step is below the precision's
// reach. Refused when it does not converge, or when the point is also a nucleus of a lower
// period (a divisor of p).
//
// Size (the estimate from the deep-zoom literature): for the nucleus c of period p with orbit
// z_j (z_0 = 0), l_j = prod_{i=1..j} 2 z_i (l_0 = 1, the derivative of z with respect to z_1
// along the cycle) and b = sum_{j=0..p-1} 1 / l_j,
//     size = 1 / |b l_{p-1}^2|,
// the factor by which the minibrot is a copy of the whole set: it lies within about 2 size of
// its nucleus (the whole set within 2 of 0), its cardioid about a size wide. The atom domain
// (the points c whose |z_p(c)| is below every earlier |z_q(c)|), around it, has a radius of
// about min_{1<=q<p} |z_q| / |dz_p/dc| at the nucleus.

#include <cstdint>
#include <functional>
#include <string>

#include "bigfloat.h"
#include "widefloat.h"

// Asked with the fraction done (0 to 1); answering false stops the work.
using KeepGoing = std::function<bool(float fraction)>;

enum class NucleusStatus {
    Found,
    NotFound,      // no period up to the limit (or the centre escaped before one was found)
    NotConverged,  // Newton's method did not settle
    LowerPeriod,   // Newton's method settled on a nucleus of a lower period
    OutsideView,   // it settled on a nucleus farther than FindMinibrot's reach
    Cancelled,
};

std::string ToString(NucleusStatus status);

struct PeriodResult {
    NucleusStatus status = NucleusStatus::NotFound;  // Found, NotFound or Cancelled
    std::int64_t period = 0;
    // True when the disc surely holds a zero of z_period (Rouché); else its image may hold 0.
    bool sure = false;
    // The zero of the linear part, relative to the centre (moved onto the circle when it lies
    // outside the disc).
    WideComplex<double> seedOffset;
};

// The lowest period n in [1, maxPeriod] for which the image of the disc of radius r around
// (x, y) under z_n may hold 0, as above. The orbit is computed at the precision of x and y.
PeriodResult FindPeriod(const BigFloat& x, const BigFloat& y, WideDouble radius,
                        std::int64_t maxPeriod, const KeepGoing& keepGoing);

struct NucleusResult {
    NucleusStatus status = NucleusStatus::NotConverged;
    BigFloat x, y;  // the nucleus (or the last point Newton's method reached)
    int steps = 0;  // Newton steps taken
};

// The nucleus of period p nearest (seedX, seedY) by Newton's method at the seed's precision
// (the larger of the two), at most maxSteps steps.
NucleusResult FindNucleus(const BigFloat& seedX, const BigFloat& seedY, std::int64_t period,
                          const KeepGoing& keepGoing, int maxSteps = 64);

struct MinibrotSize {
    // size and the atom domain's radius, as described above; the size's angle (the
    // orientation of the copy: its cusp points along -size) in radians.
    WideDouble size, domainRadius;
    double angle = 0;
};

// The size estimates of the minibrot whose nucleus of period p is (x, y), computed at the
// precision of x. Nothing when cancelled.
bool EstimateMinibrotSize(const BigFloat& x, const BigFloat& y, std::int64_t period,
                          MinibrotSize& out, const KeepGoing& keepGoing);

struct Minibrot {
    NucleusStatus status = NucleusStatus::NotFound;
    std::int64_t period = 0;
    BigFloat x, y;  // the nucleus, at the precision of the centre given
    MinibrotSize size;
    WideDouble distance;  // from the centre given
};

// The minibrot of lowest period whose nucleus lies within reach * r of (x, y). The period search
// (FindPeriod) gives the lowest n at which the disc's image may hold 0, and its seed; Newton's
// method from the seed must settle on a nucleus of period n within reach. A refused candidate
// is passed over and the search goes on from the next period, at most maxAttempts candidates;
// the status then says why the last was refused. Near the boundary the first candidates often
// settle 1 to 3 r away (nuclei of minibrots far smaller than the view, just outside it): a
// reference orbit may take those (reach 4), a zoom to the view's own minibrot should not (reach 1).
// Progress: the search reports in the first half, Newton's method and the size in the second half
// of each attempt.
Minibrot FindMinibrot(const BigFloat& x, const BigFloat& y, WideDouble radius,
                      std::int64_t maxPeriod, const KeepGoing& keepGoing, double reach = 1.0,
                      int maxAttempts = 8);
