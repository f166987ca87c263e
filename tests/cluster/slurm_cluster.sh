# A one-node Slurm cluster kept entirely in one directory: munged, slurmctld and slurmd run
# in the foreground as children of the calling shell, listen on 127.0.0.1 only, and are
# stopped by their process ids. Source this file, then:
#   cluster_start DIR    start the daemons (DIR: an empty directory of the caller's)
#   cluster_stop         stop every daemon started here (safe to call more than once)
# After cluster_start, SLURM_CONF names the generated configuration, so that sbatch,
# squeue and scontrol find it; nothing under /etc or /var is read or written.

cluster_pids=()

# A TCP port on 127.0.0.1 that nobody listens on now.
cluster_free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
}

# Waits up to $1 seconds for the command after it to succeed.
cluster_wait_for() {
  local seconds="$1"
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then return 1; fi
    sleep 0.2
  done
}

cluster_write_config() {
  local dir="$1" node="$2" ctld_port="$3" slurmd_port="$4" cpus="$5"
  cat >"$dir/slurm.conf" <<EOF
ClusterName=dorovtest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MinJobAge=600
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$node NodeAddr=127.0.0.1 NodeHostname=$node CPUs=$cpus RealMemory=512 State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  : >"$dir/plugstack.conf"
}

cluster_start() {
  local dir="$1"
  local node
  node="$(hostname -s)"
  mkdir -p "$dir"/{munge,state,spool,run,log}
  chmod 0700 "$dir/munge"

  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 0400 "$dir/munge/munge.key"
  munged --foreground --force --key-file="$dir/munge/munge.key" \
    --socket="$dir/munge/munge.socket" --pid-file="$dir/run/munged.pid" \
    --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munged.seed" \
    >>"$dir/log/munged.out" 2>&1 &
  cluster_pids+=($!)
  if ! cluster_wait_for 20 test -S "$dir/munge/munge.socket"; then
    echo "munged did not start:" >&2
    cat "$dir/log/munged.out" "$dir/log/munged.log" >&2 2>/dev/null
    return 1
  fi

  cluster_write_config "$dir" "$node" "$(cluster_free_port)" "$(cluster_free_port)" 4
  export SLURM_CONF="$dir/slurm.conf"

  slurmctld -D -i -f "$SLURM_CONF" >>"$dir/log/slurmctld.out" 2>&1 &
  cluster_pids+=($!)
  if ! cluster_wait_for 30 scontrol ping; then
    echo "slurmctld did not answer:" >&2
    cat "$dir/log/slurmctld.out" "$dir/log/slurmctld.log" >&2 2>/dev/null
    return 1
  fi

  slurmd -D -f "$SLURM_CONF" -N "$node" >>"$dir/log/slurmd.out" 2>&1 &
  cluster_pids+=($!)
  if ! cluster_wait_for 60 cluster_node_idle "$node"; then
    echo "node $node did not become idle:" >&2
    sinfo -N -l >&2
    cat "$dir/log/slurmd.out" "$dir/log/slurmd.log" >&2 2>/dev/null
    return 1
  fi
}

cluster_node_idle() {
  [[ "$(sinfo -h -N -n "$1" -o '%T' 2>/dev/null)" == idle ]]
}

# Stops the daemons by their pids, slurmd first, and waits (bounded) for each to end.
cluster_stop() {
  local index pid
  for ((index = ${#cluster_pids[@]} - 1; index >= 0; index--)); do
    pid="${cluster_pids[index]}"
    kill -TERM "$pid" 2>/dev/null || continue
    local deadline=$((SECONDS + 15))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  cluster_pids=()
}
