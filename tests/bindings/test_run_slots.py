"""The slots that keep test runs on one machine apart: a slot another
process holds is not taken, one it held is free again once it has ended
(however it ended), and an address something listens on is passed over."""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import run_slots  # noqa: E402

HOLDER = """
import sys
sys.path.insert(0, %r)
import run_slots
print(*run_slots.com_numbers(sys.argv[1], run_slots.NUMBERS, run_slots.DIGITS), flush=True)
sys.stdin.read()
""" % HERE


class Slots(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.prefix = os.path.join(self.tmp.name, "prefix")
        os.makedirs(os.path.join(self.prefix, "dosdevices"))

    def tearDown(self):
        self.tmp.cleanup()

    def holder(self):
        proc = subprocess.Popen([sys.executable, "-c", HOLDER, self.prefix], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        return proc, [int(n) for n in proc.stdout.readline().split()]

    def test_a_held_com_number_is_not_taken_and_is_free_once_its_holder_ended(self):
        first, taken = self.holder()
        second, other = self.holder()
        self.assertEqual(len(set(taken + other)), 4, (taken, other))
        first.kill()  # as a run ended by force: the system lets go of its locks
        first.wait()
        second.stdin.close()
        second.wait()
        third, again = self.holder()
        self.assertEqual(again, taken)
        third.stdin.close()
        third.wait()
        third.stdout.close()
        first.stdout.close()
        second.stdout.close()

    def test_an_old_link_of_a_number_taken_is_removed(self):
        stale = os.path.join(self.prefix, "dosdevices", "com%d" % run_slots.NUMBERS[0])
        os.symlink("/nonexistent", stale)
        number, = run_slots.com_numbers(self.prefix, run_slots.NUMBERS[:1])
        self.assertEqual(number, run_slots.NUMBERS[0])
        self.assertFalse(os.path.lexists(stale))

    def test_an_address_something_listens_on_is_passed_over(self):
        busy = []
        try:
            first = socket.socket()
            first.bind(("127.0.50.1", 0))
            port = first.getsockname()[1]
            busy.append(first)
            for i in range(2, 11):
                s = socket.socket()
                s.bind(("127.0.50.%d" % i, port))
                busy.append(s)
            for s in busy:
                s.listen()
            address = run_slots.loopback_address(ports=(port,))
            self.assertNotIn(address, ["127.0.50.%d" % i for i in range(1, 11)])
        finally:
            for s in busy:
                s.close()


if __name__ == "__main__":
    unittest.main()
