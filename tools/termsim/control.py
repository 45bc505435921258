"""The terminal simulator's commands on its control channel (see channel.py)."""

import re

from channel import (CommandError, Commands, hexstr, on_off, parse_hex, parse_int,
                     to_json, words)
from script import ScriptedReply, ScriptError, parse_key
from terminal import FAULTS, MAX_UPLOAD_BLOCK, MODELS
import wire

COMMANDS = Commands(ScriptError)
command = COMMANDS.command
execute = COMMANDS.execute


def addr_of(text):
    return parse_int(text, "address", 0, 127)


# state ------------------------------------------------------------------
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


# logs -------------------------------------------------------------------
@command("rx")
def _rx(sim, rest):
    words(rest, 0)
    return hexstr(sim.rx_log)


@command("tx")
def _tx(sim, rest):
    words(rest, 0)
    return hexstr(sim.tx_log)


@command("txdone")
def _txdone(sim, rest):
    words(rest, 0)
    return str(sim.txdone)


@command("lags")
def _lags(sim, rest):
    # For each answered request since the last clear: ns from its end to its answer under way.
    words(rest, 0)
    return to_json(sim.lags)


@command("requests")
def _requests(sim, rest):
    words(rest, 0)
    return to_json(sim.requests)


# scripted replies -------------------------------------------------------
@COMMANDS.once_and_sticky("reply", "sticky")
def _script(sim, rest, sticky):
    w = rest.split()
    if len(w) < 3:
        raise CommandError("want ADDR KEY ACTION ...")
    addr = addr_of(w[0])
    key = parse_key(w[1])
    reply = ScriptedReply(w[2:])
    sim.terminal(addr).add_script(key, reply, sticky)


# terminal data ----------------------------------------------------------
@command("queue")
def _queue(sim, rest):
    a, h = words(rest, 2)
    sim.terminal(addr_of(a)).poll_queue.append(parse_hex(h))


@command("queued")
def _queued(sim, rest):
    # Records still queued: those the host has not acknowledged yet.
    (a,) = words(rest, 1)
    return str(len(sim.terminal(addr_of(a)).poll_queue))


@command("endless")
def _endless(sim, rest):
    # A terminal that always holds a record: PREFIX then its number, 8 digits from 0.
    a, h = words(rest, 2)
    t = sim.terminal(addr_of(a))
    t.endless = None if h == "off" else parse_hex(h)
    t.made = 0


@command("acked")
def _acked(sim, rest):
    # Poll records the host acknowledged since the last reset.
    (a,) = words(rest, 1)
    return str(sim.terminal(addr_of(a)).acked)


@command("rdata")
def _rdata(sim, rest):
    a, h = words(rest, 2)
    sim.terminal(addr_of(a)).rdata = parse_hex(h)


@command("tdata")
def _tdata(sim, rest):
    a, h = words(rest, 2)
    sim.terminal(addr_of(a)).tdata = parse_hex(h)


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
    sim.terminal(addr_of(a)).listraw.append(parse_hex(h))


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
    sim.terminal(addr_of(a)).files[parse_hex(name)] = parse_hex(h)


@command("getfile")
def _getfile(sim, rest):
    a, name = words(rest, 2)
    data = sim.terminal(addr_of(a)).get_file(parse_hex(name))
    if data is None:
        raise CommandError("no such file")
    return hexstr(data)


@command("files")
def _files(sim, rest):
    (a,) = words(rest, 1)
    names = [hexstr(n) for n in sim.terminal(addr_of(a)).files]
    return to_json(names)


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
