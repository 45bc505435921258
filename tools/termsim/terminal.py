"""What one terminal on the line does with the requests addressed to it.

Escape commands are dispatched through ESC_HANDLERS, a table from the command
byte to a handler; a handler returns the reply bytes, or None to stay silent.
Scripted replies (one-shot or sticky) come before that table.
"""

from collections import deque

import wire
from wire import ACK, EOT, NAK, reply_frame, esc_body

MODELS = ("default", "version", "probe9", "probebell", "silent")
MAX_UPLOAD_BLOCK = 250
# Faults: [name, first request (or block) number, uses left; None: always].
# refuse-open takes no number.
FAULTS = ("refuse-block", "silent-block", "refuse-open", "corrupt-block",
          "drop-ack", "close-block")
# The largest data of an upload frame that a terminal sends: with ESC and
# the letter, the escaped block stays within 250 bytes.
FRAME_DATA = 248

ESC_HANDLERS = {}


def esc_command(letters):
    def register(fn):
        for c in letters:
            ESC_HANDLERS[ord(c)] = fn
        return fn
    return register


def flag_frame(letter, flag):
    return reply_frame(esc_body(letter, bytes((flag,))))


def data_frame(letter, data):
    return reply_frame(esc_body(letter, wire.escape(data)))


def list_chunks(text, size):
    pieces = [text[i:i + size] for i in range(0, len(text), size)] or [b""]
    last = len(pieces) - 1
    return [(b"\\" if i else b"") + p + (b"\\" if i < last else b"")
            for i, p in enumerate(pieces)]


