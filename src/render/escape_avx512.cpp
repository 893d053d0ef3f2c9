#include "escape_avx512.h"

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "escape.h"

// The kernel needs a compiler that can target AVX-512 function by function; elsewhere (and with
// FRAVELO_NO_AVX512 defined, to try such a build) this unit only says that it does not run.
#if defined(__x86_64__) && !defined(FRAVELO_NO_AVX512) && \
    (defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 8))
#define FRAVELO_AVX512_KERNEL 1
// GCC 12's own intrinsics make undefined vectors by self-initialisation, which its uninitialised
// value warning then reports wherever they are inlined (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#else
#define FRAVELO_AVX512_KERNEL 0
#endif

#if FRAVELO_AVX512_KERNEL

// Every function that uses AVX-512 carries this; nothing else in the program does.
#define AVX512_TARGET \
    __attribute__((target("avx512f,avx512cd,avx512dq,avx512bw,avx512vl,avx512vbmi2")))
#define AVX512_INLINE AVX512_TARGET __attribute__((always_inline)) inline

namespace {

// A lane holds an 80-bit number as a 64-bit significand m (top bit set: normal numbers only),
// an exponent E = field - 16383 + kBias in a 64-bit lane, and a sign s of 0 or -1, so that the
// value is m * 2^(E - kBias - 63). The step runs on lanes whose z lies in [2^-511, 2^512), where
// E is in [0, 1024): the squares then stay within double's normal range, which the escape
// pre-test needs.
constexpr std::int64_t kBias = 511;
constexpr std::int64_t kLaneExponents = 1024;
constexpr std::uint64_t kTop = 0x8000000000000000u;

// A point enters a lane only when |x| and |y| lie in [2^-511, 2^200) and the limit below 2^400.
// Then every z in a lane stays below 2^401 in modulus: a lane goes on only while |z|^2 <= limit,
// so the next z is at most 2^400 + 2^200. Its squares stay below 2^802, so the double
// pre-test of |z|^2 can neither overflow nor miss an escape.
constexpr std::int64_t kPointExponentEnd = kBias + 200;
constexpr Extended kLimitEnd = 0x1p400L;
// Below this the limit in double loses the precision the pre-test relies on.
constexpr Extended kLimitStart = 0x1p-1000L;

// The first steps of each point run on the x87 unit: most points outside the set escape
// within them, and for those the lanes' fixed cost (leaving the vector loop to finish and
// refill a lane) would outweigh the faster steps.
constexpr std::int32_t kWarmUpSteps = 16;

// Lanes compare z with a kept value every kBlock steps of the vector loop, as EscapeIndex does.
constexpr std::int32_t kBlock = 16;

struct Unpacked {
    std::uint64_t m;
    std::int64_t e;
    std::int64_t s;
};

Unpacked Unpack(Extended v) {
    unsigned char bytes[sizeof(Extended)];
    std::memcpy(bytes, &v, sizeof v);
    std::uint64_t m = 0;
    std::uint16_t signAndField = 0;
    std::memcpy(&m, bytes, 8);
    std::memcpy(&signAndField, bytes + 8, 2);
    return {m, std::int64_t(signAndField & 0x7fff) - 16383 + kBias,
            (signAndField >> 15) != 0 ? -1 : 0};
}

Extended Pack(std::uint64_t m, std::int64_t e, std::int64_t s) {
    unsigned char bytes[sizeof(Extended)] = {};
    const auto signAndField = std::uint16_t((s != 0 ? 0x8000 : 0) | ((e - kBias + 16383) & 0x7fff));
    std::memcpy(bytes, &m, 8);
    std::memcpy(bytes + 8, &signAndField, 2);
    Extended v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// A normal number whose lane exponent lies in [0, end).
bool FitsLane(const Unpacked& u, std::int64_t end) {
    return (u.m & kTop) != 0 && u.e >= 0 && u.e < end;
}

// ---- The operations, eight lanes at a time -------------------------------------------------

struct V80 {
    __m512i m, e, s;
};

AVX512_INLINE __m512i Set(std::int64_t c) {
    return _mm512_set1_epi64(c);
}

constexpr int kOrAnd = 0xF8;   // A | (B & C)
constexpr int kAnd3 = 0x80;    // A & B & C
constexpr int kSelect = 0xCA;  // A ? B : C, bit by bit
constexpr int kNot = 0x55;     // ~C

// Rounds R to nearest, ties to even, given the bits below it left-aligned in Lr. A carry out of
// the top leaves 0, which the caller sees as a result it must not trust.
AVX512_INLINE __m512i RoundNearest(__m512i r, __m512i lr) {
    const __m512i one = Set(1);
    const __m512i t = _mm512_ternarylogic_epi64(lr, r, one, kOrAnd);  // Lr | (R & 1)
    const __mmask8 up = _mm512_cmpgt_epu64_mask(t, Set(std::int64_t(kTop)));
    return _mm512_mask_add_epi64(r, up, r, one);
}

// a * b * 2^scale. The 128-bit product comes from four 32 x 32-bit products summed in 32-bit
// columns; its top bit is at 127 or 126.
AVX512_INLINE V80 Multiply(const V80& a, const V80& b, std::int64_t scale) {
    const __m512i low32 = Set(0xffffffff);
    const __m512i ah = _mm512_srli_epi64(a.m, 32);
    const __m512i bh = _mm512_srli_epi64(b.m, 32);
    const __m512i ll = _mm512_mul_epu32(a.m, b.m);
    const __m512i lh = _mm512_mul_epu32(a.m, bh);
    const __m512i hl = _mm512_mul_epu32(ah, b.m);
    const __m512i hh = _mm512_mul_epu32(ah, bh);
    const __m512i mid = _mm512_add_epi64(
        _mm512_srli_epi64(ll, 32),
        _mm512_add_epi64(_mm512_and_si512(lh, low32), _mm512_and_si512(hl, low32)));
    const __m512i hi =
        _mm512_add_epi64(_mm512_add_epi64(hh, _mm512_srli_epi64(lh, 32)),
                         _mm512_add_epi64(_mm512_srli_epi64(hl, 32), _mm512_srli_epi64(mid, 32)));
    const __m512i lo = _mm512_ternarylogic_epi64(_mm512_slli_epi64(mid, 32), ll, low32, kOrAnd);
    const __m512i n = _mm512_lzcnt_epi64(hi);
    const __m512i r = RoundNearest(_mm512_shldv_epi64(hi, lo, n), _mm512_sllv_epi64(lo, n));
    return {
        r,
        _mm512_sub_epi64(_mm512_add_epi64(a.e, b.e), _mm512_add_epi64(n, Set(kBias - 1 - scale))),
        _mm512_xor_si512(a.s, b.s)};
}

// a * a: three partial products, the middle one twice.
AVX512_INLINE V80 Square(const V80& a) {
    const __m512i low32 = Set(0xffffffff);
    const __m512i ah = _mm512_srli_epi64(a.m, 32);
    const __m512i ll = _mm512_mul_epu32(a.m, a.m);
    const __m512i lh = _mm512_mul_epu32(a.m, ah);
    const __m512i hh = _mm512_mul_epu32(ah, ah);
    const __m512i c1 = _mm512_add_epi64(_mm512_srli_epi64(ll, 32),
                                        _mm512_and_si512(_mm512_slli_epi64(lh, 1), low32));
    const __m512i hi = _mm512_add_epi64(_mm512_add_epi64(hh, _mm512_srli_epi64(lh, 31)),
                                        _mm512_srli_epi64(c1, 32));
    const __m512i lo = _mm512_ternarylogic_epi64(_mm512_slli_epi64(c1, 32), ll, low32, kOrAnd);
    const __m512i n = _mm512_lzcnt_epi64(hi);
    const __m512i r = RoundNearest(_mm512_shldv_epi64(hi, lo, n), _mm512_sllv_epi64(lo, n));
    return {r, _mm512_sub_epi64(_mm512_add_epi64(a.e, a.e), _mm512_add_epi64(n, Set(kBias - 1))),
            _mm512_setzero_si512()};
}

// a + b for any signs. The operand with the larger exponent is the big one; the other is
// aligned into a 128-bit window below it, exactly for gaps up to 64. For gaps of 66 and more
// the result is the big operand, which is also what rounding gives. A gap of exactly 65 can
// round differently (a power-of-two big operand under subtraction), so it is flagged in bad.
// Equal exponents with a negative difference are negated; cancellation is normalised exactly,
// since then the gap was at most 1.
AVX512_INLINE V80 Add(const V80& a, const V80& b, __mmask8& bad) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = Set(1);
    const __m512i gap = _mm512_sub_epi64(a.e, b.e);
    const __m512i bBigger = _mm512_srai_epi64(gap, 63);
    const __m512i d = _mm512_abs_epi64(gap);
    const __m512i mBig = _mm512_ternarylogic_epi64(bBigger, b.m, a.m, kSelect);
    const __m512i mSmall = _mm512_ternarylogic_epi64(bBigger, a.m, b.m, kSelect);
    const __m512i eBig = _mm512_max_epi64(a.e, b.e);
    __m512i sign = _mm512_ternarylogic_epi64(bBigger, b.s, a.s, kSelect);
    const __mmask8 subtract = _mm512_cmpneq_epi64_mask(a.s, b.s);
    const __m512i bh = _mm512_srlv_epi64(mSmall, d);  // 0 for d >= 64
    const __m512i bl =
        _mm512_sllv_epi64(mSmall, _mm512_sub_epi64(Set(64), d));  // 0 for d == 0, d > 64
    const __m512i lo = _mm512_mask_sub_epi64(bl, subtract, zero, bl);
    __m512i hi = _mm512_mask_sub_epi64(_mm512_add_epi64(mBig, bh), subtract, mBig, bh);
    const __mmask8 borrow = _mm512_mask_test_epi64_mask(subtract, bl, bl);
    hi = _mm512_mask_sub_epi64(hi, borrow, hi, one);
    const __mmask8 carry = _mm512_mask_cmplt_epu64_mask(__mmask8(~subtract), hi, mBig);
    const __mmask8 sameExponent = _mm512_mask_testn_epi64_mask(subtract, d, d);
    const __mmask8 negative = _mm512_mask_cmplt_epi64_mask(sameExponent, hi, zero);
    hi = _mm512_mask_abs_epi64(hi, sameExponent, hi);
    sign = _mm512_mask_ternarylogic_epi64(sign, negative, sign, sign, kNot);
    const __m512i n = _mm512_lzcnt_epi64(hi);
    __m512i r = _mm512_shldv_epi64(hi, lo, n);
    __m512i lr = _mm512_sllv_epi64(lo, n);
    __m512i e = _mm512_sub_epi64(eBig, n);
    // A carry out of the top: shift the 129-bit sum right by one (lo's bit 0 is then 0).
    r = _mm512_mask_shrdi_epi64(r, carry, hi, one, 1);
    lr = _mm512_mask_shrdi_epi64(lr, carry, lo, hi, 1);
    e = _mm512_mask_add_epi64(e, carry, eBig, one);
    bad |= _mm512_cmpeq_epi64_mask(d, Set(65));
    return {RoundNearest(r, lr), e, sign};
}

// |a| - |b|: Add specialised to a subtraction of two non-negative numbers.
AVX512_INLINE V80 SubtractMagnitudes(const V80& a, const V80& b, __mmask8& bad) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = Set(1);
    const __m512i gap = _mm512_sub_epi64(a.e, b.e);
    const __m512i bBigger = _mm512_srai_epi64(gap, 63);
    const __m512i d = _mm512_abs_epi64(gap);
    const __m512i mBig = _mm512_ternarylogic_epi64(bBigger, b.m, a.m, kSelect);
    const __m512i mSmall = _mm512_ternarylogic_epi64(bBigger, a.m, b.m, kSelect);
    const __m512i eBig = _mm512_max_epi64(a.e, b.e);
    const __m512i bh = _mm512_srlv_epi64(mSmall, d);
    const __m512i bl = _mm512_sllv_epi64(mSmall, _mm512_sub_epi64(Set(64), d));
    const __m512i lo = _mm512_sub_epi64(zero, bl);
    const __mmask8 borrow = _mm512_test_epi64_mask(bl, bl);
    __m512i hi = _mm512_sub_epi64(mBig, bh);
    hi = _mm512_mask_sub_epi64(hi, borrow, hi, one);
    const __mmask8 sameExponent = _mm512_testn_epi64_mask(d, d);
    const __mmask8 negative = _mm512_mask_cmplt_epi64_mask(sameExponent, hi, zero);
    hi = _mm512_mask_abs_epi64(hi, sameExponent, hi);
    const __m512i n = _mm512_lzcnt_epi64(hi);
    const __m512i r = RoundNearest(_mm512_shldv_epi64(hi, lo, n), _mm512_sllv_epi64(lo, n));
    bad |= _mm512_cmpeq_epi64_mask(d, Set(65));
    return {r, _mm512_sub_epi64(eBig, n),
            _mm512_mask_ternarylogic_epi64(bBigger, negative, bBigger, bBigger, kNot)};
}

