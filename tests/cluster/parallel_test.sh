#!/usr/bin/env bash
# The GNU parallel recipe on this machine: tools/cluster/dorov-parallel runs 4 shards of a
# seeded batch and merges them; the merged table must equal, byte for byte, the table of one
# process running the whole batch. Then a study in parts, gathered into the store of one process.
#   parallel_test.sh DOROV SOURCE_DIR
set -euo pipefail

dorov="$1"
source_dir="$2"
if ! command -v parallel >/dev/null; then
  [[ -n "${CI:-}" ]] && { echo "FAIL: GNU parallel is not installed" >&2; exit 1; }
  echo "skipped: GNU parallel is not installed (tools/setup installs it)"
  exit 77
fi

work="$(mktemp -d /tmp/dorov-parallel-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cp "$source_dir"/data/{eurocom.pcx,euroland.pcx} "$work/"
sed 's/^0 700 10/0 300 10/' "$source_dir/data/euro.ter" >"$work/short.ter"

export DOROV="$dorov" DOROV_SCENARIO="$work/short.ter" DOROV_DIR="$work/batch"
export DOROV_SEED=4 DOROV_TOTAL=10 DOROV_SHARD=3
timeout 300 "$source_dir/tools/cluster/dorov-parallel" --jobs 4
(cd "$work" && "$dorov" --headless --seed 4 --experiments 10 short.ter single.out 2>/dev/null)
cmp "$DOROV_DIR/merged.out" "$work/single.out"
[[ "$(tail -n +2 "$DOROV_DIR/parallel.log" | wc -l)" -eq 4 ]]

echo "merged table of 4 shards run by GNU parallel equals the single run"

# A shard that fails once: the merge names the gap, and --resume-failed runs only that shard.
rm -rf "$DOROV_DIR"
cat >"$work/flaky" <<FLAKY
#!/usr/bin/env bash
# Fails the first time it is asked for the shard that begins at experiment 4.
previous=""
for argument in "\$@"; do
  if [[ "\$previous" == --first && "\$argument" == 4 && ! -e "$work/failed-once" ]]; then
    touch "$work/failed-once"
    exit 1
  fi
  previous="\$argument"
done
exec "$dorov" "\$@"
FLAKY
chmod +x "$work/flaky"
status=0
DOROV="$work/flaky" timeout 300 "$source_dir/tools/cluster/dorov-parallel" --jobs 4 \
  >"$work/failed.txt" 2>&1 || status=$?
cat "$work/failed.txt"
[[ "$status" -eq 1 ]]
grep -q "experiments 4 to 6 are missing: no shard holds them" "$work/failed.txt"
[[ ! -e "$DOROV_DIR/merged.out" ]]
DOROV="$work/flaky" timeout 300 "$source_dir/tools/cluster/dorov-parallel" --jobs 4 --resume-failed
cmp "$DOROV_DIR/merged.out" "$work/single.out"
# Shard 2 ran twice, every other shard once.
[[ "$(tail -n +2 "$DOROV_DIR/parallel.log" | cut -f 1 | sort | uniq -d)" == 2 ]]
echo "after --resume-failed ran shard 2 alone, the merged table equals the single run"

# A study in 3 parts run by GNU parallel and gathered: the same rows as one process's store.
cat >"$work/study.toml" <<STUDY
scenario = "short.ter"
seed = 5
record_years = [150]
[design]
kind = "lhs"
points = 7
[replications]
per_point = 3
[[parameter]]
name = "ethnos.Velars.coefficient.9"
range = [0.4, 1.2]
STUDY
rows() {
  sqlite3 "$1" "SELECT * FROM outcomes ORDER BY 1, 2, 3; SELECT * FROM metrics ORDER BY 1, 2, 3;
    SELECT * FROM holders_at ORDER BY 1, 2, 3, 4; SELECT * FROM point_status ORDER BY 1;
    SELECT * FROM points ORDER BY 1"
}
export DOROV="$dorov" DOROV_STUDY="$work/study.toml" DOROV_DIR="$work/study-parts" DOROV_PARTS=3
timeout 300 "$source_dir/tools/cluster/dorov-parallel" --jobs 3
"$dorov" study run "$work/study.toml" "$work/study-single" >/dev/null
cmp <(rows "$DOROV_DIR/study/study.sqlite") <(rows "$work/study-single/study.sqlite")
[[ "$(sqlite3 "$DOROV_DIR/study/study.sqlite" "SELECT count(*) FROM experiments")" -eq 21 ]]
grep -q "^share:" "$DOROV_DIR/analysis.txt"
echo "a study's 3 parts run by GNU parallel gather into the store of one process"

# A part lost: run again, the other parts run nothing and the gathered store is the same.
rm -rf "$DOROV_DIR/part-000002" "$DOROV_DIR/study"
timeout 300 "$source_dir/tools/cluster/dorov-parallel" --jobs 3
grep -q "9 experiments stored, 0 run now" "$DOROV_DIR/log/part-1.log"  # points 1, 4 and 7
grep -q "6 experiments stored, 6 run now" "$DOROV_DIR/log/part-2.log"
cmp <(rows "$DOROV_DIR/study/study.sqlite") <(rows "$work/study-single/study.sqlite")
echo "after part 2 was lost, only it ran again, and the gathered store is the same"
