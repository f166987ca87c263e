#!/usr/bin/env python3
# Output cost: what --export, --snapshot and both add to a plain seeded batch of the shipped
# scenarios, at one job and at all cores: wall time and user+sys CPU time (of the process
# and its threads, from wait4), each the best of --runs. The cost of an output is its
# overhead against the plain batch at the same --jobs.
# Usage: output_cost.py DOROV [--data DIR] [--runs 3] [--jobs 1 0] [--scenarios euro ...]
#        [--work DIR]   (--jobs 0: all cores; outputs go to a scratch directory in --work)
import argparse, os, shutil, subprocess, sys, tempfile, time

parser = argparse.ArgumentParser()
parser.add_argument("binary")
parser.add_argument("--data", default=os.path.join(os.path.dirname(__file__), "..", "data"))
parser.add_argument("--runs", type=int, default=3)
parser.add_argument("--jobs", nargs="+", default=["1", "0"])
parser.add_argument("--scenarios", nargs="+", default=["euro", "euro-ru", "steppe"])
parser.add_argument("--work", default=None)
args = parser.parse_args()

# Experiments per batch: about a second or more at one job, and enough at all cores that
# every core has a share worth timing.
EXPERIMENTS = {"1": {"euro": 100, "euro-ru": 30, "steppe": 60},
               "all": {"euro": 600, "euro-ru": 150, "steppe": 300}}
OUTPUTS = [("plain", []),
           ("--export", ["--export", "out/ex"]),
           ("--snapshot", ["--snapshot", "out/s%d.bmp"]),
           ("both", ["--export", "out/ex", "--snapshot", "out/s%d.bmp"])]

binary = os.path.realpath(args.binary)
work = tempfile.mkdtemp(prefix="output-cost.", dir=args.work)
for name in os.listdir(args.data):
    if name.endswith((".ter", ".pcx")) or name == "sserif10.fnt":
        shutil.copy(os.path.join(args.data, name), work)


def run_once(scenario, jobs, count, options):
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
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"failed ({child.returncode}): {' '.join(command)}\n{errors.decode()}")
    return wall, usage.ru_utime + usage.ru_stime


def best(scenario, jobs, count, options):
    runs = [run_once(scenario, jobs, count, options) for _ in range(args.runs)]
    return min(r[0] for r in runs), min(r[1] for r in runs)


print(f"{'scenario':8} {'jobs':>4} {'exps':>5} {'output':11} {'wall s':>7} {'cpu s':>7} "
      f"{'wall cost':>9} {'cpu cost':>9}")
for scenario in args.scenarios:
    for jobs in args.jobs:
        count = EXPERIMENTS["1" if jobs == "1" else "all"][scenario]
        plain = None
        for label, options in OUTPUTS:
            wall, cpu = best(scenario, jobs, count, options)
            if plain is None:
                plain = (wall, cpu)
                costs = ("", "")
            else:
                costs = (f"{(wall / plain[0] - 1) * 100:+.0f} %", f"{(cpu / plain[1] - 1) * 100:+.0f} %")
            print(f"{scenario:8} {jobs:>4} {count:>5} {label:11} {wall:7.2f} {cpu:7.2f} "
                  f"{costs[0]:>9} {costs[1]:>9}", flush=True)
shutil.rmtree(work, ignore_errors=True)
