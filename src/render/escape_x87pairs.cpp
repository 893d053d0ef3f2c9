#include "escape_x87pairs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "escape.h"

// The assembly form needs GNU inline assembly on x86-64; FRAVELO_NO_X87_ASM tries the C++ form.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(FRAVELO_NO_X87_ASM)
#define FRAVELO_X87_ASM 1
#else
#define FRAVELO_X87_ASM 0
#endif

namespace {

// Why this is faster: the plain loop's step takes nine x87 operations (three products, four
// sums, and the sum and comparison of the escape test), and the x87 unit of many processors
// starts about one of them per cycle whatever their kind; the step's chain of dependent
// operations (square, subtract, add, the next square) is about as long. Here the escape test is
// made only every kSubBlock steps, which leaves seven operations per step; two orbits
// interleaved keep the unit busy while each waits for its own results. The x87 register stack
// has eight places: two orbits of three values each, the row's y, and one temporary, so the
// test's |z|^2 and limit fit only once y has been dropped at the end of a sub-block.
//
// Why that gives the same answers: a point is paired only when |x|, |y| <= 2 and the limit is
// at least 16 and finite. Once |z|^2 exceeds such a limit, |z| > 4 > |c|, and every later step
// makes |z| larger (|z^2 + c| >= |z|^2 - |c| > |z|, with room to spare for rounding), so
// |z|^2 stays above the limit, or the values overflow to inf and NaN. A sub-block whose last
// |z|^2 is not above the limit (and not NaN) therefore had no escape; when it is, the orbit is
// taken back to where the run started and stepped again one step at a time, with the test
// after every step, which finds the exact step of the escape.
constexpr std::int32_t kSubBlock = 8;
// Sub-blocks per run of the paired steps: between runs each orbit is checked for an exact
// cycle (as EscapeIndex does every 16 steps), and an escape takes the orbit back at most this
// many steps.
constexpr long kSubBlocksPerRun = 4;
// The first steps of each point are made one at a time with the test after each: most points
// outside the set escape within them, and for those the paired steps would only add the replay.
constexpr std::int32_t kWarmUpSteps = 32;
// The least limit, and the greatest |x| and |y|, for which the argument above holds.
constexpr Extended kLeastLimit = 16;
constexpr Extended kLargestCoordinate = 2;

// One orbit as the paired steps read and write it: z, d = zr*zr - zi*zi (the squares of the
// next step, carried over), and c. The layout is fixed: the assembly addresses it by offset.
struct alignas(16) Orbit {
    Extended zr, zi, d, x, y;
};
struct alignas(16) Pair {
    Orbit orbit[2];
    Extended limit;
};
static_assert(sizeof(Orbit) == 80 && offsetof(Orbit, d) == 32 && offsetof(Orbit, x) == 48 &&
              offsetof(Orbit, y) == 64 && offsetof(Pair, limit) == 160);

// One step in the loop's own order of operations: zr := (zr*zr - zi*zi) + x and
// zi := (zr*2)*zi + y, with zr*zr - zi*zi already in d.
inline void Step(Orbit& o) {
    const Extended twice = o.zr * 2;
    o.zr = o.d + o.x;
    o.zi = twice * o.zi + o.y;
    o.d = o.zr * o.zr - o.zi * o.zi;
}

// Equal, and zeros of the same sign: the paired steps take one orbit's y for both.
bool SameValue(Extended a, Extended b) {
    return a == b && std::signbit(a) == std::signbit(b);
}

bool AboveLimit(const Orbit& o, Extended limit) {
    return !(o.zr * o.zr + o.zi * o.zi <= limit);
}

// The C++ form of RunPair.
long RunPairPortable(Pair& pair, long subBlocks) {
    for (long done = 1;; ++done) {
        for (int k = 0; k < kSubBlock; ++k) {
            Step(pair.orbit[0]);
            Step(pair.orbit[1]);
        }
        if (done == subBlocks || AboveLimit(pair.orbit[0], pair.limit) ||
            AboveLimit(pair.orbit[1], pair.limit)) {
            return done;
        }
    }
}

#if FRAVELO_X87_ASM
// Runs up to subBlocks (at least 1) sub-blocks of kSubBlock steps on both orbits, which share
// the same y, and returns how many it ran: it stops early after a sub-block at whose end |z|^2
// of either orbit is above the limit or NaN. The same arithmetic as Step, operation for
// operation (x + d and zi * 2zr only swap operands, and zr + zr is zr * 2 exactly).
//
// Register stack between steps, top first: y, zr0, zi0, d0, zr1, zi1, d1 (orbit 0, orbit 1);
// one place stays free for a temporary. x comes from memory (fldt). Note the AT&T spelling:
// "fsubrp %st, %st(i)" and "fsubr %st, %st(i)" compute st(i) - st(0) into st(i).
long RunPair(Pair& pair, long subBlocks) {
    long done = 0;
    long steps = 0;
    unsigned char above0 = 0, above1 = 0;
    asm volatile(
        "fldt 112(%[p])\n\t"  // d1
        "fldt 96(%[p])\n\t"   // zi1
        "fldt 80(%[p])\n\t"   // zr1
        "fldt 32(%[p])\n\t"   // d0
        "fldt 16(%[p])\n\t"   // zi0
        "fldt 0(%[p])\n\t"    // zr0
        "1:\n\t"
        "fldt 64(%[p])\n\t"  // y
        "mov $7, %[steps]\n\t"
        "2:\n\t"
        // orbit 0: zi0 := zi0 * (zr0 + zr0) + y
        "fld %%st(1)\n\t"
        "fadd %%st(0), %%st\n\t"
        "fmulp %%st, %%st(3)\n\t"
        "fadd %%st, %%st(2)\n\t"
        // zr0 := x0 + d0; d0 := zr0 * zr0 - zi0 * zi0
        "fldt 48(%[p])\n\t"
        "fadd %%st(4), %%st\n\t"
        "fst %%st(2)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fstp %%st(4)\n\t"
        "fld %%st(2)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fsubrp %%st, %%st(4)\n\t"
        // orbit 1, the same three places further down
        "fld %%st(4)\n\t"
        "fadd %%st(0), %%st\n\t"
        "fmulp %%st, %%st(6)\n\t"
        "fadd %%st, %%st(5)\n\t"
        "fldt 128(%[p])\n\t"
        "fadd %%st(7), %%st\n\t"
        "fst %%st(5)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fstp %%st(7)\n\t"
        "fld %%st(5)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fsubrp %%st, %%st(7)\n\t"
        "dec %[steps]\n\t"
        "jnz 2b\n\t"
        // The sub-block's last step: both zi first, then y is dropped, which frees the place
        // that |z|^2 and the limit need for the test.
        "fld %%st(1)\n\t"
        "fadd %%st(0), %%st\n\t"
        "fmulp %%st, %%st(3)\n\t"
        "fadd %%st, %%st(2)\n\t"
        "fld %%st(4)\n\t"
        "fadd %%st(0), %%st\n\t"
        "fmulp %%st, %%st(6)\n\t"
        "fadd %%st, %%st(5)\n\t"
        "fstp %%st(0)\n\t"
        // zr0 := x0 + d0; d0 := zr0 * zr0 - zi0 * zi0; above0 := !(|z0|^2 <= limit)
        "fldt 48(%[p])\n\t"
        "fadd %%st(3), %%st\n\t"
        "fst %%st(1)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fst %%st(3)\n\t"
        "fld %%st(2)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fsubr %%st, %%st(4)\n\t"
        "faddp %%st, %%st(1)\n\t"
        "fldt 160(%[p])\n\t"
        "fcomip %%st(1), %%st\n\t"  // carry: limit < |z|^2, or unordered
        "fstp %%st(0)\n\t"
        "setb %[above0]\n\t"
        // the same for orbit 1
        "fldt 128(%[p])\n\t"
        "fadd %%st(6), %%st\n\t"
        "fst %%st(4)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fst %%st(6)\n\t"
        "fld %%st(5)\n\t"
        "fmul %%st(0), %%st\n\t"
        "fsubr %%st, %%st(7)\n\t"
        "faddp %%st, %%st(1)\n\t"
        "fldt 160(%[p])\n\t"
        "fcomip %%st(1), %%st\n\t"
        "fstp %%st(0)\n\t"
        "setb %[above1]\n\t"
        "inc %[done]\n\t"
        "or %[above1], %[above0]\n\t"
        "jnz 3f\n\t"
        "cmp %[done], %[subBlocks]\n\t"
        "jne 1b\n\t"
        "3:\n\t"
        "fstpt 0(%[p])\n\t"
        "fstpt 16(%[p])\n\t"
        "fstpt 32(%[p])\n\t"
        "fstpt 80(%[p])\n\t"
        "fstpt 96(%[p])\n\t"
        "fstpt 112(%[p])\n\t"
        : [done] "+r"(done), [steps] "+r"(steps), [above0] "+q"(above0), [above1] "+q"(above1)
        : [p] "r"(&pair), [subBlocks] "r"(subBlocks)
        : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "cc", "memory");
    return done;
}
#endif

// A point in an orbit slot, with what the loop around the paired steps keeps of it: the steps
// taken and the kept value for exact cycle detection, as in EscapeIndex.
struct Slot {
    bool busy = false;
    std::int64_t id = 0;
    std::int32_t i = 0;
    Extended keptR = 0, keptI = 0;
    std::int64_t nextKeep = 0;
};

class PairRun {
  public:
    PairRun(EscapePoints& points, std::int32_t cap, Extended limit, const std::atomic<bool>& stop,
            bool portable)
        : points_(points), cap_(cap), stop_(stop), portable_(portable || !X87PairsUseAssembly()) {
        pair_.limit = limit;
    }

