#!/usr/bin/env python3
# Table growth: one seeded one-job batch of trivial experiments (--set years.end=1) and the
# time per 1,000 experiments at its start and its end, with the bytes the process wrote
# (write_bytes of /proc/PID/io, read before the process is reaped) against the final table.
# Usage: table_growth.py DOROV EXPERIMENTS DIRECTORY LABEL  (DIRECTORY holds euro.ter, its
# pictures and the font; the table is DIRECTORY/t-LABEL-EXPERIMENTS.out)
import os, sys, time, subprocess
binary, count, workdir, label = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
table = os.path.join(workdir, f"t-{label}-{count}.out")
for f in (table, table + ".json", table + ".journal"):
    if os.path.exists(f): os.remove(f)
args = [binary, "--headless", "--seed", "1", "--jobs", "1", "--experiments", str(count),
        "--set", "years.end=1", "euro.ter", table]
start = time.monotonic()
p = subprocess.Popen(args, cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
stamps = []
last_report = time.monotonic()
for line in p.stderr:
    if line.startswith(b"experiment "):
        stamps.append(time.monotonic())
        if stamps[-1] - last_report > 60:
            last_report = stamps[-1]
            try:
                wb = [l for l in open(f"/proc/{p.pid}/io").read().split("\n") if l.startswith("write_bytes")][0]
            except OSError:
                wb = "?"
            recent = stamps[-1] - stamps[-1000] if len(stamps) >= 1000 else float("nan")
            print(f"  {label} N={count} progress: {len(stamps)} done at {stamps[-1]-start:.0f}s, last1000={recent:.3f}s, {wb}", flush=True)
os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
io = dict(l.split(": ") for l in open(f"/proc/{p.pid}/io").read().split("\n") if l)
end = time.monotonic()
status = p.wait()
size = os.path.getsize(table)
n = len(stamps)
first = stamps[999] - stamps[0] if n >= 1000 else float("nan")
last = stamps[-1] - stamps[-1000] if n >= 1000 else float("nan")
wb = int(io["write_bytes"])
print(f"{label} N={count} status={status} experiments={n} total={end-start:.1f}s "
      f"first1000={first:.3f}s last1000={last:.3f}s ratio={last/first:.2f} "
      f"write_bytes={wb} table={size} bytes_ratio={wb/size:.2f}", flush=True)
