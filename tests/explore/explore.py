#!/usr/bin/env python3
"""Every state a crash can leave in C:\\Torvex and beside it, explored.

Records the file-system calls that an installation run makes in C:\\Torvex
and in the folders beside it that a run makes or moves (a new folder
C:\\Torvex.tvxXXXX.tmp, the old one moved aside as "C:\\Torvex (vorher ...)")
with scripts/fstrace.py (strace on the program and the wine server), for a
reinstall, a first installation, the replacement of a C:\\Torvex that anyone
could change (mode 0777: a new folder takes its place) and recoveries of runs
that did not end, and builds from each recording every state that two kinds
of crash leave:

- a kill: every call up to a point done, none after;
- a power cut, as NTFS recovers from one: the metadata (creations, renames of
  files and of whole folders, links, deletions, a file's length) survives in
  its order up to a point; data written and not flushed (fsync) before it is
  lost, in two variants per point: the unflushed ranges read as zeros, or
  each file is cut to what was flushed of it.

The states go to a file that explore_tests reads: it lays each one out on C:
(the old folder with its mode 0777 wherever it lies) and runs the installer
on it. Run by ctest (crash.explore):

    explore.py --exe bin/explore_tests.exe --work DIR [gtest arguments]

WINEPREFIX names the prefix, whose wine server must be running.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import fstrace  # noqa: E402

NAMES = ["Torvex.exe", "MCP2221DLL-UM_x86.dll", "Torvex_Settings.dat", "Kudor_Settings.dat"]
JOURNAL = "TorvexSetup.journal"


def content(i, version):
    """Contents different for every file and version, with no zero byte: a
    range lost to a power cut shows."""
    head = ("%s version %d\n" % (NAMES[i], version)).encode()
    n = (2000 if version == 0 else 3000) + 97 * i
    return head + bytes((k * 7 + i * 13 + version * 29) % 255 + 1 for k in range(n))


OLD = [content(i, 0) for i in range(4)]
NEW = [content(i, 1) for i in range(4)]


def winpath(path):
    return "Z:" + os.path.realpath(path).replace("/", "\\")


# ---- The drive as a crash leaves it ------------------------------------------------------

TARGET = "Torvex"
EXCHANGE = "TorvexSetup.exchange"
OPEN = 0o777  # the mode of a folder that anyone may change (Wine reads it back with an Everyone entry that may write)


def relevant(name):
    """The entries of C:\\ that the runs make, move or remove: C:\\Torvex, the
    new folders made beside it and the old folders moved aside."""
    return (name == TARGET or re.match(r"(?i)^Torvex\.tvx[0-9a-f]{4}\.tmp$", name) is not None
            or name.startswith("Torvex (vorher "))


class Inode:
    def __init__(self, data=b"", durable=True):
        self.data = bytearray(data)
        self.flushed = bytes(data) if durable else b""  # the data as of its last flush
        self.valid = len(self.flushed)                  # how much of that still counts


class Dir:
    def __init__(self, mode=None, files=None):
        self.mode = mode  # None: as a folder is made (the run's own), else a Unix mode kept in the states
        self.names = {name: Inode(data) for name, data in (files or {}).items()}


class Drive:
    """The relevant folders of C:\\ as a list of operations leaves them: each
    folder with its mode, names and the files behind them, what of each file's
    data was flushed. A folder renamed moves whole, with its files."""

    def __init__(self, start):
        self.dirs = {name: Dir(mode, files) for name, (mode, files) in start.items()}

    def file(self, path):
        """(folder, name) of a file's path; folder None when it is not there."""
        d, _, n = path.partition("/")
        return self.dirs.get(d), n

    def apply(self, op):
        kind = op[0]
        if kind == "mkdir":
            self.dirs.setdefault(op[1], Dir())
        elif kind == "rmdir":
            self.dirs.pop(op[1], None)
        elif kind in ("rename", "exchange", "link") and "/" not in op[1] + op[2]:
            self.move_dir(kind, op[1], op[2])
        elif kind == "creat":
            d, n = self.file(op[1])
            if d is None or not n:
                return
            if n not in d.names:
                d.names[n] = Inode(durable=False)
            elif op[2]:
                self.truncate(d.names[n], 0)
        elif kind == "trunc":
            d, n = self.file(op[1])
            if d is not None and n in d.names:
                self.truncate(d.names[n], op[2])
        elif kind == "write":
            d, n = self.file(op[1])
            f = d.names.get(n) if d is not None else None
            if f is not None:
                end = op[2] + len(op[3])
                if len(f.data) < end:
                    f.data.extend(b"\0" * (end - len(f.data)))
                f.data[op[2]:end] = op[3]
        elif kind == "fsync":
            d, n = self.file(op[1])
            f = d.names.get(n) if d is not None and n else None
            if f is not None:
                f.flushed, f.valid = bytes(f.data), len(f.data)
        elif kind in ("link", "rename", "exchange"):
            (da, a), (db, b) = self.file(op[1]), self.file(op[2])
            if da is None or db is None or a not in da.names:
                return
            if kind == "link":
                if b not in db.names:
                    db.names[b] = da.names[a]
            elif kind == "rename":
                if db.names.get(b) is not da.names[a]:
                    db.names[b] = da.names.pop(a)
            elif b in db.names:
                da.names[a], db.names[b] = db.names[b], da.names[a]
        elif kind == "unlink":
            d, n = self.file(op[1])
            if d is not None:
                d.names.pop(n, None)

    def move_dir(self, kind, a, b):
        if a not in self.dirs:
            return
        if kind == "rename":
            if b not in self.dirs or not self.dirs[b].names:  # onto an empty folder, as Linux does
                self.dirs[b] = self.dirs.pop(a)
        elif kind == "exchange" and b in self.dirs:
            self.dirs[a], self.dirs[b] = self.dirs[b], self.dirs[a]

    @staticmethod
    def truncate(f, length):
        del f.data[length:]
        f.data.extend(b"\0" * (length - len(f.data)))
        f.valid = min(f.valid, length)

    def view(self, loss=None):
        """The folders with their files: as the calls left them, or after a
        power cut with the unflushed data read as zeros ('zeroed') or cut off
        ('cut'). {folder: (mode, {name: data})}"""
        out = {}
        for dname, d in self.dirs.items():
            files = {}
            for name, f in d.names.items():
                if loss is None:
                    files[name] = bytes(f.data)
                elif loss == "zeroed":
                    keep = min(f.valid, len(f.data))
                    files[name] = f.flushed[:keep] + b"\0" * (len(f.data) - keep)
                else:
                    files[name] = f.flushed[:min(f.valid, len(f.data))]
            out[dname] = (d.mode, files)
        return out


