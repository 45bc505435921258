"""quelto-collector with PostgreSQL as its store, against a cluster of the
test's own (pgcluster.py) and the terminal simulator over TCP.

Several collectors in one database, a second collector of the same name
refused, SIGKILL at random while the server restarts, a server that is
unreachable at start, stopped, restarted, or cuts the connection, a commit
that fails, a commit whose answer is lost, the password kept out of sight.
Where no PostgreSQL server is installed it says so and exits 77 (skipped).
"""
import os
import random
import re
import select
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import pgcluster  # noqa: E402
from test_collector import COLLECTOR, SLOW, CollectorFixture, queue, sequence, wait_until  # noqa: E402

SKIP = 77


def pg_rows(db, collector=None):
    """(collector, line, address, data, maybe_repeat) in the table's order."""
    where = " WHERE collector = '%s'" % collector if collector else ""
    return [(c, l, int(a), bytes.fromhex(d), m == "t") for c, l, a, d, m in
            db.sql("SELECT collector, line, address, encode(data, 'hex'), maybe_repeat FROM records%s ORDER BY id"
                   % where)]


def as_lines(kept):
    """pg_rows as test_collector's rows: (line, address, data, maybe_repeat)."""
    return [(l, a, d, m) for _, l, a, d, m in kept]


class CommitCutter:
    """A TCP relay between the collector and the server that, once armed,
    forwards the next COMMIT, waits for the server's answer (the transaction
    is then durable) and closes both ends instead of passing it on: the
    collector cannot know whether its records were kept."""

    COMMIT = b"Q\x00\x00\x00\x0bCOMMIT\x00"

    def __init__(self, server_port):
        self.server_port = server_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.armed = threading.Event()
        self.cuts = 0
        self.closing = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.server_port))
            threading.Thread(target=self._relay, args=(client, server), daemon=True).start()

    def _relay(self, client, server):
        committing = False
        try:
            while True:
                ready, _, _ = select.select([client, server], [], [], 1)
                if self.closing:
                    return
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    if s is client:
                        if self.armed.is_set() and self.COMMIT in data:
                            committing = True
                        server.sendall(data)
                    elif committing:
                        self.armed.clear()
                        self.cuts += 1
                        return  # the answer is dropped with the connection
                    else:
                        client.sendall(data)
        except OSError:
            return
        finally:
            client.close()
            server.close()

    def close(self):
        self.closing = True
        self.listener.close()


