"""The line to the host: a pty or a TCP listener, and the paced transmitter."""

import errno
import os
import selectors
import socket
from collections import deque

from channel import send_some
from evloop import now_ns

READ = selectors.EVENT_READ
WRITE = selectors.EVENT_WRITE

# How long to leave the master alone after EIO (no slave side open).
EIO_PAUSE_NS = 50_000_000


class PtyLine:
    """A pty pair; the host opens the slave (directly or through links)."""

    kind = "pty"

    def __init__(self, loop, links=()):
        self.loop = loop
        self.on_data = None
        self.on_writable = None
        self.on_connect = None
        self.links = []
        self._open()
        for link in links:
            self._make_link(link)
        self._paused = False
        self._watch()

    def _open(self):
        # Only here: the TCP line runs where there are no ptys (Windows).
        import tty
        self.master, self.slave = os.openpty()
        # Raw, so that bytes pass unchanged in both directions. The slave fd
        # stays open for our whole life: the host may then open and close
        # the device as often as it likes without the master seeing EIO.
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self._want_write = False

    def hang_up(self):
        """Closes both ends, as the kernel does when a USB adapter goes away:
        the host's open device is hung up for good. A new pty takes the links,
        so that the next open finds a line again."""
        self.loop.unwatch(self.master)
        os.close(self.master)
        os.close(self.slave)
        self._open()
        for link in self.links:
            if os.path.islink(link):
                os.unlink(link)
            os.symlink(self.path, link)
        self._watch()
        return True

    def describe(self):
        return self.path

    def _make_link(self, link):
        parent = os.path.dirname(os.path.abspath(link))
        os.makedirs(parent, exist_ok=True)
        if os.path.islink(link):
            os.unlink(link)
        os.symlink(self.path, link)
        self.links.append(link)

    def _watch(self):
        if self._paused:
            self.loop.unwatch(self.master)
            return
        ev = READ | (WRITE if self._want_write else 0)
        self.loop.watch(self.master, ev, self._on_event)

    def _pause(self):
        self._paused = True
        self._watch()

        def resume():
            self._paused = False
            self._watch()
        self.loop.call_later(EIO_PAUSE_NS, resume)

    def _on_event(self, mask):
        if mask & READ:
            try:
                data = os.read(self.master, 65536)
            except BlockingIOError:
                data = None
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                self._pause()
                return
            if data:
                self.on_data(data, now_ns())
        if mask & WRITE:
            self._want_write = False
            self._watch()
            self.on_writable()

    def connected(self):
        return True

    def write(self, data):
        try:
            n = os.write(self.master, data)
        except BlockingIOError:
            n = 0
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            n = 0
        if n < len(data) and not self._want_write:
            self._want_write = True
            self._watch()
        return n

    def close_connection(self):
        return False

    def shutdown(self):
        for link in self.links:
            try:
                if os.readlink(link) == self.path:
                    os.unlink(link)
            except OSError:
                pass
        self.loop.unwatch(self.master)
        os.close(self.master)
        os.close(self.slave)


