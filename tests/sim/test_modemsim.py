"""Self-test of the modem simulator, through its control socket and its pty.

Most tests share one simulator with a short guard time; the escape with the
default guard time of one second has an instance of its own, and so has each
way of reaching the terminals that is not the embedded one.
"""

import json
import os
import tempfile
import time
import tty
import unittest

from simclient import Control, HostEnd, start, stop

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODEMSIM = os.path.join(ROOT, "tools", "modemsim", "modemsim.py")
TERMSIM = os.path.join(ROOT, "tools", "termsim", "termsim.py")

GUARD_MS = 200
GUARD = GUARD_MS / 1000
EOT = b"\x04"
POLL_1 = b"\x02\x81"


def result(*words):
    return b"".join(b"\r\n" + w.encode() + b"\r\n" for w in words)


def frame(body):
    s = (len(body) + sum(body)) & 0xFF
    return b"\x02" + body + bytes((0x40 + (s >> 4), 0x40 + (s & 15))) + b"\x03"


class Port(HostEnd):
    """The host's end of the pty, opened through the link as a COM port would be."""

    quiet_s = 0.1
    quiet_limit_s = 3.0

    def __init__(self, path):
        super().__init__()
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)

    def close(self):
        os.close(self.fd)

    def send(self, data):
        os.write(self.fd, data)

    def send_paced(self, data, gap):
        for i in range(len(data)):
            if i:
                time.sleep(gap)
            self.send(data[i:i + 1])

    def _read_ready(self):
        return os.read(self.fd, 4096)

    def ask(self, data, quiet=0.1):
        self.send(data)
        return self.read_quiet(quiet)


class ModemSim:
    def __init__(self, *extra):
        self.tmp = tempfile.TemporaryDirectory()
        self.link = os.path.join(self.tmp.name, "com", "com3")
        self.proc, self.fields = start(MODEMSIM, ["--link", self.link] + list(extra))
        self.ctl = Control(self.fields["control"])
        self.term = Control(self.fields["terminal"]) if "terminal" in self.fields else None
        self.port = Port(self.link)

    def stop(self):
        self.port.close()
        if self.term:
            self.term.close()
        rc = stop(self.proc, self.ctl)
        self.tmp.cleanup()
        return rc


class ModemTestCase(unittest.TestCase):
    sim_args = ("--guard-ms", str(GUARD_MS))

    @classmethod
    def setUpClass(cls):
        cls.sim = ModemSim(*cls.sim_args)
        cls.ctl = cls.sim.ctl
        cls.port = cls.sim.port

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.ctl.ok("reset")
        if self.sim.term:
            self.sim.term.ok("reset")
        self.port.read_quiet(0.02)

    def state(self):
        return self.ctl.ok("state")

    def connect(self, number="5555", speed="9600"):
        self.ctl.ok("echo off")
        self.assertEqual(self.port.ask(b"ATDT%s\r" % number.encode()),
                         result("CONNECT " + speed))
        self.assertEqual(self.state(), "data")

    def escape(self):
        time.sleep(2 * GUARD)
        self.assertEqual(self.port.ask(b"+++", quiet=3 * GUARD), result("OK"))
        self.assertEqual(self.state(), "connected")


