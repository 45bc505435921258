"""The modem's control channel: one command per line, one reply line each.

Replies are "OK", "OK <value>" or "ERR <reason>", as on the terminal
simulator's control channel. A command takes effect before its reply is sent.
"""

import json
import selectors
import socket

import atparse
import evloop
from modem import DEFAULT_RING_INTERVAL_MS

READ = selectors.EVENT_READ
WRITE = selectors.EVENT_WRITE


class CommandError(Exception):
    pass


COMMANDS = {}


def command(name):
    def register(fn):
        COMMANDS[name] = fn
        return fn
    return register


def words(rest, n_min, n_max=None):
    w = rest.split()
    n_max = n_min if n_max is None else n_max
    if not n_min <= len(w) <= n_max:
        raise CommandError("wrong number of arguments")
    return w


def parse_int(text, what, lo=0, hi=None):
    try:
        v = int(text, 10)
    except ValueError:
        raise CommandError("bad %s: %r" % (what, text)) from None
    if v < lo or (hi is not None and v > hi):
        raise CommandError("%s out of range: %d" % (what, v))
    return v


def on_off(text):
    if text not in ("on", "off"):
        raise CommandError("want on or off")
    return text == "on"


def outcome(outcome_text, mods):
    delay = None
    for m in mods:
        name, _, value = m.partition("=")
        if name != "delay":
            raise CommandError("bad modifier: %s" % m)
        delay = parse_int(value, "delay")
    try:
        return atparse.parse_outcome(outcome_text, delay)
    except atparse.ParseError as e:
        raise CommandError(str(e)) from None


def hexstr(data):
    return bytes(data).hex() if data else "-"


def compact(value):
    return json.dumps(value, separators=(",", ":"))


# state ------------------------------------------------------------------
@command("ping")
def _ping(sim, rest):
    words(rest, 0)


@command("reset")
def _reset(sim, rest):
    words(rest, 0)
    sim.modem.reset()


@command("clear")
def _clear(sim, rest):
    words(rest, 0)
    sim.modem.clear_logs()


@command("quit")
def _quit(sim, rest):
    words(rest, 0)
    sim.quit_requested = True


@command("state")
def _state(sim, rest):
    words(rest, 0)
    return sim.modem.state()


@command("now")
def _now(sim, rest):
    # Lets a client on another clock relate its readings to this one.
    words(rest, 0)
    return str(evloop.now_ns())


# behaviour --------------------------------------------------------------
@command("echo")
def _echo(sim, rest):
    (v,) = words(rest, 1)
    sim.modem.echo = on_off(v)


@command("guard")
def _guard(sim, rest):
    (v,) = words(rest, 1)
    sim.modem.guard_ms = parse_int(v, "guard time", 1)


@command("delay")
def _delay(sim, rest):
    what, ms = words(rest, 2)
    ms = parse_int(ms, "delay")
    if what == "default":
        sim.modem.default_delay_ms = ms
    elif atparse.find_at(what) == 0:
        sim.modem.line_delays[atparse.line_key(what)] = ms
    else:
        raise CommandError("want default or a command line beginning with AT")


@command("dial")
def _dial(sim, rest):
    w = words(rest, 2, 3)
    rule = outcome(w[1], w[2:])
    if w[0] == "default":
        sim.modem.default_dial = rule
    else:
        sim.modem.dial_rules[atparse.dial_number(w[0])] = rule


@command("answer")
def _answer(sim, rest):
    w = words(rest, 1, 2)
    sim.modem.answer_rule = outcome(w[0], w[1:])


def _line_reply(sim, rest, sticky):
    w = words(rest, 2, 3)
    if atparse.find_at(w[0]) != 0:
        raise CommandError("want a command line beginning with AT")
    rule = outcome(w[1], w[2:])
    if rule.connects:
        raise CommandError("calls come up only through dial and answer")
    sim.modem.add_reply(w[0], rule, sticky)


@command("reply")
def _reply(sim, rest):
    _line_reply(sim, rest, False)


@command("sticky")
def _sticky(sim, rest):
    _line_reply(sim, rest, True)


@command("ring")
def _ring(sim, rest):
    w = words(rest, 1, 2)
    count = parse_int(w[0], "ring count", 1)
    interval = parse_int(w[1], "ring interval", 1) if len(w) > 1 else None
    if not sim.modem.ring(count, interval or DEFAULT_RING_INTERVAL_MS):
        raise CommandError("line in use")


@command("drop")
def _drop(sim, rest):
    words(rest, 0)
    if not sim.modem.drop():
        raise CommandError("not connected")


@command("say")
def _say(sim, rest):
    if not rest:
        raise CommandError("want a text")
    sim.modem.say(rest)


@command("raw")
def _raw(sim, rest):
    (h,) = words(rest, 1)
    try:
        data = bytes.fromhex(h)
    except ValueError:
        raise CommandError("bad hex: %r" % h) from None
    sim.modem.send_raw(data)


# logs -------------------------------------------------------------------
@command("rx")
def _rx(sim, rest):
    words(rest, 0)
    return hexstr(sim.modem.rx_log)


@command("tx")
def _tx(sim, rest):
    words(rest, 0)
    return hexstr(sim.modem.tx_log)


@command("rxtimes")
def _rxtimes(sim, rest):
    words(rest, 0)
    return compact(sim.modem.rx_times)


@command("txtimes")
def _txtimes(sim, rest):
    words(rest, 0)
    return compact(sim.modem.tx_times)


@command("commands")
def _commands(sim, rest):
    words(rest, 0)
    return compact(sim.modem.commands)


def execute(sim, line):
    name, _, rest = line.strip(" ").partition(" ")
    fn = COMMANDS.get(name)
    if fn is None:
        return "ERR unknown command: %s" % (name or "(empty)")
    try:
        value = fn(sim, rest)
    except CommandError as e:
        return "ERR %s" % e
    return "OK" if value is None else "OK %s" % value


class _Client:
    def __init__(self, sock):
        self.sock = sock
        self.inbuf = bytearray()
        self.outbuf = bytearray()


class ControlServer:
    def __init__(self, loop, port, sim):
        self.loop = loop
        self.sim = sim
        self.lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.lsock.bind(("127.0.0.1", port))
        self.lsock.listen(16)
        self.lsock.setblocking(False)
        self.port = self.lsock.getsockname()[1]
        self.clients = []
        loop.watch(self.lsock, READ, self._on_accept)

    def _on_accept(self, mask):
        try:
            sock, _ = self.lsock.accept()
        except BlockingIOError:
            return
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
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
            c.outbuf += execute(self.sim, line).encode("latin-1") + b"\n"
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
            try:
                n = c.sock.send(c.outbuf)
            except BlockingIOError:
                n = 0
            except OSError:
                self._drop(c)
                return
            del c.outbuf[:n]
        self._watch(c)

    def shutdown(self):
        for c in list(self.clients):
            self._drop(c)
        self.loop.unwatch(self.lsock)
        self.lsock.close()