class PostgresCollectorTest(CollectorFixture):
    @classmethod
    def setUpClass(cls):
        cls.db = pgcluster.Cluster().start()

    @classmethod
    def tearDownClass(cls):
        cls.db.close()

    def setUp(self):
        super().setUp()
        self.db.start()  # as a test that failed may have left it
        self.db.sql("DROP TABLE IF EXISTS records")

    def pg_collector(self, lines, name="site-test", conninfo=None, **kwargs):
        return self.collector(lines, name=name, postgres=conninfo or self.db.conninfo, **kwargs)

    def store_status(self, c):
        return c.status()["store"]

    def wait_store(self, c, ok, timeout=20):
        # Down means down with its reason: not the moment before the first open.
        return wait_until(lambda: (lambda s: s if s["ok"] == ok and (ok or s["reason"]) else None)(
            self.store_status(c)), timeout,
                          "the store shown as %s" % ("keeping records" if ok else "unable to keep them"))

    # ---- several collectors, one database
    def test_collectors_share_one_database_each_under_its_name_and_a_second_of_one_name_is_refused(self):
        sims = {name: self.sim("--line", "tcp", "--terminals", "1,2") for name in ("site-a", "site-b")}
        for name, sim in sims.items():
            for a in (1, 2):
                queue(sim, a, [("%s/%d:%02d" % (name, a, i)).encode() for i in range(20)])
        collectors = {name: self.pg_collector([self.tcp_line("hall", sim, [1, 2])], name=name)
                      for name, sim in sims.items()}
        wait_until(lambda: all(s.command("queued %d" % a) == "0" for s in sims.values() for a in (1, 2)), 30,
                   "every record acknowledged")
        # The same line and addresses under two names: each collector's own records, in order, none twice.
        for name in sims:
            kept = as_lines(pg_rows(self.db, name))
            self.assertEqual(len(kept), 40)
            for a in (1, 2):
                self.assertEqual(sequence(kept, "hall", a), [("%s/%d:%02d" % (name, a, i)).encode()
                                                             for i in range(20)])
            self.assertFalse(any(m for *_, m in kept))
        (stamp,), = self.db.sql("SELECT min(received_at) > now() - interval '5 minutes' FROM records")
        self.assertEqual(stamp, "t")

        # A second collector under a name in use: refused with the reason, exit 1; the first goes on.
        other = self.sim("--line", "tcp")
        second = self.pg_collector([self.tcp_line("hall", other, [1])], name="site-a", wait=False)
        self.assertEqual(second.proc.wait(30 * SLOW), 1, second.errors())
        log = second.errors()
        self.assertIn("another collector named 'site-a' is connected to this database", log)
        self.assertIn("the collector stops", log)
        self.assertTrue(collectors["site-a"].answers())
        self.assertTrue(self.store_status(collectors["site-a"])["ok"])
        queue(sims["site-a"], 1, [b"after the refusal"])
        wait_until(lambda: sims["site-a"].command("queued 1") == "0", 10, "the first collector goes on")
        for c in collectors.values():
            self.assertEqual(c.stop()[0], 0, c.errors())
        self.assertEqual(pg_rows(self.db, "site-a")[-1][3], b"after the refusal")

    def test_sigkill_at_random_while_the_server_restarts_loses_no_acknowledged_record(self):
        seed = int(os.environ.get("QUELTO_COLLECTOR_SEED", random.randrange(1 << 30)))
        rand = random.Random(seed)
        # Two collectors, lines of their own: site-a polls 1 and 2 on hall, site-b polls 3 on gate.
        sims = {"site-a": self.sim("--line", "tcp", "--terminals", "1,2"),
                "site-b": self.sim("--line", "tcp", "--terminals", "3")}
        terminals = {"site-a": [("hall", 1), ("hall", 2)], "site-b": [("gate", 3)]}
        queued = {(name, a): [("%s/%d:%03d" % (name, a, i)).encode() for i in range(100)]
                  for name, ts in terminals.items() for _, a in ts}
        for (name, a), records in queued.items():
            queue(sims[name], a, records)
        lines = {"site-a": [self.tcp_line("hall", sims["site-a"], [1, 2], interval_ms=20)],
                 "site-b": [self.tcp_line("gate", sims["site-b"], [3], interval_ms=20)]}
        running = {name: self.pg_collector(lines[name], name=name, wait=False) for name in lines}

        def check(when):
            kept = pg_rows(self.db)
            for (name, a), records in queued.items():
                acknowledged = len(records) - int(sims[name].command("queued %d" % a))
                stored = {d for c, _, t, d, _ in kept if (c, t) == (name, a)}
                missing = [r for r in records[:acknowledged] if r not in stored]
                self.assertFalse(missing, "seed %d, %s: acknowledged, not in the table" % (seed, when))

        kills, restarted = 0, False
        while kills < 24:
            time.sleep(rand.uniform(0.1, 0.8))
            if kills == 12 and not restarted:
                # The server goes away under both and comes back on the same port.
                self.db.restart()
                restarted = True
                time.sleep(rand.uniform(0.1, 1.5))
            name = rand.choice(sorted(running))
            running[name].stop(signal.SIGKILL)
            kills += 1
            check("kill %d (%s)" % (kills, name))
            running[name] = self.pg_collector(lines[name], name=name, wait=False)
        # Both to the end, then SIGTERM: every record once in its terminal's order but for repeats, each marked.
        wait_until(lambda: all(sims[n].command("queued %d" % a) == "0" for n, a in queued), 120, "the rest")
        for name, c in running.items():
            code, _ = c.stop()
            self.assertEqual(code, 0, c.errors())
        check("the end")
        kept = pg_rows(self.db)
        repeats = sum(1 for *_, m in kept if m)
        for (name, a), records in queued.items():
            line = terminals[name][0][0]
            self.assertEqual(sequence(as_lines(pg_rows(self.db, name)), line, a), records, "seed %d" % seed)
        self.assertEqual(len(kept), sum(len(r) for r in queued.values()) + repeats, "seed %d" % seed)
        print("%d kills, a server restart, %d records, %d kept twice (maybe_repeat), seed %d" %
              (kills, sum(len(r) for r in queued.values()), repeats, seed), file=sys.stderr)

    # ---- faults of the server
    def test_a_server_unreachable_stopped_restarted_or_cutting_the_connection_holds_every_ack(self):
        tcp = self.sim("--line", "tcp", "--terminals", "1,2")
        expected = {1: [], 2: []}
        pending = {1: [], 2: []}  # offered since the store went down

        def offer(a, text):
            expected[a].append(text.encode())
            pending[a].append(text)
            queue(tcp, a, [text.encode()])

        def all_acknowledged(what, timeout=40):
            pending[1].clear()
            pending[2].clear()
            wait_until(lambda: tcp.command("queued 1") == "0" and tcp.command("queued 2") == "0", timeout, what)

        def held(c, why):
            """No ACK while the store is down, its reason shown on the page and in /metrics."""
            store = self.wait_store(c, False)
            self.assertIn(why, store["reason"])
            time.sleep(1.5)
            for a in (1, 2):
                self.assertEqual(int(tcp.command("queued %d" % a)), len(pending[a]),
                                 "acknowledged while the store was down")
            self.assertNotIn("ack", tcp.kinds())
            page = c.get("/")
            self.assertIn("cannot keep records", page)
            self.assertIn(why, page)
            metrics = c.get("/metrics")
            self.assertIn("quelto_store_up 0", metrics)
            self.assertRegex(metrics, r'quelto_store_info\{store="postgres host=127.0.0.1 [^"]*",reason="[^\n]*%s'
                             % why)

        # Unreachable at start: the collector starts, waits, and keeps the records once the server is there.
        self.db.stop()
        offer(1, "before the server")
        c = self.pg_collector([self.tcp_line("hall", tcp, [1, 2])])
        held(c, "cannot connect")
        self.db.start()
        all_acknowledged("the records once the server is up")
        self.assertTrue(self.store_status(c)["ok"])

        # The server cuts the connection (pg_terminate_backend): connected again, records go on.
        self.db.terminate_backends()
        for i in range(5):
            offer(1 + i % 2, "after the cut %d" % i)
        all_acknowledged("the records after the cut")
        self.assertRegex(c.errors(), r"terminating connection due to administrator command")

        # A commit that fails (the table refuses the rows): nothing acknowledged until it takes them again.
        self.db.sql("ALTER TABLE records ADD CONSTRAINT quelto_test_refuses CHECK (address < 0) NOT VALID")
        tcp.command("clear")
        offer(2, "refused then kept")
        held(c, "quelto_test_refuses")
        self.db.sql("ALTER TABLE records DROP CONSTRAINT quelto_test_refuses")
        all_acknowledged("the record once the table takes it")

        # Stopped mid-run, and started again on the same port.
        self.db.stop()
        tcp.command("clear")
        offer(1, "while stopped")
        offer(2, "while stopped too")
        held(c, "")
        self.db.start()
        all_acknowledged("the records once the server is back", 80)
        self.wait_store(c, True)
        self.assertIn("quelto_store_up 1", c.get("/metrics"))
        code, _ = c.stop()
        self.assertEqual(code, 0, c.errors())
        kept = as_lines(pg_rows(self.db))
        for a in (1, 2):
            self.assertEqual(sequence(kept, "hall", a), expected[a])
        self.assertEqual(len(kept), sum(len(e) for e in expected.values()))
        log = c.errors()
        self.assertRegex(log, r"store postgres host=127.0.0.1 .*: cannot connect: .*; no record is acknowledged")
        self.assertRegex(log, r"cannot commit 1 record: .*quelto_test_refuses")
        self.assertIn("open, records are kept and acknowledged", log)

    def test_a_commit_whose_answer_is_lost_keeps_the_record_sent_again_marked_as_a_repeat(self):
        cutter = CommitCutter(self.db.port)
        self.addCleanup(cutter.close)
        tcp = self.sim("--line", "tcp", "--terminals", "1,2")
        conninfo = "host=127.0.0.1 port=%d dbname=%s user=%s sslmode=disable" % (cutter.port, self.db.dbname,
                                                                                 self.db.user)
        c = self.pg_collector([self.tcp_line("hall", tcp, [1, 2])], conninfo=conninfo)
        queue(tcp, 1, [b"first"])
        wait_until(lambda: tcp.command("queued 1") == "0", 20, "the first record")
        tcp.command("clear")
        cutter.armed.set()
        queue(tcp, 1, [b"answer lost"])
        wait_until(lambda: tcp.command("queued 1") == "0", 40,
                   "the record whose commit lost its answer, acknowledged once sent again")
        self.assertEqual(cutter.cuts, 1)
        # No ACK until the commit was known: the record was NAKed and sent again.
        kinds = tcp.kinds()
        self.assertEqual(kinds.count("ack"), 1, kinds)
        self.assertIn("nak", kinds[:kinds.index("ack")])
        # The terminal's other address is unaffected; and the next record is no repeat.
        queue(tcp, 2, [b"answer lost"])
        queue(tcp, 1, [b"then a new one"])
        wait_until(lambda: tcp.command("queued 1") == "0" and tcp.command("queued 2") == "0", 20, "records after it")
        kept = [(a, d, m) for _, _, a, d, m in pg_rows(self.db)]
        # Kept by the commit whose answer was lost, kept again when the terminal sent it again: marked.
        self.assertEqual(kept, [(1, b"first", False), (1, b"answer lost", False), (1, b"answer lost", True),
                                (2, b"answer lost", False), (1, b"then a new one", False)], kept)
        self.assertRegex(c.errors(), r"cannot commit \d records?: ")
        self.assertEqual(c.stop()[0], 0)

    # ---- secrets
    def test_the_password_is_never_logged_or_shown_and_a_passfile_keeps_it_out_of_the_configuration(self):
        password = "s3cret-Pa55word-7d1e"
        db = pgcluster.Cluster(password=password).start()
        self.addCleanup(db.close)
        tcp = self.sim("--line", "tcp", "--terminals", "1")
        base = db.conninfo
        passfile = os.path.join(self.folder, "pgpass")
        with open(passfile, "w") as f:
            f.write("127.0.0.1:%d:%s:%s:%s\n" % (db.port, db.dbname, db.user, password))
        os.chmod(passfile, 0o600)
        uri = "postgresql://%s:%s@127.0.0.1:%d/%s" % (db.user, password, db.port, db.dbname)
        cases = [("in the connection text", base + " password=" + password, None),
                 ("in a URI", uri, None),
                 ("in a passfile", base + " passfile=" + passfile, None),
                 ("in PGPASSFILE", base, dict(os.environ, PGPASSFILE=passfile))]
        for n, (how, conninfo, env) in enumerate(cases):
            with self.subTest(how=how):
                queue(tcp, 1, [("record %d" % n).encode()])
                c = self.pg_collector([self.tcp_line("hall", tcp, [1])], conninfo=conninfo, env=env)
                wait_until(lambda: tcp.command("queued 1") == "0", 20, "the record kept")
                shown = [c.get("/"), c.get("/api/status"), c.get("/metrics")]
                self.assertEqual(c.stop()[0], 0)
                shown.append(c.errors())
                for text in shown:
                    self.assertNotIn(password, text)
                self.assertIn("postgres host=127.0.0.1 port=%d dbname=%s user=%s" % (db.port, db.dbname, db.user),
                              shown[0])
        self.assertEqual([d for _, _, _, d, _ in pg_rows(db)], [b"record %d" % n for n in range(len(cases))])
        # A wrong password: refused, said so, neither password told.
        wrong = self.pg_collector([self.tcp_line("hall", tcp, [1])], conninfo=base + " password=wrong-" + password)
        store = self.wait_store(wrong, False)
        self.assertIn("password authentication failed", store["reason"])
        wrong.stop()
        self.assertNotIn(password, wrong.errors() + str(store))
        # A connection text libpq cannot read: --check says so without quoting it.
        path = os.path.join(self.folder, "bad.toml")
        with open(path, "w") as f:
            f.write('[store]\npostgres = "host=db.example password %s"\n[[line]]\nname = "hall"\n'
                    'tcp = "10.0.0.5:4001"\nterminals = [1]\n' % password)
        r = subprocess.run([COLLECTOR, "--check", path], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("%s:2: postgres in [store] is not a connection string libpq reads" % path, r.stderr)
        self.assertNotIn(password, r.stdout + r.stderr)

    # ---- the sites page
    def test_the_sites_page_moves_a_sqlite_table_into_postgresql_and_its_sql_runs(self):
        with open(os.path.join(ROOT, "docs", "sites.md")) as f:
            page = f.read()
        blocks = re.findall(r"```(sql|sh)\n(.*?)```", page, re.S)
        export = re.search(r"<!-- export: tested by [^>]* -->\n```sh\n(.*?)```", page, re.S)[1]
        create = next(text for kind, text in blocks if kind == "sql" and "CREATE TABLE records" in text)
        # A SQLite table made by the collector, with bytes that CSV and bytea must carry, and a repeat.
        tcp = self.sim("--line", "tcp", "--terminals", "1,2")
        records = {1: [b"gate north: in 08:01", bytes(range(128)), bytes(range(128, 256)), b'a "quoted", \\ back\tslash\n'],
                   2: [b"\x00", b"scale 2: 12.5 kg"]}
        for a, rs in records.items():
            queue(tcp, a, rs)
        lines = [self.tcp_line("hall", tcp, [1, 2])]
        c = self.collector(lines, name="hall-a")
        wait_until(lambda: tcp.command("queued 1") == "0" and tcp.command("queued 2") == "0", 20, "stored")
        self.assertEqual(c.stop()[0], 0)
        with sqlite3.connect(c.db) as lite:
            lite.execute("UPDATE records SET maybe_repeat = 1 WHERE id = 3")
            before = [(r, co, l, a, bytes(d), bool(m)) for r, co, l, a, d, m in lite.execute(
                "SELECT received_at, collector, line, address, data, maybe_repeat FROM records ORDER BY id")]
        self.assertEqual(len(before), 6)
        # The page's table and its command, on this file and this database.
        self.db.sql(create)
        command = export.replace("/var/lib/quelto/records.db", c.db).replace(
            "host=db.example dbname=records user=quelto", self.db.conninfo)
        r = subprocess.run(["bash", "-o", "pipefail", "-c", command], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        after = [(at, co, l, int(a), bytes.fromhex(d), m == "t") for at, co, l, a, d, m in self.db.sql(
            "SELECT to_char(received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), collector, line,"
            " address, encode(data, 'hex'), maybe_repeat FROM records ORDER BY id")]
        self.assertEqual(after, before)
        # The page's queries run on it.
        for kind, text in blocks:
            if kind == "sql" and "CREATE TABLE" not in text:
                with self.subTest(sql=text[:40]):
                    self.db.sql(text.replace("'hall-a' AND id > 41234", "'hall-a' AND id > 1"))
        # The collector goes on in PostgreSQL where it left off: the last record sent again is a repeat.
        queue(tcp, 1, [records[1][-1], b"first in postgres"])
        c = self.pg_collector(lines, name="hall-a")
        wait_until(lambda: tcp.command("queued 1") == "0", 20, "stored in postgres")
        self.assertEqual(c.stop()[0], 0)
        self.assertEqual([(d, m) for _, _, _, d, m in pg_rows(self.db)[6:]],
                         [(records[1][-1], True), (b"first in postgres", False)])


if __name__ == "__main__":
    why = pgcluster.missing()
    if why:
        print("skipped: %s" % why)
        sys.exit(SKIP)
    unittest.main(verbosity=2)
