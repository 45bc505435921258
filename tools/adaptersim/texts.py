"""What the adapter says: the console texts and the web documents.

Pure functions of the settings and of a text's content faults, so that the
control port can show a text exactly as it would be sent.
"""

CRLF = "\r\n"

# settings fields -----------------------------------------------------------
# (label key, label text, field names, longest value), in page order.
GROUPS = [
    ("LI", "IP Address:", ("LI1", "LI2", "LI3", "LI4"), 3),
    ("LPT", "Local Port :", ("LPT",), 5),
    ("SN", "Network Mask:", ("SN1", "SN2", "SN3", "SN4"), 3),
    ("GW", "Gateway IP Address:", ("GW1", "GW2", "GW3", "GW4"), 3),
    ("M1", "Manager IP Address [1]:", ("M11", "M12", "M13", "M14"), 3),
    ("M2", "Manager IP Address [2]:", ("M21", "M22", "M23", "M24"), 3),
    ("M3", "Manager IP Address [3]:", ("M31", "M32", "M33", "M34"), 3),
    ("M4", "Manager IP Address [4]:", ("M41", "M42", "M43", "M44"), 3),
    ("RI", "IP Address:", ("RI1", "RI2", "RI3", "RI4"), 3),
    ("RPT", "Remote Port :", ("RPT",), 5),
]
# The remote device's address row sits under a heading of its own.
REMOTE_HEADING = ("RD", "Remote Device")
LABELS = [g[0] for g in GROUPS] + [REMOTE_HEADING[0]]
FIELDS = [name for g in GROUPS for name in g[2]]
FIELD_SIZE = {name: g[3] for g in GROUPS for name in g[2]}


def _quad(prefix, address):
    return dict(zip(("%s%d" % (prefix, i) for i in range(1, 5)), address.split(".")))


DEFAULT_VALUES = {
    **_quad("LI", "192.168.1.50"), "LPT": "4001",
    **_quad("SN", "255.255.255.0"),
    **_quad("GW", "192.168.1.1"),
    **_quad("M1", "0.0.0.0"), **_quad("M2", "0.0.0.0"),
    **_quad("M3", "0.0.0.0"), **_quad("M4", "0.0.0.0"),
    **_quad("RI", "0.0.0.0"), "RPT": "0",
}
assert list(DEFAULT_VALUES) == FIELDS

TITLE = "<HEAD><TITLE>LAN Settings</TITLE></HEAD>"
SAVE_BUTTON = '<input type="submit" name="submit" value="Save">'
CANCEL_BUTTON = '<input type="reset" name="cancel" value="Cancel">'
SAVED = "Settings saved !"
REBOOT = "Serial Server will reboot now !"

# How a document may end: (opening tag, what stands before the end marker,
# the end marker). The em forms close a note rather than the document.
END_FORMS = {
    "html": ("<html>", "</body>" + CRLF, "</html>"),
    "HTML": ("<HTML>", "</BODY>" + CRLF, "</HTML>"),
    "em": ("<html>", "<p><em>Changes take effect after the server restarts.", "</em>"),
    "EM": ("<html>", "<p><EM>Changes take effect after the server restarts.", "</EM>"),
}

STATUS = {200: "OK", 400: "Bad Request", 404: "Not Found", 411: "Length Required",
          500: "Internal Server Error", 501: "Not Implemented", 503: "Service Unavailable"}

# console -------------------------------------------------------------------
# Phrases a fault may leave out of a console text, by key.
CONSOLE_PHRASES = {
    "greeting": {"setup-program": "Setup Program", "continue": "continue"},
    "menu": {"main-menu": "Main Menu", "number": "Number"},
    "restart": {"rebooting": "rebooting", "end": "End"},
    "screen": {},
}

GREETING = (CRLF
            + "Serial Server Setup Program   firmware 1.20" + CRLF
            + CRLF
            + "Press <Enter> to continue ...")

MENU = (CRLF + CRLF
        + "Main Menu" + CRLF
        + "---------" + CRLF
        + "  1. Network Settings" + CRLF
        + "  2. Serial Port Settings" + CRLF
        + "  3. Remote Device Settings" + CRLF
        + "  4. Manager Settings" + CRLF
        + "  5. Password" + CRLF
        + "  6. Load Factory Defaults" + CRLF
        + "  7. Status" + CRLF
        + "  8. Save and Restart" + CRLF
        + "  9. Exit without Saving" + CRLF
        + CRLF
        + "Enter Menu Number: ")

RESTART = (CRLF + CRLF
           + "Saving settings ... done" + CRLF
           + "The serial server is rebooting, please wait ..." + CRLF
           + "End of session." + CRLF)

RETURN_PROMPT = CRLF + "Press <Enter> to return to the Main Menu"


def _addr(values, prefix):
    return ".".join(values["%s%d" % (prefix, i)] for i in range(1, 5))


