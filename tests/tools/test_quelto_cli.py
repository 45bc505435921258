"""The quelto command-line tool against the terminal and modem simulators.

Each terminal test runs over a pty (the simulator's link as COM3 through
QUELTO_COM_DIR) and over TCP; the modem tests run against the modem
simulator as COM5, with terminal 1 behind its calls. reset-adapter runs
against the adapter simulator on ports 23 and 80 of
$QUELTO_CLI_ADAPTER_ADDRESS (127.0.0.20 by default), and is skipped where
the simulator cannot listen there (no root). The tool is $QUELTO_CLI, by
default the native build's; with $QUELTO_CLI_RUNNER (tools/wine-run) it is a
Windows build run under Wine, its COM ports the Wine prefix's dosdevices
links, numbered by $QUELTO_CLI_COM, $QUELTO_CLI_ABSENT_COM and
$QUELTO_CLI_MODEM_COM (the builds share one prefix), and the cases that only
a Linux terminal shows are skipped.
"""

import json
import os
import re
import select
import signal
import subprocess
import sys
import socket
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "bindings"))

from sim_process import CannotListen, SimProcess  # noqa: E402
from tool_under_test import CLI, RUNNER, TOOL, WINE, host_path  # noqa: E402

ADAPTERSIM = os.path.join(ROOT, "tools", "adaptersim", "adaptersim.py")
ADAPTER_ADDRESS = os.environ.get("QUELTO_CLI_ADAPTER_ADDRESS", "127.0.0.20")
MODEMSIM = os.path.join(ROOT, "tools", "modemsim", "modemsim.py")
LINE_COM = os.environ.get("QUELTO_CLI_COM", "3")
ABSENT_COM = os.environ.get("QUELTO_CLI_ABSENT_COM", "4")
MODEM_COM = os.environ.get("QUELTO_CLI_MODEM_COM", "5")


COM_DIR = None  # where the COMn links go: QUELTO_COM_DIR natively, the Wine prefix's dosdevices under Wine


def com_link(number):
    return os.path.join(COM_DIR, "com" + number)


def hex_line(data):
    """The data as the tool's dump shows it, up to 16 bytes."""
    return " ".join("%02x" % b for b in data)


class Line:
    def __init__(self, name, sim, args, env, quick, unreachable):
        self.name, self.sim, self.args, self.env = name, sim, args, env
        self.quick = quick              # a short reply wait for the silent cases
        self.unreachable = unreachable  # a line that cannot be opened


LINES = []
TMP = None


def setUpModule():
    global TMP, COM_DIR
    TMP = tempfile.TemporaryDirectory()
    COM_DIR = TMP.name
    if WINE:
        prefix = subprocess.run([RUNNER, "--prepare"], check=True, stdout=subprocess.PIPE, text=True).stdout
        COM_DIR = os.path.join(prefix.strip(), "dosdevices")
    link = com_link(LINE_COM)
    absent = com_link(ABSENT_COM)
    if os.path.lexists(absent):
        os.unlink(absent)
    pty = SimProcess("--line", "pty", "--link", link)
    tcp = SimProcess("--line", "tcp")
    env = dict(os.environ, QUELTO_COM_DIR=TMP.name)
    LINES.append(Line("pty", pty, ["--com", LINE_COM], env, ["--delay", "300"], ["--com", ABSENT_COM]))
    address = "127.0.0.1:" + tcp.ready["line"]
    LINES.append(Line("tcp", tcp, ["--tcp", address], env, ["--timeout", "300"], ["--tcp", "127.0.0.1:1"]))


def tearDownModule():
    for line in LINES:
        line.sim.stop()
    TMP.cleanup()


