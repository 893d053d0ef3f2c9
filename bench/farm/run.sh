#!/usr/bin/env bash
# Throughput of a zoom rendered through Slurm against one process on the same machine, side by
# side in one run: 20 frames as a two-task array job (one CPU and one thread a task, each task
# taking the next frame not yet taken) on a one-node cluster started for the run, against one
# process rendering the frames one after another with two threads. Prints the times, the ratio
# of throughputs (the cluster's over the single process's) and the per-frame figures a cost model
# needs, with the CPU time of both sides: on a machine that others load too, the wall times
# swing, the CPU times much less.
# Usage: bench/farm/run.sh [build-dir] [rounds]      (as root, or with sudo)
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=PATH "$0" "$@"
fi
source scripts/packages.sh
ensure_packages slurm-wlm munge python3 bc
build=$(realpath "${1:-build}")
rounds=${2:-2}
fravelo=$build/fravelo
[ -x "$fravelo" ] || { echo "no program at $fravelo: build first" >&2; exit 1; }

D=$(mktemp -d /tmp/fravelo-farm-bench-XXXXXX)
source scripts/slurm-cluster.sh
trap 'cluster_stop "$D"; rm -rf "$D"' EXIT
trap 'exit 130' INT TERM
cluster_start "$D"
mkdir -p "$D/work"
cd "$D/work"
# A controller just started schedules its first job only after about 3 s; the ones after it
# start within the second. A cluster that people use has long been up, so one empty job first.
cluster_wait_jobs "$(sbatch --parsable --output=/dev/null --wrap true)" 60
# Each task's program runs under /usr/bin/time, which adds its CPU seconds to cpu-cluster.txt.
cat >fravelo-timed <<WRAP
#!/bin/bash
exec /usr/bin/time -a -o "$D/work/cpu-cluster.txt" -f "%U %S" "$fravelo" "\$@"
WRAP
chmod +x fravelo-timed
export FRAVELO=$D/work/fravelo-timed
cpu_sum() { awk '{s += $1 + $2} END {printf "%.2f", s}' "$1"; }

# 4K frames: a task then runs for about a minute, and Slurm's one-second tick, which starts it,
# counts for little.
zoom=(--frames 20 --zoom-start 4 --center-x -0.7453 --center-y 0.1127 --width-x 6.5e-3
    --height-y 3.65625e-3 --iterations 5000 --bitmap-width 3840 --bitmap-height 2160)
now() { date +%s.%N; }

single_total=0 cluster_total=0
rm -f cpu-single.txt cpu-cluster.txt
for round in $(seq "$rounds"); do
    rm -rf single cluster
    mkdir single cluster
    t0=$(now)
    /usr/bin/time -a -o cpu-single.txt -f "%U %S" \
        "$fravelo" --export single/f%02d.png "${zoom[@]}" --threads 2 --quiet
    t1=$(now)
    job=$(sbatch --parsable --array=0-1 --cpus-per-task=1 --output="$D/work/bench-%A_%a.log" \
        "$OLDPWD/dist/slurm/fravelo-array.sh" next --export "$D/work/cluster/f%02d.png" "${zoom[@]}")
    cluster_wait_jobs "$job" 600
    t2=$(now)
    for f in single/*.png; do
        cmp -s "$f" "cluster/${f#single/}" || { echo "frame $f differs" >&2; exit 1; }
    done
    s=$(echo "$t1 - $t0" | bc -l)
    c=$(echo "$t2 - $t1" | bc -l)
    printf 'round %d: one process, 2 threads: %6.2f s   Slurm, 2 tasks x 1 CPU: %6.2f s   ratio %.3f\n' \
        "$round" "$s" "$c" "$(echo "$s / $c" | bc -l)"
    single_total=$(echo "$single_total + $s" | bc -l)
    cluster_total=$(echo "$cluster_total + $c" | bc -l)
done
printf '\nthroughput, Slurm over one process: %.3f (20 frames, %d rounds)\n' \
    "$(echo "$single_total / $cluster_total" | bc -l)" "$rounds"
printf 'per frame: %.3f s of wall time in the one process, %.3f s of a one-CPU task in Slurm\n' \
    "$(echo "$single_total / (20 * $rounds)" | bc -l)" \
    "$(echo "2 * $cluster_total / (20 * $rounds)" | bc -l)"
printf 'CPU time per frame: %.3f s in the one process, %.3f s in the Slurm tasks\n' \
    "$(echo "$(cpu_sum cpu-single.txt) / (20 * $rounds)" | bc -l)" \
    "$(echo "$(cpu_sum cpu-cluster.txt) / (20 * $rounds)" | bc -l)"
