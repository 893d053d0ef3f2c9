#include "nucleus.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Wide = WideDouble;
using WideC = WideComplex<double>;

// MPFR numbers of one precision, freed on scope exit.
template <int N>
struct MpfrVars {
    mpfr_t v[N];
    explicit MpfrVars(mpfr_prec_t prec) {
        for (auto& x : v) {
            mpfr_init2(x, prec);
            mpfr_set_zero(x, 1);
        }
    }
    ~MpfrVars() {
        for (auto& x : v) {
            mpfr_clear(x);
        }
    }
    MpfrVars(const MpfrVars&) = delete;
    MpfrVars& operator=(const MpfrVars&) = delete;
};

WideC ToWide(mpfr_srcptr re, mpfr_srcptr im) {
    return {Wide::FromMpfr(re), Wide::FromMpfr(im)};
}

long PrecisionOf(const BigFloat& x, const BigFloat& y) {
    return std::max(x.precision(), y.precision());
}

// How many steps of the iteration at this precision take about a millisecond: keepGoing is
// asked that often.
std::int64_t StepsPerCheck(long bits) {
    return std::clamp<std::int64_t>((std::int64_t(1) << 18) / std::max(bits, 1L), 1, 4096);
}

// z := z^2 + c with r2, i2 as scratch.
void SquareAdd(mpfr_ptr zr, mpfr_ptr zi, mpfr_srcptr cr, mpfr_srcptr ci, mpfr_ptr r2, mpfr_ptr i2) {
    mpfr_sqr(r2, zr, MPFR_RNDN);
    mpfr_sqr(i2, zi, MPFR_RNDN);
    mpfr_mul(zi, zr, zi, MPFR_RNDN);
    mpfr_mul_2ui(zi, zi, 1, MPFR_RNDN);
    mpfr_add(zi, zi, ci, MPFR_RNDN);
    mpfr_sub(zr, r2, i2, MPFR_RNDN);
    mpfr_add(zr, zr, cr, MPFR_RNDN);
}

// The largest exponent of the nonzero parts (a zero part counts as below every other).
mpfr_exp_t TopExponent(mpfr_srcptr re, mpfr_srcptr im) {
    constexpr mpfr_exp_t kNone = std::numeric_limits<mpfr_exp_t>::min() / 2;
    const mpfr_exp_t a = mpfr_zero_p(re) ? kNone : mpfr_get_exp(re);
    const mpfr_exp_t b = mpfr_zero_p(im) ? kNone : mpfr_get_exp(im);
    return std::max(a, b);
}

int BitLength(std::int64_t n) {
    int bits = 0;
    while (n > 0) {
        ++bits;
        n >>= 1;
    }
    return bits;
}

// The period search, resumable: next() goes on from where the last candidate was found.
class PeriodSearcher {
  public:
    PeriodSearcher(const BigFloat& x, const BigFloat& y, Wide radius)
        : bits_(PrecisionOf(x, y)), vars_(bits_), r_(abs(radius)) {
        mpfr_set(cr(), x.get(), MPFR_RNDN);
        mpfr_set(ci(), y.get(), MPFR_RNDN);
    }

    // keepGoing is asked with n / maxPeriod times scale.
    PeriodResult next(std::int64_t maxPeriod, const KeepGoing& keepGoing, float scale) {
        const std::int64_t every = StepsPerCheck(bits_);
        PeriodResult result;
        while (n_ < maxPeriod) {
            if (n_ % every == 0 && !keepGoing(scale * float(double(n_) / double(maxPeriod)))) {
                result.status = NucleusStatus::Cancelled;
                return result;
            }
            // From step n to n + 1; z_n's magnitude is that of the last step.
            R_ = ldexp(absZ_ * R_, 1) + sqr(abs(A_) * r_ + R_);
            A_ = Z_ * A_;
            A_ = {ldexp(A_.re, 1) + Wide(1.0), ldexp(A_.im, 1)};
            SquareAdd(zr(), zi(), cr(), ci(), t1(), t2());
            ++n_;
            Z_ = ToWide(zr(), zi());
            absZ_ = abs(Z_);
            const Wide reach = abs(A_) * r_;
            if (absZ_ < reach + R_) {
                result.status = NucleusStatus::Found;
                result.period = n_;
                // The margin covers the rounding of the bounds (each good to 2^-50 or so).
                result.sure = absZ_ + R_ < reach - ldexp(reach, -32);
                // The linear part's zero, kept in the disc.
                WideC u = Z_ * reciprocal(A_);
                u = {-u.re, -u.im};
                const Wide size = abs(u);
                if (size > r_) {
                    u = u * (r_ / size);
                }
                result.seedOffset = u;
                return result;
            }
            // The centre has escaped: its orbit is no guide to the disc's any more. Or the
            // remainder has outgrown the linear part and 1: from then on R_{n+1} >= R_n^2 +
            // 2 |Z_n| |A_n| r >= |A_{n+1}| r, so the test cannot pass again (and R would soon
            // leave even the wide exponent's range).
            if (!Z_.re.isFinite() || !Z_.im.isFinite() || absZ_ > Wide(256.0) ||
                (R_ >= reach && R_ >= Wide(1.0))) {
                n_ = maxPeriod;
                break;
            }
        }
        result.status = NucleusStatus::NotFound;
        return result;
    }

