"""The quelto command-line tool against the terminal simulator.

Each test runs over a pty (the simulator's link as COM3 through
QUELTO_COM_DIR) and over TCP. The tool is $QUELTO_CLI, by default the native
build's.
"""

import json
import os
import select
import signal
import subprocess
import sys
import socket
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TERMSIM = os.path.join(ROOT, "tools", "termsim", "termsim.py")
CLI = os.environ.get("QUELTO_CLI", os.path.join(ROOT, "build", "native", "tools", "quelto", "quelto"))


def hex_line(data):
    """The data as the tool's dump shows it, up to 16 bytes."""
    return " ".join("%02x" % b for b in data)


class Sim:
    """One simulator process and its control connection."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([sys.executable, TERMSIM, *args], stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], 15)
        line = self.proc.stdout.readline() if ready else ""
        if not line.startswith("READY "):
            self.stop()
            raise RuntimeError("simulator did not start: %r" % line)
        self.ready = dict(field.split("=", 1) for field in line.split()[1:])
        self.control = socket.create_connection(("127.0.0.1", int(self.ready["control"])))
        self.replies = self.control.makefile("r")

    def command(self, text):
        self.control.sendall(text.encode() + b"\n")
        reply = self.replies.readline().strip()
        if not reply.startswith("OK"):
            raise AssertionError("simulator refused %r: %s" % (text, reply))
        return reply[3:]

    def requests(self):
        return json.loads(self.command("requests"))

    def stop(self):
        if getattr(self, "control", None):
            self.control.close()
        os.kill(self.proc.pid, signal.SIGTERM)
        self.proc.wait(10)
        self.proc.stdout.close()


class Line:
    def __init__(self, name, sim, args, env, quick, unreachable):
        self.name, self.sim, self.args, self.env = name, sim, args, env
        self.quick = quick              # a short reply wait for the silent cases
        self.unreachable = unreachable  # a line that cannot be opened


LINES = []
TMP = None


def setUpModule():
    global TMP
    TMP = tempfile.TemporaryDirectory()
    pty = Sim("--line", "pty", "--link", os.path.join(TMP.name, "com3"))
    tcp = Sim("--line", "tcp")
    env = dict(os.environ, QUELTO_COM_DIR=TMP.name)
    LINES.append(Line("pty", pty, ["--com", "3"], env, ["--delay", "300"], ["--com", "4"]))
    address = "127.0.0.1:" + tcp.ready["line"]
    LINES.append(Line("tcp", tcp, ["--tcp", address], env, ["--timeout", "300"], ["--tcp", "127.0.0.1:1"]))


def tearDownModule():
    for line in LINES:
        line.sim.stop()
    TMP.cleanup()


class QueltoCli(unittest.TestCase):
    def run_cli(self, line, *args, env=None):
        return subprocess.run([CLI, *line.args, *args], env=env or line.env, capture_output=True, text=True,
                              timeout=60)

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
            r = subprocess.run([CLI, *line.unreachable, "bell", "1"], env=line.env, capture_output=True, text=True)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn("cannot open", r.stderr)

        self.on_each_line(check)
        r = subprocess.run([CLI, "bell", "1"], capture_output=True, text=True)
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
                r = self.run_cli(line, "download", "1", source)  # the terminal name is the file's own
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("finished, 1500 bytes", r.stdout)
                self.assertNotIn("\r", r.stdout)               # lines, not a bar, into a pipe
                self.assertEqual(line.sim.command("getfile 1 " + b"PRICES.DAT".hex()), data.hex())
                r = self.run_cli(line, "--retries", "1", "--reply-timeout", "500", "upload", "1", "PRICES.DAT", back)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("finished, 1500 bytes", r.stdout)
                with open(back, "rb") as f:
                    self.assertEqual(f.read(), data)

        self.on_each_line(check)

    def test_a_failed_transfer_exits_1_and_says_why(self):
        def check(line):
            with tempfile.TemporaryDirectory() as scratch:
                r = self.run_cli(line, "upload", "1", "NOSUCH", os.path.join(scratch, "x"))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("refused by the terminal (0x81)", r.stderr)
                source = os.path.join(scratch, "s")
                with open(source, "wb") as f:
                    f.write(b"x" * 300)
                line.sim.command("fault 1 refuse-block 2 always")
                r = self.run_cli(line, "--retries", "0", "download", "1", source, "S")
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn("a block failed every try (0x82) after 120 bytes", r.stderr)
                # Too long a terminal name never reaches the line.
                line.sim.command("clear")
                r = self.run_cli(line, "download", "1", source, "THIRTEEN_CHAR")
                self.assertEqual(r.returncode, 2, r.stdout)
                self.assertEqual(line.sim.command("rx"), "-")

        self.on_each_line(check)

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
            while b"%" not in seen or b"240/" not in seen:
                ready, _, _ = select.select([master], [], [], 20)
                self.assertTrue(ready, "no progress shown: %r" % seen)
                seen += os.read(master, 4096)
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
            self.assertIn(b"\r[###", seen)
            self.assertRegex(seen.decode(), r"stopped after \d+ bytes")
            # The terminal was told the file ended.
            self.assertEqual(line.sim.requests()[-1].get("cmd"), "Z")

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


if __name__ == "__main__":
    unittest.main()
