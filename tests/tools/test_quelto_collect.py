"""quelto collect against files it did not write and readers that go away:
a history line it cannot read, a FIFO with no reader, a reader that leaves.
Natively and, for the history, as a Windows build under Wine
($QUELTO_CLI_RUNNER)."""
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "bindings"))

from sim_process import SimProcess  # noqa: E402
from tool_under_test import CLI, TOOL, WINE, host_path  # noqa: E402


class Collect(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = SimProcess("--line", "tcp")
        cls.line = ["--tcp", "127.0.0.1:" + cls.sim.ready["line"], "--timeout", "300"]

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.sim.command("reset")
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)

    def test_a_history_line_it_cannot_read_is_left_with_a_warning(self):
        out = os.path.join(self.scratch.name, "records.jsonl")
        kept = '{"time":"2027-01-02T13:15:40.123Z","address":1,"hex":"414243","text":"ABC","maybe_repeat":false}'
        lines = ['{"address":"x"}', '{"address":99999999999999999999,"hex":"41"}', '{"address":200,"hex":"41"}',
                 '{"address":1,"hex":"4g"}', 'not json at all', kept]
        with open(out, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.sim.command("queue 1 414243")
        r = subprocess.run([*TOOL, *self.line, "collect", "1", "--output", host_path(out), "--drain"],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("5 lines are not a record of this tool (line 1 the first), left as they are", r.stderr)
        with open(out) as f:
            got = f.read().splitlines()
        self.assertEqual(got[:6], lines, "the lines it cannot read are kept as they were")
        record = json.loads(got[6])
        # The one record it could read is the terminal's last: the same bytes may be a repeat.
        self.assertEqual((record["hex"], record["maybe_repeat"]), ("414243", True))
        self.assertEqual(self.sim.command("queued 1"), "0")

    @unittest.skipIf(WINE, "a FIFO is a Linux matter")
    def test_a_fifo_without_a_reader_is_waited_for_and_a_reader_that_leaves_ends_it_with_exit_1(self):
        fifo = os.path.join(self.scratch.name, "records.fifo")
        os.mkfifo(fifo)
        self.sim.command("queue 1 " + b"first".hex())
        proc = subprocess.Popen([CLI, *self.line, "collect", "1", "--output", fifo, "--interval", "50"],
                                stderr=subprocess.PIPE, text=True)
        try:
            ready, _, _ = select.select([proc.stderr], [], [], 20)
            self.assertTrue(ready, "no word while no one reads the FIFO")
            self.assertIn("no process reads the FIFO %s yet: waiting for one" % fifo, proc.stderr.readline())
            self.assertEqual(self.sim.kinds(), [], "it polled before it could keep a record")
            # A reader comes, takes one record and leaves.
            with open(fifo) as reader:
                self.assertEqual(json.loads(reader.readline())["hex"], b"first".hex())
            self.sim.command("queue 1 " + b"second".hex())
            _, errors = proc.communicate(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 1, errors)
        self.assertIn("the record of terminal 1 is not kept, and was not acknowledged: %s: cannot write: Broken pipe"
                      % fifo, errors)
        # Not acknowledged: the terminal still holds it.
        self.assertEqual(self.sim.command("queued 1"), "1")

    @unittest.skipIf(WINE, "a FIFO is a Linux matter")
    def test_ctrl_c_ends_the_wait_for_a_reader(self):
        fifo = os.path.join(self.scratch.name, "records.fifo")
        os.mkfifo(fifo)
        proc = subprocess.Popen([CLI, *self.line, "collect", "1", "--output", fifo], stderr=subprocess.PIPE,
                                text=True)
        ready, _, _ = select.select([proc.stderr], [], [], 20)
        self.assertTrue(ready)
        proc.stderr.readline()
        proc.send_signal(signal.SIGINT)
        _, errors = proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, 1, errors)
        self.assertIn("stopped while waiting for a process to read the FIFO", errors)


if __name__ == "__main__":
    unittest.main(verbosity=2)