def entry_screen(entry, values):
    """The answer to a menu entry other than 8 and 9 (None: not an entry)."""
    v = values
    rows = {
        "1": ("Network Settings", [
            ("IP Address", _addr(v, "LI")), ("Network Mask", _addr(v, "SN")),
            ("Gateway", _addr(v, "GW")), ("Local Port", v["LPT"])]),
        "2": ("Serial Port Settings", [
            ("Baud Rate", "9600"), ("Data Bits", "8"), ("Parity", "None"),
            ("Stop Bits", "1"), ("Flow Control", "None")]),
        "3": ("Remote Device Settings", [
            ("IP Address", _addr(v, "RI")), ("Remote Port", v["RPT"])]),
        "4": ("Manager Settings", [
            ("Manager [%d]" % i, _addr(v, "M%d" % i)) for i in range(1, 5)]),
        "5": ("Password", [("Status", "not available from the network console")]),
        "6": ("Load Factory Defaults", [("Status", "not available from the network console")]),
        "7": ("Status", [("Serial Port", "idle"), ("Connections", "1")]),
    }.get(entry)
    if rows is None:
        return None
    title, items = rows
    lines = [CRLF + CRLF + title, "-" * len(title)]
    lines += ["  %-14s: %s" % item for item in items]
    return CRLF.join(lines) + CRLF + RETURN_PROMPT


INVALID_ENTRY = CRLF + CRLF + "Invalid selection." + CRLF
EXIT_TEXT = CRLF + CRLF + "Leaving setup without saving." + CRLF


def console_text(name, base, without=()):
    """A console text with the phrases of its keys left out."""
    for key in without:
        base = base.replace(CONSOLE_PHRASES[name][key], "")
    return base.encode("latin-1")


# web -----------------------------------------------------------------------
class Shape:
    """Content faults of a web document."""

    def __init__(self):
        self.without = set()
        self.values = {}
        self.reversed = False
        self.end = None
        self.pad_before = 0
        self.pad_after = 0
        self.status = None


def web_keys(name):
    """The keys 'without=' accepts for a web text."""
    if name == "page":
        keys = {"title", "end", "button:save", "button:cancel"}
        keys |= {"label:" + k for k in LABELS}
        for f in FIELDS:
            keys |= {"field:" + f, "quote:" + f, "open-quote:" + f}
        return keys
    if name == "saved":
        return {"saved", "reboot", "end"}
    return {"end"}


def padding(n):
    # Whitespace lines: valid anywhere in a document, and free of every
    # marker, quote and label.
    line = " " * 62 + CRLF
    return (line * (n // len(line) + 1))[:n]


def _document(shape, end_form, head, body):
    opening, before_end, marker = END_FORMS[shape.end or end_form]
    doc = opening + CRLF + head + CRLF + body + before_end
    doc += padding(shape.pad_before)
    if "end" not in shape.without:
        doc += marker
    return doc + padding(shape.pad_after)


def _field(name, value, without):
    size = FIELD_SIZE[name]
    if "field:" + name in without:
        return ""
    open_q = "" if "open-quote:" + name in without else '"'
    close_q = "" if "quote:" + name in without else '"'
    return "<input size=%d maxlength=%d name=%s value=%s%s%s>" % (
        size, size, name, open_q, value, close_q)


def lan_page(values, end_form, shape):
    w = shape.without
    v = dict(values, **shape.values)
    rows = []
    for key, label, names, _ in GROUPS:
        if key == "RI":
            heading = "" if "label:RD" in w else "<b>%s</b>" % REMOTE_HEADING[1]
            rows.append("<tr><td colspan=2>%s</td></tr>" % heading)
        text = "" if "label:" + key in w else label
        inputs = ".".join(_field(n, v[n], w) for n in names)
        rows.append("<tr><td>%s</td><td>%s</td></tr>" % (text, inputs))
    buttons = " ".join(b for k, b in (("button:save", SAVE_BUTTON),
                                      ("button:cancel", CANCEL_BUTTON)) if k not in w)
    head = "" if "title" in w else TITLE
    body = CRLF.join(["<body>", "<h2>LAN Settings</h2>",
                      '<form method="post" action="/lan.htm">', "<table border=0 cellpadding=2>"]
                     + rows + ["</table>", "<p>" + buttons + "</p>", "</form>", ""])
    return _document(shape, end_form, head, body)


def saved_page(end_form, shape):
    lines = []
    if "saved" not in shape.without:
        lines.append("<h3>%s</h3>" % SAVED)
    if "reboot" not in shape.without:
        lines.append("<p>%s</p>" % REBOOT)
    if shape.reversed:
        lines.reverse()
    body = CRLF.join(["<body>"] + lines + [""])
    return _document(shape, end_form, "<head><title>Saving</title></head>", body)


def error_page(code, end_form, shape):
    what = "%d %s" % (code, STATUS.get(code, "Error"))
    body = CRLF.join(["<body>", "<h1>%s</h1>" % what, ""])
    return _document(shape, end_form, "<head><title>%s</title></head>" % what, body)


def http_reply(code, doc):
    doc = doc.encode("latin-1")
    head = ("HTTP/1.0 %d %s" % (code, STATUS.get(code, "Error")) + CRLF
            + "Content-Type: text/html" + CRLF
            + "Content-Length: %d" % len(doc) + CRLF
            + "Pragma: no-cache" + CRLF
            + CRLF)
    return head.encode("latin-1") + doc


def web_text(name, values, end_form, shape, code=None):
    """A whole HTTP reply: 'page', 'saved', or 'error' with its code."""
    if name == "page":
        doc, status = lan_page(values, end_form, shape), 200
    elif name == "saved":
        doc, status = saved_page(end_form, shape), 200
    else:
        status = shape.status or code or 404
        doc = error_page(status, end_form, shape)
    return http_reply(shape.status or status, doc)
