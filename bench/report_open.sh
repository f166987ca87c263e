#!/usr/bin/env bash
# report_open.sh BUILD [DIR]: the report of a seeded 10,000-experiment batch of the default
# scenario (with its atlas) and of a 256-point Sobol study of it (32 base rows, 6 parameters,
# 10 replications): each page's size, the time to make it, and how long headless Chromium
# takes to show it, to its first paint, its load event and every chart drawn (the median of
# five openings). The inputs are made in DIR (default: a temporary directory) unless there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: report_open.sh BUILD [DIR]}" && pwd)"
dorov="$build/src/dorov/dorov"
dir="${2:-$(mktemp -d)}"
mkdir -p "$dir"
cd "$dir"

if [[ ! -f b10k.out.json ]]; then
  "$dorov" --headless --seed 2 --experiments 10000 --atlas atlas10k "$root/data/euro.ter" \
    b10k.out 2>/dev/null
fi
if [[ ! -f sobol256/study.sqlite ]]; then
  sed -e "s#^scenario = .*#scenario = \"$root/data/euro.ter\"#" \
    -e 's/^points = .*/points = 32/' -e 's/^per_point = .*/per_point = 10/' \
    "$root/docs/examples/euro-sobol.toml" >sobol256.toml
  printf '[[parameter]]\nname = "ethnos.Nordals.coefficient.3"\nrange = [0.4, 1.2]\n' \
    >>sobol256.toml
  "$dorov" study run sobol256.toml sobol256 >/dev/null 2>&1
  "$dorov" study analyse sobol256 >/dev/null
fi

printf '%-26s %10s %9s %12s %9s %9s\n' input page build firstPaint load open
for input in b10k.out sobol256; do
  start=$(date +%s.%N)
  "$dorov" report "$input" -o "$input.html" >/dev/null
  made=$(echo "$(date +%s.%N) - $start" | bc)
  for k in 1 2 3 4 5; do
    node "$root/tools/report/check-report.js" "$input.html" "$input.png" >"$input.check-$k.json"
  done
  node -e '
    const runs = process.argv.slice(2).map((f) => JSON.parse(require("fs").readFileSync(f)));
    const median = (key) => runs.map((r) => r[key]).sort((a, b) => a - b)[2];
    console.log([median("firstPaintMs"), median("loadMs"), median("openMs")].join(" "));
  ' "$input".check-{1,2,3,4,5}.json | {
    read -r paint load open
    printf '%-26s %8s B %7.2f s %9s ms %6s ms %6s ms\n' "$input" "$(stat -c %s "$input.html")" \
      "$made" "$paint" "$load" "$open"
  }
done