class QueltoCli(unittest.TestCase):
    def run_cli(self, line, *args, env=None):
        return subprocess.run([*TOOL, *line.args, *args], env=env or line.env, capture_output=True, text=True,
                              timeout=120)

    def on_each_line(self, check):
        for line in LINES:
            with self.subTest(line=line.name):
                line.sim.command("reset")
                check(line)

    def test_poll_prints_and_acknowledges_the_queued_records(self):
        # The second record needs escaping on the line and has unprintable bytes.
        first, second = b"Hello", b"n=17\r\n\xe9"

        def check(line):
            line.sim.command("queue 1 " + first.hex())
            line.sim.command("queue 1 " + second.hex())
            r = self.run_cli(line, "poll", "1")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(hex_line(first), r.stdout)
            self.assertIn("Hello", r.stdout)
            # Not acknowledged, the record is offered again.
            for ack in ("--no-ack", "--ack"):
                r = self.run_cli(line, "poll", "1", ack)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(hex_line(second), r.stdout)
                self.assertIn("n=17...", r.stdout)
            r = self.run_cli(line, "poll", "1")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("nothing to send (2)", r.stdout)
            kinds = [q["kind"] for q in line.sim.requests()]
            self.assertEqual(kinds, ["poll", "ack", "poll", "poll", "ack", "poll"])

        self.on_each_line(check)

    def test_bell_and_esc_b_report_the_terminals_answer(self):
        cases = [
            # script, command, expected line, request seen
            (None, ["bell", "1"], "bell: reply received (1)", {"kind": "bell", "addr": 1}),
            (None, ["esc", "B", "1", "hex:4142"], "ESC B: flag 0 (6)",
             {"kind": "esc", "addr": 1, "cmd": "B", "data": "4142"}),
            ("reply 1 esc:B flag B 1", ["esc", "B", "1", "text:AB"], "ESC B: flag 1 (7)",
             {"kind": "esc", "addr": 1, "cmd": "B", "data": "4142"}),
            ("reply 1 esc:A nak", ["--addr", "1", "esc", "A"], "ESC A: refused (5)",
             {"kind": "esc", "addr": 1, "cmd": "A", "data": "-"}),
        ]

        def check(line):
            for script, command, expected, request in cases:
                line.sim.command("clear")
                if script:
                    line.sim.command(script)
                r = self.run_cli(line, *command)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(expected, r.stdout)
                seen = [{k: v for k, v in q.items() if k != "t"} for q in line.sim.requests()]
                self.assertEqual(seen, [request])

        self.on_each_line(check)

    def test_a_silent_terminal_is_a_failed_exchange(self):
        def check(line):
            line.sim.command("sticky 1 any silence")
            for command in (["bell", "1"], ["poll", "1"], ["esc", "B", "1", "41"]):
                r = self.run_cli(line, *line.quick, *command)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("no reply in time (0x82)", r.stderr)

        self.on_each_line(check)

    def test_usage_errors_exit_2_and_send_nothing(self):
        cases = [
            [],
            ["poll"],
            ["frob", "1"],
            ["poll", "1", "2"],
            ["poll", "1", "+"],
            ["poll", "1", "--limit", "5"],
            ["esc", "Q", "1"],
            ["esc", "A", "1", "41"],
            ["esc", "B", "1", "zz"],
            ["esc", "M", "1", "0102"],
            ["esc", "K", "1", "256"],
            ["esc", "B", "1", "00" * 256],
            ["--baud", "1234", "poll", "1"],
            ["bell", "1", "+", "esc", "T", "1"],
        ]

        def check(line):
            for args in cases:
                r = self.run_cli(line, *args)
                self.assertEqual(r.returncode, 2, (args, r.stdout, r.stderr))
                self.assertIn("quelto: ", r.stderr)
            self.assertEqual(line.sim.command("rx"), "-")
            # A line that cannot be opened, or none at all.
            r = subprocess.run([*TOOL, *line.unreachable, "bell", "1"], env=line.env, capture_output=True, text=True)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn("cannot open", r.stderr)

        self.on_each_line(check)
        r = subprocess.run([*TOOL, "bell", "1"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 2)
        self.assertIn("no line", r.stderr)

    def test_download_and_upload_a_file_with_progress_lines(self):
        data = bytes((i * 7 + i // 256) & 0xFF for i in range(1500))

        def check(line):
            with tempfile.TemporaryDirectory() as scratch:
                source = os.path.join(scratch, "PRICES.DAT")
                back = os.path.join(scratch, "back.dat")
                with open(source, "wb") as f:
                    f.write(data)
                r = self.run_cli(line, "download", "1", host_path(source))  # the terminal name is the file's own
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("finished, 1500 bytes", r.stdout)
                self.assertNotIn("\r", r.stdout)               # lines, not a bar, into a pipe
                self.assertEqual(line.sim.command("getfile 1 " + b"PRICES.DAT".hex()), data.hex())
                r = self.run_cli(line, "--retries", "1", "--reply-timeout", "500", "upload", "1", "PRICES.DAT",
                                 host_path(back))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("finished, 1500 bytes", r.stdout)
                with open(back, "rb") as f:
                    self.assertEqual(f.read(), data)

        self.on_each_line(check)

    def test_a_failed_transfer_exits_1_and_says_why(self):
        def check(line):
            with tempfile.TemporaryDirectory() as scratch:
                r = self.run_cli(line, "upload", "1", "NOSUCH", host_path(os.path.join(scratch, "x")))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("refused by the terminal (0x81)", r.stderr)
                source = os.path.join(scratch, "s")
                with open(source, "wb") as f:
                    f.write(b"x" * 300)
                line.sim.command("fault 1 refuse-block 2 always")
                r = self.run_cli(line, "--retries", "0", "download", "1", host_path(source), "S")
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("a block failed every try (0x82) after 120 bytes", r.stderr)
                # Too long a terminal name never reaches the line.
                line.sim.command("clear")
                r = self.run_cli(line, "download", "1", host_path(source), "THIRTEEN_CHAR")
                self.assertEqual(r.returncode, 2, r.stdout)
                self.assertEqual(line.sim.command("rx"), "-")

        self.on_each_line(check)

    @unittest.skipIf(WINE, "a Linux terminal and its Ctrl-C: the Windows console is not one")
    def test_ctrl_c_stops_the_transfer_and_a_terminal_shows_a_bar(self):
        line = LINES[1]
        line.sim.command("reset")
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "big")
            with open(source, "wb") as f:
                f.write(bytes(120 * 200))
            # Standard output on a pty, as on a terminal.
            master, slave = os.openpty()
            proc = subprocess.Popen([CLI, *line.args, "download", "1", source, "BIG"], env=line.env,
                                    stdout=slave, stderr=subprocess.PIPE, text=True)
            os.close(slave)
            seen = b""
            # Until the bar shows two blocks or more sent (it is redrawn now and
            # then, so a loaded machine may skip a count).
            while b"%" not in seen or max([int(n) for n in re.findall(rb"(\d+)/24000", seen)] + [0]) < 240:
                ready, _, _ = select.select([master], [], [], 20)
                self.assertTrue(ready, "no progress shown: %r" % seen)
                try:
                    seen += os.read(master, 4096)
                except OSError:
                    self.fail("the tool ended before it was stopped: %r %s" % (seen, proc.stderr.read()))
            proc.send_signal(signal.SIGINT)
            proc.wait(30)
            while True:
                ready, _, _ = select.select([master], [], [], 0.5)
                try:
                    chunk = os.read(master, 4096) if ready else b""
                except OSError:
                    chunk = b""
                if not chunk:
                    break
                seen += chunk
            os.close(master)
            proc.stderr.close()
            self.assertEqual(proc.returncode, 3, seen)
            self.assertRegex(seen.decode(), r"\r\[#+\.+\] \d+/24000 bytes +\d+%")
            self.assertRegex(seen.decode(), r"stopped after \d+ bytes")
            # The terminal was told the file ended.
            self.assertEqual(line.sim.requests()[-1].get("cmd"), "Z")

    @unittest.skipIf(WINE, "--device maps a COM port through QUELTO_COM_DIR, on Linux")
    def test_device_points_a_com_port_at_the_line_for_one_run(self):
        line = LINES[0]
        line.sim.command("reset")
        with tempfile.TemporaryDirectory() as scratch:
            env = {k: v for k, v in os.environ.items() if k != "QUELTO_COM_DIR"}
            env["TMPDIR"] = scratch
            link = os.path.join(TMP.name, "com3")
            r = subprocess.run([CLI, "--com", "12", "--device", link, "bell", "1"], env=env,
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual([q["kind"] for q in line.sim.requests()], ["bell"])
            self.assertEqual(os.listdir(scratch), [], "the temporary COM directory was left behind")


class ResetAdapterCli(unittest.TestCase):
    """reset-adapter: the adapter simulator on ports 23 and 80."""

    @classmethod
    def setUpClass(cls):
        try:
            cls.sim = SimProcess("--address", ADAPTER_ADDRESS, program=ADAPTERSIM)
        except CannotListen as e:
            raise unittest.SkipTest("the adapter simulator cannot listen on ports 23 and 80: %s" % e)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.sim.command("reset")

    def run_cli(self, *args):
        return subprocess.run([*TOOL, "reset-adapter", ADAPTER_ADDRESS, *args], capture_output=True, text=True,
                              timeout=120)

    def status(self):
        return json.loads(self.sim.command("status"))

    def test_the_console_and_the_web_page_confirm_the_restart(self):
        r = self.run_cli()  # the console by default
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("confirmed, the adapter restarts (0)", r.stdout)
        self.assertEqual(self.sim.command("console-raw"), "0d380d")
        r = self.run_cli("--port", "80", "--timeout", "1500")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("(0)", r.stdout)
        status = self.status()
        self.assertEqual((status["console_connections"], status["web_connections"], status["reboots"]), (1, 2, 2))

    def test_a_failed_reset_is_named_and_exits_1(self):
        cases = [
            ("fault greeting silent", ["--timeout", "300"], "did not answer in time (5)"),
            ("fault page without=title", ["--port", "80"], "not the expected settings page, or no confirmation (6)"),
            ("listen web off", ["--port", "80"], "no connection (4)"),
        ]
        for fault, args, text in cases:
            with self.subTest(fault=fault):
                self.sim.command("reset")
                self.sim.command(fault)
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("quelto: reset-adapter: ", r.stderr)
                self.assertIn(text, r.stderr)
        r = subprocess.run([*TOOL, "reset-adapter", "no-such-host.invalid"], capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 1)
        self.assertIn("refused (2)", r.stderr)

    def test_usage_errors_exit_2_and_reach_no_adapter(self):
        host = ADAPTER_ADDRESS
        cases = [
            ["reset-adapter"],
            ["reset-adapter", host, "--port", "21"],
            ["reset-adapter", host, "--port", "x"],
            ["reset-adapter", host, "--timeout", "soon"],
            ["reset-adapter", host, "extra"],
            ["reset-adapter", host, "+", "poll", "1"],
        ]
        for args in cases:
            r = subprocess.run([*TOOL, *args], capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 2, (args, r.stdout, r.stderr))
            self.assertIn("quelto: ", r.stderr)
        for line in (["--tcp", ADAPTER_ADDRESS + ":23"], ["--com", LINE_COM]):
            r = subprocess.run([*TOOL, *line, "reset-adapter", ADAPTER_ADDRESS], capture_output=True, text=True)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn("makes its own connection", r.stderr)
        r = subprocess.run([*TOOL, "--tcp", "127.0.0.1:5", "poll", "1", "--port", "80"], capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 2, r.stderr)
        status = self.status()
        self.assertEqual((status["console_connections"], status["web_connections"]), (0, 0))
class QueltoModemCli(unittest.TestCase):
    """The modem steps: the dialogue printed line by line, steps sharing the call."""

    @classmethod
    def setUpClass(cls):
        cls.modem = SimProcess("--link", com_link(MODEM_COM), program=MODEMSIM)
        cls.terminals = socket.create_connection(("127.0.0.1", int(cls.modem.ready["terminal"])))
        cls.terminal_replies = cls.terminals.makefile("r")

    @classmethod
    def tearDownClass(cls):
        cls.terminals.close()
        cls.modem.stop()

    def setUp(self):
        self.modem.command("reset")

    def terminal(self, text):
        self.terminals.sendall(text.encode() + b"\n")
        reply = self.terminal_replies.readline().strip()
        self.assertTrue(reply.startswith("OK"), reply)
        return reply[3:]

    def run_cli(self, *args):
        env = dict(os.environ, QUELTO_COM_DIR=TMP.name)
        return subprocess.run([*TOOL, "--com", MODEM_COM, *args], env=env, capture_output=True, text=True,
                              timeout=120)

    def commands(self):
        return [c["line"] for c in self.modem.json("commands")]

    def test_dial_poll_through_the_call_and_hang_up_in_one_run(self):
        self.modem.command("dial 5551234 no-carrier,connect:2400")
        self.terminal("queue 1 414243")
        r = self.run_cli("modem", "dial", "5551234", "+", "poll", "1", "+", "modem", "hangup")
        self.assertEqual(r.returncode, 0, r.stderr)
        # Every line of the dialogue in the order it happened, around the poll's own output.
        lines = [l for l in r.stdout.splitlines() if not l.startswith(" ")]
        self.assertEqual(lines, ["ATDT5551234", "ATDT5551234", "NO CARRIER", "CONNECT 2400", "modem dial: connected",
                                 "data (3 bytes):", "acknowledged with ACK",
                                 "+++", "OK", "ATH0", "ATH0", "OK", "modem hangup: OK"])
        self.assertEqual(self.commands(), ["ATDT5551234", "ATH0"])
        self.assertEqual(self.modem.command("state"), "command")

    def test_init_at_and_answer(self):
        cases = [
            # modem script, tool arguments, exit code, lines printed
            (None, ["modem", "init"], 0, ["ATZ", "ATZ", "OK", "modem init: OK"]),
            ("reply AT&F error", ["modem", "init", "AT&F"], 1, ["AT&F", "AT&F", "ERROR"]),
            ("echo off", ["modem", "at", "ATI3"], 0, ["ATI3", "OK", "modem at: OK"]),
            (None, ["modem", "at", "ATO"], 1, ["ATO", "ATO", "ERROR"]),
            ("ring 4 1500", ["modem", "answer"], 0, ["RING", "ATA", "ATA", "CONNECT 9600", "modem answer: connected"]),
            (None, ["modem", "answer"], 1, []),
        ]
        for script, args, code, lines in cases:
            with self.subTest(args=args):
                self.modem.command("reset")
                if script:
                    self.modem.command(script)
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                printed = r.stdout.splitlines()
                if lines[:1] == ["RING"]:
                    # How many rings fall in the listening depends on how fast the tool starts; each one is shown.
                    rings = next((i for i, l in enumerate(printed) if l != "RING"), len(printed))
                    lines = ["RING"] * max(rings, 1) + lines[1:]
                self.assertEqual(printed, lines)

    def test_prefix_and_tries_reach_the_dial(self):
        self.modem.command("dial 5551234 busy")
        r = self.run_cli("modem", "dial", "555-1234", "--prefix", "ATDP", "--tries", "1", "--limit", "2000")
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("no connection after 1 try", r.stderr)
        self.assertEqual(self.commands(), ["ATDP555-1234", "AT"])

    def test_usage_errors_send_nothing(self):
        cases = [
            ["modem"],
            ["modem", "frob"],
            ["modem", "dial"],
            ["modem", "at"],
            ["modem", "answer", "now"],
            ["modem", "init", "--tries", "2"],
            ["modem", "dial", "1", "--tries", "x"],
            ["modem", "dial", "5" * 251],
            ["poll", "1", "--prefix", "ATDT"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, 2, (r.stdout, r.stderr))
                self.assertIn("quelto: ", r.stderr)
        self.assertEqual(self.modem.command("rx"), "-")


if __name__ == "__main__":
    unittest.main()
