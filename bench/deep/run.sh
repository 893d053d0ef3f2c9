#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and runs the deep renderer's speed comparison, then (with
# --accuracy) the agreement with the MPFR brute force, which takes several minutes.
# Usage: bench/deep/run.sh [--accuracy] [scale]
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh build-bench -DFRAVELO_BENCH=ON -DFRAVELO_TESTS=OFF
if [ "${1:-}" = --accuracy ]; then
    shift
    build-bench/bench/deep/deep_accuracy "$@"
else
    build-bench/bench/deep/deep_bench "$@"
fi
