#!/usr/bin/env python3
"""Reads the loader audit's log (tools/loader_audit) and lists, for each
process that loaded the GL driver, every call that may wait for the
dynamic loader's lock made by a thread other than the one loading the
driver, while the driver's dlopen was under way (from its call to its
return: mapping, relocation and constructors).

  report.py LOG

A line per call: when it began relative to the load's begin, the thread's
name and id, the call, what it was about (the symbol, the file, the
function that made it), and how long it took. Events the loader reports
itself (a search or a mapped object) carry one time only: the loader's
lock was held by then, so one logged just after the load's end most
likely waited for it."""
import collections
import os
import re
import subprocess
import sys

DRIVER = re.compile(r"(swrast_dri|libgallium[^/]*|[a-z0-9_]+_dri)\.so")
PAIRED = {"pthread_create", "__cxa_thread_atexit_impl", "dlsym", "dladdr", "dlopen",
          "backtrace", "backtrace_symbols"}
# Events the loader reports about itself: on the thread whose call it is.
LOADER = {"la_objsearch", "la_objopen", "la_activity"}
# How long after the load's end a loader event still counts as one that
# waited for it.
AFTER_END = 0.5
SYSTEM = re.compile(r"/(libc\.so|ld-linux|libstdc\+\+|libgcc_s|libqv_loader_wrap)")

Event = collections.namedtuple("Event", "t pid tid name event detail frames")


def read(path):
    with open(path, errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 6:
                continue
            try:
                yield Event(int(parts[0]) / 1e9, int(parts[1]), int(parts[2]), parts[3], parts[4],
                            parts[5], parts[6] if len(parts) > 6 else "")
            except ValueError:
                continue


_names = {}
_segments = {}


def address_in_file(path, offset):
    """A file offset -> its address in the file's own layout (what addr2line
    reads), through the program header of the segment that holds it."""
    if path not in _segments:
        rows = []
        try:
            out = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True,
                                 timeout=20).stdout
            for line in out.splitlines():
                f = line.split()
                if f and f[0] == "LOAD":
                    rows.append((int(f[1], 16), int(f[2], 16), int(f[4], 16)))
        except (OSError, subprocess.SubprocessError, ValueError):
            pass
        _segments[path] = rows
    for off, vaddr, size in _segments[path]:
        if off <= offset < off + size:
            return offset - off + vaddr
    return offset


def symbolise(frame):
    """'path+0xoff' -> the function's name (addr2line), or the file's base name."""
    if frame in _names:
        return _names[frame]
    m = re.match(r"(/.*)\+0x([0-9a-f]+)$", frame)
    name = frame
    if m:
        path, off = m.group(1), m.group(2)
        name = os.path.basename(path) + "+0x" + off
        try:
            address = address_in_file(path, int(off, 16))
            out = subprocess.run(["addr2line", "-f", "-C", "-e", path, hex(address)],
                                 capture_output=True, text=True, timeout=20).stdout.split("\n")
            if out and out[0] and out[0] != "??":
                fn = re.sub(r"\(.*", "", out[0].replace("(anonymous namespace)", "{anon}"))
                if len(fn) > 90:
                    fn = fn[:87] + "..."
                name = fn + " (" + os.path.basename(path) + ")"
        except (OSError, subprocess.SubprocessError):
            pass
    _names[frame] = name
    return name


def where(frames, count=3):
    """The first frames outside the C and C++ runtime, named."""
    ours = [f for f in frames.split(" ") if f and not SYSTEM.search(f)]
    return " < ".join(symbolise(f) for f in ours[:count])


def calls(events):
    """Enter/leave pairs per thread: (enter event, leave event or None)."""
    open_ = collections.defaultdict(list)
    out = []
    for e in events:
        if e.event not in PAIRED:
            continue
        key = (e.tid, e.event)
        if e.detail.startswith("enter"):
            open_[key].append(len(out))
            out.append([e, None])
        elif open_[key]:
            out[open_[key].pop()][1] = e
    return out