class Terminal:
    def __init__(self, addr):
        self.addr = addr
        self.reset()

    def reset(self):
        self.oneshot = {}           # key -> deque of ScriptedReply
        self.sticky = {}            # key -> ScriptedReply
        self.poll_queue = deque()
        self.endless = None         # a prefix: a record always waits, prefix + its number
        self.made = 0               # records made so far from the prefix
        self.acked = 0              # poll records the host acknowledged
        self.rdata = b""
        self.tdata = b""
        self.list = []              # chunks with their markers
        self.list_pos = 0
        self.listraw = deque()
        self.model = "default"
        self.version_text = b""
        self.files = {}             # name -> content
        self.partials = {}          # name -> bytearray, download without ESC Z yet
        self.faults = []            # [name, n]
        self.upload_accept = ACK
        self.upload_block = 120         # or "frame": as much as one frame holds
        self.xfer = None            # None, "down" or "up"
        self.down_name = None
        self.down_count = 0         # ESC Y requests since ESC L
        self.up_data = b""
        self.up_pos = 0
        self.up_block_no = 0        # blocks acknowledged so far
        self.up_count = 0           # ESC Y requests since ESC U
        # What the host's next ACK would confirm: ("poll",), ("list",),
        # ("up", n) or None.
        self.awaiting = None

    # scripts ----------------------------------------------------------
    def add_script(self, key, reply, sticky):
        if sticky:
            self.sticky[key] = reply
        else:
            self.oneshot.setdefault(key, deque()).append(reply)

    def _take_script(self, key):
        # One-shot replies come first, so that a test can override a sticky
        # reply once; a specific key comes before "any".
        for k in (key, ("any",)):
            q = self.oneshot.get(k)
            if q:
                return q.popleft()
        for k in (key, ("any",)):
            if k in self.sticky:
                return self.sticky[k]
        return None

    # requests ---------------------------------------------------------
    def handle(self, req):
        """Returns the transmitter steps of the reply (empty: silence)."""
        self.awaiting = None
        key = ("esc", req.cmd) if req.kind == "esc" else (req.kind,)
        script = self._take_script(key)
        if script is not None:
            return script.steps()
        if self.model == "silent":
            return []
        if req.kind == "poll":
            out = self._poll()
        elif req.kind == "bell":
            out = None if self.model == "probe9" else wire.BELL_REPLY
        else:
            handler = ESC_HANDLERS.get(req.cmd)
            out = handler(self, req) if handler else None
        if isinstance(out, list):
            return out                  # transmitter steps already
        return [("bytes", out)] if out else []

    def host_ack(self, positive):
        """The host sent ACK (positive) or NAK right after our reply."""
        awaiting, self.awaiting = self.awaiting, None
        if not positive or awaiting is None:
            return
        if awaiting[0] == "poll" and self.poll_queue:
            self.poll_queue.popleft()
            self.acked += 1
        elif awaiting[0] == "list" and self.list:
            self.list_pos = (self.list_pos + 1) % len(self.list)
        elif awaiting[0] == "up" and awaiting[1]:
            if self._take_fault("drop-ack", self.up_block_no + 1):
                return                  # the host's ACK is lost: the block comes again
            self.up_pos += awaiting[1]
            self.up_block_no += 1

    def _poll(self):
        if not self.poll_queue and self.endless is not None:
            self.poll_queue.append(self.endless + b"%08d" % self.made)
            self.made += 1
        if not self.poll_queue:
            return bytes((EOT,))
        self.awaiting = ("poll",)
        return reply_frame(wire.escape(self.poll_queue[0]))

    def _take_fault(self, name, n=None):
        # A fault with a number applies from that request (or block) on, as
        # often as it has uses left.
        for f in self.faults:
            if f[0] != name or (n is not None and n < f[1]):
                continue
            if f[2] is not None:
                f[2] -= 1
                if f[2] == 0:
                    self.faults.remove(f)
            return True
        return False

    def _upload_block(self):
        rest = self.up_data[self.up_pos:]
        if self.upload_block != "frame":
            return rest[:self.upload_block]
        # As many bytes as fit one frame once escaped, at most 250.
        size = 0
        n = 0
        for b in rest[:MAX_UPLOAD_BLOCK]:
            size += len(wire.escape(bytes((b,))))
            if size > FRAME_DATA:
                break
            n += 1
        return rest[:n]

    # escape commands --------------------------------------------------
    @esc_command("0AHN5P")
    def _ack(self, req):
        return bytes((ACK,))

    @esc_command("BCEKMOVX")
    def _flag0(self, req):
        return flag_frame(req.cmd, 0)

    @esc_command("9")
    def _echo(self, req):
        if self.model == "probebell":
            return None
        try:
            data = wire.unescape(req.data)
        except wire.DecodeError:
            return None
        return data_frame(req.cmd, data)

    @esc_command("v")
    def _version(self, req):
        if self.model != "version":
            return None
        return reply_frame(esc_body(req.cmd, self.version_text))

    @esc_command("D")
    def _list(self, req):
        if self.listraw:
            return reply_frame(esc_body(req.cmd, self.listraw.popleft()))
        if not self.list:
            return reply_frame(esc_body(req.cmd))
        self.awaiting = ("list",)
        return reply_frame(esc_body(req.cmd, self.list[self.list_pos]))

    @esc_command("G")
    def _g(self, req):
        return reply_frame(esc_body(req.cmd, b"123456"))

    @esc_command("I")
    def _i(self, req):
        return reply_frame(esc_body(req.cmd, b"00"))

    @esc_command("J")
    def _j(self, req):
        return reply_frame(esc_body(req.cmd, b"\x00" + req.data))

    @esc_command("R")
    def _r(self, req):
        return reply_frame(esc_body(req.cmd, self.rdata))

    @esc_command("T")
    def _t(self, req):
        if not req.data:
            return data_frame(req.cmd, self.tdata)
        try:
            self.tdata = wire.unescape(req.data)
        except wire.DecodeError:
            return flag_frame(req.cmd, 1)
        return flag_frame(req.cmd, 0)

    # file transfer ----------------------------------------------------
    @esc_command("L")
    def _open_download(self, req):
        if self._take_fault("refuse-open"):
            self.xfer = None
            return bytes((NAK,))
        self.xfer = "down"
        self.down_name = req.data
        self.down_count = 0
        self.partials[req.data] = bytearray()
        return bytes((ACK,))

    @esc_command("U")
    def _open_upload(self, req):
        if self._take_fault("refuse-open") or req.data not in self.files:
            self.xfer = None
            return bytes((NAK,))
        self.xfer = "up"
        self.up_data = self.files[req.data]
        self.up_pos = 0
        self.up_block_no = 0
        self.up_count = 0
        return bytes((self.upload_accept,))

    @esc_command("Y")
    def _block(self, req):
        if self.xfer == "down":
            self.down_count += 1
            n = self.down_count
            if self._take_fault("close-block", n):
                return [("close",)]
            if self._take_fault("refuse-block", n):
                return bytes((NAK,))
            if self._take_fault("silent-block", n):
                return None
            try:
                block = wire.unescape(req.data)
            except wire.DecodeError:
                return bytes((NAK,))
            self.partials[self.down_name] += block
            if self._take_fault("drop-ack", n):
                return None             # stored, but the host never hears so
            return bytes((ACK,))
        if self.xfer == "up":
            self.up_count += 1
            n = self.up_count
            if self._take_fault("close-block", n):
                return [("close",)]
            if self._take_fault("silent-block", n):
                return None
            if self.up_pos >= len(self.up_data):
                self.awaiting = ("up", 0)
                return reply_frame(esc_body(ord("Z")))
            block = self._upload_block()
            bad = self._take_fault("corrupt-block", self.up_block_no + 1)
            self.awaiting = ("up", len(block))
            return reply_frame(esc_body(req.cmd, wire.escape(block)), bad_sum=bad)
        return bytes((NAK,))

    @esc_command("Z")
    def _end_download(self, req):
        if self.xfer != "down":
            return bytes((NAK,))
        self.files[self.down_name] = bytes(self.partials.pop(self.down_name))
        self.xfer = None
        return bytes((ACK,))

    # control-side access ----------------------------------------------
    def set_list(self, size, text):
        self.list = list_chunks(text, size)
        self.list_pos = 0

    def get_file(self, name):
        if name in self.partials:
            return bytes(self.partials[name])
        return self.files.get(name)
