#!/usr/bin/env python3
"""P7: quelto-collector at 1, 64 and 1024 lines, with SQLite and with PostgreSQL.

Run by tests/e2e/harness.py (through `tools/bench P7`), which starts the TCP
lines (QUELTO_E2E_TCP_LINES, "port/control,..."); each line's terminal 1
always holds a record (the simulator's `endless`). For each store and each
count of lines it starts the collector on that many lines, lets it settle,
and measures for a while: records stored per second (the collector's own
counters) against one line's rate times the lines, commits per second, the
collector's CPU in cores and its memory; then it stops the collector and
checks that every record the simulator counts as acknowledged is in the
table. PostgreSQL is a cluster of the bench's own (tests/collector/pgcluster.py).

    collector_bench.py COLLECTOR [plot]

With plot, each run also prints a line "P7) plot store=... lines=..." for
bench/scale_plot.py.
"""
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "collector"))
sys.path.insert(0, os.path.join(ROOT, "tests", "bindings"))

import pgcluster  # noqa: E402
from sim_process import Control  # noqa: E402

COUNTS = (1, 64, 1024)
SETTLE_S = 3
MEASURE_S = 12
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def server_cpu_seconds(db):
    """The PostgreSQL server's processes, the postmaster and its children."""
    with open(os.path.join(db.data, "postmaster.pid")) as f:
        master = int(f.readline())
    total = cpu_seconds(master)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == master:
                        total += cpu_seconds(int(entry))
            except (OSError, ValueError):
                pass
    return total


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def counters(port):
    """(records committed, commits, lines connected) from /metrics."""
    with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=30) as r:
        text = r.read().decode()
    values = {"records": 0, "commits": 0, "connected": 0}
    for line in text.splitlines():
        if line.startswith("quelto_committed_records_total "):
            values["records"] = int(line.split()[1])
        elif line.startswith("quelto_commits_total "):
            values["commits"] = int(line.split()[1])
        elif line.startswith("quelto_line_connected{"):
            values["connected"] += int(line.split()[1])
    return values


