#!/usr/bin/env bash
# The cluster stage of the tests: a real one-node Slurm cluster (munge, slurmctld, slurmd, no
# systemd) under a temporary folder renders 8 frames of a zoom and 4 tiles of a picture as array
# jobs (batches, tasks that take the next tile free, every other tile a task), one task of which
# fails once by an injected fault; the failed index is found by polling squeue and submitted
# again; then the frames are joined into a video and the tiles into one picture, and both are
# compared with one-piece exports. GNU parallel renders the tiles once
# more the same way. The daemons are stopped by their process ids whatever happens.
# Usage: scripts/slurm-test.sh [build-dir]      (as root, or with sudo)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=PATH "$0" "$@"
fi
source scripts/packages.sh
ensure_packages slurm-wlm munge ffmpeg libvips-tools parallel python3

build=$(realpath "${1:-build}")
fravelo=$build/fravelo
job_script=$PWD/dist/slurm/fravelo-array.sh
join_tiles=$PWD/dist/slurm/join-tiles.sh
[ -x "$fravelo" ] || { echo "no program at $fravelo: build first" >&2; exit 1; }

D=$(mktemp -d /tmp/fravelo-slurm-XXXXXX)
source scripts/slurm-cluster.sh

on_exit() {
    local code=$?
    cluster_stop "$D"
    if [ "$code" -ne 0 ]; then
        echo "== Slurm stage failed; the logs:" >&2
        tail -n 20 "$D"/log/*.log "$D"/work/*.log >&2 2>/dev/null || true
    fi
    rm -rf "$D"
    exit "$code"
}
trap on_exit EXIT
trap 'exit 130' INT TERM

cluster_start "$D"
echo "== One-node cluster up ($(nproc) CPUs)"
mkdir -p "$D/work"
cd "$D/work"
# The fault: the task with index FAIL_TASK of the job named FAIL_JOB fails once, before it
# writes anything, as a lost node would; a marker file remembers that it happened.
cat >fravelo-faulty <<WRAP
#!/bin/bash
if [ "\${SLURM_JOB_NAME:-}" = "\${FAIL_JOB:-}" ] && [ "\${SLURM_ARRAY_TASK_ID:-}" = "\${FAIL_TASK:-}" ] \
    && ! [ -e "$D/work/fault-\$SLURM_JOB_NAME" ]; then
    touch "$D/work/fault-\$SLURM_JOB_NAME"
    echo "injected fault" >&2
    exit 3
fi
exec "$fravelo" "\$@"
WRAP
chmod +x fravelo-faulty
export FRAVELO=$D/work/fravelo-faulty FAIL_JOB=frames FAIL_TASK=2

view=(--center-x -0.7453 --center-y 0.1127 --width-x 6.5e-3 --height-y 4.875e-3
    --iterations 400 --shift 3)
frames=(--frames 8 --bitmap-width 160 --bitmap-height 120 "${view[@]}")
# shellcheck disable=SC2054 # "2,2" is one argument
tiles=(--tiles 2,2 --bitmap-width 161 --bitmap-height 121 "${view[@]}")

# Submits an array job and prints its id.
submit() {
    local name=$1 array=$2 batch=$3
    shift 3
    sbatch --parsable --job-name="$name" --array="$array" --cpus-per-task=1 \
        --output="$D/work/$name-%A_%a.log" "$job_script" "$batch" "$@"
}

# The array indices of a job's tasks that failed.
failed_tasks() {
    squeue -h -j "$1" -t all -o '%K %T' | awk '$2 != "COMPLETED" {print $1}' | sort -n | paste -sd,
}

started=$(date +%s)
frames_job=$(submit frames 0-3 2 --export "$D/work/frames/f%03d.png" "${frames[@]}")
tiles_job=$(submit tiles 0-2 next --export "$D/work/tiles/t%d.png" "${tiles[@]}")
spread_job=$(submit spread 0-1 every/2 --export "$D/work/spread/t%d.png" "${tiles[@]}")
mkdir -p frames tiles spread
echo "== Submitted jobs $frames_job (8 frames, 2 a task), $tiles_job (4 tiles, 3 tasks taking" \
    "the next one free) and $spread_job (the same tiles, every other one a task)"
cluster_wait_jobs "$frames_job,$tiles_job,$spread_job"

failed=$(failed_tasks "$frames_job")
[ "$failed" = 2 ] || { echo "expected task 2 of the frames to fail, got '$failed'" >&2; exit 1; }
[ -z "$(failed_tasks "$tiles_job")$(failed_tasks "$spread_job")" ] || { echo "a tile task failed" >&2; exit 1; }
for k in 0 1 2 3; do
    cmp -s "tiles/t$k.png" "spread/t$k.png" || { echo "tile $k differs between the jobs" >&2; exit 1; }
done
[ -z "$(ls -A tiles | grep -v '^t[0-3].png$')" ] || { echo "the tiles job left: $(ls -A tiles)" >&2; exit 1; }
for k in 4 5; do
    [ ! -e "frames/f00$k.png" ] || { echo "the failed task left frame $k" >&2; exit 1; }
done
echo "== Task 2 failed as injected; submitting it again"
again_job=$(submit frames "$failed" 2 --export "$D/work/frames/f%03d.png" "${frames[@]}")
cluster_wait_jobs "$again_job"
[ -z "$(failed_tasks "$again_job")" ] || { echo "the re-run failed" >&2; exit 1; }
echo "== All tasks done in $(($(date +%s) - started)) s"

# The frames equal single-frame exports, byte for byte.
for k in $(seq 0 7); do
    "$fravelo" --export "single%d.png" "${frames[@]}" --frame "$k" --quiet
    cmp -s "single$k.png" "frames/f00$k.png" || { echo "frame $k differs from its single export" >&2; exit 1; }
done
ffmpeg -nostdin -hide_banner -loglevel error -framerate 8 -i frames/f%03d.png -c:v libx264 \
    -pix_fmt yuv420p zoom.mp4
[ "$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 zoom.mp4)" = 8 ] || { echo "the video does not hold 8 frames" >&2; exit 1; }

# The joined tiles equal the one-piece export, pixel for pixel.
"$fravelo" --export whole.png --bitmap-width 161 --bitmap-height 121 "${view[@]}" --quiet
"$join_tiles" 2 2 tiles/t%d.png joined.png
vips rawsave whole.png whole.raw
vips rawsave joined.png joined.raw
cmp -s whole.raw joined.raw || { echo "the joined tiles differ from the one-piece export" >&2; exit 1; }
# Tiles of one size are joined by a single vips arrayjoin.
mkdir -p even
"$fravelo" --export even/t%d.png --tiles 2,2 --bitmap-width 160 --bitmap-height 120 "${view[@]}" \
    --quiet
"$fravelo" --export even.png --bitmap-width 160 --bitmap-height 120 "${view[@]}" --quiet
"$join_tiles" 2 2 even/t%d.png even-joined.png
vips rawsave even.png even.raw
vips rawsave even-joined.png even-joined.raw
cmp -s even.raw even-joined.raw || { echo "arrayjoin's tiles differ from the one-piece export" >&2; exit 1; }
echo "== Frames equal their single exports; joined tiles equal the one-piece picture"

# The same tiles with GNU parallel, a job failing once and retried.
mkdir -p ptiles
FAIL_JOB=parallel SLURM_JOB_NAME=parallel parallel -j2 --joblog joblog.tsv --retries 2 \
    SLURM_ARRAY_TASK_ID={} "$FRAVELO" --export "ptiles/t%d.png" "${tiles[@]}" --tile {} --quiet \
    ::: 0 1 2 3
[ -e fault-parallel ] || { echo "the fault was not injected under parallel" >&2; exit 1; }
for k in 0 1 2 3; do
    cmp -s "tiles/t$k.png" "ptiles/t$k.png" || { echo "tile $k from parallel differs" >&2; exit 1; }
done
echo "== GNU parallel gives the same tiles; Slurm stage passed"
