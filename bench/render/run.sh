#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and runs the renderer's benchmark. The desktop program
# is built too, so that its command-line export can be timed end to end.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh build-bench -DFRAVELO_BENCH=ON -DFRAVELO_TESTS=OFF
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
exec build-bench/bench/render/render_bench build-bench/fravelo "$@"
