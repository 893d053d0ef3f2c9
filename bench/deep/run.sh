#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and runs the deep renderer's speed comparison, or (with
# --accuracy) the agreement with the MPFR brute force, which takes several minutes (with
# --accuracy --values, that of the values N, NF and DE behind the colours; with --accuracy
# --floorless, whole pictures 1e-6000 and 1e-20000 wide, about 45 minutes on one core), or
# (with --wide) the speed and accuracy of the wide-exponent number type's two significands, or
# (with --big-period) the first picture of a view 4e-301 wide on a minibrot of period 238,522 at
# a cap of ten million, nucleus search included: its time, peak memory, speed and the
# approximation table's share (minutes; the picture is written as a PPM when a file name follows).
# Usage: bench/deep/run.sh [--accuracy [--values | --floorless] | --wide |
#                          --big-period [picture.ppm]] [scale [rounds [comparisons]]]
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh build-bench -DFRAVELO_BENCH=ON -DFRAVELO_TESTS=OFF
if [ "${1:-}" = --accuracy ]; then
    shift
    build-bench/bench/deep/deep_accuracy "$@"
elif [ "${1:-}" = --wide ]; then
    shift
    build-bench/bench/deep/widefloat_bench "$@"
else
    build-bench/bench/deep/deep_bench "$@"
fi