    bool run() {
        for (;;) {
            if (stop_.load(std::memory_order_relaxed)) {
                return false;
            }
            fill(0);
            fill(1);
            if (slot_[0].busy && slot_[1].busy) {
                runPair();
            } else if (slot_[0].busy || slot_[1].busy) {
                // The other slot waits for a point of another row (or there is none): this orbit
                // goes on alone, one step at a time.
                const int k = slot_[0].busy ? 0 : 1;
                while (slot_[k].busy) {
                    advanceChecked(k, std::min(16, cap_ - slot_[k].i));
                }
            } else if (!havePending_) {
                return true;
            }
        }
    }

  private:
    // The next point to pair, after its warm-up steps: points that need no steps, that the
    // pairs do not take, or that finish within the warm-up are finished here. False when there
    // are no more.
    bool fetch() {
        Extended x = 0, y = 0;
        std::int64_t id = 0;
        while (points_.next(x, y, id)) {
            if (KnownNotToEscape(x, y, cap_, pair_.limit)) {
                points_.finish(id, 48);
            } else if (!(std::fabs(x) <= kLargestCoordinate &&
                         std::fabs(y) <= kLargestCoordinate)) {
                points_.finish(id, EscapeIndex(x, y, cap_, pair_.limit));
            } else {
                pending_ = {x, y, x * x - y * y, x, y};
                pendingSlot_ = {true, id, 0, 0, 0, 16};
                if (advanceChecked(pending_, pendingSlot_, std::min(kWarmUpSteps, cap_))) {
                    return true;
                }
            }
            if (stop_.load(std::memory_order_relaxed)) {
                return false;
            }
        }
        return false;
    }

