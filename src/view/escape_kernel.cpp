#include "escape_kernel.h"

#include <cstdlib>
#include <cstring>

#include "escape.h"
#include "escape_avx512.h"

namespace {

std::atomic<EscapeKernel> chosenKernel{EscapeKernel::Auto};

bool ForcedToX87() {
    static const bool forced = [] {
        const char* value = std::getenv("FRAVELO_KERNEL");
        return value != nullptr && std::strcmp(value, "x87") == 0;
    }();
    return forced;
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
            return !ForcedToX87() && Avx512KernelRuns() ? EscapeKernel::Avx512 : EscapeKernel::X87;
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
