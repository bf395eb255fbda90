#!/usr/bin/env python3
"""Every state a crash can leave in C:\\Torvex, explored.

Records the file-system calls that an installation run makes in C:\\Torvex
(scripts/fstrace.py: strace on the program and the wine server), for a
reinstall, a first installation and recoveries of runs that did not end, and
builds from each recording every state that two kinds of crash leave:

- a kill: every call up to a point done, none after;
- a power cut, as NTFS recovers from one: the metadata (creations, renames,
  links, deletions, a file's length) survives in its order up to a point; data
  written and not flushed (fsync) before it is lost, in two variants per
  point: the unflushed ranges read as zeros, or each file is cut to what was
  flushed of it.

The states go to a file that explore_tests reads: it lays each one out in
C:\\Torvex and runs the installer on it. Run by ctest (crash.explore):

    explore.py --exe bin/explore_tests.exe --work DIR [gtest arguments]

WINEPREFIX names the prefix, whose wine server must be running.
"""
import argparse
import hashlib
import os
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


# ---- The folder as a crash leaves it ------------------------------------------------------

class Inode:
    def __init__(self, data=b"", durable=True):
        self.data = bytearray(data)
        self.flushed = bytes(data) if durable else b""  # the data as of its last flush
        self.valid = len(self.flushed)                  # how much of that still counts


class Folder:
    """C:\\Torvex as a list of operations leaves it: the names, the files
    behind them, what of each file's data was flushed."""

    def __init__(self, files):
        self.exists = files is not None
        self.names = {}
        for name, data in (files or {}).items():
            self.names[name] = Inode(data)

    def apply(self, op):
        kind = op[0]
        if kind == "mkdir":
            self.exists = True
        elif kind == "rmdir":
            self.exists = False
        elif kind == "creat":
            if op[1] not in self.names:
                self.names[op[1]] = Inode(durable=False)
            elif op[2]:
                self.truncate(self.names[op[1]], 0)
        elif kind == "trunc":
            if op[1] in self.names:
                self.truncate(self.names[op[1]], op[2])
        elif kind == "write":
            f = self.names.get(op[1])
            if f is not None:
                end = op[2] + len(op[3])
                if len(f.data) < end:
                    f.data.extend(b"\0" * (end - len(f.data)))
                f.data[op[2]:end] = op[3]
        elif kind == "fsync":
            f = self.names.get(op[1])
            if f is not None:
                f.flushed, f.valid = bytes(f.data), len(f.data)
        elif kind == "link":
            if op[1] in self.names and op[2] not in self.names:
                self.names[op[2]] = self.names[op[1]]
        elif kind == "rename":
            if op[1] in self.names and self.names.get(op[2]) is not self.names[op[1]]:
                self.names[op[2]] = self.names.pop(op[1])
        elif kind == "exchange":
            a, b = self.names.get(op[1]), self.names.get(op[2])
            if a is not None and b is not None:
                self.names[op[1]], self.names[op[2]] = b, a
        elif kind == "unlink":
            self.names.pop(op[1], None)

    @staticmethod
    def truncate(f, length):
        del f.data[length:]
        f.data.extend(b"\0" * (length - len(f.data)))
        f.valid = min(f.valid, length)

    def view(self, loss=None):
        """The folder's entries: as the calls left them, or after a power cut
        with the unflushed data read as zeros ('zeroed') or cut off ('cut')."""
        if not self.exists:
            return None
        out = {}
        for name, f in self.names.items():
            if loss is None:
                out[name] = bytes(f.data)
            elif loss == "zeroed":
                keep = min(f.valid, len(f.data))
                out[name] = f.flushed[:keep] + b"\0" * (len(f.data) - keep)
            else:
                out[name] = f.flushed[:min(f.valid, len(f.data))]
        return out


def key(view):
    return None if view is None else tuple(sorted((n, hashlib.sha1(d).hexdigest()) for n, d in view.items()))


