"""Self-test of the adapter simulator: its console, its web page and its faults.

The simulators here listen on picked ports of loopback addresses of their
own, so no root is needed; one test binds the real ports 23 and 80 when it
runs as root. The client side reads the console and the page with helpers
of its own that follow what the library looks for.
"""

import os
import select
import signal
import socket
import subprocess
import sys
import time
import unittest

from simclient import Control

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ADAPTERSIM = os.path.join(ROOT, "tools", "adaptersim", "adaptersim.py")
READY_WAIT_S = 15
EXIT_CANNOT_LISTEN = 3
QUIET_S = 0.25          # the library's wait per read

MARKERS = ("</html>", "</HTML>", "</em>", "</EM>")
TITLE = "<HEAD><TITLE>LAN Settings</TITLE></HEAD>"
SAVE = '<input type="submit" name="submit" value="Save">'
CANCEL = '<input type="reset" name="cancel" value="Cancel">'
DEFAULT_BODY = "LI1=192&LI2=168&LI3=1&LI4=50&LPT=4001&submit=Save"


def quad(prefix):
    return ["%s%d" % (prefix, i) for i in range(1, 5)]


# labels, fields, longest value, whether the form body carries them
PAGE_GROUPS = [
    (["IP Address:"], quad("LI"), 3, True),
    (["Local Port :"], ["LPT"], 5, True),
    (["Network Mask:"], quad("SN"), 3, False),
    (["Gateway IP Address:"], quad("GW"), 3, False),
] + [(["Manager IP Address [%d]:" % i], quad("M%d" % i), 3, False) for i in range(1, 5)] + [
    (["Remote Device", "IP Address:"], quad("RI"), 3, False),
    (["Remote Port :"], ["RPT"], 5, False),
]


def read_form(text):
    """(None, form body) for a page laid out as the library expects, else (reason, None)."""
    p = text.find(TITLE)
    if p < 0:
        return "title", None
    body = ""
    for labels, names, size, copied in PAGE_GROUPS:
        for label in labels:
            p = text.find(label, p + 1)
            if p < 0:
                return "label " + label, None
        for name in names:
            p = text.find("<input size=%d maxlength=%d name=%s value=" % (size, size, name), p + 1)
            if p < 0:
                return "field " + name, None
            q1 = text.find('"', p + 1)
            q2 = text.find('"', q1 + 1) if q1 >= 0 else -1
            if q2 < 0:
                return "quote " + name, None
            if q2 - q1 - 1 > size:
                return "long " + name, None
            if copied:
                body += "%s=%s&" % (name, text[q1 + 1:q2])
            p = q2
    for what, button in (("save", SAVE), ("cancel", CANCEL)):
        p = text.find(button, p + 1)
        if p < 0:
            return "button " + what, None
    return None, body + "submit=Save"


def markers_in(text):
    return [(text.find(m), m) for m in MARKERS if m in text]


def library_request(method, address, body=None):
    """A request as the library composes it (address as 000.000.000.000)."""
    host = ".".join("%03d" % int(p) for p in address.split("."))
    lines = ["%s /lan.htm HTTP/1.0" % method, "Connection: Keep-Alive",
             "User-Agent: Mozilla/4.0 [en]", "Host: " + host, "Accept: *.*",
             "Accept-Encoding: gzip", "Accept-Language: en-us"]
    if body is None:
        return ("\r\n".join(lines) + "\r\n\r\n").encode()
    lines += ["Referer: http://%s/lan.htm" % host,
              "Content-type: application/x-www-form-urlencoded",
              "Content-length: %d" % len(body), "", body, ""]
    return "\r\n".join(lines).encode()


# client side -----------------------------------------------------------------
class Reads:
    """What a client read: the chunks with their times, and whether the peer closed."""

    def __init__(self):
        self.chunks = []
        self.eof = False

    @property
    def data(self):
        return b"".join(c for _, c in self.chunks)

    @property
    def text(self):
        return self.data.decode("latin-1")


