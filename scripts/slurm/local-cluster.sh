#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for tests and trials: munged,
# slurmctld and slurmd with everything (keys, sockets, state, logs, the
# configuration) inside one folder, on ports of their own, without cgroups.
# Needs root (slurmd runs jobs as their users) and the Debian packages
# slurm-wlm and munge (scripts/slurm/setup.sh installs them).
#
#   scripts/slurm/local-cluster.sh start DIR [CPUS [MEMORY_MB]]
#   scripts/slurm/local-cluster.sh stop DIR
#
# start prints the line to give the Slurm commands the cluster:
#   export SLURM_CONF=DIR/slurm.conf
# stop ends the daemons that start began (by the pids in DIR), then removes DIR.
set -euo pipefail
PATH=$PATH:/usr/sbin:/sbin

die() { echo "local-cluster: $*" >&2; exit 1; }

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Ends the daemon whose pid file is $1: TERM, then KILL after 10 s.
end_daemon() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

start() {
  local dir=$1 cpus=${2:-$(nproc)} memory=${3:-}
  for p in munged slurmctld slurmd sinfo; do command -v "$p" >/dev/null || die "$p not found (install slurm-wlm and munge)"; done
  [ "$(id -u)" -eq 0 ] || die "needs root (slurmd starts the jobs)"
  if [ -z "$memory" ]; then
    memory=$(awk '/^MemTotal:/ { print int($2 / 1024 * 0.9) }' /proc/meminfo)
  fi
  mkdir -p "$dir"
  dir=$(realpath -- "$dir")
  [ ! -e "$dir/slurm.conf" ] || die "$dir holds a cluster already (stop it first)"
  mkdir -p "$dir/munge" "$dir/munge-socket" "$dir/state" "$dir/spool" "$dir/log"
  chmod 700 "$dir/munge"
  chmod 755 "$dir" "$dir/munge-socket"

  # munge: a fresh key, a socket of its own.
  if command -v mungekey >/dev/null; then
    mungekey --create --keyfile="$dir/munge/munge.key"
  else
    dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  fi
  chmod 400 "$dir/munge/munge.key"
  local socket=$dir/munge-socket/munge.socket
  munged --force --key-file="$dir/munge/munge.key" --socket="$socket" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munged.seed" ||
    die "munged did not start (see $dir/log/munged.log)"

  # Two free ports next to each other, away from Slurm's defaults.
  local base=$((20000 + RANDOM % 20000))
  while ! port_free "$base" || ! port_free $((base + 1)); do base=$((base + 2)); done
  local host
  host=$(hostname -s)
  cat > "$dir/slurm.conf" <<CONF
# One node on this machine; written by local-cluster.sh.
ClusterName=daduvara-local
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$base
SlurmdPort=$((base + 1))
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
# No cgroups: processes tracked by their parents, tasks not bound.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmdParameters=config_overrides
MinJobAge=60
NodeName=daduvara-node NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=local Nodes=daduvara-node Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -f "$SLURM_CONF" -i || die "slurmctld did not start (see $dir/log/slurmctld.log)"
  slurmd -f "$SLURM_CONF" -N daduvara-node || die "slurmd did not start (see $dir/log/slurmd.log)"
  # The node must report idle before jobs can run.
  for _ in $(seq 300); do
    [ "$(sinfo -h -n daduvara-node -o %T 2>/dev/null)" = idle ] && { echo "export SLURM_CONF=$SLURM_CONF"; return 0; }
    sleep 0.1
  done
  die "the node did not come up within 30 s (see $dir/log/)"
}

stop() {
  local dir=$1
  [ -d "$dir" ] || return 0
  if [ -f "$dir/slurm.conf" ] && command -v scancel >/dev/null; then
    SLURM_CONF=$dir/slurm.conf scancel --quiet --full -p local 2>/dev/null || true
  fi
  end_daemon "$dir/slurmd.pid"
  end_daemon "$dir/slurmctld.pid"
  end_daemon "$dir/munge/munged.pid"
  rm -rf -- "$dir"
}

case "${1:-}" in
  start) [ $# -ge 2 ] || die "usage: $0 start DIR [CPUS [MEMORY_MB]]"; start "$2" "${3:-}" "${4:-}" ;;
  stop) [ $# -eq 2 ] || die "usage: $0 stop DIR"; stop "$2" ;;
  *) die "usage: $0 start DIR [CPUS [MEMORY_MB]] | stop DIR" ;;
esac
