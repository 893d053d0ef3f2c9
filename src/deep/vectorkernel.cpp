#include "vectorkernel.h"

#include <array>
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
// Radii and runs as arrays of doubles: a start's radii are 2^kSlotsShift doubles, a run's
// coefficients 2^kRunFieldsShift.
constexpr int kSlotsShift = std::countr_zero(unsigned(kRunSlots));
constexpr int kRunFieldsShift = std::countr_zero(sizeof(BlaRun<double>) / sizeof(double));
static_assert(sizeof(BlaTable<double>::Radii) == sizeof(double) << kSlotsShift);
static_assert(sizeof(BlaRun<double>) == sizeof(double) << kRunFieldsShift);
// How often (in steps of all lanes) the loop looks at the stop flag.
constexpr int kStepsPerStopCheck = 256;
constexpr double kEps = std::numeric_limits<double>::epsilon() / 2;

// Hands out the pixels of the rows a call computes, one row after another, and hands each row
// back complete once the last of its pixels is in.
class PixelFeed {
  public:
    PixelFeed(RowClaims& more, std::int32_t row, std::int32_t width) : more_(more), width_(width) {
        open(row);
    }

    bool next(std::int32_t& row, std::int32_t& column) {
        while (column_ == width_) {
            if (openRows_ == open_.size()) {
                return false;
            }
            const std::int32_t claimed = more_.claim();
            if (claimed < 0) {
                return false;
            }
            open(claimed);
        }
        row = row_;
        column = column_++;
        return true;
    }

    void finish(std::int32_t row, std::int32_t column, Colour colour) {
        for (std::size_t k = 0; k < openRows_; ++k) {
            if (open_[k].row == row) {
                open_[k].out[column] = colour;
                if (--open_[k].unfinished == 0) {
                    more_.complete(row);
                    open_[k] = open_[--openRows_];
                }
                return;
            }
        }
    }

  private:
    struct OpenRow {
        std::int32_t row;
        Colour* out;
        std::int32_t unfinished;
    };

    void open(std::int32_t row) {
        row_ = row;
        column_ = 0;
        open_[openRows_++] = {row, more_.buffer(row), width_};
    }

    RowClaims& more_;
    const std::int32_t width_;
    std::int32_t row_ = 0;
    std::int32_t column_ = 0;
    // The rows with pixels not yet finished: the row being handed out, and at most one more
    // per lane.
    std::array<OpenRow, kLanes + 1> open_{};
    std::size_t openRows_ = 0;
};

