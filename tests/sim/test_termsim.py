"""Self-test of the terminal simulator, through its control socket and its line.

Every test runs once over a pty and once over TCP. The client side here
builds requests and checks replies with its own small helpers, which are
themselves pinned to the worked examples of the protocol.
"""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import tty
import unittest

from simclient import Control, HostEnd, start, stop

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TERMSIM = os.path.join(ROOT, "tools", "termsim", "termsim.py")

ACK, NAK, EOT = b"\x06", b"\x15", b"\x04"


# client-side protocol helpers ---------------------------------------------
def sums(data, seed):
    s = (seed + len(data) + sum(data)) & 0xFF
    return bytes((0x40 + (s >> 4), 0x40 + (s & 15)))


def esc_request(addr, cmd, data=b""):
    a = (addr + 128) & 0xFF
    frame = b"\x1b" + cmd.encode() + data
    return b"\x02" + frame + sums(frame, a) + bytes((a,))


def poll(addr):
    return bytes((0x02, addr + 128))


def bell(addr):
    return bytes((0x07, addr + 128))


def frame(body):
    return b"\x02" + body + sums(body, 0) + b"\x03"


def body_of(reply):
    """The body of a reply frame whose checksum holds."""
    assert reply[:1] == b"\x02" and reply[-1:] == b"\x03", reply.hex()
    body = reply[1:-3]
    assert reply[-3:-1] == sums(body, 0), "bad checksum in " + reply.hex()
    return body


def unescape(data):
    out, i = bytearray(), 0
    while i < len(data):
        if data[i] == 0x5C:
            x = data[i + 1]
            out.append(x - 0x80 if x >= 0x80 else (0x5C if x == 0x5C else x + 0x80))
            i += 2
        else:
            out.append(data[i])
            i += 1
    return bytes(out)


ESCAPE_IN = bytes.fromhex("415c0de9dc7f80a05c00ff")
ESCAPE_OUT = bytes.fromhex("415c5c5c8d5c69dc7f805c205c5c5c805c7f")


class HelperExamples(unittest.TestCase):
    def test_helpers_match_worked_examples(self):
        self.assertEqual(esc_request(1, "A"), bytes.fromhex("021b414d4f81"))
        self.assertEqual(esc_request(1, "K", b"\x31"), bytes.fromhex("021b4b31414b81"))
        self.assertEqual(frame(b"abc"), bytes.fromhex("02616263424903"))
        self.assertEqual(unescape(ESCAPE_OUT), ESCAPE_IN)


# running the simulator ------------------------------------------------------
class Line(HostEnd):
    """The host's end of the line."""

    def __init__(self, mode, where):
        super().__init__()
        self.mode = mode
        if mode == "tcp":
            self.sock = socket.create_connection(("127.0.0.1", int(where)))
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.fd = self.sock.fileno()
        else:
            self.path = where
            self.open()

    def open(self):
        self.fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)

    def close(self):
        if self.mode == "tcp":
            self.sock.close()
        else:
            os.close(self.fd)

    def send(self, data):
        if self.mode == "tcp":
            self.sock.sendall(data)
        else:
            os.write(self.fd, data)

    def _read_ready(self):
        if self.mode == "tcp":
            return self.sock.recv(4096)
        return os.read(self.fd, 4096)

    def reply(self, wait=0.15):
        """One reply: a lone byte, or a frame up to the ETX behind its checksum.

        b"" when nothing came within wait; a frame that never completes is
        returned as far as it got once the line has gone quiet.
        """
        out = self.read(1, wait)
        if out != b"\x02":
            return out
        while True:
            b = self.read(1, wait)
            out += b
            if not b or (b == b"\x03" and (len(out) == 2 or (
                    len(out) >= 5 and out[-3:-1] == sums(out[1:-3], 0)))):
                return out

    def ask(self, request, n=None):
        self.send(request)
        return self.read(n) if n else self.reply()


