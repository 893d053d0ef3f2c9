#!/usr/bin/env bash
# Builds the formula engine's benchmark in Release (build-bench/) and runs it; extra arguments go
# to Google Benchmark (for example --benchmark_filter=SIN).
set -euo pipefail
cd "$(dirname "$0")/../.."

missing=()
for p in libmuparser-dev libbenchmark-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DFRAVELO_BENCH=ON -DFRAVELO_TESTS=OFF \
    -DFRAVELO_GUI=OFF >/dev/null
cmake --build build-bench --target expr_bench -j2
exec build-bench/bench/expr/expr_bench "$@"
