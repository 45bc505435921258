#!/usr/bin/env python3
"""trace2pcapng: what it says about input it cannot use, and the marker of a
request that got no reply, as tshark reads it with the dissector."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
TRACE2PCAPNG = os.path.join(ROOT, "tools", "trace2pcapng")
DISSECTOR = os.path.join(ROOT, "tools", "wireshark", "quelto.lua")
HEADER = "# quelto trace, started 2027-01-02T14:26:56Z; times are monotonic seconds since then\n"
# As the library writes them: a poll that got no reply, then a bell that did.
EXCHANGES = """0.255612 0x55b941351680 bytes out 0282 ".." request poll, address 2
0.556056 0x55b941351680 fail poll to terminal 2: no valid reply within 300 ms at 2027-01-02 14:26:56 UTC
0.556086 0x55b941351680 reply none after 300 ms: no valid reply in time, or a short write (0x82)
0.600000 0x55b941351680 bytes out 0781 ".." request bell, address 1
0.610000 0x55b941351680 bytes in 0203 ".." reply empty frame after 10 ms, class 0x02 (1)
"""


class Trace2Pcapng(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name

    def convert(self, text, *extra):
        trace = os.path.join(self.tmp, "line.trace")
        if text is not None:
            with open(trace, "w", encoding="latin-1") as f:
                f.write(text)
        r = subprocess.run([sys.executable, TRACE2PCAPNG, trace, *extra], capture_output=True, text=True, timeout=60)
        return r, os.path.join(self.tmp, "line.pcapng")

    def test_input_it_cannot_use_is_named_in_one_line_and_fails(self):
        cases = [
            (None, "cannot read %s: No such file or directory" % os.path.join(self.tmp, "line.trace")),
            ("", "is empty, not a QueltoDll trace"),
            ("0.1 0x1 bytes out 0281 \"..\" request poll, address 1\n", "is not a QueltoDll trace: its first line"),
            (b"\x0a\x0d\x0d\x0a\x1c\0\0\0".decode("latin-1"), "is not a QueltoDll trace"),  # a capture, not its trace
            (HEADER, "holds no trace events (only its header)"),
            (HEADER + "hello\nworld\n", "holds no trace events (no line of it is one)"),
        ]
        for text, expected in cases:
            with self.subTest(expected):
                r, capture = self.convert(text)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertTrue(r.stderr.startswith("trace2pcapng: "), r.stderr)
                self.assertIn(expected, r.stderr)
                self.assertFalse(os.path.exists(capture))
        r, _ = self.convert(HEADER + EXCHANGES, os.path.join(self.tmp, "no", "such", "dir.pcapng"))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("cannot write", r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        r = subprocess.run([sys.executable, TRACE2PCAPNG], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 2)

    def test_a_request_without_reply_is_marked_in_the_capture(self):
        r, capture = self.convert(HEADER + EXCHANGES + "0.7 0x55b941351680 bytes out zz\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("line.pcapng: 4 packets", r.stdout)
        self.assertIn("1 lines are no trace events and were left out (the first: line 7)", r.stderr)
        tshark = shutil.which("tshark")
        self.assertIsNotNone(tshark, "tshark is needed to read the capture (.ci/run installs it)")
        out = subprocess.run([tshark, "-X", "lua_script:" + DISSECTOR, "-r", capture, "-T", "fields",
                              "-e", "quelto.direction", "-e", "quelto.kind", "-e", "quelto.command", "-e",
                              "quelto.message", "-e", "frame.comment"], capture_output=True, text=True, check=True)
        rows = [line.split("\t") for line in out.stdout.splitlines()]
        marker = "no reply: none after 300 ms: no valid reply in time, or a short write (0x82)"
        self.assertEqual([r[:3] for r in rows], [["0", "0", "poll"], ["1", "4", ""], ["0", "0", "bell"],
                                                 ["1", "0", ""]])
        self.assertEqual(rows[1][3:], [marker, marker])


if __name__ == "__main__":
    unittest.main()
