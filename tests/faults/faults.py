#!/usr/bin/env python3
"""Every file operation of a run refused in turn, with the error a real PC
gives there.

faultfs.so (tests/faults/faultfs.c) is preloaded into a wine server started
for this test and into the test program: the server opens, creates, renames
and deletes the files, the program reads, writes and flushes them. The
library counts the calls on C:\\Torvex, the folders beside it, C:\\ itself
(flushes only) and the distribution folder, and refuses the one it is told
to. This script

1. records the calls of each workload: a first installation, a reinstall,
   the exchange of a C:\\Torvex that anyone could change (Unix mode 0777),
   and four recoveries of a run that did not end (a first installation
   killed after staging, a reinstall killed before its commit, an exchange
   whose new folder could not be put in place, and that one among seven new
   folders of exchanges killed as they staged);
2. plans the cases: each call refused once, with the error Windows gives
   there (CASES below); the renames, and the opens for a rename, a link or a
   delete, also refused three times and then allowed (a virus scanner that
   lets go), and the folders' renames and the deletes of a recovery refused
   for good;
3. runs faults_tests on the plan (FaultTest.cpp): each case laid out, run
   with its refusal, checked, and run again without one.

    faults.py --exe bin/faults_tests.exe --work DIR --lib 'DIR/$LIB/faultfs.so' [gtest arguments]

WINEPREFIX names the prefix. Its wine server is stopped for the test and a
new one started afterwards, as scripts/wine-env.sh starts it.
"""
import argparse
import errno
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

NAMES = ["Torvex.exe", "MCP2221DLL-UM_x86.dll", "Torvex_Settings.dat", "Kudor_Settings.dat"]
TARGET = "Torvex"
OPEN = 0o777  # a folder that anyone may change


def content(i, version):
    head = ("%s version %d\n" % (NAMES[i], version)).encode()
    n = (2000 if version == 0 else 3000) + 97 * i
    return head + bytes((k * 7 + i * 13 + version * 29) % 255 + 1 for k in range(n))


OLD = [content(i, 0) for i in range(4)]
NEW = [content(i, 1) for i in range(4)]


def write_installed(path, data):
    """Writes a file of the set as an installation leaves it: a settings file
    with the mark of its contents as its last-write time's fraction of a
    second (whole 100 ns ticks, as Windows counts them), so that it counts as
    unchanged since it was installed."""
    with open(path, "wb") as f:
        f.write(data)
    if data in (OLD[2], OLD[3], NEW[2], NEW[3]):  # at its name or under a temporary one
        mark = int.from_bytes(hashlib.sha256(data).digest()[:8], "big") % 10**7
        seconds = int(time.time())
        os.utime(path, ns=(seconds * 10**9, seconds * 10**9 + mark * 100))


def winpath(path):
    return "Z:" + os.path.realpath(path).replace("/", "\\")


def relevant(name):
    return (name == TARGET or re.match(r"(?i)^Torvex\.tvx[0-9a-f]{4}\.tmp$", name) is not None
            or name.startswith("Torvex (vorher "))


# ---- The wine server with the library -------------------------------------------------

