#!/usr/bin/env bash
# run_fuzzer.sh FUZZER WORK_CORPUS [libFuzzer options and corpus directories...]
# Fuzzes with WORK_CORPUS (created if missing) as the corpus that takes new inputs; corpus
# directories that do not exist (a target without regressions yet) are left out. Prints
# the last status line (executions, coverage "cov", features "ft") and the final counts.
set -euo pipefail
fuzzer="$1"
work="$2"
shift 2
mkdir -p "$work"
arguments=()
for argument in "$@"; do
  if [[ "$argument" == -* || -e "$argument" ]]; then arguments+=("$argument"); fi
done
log="$work.log"
status=0
"$fuzzer" -print_final_stats=1 "$work" "${arguments[@]}" >"$log" 2>&1 || status=$?
grep -E '^#[0-9]+' "$log" | tail -n 1 || true
grep -E '^stat::(number_of_executed_units|new_units_added)' "$log" || true
if ((status != 0)); then
  cat "$log"
  exit "$status"
fi
