#!/usr/bin/env python3
"""Records what a program under Wine does to the files of one folder.

Under Wine, a program's file calls are split between its own process (reads,
writes, flushes, truncations) and the wine server (creations, links, renames,
deletions). This runs the program under strace, the prefix's wine server
attached too, and turns the log into one list of operations on the folder, in
the order they took effect:

    ('mkdir', '')                  the folder itself was created
    ('rmdir', '')
    ('create', name)               a new, empty file
    ('trunc', name, length)        its length set (O_TRUNC, ftruncate)
    ('write', name, offset, data)
    ('fsync', name)                its data and metadata flushed ('' the folder's entries)
    ('link', old, new)             a second name
    ('rename', old, new)
    ('unlink', name)

Names are plain names in the folder. A recording of a tree (Parser's
`within`) names everything by its path below the folder instead, with "/",
for the entries at its top whose name `within` accepts and all inside them:
('mkdir', 'Torvex'), ('rename', 'Torvex', 'Torvex (vorher ...)'),
('write', 'Torvex/Torvex.exe', ...); its own flush is ('fsync', '').
Calls through directory descriptors
(openat, renameat2, linkat, unlinkat with a dirfd), relative paths after
chdir/fchdir, and positions from lseek/read/write are all followed.

    python3 scripts/fstrace.py FOLDER -- wine Program.exe ARGS   prints the operations
"""
import os
import re
import subprocess
import sys

SYSCALLS = (r"open|openat|openat2|creat|mkdir|mkdirat|rmdir|link|linkat|rename|renameat|renameat2|unlink|"
            r"unlinkat|write|pwrite64|writev|pwritev2?|ftruncate(64)?|truncate(64)?|fallocate|fsync|fdatasync|"
            r"chdir|fchdir|lseek|_llseek|read|pread64|readv|preadv2?|close|dup|dup2|dup3|fcntl(64)?")


def wineserver_pid(prefix):
    """The wine server that serves `prefix`: it works in server-<dev>-<inode> of the prefix."""
    st = os.stat(prefix)
    want = "server-%x-%x" % (st.st_dev, st.st_ino)
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            comm = open("/proc/%s/comm" % p).read().strip()
            cwd = os.readlink("/proc/%s/cwd" % p)
        except OSError:
            continue
        if comm.startswith("wineserver") and os.path.basename(cwd) == want:
            return int(p)
    return None


def record(command, log, prefix=None):
    """Runs `command` under strace (the wine server of `prefix` attached);
    returns its exit code. The log lists every traced call with the data
    written."""
    cmd = ["strace", "-I1", "-f", "-qq", "-ttt", "-T", "-y", "-s", "0", "-e", "write=all", "-e", "trace=/^(%s)$" % SYSCALLS,
           "-o", log]
    if prefix:
        pid = wineserver_pid(prefix)
        if pid is None:
            raise RuntimeError("no wine server runs for " + prefix)
        cmd += ["-p", str(pid)]
    code = subprocess.call(cmd + ["--"] + command, stdin=subprocess.DEVNULL)
    if prefix:
        with open(log, errors="replace") as f:
            if not any(line.startswith("%d " % pid) for line in f):
                raise RuntimeError("strace could not follow the wine server (pid %d)" % pid)
    return code


def run_and_detach(command):
    """`command` wrapped so that, once it ends, strace (its parent) is told
    to detach from everything it traces (the wine server goes on)."""
    return ["sh", "-c", '"$@"; rc=$?; kill -INT $PPID; exit $rc', "sh"] + command


# ---- Parsing the log ------------------------------------------------------------------------

LINE = re.compile(r"^(\d+)\s+[\d.]+\s+(.*)$")
DUMP = re.compile(r"^ \| [0-9a-f]{5}  ((?:[0-9a-f]{2} {1,2}){1,16})")
DONE = re.compile(r"^(.*)\) += (-?\d+|\?)(?:<(.*?)>)?(?: [A-Z].*?)?(?: <[\d.]+>)?$")


def split_args(s):
    """The top-level arguments of a call as strace prints them."""
    out, cur, depth, i, n = [], [], 0, 0, len(s)
    while i < n:
        c = s[i]
        if c == '"':
            j = i + 1
            while j < n and s[j] != '"':
                j += 2 if s[j] == "\\" else 1
            cur.append(s[i:j + 1])
            i = j + 1
            if s[i:i + 3] == "...":
                i += 3
            continue
        if c == "<" and cur and (cur[-1][-1:].isdigit() or cur[-1].endswith("AT_FDCWD")):
            j = s.find(">", i)
            while j != -1 and j + 1 < n and s[j + 1] not in ",)":  # a '>' inside the path
                j = s.find(">", j + 1)
            j = n - 1 if j == -1 else j
            cur.append(s[i:j + 1])
            i = j + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == "," and depth == 0:
            out.append("".join(cur).strip())
            cur = []
            i += 1
            continue
        cur.append(c)
        i += 1
    if "".join(cur).strip():
        out.append("".join(cur).strip())
    return out