    // Puts the pending point into slot k when the other slot is free or holds a point with the
    // same y (the paired steps share y).
    void fill(int k) {
        if (slot_[k].busy) {
            return;
        }
        if (!havePending_ && !exhausted_) {
            havePending_ = fetch();
            exhausted_ = !havePending_;
        }
        const int other = 1 - k;
        if (!havePending_ || (slot_[other].busy && !SameValue(pair_.orbit[other].y, pending_.y))) {
            return;
        }
        havePending_ = false;
        pair_.orbit[k] = pending_;
        slot_[k] = pendingSlot_;
    }

    void runPair() {
        const long room = (cap_ - std::max(slot_[0].i, slot_[1].i)) / kSubBlock;
        if (room == 0) {
            // An orbit is fewer than kSubBlock steps from the cap: it finishes alone.
            for (int k = 0; k < 2; ++k) {
                if (cap_ - slot_[k].i < kSubBlock) {
                    advanceChecked(k, cap_ - slot_[k].i);
                }
            }
            return;
        }
        const Orbit start[2] = {pair_.orbit[0], pair_.orbit[1]};
        const long subBlocks = std::min(kSubBlocksPerRun, room);
#if FRAVELO_X87_ASM
        const long done = portable_ ? RunPairPortable(pair_, subBlocks) : RunPair(pair_, subBlocks);
#else
        const long done = RunPairPortable(pair_, subBlocks);
#endif
        const auto steps = std::int32_t(done * kSubBlock);
        for (int k = 0; k < 2; ++k) {
            if (AboveLimit(pair_.orbit[k], pair_.limit)) {
                pair_.orbit[k] = start[k];
                advanceChecked(k, steps);
            } else {
                slot_[k].i += steps;
                settle(pair_.orbit[k], slot_[k]);
            }
        }
    }

