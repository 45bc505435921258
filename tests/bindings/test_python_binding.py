"""The Python module drives the library against the terminal simulator, over
a pty as a COM port and over TCP: a poll, escape commands, a list, and a
background download (once the library exports the transfer calls).

The library is $QUELTO_LIB (by default the native build's)."""
import ctypes
import os
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
sys.path.insert(0, HERE)

import quelto  # noqa: E402
from sim_process import SimProcess  # noqa: E402

LIB = os.environ.get("QUELTO_LIB", os.path.join(ROOT, "build", "native", "libQueltoDll.so"))
COM = 5
lib = None
TMP = None
LINES = []


class Line:
    def __init__(self, name, sim, configure):
        self.name, self.sim, self.configure = name, sim, configure


def setUpModule():
    global lib, TMP
    TMP = tempfile.TemporaryDirectory()
    # The library opens COMn as $QUELTO_COM_DIR/comN when it connects.
    os.environ["QUELTO_COM_DIR"] = TMP.name
    lib = quelto.load(LIB)
    pty = SimProcess("--line", "pty", "--link", os.path.join(TMP.name, "com%d" % COM))
    tcp = SimProcess("--line", "tcp")
    LINES.append(Line("pty", pty, lambda h: lib.Quelto_SetupEx(h, COM, ord("7"), ord("1"), ord("N"))))
    port = tcp.ready["line"].encode()
    LINES.append(Line("tcp", tcp, lambda h: lib.Quelto_TcpIpEx(h, b"127.0.0.1", port, b"2000")))


def tearDownModule():
    for line in LINES:
        line.sim.stop()
    TMP.cleanup()


def data_area(n=255):
    return (ctypes.c_uint8 * n)()


