#!/usr/bin/env python3
"""Where start-up's and the installation run's time goes, step by step: the
profile's table (Markdown) from Wine's traces of the bench driver's runs.

usage: profile.py STARTUP_TRACE INSTALL_TRACE PLAIN_RUNS
       profile.py --self-check

The traces are what Wine wrote with WINEDEBUG=+timestamp,+pid,+loaddll,+relay
and the relay restricted to the calls below (scripts/profile.sh sets that
up): each line begins with the time in milliseconds, the process and the
thread. A run is the driver's CreateProcessA up to the driver seeing what it
waits for; its steps end at the first line after the step before that
matches the step's mark. A mark that a program never shows ends its step
where the step before ended: that step costs it nothing. Only calls made by
the program itself count (the return address in its image, 0x004xxxxx),
and for the driver only the driver's own process.

Each step is given as the trimmed mean over the runs (the mean of the
middle half, a quarter of the runs at either end left out: means add up to
the whole, medians do not; the timestamps have a resolution of 1 ms, which
the mean over many runs averages out; and a run that met a disk busy with
something else, as a shared machine's often does, would pull a plain mean
far off), for Setup.exe and for its
floor, and the difference with a 95 % bootstrap interval of its trimmed mean
from the per-round differences (the k-th run of each program ran in the
same round). The first round is a warm-up and is left out, as the bench
does. PLAIN_RUNS holds the driver's lines of the same runs without the
trace: the table says what the trace itself adds.
"""
import random
import re
import statistics
import sys

RESAMPLES = 4000
SEED = 22

LINE = re.compile(r"^\s*(\d+)\.(\d{3}):([0-9a-f]+):([0-9a-f]+):(.*)$")
OWN_CALL = re.compile(r"ret=004[0-9a-f]{5}$")  # made from the executable's own image


class Event:
    __slots__ = ("t", "pid", "tid", "text")

    def __init__(self, t, pid, tid, text):
        self.t, self.pid, self.tid, self.text = t, pid, tid, text


def call(name, *, own=True, having=None):
    """The mark of a call of `name` (module.Function; the function a regular
    expression, case-insensitive) made by the program itself, whose line
    holds `having` (a regular expression) if given."""
    pattern = re.compile(r"^Call [A-Za-z0-9_]+\.(?:%s)\(" % name, re.I)
    holds = re.compile(having) if having else None

    def match(e, run):
        if not pattern.match(e.text) or (own and not OWN_CALL.search(e.text)):
            return False
        return holds is None or bool(holds.search(e.text))

    return match


def ret(name):
    """The mark of the first return of an own call of `name`."""
    back = re.compile(r"^Ret  [A-Za-z0-9_]+\.(?:%s)\(" % name, re.I)

    def match(e, run):
        return bool(back.match(e.text)) and bool(OWN_CALL.search(e.text))

    return match


def ret_of(name, having):
    """The return of the first own call of `name` whose arguments hold `having`
    (the same thread, the same return address)."""
    forth = call(name, having=having)
    back = ret(name)

    def match(e, run):
        if run.pending is None:
            if forth(e, run):
                run.pending = (e.tid, e.text[e.text.rindex("ret="):])
            return False
        return back(e, run) and e.tid == run.pending[0] and e.text.endswith(run.pending[1])

    return match


def loaded(suffix):
    def match(e, run):
        if "trace:loaddll:" not in e.text or '"' not in e.text:
            return False
        return e.text.lower().split('"')[1].endswith(suffix)

    return match


def thread_start(main):
    """The start of the process's main thread (its entry point), or of another thread."""
    def match(e, run):
        return e.text.startswith("Starting thread proc") and (e.tid == run.main_tid) == main

    return match


def driver(name, having=None):
    """A call of the driver's own."""
    inner = call(name, having=having)

    def match(e, run):
        return e.pid == run.driver and inner(e, run)

    return match


def first_of(*marks):
    def match(e, run):
        return any(m(e, run) for m in marks)

    return match


FILE_CALL = call("CreateFileW|CopyFileW|CreateDirectoryW|NtCreateFile")

