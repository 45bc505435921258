"""What the simulators' self-tests share: starting a simulator, its control
port and the host's end of a line."""

import json
import select
import socket
import subprocess
import sys
import time


def start(script, args):
    """Starts a simulator and waits for its READY line: the process and its fields."""
    proc = subprocess.Popen([sys.executable, script] + list(args), stdout=subprocess.PIPE, text=True)
    ready = proc.stdout.readline().split()
    assert ready and ready[0] == "READY", ready
    return proc, dict(f.split("=", 1) for f in ready[1:])


class Control:
    """A connection to a simulator's control port."""

    def __init__(self, port):
        self.ctl = socket.create_connection(("127.0.0.1", int(port)))
        self.ctl_file = self.ctl.makefile("rw", newline="\n")

    def cmd(self, text):
        self.ctl_file.write(text + "\n")
        self.ctl_file.flush()
        return self.ctl_file.readline().rstrip("\n")

    def ok(self, text):
        reply = self.cmd(text)
        assert reply == "OK" or reply.startswith("OK "), "%s -> %s" % (text, reply)
        return reply[3:]

    def json(self, text):
        return json.loads(self.ok(text))

    def close(self):
        self.ctl_file.close()
        self.ctl.close()


def stop(proc, ctl):
    """Quits the simulator through its control port: its exit status."""
    ctl.cmd("quit")
    ctl.close()
    rc = proc.wait(5)
    proc.stdout.close()
    return rc


class HostEnd:
    """Reads of the host's end of a line; the subclass gives fd and
    _read_ready(), which reads what select found there."""

    quiet_s = 0.15          # read_quiet's defaults
    quiet_limit_s = 2.0

    def __init__(self):
        self.buf = b""

    def _read(self, timeout):
        r, _, _ = select.select([self.fd], [], [], max(0, timeout))
        return self._read_ready() if r else b""

    def read(self, n, timeout=2.0):
        """n bytes (fewer if the time runs out); the rest stays for later."""
        end = time.monotonic() + timeout
        while len(self.buf) < n:
            chunk = self._read(end - time.monotonic())
            if not chunk:
                break
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read_quiet(self, quiet=None, timeout=None):
        """Whatever arrives until the line has been quiet for a while."""
        quiet = self.quiet_s if quiet is None else quiet
        end = time.monotonic() + (self.quiet_limit_s if timeout is None else timeout)
        while time.monotonic() < end:
            chunk = self._read(quiet)
            if not chunk:
                break
            self.buf += chunk
        out, self.buf = self.buf, b""
        return out