class Simulator(Control):
    def __init__(self, mode, *extra):
        self.tmp = tempfile.TemporaryDirectory()
        self.link = os.path.join(self.tmp.name, "com1")
        args = ["--line", mode, "--terminals", "1,2"]
        if mode == "pty":
            args += ["--link", self.link]
        self.proc, fields = start(TERMSIM, args + list(extra))
        self.line_name = fields["line"]
        super().__init__(fields["control"])
        self.line = Line(mode, self.link if mode == "pty" else self.line_name)

    def stop(self):
        self.line.close()
        rc = stop(self.proc, self)
        self.tmp.cleanup()
        return rc


class SimTests:
    """Runs over the line of the subclass's mode."""

    mode = None

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator(cls.mode)
        cls.line = cls.sim.line

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.sim.ok("reset")
        self.sim.ok("terminals 1,2")
        self.sim.ok("pace off")
        self.line.read_quiet(0.02)

    def requests(self):
        return json.loads(self.sim.ok("requests"))

    def test_replies_match_worked_examples(self):
        self.sim.ok("reply 1 poll frame 616263")
        self.sim.ok("queue 1 " + ESCAPE_IN.hex())
        cases = [
            (esc_request(1, "A"), ACK),
            (esc_request(1, "B"), bytes.fromhex("021b4200464003")),
            (poll(1), bytes.fromhex("02616263424903")),
            (poll(1), frame(ESCAPE_OUT)),
            (bell(1), b"\x02\x03"),
            (esc_request(1, "G"), frame(b"\x1bG123456")),
        ]
        sent = b""
        for request, expected in cases:
            with self.subTest(request=request.hex()):
                self.assertEqual(self.line.ask(request, len(expected)), expected)
                sent += expected
        self.assertEqual(bytes.fromhex(self.sim.ok("tx")), sent)
        self.assertNotEqual(self.sim.ok("txdone"), "0")

    def test_request_recognition_and_addresses(self):
        # Raw data that holds STX, an address byte and checksum-like bytes:
        # the request must still end only at its real end.
        tricky = bytes.fromhex("02810207814d4f81") + bytes(range(0x40, 0x50)) + b"\x81\xff"
        for i in range(2, len(tricky)):
            self.assertFalse(tricky[i] >= 0x80 and tricky[i - 2:i] == sums(
                b"\x1bB" + tricky[:i - 2], tricky[i]), "test data ends early by chance")
        self.line.send(b"\x41\x02\x42")                  # noise first
        self.assertEqual(self.line.ask(esc_request(1, "B", tricky), 7), frame(b"\x1bB\x00"))
        self.assertEqual(self.line.ask(esc_request(3, "A")), b"")   # not played
        self.assertEqual(self.line.ask(poll(2), 1), EOT)
        self.line.send(b"\x06\x15\xf0")
        self.assertEqual(self.line.ask(esc_request(1, "J", b"\x02\x81")),
                         frame(b"\x1bJ\x00\x02\x81"))
        got = [(r["kind"], r["addr"], r.get("cmd"), r.get("data"), r.get("answered", True))
               for r in self.requests()]
        self.assertEqual(got, [
            ("esc", 1, "B", tricky.hex(), True),
            ("esc", 3, "A", "-", False),
            ("poll", 2, None, None, True),
            ("ack", None, None, None, True),
            ("nak", None, None, None, True),
            ("f0", None, None, None, True),
            ("esc", 1, "J", "0281", True),
        ])
        # A second control client, while the first stays connected, sees
        # every received byte, noise included.
        with socket.create_connection(self.sim.ctl.getpeername()) as other:
            other.sendall(b"rx\r\n")
            rx = other.makefile("r").readline().split()
        self.assertEqual(rx[0], "OK")
        self.assertTrue(bytes.fromhex(rx[1]).startswith(
            b"\x41\x02\x42" + esc_request(1, "B", tricky)))
        self.sim.ok("terminals 3")
        self.assertEqual(self.line.ask(esc_request(3, "A"), 1), ACK)
        self.assertEqual(self.line.ask(esc_request(1, "A")), b"")

    def test_a_chance_end_inside_a_burst_is_no_end(self):
        # Escaped data whose bytes 4d 46 8f would end the request early (the
        # checksum of what precedes, seeded with 0x8f): more bytes follow.
        head = b"\x1bY" + b"A" * 3
        seed = 0x8F
        pair = sums(head, seed)
        data = b"A" * 3 + pair + bytes((seed,)) + b"tail"
        self.assertEqual(sums(b"\x1bY" + data[:3], seed), pair)
        self.sim.ok("putfile 1 46 -")
        self.assertEqual(self.line.ask(esc_request(1, "L", b"F"), 1), ACK)
        self.assertEqual(self.line.ask(esc_request(1, "Y", data), 1), ACK)
        self.assertEqual([(r["cmd"], r["data"]) for r in self.requests()][-1], ("Y", data.hex()))

    def test_unfinished_request_is_dropped_after_a_gap(self):
        self.line.send(b"\x02\x1b\x41")
        time.sleep(0.6)
        self.assertEqual(self.line.ask(esc_request(1, "A"), 1), ACK)
        self.assertEqual([r["kind"] for r in self.requests()], ["esc"])

    def test_one_shot_sticky_and_actions(self):
        for script, expected in [
            ("ack", ACK), ("nak", NAK), ("eot", EOT), ("silence", b""),
            ("frame -", b"\x02\x03"), ("frame 41", frame(b"A")),
            ("escframe Q 4142", frame(b"\x1bQAB")), ("flag B 1", frame(b"\x1bB\x01")),
            ("data 9 " + ESCAPE_IN.hex(), frame(b"\x1b9" + ESCAPE_OUT)),
            ("raw 0203ff", b"\x02\x03\xff"),
        ]:
            with self.subTest(script=script):
                self.sim.ok("reply 1 esc:0x45 " + script)
                self.assertEqual(self.line.ask(esc_request(1, "E"), len(expected)), expected)
        self.sim.ok("reply 1 esc:A badsum 41")
        bad = self.line.ask(esc_request(1, "A"), 5)
        self.assertEqual(bad[:2] + bad[4:], b"\x02\x41\x03")
        self.assertNotEqual(bad, frame(b"A"))
        # One-shot before sticky, sticky never used up, default after reset.
        self.sim.ok("sticky 1 esc:A eot")
        self.sim.ok("reply 1 any nak")
        self.sim.ok("reply 1 esc:A raw 41")
        seq = [self.line.ask(esc_request(1, "A"), 1) for _ in range(4)]
        self.assertEqual(seq, [b"A", NAK, EOT, EOT])
        self.assertEqual(self.line.ask(poll(1), 1), EOT)
        self.sim.ok("reset")
        self.assertEqual(self.line.ask(esc_request(1, "A"), 1), ACK)
        for bad_cmd in ("reply 1 esc:A frame zz", "reply 1 bogus ack", "reply 200 poll ack",
                        "reply 1 poll ack delay=x", "nosuch", "framebits 9"):
            self.assertTrue(self.sim.cmd(bad_cmd).startswith("ERR"), bad_cmd)

    def test_modifiers(self):
        reply = frame(b"\x1bA\x00")
        cases = [
            # script modifiers, min seconds to the first byte, min total, bytes
            ("delay=300", 0.28, 0.28, reply),
            ("junk=4142", 0, 0, b"AB" + reply),
            ("split=2:300", 0, 0.28, reply),
            ("trickle=50", 0, 0.28, reply),
        ]
        for mods, first_min, total_min, expected in cases:
            with self.subTest(mods=mods):
                self.sim.ok("reply 1 esc:A escframe A 00 " + mods)
                t0 = time.monotonic()
                self.line.send(esc_request(1, "A"))
                first = self.line.read(1)
                t1 = time.monotonic()
                rest = self.line.read(len(expected) - 1)
                t2 = time.monotonic()
                self.assertEqual(first + rest, expected)
                self.assertGreaterEqual(t1 - t0, first_min)
                self.assertLess(t1 - t0, first_min + 0.25)
                self.assertGreaterEqual(t2 - t0, total_min)
        if self.mode == "pty":
            self.assertTrue(self.sim.cmd("close").startswith("ERR"))
            return
        self.sim.ok("reply 1 esc:A ack close")
        self.assertEqual(self.line.ask(esc_request(1, "A"), 2), ACK)  # then EOF
        self.line.close()
        self.line.__init__("tcp", self.sim.line_name)
        self.sim.ok("close")
        self.assertEqual(self.line.read(1, 1.0), b"")
        self.line.close()
        self.line.__init__("tcp", self.sim.line_name)
        self.assertEqual(self.line.ask(esc_request(1, "A"), 1), ACK)

    def test_pacing(self):
        self.sim.ok("baud 1200")
        self.sim.ok("reply 1 esc:A raw " + "41" * 40)
        t0 = time.monotonic()
        self.assertEqual(self.line.ask(esc_request(1, "A"), 40), b"A" * 40)
        unpaced = time.monotonic() - t0
        self.sim.ok("pace on")
        self.sim.ok("reply 1 esc:A raw " + "41" * 40)
        t0 = time.monotonic()
        self.assertEqual(self.line.ask(esc_request(1, "A"), 40), b"A" * 40)
        paced = time.monotonic() - t0
        self.assertGreaterEqual(paced, 39 * 10 / 1200)      # 325 ms
        self.assertLess(unpaced, 0.2)

    def test_input_pacing(self):
        # 20 bytes at 1200 bit/s: about 167 ms before the request counts as received.
        self.sim.ok("baud 1200")
        self.sim.ok("pacein on")
        start = time.monotonic()
        self.assertEqual(self.line.ask(esc_request(1, "A", b"x" * 14), 1), ACK)
        took = time.monotonic() - start
        self.sim.ok("pacein off")
        self.assertGreaterEqual(took, 0.160)
        self.assertLess(took, 1.0)
        lags = json.loads(self.sim.ok("lags"))
        self.assertEqual(len(lags), 1)
        self.assertTrue(0 <= lags[0] < 100_000_000, lags)

    def test_output_pacing_keeps_to_the_baud_rate(self):
        # 200 bytes at 115200 bit/s: 17.4 ms, even though each wake-up of the loop is late.
        self.sim.ok("baud 115200")
        self.sim.ok("pace on")
        self.sim.ok("reply 1 esc:A raw " + "41" * 200)
        start = time.monotonic()
        self.line.send(esc_request(1, "A"))
        self.assertEqual(self.line.read(200), b"A" * 200)
        took = time.monotonic() - start
        self.sim.ok("pace off")
        self.assertGreaterEqual(took, 0.017)
        self.assertLess(took, 0.060)

    def test_poll_queue_and_acknowledgement(self):
        self.sim.ok("queue 1 01")
        self.sim.ok("queue 1 02")
        r1 = self.line.ask(poll(1), 6)
        self.assertEqual(self.line.ask(poll(1), 6), r1)   # no ACK: same record
        self.line.send(NAK)
        self.assertEqual(self.line.ask(poll(1), 6), r1)
        self.assertEqual(self.sim.ok("queued 1"), "2")
        self.line.send(ACK)
        time.sleep(0.05)
        self.assertEqual(self.sim.ok("queued 1"), "1")
        r2 = self.line.ask(poll(1), 6)
        self.assertEqual((unescape(body_of(r1)), unescape(body_of(r2))), (b"\x01", b"\x02"))
        self.assertEqual(self.line.ask(poll(2), 1), EOT)
        self.line.send(ACK)                                   # belongs to terminal 2
        time.sleep(0.05)
        self.assertEqual(self.line.ask(poll(1), 6), r2)

    def test_models(self):
        for model, v, q9, b in [
            ("version V1.2 x", frame(b"\x1bvV1.2 x"), frame(b"\x1b9?"), b"\x02\x03"),
            ("probe9", b"", frame(b"\x1b9?"), b""),
            ("probebell", b"", b"", b"\x02\x03"),
            ("silent", b"", b"", b""),
            ("default", b"", frame(b"\x1b9?"), b"\x02\x03"),
        ]:
            with self.subTest(model=model):
                self.sim.ok("model 1 " + model)
                self.line.send(b"\xf0")
                self.assertEqual(self.line.ask(esc_request(1, "v")), v)
                self.assertEqual(self.line.ask(esc_request(1, "9", b"?")), q9)
                self.assertEqual(self.line.ask(bell(1)), b)

    def test_list_chunks(self):
        self.sim.ok("list 1 4 ab,cd,ef,g")
        chunks = [b"ab,c\\", b"\\d,ef\\", b"\\,g"]
        got = []
        for _ in range(4):
            first = body_of(self.line.ask(esc_request(1, "D")))
            again = body_of(self.line.ask(esc_request(1, "D")))   # not acknowledged yet
            self.assertEqual(first, again)
            self.line.send(ACK)
            time.sleep(0.03)
            got.append(first[2:])
        self.assertEqual(got, chunks + chunks[:1])
        for raw in ("5c41", "-", "42"):
            self.sim.ok("listraw 1 " + raw)
        served = [body_of(self.line.ask(esc_request(1, "D")))[2:] for _ in range(4)]
        self.assertEqual(served, [b"\\A", b"", b"B", chunks[1]])

    def test_download(self):
        data = bytes(range(256)) * 2
        blocks = [data[i:i + 120] for i in range(0, len(data), 120)]
        name = b"F1.DAT"
        self.sim.ok("fault 1 refuse-block 2")
        self.sim.ok("fault 1 silent-block 4")
        self.line.ask(bell(1), 2)
        self.assertEqual(self.line.ask(esc_request(1, "L", name), 1), ACK)
        self.line.send(ACK)
        replies = []
        for i, block in enumerate(blocks):
            while True:
                r = self.line.ask(esc_request(1, "Y", escape(block)))
                replies.append(r)
                if r == ACK:
                    break
            if i == 1:   # part of the file is there before ESC Z
                self.assertEqual(self.sim.ok("getfile 1 " + name.hex()), data[:240].hex())
        self.assertEqual(replies, [ACK, NAK, ACK, b"", ACK, ACK, ACK])
        self.assertEqual(self.line.ask(esc_request(1, "Z"), 1), ACK)
        self.assertEqual(self.sim.ok("getfile 1 " + name.hex()), data.hex())
        self.assertEqual(json.loads(self.sim.ok("files 1")), [name.hex()])
        self.assertTrue(self.sim.cmd("getfile 2 " + name.hex()).startswith("ERR"))
        self.sim.ok("fault 1 refuse-open")
        self.assertEqual(self.line.ask(esc_request(1, "L", name), 1), NAK)
        self.assertEqual(self.line.ask(esc_request(1, "Y", b"x"), 1), NAK)

    def test_upload(self):
        data = bytes(range(256)) + b"tail"
        self.sim.ok("putfile 1 %s %s" % (b"UP".hex(), data.hex()))
        self.sim.ok("upload 1 blocksize=100")
        self.sim.ok("fault 1 corrupt-block 2")
        self.assertEqual(self.line.ask(esc_request(1, "U", b"NONE"), 1), NAK)
        self.assertEqual(self.line.ask(esc_request(1, "U", b"UP"), 1), ACK)
        self.line.send(ACK)
        received, frames = b"", 0
        while True:
            r = self.line.ask(esc_request(1, "Y"))
            frames += 1
            try:
                body = body_of(r)
            except AssertionError:
                continue                     # damaged frame: ask again, no ACK
            if frames == 1:                  # unacknowledged: sent again
                self.assertEqual(self.line.ask(esc_request(1, "Y")), r)
            self.line.send(ACK)
            time.sleep(0.03)
            if body[:2] == b"\x1bZ":
                self.assertEqual(body, b"\x1bZ")
                break
            self.assertEqual(body[:2], b"\x1bY")
            received += unescape(body[2:])
        self.assertEqual(received, data)
        self.assertEqual(frames, 5)           # three blocks, one damaged, the end
        self.sim.ok("upload 1 accept=eot")
        self.assertEqual(self.line.ask(esc_request(1, "U", b"UP"), 1), EOT)
        self.sim.ok("fault 1 refuse-open")
        self.assertEqual(self.line.ask(esc_request(1, "U", b"UP"), 1), NAK)

    def test_transfer_faults(self):
        name = b"F"
        data = bytes(range(200))
        blocks = [data[:120], data[120:]]
        # Download: block 1 refused twice, then taken but its ACK lost; the
        # repeat is stored again, as a terminal without block numbers must.
        self.sim.ok("fault 1 refuse-block 1 2")
        self.sim.ok("fault 1 drop-ack 3")
        self.assertEqual(self.line.ask(esc_request(1, "L", name), 1), ACK)
        y = esc_request(1, "Y", escape(blocks[0]))
        self.assertEqual([self.line.ask(y) for _ in range(4)], [NAK, NAK, b"", ACK])
        self.assertEqual(self.sim.ok("getfile 1 " + name.hex()), (blocks[0] * 2).hex())
        self.sim.ok("fault 1 refuse-block 5 always")
        y2 = esc_request(1, "Y", escape(blocks[1]))
        self.assertEqual([self.line.ask(y2) for _ in range(3)], [NAK, NAK, NAK])
        # Upload in frame-sized blocks: escaped, a block holds fewer bytes.
        self.sim.ok("reset")
        up = bytes([0x41] * 300) + bytes([0xFF] * 200)
        self.sim.ok("putfile 1 55 " + up.hex())
        self.sim.ok("upload 1 blocksize=frame")
        self.sim.ok("fault 1 drop-ack 1")
        self.assertEqual(self.line.ask(esc_request(1, "U", b"U"), 1), ACK)
        self.line.send(ACK)
        got = []
        while True:
            body = body_of(self.line.ask(esc_request(1, "Y")))
            self.line.send(ACK)
            time.sleep(0.03)
            if body[:2] == b"\x1bZ":
                break
            self.assertLessEqual(len(body) - 2, 248)
            got.append(unescape(body[2:]))
        # The first block came twice: its first ACK was lost.
        self.assertEqual(got[0], got[1])
        # 248 plain bytes fill a frame; of the bytes that escape to two, 124 at most.
        self.assertEqual([len(b) for b in got], [248, 248, 150, 102])
        self.assertEqual(b"".join(got[1:]), up)

    def test_noise(self):
        # Every byte damaged: no request is recognised, nothing is answered.
        self.sim.ok("noise rx 1000 7")
        self.assertEqual(self.line.ask(bell(1), 2), b"")
        self.sim.ok("noise rx 0")
        # Replies damaged on their way out: the bell reply is no longer STX ETX.
        self.sim.ok("noise tx 1000 7")
        r = self.line.ask(bell(1), 2)
        self.assertEqual(len(r), 2)
        self.assertNotEqual(r, b"\x02\x03")
        self.assertEqual(self.sim.ok("tx"), r.hex())
        self.sim.ok("noise tx 0")
        self.assertEqual(self.line.ask(bell(1), 2), b"\x02\x03")

    def test_default_commands(self):
        self.sim.ok("rdata 1 0102")
        cases = [
            (esc_request(1, "R"), frame(b"\x1bR\x01\x02")),
            (esc_request(1, "I"), frame(b"\x1bI00")),
            (esc_request(1, "9", ESCAPE_OUT), frame(b"\x1b9" + ESCAPE_OUT)),
            (esc_request(1, "T", ESCAPE_OUT), frame(b"\x1bT\x00")),
            (esc_request(1, "T"), frame(b"\x1bT" + ESCAPE_OUT)),
            (esc_request(1, "D"), frame(b"\x1bD")),
            (esc_request(1, "Q"), b""),
        ]
        for request, expected in cases:
            with self.subTest(request=request.hex()):
                self.assertEqual(self.line.ask(request), expected)