# The steps, in order: (what it is, the mark of its end, and optionally a
# mark that, seen first, says the program has no such step). The driver's
# marks are its own calls; the others, the measured program's.
FORM = r'L?"(TForm1|WindowFloor)"'  # the main window's class
STARTUP = [
    ("the process made, the executable mapped", loaded(".exe")),
    ("the system DLLs loaded and started, up to the entry point", thread_start(True)),
    ("the runtime's and the program's start before the first window (the display driver loads here)",
     call("LoadIcon[AW]|RegisterClass[AW]")),
    ("the icon and the taskbar window (the first window: the display's own start)",
     ret_of("CreateWindowEx[AW]", r'L?"(TApplication|FloorApp)"')),
    ("the form's class and its place on the screen",
     call("CreateWindowEx[AW]", having=FORM)),
    ("the form's window made", ret_of("CreateWindowEx[AW]", FORM)),
    ("the fonts and the seven controls (the common controls load with the first)",
     call("SetWindowText[AW]|ShowWindow")),
    ("the path texts set (FormCreate)", call("ShowWindow")),
    ("the form shown (or seen by the driver while it is shown)", first_of(ret("ShowWindow"), driver("WaitForInputIdle"))),
    ("until the driver sees it (the taskbar window shown; the driver polls every 2 ms)",
     driver("WaitForInputIdle")),
]
STARTUP_BEGIN = driver("CreateProcessA")

INSTALL = [
    ("the announcement closed, the worker thread started", thread_start(False), FILE_CALL),
    ("the lock taken", ret("CreateMutexW"), FILE_CALL),
    ("the recovery's look, the folder made and checked, the plan and the journal",
     call("CreateFileW|CopyFileW", having="Torvex.exe")),
    ("the four copies staged, flushed behind the copying, the record before the names",
     first_of(call("NtSetInformationFile", having=r",0000000a\)"), call("MoveFileExW"))),
    ("the copies moved to their names, the folder flushed, the commit, the journal deleted",
     first_of(call("NtSetInformationFile", having=r",0000000d\)"), call("DeleteFileW"))),
    ("until the tool's start", call("ShellExecuteW|ShellExecuteExW")),
    ("the tool's start (the shell)", ret("ShellExecuteW|ShellExecuteExW")),
    ("the worker's end, the window closed", call("PostQuitMessage")),
    ("the process ended, until the driver sees it", driver("GetExitCodeProcess")),
]
INSTALL_BEGIN = first_of(driver("PostMessageA", having=",00000111,"), driver("SetEvent"))


class Run:
    def __init__(self, name, driver_pid, pid):
        self.name, self.driver, self.pid = name, driver_pid, pid
        self.main_tid = None
        self.events = []
        self.pending = None


