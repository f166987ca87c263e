#!/usr/bin/env python3
# Output cost: what --export (export: CSV fields; export-npy: --export-format npy), --snapshot
# and both add to a plain seeded
# batch of the shipped scenarios, at one job and at all cores: wall time and the user and sys
# CPU time (of the process and its threads, from wait4), each the best of --runs. The cost of
# an output is its overhead against the plain batch of the same binary at the same --jobs.
# With several binaries their runs alternate, so that a change of the machine's load falls on
# all of them alike; an output a binary does not know (status 2) is left out for it.
# Usage: output_cost.py DOROV [DOROV...] [--data DIR] [--runs 3] [--jobs 1 0]
#        [--scenarios euro ...] [--outputs plain export ...] [--work DIR]
#        (--jobs 0: all cores; outputs go to a scratch directory in --work)
import argparse, os, shutil, subprocess, sys, tempfile, time

OUTPUTS = {"plain": [],
           "export": ["--export", "out/ex"],
           "export-npy": ["--export", "out/ex", "--export-format", "npy"],
           "snapshot": ["--snapshot", "out/s%d.bmp"],
           "both": ["--export", "out/ex", "--snapshot", "out/s%d.bmp"]}

parser = argparse.ArgumentParser()
parser.add_argument("binaries", nargs="+")
parser.add_argument("--data", default=os.path.join(os.path.dirname(__file__), "..", "data"))
parser.add_argument("--runs", type=int, default=3)
parser.add_argument("--jobs", nargs="+", default=["1", "0"])
parser.add_argument("--scenarios", nargs="+", default=["euro", "euro-ru", "steppe"])
parser.add_argument("--outputs", nargs="+", default=list(OUTPUTS), choices=list(OUTPUTS))
parser.add_argument("--work", default=None)
args = parser.parse_args()
if "plain" not in args.outputs:
    args.outputs.insert(0, "plain")

# Experiments per batch: about a second or more at one job, and enough at all cores that
# every core has a share worth timing.
EXPERIMENTS = {"1": {"euro": 100, "euro-ru": 30, "steppe": 60},
               "all": {"euro": 600, "euro-ru": 150, "steppe": 300}}

binaries = [os.path.realpath(b) for b in args.binaries]
names = {b: chr(ord("A") + k) for k, b in enumerate(binaries)}
for b in binaries:
    print(f"{names[b]}: {b}")
work = tempfile.mkdtemp(prefix="output-cost.", dir=args.work)
for name in os.listdir(args.data):
    if name.endswith((".ter", ".pcx")) or name == "sserif10.fnt":
        shutil.copy(os.path.join(args.data, name), work)


def run_once(binary, scenario, jobs, count, options):
    """(wall, user, sys) seconds, or None when the binary refuses the command line."""
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    command = [binary, "--headless", "--seed", "1", "--jobs", jobs, "--experiments", str(count),
               *options, scenario + ".ter", "out/t.out"]
    start = time.monotonic()
    child = subprocess.Popen(command, cwd=work, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    errors = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code == 2:
        return None
    if code != 0:
        sys.exit(f"failed ({code}): {' '.join(command)}\n{errors.decode()}")
    return wall, usage.ru_utime, usage.ru_stime


print(f"{'bin':3} {'scenario':8} {'jobs':>4} {'exps':>5} {'output':12} {'wall s':>7} "
      f"{'user s':>7} {'sys s':>6} {'wall cost':>9} {'cpu cost':>9}")
for scenario in args.scenarios:
    for jobs in args.jobs:
        count = EXPERIMENTS["1" if jobs == "1" else "all"][scenario]
        plain = {}
        for label in args.outputs:
            runs = {b: [] for b in binaries}
            for _ in range(args.runs):
                for b in binaries:
                    runs[b].append(run_once(b, scenario, jobs, count, OUTPUTS[label]))
            for b in binaries:
                if any(r is None for r in runs[b]):
                    print(f"{names[b]:3} {scenario:8} {jobs:>4} {count:>5} "
                          f"{label:12} {'refused':>7}", flush=True)
                    continue
                wall = min(r[0] for r in runs[b])
                user = min(r[1] for r in runs[b])
                system = min(r[2] for r in runs[b])
                cpu = min(r[1] + r[2] for r in runs[b])
                if label == "plain":
                    plain[b] = (wall, cpu)
                    costs = ("", "")
                else:
                    costs = (f"{(wall / plain[b][0] - 1) * 100:+.0f} %",
                             f"{(cpu / plain[b][1] - 1) * 100:+.0f} %")
                print(f"{names[b]:3} {scenario:8} {jobs:>4} {count:>5} "
                      f"{label:12} {wall:7.2f} {user:7.2f} {system:6.2f} {costs[0]:>9} "
                      f"{costs[1]:>9}", flush=True)
shutil.rmtree(work, ignore_errors=True)
