#include "nucleus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

template <class M>
void PrintTo(const WideFloat<M>& x, std::ostream* os) {
    mpfr_t v;
    mpfr_init2(v, 64);
    x.toMpfr(v);
    char text[64];
    mpfr_snprintf(text, sizeof text, "%.6Rg", v);
    mpfr_clear(v);
    *os << text;
}

void PrintTo(NucleusStatus status, std::ostream* os) {
    *os << ToString(status);
}

namespace {

// Nuclei pinned at about 150 digits (500 bits), each checked by FindNucleus from the seed named
// and EstimateMinibrotSize:
// - periods 1 and 2: 0 and -1 exactly; period 3: the real root of c^3 + 2c^2 + c + 1 and one
//   complex root (Newton from -1.754877666 and from -0.1225611 + 0.7448617i);
// - periods 43 and 77: the minibrots on the real axis next to -2 (Newton from -2 + 3 4^-p);
// - period 8007: the minibrot about 6e-33 from the seahorse-valley point
//   -0.743643887037158704752191506114774 + 0.131825904205311970493132056385139i (FindMinibrot on
//   a disc of radius 1e-31 around it);
// - period 24021: inside that minibrot's copy of the period-3 minibrot (FindMinibrot on a disc
//   of radius 1e-35 around nucleus(8007) + S (-1.7548776662466927), S the complex size 1 / (b
//   l^2) of the period-8007 minibrot).
struct KnownMinibrot {
    std::int64_t period;
    const char* x;
    const char* y;
    double size;  // EstimateMinibrotSize's, to 6 digits
};

const KnownMinibrot kP1{1, "0", "0", 1.0};
const KnownMinibrot kP2{2, "-1", "0", 0.5};
const KnownMinibrot kP3{
    3,
    "-1.754877666246692760049508896358528691894606617772793143989283970646080655128081090738227092"
    "8422503036483773679128134229382975971156062758521481333291383",
    "0", 1.903552e-02};
const KnownMinibrot kP3Complex{
    3,
    "-0.12256116687665361997524555182073565405269669111360342800535801467695967243595945463088645"
    "357887484817581131604359328853085120144219686207392593333543083",
    "0.744861766619744236593170428604392367240163084906824574201847592154415217837839767791143754"
    "932964159039252804873377366033438940727045047654259489042924",
    1.889138e-01};
const KnownMinibrot kP43{
    43,
    "-1.99999999999999999999999980865752935587921477695148714421281992380337691718147514277269012"
    "5999698582405329940873671029153617303727703336821139043512373",
    "0", 9.892174e-51};
const KnownMinibrot kP77{
    77,
    "-1.99999999999999999999999999999999999999999999935170649262156371162238767763662797817443755"
    "2821322132684439953439785639815923063687350839162160606417690959398433346958242675383413991",
    "0", 1.135566e-91};
const KnownMinibrot kP8007{
    8007,
    "-0.74364388703715870475219150611477977821525620794818128981688390181856073578379647863478782"
    "27621444618791864203893688029966281728654511052076796084015196",
    "0.131825904205311970493132056385140678972952279328918966209127677465513481738298337234738964"
    "1803676380819126239542742829864457901738871489290452896995641",
    8.946086e-33};
const KnownMinibrot kP24021{
    24021,
    "-0.74364388703715870475219150611476673265597346167721503892254929169897990695567559107077627"
    "7518464058766854508473599411118532896871350855658538949925794",
    "0.131825904205311970493132056385131945075968272313470438162958161324728103731096129486696626"
    "61150416885789298129560014583335254766347246675599616313152015",
    1.702934e-34};

const KeepGoing kAlways = [](float) { return true; };

// Enough bits for a view of radius r near |c| <= 2: 64 below the radius.
long BitsFor(WideDouble r) {
    return std::max<long>(64, 2 - long(r.ilogb()) + 64);
}

BigFloat Read(const char* text, long bits) {
    return BigFloat::FromText(text, std::max(bits, 600L));
}

// |(x, y) - (kx, ky)| as WideDouble.
WideDouble Distance(const BigFloat& x, const BigFloat& y, const BigFloat& kx, const BigFloat& ky) {
    const long bits = std::max(x.precision(), kx.precision());
    mpfr_t dx, dy;
    mpfr_inits2(bits, dx, dy, (mpfr_ptr) nullptr);
    mpfr_sub(dx, x.get(), kx.get(), MPFR_RNDN);
    mpfr_sub(dy, y.get(), ky.get(), MPFR_RNDN);
    const WideComplex<double> d{WideDouble::FromMpfr(dx), WideDouble::FromMpfr(dy)};
    mpfr_clears(dx, dy, (mpfr_ptr) nullptr);
    return abs(d);
}

// The centre of a view of radius r whose nucleus (kx, ky) lies at half the radius in a
// direction with no symmetry.
void ViewAround(const BigFloat& kx, const BigFloat& ky, WideDouble r, long bits, BigFloat& x,
                BigFloat& y) {
    x = BigFloat(bits);
    y = BigFloat(bits);
    mpfr_t offset;
    mpfr_init2(offset, 64);
    (r * WideDouble(0.3)).toMpfr(offset);
    mpfr_add(x.get(), kx.get(), offset, MPFR_RNDN);
    (r * WideDouble(-0.4)).toMpfr(offset);
    mpfr_add(y.get(), ky.get(), offset, MPFR_RNDN);
    mpfr_clear(offset);
}

TEST(NucleusTest, FindsKnownMinibrotsAtSeveralDepths) {
    const struct {
        const KnownMinibrot& minibrot;
        std::vector<double> radiiInSizes;  // the view's radius over the minibrot's size
    } cases[] = {
        {kP1, {0.1, 1e-30}},
        {kP2, {0.1, 1e-40}},
        {kP3, {10, 1e-2, 1e-60}},
        {kP3Complex, {1, 1e-2, 1e-60}},  // 10 sizes would hold 0, of period 1
        {kP43, {10, 1e-2, 1e-40}},
        {kP77, {10, 1e-2, 1e-30}},
        {kP8007, {10, 1e-2, 1e-30}},
        {kP24021, {10, 1e-2, 1e-20}},
    };
    for (const auto& c : cases) {
        for (const double k : c.radiiInSizes) {
            const WideDouble r = WideDouble(c.minibrot.size) * WideDouble(k);
            const long bits = BitsFor(r);
            const BigFloat kx = Read(c.minibrot.x, bits), ky = Read(c.minibrot.y, bits);
            BigFloat x, y;
            ViewAround(kx, ky, r, bits, x, y);
            const std::string what = "period " + std::to_string(c.minibrot.period) + ", radius " +
                                     std::to_string(k) + " sizes";
            const Minibrot found = FindMinibrot(x, y, r, 2 * c.minibrot.period + 100, kAlways);
            ASSERT_EQ(found.status, NucleusStatus::Found) << what << ": " << ToString(found.status);
            EXPECT_EQ(found.period, c.minibrot.period) << what;
            // At the view's precision: far below its radius.
            EXPECT_LT(Distance(found.x, found.y, kx, ky), r * WideDouble(0x1p-40)) << what;
            EXPECT_NEAR(found.size.size.toDouble() / c.minibrot.size, 1.0, 1e-5) << what;
            EXPECT_NEAR(found.distance.toDouble() / r.toDouble(), 0.5, 1e-6) << what;
        }
    }
}

// Past the 80-bit floor: the disc, the derivative and the nucleus's accuracy all far below
// 1e-4932, checked against nuclei known exactly or by their polynomial.
TEST(NucleusTest, FindsNucleiOfViewsFarBelowTheExtendedFloor) {
    for (const char* radius : {"1e-6000", "1e-100000"}) {
        const WideDouble r = WideDouble::FromText(radius);
        const long bits = BitsFor(r);
        // Period 3 on the real axis to the view's precision, by Newton's method from the
        // pinned digits; c^3 + 2c^2 + c + 1 vanishes there to the last few bits.
        const NucleusResult p3 = FindNucleus(Read(kP3.x, bits), BigFloat(bits), 3, kAlways);
        ASSERT_EQ(p3.status, NucleusStatus::Found) << radius;
        {
            mpfr_t c, v;
            mpfr_inits2(bits + 64, c, v, (mpfr_ptr) nullptr);
            mpfr_set(c, p3.x.get(), MPFR_RNDN);
            mpfr_add_ui(v, c, 2, MPFR_RNDN);  // ((c + 2) c + 1) c + 1
            mpfr_mul(v, v, c, MPFR_RNDN);
            mpfr_add_ui(v, v, 1, MPFR_RNDN);
            mpfr_mul(v, v, c, MPFR_RNDN);
            mpfr_add_ui(v, v, 1, MPFR_RNDN);
            EXPECT_LT(mpfr_get_exp(v), -bits + 16) << radius;
            mpfr_clears(c, v, (mpfr_ptr) nullptr);
        }
        const struct {
            std::int64_t period;
            BigFloat x, y;
        } nuclei[] = {{1, BigFloat(bits), BigFloat(bits)},
                      {2, BigFloat(-1.0L, bits), BigFloat(bits)},
                      {3, p3.x, p3.y}};
        for (const auto& n : nuclei) {
            BigFloat x, y;
            ViewAround(n.x, n.y, r, bits, x, y);
            const Minibrot found = FindMinibrot(x, y, r, 100, kAlways);
            ASSERT_EQ(found.status, NucleusStatus::Found) << radius;
            EXPECT_EQ(found.period, n.period) << radius;
            EXPECT_LT(Distance(found.x, found.y, n.x, n.y), r * WideDouble(0x1p-40)) << radius;
            EXPECT_NEAR((found.distance / r).toDouble(), 0.5, 1e-6) << radius;
        }
    }
}

TEST(NucleusTest, NewtonRefusesLowerPeriodsAndEscapingSeeds) {
    const struct {
        const char* x;
        const char* y;
        std::int64_t period;
        NucleusStatus status;
    } cases[] = {
        {"-1.7549", "0.0001", 6, NucleusStatus::LowerPeriod},  // the period-3 nucleus
        {"-1.01", "0.01", 4, NucleusStatus::LowerPeriod},      // -1, of period 2
        {"0.001", "-0.002", 5, NucleusStatus::LowerPeriod},    // 0, of period 1
        {"2", "2", 20, NucleusStatus::NotConverged},           // escapes at once
        {"-1.7549", "0.0001", 3, NucleusStatus::Found},
    };
    for (const auto& c : cases) {
        const NucleusResult n = FindNucleus(BigFloat::FromText(c.x, 128),
                                            BigFloat::FromText(c.y, 128), c.period, kAlways);
        EXPECT_EQ(n.status, c.status)
            << c.x << " " << c.y << " period " << c.period << ": " << ToString(n.status);
    }
}

TEST(NucleusTest, SizeMatchesTheCuspOfTheMinibrot) {
    // The copy's cusp lies size / 4 from its nucleus, as the main cardioid's 1/4 lies from 0:
    // the period-3 cusp on the real axis is -1.75 exactly.
    MinibrotSize size;
    ASSERT_TRUE(
        EstimateMinibrotSize(BigFloat::FromText(kP3.x, 200), BigFloat(200), 3, size, kAlways));
    const double cuspDistance = 1.754877666246692760 - 1.75;
    EXPECT_NEAR(size.size.toDouble() / 4 / cuspDistance, 1.0, 0.05);
    EXPECT_NEAR(size.angle, 0.0, 1e-12);
    // Period 2 by hand: z_1 = -1, l_1 = -2, b = 1/2, size = 1 / (1/2 * 4); its atom domain
    // |z_2| < |z_1| is the disc |c + 1| < 1, and the estimate min |z_q| / |dz_2/dc| = 1 / 1.
    ASSERT_TRUE(EstimateMinibrotSize(BigFloat(-1.0L, 64), BigFloat(64), 2, size, kAlways));
    EXPECT_EQ(size.size.toDouble(), 0.5);
    EXPECT_EQ(size.domainRadius.toDouble(), 1.0);
    // Deep copies: the size comes out in wide range however small.
    ASSERT_TRUE(
        EstimateMinibrotSize(BigFloat::FromText(kP77.x, 600), BigFloat(600), 77, size, kAlways));
    EXPECT_NEAR(size.size.toDouble() / kP77.size, 1.0, 1e-5);
}

TEST(NucleusTest, PeriodSearchTellsSureZerosAndFindsNoneInsideAComponent) {
    // A disc of a hundredth of the period-8007 minibrot around its nucleus: the linear part
    // rules, the zero is sure.
    const WideDouble r = WideDouble(kP8007.size) * WideDouble(1e-2);
    BigFloat x, y;
    ViewAround(Read(kP8007.x, 200), Read(kP8007.y, 200), r, 200, x, y);
    const PeriodResult sure = FindPeriod(x, y, r, 100000, kAlways);
    EXPECT_EQ(sure.status, NucleusStatus::Found);
    EXPECT_EQ(sure.period, 8007);
    EXPECT_TRUE(sure.sure);
    // A boundary view 1e-21 from the seahorse-valley point whose centre escapes before step 9800:
    // the disc's image first meets 0 at 9390 only through the remainder's bound, and Newton's
    // method settles on a nucleus of that period 3 radii away (within FindMinibrot's reach 4,
    // not 1).
    const BigFloat bx = BigFloat::FromText("-0.743643887037158704752", 200);
    const BigFloat by = BigFloat::FromText("0.131825904205311970493", 200);
    const PeriodResult loose = FindPeriod(bx, by, WideDouble(1e-30), 100000, kAlways);
    EXPECT_EQ(loose.status, NucleusStatus::Found);
    EXPECT_EQ(loose.period, 9390);
    EXPECT_FALSE(loose.sure);
    const Minibrot near = FindMinibrot(bx, by, WideDouble(1e-30), 100000, kAlways, 4.0);
    EXPECT_EQ(near.status, NucleusStatus::Found);
    EXPECT_EQ(near.period, 9390);
    EXPECT_NEAR(near.distance.toDouble() / 1e-30, 2.97, 0.01);
    // The seahorse-valley point lies inside that minibrot's cardioid: no disc of 1e-40 around
    // it holds a nucleus.
    const PeriodResult none =
        FindPeriod(BigFloat::FromText("-0.743643887037158704752191506114774", 200),
                   BigFloat::FromText("0.131825904205311970493132056385139", 200),
                   WideDouble(1e-40), 30000, kAlways);
    EXPECT_EQ(none.status, NucleusStatus::NotFound);
}

// A keepGoing that answers false from its limit-th call on and remembers what it was asked.
struct StopAfter {
    explicit StopAfter(int limit) : limit(limit) {}
    int limit;
    int calls = 0;
    int callsAfterFalse = 0;
    std::vector<float> fractions;
    KeepGoing callback() {
        return [this](float f) {
            if (calls >= limit) {
                ++callsAfterFalse;
            }
            fractions.push_back(f);
            return ++calls < limit;
        };
    }
};

TEST(NucleusTest, CancelStopsEveryPhasePromptly) {
    // The period search in a component's interior would run to its limit of 10^8 steps.
    {
        StopAfter stop(3);
        const PeriodResult p =
            FindPeriod(BigFloat::FromText("-0.743643887037158704752191506114774", 200),
                       BigFloat::FromText("0.131825904205311970493132056385139", 200),
                       WideDouble(1e-40), 100000000, stop.callback());
        EXPECT_EQ(p.status, NucleusStatus::Cancelled);
        EXPECT_EQ(stop.calls, 3);
        EXPECT_LT(stop.fractions.back(), 1e-3);
        EXPECT_TRUE(std::is_sorted(stop.fractions.begin(), stop.fractions.end()));
    }
    // Newton's method on period 24021 at 2000 bits, stopped in its first step.
    {
        StopAfter stop(2);
        const NucleusResult n =
            FindNucleus(Read(kP24021.x, 2000), Read(kP24021.y, 2000), 24021, stop.callback());
        EXPECT_EQ(n.status, NucleusStatus::Cancelled);
        EXPECT_EQ(n.steps, 1);
        EXPECT_EQ(stop.calls, 2);
    }
    // The size estimate.
    {
        StopAfter stop(1);
        MinibrotSize size;
        EXPECT_FALSE(EstimateMinibrotSize(Read(kP24021.x, 2000), Read(kP24021.y, 2000), 24021, size,
                                          stop.callback()));
        EXPECT_EQ(stop.calls, 1);
    }
    // The whole search, stopped as soon as it reports Newton's half.
    {
        bool inNewton = false;
        int callsAfterFalse = 0;
        std::vector<float> fractions;
        const WideDouble r = WideDouble(kP24021.size) * WideDouble(1e-2);
        BigFloat x, y;
        ViewAround(Read(kP24021.x, 300), Read(kP24021.y, 300), r, 300, x, y);
        const Minibrot m = FindMinibrot(x, y, r, 100000, [&](float f) {
            callsAfterFalse += inNewton;
            fractions.push_back(f);
            inNewton = f >= 0.5f;
            return !inNewton;
        });
        EXPECT_EQ(m.status, NucleusStatus::Cancelled);
        EXPECT_EQ(callsAfterFalse, 0);
        ASSERT_GE(fractions.size(), 3u);
        // The search's reports climb through the first half.
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        EXPECT_GT(fractions[fractions.size() - 2], 0.1f);
        EXPECT_LT(fractions[fractions.size() - 2], 0.5f);
    }
}

}  // namespace
