#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and runs each for a
# bounded time from its committed seeds (fuzz/seeds/<target>/), as many at once as there are
# processors. Any crash, sanitizer report,
# timeout or out-of-memory fails, and the input that caused it is left in build-fuzz/artifacts.
# Targets: the formula engine (formula_fuzzer, plain_number_fuzzer), the location text through
# to its view and caption (location_fuzzer), the PNG picture's location chunk
# (png_location_fuzzer), GIMP gradient and palette files through to the location that carries
# them (gradient_fuzzer) and the orbit cache's files (orbit_cache_fuzzer).
# Usage: scripts/fuzz.sh [seconds per target, default 30] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages cmake make clang libclang-rt-14-dev libpng-dev libmpfr-dev libopenexr-dev

seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
    targets=(formula_fuzzer plain_number_fuzzer location_fuzzer png_location_fuzzer gradient_fuzzer
        orbit_cache_fuzzer)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFRAVELO_FUZZ=ON \
    -DFRAVELO_GUI=OFF -DFRAVELO_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

# The largest input each target is given: a formula or number, or up to a location at the
# deepest view (about 20 KB) with room to spare, and a picture's head around it.
max_len() {
    case $1 in
    formula_fuzzer | plain_number_fuzzer) echo 4096 ;;
    *) echo 65536 ;;
    esac
}
# The plain-number reader shares the formula engine's seeds.
seeds_of() {
    case $1 in
    plain_number_fuzzer) echo fuzz/seeds/formula_fuzzer ;;
    *) echo "fuzz/seeds/$1" ;;
    esac
}

mkdir -p build-fuzz/artifacts
run_target() {
    local target=$1 corpus=build-fuzz/corpus/$1
    mkdir -p "$corpus"
    "build-fuzz/fuzz/$target" "$corpus" "$(seeds_of "$target")" -max_total_time="$seconds" \
        -max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix=build-fuzz/artifacts/"$target"- >"build-fuzz/$target.log" 2>&1
}
# As many targets at once as there are processors; each is single-threaded. The logs are
# filtered afterwards: libFuzzer's own exit status is what counts.
jobs=$(nproc)
failed=()
for ((first = 0; first < ${#targets[@]}; first += jobs)); do
    batch=("${targets[@]:first:jobs}")
    pids=()
    for target in "${batch[@]}"; do
        run_target "$target" &
        pids+=($!)
    done
    for k in "${!batch[@]}"; do
        status=0
        wait "${pids[k]}" || status=$?
        target=${batch[k]}
        echo "-- $target: $seconds s"
        grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==|SUMMARY|artifact|Done)' \
            "build-fuzz/$target.log" || true
        [ "$status" -eq 0 ] || failed+=("$target")
    done
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "${failed[*]} failed; see build-fuzz/artifacts"
    exit 1
fi
