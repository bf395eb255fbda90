#!/usr/bin/env python3
"""Turns the driver's lines into the bench's tables (Markdown).

usage: report.py RESULTS DIST
RESULTS holds the driver's lines ("startup NAME MS PEAK_BYTES ROUND",
"install NAME MS ROUND", "probe NAME LONGEST_MS PROBES RUN_MS ROUND"); DIST
is the folder with the measured programs.
Each ratio is given as the median of the per-round ratios with its 95 %
interval and the interquartile range of those ratios (see stats.py).
"""
import datetime
import os
import statistics
import sys

from stats import Comparison, quartiles, rounds_for

WANTED = 0.025  # the half-width that lets a 5 % difference show

results, dist = sys.argv[1:3]
# figure -> program -> {round: value}
data = {"startup": {}, "peak": {}, "install": {}, "probe": {}, "proberun": {}}
for line in open(results):
    f = line.split()
    if len(f) == 5 and f[0] == "startup":
        data["startup"].setdefault(f[1], {})[int(f[4])] = float(f[2])
        data["peak"].setdefault(f[1], {})[int(f[4])] = int(f[3])
    elif len(f) == 4 and f[0] == "install":
        data["install"].setdefault(f[1], {})[int(f[3])] = float(f[2])
    elif len(f) == 6 and f[0] == "probe":
        data["probe"].setdefault(f[1], {})[int(f[5])] = float(f[2])
        data["proberun"].setdefault(f[1], {})[int(f[5])] = float(f[4])


def count(figure):
    return min((len(v) for v in data[figure].values()), default=0)


def size(exe):
    path = os.path.join(dist, exe)
    return os.path.getsize(path) if os.path.exists(path) else None


def num(v, unit):
    return "–" if v is None else f"{v:,.0f} {unit}".replace(",", " ")


def spread(figure, name, unit, scale=1):
    """The median and, in brackets, the interquartile range of one program's runs."""
    runs = data[figure].get(name)
    if not runs:
        return "–"
    q1, q2, q3 = (q / scale for q in quartiles(runs.values()))
    return f"{num(q2, unit)} ({q1:,.0f}–{q3:,.0f})".replace(",", " ")


def fixed(v):
    return "–" if v is None else f"{v:.3f}"


programs = [  # name, executable, what it is
    ("setup", "Setup.exe", "Setup.exe"),
    ("setupbase", "SetupBase.exe", "the Setup.exe compared with (BENCH_BASELINE)"),
    ("setuprelease", "SetupRelease.exe", "the release build of Setup.exe: each file checked as it is copied, "
     "the driver package before the tool's start"),
    ("floor", "Floor.exe", "floor: a window with a button"),
    ("styled", "FloorStyled.exe", "the floor with Setup's manifest (common controls 6)"),
    ("windowfloor", "WindowFloor.exe", "floor for the window: its seven controls made plainly, the taskbar window, "
     "the icon, the manifest"),
    ("copyfloor", "CopyFloor.exe", "floor for the run: the folder and four CopyFileW"),
    ("toolfloor", "ToolFloor.exe", "the same and the tool's start (ShellExecuteW)"),
    ("durablefloor", "DurableFloor.exe", "the durable run: its window, worker, progress, lock, the folder's "
     "checks, journal, copies flushed while the next is made, moved into place, the tool's start"),
    ("sequentialfloor", "SequentialFloor.exe", "the same, each copy flushed before the next one is made"),
    ("peer", "Peer.exe", "peer: NSIS installer, the same job"),
]
measured = set().union(*(d.keys() for d in data.values()))
today = datetime.date.today().isoformat()
commit = os.environ.get("BENCH_COMMIT", "?")
print(f"{count('startup')} start-ups and {count('install')} installation runs (4 × 64 MB) "
      f"of each program, interleaved; {today}, commit {commit}. "
      "Medians, in brackets the middle half of the runs (first to third quartile):")
print()
print("| program | file size | start-up | peak working set | installation run |")
print("|---|--:|--:|--:|--:|")
for name, exe, what in programs:
    if name not in measured and name != "setup":
        continue
    print(f"| {what} | {num(size(exe), 'B')} | {spread('startup', name, 'ms')} | "
          f"{spread('peak', name, 'KB', 1024)} | {spread('install', name, 'ms')} |")

print()
print("Setup.exe against each: the median of the per-round ratios (the runs of "
      "one round ran next to each other), its 95 % interval (bootstrap), the "
      "interval's half-width, and the middle half of the per-round ratios.")
print()
print("| Setup.exe against | median ratio | 95 % interval | ± | per-round ratios, IQR | target | met |")
print("|---|--:|--:|--:|--:|--:|---|")
setup_size = size("Setup.exe")
print(f"| file size (the NSIS peer's: 90 KB) | {num(setup_size, 'B')} | | | | ≤ 92 160 B | "
      f"{'yes' if setup_size <= 92160 else '**no**'} |")
