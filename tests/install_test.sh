#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed program from an empty
# directory: shipped scenarios are found by name in share/dorov, results stay in the
# current directory, the manual page and the scenario maker are in place.
#   install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A table and a manifest a user made in data/ are not shipped.
source="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")"
probe="$source/data/install-probe-$$.out"
trap 'rm -rf "$work" "$probe" "$probe.json"' EXIT
printf 'made here\r\n' >"$probe"
printf '{}\n' >"$probe.json"
cmake --install "$build" --prefix "$prefix" >/dev/null
shipped="$(cd "$prefix/share/dorov" && LC_ALL=C ls | grep -v '^mkscenario$' | grep -v '^report$' | tr '\n' ' ')"
[[ "$shipped" == "SOURCES.md euro-preview.png euro-ru-preview.png euro-ru.geo.json euro-ru.ter euro.geo.json euro.ter eurocom.pcx euroland.pcx sserif10.fnt steppcom.pcx steppe-preview.png steppe.geo.json steppe.ter steppland.pcx " ]] ||
  fail "share/dorov holds other files than the shipped ones: $shipped"
for file in bin/dorov bin/dorov-mkscenario share/dorov/euro.ter share/dorov/euro-ru.ter \
  share/dorov/steppe.ter share/dorov/steppland.pcx share/dorov/sserif10.fnt \
  share/dorov/mkscenario/mkscenario.js share/dorov/mkscenario/scenario-config.schema.json \
  share/doc/dorov/scenario-maker.md share/doc/dorov/examples/neareast.json; do
  [[ -f "$prefix/$file" ]] || fail "$file is not installed"
done
if command -v help2man >/dev/null; then
  [[ -f "$prefix/share/man/man1/dorov.1" ]] || fail "the manual page is not installed"
  grep -q 'steppe.ter' "$prefix/share/man/man1/dorov.1" || fail "the manual page does not name the scenarios"
fi
before="$(cd "$prefix/share/dorov" && ls -R | sort)"

# From an empty directory: the scenario comes from share/dorov, the table goes here.
mkdir "$work/empty"
cd "$work/empty"
"$prefix/bin/dorov" --headless --seed 1 --experiments 1 euro.ter OUT 2>/dev/null
# Beside the table, the seeded batch's manifest and run log.
[[ "$(ls | tr '\n' ' ')" == "OUT OUT.json OUT.runs " ]] ||
  fail "expected only OUT, OUT.json and OUT.runs in the working directory, found: $(ls | tr '\n' ' ')"
# The table: title, 60 cities, title, one experiment, then a name and a value per city.
[[ "$(sed -n 2p OUT | tr -d ' \r')" == 60 ]] || fail "OUT does not list the 60 cities"
[[ "$(sed -n 4p OUT | tr -d ' \r')" == 1 ]] || fail "OUT does not hold one experiment"
[[ "$(sed -n 5p OUT | tr -d '\r')" == London ]] || fail "OUT does not start with London"

# One name only: the table is named after it, in the current directory, not in share/.
"$prefix/bin/dorov" --headless --seed 1 --experiments 1 steppe.ter 2>/dev/null
[[ -f steppe.out ]] || fail "steppe.out is not in the working directory"
[[ "$(cd "$prefix/share/dorov" && ls -R | sort)" == "$before" ]] || fail "the run wrote into share/dorov"

# A scenario of the same name in the current directory comes first.
printf 'Nonsense\r\n' >euro.ter
if "$prefix/bin/dorov" --check euro.ter >/dev/null 2>&1; then fail "the local euro.ter was not the one read"; fi
checked="$("$prefix/bin/dorov" --check steppe.ter)"
grep -q "^scenario: $prefix/share/dorov/steppe.ter" <<<"$checked" || fail "--check does not name the installed steppe.ter"

# The installed scenario maker finds the installed dorov beside it.
if command -v node >/dev/null && [[ -d "$prefix/share/dorov/mkscenario/node_modules" ]]; then
  out="$("$prefix/bin/dorov-mkscenario" "$prefix/share/dorov/mkscenario/scenarios/steppe.json" made)"
  grep -q "dorov --check steppe.ter: the scenario can run" <<<"$out" || fail "dorov-mkscenario: $out"
  cmp -s made/steppe.ter "$prefix/share/dorov/steppe.ter" || fail "the installed tool makes another steppe.ter"
fi

# The installed program makes a report with the charting scripts installed beside its data.
if [[ -f "$build/src/dorov/report/vega.min.js" ]]; then
  for script in vega.min.js vega-lite.min.js vega-embed.min.js LICENSE.vega; do
    [[ -f "$prefix/share/dorov/report/$script" ]] || fail "share/dorov/report/$script is not installed"
  done
  "$prefix/bin/dorov" report OUT -o report.html >/dev/null || fail "the installed dorov report failed"
  grep -q 'vegaEmbed' report.html || fail "the installed report lacks its charting scripts"
fi
