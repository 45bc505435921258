"""Scripted replies: what the control channel tells a terminal to send.

A scripted reply is parsed once into the byte payload and its modifiers, and
rendered into transmitter steps each time it is used.
"""

import functools

import channel
import wire


class ScriptError(ValueError):
    pass


parse_hex = functools.partial(channel.parse_hex, error=ScriptError)
parse_int = functools.partial(channel.parse_int, error=ScriptError)


def parse_letter(text):
    """One character, or 0xHH for a byte that has no printable form."""
    if len(text) == 1:
        return ord(text)
    if len(text) == 4 and text[:2].lower() == "0x":
        try:
            return int(text[2:], 16)
        except ValueError:
            pass
    raise ScriptError("bad letter: %r" % text)


def parse_key(text):
    if text in ("poll", "bell", "any"):
        return (text,)
    if text.startswith("esc:"):
        return ("esc", parse_letter(text[4:]))
    raise ScriptError("bad key: %r" % text)


def _frame_or_bell(body):
    # An empty body is the bell reply shape: STX ETX with no checksum.
    return wire.reply_frame(body) if body else wire.BELL_REPLY


# action name -> (number of arguments, builder returning the bytes)
ACTIONS = {
    "ack": (0, lambda: bytes((wire.ACK,))),
    "nak": (0, lambda: bytes((wire.NAK,))),
    "eot": (0, lambda: bytes((wire.EOT,))),
    "silence": (0, lambda: b""),
    "frame": (1, lambda h: _frame_or_bell(parse_hex(h))),
    "escframe": (2, lambda l, h: wire.reply_frame(
        wire.esc_body(parse_letter(l), parse_hex(h)))),
    "flag": (2, lambda l, n: wire.reply_frame(
        wire.esc_body(parse_letter(l), bytes((parse_int(n, "flag", 0, 255),))))),
    "data": (2, lambda l, h: wire.reply_frame(
        wire.esc_body(parse_letter(l), wire.escape(parse_hex(h))))),
    "raw": (1, lambda h: parse_hex(h)),
    "badsum": (1, lambda h: wire.reply_frame(parse_hex(h), bad_sum=True)),
}


class ScriptedReply:
    def __init__(self, tokens):
        if not tokens:
            raise ScriptError("missing action")
        name = tokens[0]
        if name not in ACTIONS:
            raise ScriptError("unknown action: %r" % name)
        nargs, build = ACTIONS[name]
        args = tokens[1:1 + nargs]
        if len(args) < nargs:
            raise ScriptError("%s needs %d argument(s)" % (name, nargs))
        self.action = name
        self.payload = build(*args)
        self.delay = 0
        self.junk = b""
        self.split = None
        self.trickle = 0
        self.close = False
        for mod in tokens[1 + nargs:]:
            self._modifier(mod)

    def _modifier(self, mod):
        name, eq, value = mod.partition("=")
        if name == "close" and not eq:
            self.close = True
        elif name == "delay" and eq:
            self.delay = parse_int(value, "delay")
        elif name == "junk" and eq:
            self.junk = parse_hex(value)
        elif name == "trickle" and eq:
            self.trickle = parse_int(value, "trickle")
        elif name == "split" and eq:
            n, colon, ms = value.partition(":")
            if not colon:
                raise ScriptError("split wants N:MS")
            self.split = (parse_int(n, "split count"), parse_int(ms, "split time"))
        else:
            raise ScriptError("unknown modifier: %r" % mod)

    def steps(self):
        steps = []
        if self.delay:
            steps.append(("wait", self.delay))
        out = self.junk + self.payload
        cut = self.split[0] if self.split else None
        if self.trickle:
            for i, b in enumerate(out):
                if i:
                    steps.append(("wait", self.trickle))
                if i == cut:
                    steps.append(("wait", self.split[1]))
                steps.append(("bytes", bytes((b,))))
        elif cut is not None and 0 < cut < len(out):
            steps += [("bytes", out[:cut]), ("wait", self.split[1]),
                      ("bytes", out[cut:])]
        elif out:
            steps.append(("bytes", out))
        if self.close:
            steps.append(("close",))
        return steps
