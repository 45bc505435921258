"""Faults: how one text goes wrong, in its content or in its delivery.

A fault is parsed once from the words of a control command and is asked
for the text's content faults when the text is rendered, and for the
sender's steps when it is sent.
"""

import functools

import channel
import texts

CONSOLE_TEXTS = ("greeting", "menu", "restart", "screen")
WEB_TEXTS = ("page", "saved", "error")
TEXTS = CONSOLE_TEXTS + WEB_TEXTS


class FaultError(ValueError):
    pass


parse_int = functools.partial(channel.parse_int, error=FaultError)
parse_hex = functools.partial(channel.parse_hex, error=FaultError)


class Fault:
    def __init__(self, text, tokens=()):
        if text not in TEXTS:
            raise FaultError("unknown text: %r" % text)
        self.text = text
        self.web = text in WEB_TEXTS
        self.spec = " ".join(tokens)
        self.delay = 0
        self.splits = []
        self.trickle = 0
        self.repeat = None
        self.silent = False
        self.cut = None
        self.after = None
        self.body = None
        self.source = text
        self.shape = texts.Shape()
        for tok in tokens:
            self._modifier(tok)
        self._check_keys()

    def _modifier(self, mod):
        name, eq, value = mod.partition("=")
        web_only = ("value", "end", "pad-before", "pad-after", "status", "reversed")
        if name in web_only and not self.web:
            raise FaultError("%s is for web texts" % name)
        if not eq:
            if name == "silent":
                self.silent = True
            elif name in ("close", "open"):
                self.after = name
            elif name == "reversed" and self.text == "saved":
                self.shape.reversed = True
            else:
                raise FaultError("unknown modifier: %r" % mod)
        elif name == "delay":
            self.delay = parse_int(value, "delay")
        elif name == "split":
            at, colon, ms = value.partition(":")
            if not colon:
                raise FaultError("split wants N:MS")
            try:
                offset = int(at, 10)
            except ValueError:
                raise FaultError("bad split offset: %r" % at) from None
            self.splits.append((offset, parse_int(ms, "split time")))
        elif name == "trickle":
            self.trickle = parse_int(value, "trickle", 1)
        elif name == "repeat":
            self.repeat = parse_int(value, "repeat gap")
        elif name == "cut":
            self.cut = parse_int(value, "cut")
        elif name == "body":
            self.body = parse_hex(value)
        elif name == "as":
            same = WEB_TEXTS if self.web else CONSOLE_TEXTS
            if value not in same:
                raise FaultError("as= wants one of %s" % ",".join(same))
            self.source = value
        elif name == "without":
            self.shape.without.add(value)
        elif name == "value":
            field, colon, text = value.partition(":")
            if not colon or field not in texts.FIELDS:
                raise FaultError("value wants FIELD:TEXT")
            self.shape.values[field] = text
        elif name == "end":
            if value not in texts.END_FORMS:
                raise FaultError("end is html, HTML, em or EM")
            self.shape.end = value
        elif name == "pad-before":
            self.shape.pad_before = parse_int(value, "padding")
        elif name == "pad-after":
            self.shape.pad_after = parse_int(value, "padding")
        elif name == "status":
            self.shape.status = parse_int(value, "status", 100, 999)
        else:
            raise FaultError("unknown modifier: %r" % mod)

    def _check_keys(self):
        if self.web:
            known = texts.web_keys(self.source)
        else:
            known = set(texts.CONSOLE_PHRASES[self.source])
        for key in self.shape.without:
            if key not in known:
                raise FaultError("%s has nothing called %r" % (self.source, key))
        if self.shape.values and self.source != "page":
            raise FaultError("value= is for the page")
        if self.shape.reversed and self.source != "saved":
            raise FaultError("reversed is for the saved reply")

    def steps(self, data, after):
        """The sender's steps for data: ("bytes", b), ("wait", ms), ("close",).

        after is what follows the text unless the fault says otherwise:
        "close" or "open".
        """
        if self.delay:
            yield ("wait", self.delay)
        if self.silent:
            return
        if self.after:
            after = self.after
        if self.cut is not None:
            data = data[:self.cut]
            after = "close"
        while True:
            yield from self._pieces(data)
            if self.repeat is None:
                break
            if self.repeat:
                yield ("wait", self.repeat)
        if after == "close":
            yield ("close",)

    def _pieces(self, data):
        pauses = {}
        for offset, ms in self.splits:
            at = offset + len(data) if offset < 0 else offset
            if 0 < at < len(data):
                pauses[at] = pauses.get(at, 0) + ms
        if self.trickle:
            for i in range(len(data)):
                if i:
                    yield ("wait", self.trickle + pauses.get(i, 0))
                yield ("bytes", data[i:i + 1])
            return
        start = 0
        for at in sorted(pauses):
            yield ("bytes", data[start:at])
            yield ("wait", pauses[at])
            start = at
        if data[start:]:
            yield ("bytes", data[start:])


class FaultTable:
    """One-shot faults in order, then at most one sticky fault per text."""

    def __init__(self):
        self.once = {t: [] for t in TEXTS}
        self.sticky = {}

    def add(self, fault, sticky):
        if sticky:
            self.sticky[fault.text] = fault
        else:
            self.once[fault.text].append(fault)

    def unstick(self, text):
        self.sticky.pop(text, None)

    def take(self, text):
        """The fault for the next sending of text (a plain one when none)."""
        if self.once[text]:
            return self.once[text].pop(0)
        return self.sticky.get(text) or Fault(text)

    def describe(self):
        return {
            "once": {t: [f.spec for f in fs] for t, fs in self.once.items() if fs},
            "sticky": {t: f.spec for t, f in self.sticky.items()},
        }