    long bits() const { return bits_; }

  private:
    mpfr_ptr zr() { return vars_.v[0]; }
    mpfr_ptr zi() { return vars_.v[1]; }
    mpfr_ptr cr() { return vars_.v[2]; }
    mpfr_ptr ci() { return vars_.v[3]; }
    mpfr_ptr t1() { return vars_.v[4]; }
    mpfr_ptr t2() { return vars_.v[5]; }

    long bits_;
    MpfrVars<6> vars_;
    Wide r_;
    std::int64_t n_ = 0;
    WideC Z_{}, A_{};
    Wide absZ_{0.0}, R_{0.0};
};

}  // namespace

std::string ToString(NucleusStatus status) {
    switch (status) {
        case NucleusStatus::Found:
            return "found";
        case NucleusStatus::NotFound:
            return "no period found";
        case NucleusStatus::NotConverged:
            return "Newton's method did not converge";
        case NucleusStatus::LowerPeriod:
            return "the nucleus has a lower period";
        case NucleusStatus::OutsideView:
            return "the nucleus lies outside the view";
        case NucleusStatus::Cancelled:
            return "cancelled";
    }
    return "?";
}

PeriodResult FindPeriod(const BigFloat& x, const BigFloat& y, WideDouble radius,
                        std::int64_t maxPeriod, const KeepGoing& keepGoing) {
    PeriodSearcher search(x, y, radius);
    return search.next(maxPeriod, keepGoing, 1.0f);
}