def key(view):
    return tuple(sorted((d, mode, tuple(sorted((n, hashlib.sha1(data).hexdigest()) for n, data in files.items())))
                        for d, (mode, files) in view.items()))


def crash_states(start, ops):
    """Every state a kill or a power cut leaves, from the drive `start`
    ({folder: (mode, {name: data})}) and the recorded operations. Returns
    {key: (view, {model: [labels]})}, in the order of the calls."""
    states = {}

    def add(view, model, label):
        k = key(view)
        if k not in states:
            states[k] = (view, {})
        states[k][1].setdefault(model, []).append(label)

    drive = Drive(start)
    for point in range(len(ops) + 1):
        if point:
            drive.apply(ops[point - 1])
        after = "at the start" if point == 0 else "after call %d (%s)" % (point, fstrace.describe(ops[point - 1]))
        add(drive.view(), "kill", "killed " + after)
        for loss in ("zeroed", "cut"):
            add(drive.view(loss), "power", "power cut " + after + ", unflushed data " + loss)
    return states


def committed(files, journal):
    text = files.get(journal, b"").decode("utf-16-le", "replace")
    return any(line.startswith("C|") for line in text.split("\n"))


def new_folders(view):
    return [d for d in view if d != TARGET and not d.startswith("Torvex (vorher ")]


# ---- Recording --------------------------------------------------------------------------

def lay_out(drive_c, view):
    for name in os.listdir(drive_c):
        if relevant(name):
            shutil.rmtree(os.path.join(drive_c, name), ignore_errors=True)
    for dname, (mode, files) in view.items():
        path = os.path.join(drive_c, dname)
        os.makedirs(path)
        for name, data in files.items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)
        if mode is not None:
            os.chmod(path, mode)


def record(args, drive_c, start, source, name, calls_expected=True):
    """The operations of one installation run from `source` (the program's
    in-process run mode) on the drive laid out as `start`. A run that was
    to change something and shows no call there means the recording failed."""
    lay_out(drive_c, start)
    log = os.path.join(args.work, name + ".log")
    fstrace.record(fstrace.run_and_detach(["wine", args.exe, "--run", winpath(source) + "\\"]), log,
                   os.environ["WINEPREFIX"])
    ops = fstrace.parse_log(log, drive_c, os.environ["WINEPREFIX"], relevant)
    with open(os.path.join(args.work, name + ".ops"), "w") as f:
        f.write("\n".join(fstrace.describe(op) for op in ops) + "\n")
    if not ops:
        print("explore: the %s run made no call on C:\\Torvex or beside it" % name)
        if calls_expected:
            sys.exit("explore: the recording shows nothing of the run: see %s" % log)
    return ops


# What was installed before the run that crashed: nothing, the old set in a
# folder the run takes as its own, the old set in a folder others could change
# (which the run replaces by a new one).
NONE, IN_PLACE, EXCHANGED = 0, 1, 2