class CommandModeTests(ModemTestCase):
    def test_echo_and_command_results(self):
        cases = [
            # control command first (or None), sent, expected on the line
            (None, b"AT\r", b"AT\r" + result("OK")),
            (None, b"at\r", b"at\r" + result("OK")),
            (None, b"AT&F S0=0 V1 X4\r", b"AT&F S0=0 V1 X4\r" + result("OK")),
            (None, b"HELLO\r", b"HELLO\r" + result("ERROR")),
            (None, b"ATE5\r", b"ATE5\r" + result("ERROR")),
            (None, b"AT!\r", b"AT!\r" + result("ERROR")),
            (None, b"AT" + b"X" * 300 + b"\r", None),
            (None, b"AX\x08T\r", b"AX\x08T\r" + result("OK")),
            (None, b"+++ATH0\r", b"+++ATH0\r" + result("OK")),   # text before AT ignored
            (None, b"\r", b"\r"),                                # a blank line: no result
            (None, b"ATH\r", b"ATH\r" + result("OK")),
            (None, b"ATO\r", b"ATO\r" + result("ERROR")),        # no call to go back to
            (None, b"ATE0\r", b"ATE0\r" + result("OK")),
            (None, b"AT\r", result("OK")),
            ("echo off", b"AT\r", result("OK")),
            ("echo on", b"AT\r", b"AT\r" + result("OK")),
            (None, b"ATE0\r", b"ATE0\r" + result("OK")),
            (None, b"ATZ\r", result("OK")),
            (None, b"AT\r", b"AT\r" + result("OK")),            # ATZ brought echo back
        ]
        for control, sent, expected in cases:
            with self.subTest(sent=sent[:20]):
                if control:
                    self.ctl.ok(control)
                got = self.port.ask(sent)
                if expected is None:
                    self.assertTrue(got.endswith(result("ERROR")), got)
                else:
                    self.assertEqual(got, expected)
        self.assertEqual(self.state(), "command")
        lines = [c["line"] for c in json.loads(self.ctl.ok("commands"))]
        self.assertEqual(lines[:5], ["AT", "at", "AT&F S0=0 V1 X4", "HELLO", "ATE5"])
        self.assertIn("ATH0", lines)
        self.assertNotIn("", lines)

    def test_say_and_raw(self):
        self.ctl.ok("say Connect 19200")
        self.ctl.ok("raw 4f4b0d")
        self.assertEqual(self.port.read_quiet(), b"\r\nConnect 19200\r\nOK\r")

    def test_repeat_last_command(self):
        self.ctl.ok("echo off")
        self.ctl.ok("dial 1001 busy")
        self.assertEqual(self.port.ask(b"A/"), result("ERROR"))    # nothing to repeat yet
        self.assertEqual(self.port.ask(b"ATDT1001\r"), result("BUSY"))
        self.assertEqual(self.port.ask(b"a/"), result("BUSY"))
        self.port.send_paced(b"A/", 0.125)
        self.assertEqual(self.port.read_quiet(), result("BUSY"))
        self.assertEqual(self.port.ask(b"ATE0\r"), result("OK"))
        self.assertEqual(self.port.ask(b"A/"), result("OK"))
        self.assertEqual(self.port.ask(b"ATD/\r"), result("CONNECT 9600"))  # "/" in a dial string
        lines = [c["line"] for c in json.loads(self.ctl.ok("commands"))]
        self.assertEqual(lines, ["A/", "ATDT1001", "A/", "A/", "ATE0", "A/", "ATD/"])

    def test_dial_outcomes_per_number(self):
        long_number = "7" * 250
        for number, outcome_text in [
                ("1001", "busy"), ("1002", "no-carrier"), ("1003", "no-dialtone"),
                ("1004", "no-answer"), ("1005", "error"), ("1006", "silence"),
                ("1007", "carrier:19200,connect:19200"), ("1008", "no-carrier,connect"),
                ("(100)-9", "ok"), (long_number, "connect:33600")]:
            self.ctl.ok("dial %s %s" % (number, outcome_text))
        self.ctl.ok("echo off")
        cases = [
            (b"ATDT1001", result("BUSY"), False),
            (b"ATDP 100-2", result("NO CARRIER"), False),
            (b"ATD1003", result("NO DIAL TONE"), False),
            (b"atdt1004", result("NO ANSWER"), False),
            (b"ATDT1005", result("ERROR"), False),
            (b"ATDT1006", b"", False),
            (b"ATDT1007", result("CARRIER 19200", "CONNECT 19200"), True),
            (b"ATDT1008", result("NO CARRIER", "CONNECT"), True),
            (b"ATDT1009", result("OK"), False),
            (b"ATDT5555", result("CONNECT 9600"), True),           # the default outcome
            (b"ATDT" + long_number.encode(), result("CONNECT 33600"), True),
        ]
        for sent, expected, connects in cases:
            with self.subTest(sent=sent[:12]):
                self.assertEqual(self.port.ask(sent + b"\r"), expected)
                self.assertEqual(self.state(), "data" if connects else "command")
                if connects:
                    self.ctl.ok("drop")
                    self.assertEqual(self.port.read_quiet(), result("NO CARRIER"))
                    self.assertEqual(self.state(), "command")
        self.assertTrue(self.ctl.cmd("drop").startswith("ERR"))
        self.ctl.ok("dial default no-answer")
        self.assertEqual(self.port.ask(b"ATDT5555\r"), result("NO ANSWER"))

    def test_delays(self):
        self.ctl.ok("echo off")
        self.ctl.ok("delay default 200")
        self.ctl.ok("delay ATZ 500")
        self.ctl.ok("dial 1001 busy delay=350")
        for sent, expected, low in [(b"AT\r", result("OK"), 0.2), (b"atz\r", result("OK"), 0.5),
                                    (b"ATDT1001\r", result("BUSY"), 0.35),
                                    (b"ATDT5555\r", result("CONNECT 9600"), 0.2)]:
            with self.subTest(sent=sent):
                self.ctl.ok("echo off")                     # ATZ turns it back on
                t0 = time.monotonic()
                self.port.send(sent)
                time.sleep(0.05)
                if sent.startswith(b"ATDT"):
                    self.assertEqual(self.state(), "dialing")
                got = self.port.read(len(expected))
                took = time.monotonic() - t0
                self.assertEqual(got, expected)
                self.assertGreaterEqual(took, low - 0.01)
                self.assertLess(took, low + 0.3)
        self.ctl.ok("drop")
        self.port.read_quiet()
        # Input while a result is due waits for it, and is then taken in order.
        self.ctl.ok("delay default 100")
        self.assertEqual(self.port.ask(b"AT\rATE1\rAT\r", quiet=0.4),
                         result("OK", "OK") + b"AT\r" + result("OK"))
        # A key pressed while the modem dials ends the call.
        self.ctl.ok("echo off")
        self.ctl.ok("dial 1002 connect delay=2000")
        self.port.send(b"ATDT1002\r")
        time.sleep(0.1)
        t0 = time.monotonic()
        self.port.send(b"A")
        self.assertEqual(self.port.read(len(result("NO CARRIER")), 0.5), result("NO CARRIER"))
        self.assertLess(time.monotonic() - t0, 0.3)
        self.assertEqual(self.state(), "command")
        self.assertEqual(self.port.read_quiet(0.3), b"")

    def test_scripted_line_results(self):
        self.ctl.ok("echo off")
        self.ctl.ok("sticky ATZ silence")
        self.ctl.ok("reply ATZ error")
        self.ctl.ok("reply at&f no-carrier,ok delay=200")
        self.ctl.ok("reply ATE1 busy")
        t0 = time.monotonic()
        self.assertEqual(self.port.ask(b"AT&F\r", quiet=0.3), result("NO CARRIER", "OK"))
        self.assertGreaterEqual(time.monotonic() - t0, 0.2)
        self.assertEqual(self.port.ask(b"AT&F\r"), result("OK"))        # used up
        self.assertEqual(self.port.ask(b"ATZ\r"), result("ERROR"))      # one-shot first
        self.assertEqual(self.port.ask(b"AT Z\r"), b"")
        self.assertEqual(self.port.ask(b"ATE1\r"), result("BUSY"))
        self.assertEqual(self.port.ask(b"AT\r"), result("OK"))          # ATE1 was not run
        self.assertTrue(self.ctl.cmd("reply ATZ connect").startswith("ERR"))
        self.assertTrue(self.ctl.cmd("reply HELLO ok").startswith("ERR"))

    def test_ring_and_answer(self):
        self.ctl.ok("echo off")
        t0 = time.monotonic()
        self.ctl.ok("ring 3 200")
        self.assertEqual(self.state(), "ringing")
        times = []
        for _ in range(3):
            self.assertEqual(self.port.read(len(result("RING"))), result("RING"))
            times.append(time.monotonic() - t0)
        self.assertLess(times[0], 0.25)
        self.assertGreater(times[2] - times[0], 0.35)
        time.sleep(0.45)                                # one interval after the last
        self.assertEqual(self.state(), "command")
        self.assertEqual(self.port.ask(b"ATA\r"), result("NO CARRIER"))   # nobody calling

        self.ctl.ok("ring 10 200")
        self.assertEqual(self.port.read(len(result("RING"))), result("RING"))
        self.assertEqual(self.port.ask(b"ATA\r", quiet=0.3), result("CONNECT 9600"))
        self.assertEqual(self.state(), "data")
        self.assertEqual(self.port.ask(POLL_1), EOT)
        self.assertTrue(self.ctl.cmd("ring 1").startswith("ERR"))
        self.ctl.ok("drop")
        self.assertEqual(self.port.read_quiet(0.3), result("NO CARRIER"))   # no more RINGs

        self.ctl.ok("answer no-answer delay=100")
        self.ctl.ok("ring 10 500")
        self.assertEqual(self.port.read(len(result("RING"))), result("RING"))
        self.port.send(b"ATA\r")
        time.sleep(0.05)
        self.assertEqual(self.state(), "answering")
        self.assertEqual(self.port.read_quiet(0.2), result("NO ANSWER"))
        self.assertEqual(self.state(), "command")


