#!/usr/bin/env bash
# Times the whole export as a user runs it, PNG against BMP: `fravelo --export` of the default
# view at 1920 x 1080 and 1,000 iterations, best of several runs each, taken in turns so that
# both see the same machine. Prints the two times, their ratio and the two file sizes.
# Usage: bench/files/end_to_end.sh [fravelo binary (build/fravelo)] [runs (7)]
set -euo pipefail
cd "$(dirname "$0")/../.."
fravelo=${1:-build/fravelo}
runs=${2:-7}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

best_bmp=999999
best_png=999999
for ((i = 0; i < runs; i++)); do
    for format in bmp png; do
        start=$(date +%s%N)
        "$fravelo" --export "$folder/x.$format" --bitmap-width 1920 --bitmap-height 1080 \
            --iterations 1000 --quiet
        ms=$((($(date +%s%N) - start) / 1000000))
        if [[ $format == bmp ]]; then
            ((ms < best_bmp)) && best_bmp=$ms
        else
            ((ms < best_png)) && best_png=$ms
        fi
    done
done
bmp_size=$(stat -c %s "$folder/x.bmp")
png_size=$(stat -c %s "$folder/x.png")
echo "fravelo --export, 1920 x 1080, default view, 1,000 iterations, best of $runs:"
printf '  BMP %6d ms  %9d bytes\n' "$best_bmp" "$bmp_size"
printf '  PNG %6d ms  %9d bytes\n' "$best_png" "$png_size"
awk -v t="$best_png" -v b="$best_bmp" -v p="$png_size" -v s="$bmp_size" \
    'BEGIN { printf "  PNG / BMP: time %.3f (goal <= 1.3), size %.4f (goal < 0.25)\n", t / b, p / s }'
