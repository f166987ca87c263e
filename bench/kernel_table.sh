#!/bin/bash
# The kernel table of two dorov_bench binaries (before and after), each case run by both in
# turn on one pinned core, so that a change of the machine's speed falls on both alike.
# usage: bench/kernel_table.sh BEFORE_BENCH AFTER_BENCH [CPU] [ROUNDS]
# Both binaries should be built with the same bench/dynamics_bench.cpp: the reference of
# speedup_vs_scalar (the plain steps) is timed by each in the same run as its stepper.
set -eu
before=$1 after=$2 cpu=${3:-2} rounds=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load: $(uptime)"
echo "cpu $cpu, $rounds rounds; $(grep -m1 'model name' /proc/cpuinfo)"
cases=$("$after" --benchmark_list_tests --benchmark_filter="${KERNEL_TABLE_FILTER:-^BM_Step(Quick|Precise)/width}")
for round in $(seq "$rounds"); do
  for name in $cases; do
    filter="^${name}\$"
    for which in before after; do
      binary=$before
      [ "$which" = after ] && binary=$after
      taskset -c "$cpu" "$binary" --benchmark_filter="$filter" --benchmark_format=json \
        >"$work/$which-$round-$(echo "$name" | tr '/:' '__').json" 2>/dev/null
    done
  done
done
echo "load: $(uptime)"
python3 - "$work" <<'PY'
import glob, json, os, statistics, sys
rows = {}
for path in glob.glob(os.path.join(sys.argv[1], "*.json")):
    which = os.path.basename(path).split("-")[0]
    with open(path) as f:
        for b in json.load(f).get("benchmarks", []):
            if b.get("error_occurred"):
                continue
            parts = dict(p.split(":") for p in b["name"].split("/")[1:] if ":" in p)
            method = b["name"].split("/")[0].replace("BM_Step", "").lower()
            key = (method, parts["width"] + "x" + parts["height"], int(parts["path"]))
            rows.setdefault(key, {}).setdefault(which, []).append(b)
paths = {0: "sse2", 1: "avx2", 2: "avx512"}
print("| method | size | path | before us/year | after us/year | before ns/cell | after ns/cell "
      "| before speedup_vs_scalar | after speedup_vs_scalar |")
print("|---|---|---|---|---|---|---|---|---|")
med = lambda runs, f: statistics.median(f(r) for r in runs) if runs else float("nan")
for key in sorted(rows, key=lambda k: (k[0], int(k[1].split("x")[0]), k[2])):
    r = rows[key]
    t = lambda w: med(r.get(w, []), lambda b: b["real_time"])
    n = lambda w: med(r.get(w, []), lambda b: b["ns_per_cell"])
    s = lambda w: med(r.get(w, []), lambda b: b["speedup_vs_scalar"])
    print(f"| {key[0]} | {key[1]} | {paths[key[2]]} | {t('before'):.1f} | {t('after'):.1f} "
          f"| {n('before'):.3f} | {n('after'):.3f} | {s('before'):.1f} | {s('after'):.1f} |")
print("medians of the rounds; time per year of ten ethnoses, ns per interior cell and ethnos step")
PY