comparisons = [
    ("startup", "setupbase", "start-up: the Setup.exe compared with", None),
    ("peak", "setupbase", "peak working set: the Setup.exe compared with", None),
    ("install", "setupbase", "installation run: the Setup.exe compared with", None),
    ("startup", "windowfloor", "start-up: the floor for the window", 1.05),
    ("peak", "windowfloor", "peak working set: the floor for the window", 1.05),
    ("startup", "floor", "start-up: the floor", 1.10),
    ("startup", "styled", "start-up: the floor with the manifest", 1.10),
    ("peak", "floor", "peak working set: the floor", 1.25),
    ("peak", "styled", "peak working set: the floor with the manifest", 1.25),
    ("startup", "peer", "start-up: the NSIS peer", None),
    ("peak", "peer", "peak working set: the NSIS peer", None),
    ("install", "durablefloor", "installation run: the durable copies (flushes overlapped) and the tool's start", 1.05),
    ("install", "sequentialfloor", "installation run: the durable copies flushed one after another", 0.85),
    ("install", "peer", "installation run: the NSIS peer (plain copies)", 1.00),
    # The plain copies flush nothing: they show what the durable work costs,
    # no target (the durable floor is the fair one).
    ("install", "copyfloor", "installation run: the four copies", None),
    ("install", "toolfloor", "installation run: the copies and the tool's start", None),
]
VERDICTS = {"yes": "yes", "no": "**no**", "noise": "within the noise"}
wide = []
for figure, other, what, limit in comparisons:
    if other not in data[figure] or "setup" not in data[figure]:
        continue
    c = Comparison(data[figure]["setup"], data[figure][other])
    if not c.rounds:
        continue
    hw = c.half_width()
    if hw > WANTED:
        wide.append((what, hw, rounds_for(hw, c.rounds, WANTED)))
    target = "–" if limit is None else f"≤ {limit:.2f}"
    met = "" if limit is None else VERDICTS[c.verdict(limit)]
    print(f"| {what} | {fixed(c.median)} | {c.low:.3f}–{c.high:.3f} | {100 * hw:.1f} % | "
          f"{c.q1:.3f}–{c.q3:.3f} | {target} | {met} |")

release = [  # the release build against the plain one: what the checks cost
    ("startup", "start-up", 1.05),
    ("peak", "peak working set", 1.05),
    ("install", "installation run (the durable run with the checks)", 1.10),
]
if any("setuprelease" in data[f] and "setup" in data[f] for f, _, _ in release):
    print()
    print("The release build against Setup.exe (the same code, without release data: nothing checked), "
          "as above:")
    print()
    print("| the release build, its | median ratio | 95 % interval | ± | per-round ratios, IQR | target | met |")
    print("|---|--:|--:|--:|--:|--:|---|")
    release_size = size("SetupRelease.exe")
    print(f"| file size (90 KB) | {num(release_size, 'B')} | | | | ≤ 92 160 B | "
          f"{'yes' if release_size is not None and release_size <= 92160 else '**no**'} |")
    for figure, what, limit in release:
        if "setuprelease" not in data[figure] or "setup" not in data[figure]:
            continue
        c = Comparison(data[figure]["setuprelease"], data[figure]["setup"])
        if not c.rounds:
            continue
        hw = c.half_width()
        if hw > WANTED:
            wide.append(("the release build's " + what, hw, rounds_for(hw, c.rounds, WANTED)))
        print(f"| {what} | {fixed(c.median)} | {c.low:.3f}–{c.high:.3f} | {100 * hw:.1f} % | "
              f"{c.q1:.3f}–{c.q3:.3f} | ≤ {limit:.2f} | {VERDICTS[c.verdict(limit)]} |")
probe = data["probe"].get("setup")
if probe:
    waits = sorted(probe.values())
    q1, q2, q3 = quartiles(waits)
    r1, r2, r3 = quartiles(data["proberun"]["setup"].values())
    print()
    print(f"The window's answers during a run ({len(waits)} runs of a 1 GB Torvex.exe, from the "
          "announcement's OK to the end, WM_NULL sent every 20 ms): the longest wait for an answer "
          f"in each run, median {q2:.0f} ms (middle half {q1:.0f}–{q3:.0f} ms, largest {waits[-1]:.0f} ms; "
          f"aim ≤ 100 ms natively); the runs took {r2:.0f} ms ({r1:.0f}–{r3:.0f}).")

print()
print("met: yes when the whole interval is at or under the target, **no** when the whole "
      "interval is over it, within the noise when the interval holds the target.")
if wide:
    print()
    print(f"Wider than ±{100 * WANTED:.1f} % (a 5 % difference need not show), and the rounds "
          "that would narrow it to that at the same spread:")
    print()
    for what, hw, need in wide:
        print(f"- {what}: ±{100 * hw:.1f} %, some {need} rounds")
