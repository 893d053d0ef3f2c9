#!/usr/bin/env bash
# Installs what the build needs (Debian 12), then configures and builds Fravelo in Release.
# Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

build_dir=${1:-build}
shift || true

# locales lets a window test compile a comma locale into the build folder.
ensure_packages cmake g++ make pkg-config qt6-base-dev libgtest-dev libgmock-dev locales libpng-dev \
    libmpfr-dev libopenexr-dev

# The benchmarks are configured together, and the formula engine's compares with muparser.
if [[ " $* " == *" -DFRAVELO_BENCH=ON "* ]]; then
    ensure_packages libmuparser-dev libbenchmark-dev
fi

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