    // Up to n steps of an orbit with the test after every step, as the plain loop makes them;
    // false when that finished its point.
    bool advanceChecked(Orbit& o, Slot& s, std::int32_t n) {
        for (std::int32_t step = 0; step < n; ++step) {
            Step(o);
            ++s.i;
            const Extended m = o.zr * o.zr + o.zi * o.zi;
            if (pair_.limit < m) {
                finish(o, s, EscapedIndex(s.i, m, cap_));
                return false;
            }
        }
        return settle(o, s);
    }
    bool advanceChecked(int k, std::int32_t n) {
        return advanceChecked(pair_.orbit[k], slot_[k], n);
    }

    // After steps without escape: the cap, or an exact cycle, finishes the point (false).
    bool settle(const Orbit& o, Slot& s) {
        if (s.i == cap_) {
            finish(o, s, 48);
            return false;
        }
        if (s.i >= s.nextKeep) {
            s.keptR = o.zr;
            s.keptI = o.zi;
            s.nextKeep = s.i + std::max<std::int64_t>(64, s.i / 4 / 16 * 16);
        } else if (o.zr == s.keptR && o.zi == s.keptI) {
            finish(o, s, 48);
            return false;
        }
        return true;
    }

    void finish(const Orbit& o, Slot& s, std::int32_t index) {
        points_.trace(s.id, s.i, o.zr, o.zi);
        points_.finish(s.id, index);
        s.busy = false;
    }

    EscapePoints& points_;
    const std::int32_t cap_;
    const std::atomic<bool>& stop_;
    const bool portable_;
    Pair pair_{};
    Slot slot_[2];
    bool havePending_ = false;
    bool exhausted_ = false;
    Orbit pending_{};
    Slot pendingSlot_;
};

}  // namespace

bool X87PairsUseAssembly() {
    return FRAVELO_X87_ASM != 0;
}

bool IterateEscapesX87Pairs(EscapePoints& points, std::int32_t maxIterations, Extended limit,
                            const std::atomic<bool>& stop, bool portable) {
    const std::int32_t cap = EffectiveCap(maxIterations);
    if (limit >= kLeastLimit && limit <= LDBL_MAX) {
        return PairRun(points, cap, limit, stop, portable).run();
    }
    return IterateEscapesOneByOne(points, cap, limit, stop);
}
