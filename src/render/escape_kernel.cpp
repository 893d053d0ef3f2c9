#include "escape_kernel.h"

#include <cfenv>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "escape.h"
#include "escape_avx512.h"
#include "escape_x87pairs.h"

namespace {

std::atomic<EscapeKernel> chosenKernel{EscapeKernel::Auto};

// FRAVELO_KERNEL=x87, =x87pairs or =avx512 in the environment replaces Auto.
EscapeKernel KernelFromEnvironment() {
    static const EscapeKernel kernel = [] {
        const char* value = std::getenv("FRAVELO_KERNEL");
        if (value != nullptr && std::strcmp(value, "x87") == 0) {
            return EscapeKernel::X87;
        }
        if (value != nullptr && std::strcmp(value, "x87pairs") == 0) {
            return EscapeKernel::X87Pairs;
        }
        if (value != nullptr && std::strcmp(value, "avx512") == 0) {
            return EscapeKernel::Avx512;
        }
        return EscapeKernel::Auto;
    }();
    return kernel;
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// A small picture of the seahorse valley (32 x 32 points, 0.0128 wide, a cap of 1000): points of
// every length from a few steps to the cap, as in the pictures people draw. A handful of long
// points alone would not do: with few points, a kernel of many lanes spends most of its time
// finishing the last long ones with its other lanes idle, which a whole picture never does.
class CalibrationPoints : public EscapePoints {
  public:
    bool next(Extended& x, Extended& y, std::int64_t& id) override {
        if (next_ == kSide * kSide) {
            return false;
        }
        x = -0.7517L + (next_ % kSide) * (0.0128L / kSide);
        y = 0.1091L + (next_ / kSide) * (0.0128L / kSide);
        id = next_++;
        return true;
    }
    void finish(std::int64_t, std::int32_t index) override { sum += index; }
    void restart() { next_ = 0; }

    std::int64_t sum = 0;

  private:
    static constexpr int kSide = 32;
    int next_ = 0;
};

// How the kernels compare depends on the processor: on some, the AVX-512 emulation runs more
// than twice as fast as the x87 loop; on others with fewer vector ports, slower; the paired x87
// loop gains where the plain loop leaves the x87 unit waiting for results. Auto therefore times
// each kernel on the same points (thread CPU time, best of three, about ten milliseconds in all)
// and takes AVX-512 only when it is more than 5% faster than the better x87 kernel.
EscapeKernel FastestKernel() {
    constexpr std::int32_t kCalibrationCap = 1000;
    static const EscapeKernel fastest = [] {
        CalibrationPoints points;
        const std::atomic<bool> stop = false;
        double plain = 1e300, pairs = 1e300, lanes = 1e300;
        auto time = [&points](auto&& run) {
            points.restart();
            const double start = ThreadSeconds();
            run();
            return ThreadSeconds() - start;
        };
        for (int round = 0; round < 3; ++round) {
            plain = std::min(plain, time([&] {
                                 Extended x = 0, y = 0;
                                 std::int64_t id = 0;
                                 while (points.next(x, y, id)) {
                                     points.finish(id, EscapeIndex(x, y, kCalibrationCap, 1e20L));
                                 }
                             }));
            pairs = std::min(
                pairs, time([&] { IterateEscapesX87Pairs(points, kCalibrationCap, 1e20L, stop); }));
            if (Avx512KernelRuns()) {
                lanes = std::min(lanes, time([&] {
                                     IterateEscapesAvx512(points, kCalibrationCap, 1e20L, stop);
                                 }));
            }
        }
        const EscapeKernel x87 = pairs < plain ? EscapeKernel::X87Pairs : EscapeKernel::X87;
        return lanes * 1.05 < std::min(plain, pairs) ? EscapeKernel::Avx512 : x87;
    }();
    return fastest;
}

// Below this many steps a point on average, a picture's cost is mostly what a kernel spends on
// each point beside its steps, and there the plain loop spends least: the kernels of several
// points take their points through the same hand-over and add their lanes' bookkeeping. Above it
// the steps decide, and the timing above chooses.
constexpr double kMinStepsForLanes = 32;

// Restores the floating-point status flags when it goes: the renderer reports no faults, and
// steps that the plain loop never takes (or a sample's) may overflow.
struct KeepFlags {
    std::fexcept_t saved;
    KeepFlags() { std::fegetexceptflag(&saved, FE_ALL_EXCEPT); }
    ~KeepFlags() { std::fesetexceptflag(&saved, FE_ALL_EXCEPT); }
};

// The kernel that the environment or SetEscapeKernel forces, or Auto.
EscapeKernel ForcedKernel() {
    const EscapeKernel chosen = chosenKernel.load();
    if (chosen != EscapeKernel::Auto) {
        return chosen;
    }
    switch (KernelFromEnvironment()) {
        case EscapeKernel::X87:
        case EscapeKernel::X87Pairs:
            return KernelFromEnvironment();
        case EscapeKernel::Avx512:
            return Avx512KernelRuns() ? EscapeKernel::Avx512 : EscapeKernel::X87;
        default:
            return EscapeKernel::Auto;
    }
}

}  // namespace

bool SetEscapeKernel(EscapeKernel kernel) {
    if (kernel == EscapeKernel::Avx512 && !Avx512KernelRuns()) {
        return false;
    }
    chosenKernel = kernel;
    return true;
}

EscapeKernel ActiveEscapeKernel() {
    const EscapeKernel forced = ForcedKernel();
    return forced != EscapeKernel::Auto ? forced : FastestKernel();
}

EscapeKernel KernelForPicture(const PlaneGrid& grid, std::int32_t maxIterations, Extended limit) {
    const EscapeKernel forced = ForcedKernel();
    if (forced != EscapeKernel::Auto) {
        return forced;
    }
    return MeanSteps(grid, maxIterations, limit, kMinStepsForLanes) < kMinStepsForLanes
               ? EscapeKernel::X87
               : FastestKernel();
}

double MeanSteps(const PlaneGrid& grid, std::int32_t maxIterations, Extended limit, double enough) {
    // A sample of at most 16 x 16 points, each followed for at most kSampleCap steps, costs a
    // millisecond or two at worst; a point still going then would take at least that many.
    constexpr std::int32_t kSide = 16;
    constexpr std::int32_t kSampleCap = 4096;
    const std::int32_t cap = std::min(EffectiveCap(maxIterations), kSampleCap);
    const std::int32_t columns = std::min(grid.width, kSide);
    const std::int32_t rows = std::min(grid.height, kSide);
    if (columns <= 0 || rows <= 0) {
        return 0;
    }
    const KeepFlags keepFlags;
    const double points = double(columns) * rows;
    double total = 0;
    for (std::int32_t r = 0; r < rows && total < enough * points; ++r) {
        const Extended y = grid.originY + grid.stepY * ((Extended(r) + 0.5L) * grid.height / rows);
        for (std::int32_t c = 0; c < columns; ++c) {
            const Extended x =
                grid.originX + grid.stepX * ((Extended(c) + 0.5L) * grid.width / columns);
            if (KnownNotToEscape(x, y, cap, limit)) {
                continue;
            }
            std::int32_t steps = 0;
            EscapeIndexReference(x, y, cap, limit, &steps);
            total += steps;
        }
    }
    return total / points;
}

bool IterateEscapes(EscapePoints& points, std::int32_t maxIterations, Extended limit,
                    const std::atomic<bool>& stop) {
    return IterateEscapesWith(ActiveEscapeKernel(), points, maxIterations, limit, stop);
}

bool IterateEscapesWith(EscapeKernel kernel, EscapePoints& points, std::int32_t maxIterations,
                        Extended limit, const std::atomic<bool>& stop) {
    // The paired kernel takes steps past an escape that the plain loop never takes, and they
    // may overflow: the renderer reports no faults, so the caller's flags come back unchanged.
    const KeepFlags keepFlags;
    if (kernel == EscapeKernel::Avx512) {
        return IterateEscapesAvx512(points, maxIterations, limit, stop);
    }
    if (kernel == EscapeKernel::X87Pairs) {
        return IterateEscapesX87Pairs(points, maxIterations, limit, stop);
    }
    return IterateEscapesOneByOne(points, maxIterations, limit, stop);
}
