#!/usr/bin/env python3
"""Turns the driver's lines into the bench's tables (Markdown).

usage: report.py RESULTS DIST
RESULTS holds the driver's lines ("startup NAME MS PEAK_BYTES", "install NAME MS");
DIST is the folder with the measured programs.
"""
import datetime
import os
import statistics
import sys

results, dist = sys.argv[1:3]
startup, peak, install = {}, {}, {}
for line in open(results):
    f = line.split()
    if len(f) >= 4 and f[0] == "startup":
        startup.setdefault(f[1], []).append(float(f[2]))
        peak.setdefault(f[1], []).append(int(f[3]))
    elif len(f) >= 3 and f[0] == "install":
        install.setdefault(f[1], []).append(float(f[2]))


def med(d, k):
    return statistics.median(d[k]) if d.get(k) else None


def size(exe):
    return os.path.getsize(os.path.join(dist, exe))


def num(v, unit):
    return "–" if v is None else f"{v:,.0f} {unit}".replace(",", " ")


def runs(d):
    return min((len(v) for v in d.values()), default=0)


programs = [  # name, executable, what it is
    ("setup", "Setup.exe", "Setup.exe"),
    ("floor", "Floor.exe", "floor: a window with a button"),
    ("styled", "FloorStyled.exe", "the floor with Setup's manifest (common controls 6)"),
    ("copyfloor", "CopyFloor.exe", "floor for the run: the folder and four CopyFileA"),
    ("toolfloor", "ToolFloor.exe", "the same and the tool's start (ShellExecuteA)"),
    ("peer", "Peer.exe", "peer: NSIS installer, the same job"),
]
today = datetime.date.today().isoformat()
print(f"Medians of {runs(startup)} start-ups and {runs(install)} installation runs (4 × 64 MB) "
      f"of each program, interleaved, {today}, commit {os.environ.get('BENCH_COMMIT', '?')}:")
print()
print("| program | file size | start-up | peak working set | installation run |")
print("|---|--:|--:|--:|--:|")
for name, exe, what in programs:
    ws = med(peak, name)
    print(f"| {what} | {num(size(exe), 'B')} | {num(med(startup, name), 'ms')} | "
          f"{num(ws / 1024 if ws else None, 'KB')} | {num(med(install, name), 'ms')} |")


def ratio(d, a, b):
    x, y = med(d, a), med(d, b)
    return x / y if x is not None and y else None


def target(what, value, limit, also):
    met = value is not None and value <= limit
    shown = "–" if value is None else f"{value:.3f}"
    print(f"| {what} | {shown} ({also}) | ≤ {limit:.2f} | {'yes' if met else '**no**'} |")


print()
print("| Setup.exe against its floor | ratio | target | met |")
print("|---|--:|--:|---|")
setup_size = size("Setup.exe")
print(f"| file size | {num(setup_size, 'B')} | ≤ 65 536 B | {'yes' if setup_size <= 65536 else '**no**'} |")


def fmt(r):
    return "–" if r is None else f"{r:.3f}"


target("start-up", ratio(startup, "setup", "floor"), 1.10,
       f"{fmt(ratio(startup, 'setup', 'styled'))} against the floor with the manifest")
target("peak working set", ratio(peak, "setup", "floor"), 1.25,
       f"{fmt(ratio(peak, 'setup', 'styled'))} against the floor with the manifest")
target("installation run", ratio(install, "setup", "copyfloor"), 1.05,
       f"{fmt(ratio(install, 'setup', 'toolfloor'))} against the floor that starts the tool too")
