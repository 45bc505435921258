"""quelto-collector against the terminal simulator, over TCP and a pty.

Records stored once each and in order, damaged replies, a line that goes
away and comes back, a store that cannot commit, SIGKILL at random moments,
SIGTERM, the page in headless Chromium, the metrics through the Prometheus
client's parser, the configuration's checks and the token. The collector is
$QUELTO_COLLECTOR (the native build's by default). With
$QUELTO_COLLECTOR_SCREENSHOT the page's screenshot is written there too;
with $QUELTO_COLLECTOR_SHOW_LOGS each collector's log is printed.
"""
import json
import os
import random
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "bindings"))

from sim_process import SimProcess  # noqa: E402

COLLECTOR = os.environ.get("QUELTO_COLLECTOR",
                           os.path.join(ROOT, "build", "native", "collector", "quelto-collector"))
CHROMIUM = shutil.which("chromium")
SLOW = float(os.environ.get("QUELTO_COLLECTOR_SLOW", "1"))  # sanitizer builds run slower


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(check, timeout, what):
    end = time.monotonic() + timeout * SLOW
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("in %.0f s: %s" % (timeout * SLOW, what))
        time.sleep(0.05)


def queue(sim, address, records):
    for r in records:
        sim.command("queue %d %s" % (address, r.hex()))


class Collector:
    """A running quelto-collector with its configuration in a folder of its own."""

    def __init__(self, folder, lines, store=None, listen="127.0.0.1", token=None, extra="", wait=True, env=None):
        self.folder = folder
        self.port = free_port()
        self.db = os.path.join(folder, "records.db")
        self.config = os.path.join(folder, "collector.toml")
        text = 'name = "site-test"\n' + extra
        text += '[store]\nsqlite = "%s"\n' % (store or self.db)
        text += '[http]\nlisten = "%s:%d"\n' % (listen, self.port) + ('token = "%s"\n' % token if token else "")
        for line in lines:
            text += "[[line]]\n" + "".join("%s = %s\n" % (k, json.dumps(v)) for k, v in line.items())
        with open(self.config, "w") as f:
            f.write(text)
        self.log_path = os.path.join(folder, "collector-%d.log" % time.monotonic_ns())
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([COLLECTOR, self.config], stderr=self.log, env=env)
        if wait:
            wait_until(self.answers, 20, "the collector's HTTP side answers")

    def answers(self):
        if self.proc.poll() is not None:
            raise AssertionError("the collector ended (%d): %s" % (self.proc.returncode, self.errors()))
        try:
            self.get("/api/status")
            return True
        except OSError:
            return False

    def get(self, path, headers=None):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), headers=headers or {})
        with urllib.request.urlopen(request, timeout=10) as r:
            return r.read().decode()

    def status(self):
        return json.loads(self.get("/api/status"))

    def terminal(self, line, address):
        for l in self.status()["lines"]:
            if l["name"] == line:
                return next(t for t in l["terminals"] if t["address"] == address)
        raise KeyError(line)

    def line(self, name):
        return next(l for l in self.status()["lines"] if l["name"] == name)

    def errors(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def stop(self, sig=signal.SIGTERM):
        """Signals it; its exit status and the seconds it took."""
        start = time.monotonic()
        self.proc.send_signal(sig)
        code = self.proc.wait(30)
        self.log.close()
        return code, time.monotonic() - start


def rows(db):
    """(line, address, data, maybe_repeat) in the table's order."""
    with sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=10) as c:
        return [(l, a, bytes(d), m) for l, a, d, m in
                c.execute("SELECT line, address, data, maybe_repeat FROM records ORDER BY id")]


def sequence(kept, line, address):
    """A terminal's records in order, a repeat marked as one dropped."""
    out = []
    for l, a, data, repeat in kept:
        if (l, a) != (line, address):
            continue
        if repeat and out and out[-1] == data:
            continue
        out.append(data)
    return out


class CollectorTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.folder = self.scratch.name
        self.sims = []
        self.collectors = []

    def tearDown(self):
        reports = []
        for c in self.collectors:
            if c.proc.poll() is None:
                c.proc.kill()
                c.proc.wait()
            if not c.log.closed:
                c.log.close()
            # The sanitizer builds report on standard error, also in a run that was killed later.
            log = c.errors()
            if os.environ.get("QUELTO_COLLECTOR_SHOW_LOGS"):
                print("---- %s\n%s" % (self.id(), log), file=sys.stderr)
            if "Sanitizer" in log or "runtime error:" in log:
                reports.append(log)
        for s in self.sims:
            s.stop()
        self.scratch.cleanup()
        self.assertFalse(reports, "\n".join(reports))

    def sim(self, *args):
        s = SimProcess(*args)
        self.sims.append(s)
        return s

    def collector(self, *args, **kwargs):
        c = Collector(self.folder, *args, **kwargs)
        self.collectors.append(c)
        return c

    def tcp_line(self, name, sim, terminals, **more):
        line = {"name": name, "tcp": "127.0.0.1:" + sim.ready["line"], "terminals": terminals,
                "reply_timeout_ms": 300, "interval_ms": 50}
        line.update(more)
        return line

    def pty_line(self, name, com, terminals, **more):
        line = {"name": name, "com": com, "terminals": terminals, "reply_timeout_ms": 300, "interval_ms": 50}
        line.update(more)
        return line

    def com_env(self):
        return dict(os.environ, QUELTO_COM_DIR=self.folder)

    # ---- records
    def test_three_terminals_on_two_lines_are_stored_once_each_in_order_and_shown(self):
        tcp = self.sim("--line", "tcp", "--terminals", "1,2")
        pty = self.sim("--line", "pty", "--link", os.path.join(self.folder, "com3"), "--terminals", "3")
        records = {(a): [("%d:%02d" % (a, i)).encode() + bytes([0x02, 0x1B, 0xE9]) for i in range(6)]
                   for a in (1, 2, 3)}
        queue(tcp, 1, records[1])
        queue(tcp, 2, records[2])
        queue(pty, 3, records[3])
        # A damaged frame (a wrong checksum: no valid reply to the library) and a body that does not decode.
        tcp.command("reply 1 poll badsum 4142")
        tcp.command("reply 2 poll frame 415c")
        lines = [self.tcp_line("hall", tcp, [1, 2]), self.pty_line("yard", 3, [3], quiet_after_s=1)]
        c = self.collector(lines, env=self.com_env())
        wait_until(lambda: all(s.command("queued %d" % a) == "0" for s, a in ((tcp, 1), (tcp, 2), (pty, 3))), 30,
                   "every record acknowledged")
        kept = rows(c.db)
        self.assertEqual(len(kept), 18, kept)
        for line, a in (("hall", 1), ("hall", 2), ("yard", 3)):
            self.assertEqual([d for l, t, d, _ in kept if (l, t) == (line, a)], records[a])
        self.assertFalse(any(m for *_, m in kept))
        # Each damaged reply was NAKed and its record taken on the next poll.
        kinds = tcp.kinds()
        self.assertEqual(kinds[:4], ["poll", "nak", "poll", "nak"], kinds)
        self.assertEqual(kinds.count("ack"), 12)
        with sqlite3.connect(c.db) as db:
            (stamp, who), = db.execute("SELECT received_at, collector FROM records ORDER BY id LIMIT 1")
        self.assertRegex(stamp, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertEqual(who, "site-test")

        # The status, as JSON, metrics and a page in a browser.
        status = wait_until(lambda: (lambda s: s if sum(t["records"] for l in s["lines"] for t in l["terminals"])
                                     == 18 else None)(c.status()), 5, "the status counts the records")
        self.assertEqual(status["collector"], "site-test")
        self.assertEqual([l["name"] for l in status["lines"]], ["hall", "yard"])
        self.assertTrue(all(l["connected"] for l in status["lines"]))
        t1 = status["lines"][0]["terminals"][0]
        self.assertEqual(set(t1), {"address", "last_seen", "last_record", "records", "records_today", "quiet",
                                   "last_failure"})
        self.assertEqual((t1["address"], t1["records"], t1["quiet"]), (1, 6, False))
        self.assertRegex(t1["last_seen"], r"Z$")
        self.assertIsNotNone(t1["last_failure"], "the damaged reply is terminal 1's last failure")
        self.assertTrue(status["store"]["ok"])
        self.assertEqual(status["store"]["records"], 18)
        self.check_metrics(c, {("hall", "1"): 6, ("hall", "2"): 6, ("yard", "3"): 6})
        # Terminal 3 went on answering; a line's terminal that is absent goes quiet after quiet_after_s.
        pty.command("terminals 9")
        wait_until(lambda: c.terminal("yard", 3)["quiet"], 10, "terminal 3 shows as quiet")
        self.assertIn("no valid reply", c.terminal("yard", 3)["last_failure"])
        self.check_page(c, {"hall": [1, 2], "yard": [3]}, quiet=["yard-3"])

        # Again after a restart: a record equal to the last one kept from its terminal may be a repeat.
        code, took = c.stop()
        self.assertEqual(code, 0, c.errors())
        pty.command("terminals 3")
        queue(tcp, 1, [records[1][-1], b"new"])
        queue(pty, 3, [records[3][0]])
        c = self.collector(lines, env=self.com_env())
        wait_until(lambda: tcp.command("queued 1") == "0" and pty.command("queued 3") == "0", 20, "acknowledged")
        later = {(l, a): (d, m) for l, a, d, m in rows(c.db)[18:]}
        self.assertEqual(later[("yard", 3)], (records[3][0], 0))
        self.assertEqual([(d, m) for l, a, d, m in rows(c.db)[18:] if a == 1], [(records[1][-1], 1), (b"new", 0)])

    # ---- faults
    def test_a_line_that_goes_away_is_shown_with_its_reason_and_connected_again(self):
        port = free_port()
        tcp = self.sim("--line", "tcp", "--tcp-port", str(port))
        pty = self.sim("--line", "pty", "--link", os.path.join(self.folder, "com4"))
        c = self.collector([self.tcp_line("hall", tcp, [1]), self.pty_line("yard", 4, [1])], env=self.com_env())
        wait_until(lambda: all(l["connected"] for l in c.status()["lines"]), 10, "both lines connected")
        # The adapter goes away: the line shows why, and the page says so.
        self.sims.remove(tcp)
        tcp.stop()
        pty.command("hangup")
        hall = wait_until(lambda: (lambda l: l if not l["connected"] and l["last_failure"] else None)(
            c.line("hall")), 10, "line hall shown as lost")
        self.assertRegex(hall["last_failure"], r"^(lost|cannot connect): ")
        wait_until(lambda: "cannot connect" in (c.line("hall")["last_failure"] or ""), 10, "the reconnect's reason")
        self.assertIn("refused", c.line("hall")["last_failure"])
        page = c.get("/")
        self.assertIn("not connected", page)
        self.assertIn("refused", page)
        # It comes back: connected again (the back-off has grown to a few seconds), records flow.
        tcp = self.sim("--line", "tcp", "--tcp-port", str(port))
        queue(tcp, 1, [b"back"])
        queue(pty, 1, [b"pty back"])
        try:
            wait_until(lambda: tcp.command("queued 1") == "0" and pty.command("queued 1") == "0", 20,
                       "records from both lines after they came back")
        except AssertionError:
            raise AssertionError(c.errors())
        self.assertTrue(all(l["connected"] for l in c.status()["lines"]))
        self.assertEqual(sorted(d for _, _, d, _ in rows(c.db)), [b"back", b"pty back"])
        log = c.errors()
        self.assertRegex(log, r"line hall: (lost|cannot connect) \(tcp 127.0.0.1:%d\): .*; (connecting )?again in 1 s" % port)
        self.assertIn("line yard: no terminal answers; COM4 at 9600 bit/s, 8N1 opened again", log)
        self.assertEqual(log.count("line hall: connected"), 2, log)

    def test_a_store_that_cannot_commit_stops_every_ack_until_it_can(self):
        mount = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", mount], capture_output=True).returncode:
            self.skipTest("cannot mount a small tmpfs (not root)")
        self.addCleanup(lambda: subprocess.run(["umount", "-l", mount]))
        tcp = self.sim("--line", "tcp", "--terminals", "1,2")
        c = self.collector([self.tcp_line("hall", tcp, [1, 2])], store=os.path.join(mount, "records.db"))
        queue(tcp, 1, [b"before"])
        wait_until(lambda: tcp.command("queued 1") == "0", 10, "the first record")
        # Full: a file takes every byte left.
        filler = os.path.join(mount, "filler")
        with open(filler, "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass
        tcp.command("clear")
        records = [("r%02d" % i).encode() * 40 for i in range(30)]
        queue(tcp, 1, records[:15])
        queue(tcp, 2, records[15:])
        store = wait_until(lambda: (lambda s: s if not s["ok"] else None)(c.status()["store"]), 10,
                           "the store shown as unable to commit")
        self.assertIn("full", store["reason"])
        time.sleep(2)
        self.assertEqual((tcp.command("queued 1"), tcp.command("queued 2")), ("15", "15"))
        self.assertNotIn("ack", tcp.kinds())
        self.assertIn("cannot keep records", c.get("/"))
        self.assertIn("quelto_store_up 0", c.get("/metrics"))
        self.assertRegex(c.errors(), r"cannot commit 1 records?: .*full.*; none is acknowledged")
        # Room again: every record arrives, once each, in order.
        os.unlink(filler)
        wait_until(lambda: tcp.command("queued 1") == "0" and tcp.command("queued 2") == "0", 70,
                   "the records once the store can commit")
        kept = rows(os.path.join(mount, "records.db"))
        self.assertEqual(sequence(kept, "hall", 1), [b"before"] + records[:15])
        self.assertEqual(sequence(kept, "hall", 2), records[15:])
        self.assertTrue(c.status()["store"]["ok"])
        code, _ = c.stop()
        self.assertEqual(code, 0)

    def test_sigkill_at_random_moments_loses_no_acknowledged_record(self):
        seed = int(os.environ.get("QUELTO_COLLECTOR_SEED", random.randrange(1 << 30)))
        rand = random.Random(seed)
        sims = [self.sim("--line", "tcp", "--terminals", "1,2"), self.sim("--line", "tcp", "--terminals", "3")]
        where = {1: sims[0], 2: sims[0], 3: sims[1]}
        queued = {a: [("%d:%03d" % (a, i)).encode() for i in range(100 if a == 3 else 60)] for a in where}
        for a, records in queued.items():
            queue(where[a], a, records)
        lines = [self.tcp_line("hall", sims[0], [1, 2], interval_ms=20),
                 self.tcp_line("yard", sims[1], [3], interval_ms=20)]
        db = os.path.join(self.folder, "records.db")
        kills = 0
        while kills < 22:
            c = self.collector(lines, wait=False)
            time.sleep(rand.uniform(0.1, 0.9))
            c.stop(signal.SIGKILL)
            kills += 1
            kept = rows(db) if os.path.exists(db) else []
            for a, records in queued.items():
                line = "yard" if a == 3 else "hall"
                acknowledged = len(records) - int(where[a].command("queued %d" % a))
                stored = {d for l, t, d, _ in kept if (l, t) == (line, a)}
                missing = set(records[:acknowledged]) - stored
                self.assertFalse(missing, "seed %d, kill %d: acknowledged, not in the table" % (seed, kills))
        # To the end, then SIGTERM: every record once in its terminal's order but for repeats, each marked.
        c = self.collector(lines)
        wait_until(lambda: all(where[a].command("queued %d" % a) == "0" for a in where), 60, "the rest")
        code, _ = c.stop()
        self.assertEqual(code, 0, c.errors())
        kept = rows(db)
        for a, records in queued.items():
            self.assertEqual(sequence(kept, "yard" if a == 3 else "hall", a), records, "seed %d" % seed)
        repeats = sum(1 for *_, m in kept if m)
        self.assertEqual(len(kept), sum(len(r) for r in queued.values()) + repeats)
        print("%d kills, %d records, %d kept twice (maybe_repeat), seed %d" %
              (kills, sum(len(r) for r in queued.values()), repeats, seed), file=sys.stderr)

    def test_sigterm_ends_the_exchange_in_progress_and_exits_0_within_2_s(self):
        sims = [self.sim("--line", "tcp", "--terminals", "1,2"), self.sim("--line", "tcp", "--terminals", "3")]
        for s, addresses in zip(sims, ([1, 2], [3])):
            for a in addresses:
                queue(s, a, [("%d:%03d" % (a, i)).encode() for i in range(200)])
        c = self.collector([self.tcp_line("hall", sims[0], [1, 2]), self.tcp_line("yard", sims[1], [3])])
        wait_until(lambda: len(rows(c.db)) > 10, 10, "records flowing")
        code, took = c.stop(signal.SIGTERM)
        self.assertEqual(code, 0, c.errors())
        self.assertLess(took, 2.0)
        # Nothing half-done: each record in the table was acknowledged, and no more.
        acknowledged = sum(200 - int(s.command("queued %d" % a)) for s, a in ((sims[0], 1), (sims[0], 2),
                                                                                (sims[1], 3)))
        kept = rows(c.db)
        self.assertEqual(len(kept), acknowledged)
        self.assertFalse(any(m for *_, m in kept))
        self.assertIn("stopped: %d records kept" % len(kept), c.errors())
        # Also at once after its start, before it has connected or served anything.
        for delay in (0, 0.001, 0.01, 0.05, 0.2):
            c = self.collector([self.tcp_line("hall", sims[0], [1, 2])], wait=False)
            time.sleep(delay)
            code, took = c.stop(signal.SIGTERM)
            log = c.errors()
            if code == -signal.SIGTERM and not log:
                continue  # it came before the program began: nothing to finish
            self.assertEqual((code, took < 2.0), (0, True), "SIGTERM %g s after the start: %s" % (delay, log))

    def test_a_second_collector_on_the_same_file_keeps_nothing_and_says_why(self):
        tcp = self.sim("--line", "tcp")
        first = self.collector([self.tcp_line("hall", tcp, [1])])
        other = self.sim("--line", "tcp")
        queue(other, 1, [b"must wait"])
        second = self.collector([self.tcp_line("yard", other, [1])])
        store = wait_until(lambda: (lambda s: s if s["reason"] else None)(second.status()["store"]), 10,
                           "the second collector's store shown as unusable")
        self.assertFalse(store["ok"])
        self.assertIn("another collector uses %s" % first.db, store["reason"])
        time.sleep(0.5)
        self.assertEqual(other.command("queued 1"), "1", "acknowledged without a store")
        self.assertEqual(second.stop()[0], 0)
        # Once the first has gone, the file is free.
        self.assertEqual(first.stop()[0], 0)
        third = self.collector([self.tcp_line("yard", other, [1])])
        wait_until(lambda: other.command("queued 1") == "0", 10, "the record, once the file is free")
        self.assertEqual(rows(third.db), [("yard", 1, b"must wait", 0)])

    # ---- as a service
    def test_it_tells_systemd_it_is_ready_alive_and_stopping_and_passes_the_trace_on(self):
        notify = os.path.join(self.folder, "notify")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        listener.bind(notify)
        self.addCleanup(listener.close)
        tcp = self.sim("--line", "tcp")
        queue(tcp, 1, [b"traced"])
        trace = os.path.join(self.folder, "line.trace")
        env = dict(os.environ, NOTIFY_SOCKET=notify, WATCHDOG_USEC="600000")
        c = Collector(self.folder, [self.tcp_line("hall", tcp, [1])], wait=False, env=env)
        self.collectors.append(c)
        c.proc.kill()  # started again below with the trace; this one only made the configuration
        c.proc.wait()
        c.log.close()
        log = open(os.path.join(self.folder, "traced.log"), "w")
        proc = subprocess.Popen([COLLECTOR, "--trace", trace, c.config], stderr=log, env=env)
        try:
            messages = []
            listener.settimeout(10 * SLOW)
            while "WATCHDOG=1" not in messages:
                messages.append(listener.recv(4096).decode())
            self.assertEqual(messages[0], "READY=1")
            wait_until(lambda: tcp.command("queued 1") == "0", 10, "the record")
            proc.send_signal(signal.SIGTERM)
            while "STOPPING=1" not in messages:
                messages.append(listener.recv(4096).decode())
            self.assertEqual(proc.wait(10), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            log.close()
        with open(trace, "rb") as f:
            self.assertIn(b'traced', f.read(), "the record's frame is not in the line trace")
        # A trace it cannot write is refused up front.
        r = subprocess.run([COLLECTOR, "--trace", "/nonexistent/x.trace", c.config], capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertIn("--trace /nonexistent/x.trace: No such file or directory", r.stderr)

    @unittest.skipIf(shutil.which("systemd-analyze") is None, "no systemd-analyze")
    def test_the_systemd_unit_is_valid(self):
        with open(os.path.join(ROOT, "collector", "quelto-collector.service")) as f:
            unit = f.read()
        self.assertIn("Type=notify", unit)
        self.assertIn("WatchdogSec=", unit)
        # Verified as installed, with this build's program in its place.
        path = os.path.join(self.folder, "quelto-collector.service")
        with open(path, "w") as f:
            f.write(unit.replace("/usr/bin/quelto-collector", COLLECTOR))
        r = subprocess.run(["systemd-analyze", "verify", path], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    # ---- the configuration
    def test_check_names_each_fault_with_its_line_and_what_is_valid(self):
        good = '[[line]]\nname = "hall"\ntcp = "10.0.0.5:4001"\nterminals = [1, 2, 3, 5]\n'
        cases = [
            ('nmae = "x"\n' + good, 1, 'unknown key "nmae" at the top; valid: http, line, name, store'),
            ('[http]\nlisten = "127.0.0.1:8470"\ntoken2 = "x"\n' + good, 3, 'unknown key "token2" in [http]'),
            ('[[line]]\nname = "hall"\ntcp = "10.0.0.5:4001"\nterminals = [1]\nreply_timeout = 300\n', 5,
             'unknown key "reply_timeout" in a [[line]]; valid: baud, com, interval_ms'),
            ('[[line]]\nname = "hall"\ntcp = "10.0.0.5:70000"\nterminals = [1]\n', 3,
             'tcp port 70000 of line "hall" is out of range; valid: 1 to 65535'),
            ('[[line]]\nname = "hall"\ntcp = "10.0.0.5"\nterminals = [1]\n', 3,
             'tcp "10.0.0.5" of line "hall" is not ADDRESS:PORT'),
            ('[[line]]\nname = "hall"\ncom = 0\nterminals = [1]\n', 3,
             'com 0 of line "hall" is out of range; valid: 1 to 255'),
            ('[[line]]\nname = "hall"\ncom = 3\nterminals = [1, 128]\n', 4,
             'address 128 of line "hall" is out of range; valid: 0 to 127'),
            ('[[line]]\nname = "hall"\ncom = 3\nterminals = [1, 1]\n', 4, 'address 1 twice of line "hall"'),
            ('[[line]]\nname = "hall"\ncom = 3\nterminals = []\n', 4,
             'terminals of line "hall" must be a list of addresses; valid: [1, 2, 3]'),
            ('[[line]]\nname = "hall"\ncom = 3\n', 1, 'line "hall" has no terminals'),
            (good + '[[line]]\nname = "yard"\ntcp = "10.0.0.5:4001"\nterminals = [1]\n', 7,
             'line "yard" is on tcp 10.0.0.5:4001, as the line on line 3 is; valid: one line per port'),
            ('[[line]]\nname = "a"\ncom = 3\nterminals = [1]\n[[line]]\nname = "b"\ncom = 3\nterminals = [2]\n',
             7, 'line "b" is on COM3, as the line on line 3 is'),
            (good + '[[line]]\nname = "hall"\ntcp = "10.0.0.6:4001"\nterminals = [1]\n', 6,
             'a second line named "hall" (the first is on line 1)'),
            ('[[line]]\nname = "hall"\ncom = 3\nbaud = "9601"\nterminals = [1]\n', 4,
             'baud 9601 of line "hall" is not a rate the library sets; valid: 300, 600'),
            ('[[line]]\nname = "hall"\ncom = 3\nparity = "M"\nterminals = [1]\n', 4, 'parity "M" of line "hall"'),
            ('[[line]]\nname = "hall"\ntcp = "10.0.0.5:4001"\nbaud = 9600\nterminals = [1]\n', 4,
             'baud of line "hall" is for a COM line'),
            ('[[line]]\nname = "hall"\ntcp = "10.0.0.5:4001"\ncom = 3\nterminals = [1]\n', 4,
             'line "hall" has both tcp and com'),
            ('[[line]]\nname = "hall"\nterminals = [1]\n', 1, 'line "hall" has no port'),
            ('[http]\nlisten = "0.0.0.0:8470"\n' + good, 1,
             'listen "0.0.0.0:8470" in [http] is not a loopback address, and there is no token'),
            ('[http]\nlisten = "127.0.0.1:99999"\n' + good, 2, 'listen port 99999 in [http] is out of range'),
            ('[http]\nlisten = "0.0.0.0:8470"\ntoken = "short"\n' + good, 3, 'token in [http] is too short'),
            ('[store]\nsqlite = "/x.db"\npostgres = "dbname=x"\n' + good, 3,
             '[store] has both sqlite and postgres; valid: one of them'),
            ('[store]\nmysql = "x"\n' + good, 2, 'unknown key "mysql" in [store]; valid: postgres, sqlite'),
            ('name = "x\n', 1, ""),  # TOML's own words
            ("", 1, "no [[line]]"),
        ]
        path = os.path.join(self.folder, "bad.toml")
        for text, line, message in cases:
            with self.subTest(message=message or text):
                with open(path, "w") as f:
                    f.write(text)
                r = subprocess.run([COLLECTOR, "--check", path], capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("%s:%d: %s" % (path, line, message), r.stderr)
                self.assertIn("nothing was started", r.stderr)
                # Without --check the same file starts nothing.
                r = subprocess.run([COLLECTOR, path], capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertNotIn("connected", r.stderr)
        r = subprocess.run([COLLECTOR, "--check", os.path.join(ROOT, "collector", "collector.example.toml")],
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Good ones, the postgres key among them: recognised, nothing connected.
        for store in ('sqlite = "/tmp/x.db"', 'postgres = "host=db.example dbname=records password=secret"'):
            with open(path, "w") as f:
                f.write('[store]\n%s\n[http]\nlisten = "0.0.0.0:8470"\ntoken = "%s"\n%s'
                        '[[line]]\nname = "yard"\ncom = 3\nbaud = "19200"\nparity = "E"\nstop_bits = 2\n'
                        'terminals = [0, 127]\nquiet_after_s = 60\n' % (store, "t" * 20, good))
            r = subprocess.run([COLLECTOR, "--check", path], capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("good: ", r.stdout)
            self.assertIn("2 lines, 6 terminals", r.stdout)
            self.assertNotIn("secret", r.stdout)

    def test_a_listen_address_that_is_not_loopback_needs_the_token_on_every_request(self):
        token = "a-token-of-some-length-7f3a"
        tcp = self.sim("--line", "tcp")
        c = self.collector([self.tcp_line("hall", tcp, [1])], wait=False, listen="0.0.0.0", token=token)
        bearer = {"Authorization": "Bearer " + token}
        wait_until(lambda: self.answers_with(c, bearer), 20, "the collector answers with its token")
        for path in ("/", "/api/status", "/metrics"):
            with self.subTest(path=path):
                self.assertIn("hall", c.get(path, bearer))
                for headers in ({}, {"Authorization": "Bearer " + token[:-1]}, {"Authorization": token}):
                    with self.assertRaises(urllib.error.HTTPError) as e:
                        c.get(path, headers)
                    self.assertEqual(e.exception.code, 401)
                    body = e.exception.read().decode()
                    self.assertNotIn("hall", body)
                    if path == "/":
                        self.assertIn('name="token"', body)  # the page asks for it
        # The page's form: a session cookie, never the token itself.
        opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor())
        base = "http://127.0.0.1:%d" % c.port
        with self.assertRaises(urllib.error.HTTPError) as e:
            opener.open(base + "/login", data=b"token=wrong", timeout=10)
        self.assertEqual(e.exception.code, 401)
        with opener.open(base + "/login", data=("token=" + token).encode(), timeout=10) as r:
            self.assertIn("hall", r.read().decode())
        cookies = [k.value for h in opener.handlers if hasattr(h, "cookiejar") for k in h.cookiejar]
        self.assertTrue(cookies and token not in cookies, cookies)
        code, _ = c.stop()
        self.assertEqual(code, 0)
        self.assertNotIn(token, c.errors())

    def answers_with(self, c, headers):
        if c.proc.poll() is not None:
            raise AssertionError(c.errors())
        try:
            c.get("/api/status", headers)
            return True
        except OSError:
            return False

    def check_metrics(self, c, records):
        try:
            from prometheus_client.parser import text_string_to_metric_families
        except ImportError:
            # Debian's package, when the Python running this is another one.
            sys.path.append("/usr/lib/python3/dist-packages")
            from prometheus_client.parser import text_string_to_metric_families
        families = {f.name: f for f in text_string_to_metric_families(c.get("/metrics"))}
        for name in ("quelto_records", "quelto_terminal_last_seen_timestamp_seconds", "quelto_line_connected",
                     "quelto_commits", "quelto_exchange_failures", "quelto_store_up"):
            self.assertIn(name, families)
        got = {(s.labels["line"], s.labels["address"]): s.value for s in families["quelto_records"].samples
               if s.name == "quelto_records_total"}
        self.assertEqual(got, records)
        self.assertEqual({s.labels["line"]: s.value for s in families["quelto_line_connected"].samples},
                         {"hall": 1, "yard": 1})
        commits = [s.value for s in families["quelto_commits"].samples if s.name == "quelto_commits_total"]
        self.assertTrue(1 <= commits[0] <= sum(records.values()), commits)
        seen = [s.value for s in families["quelto_terminal_last_seen_timestamp_seconds"].samples]
        self.assertTrue(all(abs(v - time.time()) < 60 for v in seen), seen)
        failures = {(s.labels["line"], s.labels["address"]): s.value
                    for s in families["quelto_exchange_failures"].samples if s.name.endswith("_total")}
        self.assertGreaterEqual(failures[("hall", "1")], 1)
        self.assertEqual([s.value for s in families["quelto_store_up"].samples], [1])

    def check_page(self, c, lines, quiet):
        if CHROMIUM is None:
            self.skipTest("no chromium")
        url = "http://127.0.0.1:%d/" % c.port
        profile = tempfile.mkdtemp(dir=self.folder)
        common = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
                  "--hide-scrollbars"]
        dom = subprocess.run(common + ["--dump-dom", url], capture_output=True, text=True, timeout=120).stdout
        for name, terminals in lines.items():
            self.assertIn('id="line-%s"' % name, dom)
            for a in terminals:
                self.assertIn('id="terminal-%s-%d"' % (name, a), dom)
        self.assertIn("connected", dom)
        for t in quiet:
            self.assertRegex(dom, r'<tr class="terminal quiet" id="terminal-%s">' % t)
        self.assertEqual(dom.count('class="terminal quiet"'), len(quiet))
        shot = os.path.join(self.folder, "page.png")
        subprocess.run(common + ["--window-size=1100,780", "--screenshot=" + shot, url], capture_output=True,
                       timeout=120)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        if os.environ.get("QUELTO_COLLECTOR_SCREENSHOT"):
            shutil.copyfile(shot, os.environ["QUELTO_COLLECTOR_SCREENSHOT"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
