"""A simulator as a child process, for the binding, package and tool tests:
started and waited for by its READY line, scripted through its control
port, stopped by its process id."""
import json
import os
import select
import signal
import socket
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TERMSIM = os.path.join(ROOT, "tools", "termsim", "termsim.py")


class CannotListen(Exception):
    """The simulator said FAILED: it cannot listen where it was told to."""


class Control:
    """A simulator's control port: one command line, one reply line."""

    def __init__(self, port):
        self.control = socket.create_connection(("127.0.0.1", int(port)))
        self.replies = self.control.makefile("r")

    def command(self, text):
        self.control.sendall(text.encode() + b"\n")
        reply = self.replies.readline().strip()
        if not reply.startswith("OK"):
            raise AssertionError("simulator refused %r: %s" % (text, reply))
        return reply[3:]

    def json(self, text):
        return json.loads(self.command(text))

    def requests(self):
        return self.json("requests")

    def kinds(self):
        return [r["kind"] for r in self.requests()]

    def close(self):
        self.replies.close()
        self.control.close()


class SimProcess(Control):
    def __init__(self, *args, program=TERMSIM):
        self.proc = subprocess.Popen([sys.executable, program, *args], stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], 15)
        line = self.proc.stdout.readline() if ready else ""
        if not line.startswith("READY "):
            self.proc.kill()
            self.proc.wait()
            self.proc.stdout.close()
            if line.startswith("FAILED "):
                raise CannotListen(line[len("FAILED "):].strip())
            raise RuntimeError("simulator did not start: %r" % line)
        self.ready = dict(field.split("=", 1) for field in line.split()[1:])
        super().__init__(self.ready["control"])

    def stop(self):
        self.close()
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
        self.proc.wait(10)
        self.proc.stdout.close()
