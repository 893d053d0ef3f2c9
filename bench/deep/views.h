#pragma once
// Deep views near the boundary of the set, for the accuracy measure and the speed bench.
//
// The seahorse-valley point -0.743643887037158704752191506114774 + 0.131825904205311970493132
// 056385139i lies about 6e-33 from a minibrot of period 8007 (found by Newton's method on
// z_8007(c) = 0). The deeper views sit next to the minibrots of periods 43 and 77 on the real
// axis near -2 (Newton from -2 + 3 4^-p, sizes 9.9e-51 and 1.1e-91): a point of the seahorse
// valley scaled by the minibrot's size, centre = nucleus + size * (that point), so its pixels
// escape after about the period times the count at the seahorse point (about 1,000 at width
// 1e-9 of the main set).

#include <cstdint>

#include "../../src/expr/extended.h"

struct DeepBenchView {
    const char* name;
    const char* centreX;
    const char* centreY;
    Extended widthX;
    std::int32_t cap;
};

inline constexpr const char* kSeahorseX = "-0.743643887037158704752191506114774";
inline constexpr const char* kSeahorseY = "0.131825904205311970493132056385139";

inline constexpr const char* kNear43X =
    "-1.99999999999999999999999980865752935587921477695149450046745505340067465308985995104852"
    "32817594464654444174660094267368687297756430132612308";
inline constexpr const char* kNear43Y =
    "1.30404476624443742797171603632441519791550998283573082124603224272037367558171173895468"
    "08016732100913956881937905053269771035010242365584938e-51";
inline constexpr const char* kNear77X =
    "-1.99999999999999999999999999999999999999999999935170649262156371162238767763662797817443"
    "75529057677944696461002480666662789006204503010359321";
inline constexpr const char* kNear77Y =
    "1.49696997650361976232821289589547637985803145775293778856088193434225025024470560032924"
    "43654521893704244012273968945204316801467156351527161e-92";

// For the speed bench: a boundary view 1e-30 wide about 1e-21 from the seahorse-valley point,
// where pixels escape after about 10,000 steps (all 48 colours at a cap of 20,000; at the point
// itself every pixel would reach that cap).
inline constexpr const char* kBoundary30X = "-0.743643887037158704752";
inline constexpr const char* kBoundary30Y = "0.131825904205311970493";

// A seahorse-valley view 1e-99 wide on the spirals of the boundary view above: a zoom (bla_runs
// walk, ten times a step from 1e-30) about the pixel with the highest escape count of each
// picture. Pixels escape after 104,000 to 112,000 steps; the centre's orbit outlives them.
inline constexpr const char* kSpiral99X =
    "-0.74364388703715870475200000000035059564065027914064429712425378961364104367125797986321313"
    "9726924836810312657324";
inline constexpr const char* kSpiral99Y =
    "0.131825904205311970492999999999970872468744089447711660873368744518699743421139105823008570"
    "672559198246858997117";

// The nucleus of a minibrot of period 238,522 = 239 x 998 and size 6.1e-302, the centre of a
// view 4e-301 wide: the whole minibrot, turned by -50 degrees, and the filaments around it (at a
// cap of ten million, 42 periods, its pixels take two million steps on average). It is the
// period-998 minibrot of the seahorse valley (size 6.3e-16; the lowest period within 1e-12 of the
// seahorse-valley point above, 3.6e-16 from it) carried into the copy of the whole set that the
// period-239 minibrot next to -2 is (size 9.7e-287): Newton's method for period 238,522 from
// nucleus(239) + S nucleus(998), S the complex size of the period-239 minibrot, settles here in 3
// steps, 4.9e-302 from that seed. Found (about 2 s) with
//   bla_runs minibrot -0.743643887037158704752191506114774 0.131825904205311970493132056385139
//       1e-12
//   bla_runs tune tip 0 239 -0.74364388703715887077806454349364
//       0.131825904205312292821097354874772 998 6.26027e-16
// the first printing the period-998 nucleus and size that the second takes.
inline constexpr const char* kBigPeriodX =
    "-1.999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
    "999999999999999999999999999999999999999999999999999999981030622597536891361835346559924925"
    "664400852839403557219901459996237386166505668449481843327677197378534494576791425177374984"
    "1631131567941770879237173279907585039947684638637332520585194661";
inline constexpr const char* kBigPeriodY =
    "1.2816690584709106438263612556928321416664106799240352557729418435447809280445947811244809"
    "378995429682353989120323625089635412559441516948845945065987247150394023952380518651503321"
    "179413382454124036919793331760898913046034546781379707543334165609017274150856591980181204"
    "057074746958502733230366205233103890571168517880319560695470609e-287";

// Pictures are 16:9; heightY = widthX * 9 / 16.
inline constexpr DeepBenchView kAccuracyViews[] = {
    {"1e-20 seahorse", kSeahorseX, kSeahorseY, 1e-20L, 50000},
    {"1e-30 seahorse", kSeahorseX, kSeahorseY, 1e-30L, 50000},
    {"1e-60 period 43", kNear43X, kNear43Y, 1e-60L, 100000},
    {"1e-100 period 77", kNear77X, kNear77Y, 1e-100L, 200000},
};
inline constexpr DeepBenchView kSpiral99 = {"1e-99 seahorse spiral", kSpiral99X, kSpiral99Y, 1e-99L,
                                            200000};
// A view 1e-99 wide on the dendrite at the Misiurewicz point i (its orbit i, -1 + i, -i,
// -1 + i, ... never escapes), a little beside it: pixels escape after a few hundred steps.
inline constexpr DeepBenchView kDendrite99 = {"1e-99 Misiurewicz dendrite", "3e-101", "1", 1e-99L,
                                              200000};
inline constexpr DeepBenchView kBoundary30 = {"1e-30 boundary", kBoundary30X, kBoundary30Y, 1e-30L,
                                              20000};
// The view on the period-238,522 minibrot, at a cap of ten million steps (42 periods).
inline constexpr DeepBenchView kBigPeriod = {"4e-301 period-238,522 minibrot", kBigPeriodX,
                                             kBigPeriodY, 4e-301L, 10000000};