// ---- The kernel -----------------------------------------------------------------------------

// Eight lanes as the vector loop keeps them. sr and si are zr^2 and zi^2: the products that
// the plain loop computes for |z|^2 and again, the same, for the next step.
struct Group {
    V80 zr, zi, sr, si, x, y;
    __m512i steps;
};

// The same eight lanes in memory, where the cold paths read and write them one by one.
struct alignas(64) GroupMemory {
    enum { kZr, kZi, kSr, kSi, kX, kY, kValues };
    std::uint64_t m[kValues][8];
    std::int64_t e[kValues][8];
    std::int64_t s[kValues][8];
    std::int64_t steps[8];
    double dr[8];  // dz/dc, where the lanes carry it
    double di[8];

    Extended value(int k, int lane) const { return Pack(m[k][lane], e[k][lane], s[k][lane]); }
    void set(int k, int lane, const Unpacked& u) {
        m[k][lane] = u.m;
        e[k][lane] = u.e;
        s[k][lane] = u.s;
    }
};

// What the cycle check keeps per lane: a value of z, and the step at which to renew it.
struct alignas(64) KeptMemory {
    std::uint64_t m[2][8];
    std::int64_t e[2][8];
    std::int64_t s[2][8];
    std::int64_t renewAt[8];
};

AVX512_INLINE V80 LoadValue(const GroupMemory& g, int k) {
    return {_mm512_load_si512(g.m[k]), _mm512_load_si512(g.e[k]), _mm512_load_si512(g.s[k])};
}
AVX512_INLINE void StoreValue(GroupMemory& g, int k, const V80& v) {
    _mm512_store_si512(g.m[k], v.m);
    _mm512_store_si512(g.e[k], v.e);
    _mm512_store_si512(g.s[k], v.s);
}
AVX512_INLINE Group Load(const GroupMemory& g) {
    return {LoadValue(g, GroupMemory::kZr), LoadValue(g, GroupMemory::kZi),
            LoadValue(g, GroupMemory::kSr), LoadValue(g, GroupMemory::kSi),
            LoadValue(g, GroupMemory::kX),  LoadValue(g, GroupMemory::kY),
            _mm512_load_si512(g.steps)};
}
AVX512_INLINE void Store(GroupMemory& g, const Group& v) {
    StoreValue(g, GroupMemory::kZr, v.zr);
    StoreValue(g, GroupMemory::kZi, v.zi);
    StoreValue(g, GroupMemory::kSr, v.sr);
    StoreValue(g, GroupMemory::kSi, v.si);
    StoreValue(g, GroupMemory::kX, v.x);
    StoreValue(g, GroupMemory::kY, v.y);
    _mm512_store_si512(g.steps, v.steps);
}

