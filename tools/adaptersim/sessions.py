"""The two services: the setup console and the web server, one session per connection."""

import urllib.parse

import texts


class ConsoleSession:
    """The setup console: greeting, main menu, entries.

    Input is taken a line at a time (CR, LF or CR LF ends a line). A line
    that arrives while a text is still going out is answered once it has
    gone, as a console that buffers its keyboard would.
    """

    def __init__(self, sim):
        self.sim = sim
        self.conn = None
        self.state = "greeting"
        self.line = bytearray()
        self.lines = []
        self.after_cr = False
        self.answering = False

    def start(self, conn):
        self.conn = conn
        self.sim.send_console(conn, "greeting", texts.GREETING,
                              lead_ms=self.sim.settings["greeting-delay"])

    def on_input(self, data, t):
        for b in data:
            if b in (0x0A, 0x00) and self.after_cr:
                self.after_cr = False
                continue
            self.after_cr = b == 0x0D
            if b in (0x0D, 0x0A):
                text = self.line.decode("latin-1")
                self.conn.record["lines"].append([t, text])
                self.lines.append(text)
                self.line.clear()
            else:
                self.line.append(b)
        self.on_idle()

    def on_idle(self):
        # An answer of two texts (the first may go out at once) must not let
        # the next line in between them.
        if self.answering:
            return
        self.answering = True
        try:
            while self.lines and not self.conn.busy() and not self.conn.closing:
                self._answer(self.lines.pop(0).strip())
        finally:
            self.answering = False

    def _answer(self, entry):
        sim, conn = self.sim, self.conn
        if self.state in ("greeting", "screen"):
            self.state = "menu"
            sim.send_console(conn, "menu", texts.MENU)
        elif self.state != "menu":
            return                      # restarting or leaving: deaf
        elif entry == "8":
            self.state = "restarting"
            sim.reboots += 1
            after = "close" if sim.settings["after-reboot"] == "close" else "open"
            sim.send_console(conn, "restart", texts.RESTART, after=after)
        elif entry == "9":
            self.state = "left"
            sim.send_console(conn, "screen", texts.EXIT_TEXT, after="close")
        elif entry == "":
            sim.send_console(conn, "menu", texts.MENU)
        else:
            screen = texts.entry_screen(entry, sim.values)
            if screen is None:
                sim.send_console(conn, "screen", texts.INVALID_ENTRY)
                sim.send_console(conn, "menu", texts.MENU)
            else:
                self.state = "screen"
                sim.send_console(conn, "screen", screen)


def header(headers, name):
    for n, v in headers:
        if n.lower() == name:
            return v
    return None


def parse_request(buf):
    """None while the request is incomplete, else its parts.

    The parts are a dict: method, path, version, headers, body, extra (the
    bytes after the request) and code, the reply it gets when it is
    malformed (None otherwise).
    """
    ends = [(i, n) for i, n in ((buf.find(b"\r\n\r\n"), 4), (buf.find(b"\n\n"), 2)) if i >= 0]
    if not ends:
        return None
    end, sep = min(ends)
    lines = bytes(buf[:end]).decode("latin-1").replace("\r\n", "\n").split("\n")
    req = {"method": None, "path": None, "version": None, "headers": [],
           "body": b"", "extra": bytes(buf[end + sep:]), "code": None}
    parts = lines[0].split()
    if len(parts) != 3:
        req["code"] = 400
        return req
    req["method"], req["path"], req["version"] = parts
    for line in lines[1:]:
        name, colon, value = line.partition(":")
        if not colon:
            req["code"] = 400
            return req
        req["headers"].append([name.strip(), value.strip()])
    if req["method"] == "POST":
        length = header(req["headers"], "content-length")
        if length is None or not length.isdigit():
            req["code"] = 411
            return req
        rest = req["extra"]
        if len(rest) < int(length):
            return None
        req["body"], req["extra"] = rest[:int(length)], rest[int(length):]
    return req


def parse_form(body):
    """Pairs of an urlencoded form, percent-decoded byte for byte."""
    return urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True,
                                  encoding="latin-1")


class WebSession:
    """One HTTP/1.0 request and its reply; the connection then closes."""

    def __init__(self, sim):
        self.sim = sim
        self.conn = None
        self.buf = bytearray()
        self.answered = False

    def start(self, conn):
        self.conn = conn

    def on_idle(self):
        pass

    def on_input(self, data, t):
        rec = self.conn.record
        if self.answered:
            rec["extra"] += data
            return
        self.buf += data
        req = parse_request(self.buf)
        if req is None:
            return
        self.answered = True
        rec.update(complete=True, t_request=t, method=req["method"], path=req["path"],
                   version=req["version"], headers=req["headers"], body=req["body"],
                   extra=req["extra"])
        name, code = self._choose(req, rec)
        rec["reply"] = name if name != "error" else code
        self.sim.send_web(self.conn, name, code)

    def _choose(self, req, rec):
        if req["code"] is not None:
            return "error", req["code"]
        path = req["path"].partition("?")[0]
        if req["method"] not in ("GET", "POST"):
            return "error", 501
        if path != "/lan.htm":
            return "error", 404
        if req["method"] == "GET":
            return "page", None
        form = parse_form(req["body"])
        rec["form"] = [list(p) for p in form]
        if ("submit", "Save") not in form:
            # Nothing saved: the form again, as after a reset of its fields.
            return "page", None
        for name, value in form:
            if name in texts.FIELD_SIZE:
                self.sim.values[name] = value
        self.sim.reboots += 1
        return "saved", None