def crash_states(start, ops):
    """Every state a kill or a power cut leaves, from the folder `start`
    (name -> data, or None: no folder) and the recorded operations. Returns
    {key: (view, {model: [labels]})}."""
    states = {}

    def add(view, model, label):
        k = key(view)
        if k not in states:
            states[k] = (view, {})
        states[k][1].setdefault(model, []).append(label)

    folder = Folder(start)
    for point in range(len(ops) + 1):
        if point:
            folder.apply(ops[point - 1])
        after = "at the start" if point == 0 else "after call %d (%s)" % (point, fstrace.describe(ops[point - 1]))
        add(folder.view(), "kill", "killed " + after)
        for loss in ("zeroed", "cut"):
            add(folder.view(loss), "power", "power cut " + after + ", unflushed data " + loss)
    return states


def journal_committed(view):
    text = view.get(JOURNAL, b"").decode("utf-16-le", "replace")
    return any(line.startswith("C|") for line in text.split("\n"))


# ---- Recording --------------------------------------------------------------------------

def lay_out(target, view):
    shutil.rmtree(target, ignore_errors=True)
    if view is None:
        return
    os.makedirs(target)
    for name, data in view.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)


def record(args, target, start, source, name, calls_expected=True):
    """The operations of one installation run from `source` (the program's
    in-process run mode) on the folder laid out as `start`. A run that was
    to change the folder and shows no call there means the recording failed."""
    lay_out(target, start)
    log = os.path.join(args.work, name + ".log")
    fstrace.record(fstrace.run_and_detach(["wine", args.exe, "--run", winpath(source) + "\\"]), log,
                          os.environ["WINEPREFIX"])
    ops = fstrace.parse_log(log, target, os.environ["WINEPREFIX"])
    with open(os.path.join(args.work, name + ".ops"), "w") as f:
        f.write("\n".join(fstrace.describe(op) for op in ops) + "\n")
    if not ops:
        print("explore: the %s run made no call on C:\\Torvex" % name)
        if calls_expected:
            sys.exit("explore: the recording shows nothing of the run: see %s" % log)
    return ops


def explore(args, target, dist, empty):
    """workload -> (whether an earlier set was installed, its crash states)"""
    old = dict(zip(NAMES, OLD))
    workloads = {}
    reinstall = record(args, target, old, dist, "reinstall")
    workloads["reinstall"] = (True, crash_states(old, reinstall))
    first = record(args, target, None, dist, "first")
    workloads["first"] = (False, crash_states(None, first))

    # Recoveries: of the last moment before the commit (everything to put
    # back), and of the first after it (to be completed), each recorded with
    # no source files, so that the run is the recovery alone.
    for base, earlier in (("reinstall", True), ("first", False)):
        kills = [(view, labels["kill"][0]) for view, labels in workloads[base][1].values()
                 if "kill" in labels and view and JOURNAL in view]
        before = [v for v in kills if not journal_committed(v[0])]
        after = [v for v in kills if journal_committed(v[0])]
        picks = [("undo", before[-1])] + ([("complete", after[0])] if earlier else [])
        for what, (view, label) in picks:
            name = "recovery-%s-%s" % (what, base)
            ops = record(args, target, view, empty, name, calls_expected=False)
            workloads[name] = (earlier, crash_states(view, ops))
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
            lines.append("state %s %d %d %s" % (name, int(earlier), int(view is not None), label))
            lines += ["file %s %s" % (n, blob(d)) for n, d in sorted((view or {}).items())]
            lines.append("end")
    with open(os.path.join(args.work, "states.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--work", required=True)
    args, rest = ap.parse_known_args()
    began = time.time()
    prefix = os.environ["WINEPREFIX"]
    target = os.path.join(prefix, "drive_c", "Torvex")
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
        workloads = explore(args, target, dist, empty)
    finally:
        idle.stdin.close()
        idle.wait()
    total = write_states(args, workloads)
    print("explore: %d states to run, recorded and built in %.1f s" % (total, time.time() - began))
    sys.stdout.flush()

    env = dict(os.environ, EXPLORE_STATES=winpath(os.path.join(args.work, "states.txt")),
               EXPLORE_SOURCE=winpath(dist) + "\\")
    code = subprocess.call(["wine", args.exe] + rest, env=env, stdin=subprocess.DEVNULL)
    print("explore: done in %.1f s" % (time.time() - began))
    sys.exit(code)


if __name__ == "__main__":
    main()
