"""The far end of a call: the terminals the modem reaches once connected.

Either the terminal simulator's engine in this process, behind a line of its
own that the call connects and hangs up, or a TCP line outside (a terminal
simulator started with --line tcp), connected per call.

Both offer connect() -> bool, send(data), disconnect(), shutdown(), and call
on_data(data) with what the terminals send and on_drop() when the far end
ends the call itself.
"""

import selectors
import socket

from evloop import now_ns

READ = selectors.EVENT_READ

# Loopback connects either succeed or fail at once; this only bounds a
# far end that does not listen on loopback.
TCP_CONNECT_TIMEOUT_S = 3.0


class PrefixedLog:
    """Puts the terminals' log lines into the modem's log, marked as theirs."""

    def __init__(self, log, prefix):
        self.log = log
        self.prefix = prefix

    def write(self, text):
        stamp, _, rest = text.partition(" ")
        self.log.write("%s %s %s" % (stamp, self.prefix, rest))


class CallLine:
    """What the embedded terminals see as their line: up only during a call."""

    kind = "call"

    def __init__(self, owner):
        self.owner = owner
        self.up = False
        self.on_data = None
        self.on_writable = None
        self.on_connect = None

    def describe(self):
        return "call"

    def connected(self):
        return self.up

    def write(self, data):
        if self.up:
            self.owner.on_data(bytes(data))
        # Taken whole: the modem's own transmitter queues what the host has
        # not read yet.
        return len(data)

    def close_connection(self):
        # The terminals' side ends the call (termsim's "close").
        if self.up:
            self.up = False
            self.owner.on_drop()
        return True

    def shutdown(self):
        pass


class EmbeddedTerminals:
    def __init__(self, loop, played, control_port, log):
        import termsim
        from channel import ControlServer
        from control import execute
        self.on_data = None
        self.on_drop = None
        self.line = CallLine(self)
        self.sim = termsim.Simulator(loop, self.line, played,
                                     PrefixedLog(log, "terminals") if log else None)
        self.control = ControlServer(loop, control_port, self.sim, execute)

    def ready_fields(self):
        return " terminal=%d" % self.control.port

    def connect(self):
        self.line.up = True
        # A new call: nothing of the old one carries over.
        self.line.on_connect()
        return True

    def send(self, data):
        if self.line.up:
            self.line.on_data(bytes(data), now_ns())

    def disconnect(self):
        self.line.up = False
        self.sim.transmitter.drop()

    def shutdown(self):
        self.control.shutdown()


class TcpTerminals:
    def __init__(self, loop, host, port):
        self.loop = loop
        self.addr = (host, port)
        self.sock = None
        self.on_data = None
        self.on_drop = None

    def ready_fields(self):
        return ""

    def connect(self):
        self.disconnect()
        try:
            sock = socket.create_connection(self.addr, timeout=TCP_CONNECT_TIMEOUT_S)
        except OSError:
            return False
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # Writes are small and the peer is local: a bounded blocking send is
        # simpler than a queue of our own.
        sock.settimeout(TCP_CONNECT_TIMEOUT_S)
        self.sock = sock
        self.loop.watch(sock, READ, self._on_event)
        return True

    def _on_event(self, mask):
        try:
            data = self.sock.recv(65536)
        except OSError:
            data = b""
        if data:
            self.on_data(data)
            return
        self.disconnect()
        self.on_drop()

    def send(self, data):
        if self.sock is None:
            return
        try:
            self.sock.sendall(data)
        except OSError:
            self.disconnect()
            self.on_drop()

    def disconnect(self):
        if self.sock is not None:
            self.loop.unwatch(self.sock)
            self.sock.close()
            self.sock = None

    def shutdown(self):
        self.disconnect()
