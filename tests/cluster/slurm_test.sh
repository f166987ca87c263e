#!/usr/bin/env bash
# A seeded batch on a real one-node Slurm cluster started here: tools/cluster/dorov-submit
# runs 4 shards as a job array and a dependent merge job; the merged table, summary and atlas
# must equal, byte for byte, those of one process running the whole batch. Then one shard is
# lost and another damaged, and `dorov-submit --resubmit` runs only those shards and the merge
# again. Then a study in 3 parts as a job array and a dependent gather: the gathered store
# holds the rows of one process's.
#   slurm_test.sh DOROV SOURCE_DIR
# Needs root (slurmd runs jobs as their users); exits 77 (skipped) without it, except in CI.
set -euo pipefail

dorov="$1"
source_dir="$2"

skip() {
  if [[ -n "${CI:-}" ]]; then
    echo "FAIL: $1 (CI must run this test)" >&2
    exit 1
  fi
  echo "skipped: $1"
  exit 77
}
[[ "$(id -u)" -eq 0 ]] || skip "a Slurm cluster's slurmd must run as root"
for tool in munged slurmctld slurmd sbatch scontrol sinfo python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (tools/setup installs it)"
done

work="$(mktemp -d /tmp/dorov-slurm-XXXXXX)"
# shellcheck source=slurm_cluster.sh
source "$source_dir/tests/cluster/slurm_cluster.sh"
cleanup() {
  cluster_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
started=$SECONDS

# Waits (bounded) for job $1 to end; fails unless it completed.
wait_for_job() {
  local job="$1" state="" deadline=$((SECONDS + 300))
  while ((SECONDS < deadline)); do
    state="$(scontrol show job "$job" -o 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')"
    case "$state" in
      COMPLETED) return 0 ;;
      FAILED | CANCELLED | TIMEOUT | NODE_FAIL | OUT_OF_MEMORY | DEADLINE)
        echo "job $job ended $state" >&2
        cat "$DOROV_DIR"/log/* >&2 2>/dev/null || true
        return 1
        ;;
    esac
    sleep 0.5
  done
  echo "job $job did not end within 300 s (last state: ${state:-unknown})" >&2
  return 1
}

# The shipped scenario with its years cut to 300, beside copies of its pictures.
cp "$source_dir"/data/{eurocom.pcx,euroland.pcx} "$work/"
sed 's/^0 700 10/0 300 10/' "$source_dir/data/euro.ter" >"$work/short.ter"
grep -q '^0 300 10' "$work/short.ter"

cluster_start "$work/cluster"
# Slurm's own tools find the generated configuration through SLURM_CONF alone.
scontrol show config | grep -q "^SLURM_CONF *= *$SLURM_CONF\$"
scontrol show config | grep -q "^SlurmctldPort *= *$(sed -n 's/^SlurmctldPort=//p' "$SLURM_CONF")"
sinfo -h -o '%P %a' | grep -q '^test\* up$'

export DOROV="$dorov" DOROV_SCENARIO="$work/short.ter" DOROV_DIR="$work/batch"
export DOROV_SEED=3 DOROV_TOTAL=10 DOROV_SHARD=3  # shards of 3, 3, 3 and 1 experiments
export DOROV_ATLAS=1                              # and the atlas of the batch

read -r array merge < <("$source_dir/tools/cluster/dorov-submit" --chdir="$work")
echo "array job $array, merge job $merge"
wait_for_job "$merge"
(cd "$work" && "$dorov" --headless --seed 3 --experiments 10 --atlas single-atlas short.ter \
  single.out 2>/dev/null)
ls "$DOROV_DIR"
cmp "$DOROV_DIR/merged.out" "$work/single.out"
for name in atlas-counts.txt atlas.csv most-likely.png ethnos-01.png; do
  cmp "$DOROV_DIR/atlas/$name" "$work/single-atlas/$name"
done
"$dorov" --summary "$work/short.ter" "$work/single.out" >"$work/single-summary.txt"
# The same counts; only the first line, which names the table, differs.
cmp <(tail -n +2 "$DOROV_DIR/summary.txt") <(tail -n +2 "$work/single-summary.txt")
grep -q "merged.out: 10 experiments" "$DOROV_DIR/summary.txt"
echo "merged table and atlas of 4 shards equal the single run's"
# Each shard's run log came along: the report of the shards says how long they took.
"$dorov" report "$work/short.ter" "$DOROV_DIR"/shard-00000?.out -o "$work/shards.html" >/dev/null
grep -q "summed over 4 runs" "$work/shards.html"
echo "the report of the 4 shards gives the time of each"

# A lost shard, a damaged one (its last line cut short) and one without its atlas counts:
# the merge's check finds them, and only they run again, then the merge.
rm "$DOROV_DIR/shard-000002.out" "$DOROV_DIR/shard-000002.out.json"
truncate -s -3 "$DOROV_DIR/shard-000004.out"
rm "$DOROV_DIR/shard-000003.atlas/atlas-counts.txt"
rm "$DOROV_DIR/merged.out"
read -r array merge < <("$source_dir/tools/cluster/dorov-submit" --resubmit --chdir="$work")
# The array's task ids, however Slurm writes them (2,3,4 or 2-4), one by one.
tasks="$(scontrol show job "$array" -o | sed -n 's/.*ArrayTaskId=\([^ ]*\).*/\1/p' | tr , '\n' |
  sed 's/%.*//' | while IFS=- read -r from to; do seq "$from" "${to:-$from}"; done | sort -un |
  paste -sd ,)"
echo "resubmitted array job $array (tasks: $tasks), merge job $merge"
[[ "$tasks" == 2,3,4 ]]
wait_for_job "$merge"
cmp "$DOROV_DIR/merged.out" "$work/single.out"
cmp "$DOROV_DIR/atlas/most-likely.png" "$work/single-atlas/most-likely.png"
echo "after resubmitting shards 2 to 4 only, the merged table and atlas again equal the single run's"

cat >"$work/study.toml" <<STUDY
scenario = "short.ter"
seed = 5
[design]
kind = "sobol"
points = 2
[replications]
per_point = 3
[[parameter]]
name = "ethnos.Velars.coefficient.9"
range = [0.4, 1.2]
[[parameter]]
name = "ethnos.Borvans.birth_delay"
levels = [100, 200, 350]
STUDY
rows() {
  sqlite3 "$1" "SELECT * FROM outcomes ORDER BY 1, 2, 3; SELECT * FROM metrics ORDER BY 1, 2, 3;
    SELECT * FROM point_status ORDER BY 1; SELECT * FROM points ORDER BY 1"
}
export DOROV_STUDY="$work/study.toml" DOROV_DIR="$work/study" DOROV_PARTS=3
read -r array gather < <("$source_dir/tools/cluster/dorov-submit" --chdir="$work")
echo "study array job $array, gather job $gather"
wait_for_job "$gather"
"$dorov" study run "$work/study.toml" "$work/study-single" >/dev/null
cmp <(rows "$DOROV_DIR/study/study.sqlite") <(rows "$work/study-single/study.sqlite")
[[ "$(sqlite3 "$DOROV_DIR/study/study.sqlite" "SELECT count(*) FROM experiments")" -eq 24 ]]
grep -q " ST " "$DOROV_DIR/analysis.txt"
echo "a Sobol study's 3 parts run as a Slurm job array gather into the store of one process"
echo "Slurm test wall time: $((SECONDS - started)) s"
