#!/usr/bin/env python3
"""Watches running processes of one program, from outside, for threads
that wait for the dynamic loader's locks: a thread blocked in futex on an
address inside ld.so's writable data (where the loader keeps its locks)
waits for a load, whatever call brought it there (a thread start, a
thread's first use of a library's thread_local, dlsym, a lazy binding, a
name-service module). It needs no library in the process, so it changes
nothing of what it watches (LD_AUDIT does: under it a thread's first use of
another library's thread_local waits for the loader too).

  lock_watch.py PROGRAM ANCESTOR LOG [--stacks DIR]

Only processes of PROGRAM that descend from process ANCESTOR (the run's
own, e.g. the script that starts them) are watched: other runs of the same
program on the machine are not this run's.
Appends a line to LOG per wait seen that lasted at least MIN_SECONDS:
  <clock time> <pid> <tid> <thread name> <seconds> [main]
and runs until killed. It looks every LOOK_SECONDS, or less often when the
CPU it gets is starved: a wait shorter than the time between two looks may
be missed. With --stacks, a thread that has waited a
second gets one backtrace of the whole process in DIR (gdb stops the
process meanwhile, so its own loop stalls: for finding a cause, not for a
passing run)."""
import os
import subprocess
import sys
import time

MIN_SECONDS = 0.05
LOOK_SECONDS = 0.02
FUTEX = "202"  # x86-64


def loader_data(pid):
    ranges = []
    try:
        with open(f"/proc/{pid}/maps") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 6 and "/ld-linux" in parts[5] and "w" in parts[1]:
                    a, b = parts[0].split("-")
                    ranges.append((int(a, 16), int(b, 16)))
    except OSError:
        pass
    return ranges


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def parent(pid):
    stat = read(f"/proc/{pid}/stat") or ""
    # The name in parentheses may hold spaces and parentheses of its own.
    fields = stat[stat.rfind(")") + 1:].split()
    return int(fields[1]) if len(fields) > 1 else 0


def descends(pid, ancestor):
    seen = set()
    while pid > 1 and pid not in seen:
        if pid == ancestor:
            return True
        seen.add(pid)
        pid = parent(pid)
    return False


def processes(program, ancestor):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (read(f"/proc/{entry}/comm") or "").strip() == program \
                and descends(int(entry), ancestor):
            found.append(int(entry))
    return found


def main():
    if len(sys.argv) not in (4, 6) or (len(sys.argv) == 6 and sys.argv[4] != "--stacks") \
            or not sys.argv[2].isdigit():
        sys.exit(__doc__)
    program, ancestor, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    stacks = sys.argv[5] if len(sys.argv) == 6 else None
    log = open(log_path, "a", buffering=1)
    ranges = {}
    waiting = {}  # (pid, tid) -> [since, name, stack taken]
    while True:
        now = time.monotonic()
        seen = set()
        pids = processes(program, ancestor)
        for pid in pids:
            # ld.so is mapped before the first thread: read once per process.
            if not ranges.get(pid):
                ranges[pid] = loader_data(pid)
            try:
                tids = [int(t) for t in os.listdir(f"/proc/{pid}/task")]
            except OSError:
                continue
            for tid in tids:
                call = (read(f"/proc/{pid}/task/{tid}/syscall") or "").split()
                if len(call) < 2 or call[0] != FUTEX:
                    continue
                address = int(call[1], 16)
                if not any(a <= address < b for a, b in ranges[pid]):
                    continue
                key = (pid, tid)
                seen.add(key)
                if key not in waiting:
                    name = (read(f"/proc/{pid}/task/{tid}/comm") or "?").strip()
                    waiting[key] = [now, name, False]
                elif stacks and not waiting[key][2] and now - waiting[key][0] > 1.0:
                    waiting[key][2] = True
                    out = os.path.join(stacks, f"stack-{pid}-{tid}.txt")
                    with open(out, "w") as f:
                        subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 30"],
                                       stdout=f, stderr=subprocess.STDOUT, timeout=300, check=False)
        for key in [k for k in waiting if k not in seen]:
            since, name, _ = waiting.pop(key)
            if now - since >= MIN_SECONDS:
                main_thread = " main" if key[0] == key[1] else ""
                clock = time.strftime("%H:%M:%S", time.localtime(time.time() - (now - since)))
                log.write(f"{clock}\t{key[0]}\t{key[1]}\t{name}\t{now - since:.2f}{main_thread}\n")
        for pid in [p for p in ranges if p not in pids]:
            del ranges[pid]
        time.sleep(LOOK_SECONDS)


if __name__ == "__main__":
    main()