def collect(sock, marker=None, quiet=QUIET_S, limit=4.0):
    """Reads until the peer closes or, once marker has come (any data when
    marker is None), the line has been quiet for `quiet` seconds; at most
    `limit` seconds."""
    out = Reads()
    end = time.monotonic() + limit
    while True:
        left = end - time.monotonic()
        seen = out.chunks and (marker is None or marker.encode() in out.data)
        wait = min(quiet, left) if seen else left
        if left <= 0:
            return out
        r, _, _ = select.select([sock], [], [], wait)
        if not r:
            if seen:
                return out
            continue
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            out.eof = True
            return out
        out.chunks.append((time.monotonic(), chunk))


class Adapter(Control):
    """One simulator process and its control connection."""

    def __init__(self, address="127.0.0.2", *args, ports=("0", "0")):
        argv = [sys.executable, ADAPTERSIM, "--address", address,
                "--console-port", ports[0], "--web-port", ports[1], *args]
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], READY_WAIT_S)
        self.first_line = self.proc.stdout.readline() if ready else ""
        self.ctl = None
        if not self.first_line.startswith("READY "):
            return
        fields = dict(f.split("=", 1) for f in self.first_line.split()[1:])
        self.address = fields["address"]
        self.console_port = int(fields["console"])
        self.web_port = int(fields["web"])
        super().__init__(fields["control"])

    def text(self, spec):
        return bytes.fromhex(self.ok("text " + spec)).decode("latin-1")

    def connect(self, service):
        port = self.console_port if service == "console" else self.web_port
        sock = socket.create_connection((self.address, port), timeout=5)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return sock

    def http(self, request, **kw):
        with self.connect("web") as sock:
            sock.sendall(request)
            return collect(sock, **kw)

    def stop(self):
        if self.ctl:
            self.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(10)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return rc


class AdapterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Adapter("127.0.0.2", "--greeting-delay", "100")
        assert cls.sim.ctl, cls.sim.first_line

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.sim.ok("reset")

    def greeted(self):
        """A console connection whose greeting has been read."""
        sock = self.sim.connect("console")
        self.addCleanup(sock.close)
        greeting = collect(sock, "continue")
        self.assertIn("continue", greeting.text)
        return sock

    def at_menu(self):
        sock = self.greeted()
        sock.sendall(b"\r")
        self.assertIn("Number", collect(sock, "Number").text)
        return sock