class TcpLine:
    """Plays a serial-to-network adapter: one TCP connection at a time."""

    kind = "tcp"

    def __init__(self, loop, port):
        self.loop = loop
        self.on_data = None
        self.on_writable = None
        self.on_connect = None
        self.lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.lsock.bind(("127.0.0.1", port))
        self.lsock.listen(8)
        self.lsock.setblocking(False)
        self.port = self.lsock.getsockname()[1]
        self.conn = None
        self._want_write = False
        loop.watch(self.lsock, READ, self._on_accept)

    def describe(self):
        return str(self.port)

    def _on_accept(self, mask):
        try:
            conn, _ = self.lsock.accept()
        except BlockingIOError:
            return
        # A new connection replaces the old one, as the adapter would.
        self.close_connection()
        conn.setblocking(False)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.conn = conn
        self._want_write = False
        self._watch()
        self.on_connect()

    def _watch(self):
        ev = READ | (WRITE if self._want_write else 0)
        self.loop.watch(self.conn, ev, self._on_event)

    def _on_event(self, mask):
        conn = self.conn
        if mask & READ:
            try:
                data = conn.recv(65536)
            except BlockingIOError:
                data = None
            except OSError:
                data = b""
            if data == b"":
                self.close_connection()
                return
            if data:
                self.on_data(data, now_ns())
        if mask & WRITE and self.conn is conn:
            self._want_write = False
            self._watch()
            self.on_writable()

    def connected(self):
        return self.conn is not None

    def write(self, data):
        if self.conn is None:
            return 0
        n = send_some(self.conn, data)
        if n is None:
            self.close_connection()
            return 0
        if n < len(data) and not self._want_write:
            self._want_write = True
            self._watch()
        return n

    def hang_up(self):
        return False

    def close_connection(self):
        if self.conn is not None:
            self.loop.unwatch(self.conn)
            self.conn.close()
            self.conn = None
        return True

    def shutdown(self):
        self.close_connection()
        self.loop.unwatch(self.lsock)
        self.lsock.close()


class Transmitter:
    """Sends replies in order, honouring waits, pacing and connection closes.

    A reply is a list of steps: ("bytes", data), ("wait", ms), ("close",).
    A wait starts when the step before it is done.
    """

    def __init__(self, loop, line, on_sent):
        self.loop = loop
        self.line = line
        self.on_sent = on_sent          # on_sent(data, t_ns)
        self.pace = False
        self.baud = 9600
        self.frame_bits = 10
        self._steps = deque()
        self._timer = None
        self._blocked = False
        self._next_byte_ns = 0
        line.on_writable = self._on_writable

    def byte_ns(self):
        return self.frame_bits * 1_000_000_000 // self.baud

    def send(self, steps):
        if not self._steps:
            # A reply begins no earlier than the last one ended.
            self._next_byte_ns = max(self._next_byte_ns, now_ns())
        for s in steps:
            self._steps.append(list(s) + [None])
        self._pump()

    def drop(self):
        self._steps.clear()
        self._cancel_timer()
        # Should the line still be full, the next write finds out again.
        self._blocked = False

    def _cancel_timer(self):
        if self._timer is not None:
            self._timer.cancel()
            self._timer = None

    def _wake_at(self, when):
        self._cancel_timer()

        def fire():
            self._timer = None
            self._pump()
        self._timer = self.loop.call_at(when, fire)

    def _on_writable(self):
        self._blocked = False
        self._pump()

    def _pump(self):
        if self._blocked:
            return
        self._cancel_timer()
        steps = self._steps
        while steps:
            now = now_ns()
            step = steps[0]
            kind = step[0]
            if kind == "wait":
                if step[2] is None:
                    step[2] = now + step[1] * 1_000_000
                if now < step[2]:
                    self._wake_at(step[2])
                    return
                steps.popleft()
                self._next_byte_ns = max(self._next_byte_ns, now)
            elif kind == "close":
                steps.popleft()
                self.line.close_connection()
            else:
                data = step[1]
                if not data or not self.line.connected():
                    steps.popleft()
                    continue
                if self.pace:
                    if now < self._next_byte_ns:
                        self._wake_at(self._next_byte_ns)
                        return
                    # Bytes go out on their own schedule, one byte time
                    # apart: those whose time has come, when the loop wakes late.
                    due = 1 + (now - self._next_byte_ns) // self.byte_ns()
                    chunk = data[:due]
                else:
                    chunk = data
                n = self.line.write(chunk)
                if n:
                    t = now_ns()
                    if self.pace:
                        self._next_byte_ns += n * self.byte_ns()
                    else:
                        self._next_byte_ns = t + self.byte_ns()
                    self.on_sent(chunk[:n], t)
                    step[1] = data[n:]
                if n < len(chunk) and self.line.connected():
                    self._blocked = True
                    return