class Run:
    def __init__(self, collector, store, count, controls, work, db=None):
        self.store, self.count = store, count
        prefix = "%s%d-" % (store[0], count)
        for i in range(count):
            controls[i].command("reset")
            controls[i].command("endless 1 " + ("%s%04d:" % (prefix, i)).encode().hex())
        port = free_port()
        config = os.path.join(work, "p7-%s-%d.toml" % (store, count))
        sqlite_path = os.path.join(work, "p7-%s-%d.db" % (store, count))
        with open(config, "w") as f:
            f.write('name = "bench"\n[store]\n')
            if store == "sqlite":
                f.write('sqlite = "%s"\n' % sqlite_path)
            else:
                db.sql("DROP TABLE IF EXISTS records")
                f.write('postgres = "%s"\n' % db.conninfo)
            f.write('[http]\nlisten = "127.0.0.1:%d"\n' % port)
            for i in range(count):
                f.write('[[line]]\nname = "l%04d"\ntcp = "127.0.0.1:%s"\nterminals = [1]\n'
                        % (i, controls[i].line_port))
        log = open(os.path.join(work, "p7-%s-%d.log" % (store, count)), "w")
        proc = subprocess.Popen([collector, config], stderr=log)
        try:
            deadline = time.monotonic() + 60
            while True:
                try:
                    c = counters(port)
                    if c["connected"] == count and c["records"] >= count:
                        break
                except OSError:
                    pass
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit("P7) the collector did not get going (%s, %d lines); see %s"
                                     % (store, count, log.name))
                time.sleep(0.2)
            time.sleep(SETTLE_S)
            t0, c0, cpu0 = time.monotonic(), counters(port), cpu_seconds(proc.pid)
            s0 = server_cpu_seconds(db) if db else 0.0
            time.sleep(MEASURE_S)
            t1, c1, cpu1 = time.monotonic(), counters(port), cpu_seconds(proc.pid)
            s1 = server_cpu_seconds(db) if db else 0.0
            self.memory = resident_mib(proc.pid)
        finally:
            proc.send_signal(signal.SIGTERM)
            self.exit = proc.wait(30)
            log.close()
        took = t1 - t0
        self.rate = (c1["records"] - c0["records"]) / took
        self.commits = (c1["commits"] - c0["commits"]) / took
        self.cores = (cpu1 - cpu0) / took
        self.server_cores = (s1 - s0) / took
        # Every record acknowledged is in the table, none missing before it.
        acked = {"l%04d" % i: int(controls[i].command("acked 1")) for i in range(count)}
        # A line's records have one prefix and numbers of one width: the greatest in hex is the last.
        if store == "sqlite":
            query = "SELECT line, count(DISTINCT data), count(*), max(hex(data)) FROM records GROUP BY line"
            with sqlite3.connect(sqlite_path) as s:
                result = list(s.execute(query))
        else:
            query = "SELECT line, count(DISTINCT data), count(*), max(encode(data, 'hex')) FROM records GROUP BY line"
            result = db.sql(query)
        found = {line: (int(distinct), int(rows), int(bytes.fromhex(top)[-8:])) for line, distinct, rows, top in result}
        self.missing = 0
        self.repeats = 0
        for line, n in acked.items():
            distinct, rows, top = found.get(line, (0, 0, -1))
            # The records of a line are numbered from 0: all there, none skipped, up to the last acknowledged.
            if distinct != top + 1 or distinct < n:
                self.missing += max(n - distinct, 1)
            self.repeats += rows - distinct
        self.acknowledged = sum(acked.values())


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    collector, plot = argv[1], len(argv) > 2 and argv[2] == "plot"
    listed = os.environ.get("QUELTO_E2E_TCP_LINES", "")
    lines = [entry.split("/") for entry in listed.split(",") if entry]
    if len(lines) < max(COUNTS):
        print("P7) skipped: %d lines, %d wanted (harness --tcp-lines %d)" % (len(lines), max(COUNTS), max(COUNTS)))
        return 0
    controls = []
    for port, control in lines[:max(COUNTS)]:
        c = Control(control)
        c.line_port = port
        controls.append(c)
    # QUELTO_P7_STORES=sqlite (or postgres) runs one store alone.
    wanted = os.environ.get("QUELTO_P7_STORES", "sqlite,postgres").split(",")
    stores = ["sqlite"] if "sqlite" in wanted else []
    why = pgcluster.missing()
    db = None
    if "postgres" not in wanted:
        pass
    elif why:
        print("P7) PostgreSQL left out: %s" % why)
    else:
        db = pgcluster.Cluster().start()
        stores.append("postgres")
    work = tempfile.mkdtemp(prefix="quelto-p7-", dir=os.path.join(ROOT, "build"))
    met = True
    try:
        print("P7) the collector on 1, 64 and 1024 TCP lines, a terminal each that always holds a record; "
              "%d s measured after %d s" % (MEASURE_S, SETTLE_S), flush=True)
        for store in stores:
            runs = {}
            for count in COUNTS:
                r = runs[count] = Run(collector, store, count, controls, work, db if store == "postgres" else None)
                one = runs[1].rate
                server = ", server CPU %.3f cores" % r.server_cores if store == "postgres" else ""
                print("P7) %s, %d lines: %.1f records/s against %d x %.2f = %.1f (%+.2f%%), %.1f commits/s "
                      "(%.1f records a commit), CPU %.3f cores%s, resident %.1f MiB; %d acknowledged, %d missing, "
                      "%d kept twice, exit %d"
                      % (store, count, r.rate, count, one, count * one, (r.rate / (count * one) - 1) * 100,
                         r.commits, r.rate / r.commits if r.commits else 0, r.cores, server, r.memory,
                         r.acknowledged, r.missing, r.repeats, r.exit), flush=True)
                if plot:
                    print("P7) plot store=%s lines=%d records_per_s=%.2f per_line=%.4f commits_per_s=%.2f "
                          "cpu_cores=%.4f resident_mib=%.1f missing=%d"
                          % (store, count, r.rate, r.rate / count, r.commits, r.cores, r.memory, r.missing),
                          flush=True)
            big, one = runs[max(COUNTS)], runs[1].rate
            shortfall = (big.rate / (max(COUNTS) * one) - 1) * 100
            per_commit = big.rate / big.commits if big.commits else 0
            checks = [("records/s at 1024 lines within 5%% of 1024 x one line: %+.2f%%" % shortfall, shortfall >= -5),
                      ("a commit per 10 records or fewer at 1024 lines: %.1f records a commit" % per_commit,
                       per_commit >= 10),
                      ("every acknowledged record in the table: %d missing" % sum(r.missing for r in runs.values()),
                       all(r.missing == 0 for r in runs.values()))]
            if store == "sqlite":
                checks.append(("under 1.5 cores at 1024 lines: %.3f" % big.cores, big.cores < 1.5))
            print("P7) targets, %s: %s" % (store, "; ".join("%s: %s" % (text, "met" if ok else "MISSED")
                                                              for text, ok in checks)), flush=True)
            met = met and all(ok for _, ok in checks)
    finally:
        for c in controls:
            c.close()
        if db:
            db.close()
        subprocess.run(["rm", "-rf", work])
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