class ConsoleTests(AdapterTest):
    def test_dialogue(self):
        t0 = time.monotonic()
        sock = self.sim.connect("console")
        self.addCleanup(sock.close)
        steps = [(None, "continue", "Setup Program"), (b"\r", "Number", "Main Menu"),
                 (b"8\r", "rebooting", "End")]
        texts = []
        for answer, marker, confirmation in steps:
            if answer:
                sock.sendall(answer)
            got = collect(sock, marker)
            self.assertIn(marker, got.text)
            self.assertIn(confirmation, got.text)
            texts.append(got)
        self.assertGreaterEqual(texts[0].chunks[0][0] - t0, 0.09)       # the greeting's delay
        self.assertFalse(texts[0].eof or texts[1].eof)                   # quiet, not closed
        self.assertLess(texts[2].text.index("rebooting"), texts[2].text.rindex("End"))
        self.assertTrue(texts[2].eof)
        menu = texts[1].text
        self.assertLess(menu.index("Main Menu"), menu.index("8."))
        self.assertLess(menu.index("9."), menu.index("Number"))
        # The greeting does not give away the later texts.
        self.assertNotIn("Main Menu", texts[0].text)
        self.assertNotIn("rebooting", texts[1].text)

        (rec,) = self.sim.json("console-rx")
        self.assertEqual(rec["raw"], "0d380d")
        self.assertEqual(self.sim.ok("console-raw"), "0d380d")
        self.assertEqual([line for _, line in rec["lines"]], ["", "8"])
        self.assertEqual(b"".join(bytes.fromhex(h) for _, h in rec["tx"]),
                         b"".join(t.data for t in texts))
        self.assertGreater(rec["rx"][0][0], rec["tx"][0][0])
        self.assertEqual(rec["closed_by"], "adapter")
        self.assertEqual(self.sim.json("status")["reboots"], 1)

    def test_stays_open_and_quiet_after_restart(self):
        self.sim.ok("set after-reboot stay")
        sock = self.at_menu()
        sock.sendall(b"8\r\n")
        self.assertIn("rebooting", collect(sock, "End").text)
        sock.sendall(b"\r1\r")
        later = collect(sock, quiet=0.5, limit=0.8)
        self.assertEqual((later.data, later.eof), (b"", False))

    def test_other_entries(self):
        sock = self.at_menu()
        for entry, expected, then_menu in [
            (b"1\r", "192.168.1.50", False),      # a settings screen ...
            (b"\r", "Main Menu", True),            # ... Enter goes back
            (b"  4 \n", "Manager", False),
            (b"\r\n", "Main Menu", True),
            (b"x\r", "Invalid selection.", True),
            (b"\r", "Main Menu", True),
        ]:
            with self.subTest(entry=entry):
                sock.sendall(entry)
                got = collect(sock, expected)
                self.assertIn(expected, got.text)
                self.assertEqual("Number" in got.text, then_menu)
        # Lines typed ahead are answered in turn, each after the one before.
        sock.sendall(b"x\r1\r")
        got = collect(sock, "to return", quiet=0.4).text
        self.assertLess(got.index("Invalid selection."), got.index("Number"))
        self.assertLess(got.index("Number"), got.index("Network Settings\r\n--"))
        sock.sendall(b"\r")
        collect(sock, "Number")
        sock.sendall(b"9\r")
        got = collect(sock)
        self.assertTrue(got.eof)
        self.assertNotIn("rebooting", got.text)
        self.assertEqual(self.sim.json("status")["reboots"], 0)

    def test_value_shows_on_console(self):
        self.sim.ok("value LI4 77")
        sock = self.at_menu()
        sock.sendall(b"1\r")
        self.assertIn("192.168.1.77", collect(sock, "Main Menu").text)

    def test_content_faults(self):
        for text, key, phrase, answer in [
            ("greeting", "setup-program", "Setup Program", None),
            ("greeting", "continue", "continue", None),
            ("menu", "main-menu", "Main Menu", b"\r"),
            ("menu", "number", "Number", b"\r"),
            ("restart", "end", "End", b"\r8\r"),
            ("restart", "rebooting", "rebooting", b"\r8\r"),
        ]:
            with self.subTest(text=text, key=key):
                self.sim.ok("fault %s without=%s" % (text, key))
                with self.sim.connect("console") as sock:
                    got = collect(sock, "continue")
                    if answer:
                        sock.sendall(answer)
                        got = collect(sock, quiet=0.4)
                    self.assertNotIn(phrase, got.text)
                    self.assertGreater(len(got.data), 20)
                    # One-shot: the same text is whole the next time.
                    self.assertIn(phrase, self.sim.text(text))

    def test_delivery_faults(self):
        greeting = self.sim.text("greeting")
        cut_at = greeting.index("continue") + 5
        cases = [
            # fault, check(reads, seconds from connect to first byte)
            ("delay=600", lambda r, t: self.assertGreaterEqual(t, 0.65)),
            ("split=%d:400" % cut_at, lambda r, t: (
                self.assertEqual(r.chunks[0][1], greeting[:cut_at].encode()),
                self.assertGreaterEqual(r.chunks[1][0] - r.chunks[0][0], 0.35),
                self.assertEqual(r.text, greeting))),
            ("split=-3:400", lambda r, t: self.assertEqual(len(r.chunks[1][1]), 3)),
            ("cut=10", lambda r, t: self.assertEqual((r.data, r.eof),
                                                     (greeting[:10].encode(), True))),
            ("cut=0", lambda r, t: self.assertEqual((r.data, r.eof), (b"", True))),
            ("close", lambda r, t: self.assertEqual((r.text, r.eof), (greeting, True))),
            ("as=menu", lambda r, t: self.assertEqual(r.text, self.sim.text("menu"))),
            ("body=4f4b", lambda r, t: self.assertEqual(r.data, b"OK")),
        ]
        for fault, check in cases:
            with self.subTest(fault=fault):
                self.sim.ok("fault greeting " + fault)
                t0 = time.monotonic()
                with self.sim.connect("console") as sock:
                    got = collect(sock, quiet=0.5, limit=3)
                self.assertTrue(got.chunks or got.eof)
                check(got, got.chunks[0][0] - t0 if got.chunks else None)

    def test_silence_and_trickle(self):
        self.sim.ok("fault greeting silent")
        with self.sim.connect("console") as sock:
            got = collect(sock, limit=1.0)
        self.assertEqual((got.data, got.eof), (b"", False))
        # A byte every 20 ms, the text over and over: never quiet for the
        # library's wait, so it keeps coming far beyond one text.
        self.sim.ok("fault greeting trickle=20 repeat=0")
        with self.sim.connect("console") as sock:
            got = collect(sock, quiet=QUIET_S, limit=2.5)
        gaps = [b[0] - a[0] for a, b in zip(got.chunks, got.chunks[1:])]
        self.assertGreater(len(got.data), len(self.sim.text("greeting")) + 10)
        self.assertLess(max(gaps), QUIET_S)
        self.assertFalse(got.eof)
        # The menu can be made silent too: the console then says nothing.
        self.sim.ok("fault menu silent")
        sock = self.greeted()
        sock.sendall(b"\r")
        self.assertEqual(collect(sock, limit=0.8).data, b"")

    def test_input_waits_for_the_text_going_out(self):
        # An Enter typed during a slow greeting is answered after it.
        self.sim.ok("fault greeting split=5:300")
        with self.sim.connect("console") as sock:
            time.sleep(0.15)
            sock.sendall(b"\r")
            got = collect(sock, "Number")
        self.assertTrue(got.text.startswith(self.sim.text("greeting")))
        self.assertIn("Main Menu", got.text)


