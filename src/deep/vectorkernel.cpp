#include "vectorkernel.h"

bool VectorKernelAvailable() {
    return false;
}

bool ComputeRowVector(const PerturbationKernel<double>&, const DeepMapping&, std::int32_t,
                      std::int32_t, const Palette&, DeepStats*, Colour*, const std::atomic<bool>&) {
    return false;
}