def report(path):
    # (thread, call, what, where) -> [count, longest, runs]
    summary = collections.OrderedDict()
    by_pid = collections.defaultdict(list)
    for e in read(path):
        by_pid[e.pid].append(e)
    loads = 0
    for pid, events in by_pid.items():
        events.sort(key=lambda e: e.t)
        # Each thread by its last name: as seen on its own lines, or given
        # by its maker (a handle names the latest thread that began with it).
        names = {}
        handles = {}
        for e in events:
            if e.name:
                names[e.tid] = e.name
            if e.event == "thread_begin":
                m = re.search(r"handle ([0-9a-f]+)", e.detail)
                if m:
                    handles[m.group(1)] = e.tid
            elif e.event == "thread_name":
                m = re.match(r"handle ([0-9a-f]+) (.*)", e.detail)
                if m and m.group(1) in handles:
                    names[handles[m.group(1)]] = m.group(2)[:15]
        command = next((e.detail for e in events if e.event == "audit_begin"), "?")
        road = re.search(r"--road \S*/([^/ ]+)\.road", command)
        signin = re.search(r"--sign-in \S+", command)
        run = road.group(1) if road else (signin.group(0).split(":")[0] if signin else command[:80])
        opened = [e for e in events if e.event == "la_objopen" and DRIVER.search(e.detail)]
        if not opened:
            continue
        driver = opened[0]
        pairs = calls(events)
        # The driver's own dlopen: the innermost one on its thread around its mapping.
        around = [p for p in pairs if p[0].event == "dlopen" and p[0].tid == driver.tid and
                  p[0].t <= driver.t and (p[1] is None or p[1].t >= driver.t)]
        if around:
            enter, leave = max(around, key=lambda p: p[0].t)
            begin = enter.t
            end = leave.t if leave else events[-1].t
            ended = leave is not None
            opened_by = enter.detail[len("enter "):]
        else:
            begin, end, ended = driver.t, events[-1].t, False
            opened_by = "(no dlopen seen)"
        loads += 1
        print("run %s (pid %d): %s loaded by [%s] tid %d for %.3f s%s" %
              (run, pid, opened_by, names.get(driver.tid, "?"), driver.tid, end - begin,
               "" if ended else " (its dlopen never returned)"))
        marks = [e for e in events if e.tid == driver.tid and e.event == "la_activity" and
                 begin <= e.t <= end]
        if marks:
            print("  its loader marks: " +
                  ", ".join("%s +%.3f s" % (e.detail, e.t - begin) for e in marks))
        rows = []
        for enter, leave in pairs:
            if enter.tid == driver.tid:
                continue
            stop = leave.t if leave else float("inf")
            if enter.t > end or stop < begin:
                continue
            what = enter.detail[len("enter"):].strip()
            took = ("took %.3f s" % (stop - enter.t)) if leave else "never returned"
            if enter.event == "pthread_create":
                number = re.search(r"start #\d+", enter.detail)
                made = [e for e in events if e.event == "thread_begin" and number and
                        re.search(re.escape(number.group(0)) + r"\b", e.detail)]
                what = ("thread %d [%s]" % (made[0].tid, names.get(made[0].tid, "?"))
                        if made else "a thread that had not begun by the log's end")
            rows.append((enter.t, enter.tid, enter.event, what, took, where(enter.frames)))
            key = (names.get(enter.tid, "?"), enter.event, re.sub(r"thread \d+ ", "thread ", what),
                   where(enter.frames, 2))
            entry = summary.setdefault(key, [0, 0.0, set()])
            entry[0] += 1
            entry[1] = max(entry[1], stop - enter.t)
            entry[2].add(run)
        for e in events:
            if e.tid == driver.tid or e.event not in LOADER or e.event == "la_activity":
                continue
            if begin <= e.t <= end:
                note = "during the load"
            elif end < e.t <= end + AFTER_END and ended:
                note = "%.3f s after the load's end: waited for it?" % (e.t - end)
            else:
                continue
            rows.append((e.t, e.tid, e.event, e.detail.split("\t")[0], note, ""))
            key = (names.get(e.tid, "?"), e.event, e.detail.split("\t")[0], note.split(":")[0])
            entry = summary.setdefault(key, [0, 0.0, set()])
            entry[0] += 1
            entry[2].add(run)
        rows.sort()
        if not rows:
            print("  no other thread made such a call during the load")
        for t, tid, call, what, took, frames in rows:
            line = "  +%7.3f s  [%s] tid %d  %s  %s  %s" % (t - begin, names.get(tid, "?"), tid,
                                                          call, what, took)
            if frames:
                line += "\n               from " + frames
            print(line)
    if not loads:
        print("no process loaded the GL driver in this log")
        return
    print("\nover all %d runs, by thread and call (count, longest, runs):" % loads)
    if not summary:
        print("  no other thread made such a call during a load")
    for (thread, call, what, frames), (count, longest, runs) in sorted(
            summary.items(), key=lambda kv: (-kv[1][1], kv[0])):
        longest_text = "%.3f s" % longest if longest != float("inf") else "never returned"
        print("  %3d x  [%s] %s  %s  longest %s  in %d run(s)%s" %
              (count, thread, call, what, longest_text, len(runs),
               ("\n           from " + frames) if frames else ""))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    report(sys.argv[1])