def unquote(s):
    s = s[1:s.rindex('"')]
    return s.encode("latin-1", "backslashreplace").decode("unicode_escape").encode("latin-1").decode("utf-8", "replace")


def fd_of(arg):
    """(fd, path) of an argument such as 12</a/b> or AT_FDCWD</a>."""
    m = re.match(r"^(-?\d+|AT_FDCWD)(?:<(.*)>)?$", arg)
    if not m:
        return None, None
    return m.group(1), m.group(2)


class Parser:
    """Turns a strace log into the operations on one folder (see the top)."""

    def __init__(self, folder, aliases=(), within=None):
        self.folder = os.path.normpath(folder)
        self.within = within  # a tree: which names at the top count
        self.aliases = [(os.path.normpath(a), os.path.normpath(b)) for a, b in aliases]
        self.cwd = {}   # pid -> folder
        self.pos = {}   # (pid, fd) -> [path, position]
        self.ops = []

    def norm(self, path):
        path = os.path.normpath(path)
        for alias, real in self.aliases:
            if path == alias or path.startswith(alias + "/"):
                path = real + path[len(alias):]
        return path

    def resolve(self, pid, dirfd, path):
        """The full path of `path` given relative to `dirfd` (an fd argument) or the cwd."""
        if path.startswith("/"):
            return self.norm(path)
        base = None
        if dirfd is not None:
            fd, fdpath = fd_of(dirfd)
            if fdpath is not None:
                base = fdpath
                if fd == "AT_FDCWD":
                    self.cwd[pid] = fdpath
        if base is None:
            base = self.cwd.get(pid)
        if base is None:
            return None
        return self.norm(os.path.join(base, path))

    def name(self, path):
        """'' for the folder itself, its plain name for an entry in it, else None."""
        if path is None:
            return None
        if path.endswith(" (deleted)"):
            return None
        path = self.norm(path)
        if path == self.folder:
            return ""
        if self.within is not None:
            if not path.startswith(self.folder + "/"):
                return None
            rel = path[len(self.folder) + 1:]
            return rel if self.within(rel.split("/")[0]) else None
        if os.path.dirname(path) == self.folder:
            return os.path.basename(path)
        return None

    def position(self, pid, fd, path):
        # A file renamed while open keeps its position: the fd is the same
        # file under its new name (an fd is forgotten only when it is closed).
        p = self.pos.get((pid, fd))
        if p is None:
            p = self.pos[(pid, fd)] = [path, 0]
        p[0] = path
        return p

    def call(self, pid, call, args, ret, retpath, data):
        a = split_args(args)
        op = self.ops.append
        if call in ("open", "creat", "openat", "openat2"):
            if ret < 0:
                return
            if call == "openat" or call == "openat2":
                path, flags = self.resolve(pid, a[0], unquote(a[1])), a[2]
            else:
                path, flags = self.resolve(pid, None, unquote(a[0])), a[1] if call == "open" else "O_CREAT|O_TRUNC"
            self.pos[(pid, str(ret))] = [retpath or path, 0]
            n = self.name(path)
            if n and "O_CREAT" in flags:
                op(("creat", n, "O_TRUNC" in flags))
            elif n and "O_TRUNC" in flags:
                op(("trunc", n, 0))
            return
        if ret < 0:
            return
        if call in ("chdir",):
            self.cwd[pid] = self.resolve(pid, None, unquote(a[0]))
        elif call == "fchdir":
            fd, path = fd_of(a[0])
            if path:
                self.cwd[pid] = path
        elif call in ("mkdir", "mkdirat", "rmdir"):
            path = self.resolve(pid, a[0], unquote(a[1])) if call == "mkdirat" else self.resolve(pid, None, unquote(a[0]))
            n = self.name(path)
            if n == "" if self.within is None else n:
                op(("rmdir" if call == "rmdir" else "mkdir", n))
        elif call in ("unlink", "unlinkat"):
            path = self.resolve(pid, a[0], unquote(a[1])) if call == "unlinkat" else self.resolve(pid, None, unquote(a[0]))
            n = self.name(path)
            if n == "" and self.within is None:
                op(("rmdir", ""))
            elif n and self.within is not None and call == "unlinkat" and "AT_REMOVEDIR" in a[2]:
                op(("rmdir", n))
            elif n:
                op(("unlink", n))
        elif call in ("link", "linkat", "rename", "renameat", "renameat2"):
            if call in ("link", "rename"):
                old, new = self.resolve(pid, None, unquote(a[0])), self.resolve(pid, None, unquote(a[1]))
            else:
                old, new = self.resolve(pid, a[0], unquote(a[1])), self.resolve(pid, a[2], unquote(a[3]))
            kind = "link" if call.startswith("link") else "rename"
            if call == "renameat2" and len(a) > 4 and "RENAME_EXCHANGE" in a[4]:
                kind = "exchange"
            no, nn = self.name(old), self.name(new)
            if no and nn:
                op((kind, no, nn))
            elif nn:  # from elsewhere into the folder
                op(("creat", nn, True))
                op(("foreign", nn))
            elif no:  # out of the folder
                op(("unlink", no))
        elif call in ("truncate", "truncate64"):
            n = self.name(self.resolve(pid, None, unquote(a[0])))
            if n:
                op(("trunc", n, int(a[1])))
        else:
            fd, path = fd_of(a[0]) if a else (None, None)
            if fd is None or path is None:
                return
            n = self.name(path)
            p = self.position(pid, fd, path)
            if call in ("write", "writev"):
                if n:
                    op(("write", n, p[1], data[:ret]))
                p[1] += ret
            elif call in ("pwrite64", "pwritev", "pwritev2"):
                if n:
                    op(("write", n, int(a[-2] if call != "pwrite64" else a[3]), data[:ret]))
            elif call in ("read", "readv"):
                p[1] += ret
            elif call == "lseek":
                p[1] = ret
            elif call == "_llseek":
                p[1] = int(a[2].strip("[]"))
            elif call in ("ftruncate", "ftruncate64"):
                if n:
                    op(("trunc", n, int(a[1])))
            elif call in ("fsync", "fdatasync"):
                if n is not None:  # a file in the folder, or ("") the folder itself
                    op(("fsync", n))
            elif call == "close":
                # Descriptors belong to the process, the log names threads:
                # one thread may close what another one wrote (a file flushed
                # and closed by a thread of its own), and the number then
                # comes back for another file, often one received from the
                # wine server (no open in the log). So a close forgets that
                # file's position in every thread.
                for key in [k for k, v in self.pos.items() if k[1] == fd and v[0] == path]:
                    del self.pos[key]

    def parse(self, lines):
        pending = {}  # pid -> the start of an unfinished call
        last = None   # the call that the dump lines that follow belong to
        data = bytearray()

        def flush():
            if last:
                self.call(*last, bytes(data))

        for line in lines:
            line = line.rstrip("\n")
            m = DUMP.match(line)
            if m:
                data.extend(bytes.fromhex(m.group(1).replace(" ", "")))
                continue
            if line.startswith(" * "):  # writev: "* N bytes in buffer K"
                continue
            m = LINE.match(line)
            if not m:
                continue
            pid, body = m.group(1), m.group(2)
            if body.endswith("<unfinished ...>"):
                pending[pid] = body[:-len("<unfinished ...>")].rstrip()
                continue
            r = re.match(r"^<\.\.\. (\w+) resumed>(.*)$", body)
            if r:
                body = pending.pop(pid, r.group(1) + "(") + r.group(2)
            d = DONE.match(body)
            c = re.match(r"^(\w+)\((.*)$", d.group(1)) if d else None
            flush()
            last, data = None, bytearray()
            if not c or d.group(2) == "?":
                continue
            last = (pid, c.group(1), c.group(2), int(d.group(2)), d.group(3))
        flush()
        return self.ops