class DataModeTests(ModemTestCase):
    def test_poll_through_the_call(self):
        term = self.sim.term
        self.assertEqual(self.port.ask(POLL_1), POLL_1)     # command mode: only the echo
        self.connect()
        self.assertEqual(self.port.ask(POLL_1), EOT)
        term.ok("queue 1 414243")
        self.assertEqual(self.port.ask(POLL_1), frame(b"ABC"))
        self.port.send(b"\x06")
        time.sleep(0.05)
        self.assertEqual(self.port.ask(POLL_1), EOT)
        self.assertEqual([r["kind"] for r in json.loads(term.ok("requests"))],
                         ["poll", "poll", "ack", "poll"])
        # In command mode the call stays up, but nothing crosses it.
        self.escape()
        self.assertEqual(self.port.ask(POLL_1), b"")          # echo is off
        self.assertEqual(self.port.ask(b"ATDT1\r"), result("ERROR"))
        self.assertEqual(self.port.ask(b"ATO\r"), result("CONNECT 9600"))
        self.assertEqual(self.port.ask(POLL_1), EOT)
        self.escape()
        self.assertEqual(self.port.ask(b"ATH0\r"), result("OK"))
        self.assertEqual(self.state(), "command")
        term.ok("clear")
        self.assertEqual(self.port.ask(POLL_1 + b"\r"), result("ERROR"))
        self.assertEqual(json.loads(term.ok("requests")), [])
        # ATZ hangs up as well.
        self.connect()
        self.escape()
        self.assertEqual(self.port.ask(b"ATZ\r"), result("OK"))
        self.assertEqual(self.state(), "command")

    def test_escape_needs_its_guard_times(self):
        g = GUARD
        cases = [
            # name, what the host does (send, pause after), escaped
            ("guarded", [(b"+++", 0)], True),
            ("paced", [(b"+", g / 3), (b"+", g / 3), (b"+", 0)], True),
            ("no silence before", [(b"x+++", 0)], False),
            ("data after", [(b"+++", g / 3), (b"y", 0)], False),
            ("too far apart", [(b"+", 1.5 * g), (b"+", 1.5 * g), (b"+", 0)], False),
            ("two only", [(b"++", 0)], False),
        ]
        term = self.sim.term
        for name, steps, escaped in cases:
            with self.subTest(name):
                self.ctl.ok("reset")            # a case that failed leaves no call behind
                self.port.read_quiet(0.02)
                self.connect()
                term.ok("clear")
                self.ctl.ok("clear")
                time.sleep(2 * g)
                t_last = None
                for data, pause in steps:
                    self.port.send(data)
                    t_last = time.monotonic()
                    time.sleep(pause)
                got = self.port.read_quiet(quiet=3 * g)
                sent = b"".join(d for d, _ in steps)
                # Every byte, pluses included, went on to the terminals.
                self.assertEqual(bytes.fromhex(term.ok("rx")), sent)
                if escaped:
                    self.assertEqual(got, result("OK"))
                    self.assertEqual(self.state(), "connected")
                    ok_at = json.loads(self.ctl.ok("txtimes"))[0][0]
                    plus_at = json.loads(self.ctl.ok("rxtimes"))[-1][0]
                    self.assertGreaterEqual(ok_at - plus_at, GUARD_MS * 1_000_000)
                    self.assertLess(time.monotonic() - t_last, 3 * g + 0.5)
                else:
                    self.assertEqual(got, b"")
                    self.assertEqual(self.state(), "data")

    def test_far_end_hangs_up(self):
        self.connect()
        self.sim.term.ok("close")
        self.assertEqual(self.port.read_quiet(), result("NO CARRIER"))
        self.assertEqual(self.state(), "command")
        self.assertEqual(self.port.ask(b"AT\r"), result("OK"))

    def test_byte_times(self):
        t0 = int(self.ctl.ok("now"))
        self.port.send_paced(b"ATZ\r", 0.125)
        self.port.read_quiet()
        t1 = int(self.ctl.ok("now"))
        got = json.loads(self.ctl.ok("rxtimes"))
        self.assertEqual([b for _, b in got], list(b"ATZ\r"))
        times = [t for t, _ in got]
        self.assertTrue(t0 <= times[0] and times[-1] <= t1)
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertTrue(all(100_000_000 <= g < 600_000_000 for g in gaps), gaps)
        self.assertEqual(self.ctl.ok("rx"), b"ATZ\r".hex())
        tx = bytes.fromhex(self.ctl.ok("tx"))
        self.assertEqual(tx, b"ATZ\r" + result("OK"))
        self.assertEqual([b for _, b in json.loads(self.ctl.ok("txtimes"))], list(tx))
        self.ctl.ok("clear")
        for what in ("rxtimes", "txtimes", "commands"):
            self.assertEqual(json.loads(self.ctl.ok(what)), [])
        self.assertEqual(self.ctl.ok("rx"), "-")

    def test_control_errors(self):
        for bad in ("nosuch", "echo maybe", "guard 0", "delay HELLO 10", "delay default x",
                    "dial 1 connect:fast", "dial 1 hello", "dial 1 busy wait=3", "answer",
                    "ring 0", "ring x", "raw zz", "say", "state now"):
            with self.subTest(bad):
                self.assertTrue(self.ctl.cmd(bad).startswith("ERR"), bad)


