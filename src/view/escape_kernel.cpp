#include "escape_kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "escape.h"
#include "escape_avx512.h"

namespace {

std::atomic<EscapeKernel> chosenKernel{EscapeKernel::Auto};

// FRAVELO_KERNEL=x87 or =avx512 in the environment replaces Auto.
EscapeKernel KernelFromEnvironment() {
    static const EscapeKernel kernel = [] {
        const char* value = std::getenv("FRAVELO_KERNEL");
        if (value != nullptr && std::strcmp(value, "x87") == 0) {
            return EscapeKernel::X87;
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

// A grid of points near the boundary, where every point iterates about a thousand steps.
class CalibrationPoints : public EscapePoints {
  public:
    bool next(Extended& x, Extended& y, std::int64_t& id) override {
        if (next_ == kSide * kSide) {
            return false;
        }
        x = -0.743643887037151L + (next_ % kSide) * 1e-10L;
        y = 0.131825904205330L + (next_ / kSide) * 1e-10L;
        id = next_++;
        return true;
    }
    void finish(std::int64_t, std::int32_t index) override { sum += index; }
    void restart() { next_ = 0; }

    std::int64_t sum = 0;

  private:
    static constexpr int kSide = 8;
    int next_ = 0;
};

// How the lanes compare with the x87 unit depends on the processor: on some, the emulation
// runs more than twice as fast; on others with fewer vector ports, slower. Auto therefore
// times both once on the same points (thread CPU time, best of three, about a millisecond in
// all) and takes AVX-512 only when it is clearly faster.
bool Avx512IsFaster() {
    static const bool faster = [] {
        CalibrationPoints points;
        const std::atomic<bool> stop = false;
        double x87 = 1e300, lanes = 1e300;
        for (int round = 0; round < 3; ++round) {
            points.restart();
            double start = ThreadSeconds();
            Extended x = 0, y = 0;
            std::int64_t id = 0;
            while (points.next(x, y, id)) {
                points.finish(id, EscapeIndex(x, y, 3000, 1e20L));
            }
            x87 = std::min(x87, ThreadSeconds() - start);
            points.restart();
            start = ThreadSeconds();
            IterateEscapesAvx512(points, 3000, 1e20L, stop);
            lanes = std::min(lanes, ThreadSeconds() - start);
        }
        return lanes * 1.15 < x87;
    }();
    return faster;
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
    switch (chosenKernel.load()) {
        case EscapeKernel::X87:
            return EscapeKernel::X87;
        case EscapeKernel::Avx512:
            return EscapeKernel::Avx512;
        case EscapeKernel::Auto:
        default:
            switch (KernelFromEnvironment()) {
                case EscapeKernel::X87:
                    return EscapeKernel::X87;
                case EscapeKernel::Avx512:
                    return Avx512KernelRuns() ? EscapeKernel::Avx512 : EscapeKernel::X87;
                default:
                    return Avx512KernelRuns() && Avx512IsFaster() ? EscapeKernel::Avx512
                                                                  : EscapeKernel::X87;
            }
    }
}

bool IterateEscapes(EscapePoints& points, std::int32_t maxIterations, Extended limit,
                    const std::atomic<bool>& stop) {
    if (ActiveEscapeKernel() == EscapeKernel::Avx512) {
        return IterateEscapesAvx512(points, maxIterations, limit, stop);
    }
    Extended x = 0, y = 0;
    std::int64_t id = 0;
    while (points.next(x, y, id)) {
        if (stop.load(std::memory_order_relaxed)) {
            return false;
        }
        points.finish(id, EscapeIndex(x, y, maxIterations, limit));
    }
    return true;
}
