#!/usr/bin/env bash
#SBATCH --job-name=dorov
#SBATCH --cpus-per-task=1
# One seeded batch of dorov experiments cut into shards of DOROV_SHARD experiments.
#   sbatch --array=1-TASKS dorov-array.sbatch shard    array task k runs shard k
#   sbatch --dependency=afterok:ARRAY dorov-array.sbatch merge
#                                                      merges the shards, writes the summary
#   dorov-array.sbatch shard K                         shard K without Slurm (GNU parallel)
# The batch is described by the environment (sbatch passes it on to the job):
#   DOROV           the dorov program (default: dorov on PATH)
#   DOROV_SCENARIO  the scenario file
#   DOROV_DIR       a directory every node sees: shard tables, the merged table, summary
#   DOROV_SEED      the batch's seed
#   DOROV_TOTAL     experiments in the whole batch
#   DOROV_SHARD     experiments per shard (default 1000)
#   DOROV_FIRST     number of the batch's first experiment (default 1)
#   DOROV_OPTIONS   further options for every shard, split at blanks (e.g. --set years.end=1500)
#   DOROV_TASK_JOBS experiments at once in one shard (default: the CPUs Slurm gave the task)
#   DOROV_SCRATCH   the node's own directory where a shard's table grows (default: TMPDIR,
#                   else /tmp); the finished shard is copied to DOROV_DIR
#   DOROV_ATLAS     when not empty, each shard counts its atlas (shard-NNNNNN.atlas/), the
#                   merge adds them up and draws the maps into DOROV_DIR/atlas/
# Shard k holds experiments DOROV_FIRST + (k-1)*DOROV_SHARD onwards, in
# DOROV_DIR/shard-NNNNNN.out beside its manifest shard-NNNNNN.out.json.
set -euo pipefail

: "${DOROV:=dorov}"
: "${DOROV_SCENARIO:?set DOROV_SCENARIO to the scenario file}"
: "${DOROV_DIR:?set DOROV_DIR to a directory that every node sees}"
: "${DOROV_SEED:?set DOROV_SEED to the seed of the batch}"
: "${DOROV_TOTAL:?set DOROV_TOTAL to the number of experiments of the batch}"
: "${DOROV_SHARD:=1000}"
: "${DOROV_FIRST:=1}"
: "${DOROV_OPTIONS:=}"
: "${DOROV_TASK_JOBS:=${SLURM_CPUS_PER_TASK:-1}}"
: "${DOROV_SCRATCH:=${TMPDIR:-/tmp}}"
: "${DOROV_ATLAS:=}"

shard_table() {
  printf '%s/shard-%06d.out' "$DOROV_DIR" "$1"
}

# DOROV_OPTIONS is a plain string so that it passes through the environment.
read -r -a extra_options <<<"$DOROV_OPTIONS"

run_shard() {
  local task="$1"
  local first=$((DOROV_FIRST + (task - 1) * DOROV_SHARD))
  local end=$((DOROV_FIRST + DOROV_TOTAL))
  if ((task < 1 || first >= end)); then
    echo "dorov-array: task $task lies outside the batch of $DOROV_TOTAL experiments" >&2
    exit 2
  fi
  local count=$((end - first < DOROV_SHARD ? end - first : DOROV_SHARD))
  local table
  table="$(shard_table "$task")"
  mkdir -p "$DOROV_DIR"
  # A rerun of a failed task starts afresh instead of adding to what the failure left.
  local atlas="${table%.out}.atlas"
  rm -rf "$table" "$table.json" "$table.runs" "$atlas"
  # The table is rewritten whole after every experiment, so it grows in the node's own
  # scratch space; only the finished shard goes to the shared directory, each file under a
  # passing name first so that no reader sees half of it. Its manifest names the atlas
  # directory beside it, relative to the table, so they move together.
  scratch="$(mktemp -d "$DOROV_SCRATCH/dorov-shard-XXXXXX")"  # global: the trap runs at exit
  trap 'rm -rf "$scratch"' EXIT
  local name
  name="$(basename "$table")"
  local atlas_options=()
  [[ -n "$DOROV_ATLAS" ]] && atlas_options=(--atlas "$scratch/$(basename "$atlas")")
  "$DOROV" --headless --jobs "$DOROV_TASK_JOBS" --seed "$DOROV_SEED" --first "$first" \
    --experiments "$count" "${atlas_options[@]}" "${extra_options[@]}" "$DOROV_SCENARIO" \
    "$scratch/$name"
  if [[ -n "$DOROV_ATLAS" ]]; then
    cp -r "$scratch/$(basename "$atlas")" "$atlas.partial"
    mv "$atlas.partial" "$atlas"
  fi
  local suffix
  # The run log says how long the shard took on how many cores, for dorov report.
  for suffix in .runs .json ""; do
    [[ -n "$suffix" && ! -e "$scratch/$name$suffix" ]] && continue
    cp "$scratch/$name$suffix" "$table$suffix.partial"
    mv "$table$suffix.partial" "$table$suffix"
  done
}

# The --set options of DOROV_OPTIONS: the scenario the atlas maps are drawn on.
set_options() {
  local k
  for ((k = 0; k < ${#extra_options[@]}; k++)); do
    case "${extra_options[k]}" in
      --set) printf '%s\0%s\0' --set "${extra_options[k + 1]:-}" ;;
      --set=*) printf '%s\0' "${extra_options[k]}" ;;
    esac
  done
}

run_merge() {
  local merged="$DOROV_DIR/merged.out"
  local tasks=$(((DOROV_TOTAL + DOROV_SHARD - 1) / DOROV_SHARD))
  local shards=()
  local task
  for ((task = 1; task <= tasks; task++)); do
    [[ -e "$(shard_table "$task")" ]] && shards+=("$(shard_table "$task")")
  done
  # The merge checks that the shards tile experiments FIRST..FIRST+TOTAL-1 of this seed and
  # names the experiments that are missing.
  local atlas_options=()
  [[ -n "$DOROV_ATLAS" ]] && atlas_options=(--atlas "$DOROV_DIR/atlas")
  "$DOROV" --merge "$merged" --seed "$DOROV_SEED" --first "$DOROV_FIRST" \
    --experiments "$DOROV_TOTAL" "${atlas_options[@]}" "${shards[@]}"
  "$DOROV" --summary "$DOROV_SCENARIO" "$merged" >"$DOROV_DIR/summary.txt"
  if [[ -n "$DOROV_ATLAS" ]]; then
    local sets=()
    mapfile -d '' sets < <(set_options)
    "$DOROV" --atlas "$DOROV_DIR/atlas" --atlas-from "$DOROV_DIR/atlas/atlas-counts.txt" \
      "${sets[@]}" "$DOROV_SCENARIO"
  fi
}

case "${1:-shard}" in
  shard) run_shard "${2:-${SLURM_ARRAY_TASK_ID:?run shards as array tasks: sbatch --array=1-N}}" ;;
  merge) run_merge ;;
  *)
    echo "usage: dorov-array.sbatch shard [TASK] | merge" >&2
    exit 2
    ;;
esac
