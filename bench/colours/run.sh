#!/usr/bin/env bash
# Builds the desktop program in build-bench/ and times its export with each colouring against the
# bands, side by side in one run. Usage: bench/colours/run.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh build-bench -DFRAVELO_BENCH=ON -DFRAVELO_TESTS=OFF
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
exec build-bench/bench/colours/colours_bench build-bench/fravelo "$@"
