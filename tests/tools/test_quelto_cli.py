"""The quelto command-line tool against the terminal and modem simulators.

Each terminal test runs over a pty (the simulator's link as COM3 through
QUELTO_COM_DIR) and over TCP; the modem tests run against the modem
simulator as COM5, with terminal 1 behind its calls. reset-adapter runs
against the adapter simulator on ports 23 and 80 of
$QUELTO_CLI_ADAPTER_ADDRESS (by default a loopback address that no other
run holds), and is skipped where the simulator cannot listen there (no
root). The tool is $QUELTO_CLI, by default the native build's; with
$QUELTO_CLI_RUNNER (tools/wine-run) it is a Windows build run under Wine,
its COM ports the Wine prefix's dosdevices links, which every run on the
machine shares: numbered by $QUELTO_CLI_COM, $QUELTO_CLI_ABSENT_COM and
$QUELTO_CLI_MODEM_COM, or else by numbers that no other run holds; the
cases that only a Linux terminal shows are skipped.
"""

import json
import os
import random
import re
import select
import signal
import subprocess
import sys
import socket
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "bindings"))

import run_slots  # noqa: E402
from sim_process import CannotListen, SimProcess  # noqa: E402
from tool_under_test import CLI, RUNNER, TOOL, WINE, host_path  # noqa: E402

