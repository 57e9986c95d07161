#!/usr/bin/env bash
# A throwaway single-node Slurm cluster (controller and node daemon, with
# munge) for trying job scripts and for the tests: started in network, PID,
# mount and UTS namespaces of its own, so that nothing listens beyond this
# machine and every daemon ends with the command.
#
#   bash tools/slurm-cluster.sh DIR [--cpus N] -- COMMAND...
#
# DIR (created, emptied) holds the configuration, the state, the logs and the
# munge key. COMMAND runs inside once the node is idle, with SLURM_CONF set;
# its exit code is the script's (3 when the cluster could not be started).
set -euo pipefail

if [ "${VELMORA_SLURM_INSIDE:-}" != 1 ]; then
  [ $# -ge 3 ] || { echo "usage: $0 DIR [--cpus N] -- COMMAND..." >&2; exit 2; }
  dir=$(realpath -m "$1")
  rm -rf "$dir"
  mkdir -p "$dir"
  # The namespaces end when their first process does: with it every daemon,
  # job and step, also when this script is killed (--kill-child).
  exec env VELMORA_SLURM_INSIDE=1 unshare --net --pid --mount --uts --fork --kill-child --mount-proc \
    bash "$0" "$dir" "${@:2}"
fi

dir=$1
shift
cpus=4
if [ "${1:-}" = --cpus ]; then
  cpus=$2
  shift 2
fi
[ "${1:-}" = -- ] && shift

# Loopback up, with a second address for the node daemon; names of our own.
ip link set lo up
ip addr add 127.0.0.2/8 dev lo
hostname velmora-ctl
printf '127.0.0.1 localhost velmora-ctl\n127.0.0.2 velmora-node\n' >"$dir/hosts"
mount --bind "$dir/hosts" /etc/hosts

mkdir -p "$dir/state" "$dir/spool" "$dir/log" "$dir/munge-run" "$dir/munge-key"
chmod 0755 "$dir/munge-run"
chmod 0700 "$dir/munge-key"
mungekey --create --keyfile="$dir/munge-key/munge.key" 2>/dev/null ||
  dd if=/dev/urandom of="$dir/munge-key/munge.key" bs=1024 count=1 status=none
chmod 0600 "$dir/munge-key/munge.key"
socket=$dir/munge-run/munge.socket.2

cat >"$dir/slurm.conf" <<CONF
ClusterName=velmora
SlurmctldHost=velmora-ctl(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket,cred_expire=5
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SchedulerParameters=sched_interval=1
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
KillWait=5
MinJobAge=600
NodeName=velmora-node NodeAddr=127.0.0.2 CPUs=$cpus RealMemory=4000 State=UNKNOWN
PartitionName=batch Nodes=velmora-node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$dir/slurm.conf

shutdown() {
  timeout 5 scontrol shutdown >/dev/null 2>&1 || true
  munged --socket="$socket" --stop >/dev/null 2>&1 || true
}
trap shutdown EXIT

munged --socket="$socket" --key-file="$dir/munge-key/munge.key" --pid-file="$dir/munged.pid" \
  --log-file="$dir/log/munged.log" --seed-file="$dir/munge-key/munged.seed" --force
slurmctld -i >"$dir/log/slurmctld.out" 2>&1
slurmd -N velmora-node >"$dir/log/slurmd.out" 2>&1

# sinfo waits for a controller that is not up yet: each try has its limit.
for try in $(seq 1 100); do
  state=$(timeout 2 sinfo -h -n velmora-node -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.1
done
if [ "$state" != idle ]; then
  echo "the cluster did not come up (node state: ${state:-none}); its logs:" >&2
  tail -n 20 "$dir"/log/*.log >&2 || true
  exit 3
fi
status=0
"$@" || status=$?
exit "$status"
