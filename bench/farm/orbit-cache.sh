#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and times a 60-frame deep zoom from 4 to 1e-100 at
# 480 x 270 exported with an orbit cache, first into an empty cache folder and then again from
# it, with the time the reference orbits took (read, computed and written) beside the total.
# Usage: bench/farm/orbit-cache.sh [frames [width height]]
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh build-bench -DFRAVELO_BENCH=ON -DFRAVELO_TESTS=OFF
build-bench/bench/farm/orbit_cache_bench "$@"