def escape(data):
    out = bytearray()
    for b in data:
        if b == 0x5C:
            out += b"\\\\"
        elif b < 0x20:
            out += bytes((0x5C, b + 0x80))
        elif b >= 0xA0 and b != 0xDC:
            out += bytes((0x5C, b - 0x80))
        else:
            out.append(b)
    return bytes(out)


class PtyLineTests(SimTests, unittest.TestCase):
    mode = "pty"

    def test_device_reopens_and_link(self):
        self.assertEqual(os.readlink(self.sim.link), self.sim.line_name)
        for _ in range(3):
            self.line.close()
            self.line.open()
            self.assertEqual(self.line.ask(esc_request(1, "A"), 1), ACK)


class TcpLineTests(SimTests, unittest.TestCase):
    mode = "tcp"

    def test_close_mid_transfer(self):
        self.sim.ok("fault 1 close-block 2")
        self.assertEqual(self.line.ask(esc_request(1, "L", b"F"), 1), ACK)
        self.assertEqual(self.line.ask(esc_request(1, "Y", b"ab")), ACK)
        self.line.send(esc_request(1, "Y", b"cd"))
        self.assertEqual(self.line.read_quiet(), b"")
        self.assertEqual(self.line.sock.recv(10), b"")   # closed by the far end
        self.line.close()
        self.line.__init__("tcp", self.sim.line_name)

    def test_new_connection_replaces_old(self):
        old = self.line.sock
        self.line.__init__("tcp", self.sim.line_name)
        self.assertEqual(self.line.ask(esc_request(1, "A"), 1), ACK)
        old.settimeout(1.0)
        self.assertEqual(old.recv(10), b"")
        old.close()