class WebTests(AdapterTest):
    def get_page(self, **kw):
        got = self.sim.http(library_request("GET", self.sim.address), **kw)
        return got

    def test_page(self):
        got = self.get_page()
        text = got.text
        self.assertTrue(got.eof)
        self.assertTrue(text.startswith("HTTP/1.0 200 OK\r\n"))
        head, _, doc = text.partition("\r\n\r\n")
        self.assertIn("Content-Length: %d" % len(doc), head.split("\r\n"))
        self.assertEqual(read_form(text), (None, DEFAULT_BODY))
        self.assertEqual(markers_in(text), [(len(text) - 7, "</html>")])
        self.assertLess(len(got.data), 8191)
        (rec,) = self.sim.json("web-requests")
        request = library_request("GET", self.sim.address)
        self.assertEqual(bytes.fromhex(rec["raw"]), request)
        self.assertEqual((rec["method"], rec["path"], rec["version"], rec["reply"]),
                         ("GET", "/lan.htm", "HTTP/1.0", "page"))
        self.assertEqual(rec["headers"][2], ["Host", "127.000.000.002"])
        self.assertEqual(len(rec["headers"]), 6)
        self.assertIsNone(rec["form"])

    def test_end_forms_and_values(self):
        for how in ("set end %s", "fault page end=%s"):
            for form in ("HTML", "em", "EM", "html"):
                with self.subTest(how=how, form=form):
                    self.sim.ok(how % form)
                    text = self.get_page().text
                    self.assertEqual(markers_in(text),
                                     [(len(text) - len(form) - 3, "</%s>" % form)])
                    self.assertEqual(read_form(text), (None, DEFAULT_BODY))
        self.sim.ok("reset")
        self.sim.ok("value LI3 7")
        self.sim.ok("value LPT 10001")
        self.sim.ok("value SN4")
        self.assertEqual(read_form(self.get_page().text),
                         (None, DEFAULT_BODY.replace("LI3=1", "LI3=7").replace("4001", "10001")))
        self.assertEqual(self.sim.json("values")["SN4"], "")

    def test_page_faults(self):
        body = DEFAULT_BODY
        cases = [
            ("without=title", "title"),
            ("without=label:LI", "field LI1"),     # the next "IP Address:" is the gateway's
            ("without=label:LPT", "label Local Port :"),
            ("without=label:GW", "label Gateway IP Address:"),
            ("without=label:M3", "label Manager IP Address [3]:"),
            ("without=label:RD", "label Remote Device"),
            ("without=label:RI", "label IP Address:"),
            ("without=label:RPT", "label Remote Port :"),
            ("without=field:SN3", "field SN3"),
            ("without=field:LI1", "field LI1"),
            ("without=quote:LI1", "long LI1"),
            ("without=open-quote:RPT", "long RPT"),
            ("without=quote:RPT", "long RPT"),
            ("without=button:save", "button save"),
            ("without=button:cancel", "button cancel"),
            ("value=LI1:1234", "long LI1"),
            ("value=LPT:123456", "long LPT"),
            ("value=GW2:1000", "long GW2"),
            ("value=M44:1000", "long M44"),
            ("value=RPT:123456", "long RPT"),
            ("value=LI1:", None, body.replace("LI1=192", "LI1=")),
            ("value=LPT:65535", None, body.replace("4001", "65535")),
            ("value=RI2:", None, body),
        ]
        for fault, reason, *expected_body in cases:
            with self.subTest(fault=fault):
                self.sim.ok("fault page " + fault)
                text = self.get_page().text
                self.assertEqual(markers_in(text), [(len(text) - 7, "</html>")])
                self.assertEqual(read_form(text),
                                 (reason, expected_body[0] if expected_body else None))
        # One-shot: the page is whole again.
        self.assertEqual(read_form(self.get_page().text), (None, body))

    def test_end_marker_faults(self):
        self.sim.ok("fault page without=end")
        text = self.get_page().text
        self.assertEqual(markers_in(text), [])
        self.assertEqual(read_form(text)[0], None)
        # Padding before the marker pushes it beyond what an 8 KiB buffer holds.
        self.sim.ok("fault page pad-before=8000")
        text = self.get_page().text
        self.assertGreater(len(text), 8192)
        self.assertEqual(markers_in(text[:8191]), [])
        self.assertEqual(markers_in(text)[0][1], "</html>")
        # Padding after it: the marker and every field still come first.
        self.sim.ok("fault page pad-after=9000")
        text = self.get_page().text
        self.assertGreater(len(text), 9000 + 2000)
        self.assertEqual(read_form(text[:8191]), (None, DEFAULT_BODY))
        self.assertEqual(len(markers_in(text[:8191])), 1)

    def test_delivery_faults(self):
        page = self.sim.text("page")
        cases = [
            ("split=-4:400", lambda r: (
                self.assertEqual([c for _, c in r.chunks][-1], b"tml>"),
                self.assertGreaterEqual(r.chunks[-1][0] - r.chunks[-2][0], 0.35))),
            ("cut=100", lambda r: self.assertEqual((r.text, r.eof), (page[:100], True))),
            ("delay=500 open", lambda r: (self.assertEqual(r.text, page), self.assertFalse(r.eof))),
            ("as=saved", lambda r: self.assertIn("Settings saved !", r.text)),
            ("status=500", lambda r: (
                self.assertTrue(r.text.startswith("HTTP/1.0 500 ")),
                self.assertEqual(read_form(r.text), (None, DEFAULT_BODY)))),
            ("as=error without=end", lambda r: (
                self.assertTrue(r.text.startswith("HTTP/1.0 404 ")),
                self.assertEqual(markers_in(r.text), []))),
        ]
        for fault, check in cases:
            with self.subTest(fault=fault):
                self.sim.ok("fault page " + fault)
                t0 = time.monotonic()
                got = self.get_page(quiet=0.6)
                check(got)
                if "delay" in fault:
                    self.assertGreaterEqual(got.chunks[0][0] - t0, 0.45)
        self.sim.ok("fault page silent")
        got = self.get_page(limit=1.0)
        self.assertEqual((got.data, got.eof), (b"", False))

    def test_submission(self):
        body = DEFAULT_BODY.replace("LI4=50", "LI4=51")
        request = library_request("POST", self.sim.address, body)
        got = self.sim.http(request)
        text = got.text
        self.assertTrue(got.eof)
        self.assertTrue(text.startswith("HTTP/1.0 200 OK\r\n"))
        saved = text.find("Settings saved !")
        self.assertGreater(text.find("Serial Server will reboot now !"), saved + 1, text)
        self.assertGreater(saved, 0)
        self.assertEqual(markers_in(text), [(len(text) - 7, "</html>")])
        (rec,) = self.sim.json("web-requests")
        self.assertEqual(bytes.fromhex(rec["raw"]), request)
        self.assertEqual(bytes.fromhex(self.sim.ok("web-raw 1")), request)
        self.assertEqual(bytes.fromhex(rec["body"]).decode(), body)
        self.assertEqual(rec["extra"], "0d0a")      # the CR LF after the counted body
        self.assertEqual(rec["form"], [p.split("=") for p in body.split("&")])
        self.assertEqual(rec["reply"], "saved")
        self.assertEqual(bytes.fromhex(self.sim.ok("web-field LI4")), b"51")
        self.assertEqual(self.sim.json("status")["reboots"], 1)
        # Saved: the page shows it now.
        self.assertEqual(read_form(self.sim.http(library_request("GET", self.sim.address)).text),
                         (None, body))

    def test_form_decoding_and_other_requests(self):
        form = b"LI1=%31%392&LPT=a+b%2B&submit=Save"
        got = self.sim.http(b"POST /lan.htm HTTP/1.0\r\ncontent-LENGTH: %d\r\n\r\n%s"
                            % (len(form), form))
        self.assertIn("Settings saved !", got.text)
        self.assertEqual(self.sim.json("web-requests")[0]["form"],
                         [["LI1", "192"], ["LPT", "a b+"], ["submit", "Save"]])
        self.assertEqual(bytes.fromhex(self.sim.ok("web-field LPT")), b"a b+")
        self.assertTrue(self.sim.cmd("web-field SN1").startswith("ERR"))
        for request, status, reply in [
            (b"POST /lan.htm HTTP/1.0\r\nContent-length: 8\r\n\r\nLI1=1&a=", "200", "page"),
            (b"GET /index.htm HTTP/1.0\r\n\r\n", "404", 404),
            (b"GET /lan.htm?x=1 HTTP/1.0\r\n\r\n", "200", "page"),
            (b"POST /lan.htm HTTP/1.0\r\n\r\nsubmit=Save", "411", 411),
            (b"PUT /lan.htm HTTP/1.0\r\n\r\n", "501", 501),
            (b"nonsense\n\n", "400", 400),
        ]:
            with self.subTest(request=request):
                self.sim.ok("clear")
                got = self.sim.http(request)
                self.assertTrue(got.text.startswith("HTTP/1.0 %s " % status), got.text[:40])
                self.assertTrue(got.eof)
                self.assertEqual(markers_in(got.text)[-1][1], "</html>")
                self.assertEqual(self.sim.json("web-requests")[0]["reply"], reply)
                self.assertEqual(self.sim.json("status")["reboots"], 0)
        # A request that never ends gets no answer; the bytes are recorded.
        with self.sim.connect("web") as sock:
            sock.sendall(b"GET /lan.htm HTTP/1.0\r\n")
            self.assertEqual(collect(sock, limit=0.6).data, b"")
        rec = self.sim.json("web-requests")[-1]
        self.assertEqual((rec["complete"], rec["raw"]), (False, b"GET /lan.htm HTTP/1.0\r\n".hex()))

    def test_confirmation_faults(self):
        request = library_request("POST", self.sim.address, DEFAULT_BODY)
        saved, reboot = "Settings saved !", "Serial Server will reboot now !"
        for fault, has_saved, has_reboot, in_order in [
            ("without=saved", False, True, False),
            ("without=reboot", True, False, False),
            ("reversed", True, True, False),
        ]:
            with self.subTest(fault=fault):
                self.sim.ok("fault saved " + fault)
                text = self.sim.http(request).text
                self.assertEqual((saved in text, reboot in text), (has_saved, has_reboot))
                self.assertEqual(0 <= text.find(saved) < text.find(reboot), in_order)
                self.assertEqual(markers_in(text)[-1][1], "</html>")


