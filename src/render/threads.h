#pragma once
// How many threads a drawing computes on: by default the CPUs this process may run on (its
// affinity mask, which is what a batch scheduler's task is given), not the machine's.

#include <cstdint>

// The CPUs in the process's affinity mask; 1 when it cannot be read.
std::int32_t AffinityCpuCount();

// The number of threads that compute a picture (the calling thread included): the count last
// set, else AffinityCpuCount() as it was at the first call.
std::int32_t RenderThreads();

// Sets the count for every later drawing; 0 or less goes back to the default.
void SetRenderThreads(std::int32_t threads);