class Binding(unittest.TestCase):
    def on_each_line(self, check):
        for line in LINES:
            with self.subTest(line=line.name):
                line.sim.command("reset")
                h = lib.Quelto_Create()
                self.assertTrue(h)
                try:
                    self.assertEqual(line.configure(h), 1)
                    self.assertEqual(lib.Quelto_Connect(h), 1)
                    line.sim.command("clear")
                    check(line, h)
                finally:
                    lib.Quelto_Destroy(h)

    def test_records_have_the_library_layout(self):
        self.assertEqual(ctypes.sizeof(quelto.FindContext), 265)
        offsets = {name: getattr(quelto.FindContext, name).offset for name, _ in quelto.FindContext._fields_}
        self.assertEqual(offsets, {"position": 0, "size": 2, "chunk": 4, "moreChunks": 260, "address": 264})
        self.assertEqual(ctypes.sizeof(quelto.MemoryBlock), 2 * ctypes.sizeof(ctypes.c_void_p))

    def test_escaping_through_the_library(self):
        raw = bytes.fromhex("415c0de9dc7f80a05c00ff")
        wire = data_area(22)
        n = lib.QueltoEncodeData(raw, len(raw), wire)
        self.assertEqual(bytes(wire[:n]).hex(), "415c5c5c8d5c69dc7f805c205c5c5c805c7f")
        back = data_area(22)
        self.assertEqual(lib.QueltoDecodeData(bytes(wire[:n]), n, back), len(raw))
        self.assertEqual(bytes(back[:len(raw)]), raw)
        self.assertEqual(lib.QueltoDecodeData(b"AB\\", 3, back), -1)  # a 32-bit signed result

    def test_poll_and_acknowledge(self):
        records = [b"Hello", b"n=17\r\n\xe9"]

        def check(line, h):
            for r in records:
                line.sim.command("queue 1 " + r.hex())
            data, length = data_area(252), ctypes.c_uint8(99)
            for r in records:
                self.assertEqual(lib.Quelto_POLL(h, 1, data, ctypes.byref(length)), quelto.QUELTO_REPLY_RECEIVED)
                self.assertEqual(bytes(data[:length.value]), r)
                lib.Quelto_ACK(h, 1)
            self.assertEqual(lib.Quelto_POLL(h, 1, data, ctypes.byref(length)), quelto.QUELTO_NOTHING_TO_SEND)
            self.assertEqual(length.value, 0)
            self.assertEqual(line.sim.kinds(), ["poll", "ack", "poll", "ack", "poll"])
        self.on_each_line(check)

    def test_escape_commands(self):
        def check(line, h):
            # Raw data and a flag reply, both flags.
            self.assertEqual(lib.Quelto_ESC_B(h, 1, b"AB", 2), quelto.QUELTO_FLAG_0)
            line.sim.command("reply 1 esc:B flag B 1")
            self.assertEqual(lib.Quelto_ESC_B(h, 1, b"C", 1), quelto.QUELTO_FLAG_1)
            # Too long: refused before anything is sent.
            self.assertEqual(lib.Quelto_ESC_B(h, 1, bytes(250), 250), quelto.QUELTO_DATA_TOO_LONG)
            # Escaped data in, decoded data back in the same area, the length in and out.
            sent = b"\x00A\xe9\\"
            area = data_area(250)
            ctypes.memmove(area, sent, len(sent))
            length = ctypes.c_uint8(len(sent))
            self.assertEqual(lib.Quelto_ESC_9(h, 1, area, ctypes.byref(length)), quelto.QUELTO_REPLY_RECEIVED)
            self.assertEqual(bytes(area[:length.value]), sent)
            esc = [(r["cmd"], r["data"]) for r in line.sim.requests() if r["kind"] == "esc"]
            # ESC 9's data went out escaped.
            self.assertEqual(esc, [("B", "4142"), ("B", "43"), ("9", "5c80415c695c5c")])
        self.on_each_line(check)

    def test_list_item_by_item(self):
        def check(line, h):
            # Chunks of 6 bytes, each but the last ending in the continuation marker and
            # each but the first beginning with it. Items are not joined across chunks.
            line.sim.command("list 1 6 ab,cde,f,,gh,ijklmn,o")
            find, item, length = quelto.FindContext(), data_area(), ctypes.c_uint8()
            r = lib.Quelto_FindFirst(h, 1, ctypes.byref(find), item, ctypes.byref(length))
            items = []
            while r == quelto.QUELTO_REPLY_RECEIVED and (length.value or find.position < find.size or find.moreChunks):
                items.append(bytes(item[:length.value]))
                r = lib.Quelto_FindNext(h, 1, ctypes.byref(find), item, ctypes.byref(length))
            self.assertEqual(r, quelto.QUELTO_REPLY_RECEIVED)
            self.assertEqual(find.address, 1)
            self.assertEqual(items, [b"ab", b"cde", b"", b"f", b"", b"gh", b"", b"ijklm", b"n", b"o"])
            self.assertEqual(line.sim.kinds().count("esc"), line.sim.kinds().count("ack"))
        self.on_each_line(check)

    def test_background_download(self):
        content = bytes(range(256)) + b"tail of the file\r\n"
        name = b"BINDING.DAT"

        def check(line, h):
            with tempfile.NamedTemporaryFile(delete=False) as f:
                f.write(content)
            try:
                self.assertEqual(lib.Quelto_DnLoad(h, 1, name, f.name.encode(), 0, 2), 1)
                first, second = ctypes.c_uint32(), ctypes.c_uint32()
                deadline = time.monotonic() + 60
                state = quelto.QUELTO_TRANSFER_RUNNING
                while state == quelto.QUELTO_TRANSFER_RUNNING and time.monotonic() < deadline:
                    time.sleep(0.05)  # the worker runs on its own thread; watch it
                    state = lib.Quelto_StLoad(h, 0, ctypes.byref(first), ctypes.byref(second))
                self.assertEqual(state, quelto.QUELTO_TRANSFER_FINISHED)
                self.assertEqual((first.value, second.value), (len(content), len(content)))
                self.assertEqual(line.sim.command("getfile 1 " + name.hex()), content.hex())
            finally:
                os.unlink(f.name)
        self.on_each_line(check)


if __name__ == "__main__":
    unittest.main()