// dz/dc of eight lanes, in double.
struct Derivative {
    __m512d r, i;
};

AVX512_INLINE Derivative LoadDerivative(const GroupMemory& g) {
    return {_mm512_load_pd(g.dr), _mm512_load_pd(g.di)};
}
AVX512_INLINE void StoreDerivative(GroupMemory& g, const Derivative& d) {
    _mm512_store_pd(g.dr, d.r);
    _mm512_store_pd(g.di, d.i);
}

// Lanes' numbers in double: the exponent moved into place, the 52 bits below the significand's
// top bit (the rest cut off) and the sign. Lane exponents in [0, 1024) give normal doubles.
AVX512_INLINE __m512d ToDouble(const V80& v) {
    const __m512i magnitude = _mm512_add_epi64(
        _mm512_add_epi64(_mm512_slli_epi64(v.e, 52), Set(kBias << 52)), _mm512_srli_epi64(v.m, 11));
    return _mm512_castsi512_pd(
        _mm512_ternarylogic_epi64(magnitude, v.s, Set(std::int64_t(kTop)), kOrAnd));
}

// dz <- 2 z dz + 1 from the z of g, the one before the step, in double.
AVX512_INLINE Derivative StepDerivative(const Group& g, const Derivative& d) {
    const __m512d zr = ToDouble(g.zr);
    const __m512d zi = ToDouble(g.zi);
    const __m512d re = _mm512_sub_pd(_mm512_mul_pd(zr, d.r), _mm512_mul_pd(zi, d.i));
    const __m512d im = _mm512_add_pd(_mm512_mul_pd(zr, d.i), _mm512_mul_pd(zi, d.r));
    return {_mm512_add_pd(_mm512_add_pd(re, re), _mm512_set1_pd(1)), _mm512_add_pd(im, im)};
}

