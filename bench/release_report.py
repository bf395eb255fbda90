#!/usr/bin/env python3
"""What a release build's checks cost, honestly: its installation run (the
four files checked as they are copied, the driver package copied as it is
checked, the tool started from the copy) against the larger of two floors
in each round: the durable run with the tool's start (DurableFloor.exe) and
the same bytes only read and hashed with the same API (HashFloor.exe).

usage: release_report.py RESULTS DIST (as report.py)
"""
import os
import sys

from stats import Comparison, quartiles

LIMIT = 1.10

results, dist = sys.argv[1:3]
install = {}
for line in open(results):
    f = line.split()
    if len(f) == 4 and f[0] == "install":
        install.setdefault(f[1], {})[int(f[3])] = float(f[2])

needed = ("setuprelease", "durablefloor", "hashfloor")
if not all(install.get(n) for n in needed):
    sys.exit(0)
floor = {r: max(install["durablefloor"][r], install["hashfloor"][r])
         for r in install["durablefloor"] if r in install["hashfloor"]}
hash_bound = sum(1 for r in floor if install["hashfloor"][r] >= install["durablefloor"][r])


def median_ms(name):
    q1, q2, q3 = quartiles(install[name].values())
    return f"{q2:,.0f} ms ({q1:,.0f}–{q3:,.0f})".replace(",", " ")


def size(exe):
    path = os.path.join(dist, exe)
    return os.path.getsize(path) if os.path.exists(path) else None


payload = 0
for root, _, files in os.walk(dist):
    rel = os.path.relpath(root, dist)
    for name in files:
        if rel == "." and name not in ("Torvex.exe", "MCP2221DLL-UM_x86.dll", "Torvex_Settings.dat",
                                       "Kudor_Settings.dat"):
            continue
        payload += os.path.getsize(os.path.join(root, name))

print()
print("## The release build against its floors")
print()
print(f"The release build's installation run against the larger of the durable floor and the hash floor "
      f"in each round (the hash floor the larger in {hash_bound} of {len(floor)} rounds); "
      f"the bytes checked: {payload:,} B (the four files and the driver package).".replace(",", " "))
print()
print("| program | median (IQR) |")
print("|---|--:|")
for name, what in (("setuprelease", "the release build (checks, the package's copy, the tool's start)"),
                   ("setup", "Setup.exe (nothing checked)"),
                   ("durablefloor", "the durable floor"),
                   ("hashfloor", "the hash floor (the same bytes read and hashed, CNG)")):
    if install.get(name):
        print(f"| {what} | {median_ms(name)} |")
c = Comparison(install["setuprelease"], floor)
if c.rounds:
    met = {"yes": "yes", "no": "**no**", "noise": "within the noise"}[c.verdict(LIMIT)]
    hw = c.half_width()
    print()
    print("| ratio | median | 95 % interval | ± | per-round IQR | target | met |")
    print("|---|--:|--:|--:|--:|--:|---|")
    print(f"| release run / max(durable floor, hash floor) | {c.median:.3f} | {c.low:.3f}–{c.high:.3f} | "
          f"{100 * hw:.1f} % | {c.q1:.3f}–{c.q3:.3f} | ≤ {LIMIT:.2f} | {met} |")
release_size = size("SetupRelease.exe")
if release_size is not None:
    print()
    print(f"The release build's file: {release_size:,} B.".replace(",", " "))