class ControlTests(AdapterTest):
    def test_refused_connections(self):
        for service in ("console", "web"):
            with self.subTest(service=service):
                self.sim.ok("listen %s off" % service)
                self.assertFalse(self.sim.json("status")[service + "_listening"])
                with self.assertRaises(ConnectionRefusedError):
                    self.sim.connect(service)
                other = "web" if service == "console" else "console"
                self.sim.connect(other).close()
                self.sim.ok("listen %s on" % service)
                self.sim.connect(service).close()
        self.sim.ok("listen web off")
        self.sim.ok("reset")                          # listens again
        self.sim.connect("web").close()

    def test_one_shot_sticky_and_reset(self):
        self.sim.ok("fault page without=title")
        self.sim.ok("fault page without=button:save")
        self.sim.ok("sticky page value=LI1:9")
        self.assertEqual(self.sim.json("faults"), {
            "once": {"page": ["without=title", "without=button:save"]},
            "sticky": {"page": "value=LI1:9"}})
        reasons = [read_form(self.sim.http(library_request("GET", self.sim.address)).text)
                   for _ in range(4)]
        self.assertEqual(reasons, [("title", None), ("button save", None)]
                         + [(None, DEFAULT_BODY.replace("LI1=192", "LI1=9"))] * 2)
        self.sim.ok("sticky page")                    # no modifiers: unstuck
        self.assertEqual(self.sim.json("faults"), {"once": {}, "sticky": {}})
        self.sim.ok("sticky greeting silent")
        self.sim.ok("value LPT 1")
        self.sim.ok("set end EM")
        self.sim.ok("reset")
        self.assertEqual(self.sim.json("faults"), {"once": {}, "sticky": {}})
        self.assertEqual(read_form(self.sim.http(library_request("GET", self.sim.address)).text),
                         (None, DEFAULT_BODY))
        self.assertTrue(self.sim.text("page").endswith("</html>"))

    def test_records_clear_and_reset(self):
        sock = self.greeted()
        sock.sendall(b"\r")
        collect(sock, "Number")
        self.sim.http(library_request("GET", self.sim.address))
        console, web = self.sim.json("console-rx"), self.sim.json("web-requests")
        self.assertEqual((len(console), len(web)), (1, 1))
        self.assertNotEqual(console[0]["conn"], web[0]["conn"])
        t_before = int(self.sim.ok("now"))
        self.assertGreater(t_before, console[0]["rx"][0][0])
        self.sim.ok("clear")
        self.assertEqual(self.sim.json("web-requests"), [])
        # An open connection goes on in a fresh record.
        sock.sendall(b"1\r")
        collect(sock, "Main Menu")
        (rec,) = self.sim.json("console-rx")
        self.assertEqual((rec["conn"], rec["raw"]), (console[0]["conn"], "310d"))
        self.assertGreater(rec["rx"][0][0], t_before)
        # reset closes what is still open.
        self.sim.ok("reset")
        self.assertTrue(collect(sock, limit=1.0).eof)
        self.assertEqual(self.sim.json("status")["console_open"], 0)

    def test_close_command(self):
        sock = self.greeted()
        self.sim.ok("close console")
        self.assertTrue(collect(sock, limit=1.0).eof)

    def test_bad_commands(self):
        for bad in ("nosuch", "fault", "fault page", "fault nosuch silent", "fault page bogus",
                    "fault page without=label:XX", "fault greeting without=title",
                    "fault greeting value=LI1:1", "fault saved value=LI1:1", "fault page reversed",
                    "fault page split=3", "fault page delay=x", "fault page end=xml",
                    "fault page as=menu", "fault page body=zz", "fault menu trickle=0",
                    "value XX 1", "set end xml", "set after-reboot maybe", "listen web maybe",
                    "listen modem off", "text nosuch", "close modem", "web-raw 1", "console-raw x"):
            with self.subTest(command=bad):
                self.assertTrue(self.sim.cmd(bad).startswith("ERR "), bad)
        self.assertEqual(self.sim.cmd("ping"), "OK")


