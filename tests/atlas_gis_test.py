#!/usr/bin/env python3
"""The atlas opened by GDAL's own tools: a seeded batch of the default scenario with --atlas,
then ogrinfo finds, for every city's own lon/lat, the atlas.geojson cell that holds the city,
and gdallocationinfo finds its pixel in most-likely-cells.png through the PROJ string and
world file; both must be the city's cell (for a city moved off the sea, the cell it lay in).
   atlas_gis_test.py DOROV SOURCE_DIR"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

dorov, source = sys.argv[1], sys.argv[2]
for tool in ("ogrinfo", "gdallocationinfo"):
    if shutil.which(tool) is None:
        print(f"{tool} is not installed (Debian's gdal-bin)")
        sys.exit(77)

failures = []
work = tempfile.mkdtemp(prefix="dorov-gis-")
try:
    scenario = os.path.join(source, "data", "euro.ter")
    subprocess.run([dorov, "--headless", "--seed", "1", "--experiments", "3", "--atlas", "atl",
                    scenario, "OUT"], cwd=work, check=True, capture_output=True)
    atlas = os.path.join(work, "atl")
    with open(os.path.join(source, "data", "euro.geo.json"), encoding="utf-8") as f:
        geo = json.load(f)
    cities = geo["cities"]
    expected = [tuple(c.get("movedFrom", [c["column"], c["row"]])) for c in cities]

    for city, cell in zip(cities, expected):
        lon, lat = city["lon"], city["lat"]
        out = subprocess.run(["ogrinfo", "-ro", "-q", "-al", "-spat", str(lon), str(lat), str(lon),
                              str(lat), os.path.join(atlas, "atlas.geojson")],
                             capture_output=True, text=True, check=True).stdout
        found = list(zip(map(int, re.findall(r"column \(Integer\) = (\d+)", out)),
                         map(int, re.findall(r"row \(Integer\) = (\d+)", out))))
        if found != [cell]:
            failures.append(f"ogrinfo: {city['name']} ({lon}, {lat}) lies in {found}, not {cell}")
        if cell == (city["column"], city["row"]) and f"city (String) = {city['name']}" not in out:
            failures.append(f"ogrinfo: the cell of {city['name']} does not name it")

    points = "".join(f"{c['lon']} {c['lat']}\n" for c in cities)
    out = subprocess.run(["gdallocationinfo", "-wgs84", os.path.join(atlas, "most-likely-cells.png")],
                         input=points, capture_output=True, text=True, check=True).stdout
    pixels = [(int(p), int(l)) for p, l in re.findall(r"Location: \((\d+)P,(\d+)L\)", out)]
    if pixels != expected:
        wrong = [(c["name"], p, e) for c, p, e in zip(cities, pixels, expected) if p != e]
        failures.append(f"gdallocationinfo: {len(pixels)} of {len(cities)} located; wrong: {wrong[:5]}")

    # The shares of a cell in the GeoJSON are those of atlas.csv, which gives its centre.
    with open(os.path.join(atlas, "atlas.csv"), encoding="utf-8") as f:
        header = f.readline().strip()
        if header != "column,row,ethnos,share,lon,lat":
            failures.append(f"atlas.csv header: {header}")
        first = f.readline().strip().split(",")
    corners = [geo["nodes"][i] for i in (0, 1, geo["grid"]["columns"] + 1, geo["grid"]["columns"] + 2)]
    centre = [sum(c[k] for c in corners) / 4 for k in (0, 1)]
    if abs(float(first[4]) - centre[0]) > 1e-4 or abs(float(first[5]) - centre[1]) > 1e-4:
        failures.append(f"atlas.csv: cell (0, 0) at {first[4:]}, its corners' mean is {centre}")
finally:
    shutil.rmtree(work)

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
