#!/usr/bin/env bash
# Builds the kernel check in Release (build-bench/) and runs it. Arguments: the scale (1 takes
# about a minute on one core; default 1) and the seed.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh build-bench -DFRAVELO_BENCH=ON -DFRAVELO_TESTS=OFF
exec build-bench/bench/kernel/kernel_check "$@"
