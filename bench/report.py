#!/usr/bin/env python3
"""Turns the driver's lines into the bench's table (Markdown).

usage: report.py RESULTS SETUP_EXE FLOOR_EXE PEER_EXE
RESULTS holds the driver's lines: "startup NAME MS PEAK_BYTES" and "install NAME MS".
"""
import datetime
import os
import statistics
import sys

results, setup_exe, floor_exe, peer_exe = sys.argv[1:5]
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


def fmt(v, unit):
    if v is None:
        return "–"
    if unit == "B":
        return f"{v:,} B".replace(",", " ")
    if unit == "KB":
        return f"{v / 1024:,.0f} KB".replace(",", " ")
    return f"{v:,.0f} ms".replace(",", " ")


rows = []  # what, Setup, floor, peer, ratio, target, met


def row(what, s, fl, pe, unit, limit, absolute=False):
    if absolute:
        ratio = "–"
        met = s is not None and s <= limit
        target = f"≤ {fmt(limit, unit)}"
    else:
        r = s / fl if s is not None and fl else None
        ratio = f"{r:.3f}" if r is not None else "–"
        met = r is not None and r <= limit
        target = f"≤ {limit:.2f} × floor"
    rows.append((what, fmt(s, unit), fmt(fl, unit), fmt(pe, unit), ratio, target, "yes" if met else "**no**"))


sizes = [os.path.getsize(p) for p in (setup_exe, floor_exe, peer_exe)]
n_start = min((len(v) for v in startup.values()), default=0)
n_inst = min((len(v) for v in install.values()), default=0)
row("file size", *sizes, "B", 64 * 1024, absolute=True)
row(f"start-up to first window (median of {n_start})", med(startup, "setup"), med(startup, "floor"),
    med(startup, "peer"), "ms", 1.10)
row("peak working set, window up", med(peak, "setup"), med(peak, "floor"), med(peak, "peer"), "KB", 1.25)
row(f"installation run, 4 × 64 MB (median of {n_inst})", med(install, "setup"), med(install, "copyfloor"),
    med(install, "peer"), "ms", 1.05)
row("installation run against a floor that also starts the tool", med(install, "setup"),
    med(install, "toolfloor"), med(install, "peer"), "ms", 1.05)

print(f"Size and speed, {datetime.date.today().isoformat()}"
      f" (floor: minimal window and button, for the run: the four plain copies; peer: NSIS)")
print()
print("| | Setup.exe | floor | peer (NSIS) | Setup / floor | target | met |")
print("|---|--:|--:|--:|--:|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
