#!/usr/bin/env bash
# The soak of the real window (scripts/soak.py): builds the program with AddressSanitizer and
# UBSan in build-asan when it is not there yet, then drives it through random actions in a
# virtual X server for the given time.
# Usage: scripts/soak.sh [minutes, default 3] [seed, default 1] [more soak.py options...]
# The hour-long run: scripts/soak.sh 60
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages xvfb xdotool xclip python3-xlib

minutes=${1:-3}
seed=${2:-1}
shift 2 || shift $# || true
[ -x build-asan/fravelo ] || scripts/setup.sh build-asan -DFRAVELO_SANITIZE=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
exec /usr/bin/python3 scripts/soak.py --binary build-asan/fravelo --seed "$seed" --minutes "$minutes" "$@"
