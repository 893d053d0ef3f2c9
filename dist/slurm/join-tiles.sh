#!/bin/bash
# Joins the tiles of a Fravelo poster into one picture with libvips:
#   dist/slurm/join-tiles.sh C R 'tiles/t%03d.png' poster.png
# Tiles are numbered row * C + column. When every tile has the same size, one `vips arrayjoin`
# does it; otherwise (C or R does not divide the picture's size) arrayjoin's grid of equal
# cells would misplace them, so each row is joined left to right and the rows top to bottom.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: $0 COLUMNS ROWS TILE-NAME-WITH-%d OUTPUT" >&2
    exit 2
fi
columns=$1 rows=$2 pattern=$3 out=$4
tiles=()
sizes=()
for ((k = 0; k < columns * rows; k++)); do
    # shellcheck disable=SC2059
    tile=$(printf "$pattern" "$k")
    [ -f "$tile" ] || { echo "$0: missing tile $tile" >&2; exit 1; }
    tiles+=("$tile")
    sizes+=("$(vipsheader -f width "$tile")x$(vipsheader -f height "$tile")")
done
if [ "$(printf '%s\n' "${sizes[@]}" | sort -u | wc -l)" -eq 1 ]; then
    vips arrayjoin "${tiles[*]}" "$out" --across "$columns"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((j = 0; j < rows; j++)); do
    row=${tiles[j * columns]}
    for ((i = 1; i < columns; i++)); do
        vips join "$row" "${tiles[j * columns + i]}" "$work/r$j-$i.v" horizontal
        row=$work/r$j-$i.v
    done
    vips copy "$row" "$work/row$j.v"
done
picture=$work/row0.v
for ((j = 1; j < rows; j++)); do
    vips join "$picture" "$work/row$j.v" "$work/p$j.v" vertical
    picture=$work/p$j.v
done
vips copy "$picture" "$out"
