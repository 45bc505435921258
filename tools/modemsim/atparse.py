"""Pure text rules of the modem: command lines, dial numbers, result lists.

Nothing here touches the line or the clock, so that the control channel and
the modem agree on one reading of every text.
"""


class ParseError(ValueError):
    pass


# Longest command line kept; a longer one is answered with ERROR.
MAX_LINE = 255

# Characters a dial string may hold only for a human's eye.
DIAL_FILLERS = " -()."


def find_at(text):
    """Index of the first "AT" (either case), or -1.

    Text before it is ignored, as a modem waits for "AT" before it listens:
    a stray "+++" in command mode does not spoil the command behind it.
    """
    return text.upper().find("AT")


def split_commands(body):
    """The commands after "AT", as (name, argument) pairs.

    D takes the rest of the line as its dial string, + the rest as an
    extended command; S is a register (Sn=v or Sn?); & \\ and % prefix a
    letter. A letter may be followed by digits.
    """
    out = []
    i, n = 0, len(body)
    while i < n:
        c = body[i]
        if c == " ":
            i += 1
            continue
        u = c.upper()
        if u == "D":
            out.append(("D", body[i + 1:]))
            return out
        if u == "+":
            out.append(("+", body[i + 1:]))
            return out
        if u in "&\\%":
            if i + 1 >= n or not body[i + 1].isalpha():
                raise ParseError("%s without a letter" % c)
            name = u + body[i + 1].upper()
            i += 2
        elif u.isalpha():
            name = u
            i += 1
        else:
            raise ParseError("unexpected %r" % c)
        j = i
        while j < n and body[j].isdigit():
            j += 1
        arg = body[i:j]
        if name == "S":
            if not arg:
                raise ParseError("S without a register")
            if j < n and body[j] == "?":
                arg += "?"
                j += 1
            elif j < n and body[j] == "=":
                k = j + 1
                while k < n and body[k].isdigit():
                    k += 1
                arg += body[j:k]
                j = k
        out.append((name, arg))
        i = j
    return out


def dial_number(dial):
    """The number a dial string calls: without the T/P choice and fillers."""
    s = dial.strip()
    if s[:1].upper() in ("T", "P"):
        s = s[1:]
    return "".join(ch for ch in s if ch not in DIAL_FILLERS).upper()


def line_key(line):
    """How a command line is named for its own delay: upper case, no spaces."""
    return line.replace(" ", "").upper()


# Result lists --------------------------------------------------------------
WORDS = {
    "ok": "OK",
    "connect": "CONNECT",
    "ring": "RING",
    "no-carrier": "NO CARRIER",
    "error": "ERROR",
    "no-dialtone": "NO DIAL TONE",
    "busy": "BUSY",
    "no-answer": "NO ANSWER",
    "carrier": "CARRIER",
}
WITH_SPEED = ("connect", "carrier")


class Outcome:
    """What a dial or an answer brings: result lines, and whether the call is up.

    The call is up when the last word is CONNECT; "silence" sends nothing.
    """

    def __init__(self, lines, connects, delay_ms=None):
        self.lines = lines
        self.connects = connects
        self.delay_ms = delay_ms

    def speed(self):
        last = self.lines[-1] if self.lines else ""
        return last[len("CONNECT"):].strip() if self.connects else ""


def parse_outcome(outcome_text, delay_ms=None):
    """"connect:9600", "busy", "no-carrier,connect:19200", "silence"."""
    if outcome_text == "silence":
        return Outcome([], False, delay_ms)
    lines = []
    last = None
    for item in outcome_text.split(","):
        name, colon, speed = item.partition(":")
        if name not in WORDS:
            raise ParseError("unknown result: %s" % item)
        if colon and (name not in WITH_SPEED or not speed.isdigit()):
            raise ParseError("bad speed in %s" % item)
        lines.append(WORDS[name] + (" " + speed if colon else ""))
        last = name
    return Outcome(lines, last == "connect", delay_ms)