// One step of eight lanes: p = (2 zr) zi, zi' = p + y, d = sr - si, zr' = d + x, then the new
// squares. Returns the lanes that need the cold path: a result the lane cannot trust (top bit
// clear: zero, cancellation to zero or a carry out of rounding; a gap of 65; z outside the
// lanes' range), a possible escape, or the cap. |z'|^2 is only estimated in double (relative
// error below 2^-50); a lane is a possible escape when the estimate reaches
// limit * (1 - 2^-40), and the cold path decides it exactly.
AVX512_INLINE __mmask8 Step(const Group& g, Group& next, __m512d nearLimit, __m512i cap) {
    __mmask8 bad = 0;
    const V80 p = Multiply(g.zr, g.zi, 1);
    const V80 d = SubtractMagnitudes(g.sr, g.si, bad);
    const V80 zi = Add(p, g.y, bad);
    const V80 zr = Add(d, g.x, bad);
    const V80 si = Square(zi);
    const V80 sr = Square(zr);
    // Lane exponent E + kBias + 1 (from the significand's top bit) is the double's exponent.
    const __m512i toDouble = Set(kBias << 52);
    const __m512d srd = _mm512_castsi512_pd(_mm512_add_epi64(
        _mm512_add_epi64(_mm512_slli_epi64(sr.e, 52), toDouble), _mm512_srli_epi64(sr.m, 11)));
    const __m512d sid = _mm512_castsi512_pd(_mm512_add_epi64(
        _mm512_add_epi64(_mm512_slli_epi64(si.e, 52), toDouble), _mm512_srli_epi64(si.m, 11)));
    const __mmask8 nearEscape = _mm512_cmp_pd_mask(_mm512_add_pd(srd, sid), nearLimit, _CMP_GE_OQ);
    const __m512i tops =
        _mm512_and_si512(_mm512_ternarylogic_epi64(_mm512_ternarylogic_epi64(p.m, zi.m, d.m, kAnd3),
                                                   zr.m, sr.m, kAnd3),
                         si.m);
    const __mmask8 untrusted =
        __mmask8(~_mm512_movepi64_mask(tops)) | bad |
        _mm512_test_epi64_mask(_mm512_or_si512(zr.e, zi.e), Set(~(kLaneExponents - 1)));
    next = {zr, zi, sr, si, g.x, g.y, _mm512_add_epi64(g.steps, Set(1))};
    return nearEscape | untrusted | _mm512_cmpeq_epi64_mask(next.steps, cap);
}

