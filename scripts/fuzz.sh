#!/usr/bin/env bash
# Builds the fuzz targets of the formula engine with clang (libFuzzer, AddressSanitizer, UBSan)
# and runs each for a bounded time. Any crash, sanitizer report, timeout or out-of-memory fails.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages cmake make clang libclang-rt-14-dev

seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFRAVELO_FUZZ=ON \
    -DFRAVELO_GUI=OFF -DFRAVELO_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target formula_fuzzer plain_number_fuzzer

mkdir -p build-fuzz/artifacts
for target in formula_fuzzer plain_number_fuzzer; do
    corpus=build-fuzz/corpus/$target
    mkdir -p "$corpus"
    echo "-- $target: $seconds s"
    # -max_len bounds the input; the engine itself bounds its nesting depth.
    "build-fuzz/fuzz/$target" "$corpus" fuzz/seeds -max_total_time="$seconds" -max_len=4096 \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix=build-fuzz/artifacts/"$target"- 2>&1 |
        grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==|SUMMARY|artifact|Done)' || true
    # grep hides libFuzzer's chatter; its exit status is what counts.
    [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "$target failed; see build-fuzz/artifacts"; exit 1; }
done
