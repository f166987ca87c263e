#!/usr/bin/env bash
# Builds the Debian package of the build tree, checks its dependencies and that it holds
# the programs, their manual pages, the shipped scenarios and the maker's documentation
# and nothing else, unpacks it into a scratch root and runs the installed default
# scenario (and the installed scenario maker) from an empty directory.
#   package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || {
    echo "$tool is not installed"
    exit 77
  }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
}
deb="$(ls "$work"/out/dorov_*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
for needed in nodejs libsdl2 libpng libsqlite3 libc6 libstdc++; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
[[ "$(dpkg-deb -f "$deb" Recommends)" == gdal-bin ]] || fail "Recommends is not gdal-bin"

# Every file in the package, outside the maker's own tree and the documentation.
files="$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./usr/||' |
  grep -v '^share/dorov/mkscenario/' | grep -v '^share/doc/dorov/' | LC_ALL=C sort | tr '\n' ' ')"
expected="bin/dorov bin/dorov-mkscenario share/dorov/SOURCES.md share/dorov/euro-preview.png \
share/dorov/euro-ru-preview.png share/dorov/euro-ru.geo.json share/dorov/euro-ru.ter \
share/dorov/euro.geo.json share/dorov/euro.ter share/dorov/eurocom.pcx share/dorov/euroland.pcx \
share/dorov/report/LICENSE.vega share/dorov/report/LICENSE.vega-embed \
share/dorov/report/LICENSE.vega-lite share/dorov/report/vega-embed.min.js \
share/dorov/report/vega-lite.min.js share/dorov/report/vega.min.js \
share/dorov/sserif10.fnt share/dorov/steppcom.pcx share/dorov/steppe-preview.png \
share/dorov/steppe.geo.json share/dorov/steppe.ter share/dorov/steppland.pcx "
if command -v help2man >/dev/null; then
  expected="${expected}share/man/man1/dorov-mkscenario.1 share/man/man1/dorov.1 "
else
  expected="${expected}share/man/man1/dorov-mkscenario.1 "
fi
[[ "$files" == "$expected" ]] || fail "the package holds: $files
expected: $expected"
# The maker's tree holds its code, schema, shipped configurations and npm packages, no tests.
maker="$(dpkg-deb -c "$deb" | awk '{print $6}' | grep '^\./usr/share/dorov/mkscenario/')"
for file in mkscenario.js launch.js lib/georeference.js scenario-config.schema.json \
  scenarios/euro.json node_modules/d3-geo/package.json node_modules/proj4/package.json; do
  grep -q "^\./usr/share/dorov/mkscenario/$file$" <<<"$maker" || fail "the maker's $file is missing"
done
if grep -q '/test/' <<<"$maker"; then fail "the maker's tests are packaged"; fi

root="$work/root"
dpkg -x "$deb" "$root"
if command -v help2man >/dev/null; then
  for section in KEYS "EXIT STATUS" FILES; do
    grep -q "^\.SH \"*$section\"*" "$root/usr/share/man/man1/dorov.1" || fail "dorov.1 has no $section"
  done
fi
grep -q '^\.SH "*EXIT STATUS"*' "$root/usr/share/man/man1/dorov-mkscenario.1" || fail "dorov-mkscenario.1 has no EXIT STATUS"

mkdir "$work/empty"
cd "$work/empty"
"$root/usr/bin/dorov" --headless --seed 1 --experiments 1 >/dev/null 2>&1 || fail "the installed default does not run"
[[ "$(ls | tr '\n' ' ')" == "euro.out euro.out.json euro.out.runs " ]] || fail "the default run left: $(ls | tr '\n' ' ')"
[[ "$(sed -n 2p euro.out | tr -d ' \r')" == 60 ]] || fail "euro.out does not list the 60 cities"
"$root/usr/bin/dorov" --headless --seed 1 --experiments 2 --atlas atlas euro.ter >/dev/null 2>&1 ||
  fail "the installed default's atlas"
[[ -s atlas/atlas.geojson && -s atlas/most-likely-cells.png ]] || fail "the installed atlas has no GIS files"
if command -v node >/dev/null; then
  out="$("$root/usr/bin/dorov-mkscenario" "$root/usr/share/dorov/mkscenario/scenarios/steppe.json" made 2>&1)" ||
    fail "the installed dorov-mkscenario: $out"
  grep -q "dorov --check steppe.ter: the scenario can run" <<<"$out" || fail "dorov-mkscenario: $out"
  cmp -s made/steppe.ter "$root/usr/share/dorov/steppe.ter" || fail "the installed maker makes another steppe.ter"
fi
