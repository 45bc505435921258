"""The control channel: one command per line, one reply line per command.

Replies are "OK", "OK <value>" or "ERR <reason>". A command takes effect
before its reply is sent. Commands are looked up in COMMANDS; each handler
gets the simulator and the text after the command word and returns the value
of the reply (or None for a bare OK).
"""

import json
import re
import selectors
import socket

import evloop
import wire
from script import ScriptedReply, ScriptError, parse_int, parse_key
from terminal import FAULTS, MAX_UPLOAD_BLOCK, MODELS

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


def addr_of(text):
    return parse_int(text, "address", 0, 127)


def hex_arg(text):
    try:
        return wire.parse_hex(text)
    except ValueError as e:
        raise CommandError(str(e)) from None


def on_off(text):
    if text not in ("on", "off"):
        raise CommandError("want on or off")
    return text == "on"


# state ------------------------------------------------------------------
@command("ping")
def _ping(sim, rest):
    words(rest, 0)


@command("reset")
def _reset(sim, rest):
    words(rest, 0)
    sim.reset()


@command("clear")
def _clear(sim, rest):
    words(rest, 0)
    sim.clear_logs()


@command("terminals")
def _terminals(sim, rest):
    (lst,) = words(rest, 1)
    sim.set_played(addr_of(a) for a in lst.split(","))


@command("pace")
def _pace(sim, rest):
    (v,) = words(rest, 1)
    sim.transmitter.pace = on_off(v)


@command("pacein")
def _pacein(sim, rest):
    (v,) = words(rest, 1)
    sim.pace_in = on_off(v)


@command("baud")
def _baud(sim, rest):
    (v,) = words(rest, 1)
    sim.transmitter.baud = parse_int(v, "baud", 1)


@command("framebits")
def _framebits(sim, rest):
    (v,) = words(rest, 1)
    if v not in ("10", "11"):
        raise CommandError("framebits is 10 or 11")
    sim.transmitter.frame_bits = int(v)


@command("close")
def _close(sim, rest):
    words(rest, 0)
    if not sim.line.close_connection():
        raise CommandError("not a tcp line")


@command("hangup")
def _hangup(sim, rest):
    # The pty vanishes under the host now, or after MS milliseconds.
    w = words(rest, 0, 1)
    if sim.line.kind != "pty":
        raise CommandError("not a pty line")
    delay_ms = parse_int(w[0], "delay", 0) if w else 0
    sim.loop.call_later(delay_ms * 1_000_000, sim.line.hang_up)


@command("quit")
def _quit(sim, rest):
    words(rest, 0)
    sim.quit_requested = True


# logs -------------------------------------------------------------------
@command("rx")
def _rx(sim, rest):
    words(rest, 0)
    return wire.hexstr(sim.rx_log)


@command("tx")
def _tx(sim, rest):
    words(rest, 0)
    return wire.hexstr(sim.tx_log)


@command("txdone")
def _txdone(sim, rest):
    words(rest, 0)
    return str(sim.txdone)


@command("now")
def _now(sim, rest):
    # Lets a client on another clock relate its readings to this one.
    words(rest, 0)
    return str(evloop.now_ns())


@command("lags")
def _lags(sim, rest):
    # For each answered request since the last clear: ns from its end to its answer under way.
    words(rest, 0)
    return json.dumps(sim.lags, separators=(",", ":"))


@command("requests")
def _requests(sim, rest):
    words(rest, 0)
    return json.dumps(sim.requests, separators=(",", ":"))


# scripted replies -------------------------------------------------------
def _script(sim, rest, sticky):
    w = rest.split()
    if len(w) < 3:
        raise CommandError("want ADDR KEY ACTION ...")
    addr = addr_of(w[0])
    key = parse_key(w[1])
    reply = ScriptedReply(w[2:])
    sim.terminal(addr).add_script(key, reply, sticky)


@command("reply")
def _reply(sim, rest):
    _script(sim, rest, False)


@command("sticky")
def _sticky(sim, rest):
    _script(sim, rest, True)


# terminal data ----------------------------------------------------------
@command("queue")
def _queue(sim, rest):
    a, h = words(rest, 2)
    sim.terminal(addr_of(a)).poll_queue.append(hex_arg(h))


@command("rdata")
def _rdata(sim, rest):
    a, h = words(rest, 2)
    sim.terminal(addr_of(a)).rdata = hex_arg(h)


@command("tdata")
def _tdata(sim, rest):
    a, h = words(rest, 2)
    sim.terminal(addr_of(a)).tdata = hex_arg(h)