class ProcessTests(unittest.TestCase):
    def test_ready_default_greeting_delay_and_sigterm(self):
        sim = Adapter("127.0.0.5")
        self.assertTrue(sim.ctl, sim.first_line)
        try:
            self.assertRegex(sim.first_line,
                             r"^READY address=127\.0\.0\.5 console=\d+ web=\d+ control=\d+\n$")
            t0 = time.monotonic()
            with sim.connect("console") as sock:
                got = collect(sock, "continue")
            # Later than the library's 250 ms of discarding after its connect.
            self.assertGreaterEqual(got.chunks[0][0] - t0, 0.45)
        finally:
            self.assertEqual(sim.stop(), 0)

    def test_addresses_of_their_own(self):
        a = Adapter("127.0.0.3")
        self.addCleanup(a.stop)
        b = Adapter("127.0.0.4", ports=(str(a.console_port), str(a.web_port)))
        self.addCleanup(b.stop)
        self.assertTrue(b.ctl, b.first_line)
        self.assertEqual((b.console_port, b.web_port), (a.console_port, a.web_port))
        for sim in (a, b):
            with sim.connect("web") as sock:
                sock.sendall(library_request("GET", sim.address))
                collect(sock)
            self.assertEqual(len(sim.json("web-requests")), 1)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", a.console_port), timeout=2).close()

    def test_port_that_cannot_be_bound(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.6", 0))
            taken.listen(1)
            port = str(taken.getsockname()[1])
            for ports, what in (((port, "0"), "console"), (("0", port), "web")):
                with self.subTest(what=what):
                    sim = Adapter("127.0.0.6", ports=ports)
                    rc = sim.proc.wait(10)
                    err = sim.proc.stderr.read()
                    sim.stop()
                    self.assertEqual(rc, EXIT_CANNOT_LISTEN)
                    self.assertTrue(sim.first_line.startswith(
                        "FAILED cannot listen for the %s on 127.0.0.6:%s" % (what, port)),
                        sim.first_line)
                    self.assertIn("in use", err)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "ports 23 and 80 need root")
    def test_real_ports_as_root(self):
        # An address of this run's own, so that parallel runs do not meet.
        pid = os.getpid()
        address = "127.77.%d.%d" % (pid // 250 % 250 + 1, pid % 250 + 1)
        sim = Adapter(address, ports=("23", "80"))
        if sim.proc.poll() is not None or not sim.ctl:
            sim.stop()
            self.skipTest("cannot listen on %s: %s" % (address, sim.first_line.strip()))
        self.addCleanup(sim.stop)
        self.assertEqual((sim.console_port, sim.web_port), (23, 80))
        with sim.connect("console") as sock:
            self.assertIn("Setup Program", collect(sock, "continue").text)
        got = sim.http(library_request("GET", address))
        self.assertEqual(read_form(got.text), (None, DEFAULT_BODY))


if __name__ == "__main__":
    unittest.main()
