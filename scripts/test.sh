#!/usr/bin/env bash
# Sets everything up and runs every test: the unit, window and command-line tests and the
# end-to-end tests of the real program in a virtual X server (Release build), then frames and
# tiles rendered through a one-node Slurm cluster (scripts/slurm-test.sh), then the whole
# suite again under AddressSanitizer and UBSan with a few minutes of the soak of the real window
# (scripts/soak.py), then the picture's tests (which render on several threads) under
# ThreadSanitizer, then the fuzzers (formula engine, location text, PNG location chunk, gradient
# files, orbit cache). Between the Release and sanitizer stages, the install tree and the Debian
# package of the Release build are checked. FRAVELO_QUICK=1 runs the Release stage only. Exits
# non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages xvfb xdotool xclip python3-pil python3-xlib ffmpeg gimp-data

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
jobs=$(nproc)

echo "== Every include points down a floor"
python3 scripts/check-rooms.py

echo "== Release build and tests"
scripts/setup.sh build
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 900

[ "${FRAVELO_QUICK:-0}" = 1 ] && exit 0

echo "== Slurm: frames and tiles through a one-node cluster"
scripts/slurm-test.sh build

echo "== Install and Debian package"
scripts/check-install.sh build

echo "== AddressSanitizer and UBSan build and tests"
scripts/setup.sh build-asan -DFRAVELO_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 1800 -LE e2e

echo "== Soak of the real window (AddressSanitizer and UBSan build), 2 minutes"
/usr/bin/python3 scripts/soak.py --binary build-asan/fravelo --seed 1 --minutes 2

echo "== ThreadSanitizer build and the picture's tests (both renderers)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFRAVELO_TSAN=ON -DFRAVELO_GUI=OFF \
    >/dev/null
cmake --build build-tsan -j"$jobs" --target render_tests deep_tests view_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
build-tsan/tests/render/render_tests
build-tsan/tests/deep/deep_tests
build-tsan/tests/view/view_tests

if [ -x scripts/fuzz.sh ]; then
    echo "== Fuzzing"
    scripts/fuzz.sh
fi
