"""Listening sockets and client connections with their timed output."""

import errno
import selectors
import socket
from collections import deque

from channel import accept_client, listen_socket, send_some
from evloop import now_ns

READ = selectors.EVENT_READ
WRITE = selectors.EVENT_WRITE

# After the adapter has closed its side, what the peer still sends is read
# (and recorded) for this long, so that unread input cannot turn the close
# into a reset that would destroy the reply on its way.
LINGER_NS = 2_000_000_000


class ListenError(Exception):
    """An address and port that cannot be bound, said so that a person sees why."""

    def __init__(self, what, address, port, err):
        hint = ""
        if err.errno == errno.EACCES and port < 1024:
            hint = " (ports below 1024 need root; --console-port and --web-port pick others)"
        super().__init__("cannot listen for %s on %s:%d: %s%s" % (
            what, address, port, err.strerror or err, hint))


class Listener:
    def __init__(self, loop, what, address, port, on_accept):
        self.loop = loop
        self.what = what
        self.address = address
        self.port = port
        self.on_accept = on_accept
        self.sock = None
        self.listen()

    def listen(self):
        """Raises ListenError when the address and port cannot be bound."""
        if self.sock is not None:
            return
        try:
            s = listen_socket(self.address, self.port)
        except OSError as e:
            raise ListenError(self.what, self.address, self.port, e) from None
        # A picked port is kept, so that listening again uses the same one.
        self.port = s.getsockname()[1]
        self.sock = s
        self.loop.watch(s, READ, self._on_accept)

    def listening(self):
        return self.sock is not None

    def stop(self):
        if self.sock is not None:
            self.loop.unwatch(self.sock)
            self.sock.close()
            self.sock = None

    def _on_accept(self, mask):
        sock = accept_client(self.sock)
        if sock is not None:
            self.on_accept(sock)


class Connection:
    """One client: records what goes each way and sends texts in order.

    A text is an iterator of steps ("bytes", data), ("wait", ms) or
    ("close",). record gets "rx" and "tx" lists of [t_ns, bytes] and
    "closed" / "closed_by" at the end.
    """

    def __init__(self, loop, sock, record, on_input, on_idle, on_closed, log):
        self.loop = loop
        self.sock = sock
        self.record = record
        self.on_input = on_input      # on_input(data, t) while open for input
        self.on_idle = on_idle        # every queued text has been sent
        self.on_closed = on_closed
        self.log = log
        self.texts = deque()
        self._out = b""
        self._timer = None
        self._want_write = False
        self.closing = False          # our side is shut; only recording now
        self.peer_done = False        # the peer will send nothing more
        self.closed = False
        self._watch()

    # recording ----------------------------------------------------------
    def _note(self, what, data, t):
        self.record[what].append([t, bytes(data)])
        self.log(t, "%s %d %s" % (what, self.record["conn"], data.hex(" ")))

    def new_record(self, record):
        self.record = record

    # events -------------------------------------------------------------
    def _watch(self):
        ev = (0 if self.peer_done else READ) | (WRITE if self._want_write else 0)
        self.loop.watch(self.sock, ev, self._on_event)

    def _on_event(self, mask):
        if mask & READ:
            self._read()
        if mask & WRITE and not self.closed:
            self._want_write = False
            self._watch()
            self._pump()

    def _read(self):
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            self.close("peer")
            return
        t = now_ns()
        if not data:
            self.peer_done = True
            if self.closing or not self.busy():
                self.close("peer")
            else:
                self._watch()
            return
        self._note("rx", data, t)
        if not self.closing:
            self.on_input(data, t)

    # output -------------------------------------------------------------
    def busy(self):
        return bool(self.texts or self._out or self._timer)

    def send(self, steps):
        if self.closing or self.closed:
            return
        self.texts.append(iter(steps))
        self._pump()

    def _pump(self):
        while not (self.closed or self.closing):
            if self._out:
                n = send_some(self.sock, self._out)
                if n is None:
                    self.close("peer")
                    return
                if n:
                    self._note("tx", self._out[:n], now_ns())
                    self._out = self._out[n:]
                if self._out:
                    self._want_write = True
                    self._watch()
                    return
            if self._timer is not None:
                return
            step = next(self.texts[0], None) if self.texts else None
            if step is None:
                if self.texts:
                    self.texts.popleft()
                    continue
                if self.peer_done:
                    self.close("peer")
                else:
                    self.on_idle()
                return
            if step[0] == "bytes":
                self._out = step[1]
            elif step[0] == "wait":
                self._timer = self.loop.call_later(step[1] * 1_000_000, self._on_timer)
            else:
                self.shut()

    def _on_timer(self):
        self._timer = None
        self._pump()

    # closing ------------------------------------------------------------
    def shut(self):
        """Close our side now, dropping what is not yet sent; linger to read."""
        if self.closing or self.closed:
            return
        self.closing = True
        self.texts.clear()
        self._out = b""
        self._cancel_timer()
        self.record["closed_by"] = "adapter"
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            self.close("peer")
            return
        self._want_write = False
        if self.peer_done:
            self.close("adapter")
            return
        self._watch()
        self._timer = self.loop.call_later(LINGER_NS, lambda: self.close("adapter"))

    def _cancel_timer(self):
        if self._timer is not None:
            self._timer.cancel()
            self._timer = None

    def close(self, by):
        if self.closed:
            return
        self.closed = True
        self._cancel_timer()
        self.texts.clear()
        self.loop.unwatch(self.sock)
        self.sock.close()
        t = now_ns()
        self.record["closed"] = t
        if not self.record.get("closed_by"):
            self.record["closed_by"] = by
        self.log(t, "closed %d by %s" % (self.record["conn"], self.record["closed_by"]))
        self.on_closed(self)