@command("list")
def _list(sim, rest):
    # The text is the rest of the line after exactly one space.
    m = re.match(r"(\S+) (\S+)(?: (.*))?$", rest, re.S)
    if not m:
        raise CommandError("want ADDR CHUNK TEXT")
    term = sim.terminal(addr_of(m.group(1)))
    size = parse_int(m.group(2), "chunk size", 1, 250)
    term.set_list(size, (m.group(3) or "").encode("latin-1"))


@command("listraw")
def _listraw(sim, rest):
    a, h = words(rest, 2)
    sim.terminal(addr_of(a)).listraw.append(hex_arg(h))


@command("model")
def _model(sim, rest):
    m = re.match(r"(\S+) (\S+)(?: (.*))?$", rest, re.S)
    if not m:
        raise CommandError("want ADDR MODEL [TEXT]")
    term = sim.terminal(addr_of(m.group(1)))
    model = m.group(2)
    if model not in MODELS:
        raise CommandError("unknown model: %s" % model)
    if model != "version" and m.group(3):
        raise CommandError("only the version model takes a text")
    term.model = model
    term.version_text = (m.group(3) or "").encode("latin-1")


# files ------------------------------------------------------------------
@command("putfile")
def _putfile(sim, rest):
    a, name, h = words(rest, 3)
    sim.terminal(addr_of(a)).files[hex_arg(name)] = hex_arg(h)


@command("getfile")
def _getfile(sim, rest):
    a, name = words(rest, 2)
    data = sim.terminal(addr_of(a)).get_file(hex_arg(name))
    if data is None:
        raise CommandError("no such file")
    return wire.hexstr(data)


@command("files")
def _files(sim, rest):
    (a,) = words(rest, 1)
    names = [wire.hexstr(n) for n in sim.terminal(addr_of(a)).files]
    return json.dumps(names, separators=(",", ":"))


@command("upload")
def _upload(sim, rest):
    w = rest.split()
    if len(w) < 2:
        raise CommandError("want ADDR SETTING=VALUE ...")
    term = sim.terminal(addr_of(w[0]))
    for setting in w[1:]:
        name, _, value = setting.partition("=")
        if name == "accept" and value in ("ack", "eot"):
            term.upload_accept = wire.ACK if value == "ack" else wire.EOT
        elif name == "blocksize" and value == "frame":
            term.upload_block = "frame"
        elif name == "blocksize":
            term.upload_block = parse_int(value, "block size", 1, MAX_UPLOAD_BLOCK)
        else:
            raise CommandError("bad upload setting: %s" % setting)


@command("fault")
def _fault(sim, rest):
    # fault ADDR NAME [N [TIMES|always]]: from request (or block) N on, TIMES
    # uses (1 when not given), or always.
    w = rest.split()
    if len(w) < 2 or w[1] not in FAULTS:
        raise CommandError("want ADDR FAULT [N [TIMES|always]]")
    term = sim.terminal(addr_of(w[0]))
    if w[1] == "refuse-open":
        words(rest, 2)
        term.faults.append([w[1], 0, 1])
        return
    w = words(rest, 3, 4)
    times = 1
    if len(w) == 4:
        times = None if w[3] == "always" else parse_int(w[3], "times", 1)
    term.faults.append([w[1], parse_int(w[2], "block number", 1), times])


@command("noise")
def _noise(sim, rest):
    # noise rx|tx PER_MILLE [SEED]: each byte received (rx) or sent (tx) is
    # damaged with this chance; 0 ends it.
    w = words(rest, 2, 3)
    if w[0] not in ("rx", "tx"):
        raise CommandError("want rx or tx")
    rate = parse_int(w[1], "rate", 0, 1000)
    seed = parse_int(w[2], "seed") if len(w) == 3 else 1
    sim.set_noise(w[0], rate, seed)


def execute(sim, line):
    name, _, rest = line.strip(" ").partition(" ")
    fn = COMMANDS.get(name)
    if fn is None:
        return "ERR unknown command: %s" % (name or "(empty)")
    try:
        value = fn(sim, rest)
    except (CommandError, ScriptError) as e:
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
        self.loop.watch(sock, READ, lambda mask: self._on_client(c, mask))

    def _drop(self, c):
        self.loop.unwatch(c.sock)
        c.sock.close()
        self.clients.remove(c)

    def _on_client(self, c, mask):
        if mask & WRITE:
            self._flush(c)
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
            reply = execute(self.sim, line)
            c.outbuf += reply.encode("latin-1") + b"\n"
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
        ev = READ | (WRITE if c.outbuf else 0)
        self.loop.watch(c.sock, ev, lambda mask: self._on_client(c, mask))

    def shutdown(self):
        for c in list(self.clients):
            self._drop(c)
        self.loop.unwatch(self.lsock)
        self.lsock.close()