namespace {

constexpr mpfr_exp_t kEscapedExponent = 64;

NucleusResult Newton(const BigFloat& seedX, const BigFloat& seedY, std::int64_t period,
                     const KeepGoing& keepGoing, int maxSteps, float base, float scale) {
    const long bits = PrecisionOf(seedX, seedY);
    NucleusResult result{NucleusStatus::NotConverged, BigFloat(bits), BigFloat(bits), 0};
    MpfrVars<12> m(bits);
    mpfr_ptr cr = m.v[0], ci = m.v[1], zr = m.v[2], zi = m.v[3], dr = m.v[4], di = m.v[5],
             r2 = m.v[6], i2 = m.v[7], t = m.v[8], u = m.v[9], qr = m.v[10], qi = m.v[11];
    mpfr_set(cr, seedX.get(), MPFR_RNDN);
    mpfr_set(ci, seedY.get(), MPFR_RNDN);
    const std::int64_t every = StepsPerCheck(bits);
    const int periodBits = BitLength(period);
    bool lowerPeriod = false;
    const auto finish = [&](NucleusStatus status) {
        result.status = status;
        mpfr_set(result.x.get(), cr, MPFR_RNDN);
        mpfr_set(result.y.get(), ci, MPFR_RNDN);
        return result;
    };
    for (int step = 0; step < maxSteps; ++step) {
        result.steps = step + 1;
        // Also where the period is shorter than the steps between checks.
        if (!keepGoing(base + scale * float(step) / float(maxSteps))) {
            return finish(NucleusStatus::Cancelled);
        }
        // The step that counts as converged: a few bits above the last of the precision, more
        // for long periods whose rounding errors add up.
        const mpfr_exp_t top = std::max<mpfr_exp_t>(TopExponent(cr, ci), 1);
        const mpfr_exp_t tolerance = top - bits + 16 + periodBits;
        mpfr_set_zero(zr, 1);
        mpfr_set_zero(zi, 1);
        mpfr_set_zero(dr, 1);
        mpfr_set_zero(di, 1);
        lowerPeriod = false;
        for (std::int64_t i = 1; i <= period; ++i) {
            if (i % every == 0 &&
                !keepGoing(base + scale * float((step + double(i) / double(period)) / maxSteps))) {
                return finish(NucleusStatus::Cancelled);
            }
            // dz := 2 z dz + 1
            mpfr_mul(t, zr, dr, MPFR_RNDN);
            mpfr_mul(u, zi, di, MPFR_RNDN);
            mpfr_sub(t, t, u, MPFR_RNDN);
            mpfr_mul(u, zr, di, MPFR_RNDN);
            mpfr_mul(di, zi, dr, MPFR_RNDN);
            mpfr_add(di, di, u, MPFR_RNDN);
            mpfr_mul_2ui(di, di, 1, MPFR_RNDN);
            mpfr_mul_2ui(dr, t, 1, MPFR_RNDN);
            mpfr_add_ui(dr, dr, 1, MPFR_RNDN);
            SquareAdd(zr, zi, cr, ci, r2, i2);
            // A point where Newton's step for a divisor of the period is as small as the
            // tolerance is a nucleus of that lower period.
            if (i < period && period % i == 0 && !lowerPeriod) {
                const Wide z = abs(ToWide(zr, zi));
                const Wide dz = abs(ToWide(dr, di));
                lowerPeriod = z <= ldexp(dz, tolerance + 8);
            }
        }
        // A point that escapes long before the period is far outside every atom of it:
        // Newton's steps from there shrink log |z| by about 1 each.
        if (!mpfr_number_p(zr) || !mpfr_number_p(zi) || TopExponent(zr, zi) > kEscapedExponent) {
            return finish(NucleusStatus::NotConverged);
        }
        // q := z / dz
        mpfr_sqr(r2, dr, MPFR_RNDN);
        mpfr_sqr(i2, di, MPFR_RNDN);
        mpfr_add(u, r2, i2, MPFR_RNDN);
        if (mpfr_zero_p(u) || !mpfr_number_p(u) || !mpfr_number_p(zr) || !mpfr_number_p(zi)) {
            return finish(NucleusStatus::NotConverged);
        }
        mpfr_mul(qr, zr, dr, MPFR_RNDN);
        mpfr_mul(t, zi, di, MPFR_RNDN);
        mpfr_add(qr, qr, t, MPFR_RNDN);
        mpfr_div(qr, qr, u, MPFR_RNDN);
        mpfr_mul(qi, zi, dr, MPFR_RNDN);
        mpfr_mul(t, zr, di, MPFR_RNDN);
        mpfr_sub(qi, qi, t, MPFR_RNDN);
        mpfr_div(qi, qi, u, MPFR_RNDN);
        mpfr_sub(cr, cr, qr, MPFR_RNDN);
        mpfr_sub(ci, ci, qi, MPFR_RNDN);
        if (!mpfr_number_p(cr) || !mpfr_number_p(ci) || mpfr_cmpabs_ui(cr, 4) > 0 ||
            mpfr_cmpabs_ui(ci, 4) > 0) {
            return finish(NucleusStatus::NotConverged);
        }
        if (TopExponent(qr, qi) <= tolerance) {
            return finish(lowerPeriod ? NucleusStatus::LowerPeriod : NucleusStatus::Found);
        }
    }
    return finish(NucleusStatus::NotConverged);
}

}  // namespace

NucleusResult FindNucleus(const BigFloat& seedX, const BigFloat& seedY, std::int64_t period,
                          const KeepGoing& keepGoing, int maxSteps) {
    if (period < 1) {
        return NucleusResult{NucleusStatus::NotConverged, seedX, seedY, 0};
    }
    return Newton(seedX, seedY, period, keepGoing, std::max(maxSteps, 1), 0.0f, 1.0f);
}

