"""The tool's diagnostics: failures explained, the line trace and its
capture, the port list and the scan, against the terminal simulator.

The tool is $QUELTO_CLI; with $QUELTO_CLI_RUNNER (tools/wine-run) it is a
Windows build run under Wine, and the cases Wine cannot show are skipped.
"""

import errno
import fcntl
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bindings"))
from sim_process import ROOT, SimProcess  # noqa: E402
from tool_under_test import CLI, RUNNER, WINE, host_path  # noqa: E402

TRACE2PCAPNG = os.path.join(ROOT, "tools", "trace2pcapng")
DISSECTOR = os.path.join(ROOT, "tools", "wireshark", "quelto.lua")


class Diagnostics(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.tcp = SimProcess("--line", "tcp", "--terminals", "1,2,5")
        cls.tcp_line = ["--tcp", "127.0.0.1:" + cls.tcp.ready["line"]]

    @classmethod
    def tearDownClass(cls):
        cls.tcp.stop()
        cls.tmp.cleanup()

    def setUp(self):
        self.tcp.command("reset")
        self.tcp.command("terminals 1,2,5")

    def run_cli(self, *args, env=None, user=None):
        command = ([RUNNER] if RUNNER else []) + [CLI, *args]
        return subprocess.run(command, env=env or dict(os.environ), capture_output=True, text=True, timeout=120,
                              user=user)

    def assert_explained(self, result, *words):
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        for w in words:
            self.assertIn(w, result.stderr)

    # ---- failures explained: the library's record, and what only the tool can add
    def test_tcp_failures_are_named(self):
        # Nothing listens on a port just closed.
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        free = s.getsockname()[1]
        s.close()
        r = self.run_cli("--tcp", "127.0.0.1:%d" % free, "poll", "1")
        self.assert_explained(r, "quelto: cannot open the line: connect to 127.0.0.1:%d: " % free)
        self.assertRegex(r.stderr, r"(?i)refused.* \(error [1-9][0-9]*\)\n")
        self.assert_explained(self.run_cli("--tcp", "no-such-host.invalid:23", "poll", "1"),
                              "quelto: cannot set up the line: look up the host no-such-host.invalid: host not found")
        # A listener whose queue is full answers no connection.
        full = socket.socket()
        full.bind(("127.0.0.1", 0))
        full.listen(0)
        filler = socket.create_connection(full.getsockname())
        try:
            port = full.getsockname()[1]
            r = self.run_cli("--tcp", "127.0.0.1:%d" % port, "--timeout", "1000", "poll", "1")
            # The library's own wait, or the system's, whichever ends first.
            self.assert_explained(r, "is the adapter on, and on this network?")
            self.assertRegex(r.stderr, r"connect to 127\.0\.0\.1:%d: (no answer within 1000 ms|.*timed out)" % port)
        finally:
            filler.close()
            full.close()

    def test_the_trace_names_the_step_that_failed_and_its_os_error(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        free = s.getsockname()[1]
        s.close()
        empty = os.path.join(self.tmp.name, "empty")
        os.makedirs(empty, exist_ok=True)
        cases = [(["--tcp", "127.0.0.1:%d" % free], None,
                  r"fail connect to 127\.0\.0\.1:%d: .+ \(error [1-9][0-9]*\) at " % free),
                 (["--com", "201"], dict(os.environ, QUELTO_COM_DIR=empty),
                  r"fail open COM201( = .*com201)?: .+ \(error 2\) at ")]
        for line, env, expected in cases:
            with self.subTest(line=line):
                trace = os.path.join(self.tmp.name, "failure.trace")
                if os.path.exists(trace):
                    os.unlink(trace)
                r = self.run_cli("--trace", host_path(trace), *line, "poll", "1", env=env)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                with open(trace, encoding="latin-1") as f:
                    self.assertRegex(f.read(), expected)

    def test_a_missing_port_says_where_it_was_looked_for(self):
        if WINE:
            r = self.run_cli("--com", "201", "poll", "1")
            self.assert_explained(r, "cannot open the line: open COM201: ", "(error 2)\n",
                                  "COM201 is $WINEPREFIX/dosdevices/com201", "'quelto ports'")
            return
        empty = os.path.join(self.tmp.name, "empty")
        os.makedirs(empty, exist_ok=True)
        r = self.run_cli("--com", "3", "poll", "1", env=dict(os.environ, QUELTO_COM_DIR=empty))
        self.assert_explained(r, "cannot open the line: open COM3 = %s/com3: No such file or directory (error 2)\n"
                              % empty, "COM3 is $QUELTO_COM_DIR/com3 (QUELTO_COM_DIR=%s)" % empty, "'quelto ports'")
        env = dict(os.environ)
        env.pop("QUELTO_COM_DIR", None)
        self.assert_explained(self.run_cli("--com", "201", "poll", "1", env=env), "/dev/ttyS200",
                              "QUELTO_COM_DIR is not set")

    @unittest.skipIf(WINE, "Wine opens a device as often as asked")
    def test_a_port_in_use_and_a_port_without_permission(self):
        master, slave = os.openpty()
        try:
            comdir = os.path.join(self.tmp.name, "com")
            os.makedirs(comdir, exist_ok=True)
            link = os.path.join(comdir, "com4")
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(os.ttyname(slave), link)
            env = dict(os.environ, QUELTO_COM_DIR=comdir)
            fcntl.flock(slave, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.assert_explained(self.run_cli("--com", "4", "poll", "1", env=env), "(error %d)" % errno.EBUSY,
                                  "the port is already open")
            fcntl.flock(slave, fcntl.LOCK_UN)
            if os.geteuid() != 0:
                self.skipTest("only root can show another user's denial")
            os.chmod(os.ttyname(slave), 0o600)
            os.chmod(comdir, 0o755)
            r = self.run_cli("--com", "4", "poll", "1", env=env, user="nobody")
            self.assert_explained(r, "Permission denied (error %d)" % errno.EACCES, "dialout")
        finally:
            os.close(master)
            os.close(slave)

    # ---- the trace, and the capture made from it
    def test_a_trace_file_that_cannot_be_opened_is_told_once_in_the_systems_words(self):
        missing = host_path(os.path.join(self.tmp.name, "no-such-folder", "line.trace"))
        r = self.run_cli("--version", env=dict(os.environ, QUELTO_TRACE=missing))
        self.assertEqual(r.returncode, 0, r.stderr)
        told = [line for line in r.stderr.splitlines() if "QUELTO_TRACE" in line]
        self.assertEqual(len(told), 1, r.stderr)
        said = "QueltoDll: no trace: QUELTO_TRACE names %s, which cannot be opened: " % missing
        self.assertTrue(told[0].startswith(said), told[0])
        # Wine gives the words of the Windows error, which differ from Linux's.
        words = told[0][len(said):]
        if WINE:
            self.assertRegex(words, r"\w")
        else:
            self.assertEqual(words, os.strerror(errno.ENOENT))
        # A trace file that opens is not told of: it gets the trace.
        trace = os.path.join(self.tmp.name, "opens.trace")
        r = self.run_cli("--version", env=dict(os.environ, QUELTO_TRACE=host_path(trace)))
        self.assertNotIn("QUELTO_TRACE", r.stderr)
        with open(trace) as f:
            self.assertIn("# quelto trace, started", f.read())

    def test_the_trace_shows_what_happened_and_wireshark_reads_its_capture(self):
        trace = os.path.join(self.tmp.name, "line.trace")
        if os.path.exists(trace):
            os.unlink(trace)
        self.tcp.command("queue 1 41420d")
        self.tcp.command("reply 1 esc:B badsum 1b4200")
        r = self.run_cli("--trace", host_path(trace), *self.tcp_line, "--timeout", "300", "poll", "1", "+", "esc", "K",
                         "1", "0x31", "+", "esc", "B", "1", "hex:41")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)  # the damaged reply is no reply
        self.assertEqual(r.stderr.splitlines()[-1], "quelto: the trace in %s shows what went over the line"
                         % host_path(trace))
        with open(trace, encoding="latin-1") as f:
            text = f.read()
        self.assertTrue(text.startswith("# quelto trace"), text[:200])
        for expected in ("link tcp setup", "link connect tcp: connected", "bytes out 0281 ", "request poll, address 1",
                         "request ESC K, address 1, 1 data bytes", "flag 0", "ACK",
                         "reply discarded: frame of 7 bytes, class 0x81, checksum wrong",
                         "reply none after", "(0x82)", "link disconnect tcp"):
            self.assertIn(expected, text)

        # A background transfer traces from its worker: its blocks and how it ended.
        source = os.path.join(self.tmp.name, "PRICES.DAT")
        with open(source, "wb") as f:
            f.write(bytes(range(256)))
        transfer_trace = os.path.join(self.tmp.name, "transfer.trace")
        if os.path.exists(transfer_trace):
            os.unlink(transfer_trace)
        r = self.run_cli("--trace", host_path(transfer_trace), *self.tcp_line, "--timeout", "1000", "download", "1",
                         host_path(source), "PRICES.DAT")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(transfer_trace, encoding="latin-1") as f:
            xfer = f.read()
        for expected in ('xfer started: terminal 1, name "PRICES.DAT", host file', "request ESC L, address 1",
                         "xfer block of 120 bytes taken: 120 of 256 sent", "xfer block of 16 bytes taken: 256 of 256",
                         "xfer download finished: 256 bytes", "request ESC Z, address 1"):
            self.assertIn(expected, xfer)
        self.assertEqual(self.tcp.command("getfile 1 " + b"PRICES.DAT".hex()), bytes(range(256)).hex())

        capture = os.path.join(self.tmp.name, "line.pcapng")
        subprocess.run([sys.executable, TRACE2PCAPNG, trace, capture], check=True, capture_output=True)
        tshark = shutil.which("tshark")
        self.assertIsNotNone(tshark, "tshark is needed to read the capture (.ci/run installs it)")
        fields = ["quelto.direction", "quelto.command", "quelto.address", "quelto.echo", "quelto.flag",
                  "quelto.checksum", "quelto.class", "quelto.data", "quelto.kind", "quelto.message"]
        out = subprocess.run([tshark, "-X", "lua_script:" + DISSECTOR, "-r", capture, "-T", "fields"] +
                             sum((["-e", f] for f in fields), []), capture_output=True, text=True, check=True)
        rows = [dict(zip(fields, line.split("\t"))) for line in out.stdout.splitlines()]
        seen = [(r["quelto.direction"], r["quelto.command"], r["quelto.address"], r["quelto.checksum"],
                 r["quelto.echo"], r["quelto.flag"], r["quelto.class"]) for r in rows]
        self.assertIn(("0", "poll", "1", "", "", "", ""), seen)
        self.assertIn(("1", "", "", "ok", "", "", "0x01"), seen)  # the poll's data frame
        self.assertIn(("0", "ESC K", "1", "ok", "", "", ""), seen)
        self.assertIn(("1", "", "", "ok", "K", "0", "0x81"), seen)
        wrong = [s for s in seen if s[0] == "1" and s[3].startswith("wrong")]
        self.assertEqual(len(wrong), 1, seen)
        self.assertEqual(wrong[0][4], "B")
        data = [r["quelto.data"] for r in rows if r["quelto.command"] == "ESC K"]
        self.assertEqual(data, ["31"])
        # ESC B got no valid reply (only the damaged one): a marker says so, after what came.
        kinds = [(r["quelto.direction"], r["quelto.command"], r["quelto.kind"]) for r in rows]
        self.assertEqual(kinds[-3:], [("0", "ESC B", "0"), ("1", "", "0"), ("1", "", "4")])
        self.assertRegex(rows[-1]["quelto.message"], r"^no reply: none after \d+ ms: .*\(0x82\)$")

    def test_a_trace_that_cannot_be_written_is_refused_before_the_line(self):
        self.tcp.command("clear")
        nowhere = host_path("/nonexist/t.trace")
        r = self.run_cli("--trace", nowhere, *self.tcp_line, "poll", "9")
        self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
        self.assertRegex(r.stderr, r"^quelto: --trace %s: cannot write the trace there: .+ \(error [23]\)\n$"
                         % re.escape(nowhere))
        self.assertEqual(self.tcp.command("rx"), "-")
        # Set by hand, a trace that could not be made is not pointed to.
        r = self.run_cli(*self.tcp_line, "--timeout", "200", "bell", "9",
                         env=dict(os.environ, QUELTO_TRACE="/nonexist/t.trace"))
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertNotIn("the trace in", r.stderr)
        self.assertIn("run again with --trace FILE", r.stderr.splitlines()[-1])

    def test_a_long_raw_send_reaches_the_capture_whole(self):
        trace = os.path.join(self.tmp.name, "raw.trace")
        if os.path.exists(trace):
            os.unlink(trace)
        data = bytes(range(256)) * 12  # 3072 bytes: longer than a line of a fixed buffer held
        r = self.run_cli("--trace", host_path(trace), *self.tcp_line, "send", "hex:" + data.hex())
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        capture = os.path.join(self.tmp.name, "raw.pcapng")
        subprocess.run([sys.executable, TRACE2PCAPNG, trace, capture], check=True, capture_output=True)
        tshark = shutil.which("tshark")
        self.assertIsNotNone(tshark, "tshark is needed to read the capture (.ci/run installs it)")
        out = subprocess.run([tshark, "-X", "lua_script:" + DISSECTOR, "-r", capture, "-T", "fields", "-e",
                              "frame.len", "-e", "quelto.data"], capture_output=True, text=True, check=True)
        rows = [line.split("\t") for line in out.stdout.splitlines()]
        self.assertIn([str(4 + len(data)), data.hex()], rows)

    def test_a_capture_holds_the_longest_trace_line_within_its_snapshot_length(self):
        # A trace line holds up to 64 KiB of bytes; with its header the packet is longer.
        data = bytes(range(256)) * 256
        trace = os.path.join(self.tmp.name, "long.trace")
        with open(trace, "w") as f:
            f.write("# quelto trace, started 2027-01-02T13:15:40Z; times are monotonic seconds since then\n")
            f.write('0.000100 0x1234 bytes out %s "%s" raw send\n' % (data.hex(), "." * len(data)))
        capture = os.path.join(self.tmp.name, "long.pcapng")
        subprocess.run([sys.executable, TRACE2PCAPNG, trace, capture], check=True, capture_output=True)
        with open(capture, "rb") as f:
            blob = f.read()
        at, snap, captured = 0, None, []
        while at < len(blob):
            kind, length = struct.unpack_from("<II", blob, at)
            if kind == 1:  # interface description: link type, reserved, snapshot length
                snap = struct.unpack_from("<I", blob, at + 12)[0]
            elif kind == 6:  # enhanced packet: captured length
                captured.append(struct.unpack_from("<I", blob, at + 20)[0])
            at += length
        self.assertEqual(captured, [4 + len(data)])
        self.assertTrue(snap == 0 or captured[0] <= snap, "snapshot length %d" % snap)

    # ---- the terminals on a line, and the ports
    def test_scan_lists_the_terminals_that_answer(self):
        self.tcp.command("model 2 version V2.1")
        r = self.run_cli(*self.tcp_line, "--delay", "150", "scan", "1", "6")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = [line for line in r.stdout.splitlines() if line.startswith("terminal ")]
        self.assertEqual([line.split(":")[0] for line in lines], ["terminal 1", "terminal 2", "terminal 5"])
        self.assertIn('terminal 2: "V2.1"', r.stdout)
        self.assertIn("3 terminals answered at 1 to 6", r.stdout)
        self.assertEqual(r.stdout.splitlines()[0], "scanning 1 to 6, 150 ms at each address (--delay)")
        self.tcp.command("terminals 9")
        r = self.run_cli(*self.tcp_line, "--delay", "100", "scan", "1", "3")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("0 terminals answered", r.stdout)
        self.assertIn("quelto: scan: no terminal answered the bell within 100 ms at 1 to 3", r.stderr)
        self.assertIn("--trace FILE", r.stderr.splitlines()[-1])

    def test_ports_lists_what_comn_is(self):
        if WINE:
            r = self.run_cli("ports")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("dosdevices", r.stdout)
            return
        comdir = os.path.join(self.tmp.name, "ports")
        os.makedirs(comdir, exist_ok=True)
        link = os.path.join(comdir, "com7")
        if not os.path.lexists(link):
            os.symlink("/dev/null", link)
        r = self.run_cli("ports", env=dict(os.environ, QUELTO_COM_DIR=comdir))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("QUELTO_COM_DIR=" + comdir, r.stdout)
        self.assertIn("COM7", r.stdout)
        self.assertIn("/dev/null", r.stdout)


if __name__ == "__main__":
    unittest.main()