def wine_aliases(prefix):
    """Other spellings of the prefix's drives (dosdevices/c: for drive_c)."""
    out = []
    dev = os.path.join(prefix, "dosdevices")
    for d in os.listdir(dev) if os.path.isdir(dev) else ():
        out.append((os.path.join(os.path.realpath(dev), d), os.path.realpath(os.path.join(dev, d))))
        out.append((os.path.join(dev, d), os.path.realpath(os.path.join(dev, d))))
    out.append((prefix, os.path.realpath(prefix)))
    return out


def parse_log(log, folder, prefix, within=None):
    with open(log, encoding="utf-8", errors="replace") as f:
        return Parser(os.path.realpath(folder), wine_aliases(prefix), within).parse(f)


def describe(op):
    if op[0] == "write":
        return "write %s @%d +%d" % (op[1], op[2], len(op[3]))
    if op[0] == "fsync" and not op[1]:
        return "fsync (the folder)"
    if op[0] in ("rename", "exchange", "link") and " " in op[1] + op[2]:
        return "%s '%s' '%s'" % op
    return " ".join(str(x) for x in op)


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__)
    folder, command = sys.argv[1], sys.argv[3:]
    prefix = os.environ.get("WINEPREFIX")
    log = os.path.join(os.environ.get("TMPDIR", "/tmp"), "fstrace.%d.log" % os.getpid())
    code = record(run_and_detach(command), log, prefix)
    for op in parse_log(log, folder, prefix or "/"):
        print(describe(op))
    os.remove(log)
    sys.exit(code)