// The lanes whose z equals their kept value: a cycle, so they never escape. Lanes whose step
// count has reached their renewal step then keep their current z; the next renewal comes a
// quarter of the steps so far later, at least 4 blocks, as in EscapeIndex.
AVX512_INLINE __mmask8 CheckCycles(const Group& g, KeptMemory& kept, __mmask8 active) {
    __mmask8 same = _mm512_mask_cmpeq_epi64_mask(active, g.zr.m, _mm512_load_si512(kept.m[0]));
    same = _mm512_mask_cmpeq_epi64_mask(same, g.zi.m, _mm512_load_si512(kept.m[1]));
    same = _mm512_mask_cmpeq_epi64_mask(same, g.zr.e, _mm512_load_si512(kept.e[0]));
    same = _mm512_mask_cmpeq_epi64_mask(same, g.zi.e, _mm512_load_si512(kept.e[1]));
    same = _mm512_mask_cmpeq_epi64_mask(same, g.zr.s, _mm512_load_si512(kept.s[0]));
    same = _mm512_mask_cmpeq_epi64_mask(same, g.zi.s, _mm512_load_si512(kept.s[1]));
    const __m512i renewAt = _mm512_load_si512(kept.renewAt);
    const __mmask8 renew = _mm512_mask_cmpge_epi64_mask(active, g.steps, renewAt);
    if (renew != 0) {
        _mm512_mask_store_epi64(kept.m[0], renew, g.zr.m);
        _mm512_mask_store_epi64(kept.m[1], renew, g.zi.m);
        _mm512_mask_store_epi64(kept.e[0], renew, g.zr.e);
        _mm512_mask_store_epi64(kept.e[1], renew, g.zi.e);
        _mm512_mask_store_epi64(kept.s[0], renew, g.zr.s);
        _mm512_mask_store_epi64(kept.s[1], renew, g.zi.s);
        const __m512i spacing =
            _mm512_max_epi64(Set(4 * kBlock), _mm512_slli_epi64(_mm512_srli_epi64(g.steps, 6), 4));
        _mm512_mask_store_epi64(kept.renewAt, renew, _mm512_add_epi64(g.steps, spacing));
    }
    return same;
}

// A point that is not the points' own: idle lanes iterate it, masked out of every decision.
constexpr Extended kIdleX = -0.5L;
constexpr Extended kIdleY = 0.25L;

// The magnitude below which both parts of a lane's dz/dc are trusted at an escape (inf and NaN
// fail it too): beyond it the point's derivative is left to the plain loop.
std::atomic<double> derivativeBound{1e300};

// The plain loop's step with the derivative, in the same operations: dz first, from the z
// before the step.
inline void StepWithDerivative(Extended& zr, Extended& zi, Extended& dr, Extended& di, Extended x,
                               Extended y) {
    const Extended nr = 2 * (zr * dr - zi * di) + 1;
    di = 2 * (zr * di + zi * dr);
    dr = nr;
    const Extended t = zr;
    zr = (zr * zr - zi * zi) + x;
    zi = (t * 2) * zi + y;
}

// With kDerivative the lanes carry dz/dc in double beside z and hand it over through
// traceDerivative; without it the state and the vector loop are those of the plain kernel.
template <bool kDerivative>
class Avx512Run {
  public:
    Avx512Run(EscapePoints& points, std::int32_t cap, Extended limit, const std::atomic<bool>& stop)
        : points_(points),
          cap_(cap),
          limit_(limit),
          stop_(stop),
          bound_(derivativeBound.load(std::memory_order_relaxed)) {}

    AVX512_TARGET bool run();

  private:
    static constexpr int kGroups = 2;

    // The cold paths: plain code, on the lanes in memory.
    __attribute__((noinline, cold)) void settleSteps(int g, __mmask8 lanes);
    __attribute__((noinline, cold)) void finishCycles(int g, __mmask8 lanes);
    __attribute__((noinline)) void refill(int g, int lane);
    void finishLane(int g, int lane, std::int32_t index, std::int32_t steps, Extended zr,
                    Extended zi);
    bool enter(int g, int lane, Extended x, Extended y, Extended zr, Extended zi, Extended dr,
               Extended di, std::int32_t steps);