class DefaultGuardTimeTests(ModemTestCase):
    """The escape as the host times it, against the default guard time of 1 s."""

    sim_args = ()

    def test_escape_with_default_guard_time(self):
        self.connect()
        time.sleep(0.6)                             # too short a silence
        self.port.send_paced(b"+++", 0.125)
        self.assertEqual(self.port.read_quiet(quiet=1.3), b"")
        self.assertEqual(self.state(), "data")
        time.sleep(1.1)
        self.port.send_paced(b"+++", 0.125)
        t0 = time.monotonic()
        self.assertEqual(self.port.read(len(result("OK")), 2.0), result("OK"))
        self.assertGreaterEqual(time.monotonic() - t0, 0.95)
        self.assertEqual(self.state(), "connected")


class TcpTerminalTests(unittest.TestCase):
    """The call reaches a terminal simulator outside, on its TCP line."""

    def test_call_through_tcp_line(self):
        term, fields = start(TERMSIM, ["--line", "tcp", "--terminals", "1"])
        term_ctl = Control(fields["control"])
        sim = ModemSim("--guard-ms", str(GUARD_MS), "--terminal-tcp", "127.0.0.1:" + fields["line"])
        try:
            self.assertNotIn("terminal", sim.fields)
            port, ctl = sim.port, sim.ctl
            ctl.ok("echo off")
            self.assertEqual(port.ask(b"ATDT1\r"), result("CONNECT 9600"))
            self.assertEqual(port.ask(POLL_1), EOT)
            term_ctl.ok("queue 1 41")
            self.assertEqual(port.ask(POLL_1), frame(b"A"))
            term_ctl.ok("close")
            self.assertEqual(port.read_quiet(), result("NO CARRIER"))
            self.assertEqual(port.ask(b"ATDT1\r"), result("CONNECT 9600"))
            self.assertEqual(port.ask(POLL_1), frame(b"A"))     # not acknowledged
            self.assertEqual(port.ask(b"\x06" + POLL_1), EOT)
            ctl.ok("drop")
            self.assertEqual(port.read_quiet(), result("NO CARRIER"))
        finally:
            self.assertEqual(stop(term, term_ctl), 0)
        try:
            # Nothing listens any more: the call cannot come up.
            self.assertEqual(sim.port.ask(b"ATDT1\r"), result("NO CARRIER"))
            self.assertEqual(sim.ctl.ok("state"), "command")
        finally:
            self.assertEqual(sim.stop(), 0)


class ProcessTests(unittest.TestCase):
    def test_link_removed_and_clean_exit(self):
        for how in ("quit", "sigterm"):
            with self.subTest(how):
                sim = ModemSim()
                link = sim.link
                self.assertEqual(os.readlink(link), sim.fields["line"])
                self.assertTrue(sim.fields["terminal"].isdigit())
                if how == "quit":
                    self.assertEqual(sim.stop(), 0)
                else:
                    sim.port.close()
                    sim.term.close()
                    sim.ctl.close()
                    sim.proc.terminate()
                    self.assertEqual(sim.proc.wait(5), 0)
                    sim.proc.stdout.close()
                    sim.tmp.cleanup()
                self.assertFalse(os.path.lexists(link))


if __name__ == "__main__":
    unittest.main()
