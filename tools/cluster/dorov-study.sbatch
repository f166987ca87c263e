#!/usr/bin/env bash
#SBATCH --job-name=dorov-study
#SBATCH --cpus-per-task=1
# One dorov study cut into DOROV_PARTS parts (`dorov study run --part K/N`), then gathered.
#   sbatch --array=1-PARTS dorov-study.sbatch part    array task k runs part k
#   sbatch --dependency=afterok:ARRAY dorov-study.sbatch gather
#                                                     gathers the parts, analyses the study
#   dorov-study.sbatch part K                         part K without Slurm (GNU parallel)
# The study is described by the environment (sbatch passes it on to the job):
#   DOROV           the dorov program (default: dorov on PATH)
#   DOROV_STUDY     the study file
#   DOROV_DIR       a directory every node sees: the parts' stores, the gathered store
#   DOROV_PARTS     how many parts the study is cut into
#   DOROV_TASK_JOBS experiments at once in one part (default: the CPUs Slurm gave the task)
#   DOROV_SCRATCH   the node's own directory where a part's store grows (default: TMPDIR,
#                   else /tmp); SQLite's write-ahead log needs a local file system
# Part k's store is DOROV_DIR/part-NNNNNN/study.sqlite; the gathered one is
# DOROV_DIR/study/study.sqlite and its analysis DOROV_DIR/analysis.txt.
set -euo pipefail

: "${DOROV:=dorov}"
: "${DOROV_STUDY:?set DOROV_STUDY to the study file}"
: "${DOROV_DIR:?set DOROV_DIR to a directory that every node sees}"
: "${DOROV_PARTS:?set DOROV_PARTS to the number of parts}"
: "${DOROV_TASK_JOBS:=${SLURM_CPUS_PER_TASK:-1}}"
: "${DOROV_SCRATCH:=${TMPDIR:-/tmp}}"

part_directory() {
  printf '%s/part-%06d' "$DOROV_DIR" "$1"
}

run_part() {
  local task="$1"
  if ((task < 1 || task > DOROV_PARTS)); then
    echo "dorov-study: task $task is no part of $DOROV_PARTS" >&2
    exit 2
  fi
  local shared
  shared="$(part_directory "$task")"
  mkdir -p "$shared"
  scratch="$(mktemp -d "$DOROV_SCRATCH/dorov-part-XXXXXX")"  # global: the trap runs at exit
  trap 'rm -rf "$scratch"' EXIT
  # A part run before goes on from what it stored: nothing is run twice.
  local suffix
  for suffix in "" -wal; do
    [[ -e "$shared/study.sqlite$suffix" ]] && cp "$shared/study.sqlite$suffix" "$scratch/"
  done
  local status=0
  "$DOROV" study run "$DOROV_STUDY" "$scratch" --part "$task/$DOROV_PARTS" \
    --jobs "$DOROV_TASK_JOBS" || status=$?
  # Kept whatever the run's end, each file under a passing name first so that no reader
  # sees half of it; a failed or interrupted part goes on from here when run again.
  for suffix in "" -wal; do
    if [[ -e "$scratch/study.sqlite$suffix" ]]; then
      cp "$scratch/study.sqlite$suffix" "$shared/study.sqlite$suffix.partial"
      mv "$shared/study.sqlite$suffix.partial" "$shared/study.sqlite$suffix"
    else
      rm -f "$shared/study.sqlite$suffix"
    fi
  done
  return "$status"
}

run_gather() {
  local parts=()
  local task
  for ((task = 1; task <= DOROV_PARTS; task++)); do
    [[ -e "$(part_directory "$task")/study.sqlite" ]] && parts+=("$(part_directory "$task")")
  done
  # The gather names the parts that are missing, unfinished, overlapping or of another study.
  rm -rf "$DOROV_DIR/study"
  "$DOROV" study gather "$DOROV_DIR/study" "${parts[@]}"
  "$DOROV" study analyse "$DOROV_DIR/study" >"$DOROV_DIR/analysis.txt"
}

case "${1:-part}" in
  part) run_part "${2:-${SLURM_ARRAY_TASK_ID:?run parts as array tasks: sbatch --array=1-N}}" ;;
  gather) run_gather ;;
  *)
    echo "usage: dorov-study.sbatch part [TASK] | gather" >&2
    exit 2
    ;;
esac
