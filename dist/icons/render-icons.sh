#!/usr/bin/env bash
# Renders the application icons with the program itself: the whole set, at each size, with
# rounded corners. The PNGs are kept in the repository; run this again only to change them.
# Usage: dist/icons/render-icons.sh [path of the fravelo program]   (needs python3-pil)
set -euo pipefail
cd "$(dirname "$0")"
program=${1:-../../build/fravelo}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 48 128 256; do
    "$program" --export "$work/icon-$size.bmp" --bitmap-width "$size" --bitmap-height "$size" \
        --center-x -0.7 --center-y 0 --width-x 2.75 --height-y 2.75 --iterations 200 --quiet
    /usr/bin/python3 - "$work/icon-$size.bmp" "fravelo-$size.png" "$size" <<'PY'
import sys
from PIL import Image, ImageDraw
source, target, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
# The mask is drawn four times larger and scaled down, for smooth corners.
mask = Image.new("L", (4 * size, 4 * size), 0)
ImageDraw.Draw(mask).rounded_rectangle((0, 0, 4 * size - 1, 4 * size - 1), radius=size * 4 // 6, fill=255)
picture = Image.open(source).convert("RGBA")
picture.putalpha(mask.resize((size, size), Image.LANCZOS))
picture.save(target, optimize=True)
PY
done
