"""The adapter simulator's commands on its control channel (termsim's channel.py serves them)."""

import texts
from channel import CommandError, Commands, hexstr, to_json, words
from faults import TEXTS, Fault, FaultError, parse_int
from net import ListenError

SERVICES = ("console", "web")

COMMANDS = Commands(FaultError)
command = COMMANDS.command
execute = COMMANDS.execute


def service_of(text):
    if text not in SERVICES:
        raise CommandError("want console or web")
    return text


# state ------------------------------------------------------------------
@command("reset")
def _reset(sim, rest):
    words(rest, 0)
    try:
        sim.reset()
    except ListenError as e:
        raise CommandError(str(e)) from None


@command("clear")
def _clear(sim, rest):
    words(rest, 0)
    sim.clear()


@command("status")
def _status(sim, rest):
    words(rest, 0)
    out = {"address": sim.address, "reboots": sim.reboots}
    for svc, listener in sim.listeners.items():
        out[svc] = listener.port
        out[svc + "_listening"] = listener.listening()
        out[svc + "_open"] = sum(1 for s, _ in sim.conns.values() if s == svc)
        out[svc + "_connections"] = len(sim.records[svc])
    return to_json(out)


@command("listen")
def _listen(sim, rest):
    svc, state = words(rest, 2)
    listener = sim.listeners[service_of(svc)]
    if state == "on":
        try:
            listener.listen()
        except ListenError as e:
            raise CommandError(str(e)) from None
    elif state == "off":
        listener.stop()
    else:
        raise CommandError("want on or off")


@command("close")
def _close(sim, rest):
    (w,) = words(rest, 0, 1) or [None]
    sim.close_all(service_of(w) if w else None)


@command("set")
def _set(sim, rest):
    name, value = words(rest, 2)
    if name == "greeting-delay":
        sim.settings[name] = parse_int(value, "delay")
    elif name == "after-reboot" and value in ("close", "stay"):
        sim.settings[name] = value
    elif name == "end" and value in texts.END_FORMS:
        sim.settings[name] = value
    else:
        raise CommandError("want greeting-delay MS, after-reboot close|stay or end html|HTML|em|EM")


@command("value")
def _value(sim, rest):
    # The text is the rest of the line after one space; none is an empty value.
    name, _, text = rest.partition(" ")
    if name not in texts.FIELD_SIZE:
        raise CommandError("unknown field: %r" % name)
    sim.values[name] = text


@command("values")
def _values(sim, rest):
    words(rest, 0)
    return to_json(sim.values)


# faults -----------------------------------------------------------------
@COMMANDS.once_and_sticky("fault", "sticky")
def _fault(sim, rest, sticky):
    w = rest.split()
    if not w:
        raise CommandError("want TEXT MODIFIER...")
    if sticky and len(w) == 1:
        if w[0] not in TEXTS:
            raise CommandError("unknown text: %r" % w[0])
        sim.faults.unstick(w[0])
        return
    if not sticky and len(w) == 1:
        raise CommandError("a fault needs a modifier")
    sim.faults.add(Fault(w[0], w[1:]), sticky)


@command("faults")
def _faults(sim, rest):
    words(rest, 0)
    return to_json(sim.faults.describe())


@command("text")
def _text(sim, rest):
    w = rest.split()
    if not w:
        raise CommandError("want TEXT [MODIFIER...]")
    return hexstr(sim.render(Fault(w[0], w[1:])))


# records ----------------------------------------------------------------
def _with_raw(records):
    return [dict(r, raw=b"".join(chunk for _, chunk in r["rx"])) for r in records]


@command("console-rx")
def _console_rx(sim, rest):
    words(rest, 0)
    return to_json(_with_raw(sim.records["console"]))


@command("web-requests")
def _web_requests(sim, rest):
    words(rest, 0)
    return to_json(_with_raw(sim.records["web"]))


def _raw(sim, service, rest):
    (n,) = words(rest, 0, 1) or ["-1"]
    records = sim.records[service]
    try:
        i = int(n, 10)
    except ValueError:
        raise CommandError("bad connection number: %r" % n) from None
    if i == 0 or not -len(records) <= i <= len(records):
        raise CommandError("no connection %s since the last clear" % n)
    rec = records[i - 1 if i > 0 else i]
    return hexstr(b"".join(chunk for _, chunk in rec["rx"]))


@command("console-raw")
def _console_raw(sim, rest):
    return _raw(sim, "console", rest)


@command("web-raw")
def _web_raw(sim, rest):
    return _raw(sim, "web", rest)


@command("web-field")
def _web_field(sim, rest):
    (name,) = words(rest, 1)
    for rec in reversed(sim.records["web"]):
        for n, v in rec["form"] or ():
            if n == name:
                return hexstr(v.encode("latin-1"))
    raise CommandError("no form has sent %s" % name)
