#!/usr/bin/env python3
"""Instructions of the field steps under callgrind: a seeded 4-experiment batch of each shipped
scenario, the inclusive counts of the steps (StepYear, else StepQuick and StepPrecise) split into the row kernels
(the inclusive counts of the functions of the row tables, called only from the steps) and the
bookkeeping around them (the rest of the steps). Instruction counts do not depend on the load.
The binary must be built without debug information (-g), under which callgrind_annotate lists
a function once per source file of its inlined code.

usage: bench/step_instructions.py DOROV_BINARY [LABEL]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SCENARIOS = ["euro", "euro-ru", "steppe"]
# Function names as callgrind_annotate prints them after "file:"; functions nested in these
# (lambdas, templates they call) have names of their own that only contain them.
STEPS = re.compile(r"^[^:]*:dorov::Step(Quick|Precise)\(")
# A year's steps as one call, where the steps are inlined into it; it holds them all.
YEAR = re.compile(r"^[^:]*:dorov::StepYear\(")
KERNELS = re.compile(
    r"^[^:]*:dorov::\(anonymous namespace\)::(QuickRuns|PredictionRow|CompetitionPairRow|ImplicitRowOf)\(")
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")


def inclusive_counts(profile):
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", profile],
                          check=True, capture_output=True, text=True).stdout
    counts = {}
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+) \([^)]*\)\s+(\S.*)$", line)
        if m and not m.group(2).startswith("=>"):
            counts[m.group(2)] = counts.get(m.group(2), 0) + int(m.group(1).replace(",", ""))
    return counts


def main():
    binary, label = os.path.abspath(sys.argv[1]), sys.argv[2] if len(sys.argv) > 2 else ""
    print(f"| {label} scenario | total | steps | kernels | bookkeeping | bookkeeping / steps |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for f in os.listdir(DATA):
            if f.endswith((".ter", ".pcx", ".fnt")):
                shutil.copy(os.path.join(DATA, f), work)
        for s in SCENARIOS:
            profile = os.path.join(work, s + ".callgrind")
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile,
                            binary, "--headless", "--seed", "1", "--experiments", "4",
                            "--jobs", "1", s + ".ter", s + ".out"],
                           cwd=work, check=True, capture_output=True)
            counts = inclusive_counts(profile)
            total = max(v for k, v in counts.items() if "PROGRAM TOTALS" in k)
            year = sum(v for k, v in counts.items() if YEAR.match(k))
            steps = year or sum(v for k, v in counts.items() if STEPS.match(k))
            kernels = sum(v for k, v in counts.items() if KERNELS.match(k))
            book = steps - kernels
            print(f"| {s} | {total / 1e6:.1f} M | {steps / 1e6:.1f} M | {kernels / 1e6:.1f} M "
                  f"| {book / 1e6:.1f} M | {100 * book / steps:.1f} % |")


if __name__ == "__main__":
    main()
