"""The terminal simulator where there are no ptys (Windows), and its file of
start-up commands."""

import os
import socket
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TERMSIM_DIR = os.path.join(ROOT, "tools", "termsim")
DEMO_COMMANDS = os.path.join(TERMSIM_DIR, "examples", "demo.commands")

# Runs termsim with the pty and terminal modules missing, as on Windows.
NO_PTY = textwrap.dedent("""
    import sys
    for name in ("pty", "tty", "termios", "fcntl"):
        sys.modules[name] = None
    sys.path.insert(0, %r)
    sys.argv = ["termsim.py"] + sys.argv[1:]
    import termsim
    sys.exit(termsim.main(sys.argv[1:]))
""" % TERMSIM_DIR)


def start(*args):
    proc = subprocess.Popen([sys.executable, "-c", NO_PTY, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    line = proc.stdout.readline()
    return proc, line


def ask(port, text):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(text.encode() + b"\n")
        return s.makefile().readline().strip()


class Portable(unittest.TestCase):
    def test_the_tcp_line_needs_no_pty_and_takes_its_commands_from_a_file(self):
        proc, ready = start("--line", "tcp", "--terminals", "1,2", "--commands", DEMO_COMMANDS)
        try:
            self.assertTrue(ready.startswith("READY "), ready + proc.stderr.read() if not ready else ready)
            fields = dict(f.split("=", 1) for f in ready.split()[1:])
            control = int(fields["control"])
            # What the file put there: a file on terminal 2.
            self.assertEqual(ask(control, "files 2"), 'OK ["524541442e4d45"]')
            # A poll over the line brings terminal 1's first record.
            with socket.create_connection(("127.0.0.1", int(fields["line"])), timeout=5) as line:
                line.sendall(bytes((0x02, 0x81)))
                reply = b""
                while not reply.endswith(b"\x03"):
                    reply += line.recv(64)
                self.assertIn(b"badge 4711 in", reply)
        finally:
            proc.terminate()
            self.assertEqual(proc.wait(10), 0)
            proc.stdout.close()
            proc.stderr.close()

    def test_a_refused_command_stops_the_start(self):
        with tempfile.NamedTemporaryFile("w", suffix=".commands", delete=False) as f:
            f.write("# fine\nqueue 1 41\nqueue 1 zz\n")
        try:
            proc, ready = start("--line", "tcp", "--commands", f.name)
            err = proc.stderr.read()
            self.assertEqual(proc.wait(10), 2)
            self.assertEqual(ready, "")
            self.assertIn(":3: queue 1 zz: ERR", err)
            proc.stdout.close()
            proc.stderr.close()
        finally:
            os.unlink(f.name)

    def test_a_pty_line_says_it_needs_ptys(self):
        proc, ready = start("--line", "pty")
        err = proc.stderr.read()
        self.assertEqual(proc.wait(10), 2)
        self.assertEqual(ready, "")
        self.assertIn("needs ptys", err)
        proc.stdout.close()
        proc.stderr.close()


if __name__ == "__main__":
    unittest.main()
