/*
 * Keeps one process-wide thread count in an atomic, where 0 means that none is set and the
 * affinity mask decides.
 */
#include "threads.h"

#include <sched.h>

#include <atomic>

namespace {

std::atomic<std::int32_t> chosen = 0;

}  // namespace

std::int32_t AffinityCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

std::int32_t RenderThreads() {
    const std::int32_t set = chosen.load(std::memory_order_relaxed);
    if (set > 0) {
        return set;
    }
    // Read once, on the first call that finds no set count; later mask changes go unseen.
    static const std::int32_t affinity = AffinityCpuCount();
    return affinity;
}

void SetRenderThreads(std::int32_t threads) {
    chosen.store(threads > 0 ? threads : 0, std::memory_order_relaxed);
}