def parse(path):
    """The runs of one trace, in the order they ran: each with the lines of
    its process and the driver's own from its start to the next one's."""
    driver_pid = None
    runs = []
    by_pid = {}
    started = None  # the driver's CreateProcessA whose process is not seen yet
    with open(path, errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            t = int(m.group(1)) * 1000 + int(m.group(2))
            pid, tid, text = m.group(3), m.group(4), m.group(5)
            if driver_pid is None:
                if "trace:loaddll:" in text and "benchdriver.exe" in text.lower():
                    driver_pid = pid
                continue
            e = Event(t, pid, tid, text)
            if pid == driver_pid:
                if re.match(r"^Call [A-Za-z0-9_]+\.CreateProcessA\(", text, re.I):
                    started = e
                elif runs:
                    runs[-1].events.append(e)
                continue
            if pid not in by_pid and started is not None and "trace:loaddll:" in text and '.exe"' in text.lower():
                image = text.split('"')[1].replace("\\\\", "\\").rsplit("\\", 1)[-1].lower()
                run = Run(image[:-4], driver_pid, pid)
                run.main_tid = tid
                run.events.append(started)
                by_pid[pid] = run
                runs.append(run)
                started = None
            run = by_pid.get(pid)
            if run is not None:
                run.events.append(e)
    return runs


def hits(run, mark):
    """The indices of the run's events that `mark` matches, in one pass (a
    mark may keep state from one line to the next, as ret_of does)."""
    run.pending = None
    return [k for k, e in enumerate(run.events) if mark(e, run)]


def steps_of(run, begin, steps):
    """The duration of each step of one run (ms), or None when the run lacks
    its beginning or its last step's end. A step ends at the first line at or
    after the end of the step before that its mark matches."""
    events = run.events
    start = next(iter(hits(run, begin)), None)
    if start is None:
        return None
    j = start
    out = []
    for step in steps:
        end = next((k for k in hits(run, step[1]) if k >= j), None)
        stopper = step[2] if len(step) > 2 else None
        if end is not None and stopper is not None:
            stop = next((k for k in hits(run, stopper) if k >= j), None)
            if stop is not None and stop < end:
                end = None  # the program has no such step
        if end is None:
            if step is steps[-1]:
                return None
            out.append(0.0)
            continue
        out.append(float(events[end].t - events[j].t))
        j = end
    return out


TRIM = 0.25  # the share of the runs left out at either end


def trimmed_mean(xs, trim=TRIM):
    """The mean of xs without the lowest and the highest `trim` of them."""
    xs = sorted(xs)
    k = int(len(xs) * trim)
    kept = xs[k:len(xs) - k] or xs
    return sum(kept) / len(kept)


def mean_interval(xs, resamples=RESAMPLES, seed=SEED):
    """A 95 % bootstrap interval of the trimmed mean of xs."""
    n = len(xs)
    if n < 2:
        return (xs[0], xs[0]) if xs else (0.0, 0.0)
    rng = random.Random(seed)
    means = sorted(trimmed_mean(rng.choices(xs, k=n)) for _ in range(resamples))
    return means[int(0.025 * (resamples - 1))], means[int(0.975 * (resamples - 1))]


def spread(xs):
    if len(xs) < 2:
        return xs[0] if xs else 0.0, xs[0] if xs else 0.0
    q = statistics.quantiles(xs, n=4, method="inclusive")
    return q[0], q[2]


def table(title, runs, begin, steps, subject, floor, plain):
    """One program against its floor, step by step."""
    per = {subject: [], floor: []}
    for run in runs:
        if run.name in per:
            s = steps_of(run, begin, steps)
            if s is not None:
                per[run.name].append(s)
    # The first run of each program is the warm-up.
    a, b = per[subject][1:], per[floor][1:]
    n = min(len(a), len(b))
    print(f"{title}: {subject}.exe against {floor}.exe, {n} rounds traced. Each step: the trimmed mean over "
          "the runs (the middle half), in brackets the middle half of the runs; the difference's 95 % interval "
          "(bootstrap).")
    print()
    print(f"| step | {subject}.exe | {floor}.exe | difference | 95 % interval |")
    print("|---|--:|--:|--:|--:|")
    if n == 0:
        print("| (no complete runs) | | | | |")
        return
    a, b = a[:n], b[:n]
    for k, step in enumerate(steps):
        what = step[0]
        xa = [r[k] for r in a]
        xb = [r[k] for r in b]
        d = [p - q for p, q in zip(xa, xb)]
        lo, hi = mean_interval(d)
        qa, qb = spread(xa), spread(xb)
        print(f"| {what} | {trimmed_mean(xa):.1f} ms ({qa[0]:.0f}–{qa[1]:.0f}) | "
              f"{trimmed_mean(xb):.1f} ms ({qb[0]:.0f}–{qb[1]:.0f}) | {trimmed_mean(d):+.1f} ms | "
              f"{lo:+.1f} to {hi:+.1f} |")
    ta = [sum(r) for r in a]
    tb = [sum(r) for r in b]
    d = [p - q for p, q in zip(ta, tb)]
    lo, hi = mean_interval(d)
    print(f"| **the whole, traced** | {trimmed_mean(ta):.1f} ms | {trimmed_mean(tb):.1f} ms | "
          f"{trimmed_mean(d):+.1f} ms | {lo:+.1f} to {hi:+.1f} |")
    if plain:
        pa, pb = plain.get(subject, []), plain.get(floor, [])
        if pa and pb:
            m = min(len(pa), len(pb))
            d = [p - q for p, q in zip(pa[:m], pb[:m])]
            lo, hi = mean_interval(d)
            print(f"| the whole, the same runs without the trace (the driver's measure) | "
                  f"{trimmed_mean(pa):.1f} ms | {trimmed_mean(pb):.1f} ms | {trimmed_mean(d):+.1f} ms | "
                  f"{lo:+.1f} to {hi:+.1f} |")
    print()


def plain_runs(path, mode):
    """program -> [ms] of the untraced driver's lines of `mode`, by round."""
    out = {}
    try:
        with open(path) as f:
            for line in f:
                p = line.split()
                if p and p[0] == mode:
                    out.setdefault(p[1], []).append(float(p[2]))
    except OSError:
        pass
    return out


def _self_check():
    import os
    import tempfile

    # Two rounds (a warm-up and one more) of a program and its floor; the
    # program's second step takes 5 ms longer, a step of its own 3 ms.
    lines = ['1.000:0010:0014:trace:loaddll:build_module Loaded L"Z:\\\\b\\\\BenchDriver.exe" at 00400000: native']
    t = 2000

    def run(exe, pid, extra, own):
        nonlocal t
        out = [f"{t // 1000}.{t % 1000:03d}:0010:0014:Call KERNEL32.CreateProcessA(0 \"x\") ret=00401000"]
        t += 10
        out.append(f'{t // 1000}.{t % 1000:03d}:{pid}:0001:trace:loaddll:build_module Loaded L"Z:\\\\d\\\\{exe}" at 00400000: native')
        t += 20 + extra
        out.append(f"{t // 1000}.{t % 1000:03d}:{pid}:0001:Starting thread proc 00401000 (arg=0)")
        out.append(f"{t // 1000}.{t % 1000:03d}:{pid}:0001:Call user32.LoadIconW(0) ret=7b000000")  # not its own
        t += 4
        out.append(f"{t // 1000}.{t % 1000:03d}:{pid}:0001:Call user32.RegisterClassW(0) ret=00401234")
        if own:
            out.append(f"{t // 1000}.{t % 1000:03d}:{pid}:0001:Call user32.CreateWindowExW(0,L\"TApplication\") ret=00405000")
            t += own
            out.append(f"{t // 1000}.{t % 1000:03d}:{pid}:0001:Ret  user32.CreateWindowExW() retval=1 ret=00405000")
        t += 1
        out.append(f"{t // 1000}.{t % 1000:03d}:0010:0014:Call user32.WaitForInputIdle(0,0) ret=00401100")
        t += 100
        return out

    for k in range(2):
        lines += run("Setup.exe", f"002{k}", 5, 3)
        lines += run("WindowFloor.exe", f"003{k}", 0, 0)
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("\n".join(lines) + "\n")
        path = f.name
    try:
        runs = parse(path)
        assert [r.name for r in runs] == ["setup", "windowfloor"] * 2, [r.name for r in runs]
        s = steps_of(runs[2], STARTUP_BEGIN, STARTUP)
        f_ = steps_of(runs[3], STARTUP_BEGIN, STARTUP)
        # made, DLLs, start, taskbar window, ..., the driver
        assert s[:4] == [10.0, 25.0, 4.0, 3.0], s
        assert f_[:4] == [10.0, 20.0, 4.0, 0.0], f_
        assert sum(s) == 10 + 25 + 4 + 3 + 1 and sum(f_) == 10 + 20 + 4 + 1, (s, f_)
    finally:
        os.unlink(path)
    lo, hi = mean_interval([1.0, 2.0, 3.0, 4.0] * 10)
    assert lo < 2.5 < hi, (lo, hi)
    # A few runs far off do not move the trimmed mean.
    assert trimmed_mean([10.0] * 7 + [1000.0, 2000.0, 0.0]) == 10.0
    assert trimmed_mean([1.0, 2.0, 3.0]) == 2.0
    print("profile: self-check passed")


def main(argv):
    if argv[1:] == ["--self-check"]:
        _self_check()
        return 0
    if len(argv) != 4:
        print(__doc__)
        return 2
    startup, install, plain = argv[1:4]
    table("Start-up, from CreateProcess to the window seen", parse(startup), STARTUP_BEGIN, STARTUP,
          "setup", "windowfloor", plain_runs(plain, "startup"))
    table("The installation run, from the go (the announcement's OK, the floor's signal) to the end seen",
          parse(install), INSTALL_BEGIN, INSTALL, "setup", "durablefloor", plain_runs(plain, "install"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
