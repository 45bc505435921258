"""A simulator as a child process, for the binding, package and tool tests:
started and waited for by its READY line, scripted through its control
port, stopped by its process id: at the latest when the test process ends,
also when a SIGTERM ends it (taken as Ctrl-C is)."""
import atexit
import json
import os
import select
import signal
import socket
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TERMSIM = os.path.join(ROOT, "tools", "termsim", "termsim.py")


_running = []  # started and not yet stopped


@atexit.register
def _stop_the_rest():
    for sim in list(_running):
        if sim.proc.poll() is None:
            sim.proc.kill()
        sim.proc.wait()


def _interrupt(number, frame):
    raise KeyboardInterrupt("signal %d" % number)


# A test runner that is told to end stops as on Ctrl-C; the exit handler then
# stops the simulators. Only the main thread may set a handler.
try:
    signal.signal(signal.SIGTERM, _interrupt)
except ValueError:
    pass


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
        _running.append(self)
        ready, _, _ = select.select([self.proc.stdout], [], [], 15)
        line = self.proc.stdout.readline() if ready else ""
        if not line.startswith("READY "):
            self.proc.kill()
            self.proc.wait()
            self.proc.stdout.close()
            _running.remove(self)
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
        if self in _running:
            _running.remove(self)
