"""Splits the bytes the host sends into requests.

Requests: poll (STX A), bell (BEL A), escape request (STX ESC cmd data C1 C2 A),
and the lone bytes ACK, NAK and the version preamble F0.

Escape data is not always escaped, so it may hold any byte, STX and
address-like bytes included. An escape request therefore ends at the first
byte that is an address byte whose two predecessors are the checksum of
everything from the ESC up to them, seeded with that byte, and that ends what
has arrived so far.
"""

import itertools
from collections import deque

import wire

# ESC .. address byte: a frame of at most 252 bytes plus C1 C2 A.
MAX_ESC_REQUEST = 255


class Request:
    __slots__ = ("kind", "addr", "cmd", "data", "t")

    def __init__(self, kind, t, addr=None, cmd=None, data=b""):
        self.kind = kind      # poll, bell, esc, ack, nak, f0
        self.t = t
        self.addr = addr      # terminal address (0..127) or None
        self.cmd = cmd        # command byte of an escape request
        self.data = data      # bytes between the command and C1

    def __repr__(self):
        return "Request(%s addr=%r cmd=%r data=%s)" % (
            self.kind, self.addr, self.cmd, self.data.hex())


class RequestParser:
    def __init__(self, on_request, on_junk):
        self.on_request = on_request
        self.on_junk = on_junk
        self.pending = bytearray()
        self._queue = deque()
        self._junk = bytearray()
        self._t = 0

    def busy(self):
        """True while a request has begun but not ended."""
        return bool(self.pending)

    def feed(self, data, t):
        self._t = t
        q = self._queue
        q.extend(data)
        while q:
            p = self.pending
            # Two bytes kept are the start of an escape request, which only
            # the last byte of a burst can end: the bytes before it go in at
            # once, up to the longest request.
            k = min(len(q) - 1, MAX_ESC_REQUEST - len(p)) if len(p) >= 2 else 0
            if k > 0:
                p += bytes(itertools.islice(q, k))
                for _ in range(k):
                    q.popleft()
                continue
            self._byte(q.popleft())
        self._flush_junk()

    def drop_pending(self):
        """Give up on a begun request (the line went quiet or was reset)."""
        self._junk += self.pending
        self.pending.clear()
        self._queue.clear()
        self._flush_junk()

    def _emit(self, req):
        self._flush_junk()
        self.on_request(req)

    def _flush_junk(self):
        if self._junk:
            junk = bytes(self._junk)
            self._junk.clear()
            self.on_junk(junk, self._t)

    def _resync(self):
        # The leading byte starts no request; read what followed it again.
        self._junk.append(self.pending[0])
        rest = self.pending[1:]
        self.pending.clear()
        self._queue.extendleft(reversed(rest))

    def _byte(self, b):
        p = self.pending
        t = self._t
        if not p:
            if b == wire.STX or b == wire.BEL:
                p.append(b)
            elif b == wire.ACK:
                self._emit(Request("ack", t))
            elif b == wire.NAK:
                self._emit(Request("nak", t))
            elif b == wire.VERSION_PREAMBLE:
                self._emit(Request("f0", t))
            else:
                self._junk.append(b)
            return

        p.append(b)
        if len(p) == 2:
            if wire.is_address_byte(b):
                kind = "poll" if p[0] == wire.STX else "bell"
                p.clear()
                self._emit(Request(kind, t, addr=b - 128))
            elif not (p[0] == wire.STX and b == wire.ESC):
                self._resync()
            return

        # Escape request; frame[0] is the ESC, b its byte i.
        i = len(p) - 2
        # Escaped data holds bytes 0x80..0x9F, so a checksum-like pair and an
        # address-like byte can occur inside a frame by chance: an end that
        # more bytes of the same burst follow is no end, since the host
        # waits for the answer before it sends again.
        if i >= 4 and wire.is_address_byte(b) and not self._queue:
            frame = p[1:]
            if (wire.is_checksum_char(frame[i - 2])
                    and wire.is_checksum_char(frame[i - 1])
                    and wire.checksum_chars(frame[:i - 2], b) == frame[i - 2:i]):
                p.clear()
                self._emit(Request("esc", t, addr=b - 128, cmd=frame[1],
                                   data=bytes(frame[2:i - 2])))
                return
        if i + 1 >= MAX_ESC_REQUEST:
            self._resync()
