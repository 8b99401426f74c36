#!/usr/bin/env python3
"""The whole office end to end: `orvel --headless` started on the office
databases that office_bench builds (build/rel/office/office-N.db), one JSON
request per line, each reply timed from the request's write to its line.

  bench/office_headless.py [build folder, default build/rel] [counts, default 500 5000]

For each office size it prints, with the one-minute load average beside each:
the first list_projects after a start (with the list's figures kept beside
the database, and without them: listed at once and two seconds after signing
in), schedule view, set_duration, undo, save_baseline, calendar_edit of the
default calendar (there and back), create_backup, the process's peak
resident memory, closing the program, and the first list after the next
start (every project's figures changed by the edits, kept as the program
closed). The databases are used in place through hard links (the edits are
taken back: the weekend set and reset, the baseline deleted, the copy
removed).
"""
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ADMIN, PASSWORD = "admin", "secret-pass"


def load1():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class Orvel:
    def __init__(self, binary, home):
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), TZ="Asia/Kuwait")
        self.proc = subprocess.Popen([binary, "--headless"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.next_id = 0

    def call(self, cmd, args=None):
        """The reply's value and the milliseconds it took; exits on an error."""
        self.next_id += 1
        line = json.dumps({"id": self.next_id, "cmd": cmd, "args": args or {}},
                          ensure_ascii=False)
        t0 = time.perf_counter()
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        while True:
            out = self.proc.stdout.readline()
            t1 = time.perf_counter()  # the reply's line, before this script reads it
            if not out:
                sys.exit(f"{cmd}: the program ended")
            reply = json.loads(out)
            if reply.get("id") == self.next_id:
                break
        ms = (t1 - t0) * 1000
        if "err" in reply:
            sys.exit(f"{cmd}: {reply['err']}")
        return reply.get("ok"), ms

    def peak_mb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return 0

    def close(self):
        """Ends the program; the milliseconds from the end of its input to
        its exit."""
        t0 = time.perf_counter()
        self.proc.stdin.close()
        self.proc.wait(timeout=120)
        return (time.perf_counter() - t0) * 1000


def linked_office(source, home):
    """HOME whose data folder holds hard links of the office database, its
    write-ahead log first written into it: a log left beside the source
    would be linked too, and every start would read it again (the program
    removes only its own link when it closes)."""
    con = sqlite3.connect(source)
    con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    con.close()
    data = os.path.join(home, "data", "com.corvantis.planner")
    os.makedirs(data, exist_ok=True)
    for suffix in ("", "-wal", ".figures"):
        if os.path.exists(source + suffix):
            os.link(source + suffix, os.path.join(data, "corvantis.db" + suffix))
    return data


def row(name, ms, note=""):
    print(f"  {name:<38} {ms:>10.1f} ms   load {load1():.1f}  {note}")


def measure(binary, db, count):
    print(f"office of {count} projects ({os.path.getsize(db) / 1e9:.2f} GB)")
    home = tempfile.mkdtemp(prefix="orvel-office-")
    try:
        data = linked_office(db, home)
        # A start whose list writes the figures file, then a start that finds
        # it, then one without it.
        o = Orvel(binary, home)
        o.call("login", {"username": ADMIN, "password": PASSWORD})
        o.call("list_projects")
        o.close()
        # Without the file the figures are counted on a reader from the
        # start on: a list asked for at once waits for the rest of that
        # count, one asked for a little later (as a user signs in) does not.
        for kept, pause in ((True, 0), (False, 0), (False, 2)):
            if not kept:
                fig = os.path.join(data, "corvantis.db.figures")
                if os.path.exists(fig):
                    os.remove(fig)
            o = Orvel(binary, home)
            o.call("login", {"username": ADMIN, "password": PASSWORD})
            time.sleep(pause)
            projects, ms = o.call("list_projects")
            row("first list_projects after a start", ms,
                "(figures kept beside the database)" if kept
                else f"(no kept figures, listed {pause} s after signing in)")
            o.close()

        o = Orvel(binary, home)
        o.call("login", {"username": ADMIN, "password": PASSWORD})
        projects, _ = o.call("list_projects")
        ids = sorted(p["id"] for p in projects)
        picks = [ids[(k * 97) % len(ids)] for k in range(20)]

        times = [o.call("project_schedule", {"projectId": p})[1] for p in picks]
        row("project_schedule (median of 20)", statistics.median(times))

        pid = ids[len(ids) // 2]
        sched, _ = o.call("project_schedule", {"projectId": pid})
        acts = [a for a in sched["rows"] if a.get("dur", 0) > 0] if isinstance(sched, dict) and "rows" in sched else []
        if acts:
            act = acts[min(200, len(acts) - 1)]["act_id"]
            sets, undos = [], []
            for i in range(10):
                sets.append(o.call("set_duration", {"projectId": pid, "actId": act, "dur": 2 + i % 7})[1])
                undos.append(o.call("undo_redo", {"projectId": pid, "redo": False})[1])
            row("set_duration (median of 10)", statistics.median(sets))
            row("undo_redo (median of 10)", statistics.median(undos))

        saves = []
        for i in range(5):
            baselines, ms = o.call("save_baseline", {"projectId": pid, "name": f"bench {i}"})
            saves.append(ms)
            newest = max(b["id"] for b in baselines)
            o.call("delete_baseline", {"projectId": pid, "baselineId": newest})
        row("save_baseline (median of 5)", statistics.median(saves))

        for fri_sat in (True, False):
            _, ms = o.call("calendar_edit", {"edit": {"op": "weekend", "fri_sat": fri_sat}})
            row(f"calendar_edit weekend fri_sat={str(fri_sat).lower()}", ms)

        # The copy goes under HOME, removed with it.
        _, ms = o.call("create_backup", {"stamp": time.strftime("%Y-%m-%d_%H%M%S")})
        row("create_backup", ms)
        print(f"  {'peak resident memory':<38} {o.peak_mb():>10.0f} MB")
        # Closed at once after the last change: the list's figures are kept
        # all the same.
        row("closing the program", o.close(), "(keeps the list's figures, at once after the edits)")

        # The calendar edits gave every project new figures; the program
        # kept them beside the database as it closed.
        o = Orvel(binary, home)
        o.call("login", {"username": ADMIN, "password": PASSWORD})
        _, ms = o.call("list_projects")
        row("first list_projects after a start", ms, "(after the calendar edits, listed at once)")
        o.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/rel"
    counts = [int(c) for c in sys.argv[2:]] or [500, 5000]
    binary = os.path.join(build, "src", "app", "orvel")
    for count in counts:
        db = os.path.join(build, "office", f"office-{count}.db")
        if not os.path.exists(db):
            sys.exit(f"{db} is missing: run {build}/bench/office_bench once to build it")
        measure(binary, db, count)


if __name__ == "__main__":
    main()