def explore(args, drive_c, dist, empty):
    """workload -> (what was installed before, its crash states)"""
    old = dict(zip(NAMES, OLD))
    workloads = {}
    starts = {"reinstall": (IN_PLACE, {TARGET: (None, old)}), "first": (NONE, {}),
              "replace": (EXCHANGED, {TARGET: (OPEN, old)})}
    for name, (earlier, start) in starts.items():
        workloads[name] = (earlier, crash_states(start, record(args, drive_c, start, dist, name)))

    # Recoveries alone (runs with no source files) of states the runs left:
    # of a set replaced in place, the last moment before its commit
    # (everything to put back) and the first after it (to be completed); of
    # a first installation, the last before its commit; of an exchange of
    # folders, the last moment before its commit (the new folder goes), the
    # last before the old folder is moved aside (committed: to be put in
    # place) and the moment between the two renames (no C:\Torvex).
    picks = []
    for base in ("reinstall", "first"):
        kills = [(view, labels["kill"][0]) for view, labels in workloads[base][1].values()
                 if "kill" in labels and TARGET in view and JOURNAL in view[TARGET][1]]
        before = [v for v in kills if not committed(v[0][TARGET][1], JOURNAL)]
        after = [v for v in kills if committed(v[0][TARGET][1], JOURNAL)]
        picks.append(("recovery-undo-" + base, base, before[-1]))
        if base == "reinstall":
            picks.append(("recovery-complete-" + base, base, after[0]))
    kills = [(view, labels["kill"][0]) for view, labels in workloads["replace"][1].values() if "kill" in labels]

    def exchange(view):
        made = [d for d in new_folders(view) if EXCHANGE in view[d][1]]
        return made and committed(view[made[0]][1], EXCHANGE)

    uncommitted = [v for v in kills if TARGET in v[0] and v[0][TARGET][0] == OPEN and
                   any(EXCHANGE in v[0][d][1] for d in new_folders(v[0])) and not exchange(v[0])]
    in_place = [v for v in kills if TARGET in v[0] and v[0][TARGET][0] == OPEN and exchange(v[0])]
    between = [v for v in kills if TARGET not in v[0] and exchange(v[0])]
    for name, found in (("recovery-undo-replace", uncommitted), ("recovery-complete-replace", in_place),
                        ("recovery-place-replace", between)):
        if not found:  # the states are run all the same; the test fails at the end
            print("explore: the replace run left no state for %s: see replace.ops" % name)
            args.missing.append(name)
            continue
        picks.append((name, "replace", found[-1]))
    for name, base, (view, label) in picks:
        ops = record(args, drive_c, view, empty, name, calls_expected=False)
        workloads[name] = (workloads[base][0], crash_states(view, ops))
        print("explore: %s starts from the state %s" % (name, label))
    return workloads


def write_states(args, workloads):
    """The states file: the two sets, then each distinct state once per workload."""
    def blob(data):
        h = hashlib.sha1(data).hexdigest()
        path = os.path.join(args.work, "blobs", h)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(data)
        return h

    lines = ["blobs " + winpath(os.path.join(args.work, "blobs"))]
    lines += ["old %s %s" % (n, blob(d)) for n, d in zip(NAMES, OLD)]
    lines += ["new %s %s" % (n, blob(d)) for n, d in zip(NAMES, NEW)]
    print("explore: distinct states per workload and crash model (a state both models give counts in each):")
    total = 0
    for name, (earlier, states) in workloads.items():
        per = {m: sum(1 for _, labels in states.values() if m in labels) for m in ("kill", "power")}
        print("explore:   %-28s kill %3d   power cut %3d   distinct %3d" % (name, per["kill"], per["power"], len(states)))
        total += len(states)
        for view, labels in states.values():
            label = "; ".join(l for m in ("kill", "power") for l in labels.get(m, [])[:1])
            lines.append("state %s %d %s" % (name, earlier, label))
            for dname, (mode, files) in sorted(view.items()):
                lines.append("folder %s %s" % ("-" if mode is None else "%o" % mode, dname))
                lines += ["file %s %s" % (n, blob(d)) for n, d in sorted(files.items())]
            lines.append("end")
    with open(os.path.join(args.work, "states.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--work", required=True)
    args, rest = ap.parse_known_args()
    args.missing = []
    began = time.time()
    prefix = os.environ["WINEPREFIX"]
    drive_c = os.path.join(prefix, "drive_c")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(os.path.join(args.work, "blobs"))
    dist, empty = os.path.join(args.work, "dist"), os.path.join(args.work, "empty")
    os.makedirs(dist)
    os.makedirs(empty)
    for i, n in enumerate(NAMES):
        with open(os.path.join(dist, n), "wb") as f:
            f.write(NEW[i])

    # A client of the wine server for the whole recording: a server that is
    # not persistent would end between two runs.
    idle = subprocess.Popen(["wine", args.exe, "--idle"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    try:
        for _ in range(600):
            if fstrace.wineserver_pid(prefix):
                break
            time.sleep(0.1)
        workloads = explore(args, drive_c, dist, empty)
    finally:
        idle.stdin.close()
        idle.wait()
    total = write_states(args, workloads)
    print("explore: %d states to run, recorded and built in %.1f s" % (total, time.time() - began))
    sys.stdout.flush()

    env = dict(os.environ, EXPLORE_STATES=winpath(os.path.join(args.work, "states.txt")),
               EXPLORE_SOURCE=winpath(dist) + "\\")
    code = subprocess.call(["wine", args.exe] + rest, env=env, stdin=subprocess.DEVNULL)
    if args.missing:
        print("explore: no recovery recorded for %s" % ", ".join(args.missing))
        code = code or 1
    print("explore: done in %.1f s" % (time.time() - began))
    sys.exit(code)


if __name__ == "__main__":
    main()