class ProcessTests(unittest.TestCase):
    def test_link_removed_and_clean_exit(self):
        for signum in (None, 15):
            sim = Simulator("pty")
            link = sim.link
            self.assertTrue(os.path.islink(link))
            if signum is None:
                self.assertEqual(sim.stop(), 0)
            else:
                sim.line.close()
                sim.ctl.close()
                sim.proc.send_signal(signum)
                self.assertEqual(sim.proc.wait(5), 0)
                sim.proc.stdout.close()
            self.assertFalse(os.path.lexists(link))
            sim.tmp.cleanup()


class ManyLinesTests(unittest.TestCase):
    """--lines N: N TCP lines in one process, each a simulator of its own."""

    def test_lines_are_apart_and_one_quit_ends_all(self):
        proc, fields = start(TERMSIM, ["--line", "tcp", "--lines", "3", "--terminals", "1"])
        pairs = [item.split("/") for item in fields["lines"].split(",")]
        self.assertEqual(len(pairs), 3)
        self.assertEqual(pairs[0], [fields["line"], fields["control"]])
        self.assertEqual(len({p for pair in pairs for p in pair}), 6)
        controls = [Control(c) for _, c in pairs]
        lines = [Line("tcp", port) for port, _ in pairs]
        try:
            # A record queued on one line is polled there only; each line logs its own.
            controls[1].ok("queue 1 414243")
            replies = [line.ask(poll(1)) for line in lines]
            self.assertEqual(replies[0], EOT)
            self.assertEqual(body_of(replies[1]), b"ABC")
            self.assertEqual(replies[2], EOT)
            for control in controls:
                self.assertEqual(control.ok("rx"), poll(1).hex())
            controls[2].ok("reset")
            self.assertEqual(controls[0].ok("rx"), poll(1).hex())
            self.assertEqual(controls[2].ok("rx"), "-")
            # A new connection to one line leaves the others theirs.
            lines[0].close()
            lines[0] = Line("tcp", pairs[0][0])
            self.assertEqual(lines[0].ask(esc_request(1, "A"), 1), ACK)
            self.assertEqual(lines[2].ask(esc_request(1, "A"), 1), ACK)
        finally:
            for line in lines:
                line.close()
            for control in controls[1:]:
                control.close()
        self.assertEqual(stop(proc, controls[0]), 0)

    def test_refused_with_a_pty_or_fixed_ports(self):
        for extra in (["--line", "pty"], ["--line", "tcp", "--tcp-port", "4001"]):
            r = subprocess.run([sys.executable, TERMSIM, "--lines", "2", *extra], capture_output=True, text=True)
            self.assertEqual(r.returncode, 2, extra)
            self.assertIn("--lines", r.stderr)


if __name__ == "__main__":
    unittest.main()
