#include "vectorkernel.h"

#include <bit>
#include <cmath>
#include <limits>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define FRAVELO_HAVE_AVX512 1
// GCC 12's AVX-512 intrinsics start several results from a deliberately undefined vector,
// which its own uninitialised-use analysis then reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#ifdef FRAVELO_HAVE_AVX512
namespace {

constexpr int kLanes = 8;
// How often (in steps of all lanes) the loop looks at the stop flag.
constexpr int kStepsPerStopCheck = 256;
constexpr double kEps = std::numeric_limits<double>::epsilon() / 2;

// Eight pixels at once, each lane doing exactly what PerturbationKernel::index does, in the
// same order and with the same roundings (no fused operations), so the picture is the one the
// scalar double loop draws. Lanes that finish take the row's next pixel. Rare events (a run of
// the table, a finished pixel) are handled lane by lane through memory.
__attribute__((target("avx512f,avx512dq"))) bool RowAvx512(
    const PerturbationKernel<double>& k, const PerturbationKernel<Extended>& fallback,
    const DeepMapping& map, std::int32_t row, std::int32_t width, const Palette& palette,
    StepCounts& counts, std::int64_t& redrawn, Colour* out, const std::atomic<bool>& stop) {
    alignas(64) double aDcr[kLanes];
    alignas(64) double aDzr[kLanes];
    alignas(64) double aDzi[kLanes];
    alignas(64) double aMag[kLanes];
    alignas(64) double aErr[kLanes];
    alignas(64) double aZMag[kLanes];
    alignas(64) std::int64_t aM[kLanes];
    alignas(64) std::int64_t aI[kLanes];
    std::int32_t column[kLanes];
    const double dci = double(map.dy(row));
    std::int32_t next = 0;
    unsigned live = 0;

    // Starts the row's next pixel in a lane; false when the row has none left.
    const auto start = [&](int lane) {
        if (next >= width) {
            return false;
        }
        column[lane] = next;
        aDcr[lane] = double(map.dx(next));
        aDzr[lane] = aDcr[lane];
        aDzi[lane] = dci;
        aErr[lane] = kEps * (std::fabs(aDcr[lane]) + std::fabs(dci));
        aZMag[lane] = (k.zr[1] + aDzr[lane]) * (k.zr[1] + aDzr[lane]) +
                      (k.zi[1] + aDzi[lane]) * (k.zi[1] + aDzi[lane]);
        aM[lane] = 1;
        aI[lane] = 0;
        ++next;
        return true;
    };
    for (int lane = 0; lane < kLanes; ++lane) {
        if (start(lane)) {
            live |= 1u << lane;
        } else {
            aDcr[lane] = aDzr[lane] = aDzi[lane] = aErr[lane] = aZMag[lane] = 0;
            aM[lane] = 1;
            aI[lane] = 0;
        }
    }

    const double* zr = k.zr;
    const double* zi = k.zi;
    const __m512d vDci = _mm512_set1_pd(dci);
    const __m512d vLimit = _mm512_set1_pd(k.limit);
    const __m512d vTwo = _mm512_set1_pd(2.0);
    const __m512i vLast = _mm512_set1_epi64(k.last);
    const __m512i vCap = _mm512_set1_epi64(k.cap);
    const __m512i vOne = _mm512_set1_epi64(1);
    const __m512i vZero = _mm512_setzero_si512();
    const __m512i vThree = _mm512_set1_epi64((1 << kMinRunLevel) - 1);
    const bool useTable = k.table != nullptr && k.table->starts() > 0;
    const double* radii = useTable ? k.table->shortestRadii().data() : nullptr;
    const std::int64_t radiusCount = useTable ? std::int64_t(k.table->starts()) : 0;
    const __m512i vRadiusCount = _mm512_set1_epi64(radiusCount);
    const __m512i vLastStart = _mm512_set1_epi64(radiusCount > 0 ? radiusCount - 1 : 0);

    __m512d dcr = _mm512_load_pd(aDcr);
    __m512d dzr = _mm512_load_pd(aDzr);
    __m512d dzi = _mm512_load_pd(aDzi);
    __m512i m = _mm512_load_si512(aM);
    __m512i i = _mm512_load_si512(aI);
    __m512d err = _mm512_load_pd(aErr);
    __m512d zMag = _mm512_load_pd(aZMag);
    const __m512d vThree3 = _mm512_set1_pd(3.0);
    const __m512d vEps = _mm512_set1_pd(kEps);
    const __m512d vSixEps = _mm512_set1_pd(6 * kEps);
    const __m512d vFourEps = _mm512_set1_pd(4 * kEps);
    // The lanes' state goes through memory for the rare events handled lane by lane.
#define FRAVELO_SPILL()               \
    do {                              \
        _mm512_store_pd(aDcr, dcr);   \
        _mm512_store_pd(aDzr, dzr);   \
        _mm512_store_pd(aDzi, dzi);   \
        _mm512_store_si512(aM, m);    \
        _mm512_store_si512(aI, i);    \
        _mm512_store_pd(aErr, err);   \
        _mm512_store_pd(aZMag, zMag); \
    } while (false)
#define FRAVELO_RELOAD()              \
    do {                              \
        dcr = _mm512_load_pd(aDcr);   \
        dzr = _mm512_load_pd(aDzr);   \
        dzi = _mm512_load_pd(aDzi);   \
        m = _mm512_load_si512(aM);    \
        i = _mm512_load_si512(aI);    \
        err = _mm512_load_pd(aErr);   \
        zMag = _mm512_load_pd(aZMag); \
    } while (false)

    // Z at each lane's m: the point a step starts from, carried over from the check before.
    const __m512d firstR = _mm512_set1_pd(zr[1]);
    const __m512d firstI = _mm512_set1_pd(zi[1]);
    __m512d curR = firstR;
    __m512d curI = firstI;

    int untilStopCheck = kStepsPerStopCheck;
    while (live != 0) {
        if (--untilStopCheck == 0) {
            untilStopCheck = kStepsPerStopCheck;
            if (stop.load(std::memory_order_relaxed)) {
                return false;
            }
        }
        const __mmask8 alive = __mmask8(live);
        // The reference ends here: continue from its start with the whole value.
        const __mmask8 atEnd = _mm512_mask_cmpeq_epi64_mask(alive, m, vLast);
        if (atEnd != 0) {
            dzr = _mm512_mask_add_pd(dzr, atEnd, dzr, curR);
            dzi = _mm512_mask_add_pd(dzi, atEnd, dzi, curI);
            m = _mm512_mask_mov_epi64(m, atEnd, vZero);
            curR = _mm512_mask_mov_pd(curR, atEnd, _mm512_setzero_pd());
            curI = _mm512_mask_mov_pd(curI, atEnd, _mm512_setzero_pd());
        }
        __mmask8 stepping = alive;
        const __m512d oldSize = _mm512_add_pd(_mm512_abs_pd(dzr), _mm512_abs_pd(dzi));
        if (useTable) {
            // Lanes where a run of the shortest length could apply go through the scalar search.
            const __m512i offset = _mm512_sub_epi64(m, vOne);
            const __m512i k2 = _mm512_maskz_srli_epi64(0xFF, offset, kMinRunLevel);
            __mmask8 candidates = _mm512_mask_cmpgt_epi64_mask(alive, m, vZero);
            candidates =
                _mm512_mask_cmpeq_epi64_mask(candidates, _mm512_and_si512(offset, vThree), vZero);
            candidates = _mm512_mask_cmplt_epi64_mask(candidates, k2, vRadiusCount);
            if (candidates != 0) {
                const __m512d size =
                    _mm512_maskz_max_pd(0xFF, _mm512_abs_pd(dzr), _mm512_abs_pd(dzi));
                const __m512d radius =
                    _mm512_mask_i64gather_pd(_mm512_setzero_pd(), candidates, k2, radii, 8);
                candidates = _mm512_mask_cmp_pd_mask(candidates, size, radius, _CMP_LT_OQ);
            }
            if (candidates != 0) {
                // The longest run that applies, lane by lane, as the scalar search finds it.
                const std::uint32_t* firsts = k.table->firsts();
                const double* runs = &k.table->allRuns()->radius;
                constexpr int kFields = sizeof(BlaStep<double>) / sizeof(double);
                const __m512i first = _mm512_cvtepu32_epi64(
                    _mm512_mask_i64gather_epi32(_mm256_setzero_si256(), candidates, k2, firsts, 4));
                const __m512i end = _mm512_cvtepu32_epi64(_mm512_mask_i64gather_epi32(
                    _mm256_setzero_si256(), candidates, _mm512_add_epi64(k2, vOne), firsts, 4));
                const __m512i count = _mm512_sub_epi64(end, first);
                const __m512d size =
                    _mm512_maskz_max_pd(0xFF, _mm512_abs_pd(dzr), _mm512_abs_pd(dzi));
                // The radii of all runs are fetched at once (they do not depend on each other,
                // so the gathers overlap); a lane's best run is the last of its unbroken
                // prefix of runs that apply.
                const std::int64_t longest = _mm512_mask_reduce_max_epi64(candidates, count);
                __m512i best = _mm512_set1_epi64(-1);
                __mmask8 extending = candidates;
                for (std::int64_t j = 0; j < longest && extending != 0; ++j) {
                    const __m512i vj = _mm512_set1_epi64(j);
                    __mmask8 applies = _mm512_mask_cmpgt_epi64_mask(candidates, count, vj);
                    const __m512i after = _mm512_add_epi64(
                        i, _mm512_set1_epi64(std::int64_t(1) << (kMinRunLevel + j)));
                    applies = _mm512_mask_cmple_epi64_mask(applies, after, vCap);
                    const __m512i record =
                        _mm512_mullo_epi64(_mm512_add_epi64(first, vj), _mm512_set1_epi64(kFields));
                    const __m512d radius =
                        _mm512_mask_i64gather_pd(_mm512_setzero_pd(), applies, record, runs, 8);
                    applies = _mm512_mask_cmp_pd_mask(applies, size, radius, _CMP_LT_OQ);
                    extending &= applies;
                    best = _mm512_mask_mov_epi64(best, extending, vj);
                }
                const __mmask8 ran = _mm512_mask_cmpge_epi64_mask(candidates, best, vZero);
                if (ran != 0) {
                    const __m512i record = _mm512_mullo_epi64(_mm512_add_epi64(first, best),
                                                              _mm512_set1_epi64(kFields));
                    const __m512d zeroD = _mm512_setzero_pd();
                    const __m512d rar = _mm512_mask_i64gather_pd(zeroD, ran, record, runs + 1, 8);
                    const __m512d rai = _mm512_mask_i64gather_pd(zeroD, ran, record, runs + 2, 8);
                    const __m512d rbr = _mm512_mask_i64gather_pd(zeroD, ran, record, runs + 3, 8);
                    const __m512d rbi = _mm512_mask_i64gather_pd(zeroD, ran, record, runs + 4, 8);
                    const __m512d nr = _mm512_add_pd(
                        _mm512_sub_pd(_mm512_mul_pd(rar, dzr), _mm512_mul_pd(rai, dzi)),
                        _mm512_sub_pd(_mm512_mul_pd(rbr, dcr), _mm512_mul_pd(rbi, vDci)));
                    const __m512d ni = _mm512_add_pd(
                        _mm512_add_pd(_mm512_mul_pd(rar, dzi), _mm512_mul_pd(rai, dzr)),
                        _mm512_add_pd(_mm512_mul_pd(rbr, vDci), _mm512_mul_pd(rbi, dcr)));
                    // RunError, lane by lane.
                    const __m512d a1 = _mm512_add_pd(_mm512_abs_pd(rar), _mm512_abs_pd(rai));
                    const __m512d b1 = _mm512_add_pd(_mm512_abs_pd(rbr), _mm512_abs_pd(rbi));
                    const __m512d dcSize = _mm512_add_pd(_mm512_abs_pd(dcr), _mm512_abs_pd(vDci));
                    const __m512d aNorm = _mm512_maskz_sqrt_pd(
                        0xFF, _mm512_add_pd(_mm512_mul_pd(rar, rar), _mm512_mul_pd(rai, rai)));
                    const __m512d runErr = _mm512_add_pd(
                        _mm512_mul_pd(aNorm, err),
                        _mm512_mul_pd(vSixEps, _mm512_add_pd(_mm512_mul_pd(a1, oldSize),
                                                             _mm512_mul_pd(b1, dcSize))));
                    err = _mm512_mask_mov_pd(err, ran, runErr);
                    dzr = _mm512_mask_mov_pd(dzr, ran, nr);
                    dzi = _mm512_mask_mov_pd(dzi, ran, ni);
                    const __m512i length = _mm512_sllv_epi64(
                        vOne, _mm512_add_epi64(best, _mm512_set1_epi64(kMinRunLevel)));
                    m = _mm512_mask_add_epi64(m, ran, m, length);
                    i = _mm512_mask_add_epi64(i, ran, i, length);
                    counts.skipped += _mm512_mask_reduce_add_epi64(ran, length);
                    counts.runs += std::popcount(unsigned(ran));
                    stepping &= __mmask8(~ran);
                }
            }
        }
        {
            const __m512d ar = _mm512_add_pd(_mm512_mul_pd(vTwo, curR), dzr);
            const __m512d ai = _mm512_add_pd(_mm512_mul_pd(vTwo, curI), dzi);
            const __m512d nr =
                _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(ar, dzr), _mm512_mul_pd(ai, dzi)), dcr);
            const __m512d ni =
                _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(ar, dzi), _mm512_mul_pd(ai, dzr)), vDci);
            const __m512d a = _mm512_add_pd(_mm512_abs_pd(ar), _mm512_abs_pd(ai));
            const __m512d dcSize = _mm512_add_pd(_mm512_abs_pd(dcr), _mm512_abs_pd(vDci));
            const __m512d grown =
                _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(vTwo, _mm512_maskz_sqrt_pd(0xFF, zMag)),
                                            _mm512_mul_pd(vThree3, err)),
                              err);
            const __m512d rounding =
                _mm512_mul_pd(vFourEps, _mm512_add_pd(_mm512_mul_pd(a, oldSize), dcSize));
            err = _mm512_mask_mov_pd(err, stepping, _mm512_add_pd(grown, rounding));
            dzr = _mm512_mask_mov_pd(dzr, stepping, nr);
            dzi = _mm512_mask_mov_pd(dzi, stepping, ni);
            m = _mm512_mask_add_epi64(m, stepping, m, vOne);
            i = _mm512_mask_add_epi64(i, stepping, i, vOne);
            counts.stepped += std::popcount(unsigned(stepping));
        }
        const __m512d znr = _mm512_mask_i64gather_pd(_mm512_setzero_pd(), alive, m, zr, 8);
        const __m512d zni = _mm512_mask_i64gather_pd(_mm512_setzero_pd(), alive, m, zi, 8);
        const __m512d xr = _mm512_add_pd(znr, dzr);
        const __m512d xi = _mm512_add_pd(zni, dzi);
        const __m512d mag = _mm512_add_pd(_mm512_mul_pd(xr, xr), _mm512_mul_pd(xi, xi));
        const __m512d e = _mm512_add_pd(
            err, _mm512_mul_pd(vEps, _mm512_add_pd(_mm512_abs_pd(znr), _mm512_abs_pd(zni))));
        const __m512d margin = _mm512_add_pd(
            _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(vTwo, _mm512_maskz_sqrt_pd(0xFF, mag)), e),
                          e),
            _mm512_mul_pd(vFourEps, mag));
        zMag = _mm512_mask_mov_pd(zMag, alive, mag);
        if (useTable) {
            // Each lane soon searches the runs from its next start: fetch them ahead, as the
            // lanes walk the table at different places and it does not fit in the caches.
            const __m512i nextStart = _mm512_min_epi64(
                _mm512_srli_epi64(_mm512_add_epi64(m, _mm512_set1_epi64(2)), kMinRunLevel),
                vLastStart);
            const __m512i first = _mm512_cvtepu32_epi64(_mm512_mask_i64gather_epi32(
                _mm256_setzero_si256(), alive, nextStart, k.table->firsts(), 4));
            alignas(64) std::int64_t record[kLanes];
            _mm512_store_si512(record, first);
            const BlaStep<double>* runs = k.table->allRuns();
            for (unsigned bits = alive; bits != 0; bits &= bits - 1) {
                __builtin_prefetch(runs + record[std::countr_zero(bits)]);
            }
        }
        const __mmask8 unsure =
            _mm512_mask_cmp_pd_mask(alive, vLimit, _mm512_add_pd(mag, margin), _CMP_LT_OQ) &
            ~_mm512_mask_cmp_pd_mask(alive, vLimit, _mm512_sub_pd(mag, margin), _CMP_LT_OQ);
        const __mmask8 escaped = _mm512_mask_cmp_pd_mask(alive & ~unsure, vLimit, mag, _CMP_LT_OQ);
        const __mmask8 capped = _mm512_mask_cmpge_epi64_mask(alive & ~escaped & ~unsure, i, vCap);
        const __m512d dzMag = _mm512_add_pd(_mm512_mul_pd(dzr, dzr), _mm512_mul_pd(dzi, dzi));
        const __mmask8 done = escaped | capped | unsure;
        const __mmask8 rebase = _mm512_mask_cmp_pd_mask(alive & ~done, mag, dzMag, _CMP_LT_OQ);
        dzr = _mm512_mask_mov_pd(dzr, rebase, xr);
        dzi = _mm512_mask_mov_pd(dzi, rebase, xi);
        m = _mm512_mask_mov_epi64(m, rebase, vZero);
        curR = _mm512_mask_mov_pd(znr, rebase, _mm512_setzero_pd());
        curI = _mm512_mask_mov_pd(zni, rebase, _mm512_setzero_pd());
        if (done != 0) {
            unsigned restarted = 0;
            FRAVELO_SPILL();
            _mm512_store_pd(aMag, mag);
            for (unsigned bits = done; bits != 0; bits &= bits - 1) {
                const int lane = std::countr_zero(bits);
                const std::int32_t steps = std::int32_t(aI[lane]);
                std::int32_t index = kSetIndex;
                if ((unsure >> lane) & 1u) {
                    // Rounding could have changed this pixel: draw it in 80-bit.
                    index = fallback.index(map.dx(column[lane]), map.dy(row), counts);
                    ++redrawn;
                } else if ((escaped >> lane) & 1u) {
                    index = std::isinf(aMag[lane]) || steps == k.cap ? kSetIndex : steps % 48;
                }
                out[column[lane]] = palette[std::size_t(index)];
                if (!start(lane)) {
                    live &= ~(1u << lane);
                }
                restarted |= 1u << lane;
            }
            FRAVELO_RELOAD();
            curR = _mm512_mask_mov_pd(curR, __mmask8(restarted), firstR);
            curI = _mm512_mask_mov_pd(curI, __mmask8(restarted), firstI);
        }
    }
    return true;
#undef FRAVELO_SPILL
#undef FRAVELO_RELOAD
}

}  // namespace
#endif

bool VectorKernelAvailable() {
#ifdef FRAVELO_HAVE_AVX512
    static const bool available =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    return available;
#else
    return false;
#endif
}

bool ComputeRowVector(const PerturbationKernel<double>& kernel,
                      const PerturbationKernel<Extended>& fallback, const DeepMapping& map,
                      std::int32_t row, std::int32_t width, const Palette& palette,
                      DeepStats* stats, Colour* out, const std::atomic<bool>& stop) {
#ifdef FRAVELO_HAVE_AVX512
    StepCounts counts;
    std::int64_t redrawn = 0;
    const bool complete =
        RowAvx512(kernel, fallback, map, row, width, palette, counts, redrawn, out, stop);
    if (stats != nullptr) {
        stats->redrawn += redrawn;
        stats->stepped += counts.stepped;
        stats->skipped += counts.skipped;
        stats->runs += counts.runs;
    }
    return complete;
#else
    (void)kernel, (void)fallback, (void)map, (void)row, (void)width, (void)palette, (void)stats,
        (void)out, (void)stop;
    return false;
#endif
}