// Eight pixels at once, each lane doing exactly what PerturbationKernel::index does, in the
// same order and with the same roundings (no fused operations), so the picture is the one the
// scalar double loop draws. Lanes that finish take the next pixel, from the next row once a row
// is handed out. Rare events (a finished pixel) are handled lane by lane through memory.
__attribute__((target("avx512f,avx512dq"))) bool RowsAvx512(
    const PerturbationKernel<double>& k, const PerturbationKernel<Extended>& fallback,
    const DeepMapping& map, const Palette& palette, StepCounts& counts, std::int64_t& redrawn,
    PixelFeed& feed, const std::atomic<bool>& stop) {
    alignas(64) double aDcr[kLanes];
    alignas(64) double aDci[kLanes];
    alignas(64) double aDzr[kLanes];
    alignas(64) double aDzi[kLanes];
    alignas(64) double aMag[kLanes];
    alignas(64) double aErr[kLanes];
    alignas(64) double aZMag[kLanes];
    alignas(64) std::int64_t aM[kLanes];
    alignas(64) std::int64_t aI[kLanes];
    std::int32_t column[kLanes];
    std::int32_t rowOf[kLanes];
    unsigned live = 0;

    // Starts the next pixel in a lane; false when there is none.
    const auto start = [&](int lane) {
        if (!feed.next(rowOf[lane], column[lane])) {
            return false;
        }
        aDcr[lane] = double(map.dx(column[lane]));
        aDci[lane] = double(map.dy(rowOf[lane]));
        aDzr[lane] = aDcr[lane];
        aDzi[lane] = aDci[lane];
        aErr[lane] = kEps * (std::fabs(aDcr[lane]) + std::fabs(aDci[lane]));
        aZMag[lane] = (k.zr[1] + aDzr[lane]) * (k.zr[1] + aDzr[lane]) +
                      (k.zi[1] + aDzi[lane]) * (k.zi[1] + aDzi[lane]);
        aM[lane] = 1;
        aI[lane] = 0;
        return true;
    };
    for (int lane = 0; lane < kLanes; ++lane) {
        if (start(lane)) {
            live |= 1u << lane;
        } else {
            aDcr[lane] = aDci[lane] = aDzr[lane] = aDzi[lane] = aErr[lane] = aZMag[lane] = 0;
            aM[lane] = 1;
            aI[lane] = 0;
        }
    }

    const double* zr = k.zr;
    const double* zi = k.zi;
    const __m512d vLimit = _mm512_set1_pd(k.limit);
    const __m512d vTwo = _mm512_set1_pd(2.0);
    const __m512i vLast = _mm512_set1_epi64(k.last);
    const __m512i vCap = _mm512_set1_epi64(k.cap);
    const __m512i vOne = _mm512_set1_epi64(1);
    const __m512i vZero = _mm512_setzero_si512();
    const bool useTable = k.table != nullptr && k.table->starts() > 0;
    const std::int64_t starts = useTable ? std::int64_t(k.table->starts()) : 0;
    const double* radii = useTable ? k.table->radii()->of : nullptr;
    const double* runs = useTable ? &k.table->runs()->ar : nullptr;
    const __m512i vAlign = _mm512_set1_epi64((1 << kStartShift) - 1);
    const __m512i vStarts = _mm512_set1_epi64(starts);
    const __m512i vLastStart = _mm512_set1_epi64(starts > 0 ? starts - 1 : 0);

    __m512d dcr = _mm512_load_pd(aDcr);
    __m512d dci = _mm512_load_pd(aDci);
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
        _mm512_store_pd(aDci, dci);   \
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
        dci = _mm512_load_pd(aDci);   \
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
            // Lanes at a start of the table search its runs, as the scalar search does: the
            // runs that apply are the first few, and the longest of them is taken.
            const __m512i offset = _mm512_sub_epi64(m, vOne);
            const __m512i start = _mm512_srli_epi64(offset, kStartShift);
            __mmask8 candidates = _mm512_mask_cmpgt_epi64_mask(alive, m, vZero);
            candidates =
                _mm512_mask_cmpeq_epi64_mask(candidates, _mm512_and_si512(offset, vAlign), vZero);
            candidates = _mm512_mask_cmplt_epi64_mask(candidates, start, vStarts);
            const __m512i row = _mm512_slli_epi64(start, kSlotsShift);
            const __m512d size = _mm512_max_pd(_mm512_abs_pd(dzr), _mm512_abs_pd(dzi));
            // The radii do not depend on each other: their loads overlap (one line a lane).
            __m512i best = _mm512_set1_epi64(-1);
            __mmask8 extending = candidates;
            for (int j = 0; j < kRunSlots && extending != 0; ++j) {
                const __m512d radius =
                    _mm512_mask_i64gather_pd(_mm512_setzero_pd(), candidates, row, radii + j, 8);
                const __m512i after =
                    _mm512_add_epi64(i, _mm512_set1_epi64(std::int64_t(1) << (kMinRunLevel + j)));
                extending = _mm512_mask_cmp_pd_mask(extending, size, radius, _CMP_LT_OQ);
                extending = _mm512_mask_cmple_epi64_mask(extending, after, vCap);
                best = _mm512_mask_mov_epi64(best, extending, _mm512_set1_epi64(j));
            }
            const __mmask8 ran = _mm512_mask_cmpge_epi64_mask(candidates, best, vZero);
            if (ran != 0) {
                const __m512i record =
                    _mm512_slli_epi64(_mm512_add_epi64(row, best), kRunFieldsShift);
                const __m512d zeroD = _mm512_setzero_pd();
                const __m512d rar = _mm512_mask_i64gather_pd(zeroD, ran, record, runs + 0, 8);
                const __m512d rai = _mm512_mask_i64gather_pd(zeroD, ran, record, runs + 1, 8);
                const __m512d rbr = _mm512_mask_i64gather_pd(zeroD, ran, record, runs + 2, 8);
                const __m512d rbi = _mm512_mask_i64gather_pd(zeroD, ran, record, runs + 3, 8);
                const __m512d nr =
                    _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(rar, dzr), _mm512_mul_pd(rai, dzi)),
                                  _mm512_sub_pd(_mm512_mul_pd(rbr, dcr), _mm512_mul_pd(rbi, dci)));
                const __m512d ni =
                    _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(rar, dzi), _mm512_mul_pd(rai, dzr)),
                                  _mm512_add_pd(_mm512_mul_pd(rbr, dci), _mm512_mul_pd(rbi, dcr)));
                // RunError, lane by lane.
                const __m512d a1 = _mm512_add_pd(_mm512_abs_pd(rar), _mm512_abs_pd(rai));
                const __m512d b1 = _mm512_add_pd(_mm512_abs_pd(rbr), _mm512_abs_pd(rbi));
                const __m512d dcSize = _mm512_add_pd(_mm512_abs_pd(dcr), _mm512_abs_pd(dci));
                const __m512d aNorm = _mm512_maskz_sqrt_pd(
                    0xFF, _mm512_add_pd(_mm512_mul_pd(rar, rar), _mm512_mul_pd(rai, rai)));
                const __m512d runErr =
                    _mm512_add_pd(_mm512_mul_pd(aNorm, err),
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
        {
            const __m512d ar = _mm512_add_pd(_mm512_mul_pd(vTwo, curR), dzr);
            const __m512d ai = _mm512_add_pd(_mm512_mul_pd(vTwo, curI), dzi);
            const __m512d nr =
                _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(ar, dzr), _mm512_mul_pd(ai, dzi)), dcr);
            const __m512d ni =
                _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(ar, dzi), _mm512_mul_pd(ai, dzr)), dci);
            const __m512d a = _mm512_add_pd(_mm512_abs_pd(ar), _mm512_abs_pd(ai));
            const __m512d dcSize = _mm512_add_pd(_mm512_abs_pd(dcr), _mm512_abs_pd(dci));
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
            // Each lane soon searches the radii of its next start: fetch them ahead, as the
            // lanes walk the table at different places and it does not fit in the caches.
            // The first start at or after offset m - 1 (a lane at m = 0 wraps to the last).
            const __m512i nextStart = _mm512_min_epi64(
                _mm512_srli_epi64(_mm512_add_epi64(m, _mm512_set1_epi64((1 << kStartShift) - 2)),
                                  kStartShift),
                vLastStart);
            alignas(64) std::int64_t ahead[kLanes];
            _mm512_store_si512(ahead, nextStart);
            for (unsigned bits = alive; bits != 0; bits &= bits - 1) {
                __builtin_prefetch(k.table->radii() + ahead[std::countr_zero(bits)]);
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
                    index = fallback.index(map.dx(column[lane]), map.dy(rowOf[lane]), counts);
                    ++redrawn;
                } else if ((escaped >> lane) & 1u) {
                    index = std::isinf(aMag[lane]) || steps == k.cap ? kSetIndex : steps % 48;
                }
                feed.finish(rowOf[lane], column[lane], palette[std::size_t(index)]);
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

bool ComputeRowsVector(const PerturbationKernel<double>& kernel,
                       const PerturbationKernel<Extended>& fallback, const DeepMapping& map,
                       std::int32_t row, RowClaims& more, std::int32_t width,
                       const Palette& palette, DeepStats* stats, const std::atomic<bool>& stop) {
#ifdef FRAVELO_HAVE_AVX512
    StepCounts counts;
    std::int64_t redrawn = 0;
    PixelFeed feed(more, row, width);
    const bool complete = RowsAvx512(kernel, fallback, map, palette, counts, redrawn, feed, stop);
    if (stats != nullptr) {
        stats->redrawn += redrawn;
        stats->stepped += counts.stepped;
        stats->skipped += counts.skipped;
        stats->runs += counts.runs;
    }
    return complete;
#else
    (void)kernel, (void)fallback, (void)map, (void)row, (void)more, (void)width, (void)palette,
        (void)stats, (void)stop;
    return false;
#endif
}