    EscapePoints& points_;
    const std::int32_t cap_;
    const Extended limit_;
    const std::atomic<bool>& stop_;
    const double bound_;

    GroupMemory now_[kGroups];     // the current state (after the last step)
    GroupMemory before_[kGroups];  // the state before the step that flagged lanes
    KeptMemory kept_[kGroups];
    std::int64_t id_[kGroups][8] = {};
    __mmask8 active_[kGroups] = {};
    bool pointsLeft_ = true;
};

template <bool kDerivative>
void Avx512Run<kDerivative>::finishLane(int g, int lane, std::int32_t index, std::int32_t steps,
                                        Extended zr, Extended zi) {
    points_.trace(id_[g][lane], steps, zr, zi);
    points_.finish(id_[g][lane], index);
    active_[g] = __mmask8(active_[g] & ~(1u << lane));
    refill(g, lane);
}

// Puts a point whose orbit has reached z = zr + zi i (and dz/dc = dr + di i) after the given
// steps into the lane, when the lane can carry it; false when it cannot.
template <bool kDerivative>
bool Avx512Run<kDerivative>::enter(int g, int lane, Extended x, Extended y, Extended zr,
                                   Extended zi, Extended dr, Extended di, std::int32_t steps) {
    const Unpacked ux = Unpack(x), uy = Unpack(y), ur = Unpack(zr), ui = Unpack(zi);
    if (!(FitsLane(ux, kPointExponentEnd) && FitsLane(uy, kPointExponentEnd) &&
          FitsLane(ur, kLaneExponents) && FitsLane(ui, kLaneExponents))) {
        return false;
    }
    GroupMemory& m = now_[g];
    m.set(GroupMemory::kX, lane, ux);
    m.set(GroupMemory::kY, lane, uy);
    m.set(GroupMemory::kZr, lane, ur);
    m.set(GroupMemory::kZi, lane, ui);
    m.set(GroupMemory::kSr, lane, Unpack(zr * zr));
    m.set(GroupMemory::kSi, lane, Unpack(zi * zi));
    m.steps[lane] = steps;
    m.dr[lane] = double(dr);
    m.di[lane] = double(di);
    KeptMemory& k = kept_[g];
    for (int v = 0; v < 2; ++v) {
        k.m[v][lane] = 0;  // matches no value in a lane
        k.e[v][lane] = 0;
        k.s[v][lane] = 0;
    }
    k.renewAt[lane] = kBlock;
    return true;
}

// Gives the lane the next point that needs the vector loop; the others are answered here.
template <bool kDerivative>
void Avx512Run<kDerivative>::refill(int g, int lane) {
    Extended x = 0, y = 0;
    std::int64_t id = 0;
    while (pointsLeft_ && !stop_.load(std::memory_order_relaxed) && points_.next(x, y, id)) {
        if (KnownNotToEscape(x, y, cap_, limit_)) {
            points_.finish(id, 48);
            continue;
        }
        // The plain loop's first steps.
        Extended zr = x;
        Extended zi = y;
        Extended dr = 1;
        Extended di = 0;
        std::int32_t i = 0;
        bool done = false;
        while (i < kWarmUpSteps) {
            if constexpr (kDerivative) {
                StepWithDerivative(zr, zi, dr, di, x, y);
            } else {
                const Extended t = zr;
                zr = (zr * zr - zi * zi) + x;
                zi = (t * 2) * zi + y;
            }
            ++i;
            const Extended m = zr * zr + zi * zi;
            if (limit_ < m || i == cap_) {
                if constexpr (kDerivative) {
                    points_.traceDerivative(id, dr, di);
                }
                points_.trace(id, i, zr, zi);
                points_.finish(id, limit_ < m ? EscapedIndex(i, m, cap_) : 48);
                done = true;
                break;
            }
        }
        if (done) {
            continue;
        }
        if (!enter(g, lane, x, y, zr, zi, dr, di, i)) {
            points_.finish(id, EscapeIndex(x, y, cap_, limit_));
            continue;
        }
        id_[g][lane] = id;
        active_[g] = __mmask8(active_[g] | (1u << lane));
        return;
    }
    pointsLeft_ = false;
    enter(g, lane, kIdleX, kIdleY, kIdleX, kIdleY, 1, 0, 0);
}

