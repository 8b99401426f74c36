#!/usr/bin/env python3
"""A linked computer's writes, two builds side by side in one run: for each
build a main device and a linked computer, two `orvel --headless` programs
on the loopback network, the linked one paired and signed in.

  bench/linked_writes.py OLD_BUILD NEW_BUILD [writes, default 200] [--syncs]

The linked computer's writes (qa_gate_set, on and off in turn, each a write
of its own) go in rounds of ten, the builds taking turns, each timed from
the request's line to its reply's line. For each build it prints the
writes' p50 and p95 in ms and the CPU time per write of each program (user
and system, from /proc/PID/stat), with the one-minute load beside. With
--syncs the programs run under strace, which slows them, and it prints the
fsync/fdatasync and rename calls per write of each program instead.
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import office_headless

TICK = os.sysconf("SC_CLK_TCK")
SYNC_CALLS = "fsync,fdatasync,rename,renameat,renameat2"


def load1():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Orvel(office_headless.Orvel):
    """A program of the office, its requests sent and timed as office_headless
    does."""

    def __init__(self, binary, home, port, trace=None):
        for d in ("data", "config", "run"):
            os.makedirs(os.path.join(home, d), mode=0o700, exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_RUNTIME_DIR=os.path.join(home, "run"), TZ="Asia/Kuwait",
                   COMPUTERNAME="bench-" + os.path.basename(home),
                   ORVEL_NET_PORT=str(port), ORVEL_BIND_ADDR="127.0.0.1")
        argv = [binary, "--headless"]
        if trace:
            argv = ["strace", "-f", "-qq", "-e", "trace=" + SYNC_CALLS, "-o", trace] + argv
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True, bufsize=1)
        self.trace = trace
        self.next_id = 0

    def pid(self):
        """The program's own process (strace's child when traced)."""
        if not self.trace:
            return self.proc.pid
        for _ in range(100):
            kids = open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children").read().split()
            if kids:
                return int(kids[0])
            time.sleep(0.05)
        sys.exit("no traced program")

    def cpu_ms(self):
        fields = open(f"/proc/{self.pid()}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000 / TICK

    def syncs(self):
        """Sync and rename calls traced so far."""
        with open(self.trace) as f:
            return sum(1 for line in f if "fsync(" in line or "fdatasync(" in line or
                       "rename" in line)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


class Office:
    """One build's main device and linked computer, ready to write."""

    def __init__(self, build, root, name, syncs):
        binary = os.path.join(build, "orvel")
        port = free_port()
        trace = (lambda who: os.path.join(root, f"{name}-{who}.trace")) if syncs else (
            lambda who: None)
        self.main = Orvel(binary, os.path.join(root, name + "-main"), port, trace("main"))
        self.main.call("create_admin", {"username": "admin", "displayName": "المدير",
                                        "password": "secret-pass"})
        self.main.call("login", {"username": "admin", "password": "secret-pass"})
        self.main.call("net_server_enable", {"on": True})
        code = self.main.call("net_pair_code")[0]["code"]
        self.linked = Orvel(binary, os.path.join(root, name + "-linked"), free_port(),
                            trace("linked"))
        self.linked.call("net_client_set", {"server": f"127.0.0.1:{port}", "code": code})
        self.linked.call("net_login", {"username": "admin", "password": "secret-pass"})
        self.times = []
        self.writes = 0

    def write(self, n):
        _, ms = self.linked.call("net_call", {"cmd": "qa_gate_set",
                                              "args": {"on": n % 2 == 0}})
        self.times.append(ms)
        self.writes += 1


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    syncs = "--syncs" in sys.argv
    if len(args) < 2:
        sys.exit(__doc__)
    writes = int(args[2]) if len(args) > 2 else 200
    root = tempfile.mkdtemp(prefix="orvel-linked-writes-")
    try:
        offices = {name: Office(build, root, name, syncs)
                   for name, build in (("old", args[0]), ("new", args[1]))}
        for o in offices.values():  # warm up: the first writes open what they need
            for n in range(10):
                o.write(n)
            o.times.clear()
            o.writes = 0
            o.cpu0 = (o.main.cpu_ms(), o.linked.cpu_ms())
            o.syncs0 = (o.main.syncs(), o.linked.syncs()) if syncs else (0, 0)
        loads = []
        for start in range(0, writes, 10):
            for o in offices.values():
                for n in range(start, min(start + 10, writes)):
                    o.write(n)
            loads.append(load1())
        for name, o in offices.items():
            if syncs:
                print(f"{name}: syncs+renames per write: main "
                      f"{(o.main.syncs() - o.syncs0[0]) / o.writes:.2f}, linked "
                      f"{(o.linked.syncs() - o.syncs0[1]) / o.writes:.2f}")
                continue
            print(f"{name}: {o.writes} writes  p50 {statistics.median(o.times):.2f} ms  "
                  f"p95 {pct(o.times, 0.95):.2f} ms  CPU per write: main "
                  f"{(o.main.cpu_ms() - o.cpu0[0]) / o.writes:.3f} ms, linked "
                  f"{(o.linked.cpu_ms() - o.cpu0[1]) / o.writes:.3f} ms  "
                  f"(load {statistics.mean(loads):.2f})")
        for o in offices.values():
            o.linked.close()
            o.main.close()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
