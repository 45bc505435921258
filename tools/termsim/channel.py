"""The control channel every simulator serves: one command per line, one reply line each.

Replies are "OK", "OK <value>" or "ERR <reason>". A command takes effect
before its reply is sent. Each simulator keeps its own table of commands;
a handler gets the simulator and the text after the command word and
returns the value of the reply (or None for a bare OK). Here are the table,
the argument helpers the tables share, the server with the socket helpers
the simulators' other listeners use too, and the start-up.
"""

import json
import selectors
import signal
import socket

import evloop

READ = selectors.EVENT_READ
WRITE = selectors.EVENT_WRITE


class CommandError(Exception):
    pass


class Commands:
    """A command table, with the commands every simulator answers (ping,
    now, quit); errors are the exceptions, besides CommandError, whose text
    a handler's reply gives as the reason."""

    def __init__(self, *errors):
        self.handlers = {"ping": _ping, "now": _now, "quit": _quit}
        self.errors = (CommandError,) + errors

    def command(self, name):
        def register(fn):
            self.handlers[name] = fn
            return fn
        return register

    def once_and_sticky(self, once, sticky):
        """Registers fn(sim, rest, sticky) as two commands: once for a
        setting used up by one use, sticky for one that stays."""
        def register(fn):
            self.handlers[once] = lambda sim, rest: fn(sim, rest, False)
            self.handlers[sticky] = lambda sim, rest: fn(sim, rest, True)
            return fn
        return register

    def execute(self, sim, line):
        name, _, rest = line.strip(" ").partition(" ")
        fn = self.handlers.get(name)
        if fn is None:
            return "ERR unknown command: %s" % (name or "(empty)")
        try:
            value = fn(sim, rest)
        except self.errors as e:
            return "ERR %s" % e
        return "OK" if value is None else "OK %s" % value


# arguments and values ---------------------------------------------------
def words(rest, n_min, n_max=None):
    w = rest.split()
    n_max = n_min if n_max is None else n_max
    if not n_min <= len(w) <= n_max:
        raise CommandError("wrong number of arguments")
    return w


def _ping(sim, rest):
    words(rest, 0)


def _now(sim, rest):
    # Lets a client on another clock relate its readings to this one.
    words(rest, 0)
    return str(evloop.now_ns())


def _quit(sim, rest):
    words(rest, 0)
    sim.quit_requested = True


def parse_int(text, what, lo=0, hi=None, error=CommandError):
    try:
        v = int(text, 10)
    except ValueError:
        raise error("bad %s: %r" % (what, text)) from None
    if v < lo or (hi is not None and v > hi):
        raise error("%s out of range: %d" % (what, v))
    return v


def on_off(text):
    if text not in ("on", "off"):
        raise CommandError("want on or off")
    return text == "on"


def hexstr(data):
    """Hex for the control channel: lower case, '-' when empty."""
    return bytes(data).hex() if data else "-"


def parse_hex(text, error=CommandError):
    if text == "-":
        return b""
    try:
        return bytes.fromhex(text)
    except ValueError:
        raise error("bad hex: %r" % text) from None


def to_json(value):
    # Bytes anywhere in a record go out as hex.
    return json.dumps(value, separators=(",", ":"),
                      default=lambda b: hexstr(b) if isinstance(b, bytes) else str(b))


# the server -------------------------------------------------------------
def listen_socket(address, port):
    """A non-blocking socket listening on address:port (0 picks a port);
    OSError, with nothing left open, when it cannot be bound."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((address, port))
        s.listen(16)
    except OSError:
        s.close()
        raise
    s.setblocking(False)
    return s


def accept_client(lsock):
    """The next client of lsock, non-blocking; None when there is none."""
    try:
        sock, _ = lsock.accept()
    except (BlockingIOError, ConnectionAbortedError):
        return None
    sock.setblocking(False)
    # Each write leaves as it is, so that a split really arrives in two.
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def send_some(sock, data):
    """What a non-blocking send took (0 when the socket is full); None when
    the connection has failed."""
    try:
        return sock.send(data)
    except BlockingIOError:
        return 0
    except OSError:
        return None


class _Client:
    def __init__(self, sock):
        self.sock = sock
        self.inbuf = bytearray()
        self.outbuf = bytearray()


class ControlServer:
    """Serves execute(sim, line) on address:port (0 picks a port).

    A port that cannot be bound raises bind_error(address, port, OSError)
    when bind_error is given, else the OSError itself.
    """

    def __init__(self, loop, port, sim, execute, address="127.0.0.1", bind_error=None):
        self.loop = loop
        self.sim = sim
        self.execute = execute
        try:
            self.lsock = listen_socket(address, port)
        except OSError as e:
            if bind_error is None:
                raise
            raise bind_error(address, port, e) from None
        self.port = self.lsock.getsockname()[1]
        self.clients = []
        loop.watch(self.lsock, READ, self._on_accept)

    def _on_accept(self, mask):
        sock = accept_client(self.lsock)
        if sock is None:
            return
        c = _Client(sock)
        self.clients.append(c)
        self._watch(c)

    def _watch(self, c):
        ev = READ | (WRITE if c.outbuf else 0)
        self.loop.watch(c.sock, ev, lambda mask: self._on_client(c, mask))

    def _drop(self, c):
        self.loop.unwatch(c.sock)
        c.sock.close()
        self.clients.remove(c)

    def _on_client(self, c, mask):
        if mask & WRITE:
            self._flush(c)
            if c not in self.clients:
                return
        if not mask & READ:
            return
        try:
            data = c.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self._drop(c)
            return
        c.inbuf += data
        while True:
            nl = c.inbuf.find(b"\n")
            if nl < 0:
                break
            line = c.inbuf[:nl].decode("latin-1").rstrip("\r")
            del c.inbuf[:nl + 1]
            c.outbuf += self.execute(self.sim, line).encode("latin-1") + b"\n"
            if self.sim.quit_requested:
                # Say OK before going away.
                c.sock.setblocking(True)
                try:
                    c.sock.sendall(c.outbuf)
                except OSError:
                    pass
                c.outbuf.clear()
                self.loop.stop()
                return
        self._flush(c)

    def _flush(self, c):
        if c.outbuf:
            n = send_some(c.sock, c.outbuf)
            if n is None:
                self._drop(c)
                return
            del c.outbuf[:n]
        self._watch(c)

    def shutdown(self):
        for c in list(self.clients):
            self._drop(c)
        self.loop.unwatch(self.lsock)
        self.lsock.close()


# start-up ---------------------------------------------------------------
def serve(loop, control, ready, closers=(), log=None):
    """Says the READY line and runs until quit, SIGTERM or SIGINT; then
    shuts the control server and each of closers, in order. Returns 0, the
    exit status."""
    loop.handle_signals(signal.SIGTERM, signal.SIGINT)
    try:
        print(ready, flush=True)
        loop.run()
    finally:
        control.shutdown()
        for close in closers:
            close()
        loop.close()
        if log:
            log.close()
    return 0