class Wine:
    def __init__(self, args):
        self.prefix = os.environ["WINEPREFIX"]
        self.drive_c = os.path.realpath(os.path.join(self.prefix, "drive_c"))
        self.control = os.path.join(args.work, "control")
        dosc = os.path.join(self.prefix, "dosdevices", "c:")
        dosz = os.path.join(self.prefix, "dosdevices", "z:")
        dist = os.path.realpath(args.dist)
        match = [self.drive_c + "/Torvex", dosc + "/Torvex", dist + "/", dosz + dist + "/",
                 "fsync=" + self.drive_c + "$", "fsync=" + dosc + "/$", "fsync=" + dosc + "$"]
        self.env = dict(os.environ, LD_PRELOAD=args.lib, FAULTFS_MATCH="|".join(match),
                        FAULTFS_CONTROL=self.control)
        self.plain = {k: v for k, v in os.environ.items() if not k.startswith("FAULTFS_") and k != "LD_PRELOAD"}
        self.server = None

    def socket(self):
        """Whether the server started here listens: it makes its socket in
        its own folder (server-<dev>-<inode> of the prefix) and works there."""
        try:
            cwd = os.readlink("/proc/%d/cwd" % self.server.pid)
        except OSError:
            return False
        st = os.stat(self.prefix)
        return (os.path.basename(cwd) == "server-%x-%x" % (st.st_dev, st.st_ino)
                and os.path.exists(os.path.join(cwd, "socket")))

    def start(self):
        """Stops the prefix's wine server and starts one with the library, in
        the foreground, as a child of this script."""
        subprocess.call(["wineserver", "-k"], env=self.plain, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.call(["wineserver", "-w"], env=self.plain, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        self.set("off")
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A client that starts before the socket is there would start a server of its own.
        deadline = time.time() + 120
        while not self.socket():
            if time.time() > deadline or self.server.poll() is not None:
                sys.exit("faults: the wine server with the library did not start")
            time.sleep(0.05)
        subprocess.call(["wine", "wineboot"], env=self.env, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)

    def stop(self):
        """Ends the server with the library and starts the prefix's own again."""
        if self.server:
            subprocess.call(["wineserver", "-k"], env=self.plain, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.server.wait(timeout=120)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
            self.server = None
        subprocess.call(["wineserver", "-p"], env=self.plain, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.call(["wine", "wineboot"], env=self.plain, stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)

    def set(self, line):
        self.gen = getattr(self, "gen", 0) + 1
        with open(self.control + ".new", "w") as f:
            f.write("py%d %s\n" % (self.gen, line))
        os.replace(self.control + ".new", self.control)

    def run(self, args, env=None):
        return subprocess.run(["wine", args.exe] + list(env or []), env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600)


# ---- States of the drive --------------------------------------------------------------

def lay_out(drive_c, start):
    for name in os.listdir(drive_c):
        if relevant(name):
            shutil.rmtree(os.path.join(drive_c, name), ignore_errors=True)
    for dname, (mode, files) in start.items():
        path = os.path.join(drive_c, dname)
        os.makedirs(path)
        for name, data in files.items():
            write_installed(os.path.join(path, name), data)
        if mode is not None:
            os.chmod(path, mode)


def snapshot(drive_c):
    """The relevant folders of C: as they are: {folder: (mode or None, {name: data})}."""
    out = {}
    for dname in sorted(os.listdir(drive_c)):
        if not relevant(dname):
            continue
        path = os.path.join(drive_c, dname)
        files = {}
        for name in sorted(os.listdir(path)):
            with open(os.path.join(path, name), "rb") as f:
                files[name] = f.read()
        out[dname] = (OPEN if os.stat(path).st_mode & 0o002 else None, files)
    return out


# ---- Recording -----------------------------------------------------------------------

def try_once(args, wine, source):
    r = wine.run(args, ["--try", winpath(source) + "\\"])
    return r.returncode, r.stdout.decode("utf-8", "replace")


def record(args, wine, start, name):
    """The calls of one run from the distribution folder on the drive laid out
    as `start`: [(kind, n, path below C:\\ or of the source)]."""
    lay_out(wine.drive_c, start)
    log = os.path.join(args.work, name + ".calls")
    if os.path.exists(log):
        os.remove(log)
    wine.set("record " + log)
    code, out = try_once(args, wine, args.dist)
    wine.set("off")
    calls = []
    if os.path.exists(log):
        with open(log) as f:
            for line in f:
                kind, n, path = line.rstrip("\n").split(" ", 2)
                calls.append((kind, int(n), short(wine, args, path)))
    with open(os.path.join(args.work, name + ".ops"), "w") as f:
        f.write("exit code %d\n%s\n" % (code, out))
        f.write("".join("%s %d %s\n" % c for c in calls))
    if not any(k in ("rename", "creat") for k, _, _ in calls) or not any(k == "write" for k, _, _ in calls):
        sys.exit("faults: the %s run shows no rename, creation or write: the library is not in the wine server "
                 "and the program (see %s)" % (name, log))
    return calls


def short(wine, args, path):
    """A call's path as C:/... (or dist/...) with "/./" and the prefix's spellings gone."""
    path = path.replace("/./", "/")
    for long_, s in ((os.path.join(wine.prefix, "dosdevices", "c:"), "C:"), (wine.drive_c, "C:"),
                     (os.path.join(wine.prefix, "dosdevices", "z:") + os.path.realpath(args.dist), "dist"),
                     (os.path.realpath(args.dist), "dist")):
        if path == long_ or path.startswith(long_ + "/"):
            return s + path[len(long_):].rstrip("/") if path != long_ + "/" else s + "/"
    return path


def is_folder(path):
    """C:/Torvex, C:/Torvex.tvx....tmp, a folder moved aside, C:/ itself."""
    return path.startswith("C:") and path.count("/") <= 1 and not path.startswith("C:/Torvex/")


# ---- The cases -----------------------------------------------------------------------

# The error each kind of call is refused with (Wine turns the errno into it):
#   open   EAGAIN -> ERROR_SHARING_VIOLATION: another program holds the file
#          (or, for a folder's rename, the folder) without sharing it
#   creat  EACCES -> ERROR_ACCESS_DENIED: the name is that of a file deleted
#          while a scanner still holds it (delete pending)
#   link   EACCES -> ERROR_ACCESS_DENIED: as for a creation
#   rename EACCES -> ERROR_ACCESS_DENIED: a folder with a file open inside, a
#          file held, a running program's file
#   mkdir  ENOSPC -> ERROR_DISK_FULL
#   write  ENOSPC -> ERROR_DISK_FULL
#   fsync  ENOSPC -> ERROR_DISK_FULL
#   read   EIO    -> ERROR_NOT_READY: the medium of the distribution (or of
#          C:) cannot be read
# Deletions are not refused here: Wine deletes a file when its last handle
# closes, in the server, and never tells the program; on Windows a delete
# that is refused is refused at the open for deletion, which is refused here.
CASES = {"open": errno.EAGAIN, "creat": errno.EACCES, "link": errno.EACCES, "rename": errno.EACCES,
         "mkdir": errno.ENOSPC, "write": errno.ENOSPC, "fsync": errno.ENOSPC, "read": errno.EIO}
PASSING = 3  # refusals before a passing hold lets go


CLIENT = ("read", "write", "fsync")


def asks_to_change(calls, i):
    """Whether the open calls[i] is one that asks for the right to delete or
    rename what it opens (Folder::Rename, Folder::Delete, the check before an
    old copy is linked): the next call on a file, past the program's own calls
    and the looks at other folders, renames or deletes the same path; or it
    opens the same path again to link it. Only such an open meets a hold
    that shares reading and writing but not deletion, as a virus scanner's;
    an open for a look at the attributes (an existence check) is never
    refused for sharing on Windows."""
    path = calls[i][2]
    rest = [c for c in calls[i + 1:] if c[0] not in CLIENT and not (c[0] == "open" and is_folder(c[2]) and c[2] != path)]
    if rest and rest[0][0] in ("rename", "unlink", "rmdir") and rest[0][2] == path:
        return True
    return len(rest) > 1 and rest[0] == ("open", rest[0][1], path) and rest[1][0] == "link" and rest[1][2] == path


def data_open(path):
    """An open for reading or writing the contents: the journals, the
    distribution's files. Another program that holds one without sharing
    (or is still writing it) refuses it."""
    return path.startswith("dist/") or re.search(r"/TorvexSetup\.(journal|exchange)$", path) is not None


def plan(calls, recovery):
    """(variant, kind, n, errno, times, label) for one workload's calls."""
    out = []
    for i, (kind, n, path) in enumerate(calls):
        if kind not in CASES:
            continue
        label = "%s %s" % (kind, path)
        changing = kind == "open" and asks_to_change(calls, i)
        if kind == "open" and not changing and not data_open(path):
            continue  # a look: no hold refuses it
        out.append(("once", kind, n, CASES[kind], 1, label))
        # A hold that passes: a virus scanner looking at the file, or at a
        # file in the folder, for a moment.
        if kind == "rename" or changing:
            out.append(("passing", kind, n, CASES[kind], PASSING, label))
        # Held for good: the folders' renames; the deletes of a recovery.
        deleting = changing and any(k in ("unlink", "rmdir") and p == path for k, _, p in calls[i + 1:i + 6])
        if (kind == "rename" or changing) and (is_folder(path) or (recovery and deleting)):
            out.append(("forgood", kind, n, CASES[kind], 0, label))
    return out


def through_setup(cases):
    """The cases also run through Setup.exe: of each workload, every one
    that refuses a folder's rename (once, passing and for good), and the
    first disk full on a write."""
    out, full = [], set()
    for name, c in cases:
        variant, kind, _, _, _, label = c
        path = label.split(" ", 1)[1]
        if kind in ("rename", "open") and is_folder(path) and (kind == "rename" or variant != "once"):
            out.append((name, c))
        elif kind == "write" and name not in full:
            full.add(name)
            out.append((name, c))
    return out


def write_plan(args, starts, cases):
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
    for name, (earlier, view) in starts.items():
        lines.append("start %s %d" % (name, earlier))
        for dname, (mode, files) in sorted(view.items()):
            lines.append("folder %s %s" % ("-" if mode is None else "%o" % mode, dname))
            lines += ["file %s %s" % (n, blob(d)) for n, d in sorted(files.items())]
    for name, (variant, kind, n, err, times, label) in cases:
        lines.append("case %s %s %s %d %d %d - %s" % (name, variant, kind, n, err, times, label))
    for name, (variant, kind, n, err, times, label) in through_setup(cases):
        lines.append("setup %s %s %s %d %d %d - %s" % (name, variant, kind, n, err, times, label))
    with open(os.path.join(args.work, "plan.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


# ---- The workloads -------------------------------------------------------------------

NONE, IN_PLACE, EXCHANGED = 0, 1, 2


def prepare(args, wine, start, control, name):
    """The state a run leaves on `start` with the library doing `control`."""
    lay_out(wine.drive_c, start)
    wine.set(control)
    code, out = try_once(args, wine, args.dist)
    wine.set("off")
    state = snapshot(wine.drive_c)
    with open(os.path.join(args.work, name + ".prepared"), "w") as f:
        f.write("%s\nexit code %d\n%s\n" % (control, code, out))
        f.write("".join("%s: %s\n" % (d, " ".join(sorted(files))) for d, (_, files) in state.items()))
    return state


def index_of(calls, kind, pattern, which=0):
    found = [n for k, n, p in calls if k == kind and re.search(pattern, p)]
    if not found:
        sys.exit("faults: no %s of %s recorded" % (kind, pattern))
    return found[which]


def workloads(args, wine):
    """{name: (what was installed before, start state)} and each one's calls."""
    old = dict(zip(NAMES, OLD))
    starts = {"first": (NONE, {}), "reinstall": (IN_PLACE, {TARGET: (None, old)}),
              "exchange": (EXCHANGED, {TARGET: (OPEN, old)})}
    calls = {name: record(args, wine, view, name) for name, (_, view) in starts.items()}
    log = os.path.join(args.work, "prepare.log")
    # A first installation killed as it records its new names (every copy
    # staged); a reinstall killed as it writes its commit (every copy in
    # place); an exchange whose new folder was refused its rename for good
    # (the old folder moved aside, no C:\Torvex).
    journal = r"^C:/Torvex/TorvexSetup\.journal$"
    kill_first = index_of(calls["first"], "write", journal, 0)
    kill_reinstall = index_of(calls["reinstall"], "write", journal, -1)
    into_place = index_of(calls["exchange"], "rename", r"^C:/Torvex\.tvx[0-9A-Fa-f]{4}\.tmp$", -1)
    for name, base, control in (
            ("recovery-first", "first", "kill %s write %d" % (log, kill_first)),
            ("recovery-reinstall", "reinstall", "kill %s write %d" % (log, kill_reinstall)),
            ("recovery-exchange", "exchange", "fault %s rename %d %d 0" % (log, into_place, errno.EACCES))):
        state = prepare(args, wine, starts[base][1], control, name)
        starts[name] = (starts[base][0], state)
        calls[name] = record(args, wine, state, name)
    # Many new folders beside C:\Torvex: the committed one of the exchange
    # above, and seven that an exchange killed as it staged its files left
    # (each to be removed): a recovery that looks at some of them only leaves
    # the others, whatever order the folder lists them in.
    staging = index_of(calls["exchange"], "write", r"^C:/Torvex\.tvx[0-9A-Fa-f]{4}\.tmp/tvx", 1)
    killed = prepare(args, wine, starts["exchange"][1], "kill %s write %d" % (log, staging), "exchange-killed")
    made = [d for d in killed if d != TARGET]
    if len(made) != 1:
        sys.exit("faults: the exchange killed as it staged left %d new folders" % len(made))
    crowded = dict(starts["recovery-exchange"][1])
    taken = {d.lower() for d in crowded}
    n = 0
    while len(crowded) < len(starts["recovery-exchange"][1]) + 7:
        n += 1
        name = "Torvex.tvx%04X.tmp" % n
        if name.lower() not in taken:
            crowded[name] = killed[made[0]]
    starts["recovery-crowded"] = (EXCHANGED, crowded)
    calls["recovery-crowded"] = record(args, wine, crowded, "recovery-crowded")
    return starts, calls


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--lib", required=True)
    args, rest = ap.parse_known_args()
    began = time.time()
    for bits in ("x86_64-linux-gnu", "i386-linux-gnu"):
        if not os.path.exists(args.lib.replace("$LIB", "lib/" + bits)):
            sys.exit("faults: %s is not built for %s" % (args.lib, bits))
    shutil.rmtree(args.work + "/run", ignore_errors=True)
    args.work = os.path.join(args.work, "run")
    os.makedirs(os.path.join(args.work, "blobs"))
    args.dist = os.path.join(args.work, "dist")
    os.makedirs(args.dist)
    for i, n in enumerate(NAMES):
        with open(os.path.join(args.dist, n), "wb") as f:
            f.write(NEW[i])

    wine = Wine(args)
    try:
        wine.start()
        idle = subprocess.Popen(["wine", args.exe, "--idle"], env=wine.env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            starts, calls = workloads(args, wine)
            cases = []
            # FAULTS_WORKLOADS=a,b: the cases of those workloads alone (to try a change quickly).
            only = [w for w in os.environ.get("FAULTS_WORKLOADS", "").split(",") if w]
            for name in starts:
                if only and name not in only:
                    continue
                planned = plan(calls[name], name.startswith("recovery"))
                if name == "recovery-crowded":  # the run as it is, and its folders' renames held for a moment
                    planned = [("none", "none", 0, 0, 0, "no refusal")] + [
                        c for c in planned if c[0] == "passing" and c[1] == "rename" and is_folder(c[5].split(" ", 1)[1])]
                cases += [(name, c) for c in planned]
                counted = {}
                for c in planned:
                    counted[c[0]] = counted.get(c[0], 0) + 1
                print("faults: %-20s %3d calls, %3d cases (%s)" % (
                    name, len(calls[name]), len(planned), ", ".join("%s %d" % kv for kv in sorted(counted.items()))))
            write_plan(args, starts, cases)
            print("faults: %d cases, recorded and planned in %.1f s" % (len(cases), time.time() - began))
            sys.stdout.flush()
            env = dict(wine.env, FAULTS_PLAN=winpath(os.path.join(args.work, "plan.txt")),
                       FAULTS_CONTROL=winpath(wine.control), FAULTS_SOURCE=winpath(args.dist) + "\\")
            code = subprocess.call(["wine", args.exe] + rest, env=env, stdin=subprocess.DEVNULL)
        finally:
            idle.stdin.close()
            idle.wait()
    finally:
        wine.stop()
    print("faults: done in %.1f s" % (time.time() - began))
    sys.exit(code)


if __name__ == "__main__":
    main()
