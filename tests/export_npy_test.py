#!/usr/bin/env python3
"""The NPY export as NumPy reads it: seeded batches of the default scenario exported as CSV
and as NPY, one job and several, one with fields that overflow; numpy.load gives each
experiment's fields.npy as float32 of shape (ethnoses, grid_height, grid_width) in C order,
whose values are the CSV export's bit for bit (a value the CSV writes as null is one that is
not finite) and whose bytes are those numpy.save writes for them; the other files are the CSV
export's, run.json saying the format.
   export_npy_test.py DOROV SOURCE_DIR"""
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy
except ImportError:
    # Debian's python3-numpy serves Debian's interpreter, which another one on PATH may hide.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3":
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    print("numpy is not installed (Debian's python3-numpy)")
    sys.exit(77)

dorov, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def csv_field(path):
    rows = []
    with open(path, encoding="ascii") as f:
        for line in f:
            rows.append([numpy.nan if v == "null" else float(v) for v in line.rstrip("\n").split(",")])
    return numpy.array(rows, dtype=numpy.float32)


def compare(csv_tree, npy_tree, label):
    names = sorted(n for n in os.listdir(csv_tree) if n.startswith("experiment-"))
    check(names and names == sorted(os.listdir(npy_tree)), f"{label}: the same experiments")
    nulls = 0
    for name in names:
        c, n = os.path.join(csv_tree, name), os.path.join(npy_tree, name)
        check(sorted(os.listdir(n)) == ["fields.npy", "run.json", "tension.csv"],
              f"{label} {name}: files {sorted(os.listdir(n))}")
        with open(os.path.join(c, "run.json"), encoding="utf-8") as f:
            csv_json = f.read()
        with open(os.path.join(n, "run.json"), encoding="utf-8") as f:
            npy_json = f.read()
        run = json.loads(npy_json)
        check(run.get("export_format") == "npy" and "export_format" not in json.loads(csv_json),
              f"{label} {name}: run.json says the format")
        check(npy_json.replace('  "export_format": "npy",\n', "") == csv_json,
              f"{label} {name}: run.json is the CSV export's besides the format")
        with open(os.path.join(c, "tension.csv"), "rb") as f, \
                open(os.path.join(n, "tension.csv"), "rb") as g:
            check(f.read() == g.read(), f"{label} {name}: tension.csv differs")
        fields = numpy.load(os.path.join(n, "fields.npy"), allow_pickle=False)
        shape = (len(run["ethnoses"]), run["grid_height"], run["grid_width"])
        check(fields.shape == shape, f"{label} {name}: shape {fields.shape}, not {shape}")
        check(fields.dtype == numpy.dtype("<f4"), f"{label} {name}: dtype {fields.dtype}")
        check(fields.flags["C_CONTIGUOUS"], f"{label} {name}: not in C order")
        written = io.BytesIO()
        numpy.save(written, fields, allow_pickle=False)
        with open(os.path.join(n, "fields.npy"), "rb") as f:
            check(f.read() == written.getvalue(), f"{label} {name}: not the bytes numpy.save writes")
        for e in range(shape[0]):
            expected = csv_field(os.path.join(c, "field-%02d.csv" % (e + 1)))
            got = fields[e]
            finite = numpy.isfinite(expected)
            nulls += int((~finite).sum())
            same = numpy.array_equal(got[finite].view(numpy.uint32),
                                     expected[finite].view(numpy.uint32)) and \
                not numpy.isfinite(got[~finite]).any()
            check(same, f"{label} {name}: ethnos {e + 1}'s field differs from field-%02d.csv" % (e + 1))
    return nulls


work = tempfile.mkdtemp(prefix="dorov-npy-")
try:
    scenario = os.path.join(source, "data", "euro.ter")
    cases = [("one job", ["--jobs", "1"], False), ("three jobs", ["--jobs", "3"], False),
             ("overflowing fields", ["--jobs", "1", "--set", "years.end=720",
                                     "--set", "ethnos.1.coefficient.1=1e30",
                                     "--set", "ethnos.1.coefficient.2=1e30",
                                     "--set", "ethnos.1.coefficient.3=1e30"], True)]
    for k, (label, options, overflows) in enumerate(cases):
        trees = {}
        for form in ("csv", "npy"):
            tree = os.path.join(work, f"{form}{k}")
            subprocess.run([dorov, "--headless", "--seed", "3", "--experiments", "3", *options,
                            "--export", tree, "--export-format", form, scenario,
                            os.path.join(work, f"{form}{k}.out")],
                           cwd=work, check=True, capture_output=True)
            trees[form] = tree
        nulls = compare(trees["csv"], trees["npy"], label)
        check((nulls > 0) == overflows, f"{label}: {nulls} values not finite")
finally:
    shutil.rmtree(work, ignore_errors=True)

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
