"""The modem's commands on its control channel (termsim's channel.py serves them)."""

import atparse
from channel import CommandError, Commands, hexstr, on_off, parse_int, to_json, words
from modem import DEFAULT_RING_INTERVAL_MS

COMMANDS = Commands()
command = COMMANDS.command
execute = COMMANDS.execute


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


# state ------------------------------------------------------------------
@command("reset")
def _reset(sim, rest):
    words(rest, 0)
    sim.modem.reset()


@command("clear")
def _clear(sim, rest):
    words(rest, 0)
    sim.modem.clear_logs()


@command("state")
def _state(sim, rest):
    words(rest, 0)
    return sim.modem.state()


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


@COMMANDS.once_and_sticky("reply", "sticky")
def _line_reply(sim, rest, sticky):
    w = words(rest, 2, 3)
    if atparse.find_at(w[0]) != 0:
        raise CommandError("want a command line beginning with AT")
    rule = outcome(w[1], w[2:])
    if rule.connects:
        raise CommandError("calls come up only through dial and answer")
    sim.modem.add_reply(w[0], rule, sticky)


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
    return to_json(sim.modem.rx_times)


@command("txtimes")
def _txtimes(sim, rest):
    words(rest, 0)
    return to_json(sim.modem.tx_times)


@command("commands")
def _commands(sim, rest):
    words(rest, 0)
    return to_json(sim.modem.commands)