// Redoes the last step of the given lanes exactly on the x87 unit, from the state before it,
// and decides escape and cap. A lane whose new z the lanes cannot carry (zero, subnormal,
// out of range) has its point answered by EscapeIndex from the start. With the derivative, dz
// takes the same step in 80 bits from the lane's dz before it; an escape hands it over when
// that dz was within the bound.
template <bool kDerivative>
void Avx512Run<kDerivative>::settleSteps(int g, __mmask8 lanes) {
    const GroupMemory& b = before_[g];
    for (int lane = 0; lane < 8; ++lane) {
        if ((lanes >> lane & 1) == 0) {
            continue;
        }
        const Extended x = b.value(GroupMemory::kX, lane);
        const Extended y = b.value(GroupMemory::kY, lane);
        Extended zr = b.value(GroupMemory::kZr, lane);
        Extended zi = b.value(GroupMemory::kZi, lane);
        Extended dr = 0;
        Extended di = 0;
        if constexpr (kDerivative) {
            dr = b.dr[lane];
            di = b.di[lane];
            StepWithDerivative(zr, zi, dr, di, x, y);
        } else {
            const Extended t = zr;
            zr = (zr * zr - zi * zi) + x;
            zi = (t * 2) * zi + y;
        }
        const auto i = std::int32_t(b.steps[lane] + 1);
        const Extended m = zr * zr + zi * zi;
        if (limit_ < m || i == cap_) {
            if constexpr (kDerivative) {
                if (std::fabs(b.dr[lane]) < bound_ && std::fabs(b.di[lane]) < bound_) {
                    points_.traceDerivative(id_[g][lane], dr, di);
                }
            }
            finishLane(g, lane, limit_ < m ? EscapedIndex(i, m, cap_) : 48, i, zr, zi);
            continue;
        }
        const Unpacked ur = Unpack(zr), ui = Unpack(zi);
        if (!FitsLane(ur, kLaneExponents) || !FitsLane(ui, kLaneExponents)) {
            points_.finish(id_[g][lane], EscapeIndex(x, y, cap_, limit_));
            active_[g] = __mmask8(active_[g] & ~(1u << lane));
            refill(g, lane);
            continue;
        }
        GroupMemory& n = now_[g];
        n.set(GroupMemory::kZr, lane, ur);
        n.set(GroupMemory::kZi, lane, ui);
        n.set(GroupMemory::kSr, lane, Unpack(zr * zr));
        n.set(GroupMemory::kSi, lane, Unpack(zi * zi));
        n.steps[lane] = i;
        n.dr[lane] = double(dr);
        n.di[lane] = double(di);
    }
}

template <bool kDerivative>
void Avx512Run<kDerivative>::finishCycles(int g, __mmask8 lanes) {
    const GroupMemory& n = now_[g];
    for (int lane = 0; lane < 8; ++lane) {
        if ((lanes >> lane & 1) != 0) {
            finishLane(g, lane, 48, std::int32_t(n.steps[lane]), n.value(GroupMemory::kZr, lane),
                       n.value(GroupMemory::kZi, lane));
        }
    }
}

// The vector loop keeps both groups in registers and makes no calls and no stores: with
// either, the compiler keeps the state in memory and every step pays for it. It leaves only
// when a lane needs the cold path, and every kBlock steps for the cycle check. The derivative,
// when carried, steps beside z and goes to memory with it.
template <bool kDerivative>
bool Avx512Run<kDerivative>::run() {
    for (int g = 0; g < kGroups; ++g) {
        for (int lane = 0; lane < 8; ++lane) {
            refill(g, lane);
        }
    }
    const __m512d nearLimit = _mm512_set1_pd(double(limit_) * (1 - 0x1p-40));
    const __m512i cap = Set(cap_);
    Group a = Load(now_[0]);
    Group b = Load(now_[1]);
    Derivative da{}, db{};
    if constexpr (kDerivative) {
        da = LoadDerivative(now_[0]);
        db = LoadDerivative(now_[1]);
    }
    int untilCheck = kBlock;
    while ((active_[0] | active_[1]) != 0) {
        Group a2, b2;
        Derivative da2{}, db2{};
        __mmask8 flaggedA = 0, flaggedB = 0;
        const __mmask8 activeA = active_[0], activeB = active_[1];
        for (;;) {
            if constexpr (kDerivative) {
                da2 = StepDerivative(a, da);
                db2 = StepDerivative(b, db);
            }
            flaggedA = Step(a, a2, nearLimit, cap) & activeA;
            flaggedB = Step(b, b2, nearLimit, cap) & activeB;
            if (__builtin_expect((flaggedA | flaggedB) != 0, 0)) {
                break;
            }
            a = a2;
            b = b2;
            if constexpr (kDerivative) {
                da = da2;
                db = db2;
            }
            if (--untilCheck == 0) {
                break;
            }
        }
        if ((flaggedA | flaggedB) != 0) {
            Store(before_[0], a);
            Store(before_[1], b);
            Store(now_[0], a2);
            Store(now_[1], b2);
            if constexpr (kDerivative) {
                StoreDerivative(before_[0], da);
                StoreDerivative(before_[1], db);
                StoreDerivative(now_[0], da2);
                StoreDerivative(now_[1], db2);
            }
            if (flaggedA != 0) {
                settleSteps(0, flaggedA);
            }
            if (flaggedB != 0) {
                settleSteps(1, flaggedB);
            }
            a = Load(now_[0]);
            b = Load(now_[1]);
            if constexpr (kDerivative) {
                da = LoadDerivative(now_[0]);
                db = LoadDerivative(now_[1]);
            }
            continue;
        }
        untilCheck = kBlock;
        if (stop_.load(std::memory_order_relaxed)) {
            return false;
        }
        const __mmask8 cyclesA = CheckCycles(a, kept_[0], activeA);
        const __mmask8 cyclesB = CheckCycles(b, kept_[1], activeB);
        if ((cyclesA | cyclesB) != 0) {
            Store(now_[0], a);
            Store(now_[1], b);
            if constexpr (kDerivative) {
                StoreDerivative(now_[0], da);
                StoreDerivative(now_[1], db);
            }
            finishCycles(0, cyclesA);
            finishCycles(1, cyclesB);
            a = Load(now_[0]);
            b = Load(now_[1]);
            if constexpr (kDerivative) {
                da = LoadDerivative(now_[0]);
                db = LoadDerivative(now_[1]);
            }
        }
    }
    return !stop_.load(std::memory_order_relaxed);
}