bool EstimateMinibrotSize(const BigFloat& x, const BigFloat& y, std::int64_t period,
                          MinibrotSize& out, const KeepGoing& keepGoing) {
    const long bits = PrecisionOf(x, y);
    MpfrVars<6> m(bits);
    mpfr_ptr zr = m.v[0], zi = m.v[1], cr = m.v[2], ci = m.v[3], r2 = m.v[4], i2 = m.v[5];
    mpfr_set(cr, x.get(), MPFR_RNDN);
    mpfr_set(ci, y.get(), MPFR_RNDN);
    const std::int64_t every = StepsPerCheck(bits);
    WideC l{Wide(1.0), Wide(0.0)};
    WideC b = l;
    WideC dc{Wide(1.0), Wide(0.0)};  // dz_1/dc
    Wide smallest(0.0);
    bool any = false;
    for (std::int64_t j = 1; j < period; ++j) {
        if (j % every == 0 && !keepGoing(float(double(j) / double(period)))) {
            return false;
        }
        SquareAdd(zr, zi, cr, ci, r2, i2);  // z_j (z_1 = c)
        const WideC z = ToWide(zr, zi);
        const WideC twoZ{ldexp(z.re, 1), ldexp(z.im, 1)};
        l = twoZ * l;
        b = b + reciprocal(l);
        dc = twoZ * dc;  // dz_{j+1}/dc
        dc.re += Wide(1.0);
        const Wide a = abs(z);
        if (!any || a < smallest) {
            smallest = a;
            any = true;
        }
    }
    const WideC s = reciprocal(b * l * l);
    out.size = abs(s);
    // The domain of period 1 is the whole plane; the set lies within 2 of 0.
    out.domainRadius = any ? smallest / abs(dc) : Wide(2.0);
    const std::int64_t e = std::max(s.re.isZero() ? INT64_MIN / 2 : s.re.ilogb(),
                                    s.im.isZero() ? INT64_MIN / 2 : s.im.ilogb());
    out.angle = std::atan2(ldexp(s.im, -e).toDouble(), ldexp(s.re, -e).toDouble());
    return true;
}

Minibrot FindMinibrot(const BigFloat& x, const BigFloat& y, WideDouble radius,
                      std::int64_t maxPeriod, const KeepGoing& keepGoing, double reach,
                      int maxAttempts) {
    Minibrot result;
    PeriodSearcher search(x, y, radius);
    const long bits = search.bits();
    const Wide r = abs(radius);
    NucleusStatus last = NucleusStatus::NotFound;
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        const PeriodResult period = search.next(maxPeriod, keepGoing, 0.5f);
        if (period.status != NucleusStatus::Found) {
            // Cancelled, or no period left: after a refused candidate, say why it was refused.
            result.status =
                period.status == NucleusStatus::Cancelled || attempt == 0 ? period.status : last;
            return result;
        }
        BigFloat seedX(bits), seedY(bits);
        {
            MpfrVars<1> offset(bits);
            period.seedOffset.re.toMpfr(offset.v[0]);
            mpfr_add(seedX.get(), x.get(), offset.v[0], MPFR_RNDN);
            period.seedOffset.im.toMpfr(offset.v[0]);
            mpfr_add(seedY.get(), y.get(), offset.v[0], MPFR_RNDN);
        }
        NucleusResult nucleus = Newton(seedX, seedY, period.period, keepGoing, 64, 0.5f, 0.5f);
        if (nucleus.status == NucleusStatus::Cancelled) {
            result.status = NucleusStatus::Cancelled;
            return result;
        }
        last = nucleus.status;
        if (nucleus.status != NucleusStatus::Found) {
            continue;
        }
        MpfrVars<2> d(bits);
        mpfr_sub(d.v[0], nucleus.x.get(), x.get(), MPFR_RNDN);
        mpfr_sub(d.v[1], nucleus.y.get(), y.get(), MPFR_RNDN);
        const Wide distance = abs(ToWide(d.v[0], d.v[1]));
        if (distance > r * Wide(reach)) {
            last = NucleusStatus::OutsideView;
            continue;
        }
        MinibrotSize size;
        if (!EstimateMinibrotSize(nucleus.x, nucleus.y, period.period, size,
                                  [&](float f) { return keepGoing(0.5f + 0.5f * f); })) {
            result.status = NucleusStatus::Cancelled;
            return result;
        }
        result.status = NucleusStatus::Found;
        result.period = period.period;
        result.x = std::move(nucleus.x);
        result.y = std::move(nucleus.y);
        result.size = size;
        result.distance = distance;
        return result;
    }
    result.status = last;
    return result;
}
