#!/usr/bin/env python3
"""A full disk is a full disk: C:\\Torvex on a small volume of its own (a
loop-mounted ext4 image) that the new set does not fit on, for a reinstall
and for a first installation. The run must leave the old set whole (or, on a
first installation, no file), report the lack of space truly with what to do,
and leave nothing behind; once there is room, the next run installs.

    fulldisk.py --exe bin/faults_tests.exe --work DIR

Needs root (mount); elsewhere it says so and is skipped (exit code 77).
WINEPREFIX names the prefix, whose wine server must be running.
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faults import NAMES, NEW, OLD, winpath, write_installed  # noqa: E402

SKIP = 77
IMAGE_MB = 24
BIG = 40 << 20  # the new Torvex.exe: more than the volume holds


def sh(*cmd):
    return subprocess.run(list(cmd), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def run(args, dist):
    r = subprocess.run(["wine", args.exe, "--try", winpath(dist) + "\\"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600)
    return r.returncode, r.stdout.decode("utf-8", "replace")


def listing(folder):
    return sorted(n for n in os.listdir(folder) if n != "lost+found")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("fulldisk: skipped: mounting a small volume at C:\\Torvex needs root (CI runs as root)")
        return SKIP
    drive_c = os.path.realpath(os.path.join(os.environ["WINEPREFIX"], "drive_c"))
    target = os.path.join(drive_c, "Torvex")
    work = os.path.join(args.work, "fulldisk")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    image = os.path.join(work, "volume.img")
    dist = os.path.join(work, "dist")
    os.makedirs(dist)
    for i, n in enumerate(NAMES):
        with open(os.path.join(dist, n), "wb") as f:
            f.write(NEW[i])
            if i == 0:  # cut to the size the volume cannot hold; the rest reads as zeros
                f.truncate(BIG)
    small = os.path.join(work, "small")  # the same set, small enough once there is room
    os.makedirs(small)
    for i, n in enumerate(NAMES):
        with open(os.path.join(small, n), "wb") as f:
            f.write(NEW[i])

    failures = []
    for workload in ("reinstall", "first"):
        shutil.rmtree(target, ignore_errors=True)
        for d in os.listdir(drive_c):
            if d.startswith("Torvex.tvx") or d.startswith("Torvex (vorher "):
                shutil.rmtree(os.path.join(drive_c, d), ignore_errors=True)
        os.makedirs(target)
        if os.path.exists(image):
            os.remove(image)
        made = sh("truncate", "-s", "%dM" % IMAGE_MB, image)
        if made.returncode == 0:
            made = sh("mkfs.ext4", "-q", "-F", "-I", "256", image)  # 256-byte inodes keep times to the nanosecond
        mounted = made.returncode == 0 and sh("mount", "-o", "loop", image, target).returncode == 0
        if not mounted:
            os.rmdir(target)
            print("fulldisk: skipped: no loop device or no permission to mount one here (%s)" %
                  made.stdout.decode(errors="replace").strip())
            return SKIP
        try:
            shutil.rmtree(os.path.join(target, "lost+found"), ignore_errors=True)
            os.chmod(target, 0o755)  # as the installer makes the folder: nobody else may change it
            if workload == "reinstall":
                for i, n in enumerate(NAMES):
                    write_installed(os.path.join(target, n), OLD[i])
            code, out = run(args, dist)
            left = listing(target)
            held = {n: open(os.path.join(target, n), "rb").read() for n in left}
            report = out.split("report ", 1)[1].split("\nnotice ", 1)[0] if "report " in out else ""
            print("fulldisk: %s on a volume of %d MB, exit code %d, C:\\Torvex holds %s" %
                  (workload, IMAGE_MB, code, " ".join(left) or "nothing"))
            print("fulldisk: report: " + report.replace("\n", "\n    "))

            def check(ok, what):
                if not ok:
                    failures.append("%s: %s" % (workload, what))

            check(code == 1, "the run did not fail (exit code %d)" % code)
            if workload == "reinstall":
                check(held == dict(zip(NAMES, OLD)), "C:\\Torvex does not hold the old set alone, whole")
                check("unverändert" in report, "the report does not say the installed files are unchanged")
            else:
                check(left == [], "C:\\Torvex is not empty")
            check("Disk full" in report or "Datenträger ist voll" in report,
                  "the report does not give the system's reason (the disk is full)")
            check("genug Platz frei" in report, "the report does not say to make room on drive C:")
            check("vollständig installiert" not in report, "the report claims the files are installed")
            beside = [d for d in os.listdir(drive_c) if d.startswith("Torvex.tvx") or d.startswith("Torvex (vorher ")]
            check(not beside, "folders left beside C:\\Torvex: %s" % beside)
            # Room enough for the set as shipped: the next run installs it.
            code, out = run(args, small)
            now = {n: open(os.path.join(target, n), "rb").read() for n in listing(target)}
            check(code == 0 and now == dict(zip(NAMES, NEW)),
                  "the next run, with room enough, did not install the new set alone (exit code %d, %s)" %
                  (code, " ".join(sorted(now))))
        finally:
            sh("umount", target)
            os.rmdir(target)
    for f in failures:
        print("fulldisk: FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
