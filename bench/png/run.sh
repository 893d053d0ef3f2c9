#!/usr/bin/env bash
# Builds the PNG writer's benchmark in Release (build-bench/) and runs it; an optional argument
# names the folder for the files (default: a fresh folder under /tmp).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/packages.sh
# Every benchmark folder is configured together, so the other benchmarks' libraries are needed.
ensure_packages cmake g++ make libpng-dev libmuparser-dev libbenchmark-dev
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DFRAVELO_BENCH=ON -DFRAVELO_TESTS=OFF \
    -DFRAVELO_GUI=OFF >/dev/null
cmake --build build-bench --target png_bench -j2
exec build-bench/bench/png/png_bench "$@"