// The floating-point environment the lanes emulate: x87 steps rounded to 64-bit significands,
// to nearest.
bool RoundsLikeTheLanes() {
    std::uint16_t control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    const bool extendedPrecision = (control & 0x0300) == 0x0300;
    const bool toNearest = (control & 0x0C00) == 0;
    return extendedPrecision && toNearest && std::fegetround() == FE_TONEAREST;
}

// Eight values of the operands' form, for Avx512Operate.
AVX512_TARGET V80 LoadEight(const Extended v[8]) {
    alignas(64) std::uint64_t m[8];
    alignas(64) std::int64_t e[8], s[8];
    for (int k = 0; k < 8; ++k) {
        const Unpacked u = Unpack(v[k]);
        m[k] = u.m;
        e[k] = u.e;
        s[k] = u.s;
    }
    return {_mm512_load_si512(m), _mm512_load_si512(e), _mm512_load_si512(s)};
}

AVX512_TARGET void OperateEight(Avx512Operation operation, const Extended a[8], const Extended b[8],
                                Extended out[8], bool flagged[8]) {
    const V80 va = LoadEight(a);
    const V80 vb = LoadEight(b);
    __mmask8 bad = 0;
    V80 r;
    switch (operation) {
        case Avx512Operation::Add:
            r = Add(va, vb, bad);
            break;
        case Avx512Operation::Multiply:
            r = Multiply(va, vb, 0);
            break;
        case Avx512Operation::MultiplyTwice:
            r = Multiply(va, vb, 1);
            break;
        case Avx512Operation::Square:
            r = Square(va);
            break;
        case Avx512Operation::SubtractMagnitudes:
        default:
            r = SubtractMagnitudes(va, vb, bad);
            break;
    }
    alignas(64) std::uint64_t m[8];
    alignas(64) std::int64_t e[8], s[8];
    _mm512_store_si512(m, r.m);
    _mm512_store_si512(e, r.e);
    _mm512_store_si512(s, r.s);
    for (int k = 0; k < 8; ++k) {
        flagged[k] = (bad >> k & 1) != 0 || (m[k] & kTop) == 0;
        out[k] = Pack(m[k], e[k], s[k]);
    }
}

}  // namespace

bool Avx512KernelRuns() {
    static const bool runs =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2");
    return runs;
}

bool IterateEscapesAvx512(EscapePoints& points, std::int32_t maxIterations, Extended limit,
                          const std::atomic<bool>& stop) {
    const std::int32_t cap = EffectiveCap(maxIterations);
    if (Avx512KernelRuns() && limit >= kLimitStart && limit < kLimitEnd && RoundsLikeTheLanes()) {
        if (points.wantsDerivative()) {
            return Avx512Run<true>(points, cap, limit, stop).run();
        }
        return Avx512Run<false>(points, cap, limit, stop).run();
    }
    return IterateEscapesOneByOne(points, cap, limit, stop);
}

void Avx512Operate(Avx512Operation operation, const Extended a[8], const Extended b[8],
                   Extended out[8], bool flagged[8]) {
    OperateEight(operation, a, b, out, flagged);
}

void SetAvx512DerivativeBound(double bound) {
    derivativeBound.store(bound, std::memory_order_relaxed);
}

#else  // no AVX-512 kernel in this build

void SetAvx512DerivativeBound(double) {}

bool Avx512KernelRuns() {
    return false;
}

bool IterateEscapesAvx512(EscapePoints& points, std::int32_t maxIterations, Extended limit,
                          const std::atomic<bool>& stop) {
    return IterateEscapesOneByOne(points, maxIterations, limit, stop);
}

void Avx512Operate(Avx512Operation, const Extended[8], const Extended[8], Extended out[8],
                   bool flagged[8]) {
    for (int k = 0; k < 8; ++k) {
        out[k] = 0;
        flagged[k] = true;
    }
}

#endif