ADAPTERSIM = os.path.join(ROOT, "tools", "adaptersim", "adaptersim.py")
ADAPTER_ADDRESS = os.environ.get("QUELTO_CLI_ADAPTER_ADDRESS") or run_slots.loopback_address()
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
    global TMP, COM_DIR, LINE_COM, ABSENT_COM, MODEM_COM
    TMP = tempfile.TemporaryDirectory()
    COM_DIR = TMP.name
    if WINE:
        prefix = subprocess.run([RUNNER, "--prepare"], check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
        COM_DIR = os.path.join(prefix, "dosdevices")
        if "QUELTO_CLI_COM" not in os.environ:
            numbers = run_slots.com_numbers(prefix, run_slots.NUMBERS, run_slots.NUMBERS, run_slots.NUMBERS)
            LINE_COM, ABSENT_COM, MODEM_COM = (str(n) for n in numbers)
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
            self.assertIn("nothing to send (EOT) (2)", r.stdout)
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
            ("reply 1 esc:A nak", ["--addr", "1", "esc", "A"], "ESC A: refused (NAK) (5)",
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
        # The library's record names the exchange and the wait; the trace would show more.
        def check(line):
            line.sim.command("sticky 1 any silence")
            for command, step in ((["bell", "1"], "bell: bell"), (["poll", "1"], "poll: poll"),
                                  (["esc", "B", "1", "41"], "ESC B: ESC B")):
                r = self.run_cli(line, *line.quick, *command)
                self.assertEqual(r.returncode, 1, r.stdout)
                lines = r.stderr.splitlines()
                self.assertEqual(lines[0], "quelto: %s to terminal 1: no valid reply within 300 ms (0x82)" % step,
                                 r.stderr)
                self.assertIn("--trace FILE", lines[-1])

        self.on_each_line(check)

    def test_a_connection_the_adapter_closed_says_so(self):
        line = LINES[1]
        line.sim.command("reset")
        line.sim.command("reply 1 poll silence close")
        r = self.run_cli(line, "poll", "1")
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("quelto: poll: poll to terminal 1: the adapter closed the connection (0x83)", r.stderr)
        self.assertNotIn("socket error", r.stderr)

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

    def test_each_argument_error_names_what_was_given_and_what_is_valid(self):
        rates = "the rates are 300 600 1200 2400 4800 9600 19200 38400 57600 115200"
        cases = [
            (["--com", "0", "poll", "1"], "--com 0: out of range; a COM port number is 1 to 255"),
            (["--com", "256", "poll", "1"], "--com 256: out of range; a COM port number is 1 to 255"),
            (["--com", "COM1", "poll", "1"], "--com COM1: not a number; a COM port number is 1 to 255 "
                                             "(decimal, or hex as 0x..); for COM1 write --com 1"),
            (["--com", "1", "--baud", "fast", "poll", "1"], "--baud fast: not a number; " + rates),
            (["--com", "1", "--baud", "1234", "poll", "1"], "--baud 1234: not a rate the line takes; " + rates),
            (["--com", "1", "--delay", "x5", "poll", "1"],
             "--delay x5: not a number; a wait in milliseconds (0: the default) is 0 to 4294967295"),
            # A number out of its kind's range, a negative one too, says the range.
            (["--com", "1", "--delay", "-5", "poll", "1"],
             "--delay -5: out of range; a wait in milliseconds (0: the default) is 0 to 4294967295"),
            (["--com", "1", "poll", "-1"], "ADDR -1: out of range; a terminal address is 0 to 255"),
            (["--com", "1", "poll", "99999999999999999999999"], "ADDR 99999999999999999999999: out of range"),
            (["--com", "1", "--addr", "256", "poll"], "--addr 256: out of range; a terminal address is 0 to 255"),
            (["--com", "1", "scan", "1", "999"], "LAST 999: out of range; a terminal address is 0 to 255"),
            (["--com", "1", "scan", "-3"], "FIRST -3: out of range"),
            (["--tcp", "127.0.0.1:5", "--timeout", "0", "poll", "1"],
             "--timeout 0: out of range; a wait in milliseconds is 1 to 4294967295"),
            (["--com", "1", "send", "41", "--limit", "0"], "--limit 0: out of range; a wait in milliseconds is 1 to"),
            (["--com", "1", "esc", "T", "1", "--read", "999"],
             "--read 999: out of range; a count of bytes for ESC T is 1 to 255"),
            (["--com", "1", "recv", "0"], "COUNT 0: out of range; a count of bytes is 1 to 65535"),
            (["--com", "1", "recv", "65536"], "COUNT 65536: out of range; a count of bytes is 1 to 65535"),
            (["--com", "1", "modem", "dial", "1", "--tries", "0"],
             "--tries 0: out of range; a number of tries is 1 to 65535"),
            (["--com", "1", "--retries", "-1", "download", "1", "f"],
             "--retries -1: out of range; a number of further tries is 0 to 65535"),
            (["--com", "1", "--interval", "-1", "collect", "1"], "--interval -1: out of range; a pause in milliseconds"),
            (["--com", "1", "esc", "K", "1", "-1"], "VALUE -1: out of range; a byte value is 0 to 255"),
            (["--com", "-2", "poll", "1"], "--com -2: out of range; a COM port number is 1 to 255"),
            (["--tcp", "127.0.0.1:65536", "poll", "1"], "PORT of --tcp 65536: out of range; a TCP port is 1 to 65535"),
            # An empty file name is no file.
            (["--com", "1", "upload", "1", "F.DAT", ""], "HOSTFILE '': a host file's name is needed"),
            (["--com", "1", "download", "1", ""], "HOSTFILE '': a host file's name is needed"),
            (["--trace", "", "--com", "1", "poll", "1"], "--trace '': a file name (or stderr) is needed"),
            (["--com", "1", "--parity", "x", "poll", "1"], "--parity x: not one of E, N, O and S"),
            (["--com", "1", "poll", "0x100"], "ADDR 0x100: out of range; a terminal address is 0 to 255"),
            (["--com", "1", "esc", "K", "1", "256"], "VALUE 256: out of range; a byte value is 0 to 255"),
            (["--com", "1", "send", "0x4g"], "DATA 0x4g: not hex"),
            (["--tcp", "127.0.0.1:0", "poll", "1"], "PORT of --tcp 0: out of range; a TCP port is 1 to 65535"),
            (["--com", "1", "collect", "3-1"], "ADDRESSES 3-1: a range runs from the lower address up"),
            (["--com", "1", "collect", "1,2,1"], "ADDRESSES 1,2,1: address 1 twice"),
            (["--tcp", "127.0.0.1:5", "modem", "init"], "modem needs a COM port (--com N)"),
        ]
        help_text = subprocess.run([*TOOL, "--help"], capture_output=True, text=True, timeout=120).stdout
        with tempfile.TemporaryDirectory() as cwd:
            for args, message in cases:
                with self.subTest(args=args):
                    r = subprocess.run([*TOOL, *args], capture_output=True, text=True, timeout=120, cwd=cwd)
                    self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                    self.assertIn("quelto: " + message, r.stderr.splitlines()[0])
                    # The range the error gives is the one the help's table of numbers gives.
                    limits = re.search(r"is (\d+ to \d+)", message)
                    if limits:
                        self.assertIn(limits.group(1), help_text)
            # Nothing was written where the tool ran, not even a hidden file.
            self.assertEqual(os.listdir(cwd), [])

        # Number arguments take 0x, and so does DATA.
        def check(line):
            r = self.run_cli(line, "send", "0x4142")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(line.sim.command("rx"), "4142")

        self.on_each_line(check)

    def test_texts_are_quoted_and_an_empty_list_is_told(self):
        def check(line):
            # The model's name ends in a blank, which shows between the quotes.
            line.sim.command('list 2 40 a ,"b"')
            for args, expected in ((["--timeout", "300", "version", "1"], 'version: "KV460/KV480 "\n'),
                                   (["list", "1"], "the list of terminal 1 is empty\n"),
                                   (["list", "2"], '"a "\n"\\"b\\""\n')):
                r = self.run_cli(line, *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, expected)

        line = LINES[1]
        line.sim.command("reset")
        line.sim.command("terminals 1,2")
        try:
            check(line)
        finally:
            line.sim.command("terminals 1")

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
                # Over a longer file, which the new one replaces whole, leaving nothing beside it.
                with open(back, "wb") as f:
                    f.write(b"old" * 1000)
                r = self.run_cli(line, "--retries", "1", "--reply-timeout", "500", "upload", "1", "PRICES.DAT",
                                 host_path(back))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("finished, 1500 bytes", r.stdout)
                with open(back, "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertEqual(sorted(os.listdir(scratch)), ["PRICES.DAT", "back.dat"])

        self.on_each_line(check)

    def test_a_failed_transfer_exits_1_says_why_and_leaves_no_debris(self):
        def check(line):
            with tempfile.TemporaryDirectory() as scratch:
                # Refused: no file at all, not even an empty one.
                target = os.path.join(scratch, "x")
                r = self.run_cli(line, "upload", "1", "NOSUCH", host_path(target))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("refused by the terminal: ESC L or ESC U not accepted (0x81) after 0 bytes: ", r.stderr)
                self.assertIn("ESC U to terminal 1: the terminal refused it (NAK)", r.stderr)
                self.assertIn("nothing is kept, and no %s is made" % host_path(target), r.stderr)
                self.assertIn("--trace FILE", r.stderr.splitlines()[-1])
                self.assertEqual(os.listdir(scratch), [])

                # Cut short: the old file stays as it was, and nothing is left beside it.
                with open(target, "wb") as f:
                    f.write(b"old")
                line.sim.command("putfile 1 %s %s" % (b"LOG".hex(), (bytes(range(250)) * 2).hex()))
                line.sim.command("upload 1 blocksize=100")
                line.sim.command("fault 1 silent-block 3 always")
                r = self.run_cli(line, "--retries", "0", "--reply-timeout", "300", "upload", "1", "LOG",
                                 host_path(target))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("(0x82) after 200 bytes", r.stderr)
                self.assertIn("the 200 bytes received are not kept, and %s is as it was"
                              % host_path(target), r.stderr)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"old")
                self.assertEqual(sorted(os.listdir(scratch)), ["x"])

                source = os.path.join(scratch, "s")
                with open(source, "wb") as f:
                    f.write(b"x" * 300)
                line.sim.command("fault 1 refuse-block 2 always")
                r = self.run_cli(line, "--retries", "0", "download", "1", host_path(source), "S")
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("(0x82) after 120 bytes", r.stderr)
                self.assertIn("--trace FILE", r.stderr.splitlines()[-1])

                # A host file the library cannot open: its path and the system's words.
                missing = os.path.join(scratch, "missing")
                r = self.run_cli(line, "download", "1", host_path(missing), "S")
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertRegex(r.stderr, r"open the host file %s: .+ \(error 2\)" % re.escape(host_path(missing)))
                self.assertNotIn("--trace", r.stderr)

                # Nowhere to put the file: the one the tool would make, and the system's words.
                r = self.run_cli(line, "upload", "1", "LOG", host_path(os.path.join(scratch, "no", "y")))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertRegex(r.stderr, r"cannot create %s\.quelto-\w{6}: .+ \(error [23]\)"
                                 % re.escape(host_path(os.path.join(scratch, "no", "y"))))

                # Too long a terminal name never reaches the line.
                line.sim.command("clear")
                r = self.run_cli(line, "download", "1", host_path(source), "THIRTEEN_CHAR")
                self.assertEqual(r.returncode, 2, r.stdout)
                self.assertEqual(line.sim.command("rx"), "-")

        self.on_each_line(check)

    def test_a_transfer_tells_what_happened_each_time(self):
        def check(line):
            with tempfile.TemporaryDirectory() as scratch:
                # A start that gets no answer ends 0x81 as a refused one does, but is told as no answer.
                line.sim.command("putfile 1 %s %s" % (b"LOG".hex(), b"abc".hex()))
                source = os.path.join(scratch, "s")
                with open(source, "wb") as f:
                    f.write(b"y" * 130)
                target = os.path.join(scratch, "x")
                for letter, command in (("U", ["upload", "1", "LOG", host_path(target)]),
                                        ("L", ["download", "1", host_path(source), "S"])):
                    line.sim.command("reset")
                    line.sim.command("putfile 1 %s %s" % (b"LOG".hex(), b"abc".hex()))
                    line.sim.command("sticky 1 esc:%s silence" % letter)
                    r = self.run_cli(line, "--reply-timeout", "300", *command)
                    self.assertEqual(r.returncode, 1, r.stdout)
                    self.assertIn("no answer to the start: the terminal did not answer ESC %s (0x81) after 0 bytes: "
                                  % letter, r.stderr)
                    self.assertIn("ESC %s to terminal 1: no valid reply within 300 ms" % letter, r.stderr)
                    self.assertNotIn("refused", r.stderr)
                    self.assertIn("--trace FILE", r.stderr.splitlines()[-1])
                    self.assertEqual(sorted(os.listdir(scratch)), ["s"])

                # A download's end that gets no answer still finishes, with a warning: in each of two
                # downloads, though the second's failure reads as the first's.
                line.sim.command("reset")
                line.sim.command("sticky 1 esc:Z silence")
                r = self.run_cli(line, "--reply-timeout", "300", "download", "1", host_path(source), "S", "+",
                                 "download", "1", host_path(source), "S")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.count("finished, 130 bytes"), 2, r.stdout)
                warning = ("quelto: download %s -> S: warning: the terminal did not confirm the end of the file (no "
                           "answer to ESC Z); check that it holds the file whole" % host_path(source))
                self.assertEqual(r.stderr.splitlines(), [warning, warning])

                # Confirmed: no warning.
                line.sim.command("reset")
                r = self.run_cli(line, "download", "1", host_path(source), "S")
                self.assertEqual((r.returncode, r.stderr), (0, ""))

        self.on_each_line(check)

    def test_an_upload_onto_a_full_disk_keeps_only_the_bytes_acknowledged(self):
        disk = tempfile.mkdtemp()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", disk], capture_output=True,
                                 text=True)
        if mounted.returncode != 0:
            os.rmdir(disk)
            self.skipTest("a full disk needs a small tmpfs, and it cannot be mounted here: " +
                          (mounted.stderr.strip() or "mount failed"))
        try:
            # 8192 bytes of room: 81 blocks of 100 fit, the 82nd only in part.
            line = LINES[1]
            line.sim.command("reset")
            data = bytes((i * 13 + i // 256) & 0xFF for i in range(12000))
            line.sim.command("putfile 1 %s %s" % (b"LOG".hex(), data.hex()))
            line.sim.command("upload 1 blocksize=100")
            target = os.path.join(disk, "t.bin")
            r = self.run_cli(line, "upload", "1", "LOG", host_path(target))
            self.assertEqual(r.returncode, 1, r.stdout)
            # One figure, the bytes acknowledged, for how far it got and for what it received.
            after = re.search(r"\(0x80\) after (\d+) bytes", r.stderr)
            told = re.search(r"the (\d+) bytes received are (kept in \S+\.partial|not kept)", r.stderr)
            self.assertIsNotNone(after, r.stderr)
            self.assertIsNotNone(told, r.stderr)
            self.assertEqual((after.group(1), told.group(1)), ("8100", "8100"), r.stderr)
            # What is kept of them, if anything, is those bytes and no part of the block that did not fit.
            kept = os.listdir(disk)
            self.assertIn(kept, ([], ["t.bin.partial"]), r.stderr)
            self.assertEqual(bool(kept), told.group(2).startswith("kept"), r.stderr)
            if kept:
                with open(target + ".partial", "rb") as f:
                    self.assertEqual(f.read(), data[:8100])
        finally:
            subprocess.run(["umount", disk], check=True)
            os.rmdir(disk)

    def on_a_terminal(self, line, args, far_enough=lambda seen: True, interrupt=True):
        """Runs the tool with standard output on a pty, as on a terminal, until
        far_enough(output so far), then sends it Ctrl-C (or lets it end);
        its exit status, all it printed there, and its standard error."""
        master, slave = os.openpty()
        proc = subprocess.Popen([CLI, *line.args, *args], env=line.env, stdout=slave, stderr=subprocess.PIPE,
                                text=True)
        os.close(slave)
        seen = b""
        while not far_enough(seen):
            ready, _, _ = select.select([master], [], [], 20)
            self.assertTrue(ready, "no progress shown: %r" % seen)
            try:
                seen += os.read(master, 4096)
            except OSError:
                self.fail("the tool ended before it was stopped: %r %s" % (seen, proc.stderr.read()))
        if interrupt:
            proc.send_signal(signal.SIGINT)
        proc.wait(60)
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
        errors = proc.stderr.read()
        proc.stderr.close()
        return proc.returncode, seen.decode(), errors

    @unittest.skipIf(WINE, "a Linux terminal and its Ctrl-C: the Windows console is not one")
    def test_ctrl_c_stops_the_transfer_and_a_terminal_shows_a_bar(self):
        line = LINES[1]
        line.sim.command("reset")
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "big")
            with open(source, "wb") as f:
                f.write(bytes(120 * 200))
            # Until the bar shows two blocks or more sent (it is redrawn now and
            # then, so a loaded machine may skip a count).
            code, seen, _ = self.on_a_terminal(
                line, ["download", "1", source, "BIG"],
                lambda seen: b"%" in seen and max([int(n) for n in re.findall(rb"(\d+)/24000", seen)] + [0]) >= 240)
            self.assertEqual(code, 3, seen)
            self.assertRegex(seen, r"\r\[#+\.+\] \d+/24000 bytes +\d+%")
            # The file's size from the first reading on, never the start call's 120.
            self.assertEqual(set(re.findall(r"\d+/(\d+) bytes", seen)), {"24000"}, seen)
            self.assertRegex(seen, r"stopped after \d+ bytes")
            # The terminal was told the file ended.
            self.assertEqual(line.sim.requests()[-1].get("cmd"), "Z")

    @unittest.skipIf(WINE, "a Linux terminal and its Ctrl-C: the Windows console is not one")
    def test_ctrl_c_stops_an_upload_that_shows_bytes_and_leaves_the_file_as_it_was(self):
        line = LINES[1]
        line.sim.command("reset")
        line.sim.command("putfile 1 %s %s" % (b"LOG".hex(), bytes(100 * 200).hex()))
        line.sim.command("upload 1 blocksize=100")
        with tempfile.TemporaryDirectory() as scratch:
            target = os.path.join(scratch, "log")
            with open(target, "wb") as f:
                f.write(b"old")
            code, seen, errors = self.on_a_terminal(
                line, ["upload", "1", "LOG", target],
                lambda seen: max([int(n) for n in re.findall(rb"\] (\d+) bytes", seen)] + [0]) >= 200)
            self.assertEqual(code, 3, seen + errors)
            # No bar to fill: the total is not known until the end.
            self.assertRegex(seen, r"\r\[[-|/\\]\] \d+ bytes +\d+ B/s")
            self.assertNotIn("..]", seen)
            told = re.search(r"stopped after (\d+) bytes\r?\n.*the (\d+) bytes received are not kept, "
                             r"and (\S+) is as it was", seen)
            self.assertIsNotNone(told, seen)
            self.assertEqual(told.group(1), told.group(2))
            self.assertEqual(told.group(3), target)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"old")
            self.assertEqual(sorted(os.listdir(scratch)), ["log"])

    # ---- scan
    def test_scan_waits_only_as_long_as_an_answer_takes_and_says_so(self):
        cases = [
            # line, options, the wait and how it was chosen
            (LINES[0], [], "217 ms at each address (200 ms for a terminal to begin, 17 ms for 16 bytes at 9600 bit/s)"),
            (LINES[0], ["--baud", "300", "--parity", "E"], "787 ms at each address (200 ms for a terminal to begin, "
                                                           "587 ms for 16 bytes at 300 bit/s)"),
            (LINES[1], [], "500 ms at each address (the adapter's serial rate is not known)"),
            (LINES[1], ["--timeout", "300"], "300 ms at each address (the adapter's wait, --timeout)"),
        ]
        for line, options, wait in cases:
            with self.subTest(line=line.name, options=options):
                line.sim.command("reset")
                r = self.run_cli(line, *options, "scan", "2", "2")
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(r.stdout.splitlines()[0], "scanning 2 to 2, " + wait)
        # At the line's rate the silent addresses cost a fraction of the line's own wait (2300 ms each).
        line = LINES[0]
        line.sim.command("reset")
        start = time.monotonic()
        r = self.run_cli(line, "scan", "1", "6")
        took = time.monotonic() - start
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('terminal 1: "KV460/KV480 "', r.stdout)
        self.assertLess(took, 8, r.stdout)
        # --reply-timeout sets it.
        start = time.monotonic()
        r = self.run_cli(line, "--reply-timeout", "700", "scan", "2", "3")
        self.assertGreaterEqual(time.monotonic() - start, 1.4)
        self.assertEqual(r.stdout.splitlines()[0], "scanning 2 to 3, 700 ms at each address (--reply-timeout)")

    def test_scan_prints_each_terminal_as_it_is_found(self):
        line = LINES[0]
        line.sim.command("reset")
        proc = subprocess.Popen([*TOOL, *line.args, "--reply-timeout", "400", "scan", "1", "6"], env=line.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            first = [proc.stdout.readline(), proc.stdout.readline()]
            # Found while five silent addresses (2 s) are still to come.
            still_running = proc.poll() is None
            rest, errors = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.assertEqual(first[1], 'terminal 1: "KV460/KV480 "\n', first)
        self.assertTrue(still_running, "the terminal found was printed only at the end")
        # Into a pipe: no progress line.
        self.assertNotIn("\r", "".join(first) + rest)
        self.assertNotIn("scanning address", rest)

    @unittest.skipIf(WINE, "a Linux terminal: the Windows console is not one")
    def test_scan_shows_its_progress_on_a_terminal(self):
        line = LINES[1]
        line.sim.command("reset")
        code, seen, _ = self.on_a_terminal(line, ["--timeout", "100", "scan", "1", "3"], interrupt=False)
        self.assertEqual(code, 0, seen)
        self.assertIn("\rscanning address 3 (1 to 3), 1 found", seen)
        self.assertIn('terminal 1: "KV460/KV480 "', seen)

    # ---- collect
    def records(self, path):
        with open(path, encoding="utf-8") as f:
            return [json.loads(l) for l in f]

    def test_collect_keeps_each_record_once_in_order_and_marks_what_may_be_a_repeat(self):
        first = [bytes.fromhex("414243"), b'say "hi"\\\xe9', b"B1"]

        def check(line):
            line.sim.command("terminals 1,2")
            line.sim.command("queue 1 " + first[0].hex())
            line.sim.command("queue 1 " + first[1].hex())
            line.sim.command("queue 2 " + first[2].hex())
            # Damaged: a wrong checksum (no valid reply), and a body that does not decode.
            line.sim.command("reply 1 poll badsum 4142")
            line.sim.command("reply 2 poll frame 415c")
            with tempfile.TemporaryDirectory() as scratch:
                out = os.path.join(scratch, "records.jsonl")
                r = self.run_cli(line, *line.quick, "collect", "1,2", "--output", host_path(out), "--drain",
                                 "--interval", "50")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("3 records kept in %s; no terminal has more to send" % host_path(out), r.stderr)
                got = self.records(out)
                self.assertEqual([(g["address"], bytes.fromhex(g["hex"])) for g in got],
                                 [(1, first[0]), (2, first[2]), (1, first[1])])
                self.assertEqual(got[2]["text"], first[1].decode("latin-1"))
                self.assertEqual([g["maybe_repeat"] for g in got], [False] * 3)
                self.assertRegex(got[0]["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
                kinds = line.sim.kinds()
                # Each damaged reply was answered with NAK, each record with ACK.
                self.assertEqual(kinds[:4], ["poll", "nak", "poll", "nak"], kinds)
                self.assertEqual(kinds.count("ack"), 3)
                self.assertEqual((line.sim.command("queued 1"), line.sim.command("queued 2")), ("0", "0"))

                # Again, after an unfinished line: it is cut; the same bytes as the last record
                # kept from a terminal may be a repeat, as far as the tool can tell.
                with open(out, "ab") as f:
                    f.write(b'{"time":"2027-01-')
                line.sim.command("queue 1 " + first[1].hex())
                line.sim.command("queue 1 " + first[1].hex())
                line.sim.command("queue 2 " + first[0].hex())
                r = self.run_cli(line, *line.quick, "collect", "1-2", "--output", host_path(out), "--drain")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("cut an unfinished last line of 17 bytes", r.stderr)
                got = self.records(out)[3:]
                self.assertEqual([(g["address"], bytes.fromhex(g["hex"]), g["maybe_repeat"]) for g in got],
                                 [(1, first[1], True), (2, first[0], False), (1, first[1], True)])

            # Without --output, standard output.
            line.sim.command("queue 1 " + first[0].hex())
            r = self.run_cli(line, *line.quick, "collect", "1", "--drain")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual([json.loads(l)["hex"] for l in r.stdout.splitlines()], [first[0].hex()])

        try:
            self.on_each_line(check)
        finally:
            for line in LINES:
                line.sim.command("terminals 1")

    @unittest.skipIf(WINE, "Ctrl-C and SIGKILL of a Windows process under Wine from here are another matter")
    def test_collect_loses_no_record_when_killed_at_any_moment(self):
        line = LINES[1]
        line.sim.command("reset")
        line.sim.command("terminals 1,2")
        seed = random.randrange(1 << 30)
        rand = random.Random(seed)
        queued = {a: [("%d:%02d" % (a, i)).encode() for i in range(20)] for a in (1, 2)}
        for a, records in queued.items():
            for record in records:
                line.sim.command("queue %d %s" % (a, record.hex()))
        try:
            with tempfile.TemporaryDirectory() as scratch:
                out = os.path.join(scratch, "records.jsonl")
                command = [CLI, *line.args, "collect", "1,2", "--output", out, "--interval", "50"]
                for kill in range(8):
                    proc = subprocess.Popen(command, env=line.env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
                    time.sleep(rand.uniform(0.05, 0.8))
                    proc.send_signal(signal.SIGKILL)
                    proc.wait(30)
                    kept = self.records(out) if os.path.exists(out) else []
                    for a, records in queued.items():
                        acknowledged = len(records) - int(line.sim.command("queued %d" % a))
                        in_file = {bytes.fromhex(k["hex"]) for k in kept if k["address"] == a}
                        self.assertLessEqual(set(records[:acknowledged]), in_file,
                                             "seed %d, kill %d: an acknowledged record is missing" % (seed, kill))
                # To the end, then Ctrl-C.
                proc = subprocess.Popen(command, env=line.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
                while any(line.sim.command("queued %d" % a) != "0" for a in queued):
                    self.assertIsNone(proc.poll(), "seed %d: the tool ended" % seed)
                    time.sleep(0.1)
                proc.send_signal(signal.SIGINT)
                _, errors = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, 0, errors)
                self.assertIn("; stopped", errors)
                # Every record once in its terminal's order, but for repeats, each marked as may be one.
                kept = self.records(out)
                for a, records in queued.items():
                    sequence = []
                    for k in kept:
                        record = bytes.fromhex(k["hex"])
                        if k["address"] != a:
                            continue
                        if k["maybe_repeat"] and sequence and sequence[-1] == record:
                            continue
                        sequence.append(record)
                    self.assertEqual(sequence, records, "seed %d" % seed)
        finally:
            line.sim.command("terminals 1")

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
        self.assertIn("reset-adapter: the adapter confirmed its restart (0)", r.stdout)
        self.assertEqual(self.sim.command("console-raw"), "0d380d")
        r = self.run_cli("--port", "80", "--timeout", "1500")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("(0)", r.stdout)
        status = self.status()
        self.assertEqual((status["console_connections"], status["web_connections"], status["reboots"]), (1, 2, 2))

    def test_a_failed_reset_is_named_and_exits_1(self):
        # The call keeps no record: for the host and the connection the tool finds out itself.
        cases = [
            ("fault greeting silent", ["--timeout", "300"], "the awaited text did not come in time (5)", True),
            ("fault page without=title", ["--port", "80"],
             "not the expected settings page, or the submission was not confirmed (6)", True),
            ("listen web off", ["--port", "80"],
             "no connection to the adapter (4): connection refused: nothing listens on %s:80" % ADAPTER_ADDRESS,
             False),
        ]
        for fault, args, text, traced in cases:
            with self.subTest(fault=fault):
                self.sim.command("reset")
                self.sim.command(fault)
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("quelto: reset-adapter: ", r.stderr)
                self.assertIn(text, r.stderr)
                self.assertEqual("--trace FILE" in r.stderr, traced, r.stderr)
        r = subprocess.run([*TOOL, "reset-adapter", "no-such-host.invalid"], capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 1)
        self.assertIn("(2): host not found: 'no-such-host.invalid'", r.stderr)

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
        # Every line of the dialogue in the order it happened, around the poll's own output, marked
        # as sent (->) or heard (<-): the echo of a command looks like the command.
        lines = [l for l in r.stdout.splitlines() if not l.startswith(" ")]
        self.assertEqual(lines, ["-> ATDT5551234", "<- ATDT5551234", "<- NO CARRIER", "<- CONNECT 2400",
                                 "modem dial: connected", "data (3 bytes):", "acknowledged with ACK",
                                 "-> +++", "<- OK", "-> ATH0", "<- ATH0", "<- OK", "modem hangup: OK"])
        self.assertEqual(self.commands(), ["ATDT5551234", "ATH0"])
        self.assertEqual(self.modem.command("state"), "command")

    def test_init_at_and_answer(self):
        cases = [
            # modem script, tool arguments, exit code, lines printed, what standard error says
            (None, ["modem", "init"], 0, ["-> ATZ", "<- ATZ", "<- OK", "modem init: OK"], ""),
            ("reply AT&F error", ["modem", "init", "AT&F"], 1, ["-> AT&F", "<- AT&F", "<- ERROR"],
             "quelto: modem init: modem init AT&F: it answered ERROR\n"),
            ("echo off", ["modem", "at", "ATI3"], 0, ["-> ATI3", "<- OK", "modem at: OK"], ""),
            (None, ["modem", "at", "ATO"], 1, ["-> ATO", "<- ATO", "<- ERROR"],
             "quelto: modem at: the modem answered ERROR\n"),
            ("ring 4 1500", ["modem", "answer"], 0,
             ["<- RING", "-> ATA", "<- ATA", "<- CONNECT 9600", "modem answer: connected"], ""),
            (None, ["modem", "answer"], 1, [], "quelto: modem answer: no call answered"),
        ]
        for script, args, code, lines, errors in cases:
            with self.subTest(args=args):
                self.modem.command("reset")
                if script:
                    self.modem.command(script)
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                printed = r.stdout.splitlines()
                if lines[:1] == ["<- RING"]:
                    # How many rings fall in the listening depends on how fast the tool starts; each one is shown.
                    rings = next((i for i, l in enumerate(printed) if l != "<- RING"), len(printed))
                    lines = ["<- RING"] * max(rings, 1) + lines[1:]
                self.assertEqual(printed, lines)
                self.assertTrue(r.stderr.startswith(errors), r.stderr)
                if code != 0:
                    self.assertIn("--trace FILE", r.stderr.splitlines()[-1])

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
