#!/bin/bash
# A Slurm array job that renders frames of a zoom or tiles of a poster with Fravelo: array task
# T renders the batch of indices T*BATCH to T*BATCH+BATCH-1 (the last batch may be shorter).
# Written every/TASKS instead, task T renders the indices T, T+TASKS, T+2*TASKS, ...: the frames
# of a zoom grow dearer with depth (and a poster's tiles differ), so consecutive batches take
# very different times, while every TASKS-th index spreads the cost evenly over the tasks.
# Written next, the tasks balance themselves: each takes the next index that no task of the job
# has taken yet (a zoom's deepest frames first, which are usually the dearest), so they finish
# within one frame of each other however the costs fall. The taking is a mkdir in a folder
# .fravelo-claims-JOB beside the outputs (atomic on shared file systems too), removed when the
# job's last task ends.
#
#   sbatch --array=0-29 dist/slurm/fravelo-array.sh 4 \
#       --export frames/f%05d.png --frames 120 --location spot.fravelo \
#       --bitmap-width 1920 --bitmap-height 1080
#
# The arguments after BATCH are Fravelo's own, with --frames N or --tiles C,R and a PNG name
# with a number field; the script adds --frame/--tile for its batch, --resume (so an array run
# again redoes only what is missing or damaged) and --threads from --cpus-per-task.
# FRAVELO names the program (default: fravelo on the PATH). Slurm starts array tasks about a
# second apart: give each task a batch that takes tens of seconds or more.
#SBATCH --job-name=fravelo
#SBATCH --cpus-per-task=1
#SBATCH --output=fravelo-%A_%a.log
set -euo pipefail

if [ $# -lt 2 ] || ! [[ $1 =~ ^([1-9][0-9]*|every/[1-9][0-9]*|next)$ ]]; then
    echo "usage: sbatch --array=0-M $0 BATCH|every/TASKS|next FRAVELO-ARGUMENTS..." >&2
    exit 2
fi
batch=$1
shift

# How many frames or tiles the arguments ask for, and where they go.
kind="" count=0 output=""
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case ${args[i]} in
        --export) output=${args[i + 1]:-} ;;
        --export=*) output=${args[i]#--export=} ;;
        --frames) kind=frame count=${args[i + 1]:-0} ;;
        --frames=*) kind=frame count=${args[i]#--frames=} ;;
        --tiles | --tiles=*)
            grid=${args[i]#--tiles=}
            [ "$grid" = --tiles ] && grid=${args[i + 1]:-0,0}
            kind=tile count=$((${grid%,*} * ${grid#*,}))
            ;;
    esac
done
if [ -z "$kind" ] || ! [ "$count" -gt 0 ] 2>/dev/null; then
    echo "$0: the arguments need --frames N or --tiles C,R" >&2
    exit 2
fi

task=${SLURM_ARRAY_TASK_ID:?not an array task: submit with sbatch --array}
threads=()
[ -n "${SLURM_CPUS_PER_TASK:-}" ] && threads=(--threads "$SLURM_CPUS_PER_TASK")

if [[ $batch == every/* ]]; then
    tasks=${batch#every/}
    echo "task $task on $(hostname -s): every ${tasks}th $kind from $task of $count"
    for ((k = task; k < count; k += tasks)); do
        "${FRAVELO:-fravelo}" "$@" "--$kind" "$k" --resume --quiet "${threads[@]}"
    done
    exit 0
fi

if [ "$batch" = next ]; then
    claims=$(dirname -- "${output:-.}")/.fravelo-claims-${SLURM_ARRAY_JOB_ID:?not an array task}
    mkdir -p -- "$claims"
    # The last task to end, however it ends, takes the folder away.
    ended() {
        local code=$?
        mkdir -p -- "$claims/ended-$task" || true
        local all=("$claims"/ended-*)
        [ "${#all[@]}" -lt "${SLURM_ARRAY_TASK_COUNT:-1}" ] || rm -rf -- "$claims" || true
        exit "$code"
    }
    trap ended EXIT
    order=$(seq 0 $((count - 1)))
    [ "$kind" = frame ] && order=$(seq $((count - 1)) -1 0)
    echo "task $task on $(hostname -s): the next ${kind} no task has taken, of $count"
    for k in $order; do
        mkdir -- "$claims/$k" 2>/dev/null || continue
        "${FRAVELO:-fravelo}" "$@" "--$kind" "$k" --resume --quiet "${threads[@]}"
    done
    exit 0
fi

first=$((task * batch))
last=$((first + batch - 1))
[ "$last" -lt "$count" ] || last=$((count - 1))
if [ "$first" -gt "$last" ]; then
    echo "task $task: no ${kind}s left (there are $count)"
    exit 0
fi

echo "task $task on $(hostname -s): ${kind}s $first-$last of $count"
exec "${FRAVELO:-fravelo}" "$@" "--$kind" "$first-$last" --resume --quiet "${threads[@]}"
