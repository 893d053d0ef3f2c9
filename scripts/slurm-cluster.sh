# shellcheck shell=bash
# A one-node Slurm cluster (munge, slurmctld, slurmd) under one folder, without systemd, for the
# test stage and the benchmark. Source it, then (as root):
#   cluster_start DIR   starts the daemons and waits until the node is idle; exports SLURM_CONF
#   cluster_stop DIR    stops them by the process ids in their pid files, whatever their state
# Use a fresh, empty DIR each time: a reused state folder carries job ids on.

cluster_start() {
    local D=$1
    # munged refuses a socket folder that is not reachable by everyone, up to the root.
    chmod 755 "$D"
    mkdir -p "$D"/{munge,state,spool,log}
    chmod 711 "$D/munge"
    export SLURM_CONF=$D/slurm.conf
    mungekey --create --keyfile="$D/munge/munge.key"
    chmod 600 "$D/munge/munge.key"
    munged --key-file="$D/munge/munge.key" --socket="$D/munge/munge.socket.2" \
        --pid-file="$D/munged.pid" --log-file="$D/log/munged.log" \
        --seed-file="$D/munge/munged.seed"
    local host cpus memory ports
    host=$(hostname -s)
    # Two free ports, so that clusters of several people on one machine do not meet.
    ports=$(python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("", 0))
print(*[x.getsockname()[1] for x in s])')
    cpus=$(nproc)
    memory=$(($(awk '/MemTotal/{print $2}' /proc/meminfo) / 1024 - 256))
    cat >"$SLURM_CONF" <<CONF
ClusterName=fravelo-test
SlurmctldHost=$host
SlurmUser=root
SlurmdUser=root
SlurmctldPort=${ports% *}
SlurmdPort=${ports#* }
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$D/munge/munge.socket.2
StateSaveLocation=$D/state
SlurmdSpoolDir=$D/spool
SlurmctldPidFile=$D/slurmctld.pid
SlurmdPidFile=$D/slurmd.pid
SlurmctldLogFile=$D/log/slurmctld.log
SlurmdLogFile=$D/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/filetxt
JobCompLoc=$D/log/jobcomp.txt
MinJobAge=600
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
NodeName=$host CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
    # -i: no state from an earlier run; both daemons fork and write their pid files.
    slurmctld -i
    slurmd
    local _
    for _ in $(seq 300); do
        [ "$(sinfo -h -N -o '%t' 2>/dev/null)" = idle ] && return 0
        sleep 0.1
    done
    echo "the node did not come up: $(sinfo -N 2>&1)" >&2
    return 1
}

cluster_stop() {
    local D=$1 group name file pid _
    # Jobs still running first, so that no job step outlives its node daemon.
    if [ -f "$D/slurmctld.pid" ] && kill -0 "$(cat "$D/slurmctld.pid")" 2>/dev/null; then
        SLURM_CONF=$D/slurm.conf scancel --full --quiet --user=root 2>/dev/null || true
        for _ in $(seq 100); do
            [ -z "$(SLURM_CONF=$D/slurm.conf squeue -h -o %i 2>/dev/null)" ] && break
            sleep 0.1
        done
    fi
    # slurmd and slurmctld first (they need munge to shut down cleanly), then munged.
    for group in "slurmd slurmctld" "munged"; do
        local waiting=()
        for name in $group; do
            file=$D/$name.pid
            [ -f "$file" ] || continue
            pid=$(cat "$file")
            if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
                kill -TERM "$pid"
                waiting+=("$pid")
            fi
        done
        for pid in "${waiting[@]}"; do
            for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
        done
    done
    return 0
}

# Waits until none of the jobs (a comma-separated list) has a task pending or running, polling
# squeue (sbatch --wait checks only every 32 s); gives up after the given seconds.
cluster_wait_jobs() {
    local jobs=$1 seconds=${2:-120} _
    for _ in $(seq $((seconds * 5))); do
        [ -z "$(squeue -h -j "$jobs" -t PD,R,CG,CF,S -o %i 2>/dev/null)" ] && return 0
        sleep 0.2
    done
    echo "jobs $jobs still running after $seconds s" >&2
    squeue -j "$jobs" >&2
    return 1
}
