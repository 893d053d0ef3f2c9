#!/usr/bin/env bash
# Builds the PNG writer's benchmark in Release (build-bench/) and runs it, then times the whole
# export through build/fravelo when it is built (bench/files/end_to_end.sh). An optional argument
# names the folder for the benchmark's files (default: a fresh folder under /tmp).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/packages.sh
# Every benchmark folder is configured together, so the other benchmarks' libraries are needed.
ensure_packages cmake g++ make libpng-dev libmuparser-dev libbenchmark-dev
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DFRAVELO_BENCH=ON -DFRAVELO_TESTS=OFF \
    -DFRAVELO_GUI=OFF >/dev/null
cmake --build build-bench --target png_bench -j2
build-bench/bench/files/png_bench "$@"
# The whole export through the program itself, which needs the desktop build (Qt).
if [[ -x build/fravelo ]]; then
    echo
    bench/files/end_to_end.sh build/fravelo
else
    echo "No build/fravelo (scripts/setup.sh builds it): end-to-end figure skipped."
fi
