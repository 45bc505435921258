"""A line to the terminals: one library handle per line, made by a factory per link, closed as a context
manager closes it."""
from __future__ import annotations

import atexit
import contextlib
import ctypes
import functools
import os
import sys
import threading
import warnings
import weakref
from ctypes import byref, c_uint8, c_uint32, c_void_p, string_at
from typing import Any, Callable, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union, cast

from . import _flat
from ._results import (Family, FailureKind, FailureWatch, LineBusy, LinkFailure, ModemError, ModemResult, QueltoError,
                       Refused, Status, TransferState, UnconfirmedEnd, failure_kind, last_failure, make_error,
                       result_text)
from ._transfer import Progress, Transfer, _Running

Text = Union[str, bytes]
Data = Union[bytes, bytearray, memoryview]
PathLike = Union[str, "os.PathLike[str]"]

BAUD_RATES = (300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)
_BAUD_CODES = dict(zip(BAUD_RATES, "23456789AB"))

_library: Optional[_flat.Library] = None
_library_lock = threading.Lock()


def library() -> _flat.Library:
    """The library the package calls, loaded on first use: $QUELTO_LIB, else next to the package, the install
    prefix and the system's search. Raises LibraryNotFound (an OSError) that says where it looked."""
    global _library
    with _library_lock:
        if _library is None:
            _library = _flat.load()
        return _library


# ---- arguments -----------------------------------------------------------
def text_arg(value: Text, what: str) -> bytes:
    """A text the library takes: str (one byte a character, Latin-1) or bytes, without a zero byte."""
    if isinstance(value, str):
        value = value.encode("latin-1")
    elif isinstance(value, (bytes, bytearray)):
        value = bytes(value)
    else:
        raise TypeError("%s must be str or bytes, not %s" % (what, type(value).__name__))
    if b"\0" in value:
        raise ValueError("%s holds a zero byte" % what)
    return value


def _path_arg(value: Union[PathLike, bytes], what: str) -> bytes:
    path = os.fsencode(value)
    if b"\0" in path:
        raise ValueError("%s holds a zero byte" % what)
    return path


def _data_arg(value: Data, what: str) -> bytes:
    if isinstance(value, str):
        raise TypeError("%s must be bytes-like, not str: encode it first" % what)
    return memoryview(value).tobytes()


class _Kind(NamedTuple):
    """A kind of number the calls take: what it is, and its range."""

    noun: str
    low: int
    high: int


# One rule for each kind of number, as the tool's (its help's "Numbers"): change both together.
COM_PORT = _Kind("a COM port number", 1, 255)
ADDRESS = _Kind("a terminal address", 0, 255)  # the library uses the low 8 bits: 257 would reach terminal 1
BYTE_VALUE = _Kind("a byte value", 0, 255)
TCP_PORT = _Kind("a TCP port", 1, 65535)
WAIT_MS = _Kind("a wait in milliseconds", 1, 0xFFFFFFFF)  # 0 would give up before anything could come
WAIT_OR_DEFAULT_MS = _Kind("a wait in milliseconds (0: the default)", 0, 0xFFFFFFFF)
TRIES = _Kind("a number of tries", 1, 0xFFFF)  # the library counts them in 16 bits
RETRIES = _Kind("a number of further tries", 0, 0xFFFF)
RAW_COUNT = _Kind("a count of bytes", 1, 0xFFFF)
ESC_T_COUNT = _Kind("a count of bytes for ESC T", 1, 255)  # the reply's length is one byte
SIZE = _Kind("a size in bytes", 0, 0xFFFFFFFF)


def _number(value: int, kind: _Kind, name: str) -> int:
    """``value`` of the argument ``name``, checked: a ValueError names the argument, what was given and the
    range, e.g. "port 0: out of range; a TCP port is 1 to 65535"."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__))
    if not kind.low <= value <= kind.high:
        raise ValueError("%s %d: out of range; %s is %d to %d" % (name, value, kind.noun, kind.low, kind.high))
    return value


def _port_arg(port: Union[int, Text]) -> bytes:
    """A TCP port as the library takes it: an int, or its digits (which keep the same range); other text
    goes to the library, which refuses it."""
    if not isinstance(port, int):
        text = text_arg(port, "port")
        if not text.isdigit():
            return text
        port = int(text)
    return str(_number(port, TCP_PORT, "port")).encode()


def _address(value: int) -> int:
    return _number(value, ADDRESS, "address")


def _area(data: bytes, room: int) -> Any:
    area = (c_uint8 * max(room, len(data)))()
    ctypes.memmove(area, data, len(data))
    return area


class ModemLine(NamedTuple):
    """One line of a modem dialogue, as the modem log receives it: ``str()`` of it reads as the tool shows it,
    "-> ATZ" for a command sent, "<- OK" for a line of the modem (the echo of a command too)."""

    sent: bool   #: True for a command the call sent, False for a line the modem said
    text: bytes  #: the line itself

    def __str__(self) -> str:
        return ("-> " if self.sent else "<- ") + self.text.decode("latin-1")


class _Handle:
    """The library's record of one line, from Quelto_Alloc and Quelto_Init, and a gate that keeps it until
    no call is inside: Quelto_Release frees it, and a call after that would use freed memory."""

    def __init__(self, lib: _flat.Library) -> None:
        self.lib = lib
        self.memory = c_void_p()
        self.raw = lib.Quelto_Alloc(byref(self.memory))
        if not self.raw:
            raise QueltoError("allocate the record of a line: no memory")
        if not lib.Quelto_Init(self.raw):
            lib.Quelto_Release(byref(self.memory))
            self.raw = None
            raise QueltoError("initialise the record of a line: no event or mutex could be made")
        self._gate = threading.Condition()
        self._inside = 0
        self.closed = False

    def enter(self) -> bool:
        """Counts a call in; False once the handle is closed."""
        with self._gate:
            if self.closed:
                return False
            self._inside += 1
            return True

    def leave(self) -> None:
        with self._gate:
            self._inside -= 1
            self._gate.notify_all()

    def close(self) -> None:
        """Quelto_Done (which stops a running transfer and disconnects), then Quelto_Release once the calls
        inside are out."""
        with self._gate:
            if self.closed:
                return
            self.closed = True
        # Calls already inside (a transfer's watchers) may overlap Done; they see its end.
        self.lib.Quelto_Done(self.raw)
        with self._gate:
            while self._inside:
                self._gate.wait()
        self.lib.Quelto_Release(byref(self.memory))


_open_lines: "weakref.WeakSet[Line]" = weakref.WeakSet()


@atexit.register
def _close_open_lines() -> None:
    # Before the interpreter goes, every worker stops: none may read memory that is freed at exit.
    for line in list(_open_lines):
        line.close()


class Line:
    """One line to the terminals: a COM port, a modem on a COM port, or TCP/IP to a serial-to-network adapter.

    Made and connected by Line.com, Line.tcp or Line.modem; a context manager that closes it (close() stops
    a running transfer, hangs up a modem line, disconnects and frees the library's record). Calls from
    several threads take turns. Texts may be str or bytes; data is bytes-like; what comes back is bytes.
    A call that fails raises a QueltoError; an answer (EOT, ACK or NAK, a flag) is a return value.
    """

    def __init__(self, description: str = "line") -> None:
        """An unconnected line of its own; use the factories, which set it up and connect it."""
        self._lib = library()
        self._handle = _Handle(self._lib)
        self._lock = threading.RLock()          # one call at a time on the handle
        self._transfer_lock = threading.RLock()  # a transfer's record against a new start
        self._caller: Optional[int] = None      # the thread inside a call on the handle, while it is there
        self._calling = ""                      # that call in words
        self._close_after = False               # close() came from inside that call's callback
        self._closing = False
        self._running: Optional[_Running] = None
        self._hangup: Optional[Tuple[bytes, int]] = None
        self.description = description
        self.modem_log: Optional[Callable[[ModemLine], None]] = None
        """Receives each command and each line of a modem dialogue as a ModemLine (POSIX only): log=print
        prints "-> ATZ", "<- ATZ", "<- OK"."""
        _open_lines.add(self)

    # ---- factories -------------------------------------------------------
    @classmethod
    def com(cls, port: int, baud: int = 9600, *, stop_bits: int = 1, parity: str = "N") -> "Line":
        """The line on COM ``port`` (1 to 255), opened exclusively: 8 data bits, ``baud`` one of BAUD_RATES,
        ``stop_bits`` 1 or 2, ``parity`` 'N', 'E', 'O' or 'S'. On Linux COMn is $QUELTO_COM_DIR/comN when
        that is set, else /dev/ttyS(n-1). Raises Refused for settings the library cannot take and
        LinkFailure when the port does not open."""
        line = cls("COM%d" % _number(port, COM_PORT, "port"))
        try:
            line._setup_serial(port, baud, stop_bits, parity)
            line.connect()
        except BaseException:
            line.close()
            raise
        return line

    @classmethod
    def tcp(cls, host: Text, port: Union[int, Text], timeout_ms: int = 2000) -> "Line":
        """The line through the serial-to-network adapter at ``host`` (a dotted address or a name), TCP
        ``port``; ``timeout_ms`` is the wait of each receive and the connect's limit (kept within 1 to 10 s).
        Raises Refused for settings the library cannot take and LinkFailure when the connection fails."""
        host_text, port_text = text_arg(host, "the host"), _port_arg(port)
        timeout = str(_number(timeout_ms, WAIT_MS, "timeout_ms")).encode()
        line = cls("tcp %s:%s" % (host_text.decode("latin-1"), port_text.decode("latin-1")))
        try:
            with line._turn("set up"):
                watch = FailureWatch(line._lib, line._handle.raw)
                if not line._lib.Quelto_TcpIpEx(line._handle.raw, host_text, port_text, timeout):
                    raise watch.error("set up %s" % line.description, cls=Refused, by_kind=True)
            line.connect()
        except BaseException:
            line.close()
            raise
        return line

    @classmethod
    def modem(cls, port: int, number: Text, baud: int = 9600, *, stop_bits: int = 1, parity: str = "N",
              init: Optional[Text] = "ATZ", prefix: Text = "ATDT", tries: int = 3, init_limit_ms: int = 5000,
              dial_limit_ms: int = 60000, hangup: Text = "+++ATH0", hangup_limit_ms: int = 5000,
              log: Optional[Callable[[ModemLine], None]] = None) -> "Line":
        """The line through a modem on COM ``port``: opens the port (as Line.com), sends ``init`` (None: none)
        and waits for OK, dials ``prefix`` + ``number`` with ``tries`` and waits for CONNECT. close() hangs up
        with ``hangup``. ``log`` receives every command and every line of the modem as a ModemLine (what
        was sent, "-> ATZ", told from what the modem said, "<- OK"). Raises ModemError with what the modem
        answered."""
        hang_up = (text_arg(hangup, "the hang-up text"), _number(hangup_limit_ms, WAIT_MS, "hangup_limit_ms"))
        _number(init_limit_ms, WAIT_MS, "init_limit_ms")
        _number(dial_limit_ms, WAIT_MS, "dial_limit_ms")
        _number(tries, TRIES, "tries")
        line = cls.com(port, baud, stop_bits=stop_bits, parity=parity)
        line.modem_log = log
        try:
            if init is not None:
                line.modem_init(init, limit_ms=init_limit_ms)
            line.modem_dial(number, prefix=prefix, tries=tries, limit_ms=dial_limit_ms)
        except BaseException:
            line.close()
            raise
        line._hangup = hang_up
        return line

    def _setup_serial(self, port: int, baud: int, stop_bits: int, parity: str) -> None:
        if baud not in _BAUD_CODES:
            raise ValueError("baud %r is not one of %s" % (baud, ", ".join(map(str, BAUD_RATES))))
        if stop_bits not in (1, 2):
            raise ValueError("stop_bits %r is not 1 or 2" % (stop_bits,))
        if not isinstance(parity, str) or parity.upper() not in ("N", "E", "O", "S"):
            raise ValueError("parity %r is not 'N', 'E', 'O' or 'S'" % (parity,))
        with self._turn("set up"):
            watch = FailureWatch(self._lib, self._handle.raw)
            if not self._lib.Quelto_SetupEx(self._handle.raw, port, ord(_BAUD_CODES[baud]), ord(str(stop_bits)),
                                            ord(parity.upper())):
                raise watch.error("set up %s" % self.description, cls=Refused, by_kind=True)

    # ---- lifecycle -------------------------------------------------------
    def connect(self) -> None:
        """Opens the configured link again after disconnect() (the factories connect already)."""
        with self._turn("connect"):
            watch = FailureWatch(self._lib, self._handle.raw)
            if not self._lib.Quelto_Connect(self._handle.raw):
                raise watch.error("open %s" % self.description, cls=LinkFailure, by_kind=True)

    def disconnect(self) -> None:
        """Closes the link, keeping its settings for connect(); harmless when not connected."""
        with self._turn("disconnect"):
            self._lib.Quelto_Disconnect(self._handle.raw)

    @property
    def closed(self) -> bool:
        """True once close() has run (or, inside a callback, once it was asked for)."""
        return self._handle.closed or self._close_after

    def close(self) -> None:
        """Stops a running transfer, hangs up a modem line (as well as it goes), disconnects and frees the
        library's record. Calling it again does nothing. From another thread while a call runs on the line,
        it waits for that call; from inside the callback of a call on the line (the modem log), the line
        takes no further call and closes as soon as that call has returned."""
        handle = getattr(self, "_handle", None)
        if handle is None or handle.closed:
            return
        if getattr(self, "_caller", None) == threading.get_ident():
            # The library is still inside the call whose callback this is: freeing the record now would
            # pull it from under that call.
            self._close_after = True
            return
        with self._lock:
            if handle.closed or self._closing:
                return  # closed meanwhile, or asked again from a callback of the hang-up below
            self._closing = True
            run = self._running
            if run is not None:
                self._transfer_query(run, stop=True)
            try:
                if self._hangup is not None:
                    text, limit = self._hangup
                    self._hangup = None
                    try:
                        self._hang_up(text, limit)
                    except QueltoError:
                        pass  # the line closes all the same; modem_hangup() is there to learn why
            finally:
                handle.close()
                _open_lines.discard(self)

    def __enter__(self) -> "Line":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        return "<quelto.Line %s%s>" % (self.description, " closed" if self.closed else "")

    # ---- one call on the handle -------------------------------------------
    def _refuse_nested(self) -> None:
        """Refuses a call from inside the callback of a call on the line: the library would run it inside
        that call, which no call allows."""
        if self._caller == threading.get_ident():
            raise LineBusy("%s: %s is running: the line takes no call from inside its callback (close() "
                           "there closes the line once it has returned)" % (self.description, self._calling))

    def _check_idle(self) -> None:
        """Refuses a call on a closed line, or on a line whose transfer still runs."""
        if self._handle.closed:
            raise ValueError("operation on a closed line")
        run = self._running
        if run is not None and self._transfer_query(run, stop=False)[0] == TransferState.RUNNING:
            raise LineBusy("%s: %s is running: wait for it or stop it first" % (self.description, run.what))

    @contextlib.contextmanager
    def _turn(self, what: str, idle: bool = True) -> Iterator[None]:
        """One call on the handle: the line's turn (another thread's call waits), refused from inside a
        callback of the line's own call, on a closed line and (with ``idle``) while a transfer runs. A close
        asked from inside the call's callback happens once the call has returned."""
        self._refuse_nested()
        with self._lock:
            if idle:
                self._check_idle()
            elif self._handle.closed:
                raise ValueError("operation on a closed line")
            self._caller, self._calling = threading.get_ident(), what
            try:
                yield
            finally:
                self._caller = None
                if self._close_after:
                    self.close()

    def _exchange(self, what: str, call: Callable[..., int], *args: Any, answers: Sequence[int]) -> Status:
        with self._turn(what):
            watch = FailureWatch(self._lib, self._handle.raw)
            status = call(self._handle.raw, *args) & 0xFF
            if status not in answers:
                raise watch.error(what, status, Family.STATUS)
            return Status(status)

    def _too_long(self, what: str, length: int, limit: int) -> QueltoError:
        # The argument is narrower than the data: the library would see a cut count.
        return make_error(self._lib, "%s with %d bytes (the call takes at most %d)" % (what, length, limit),
                          Status.DATA_TOO_LONG, Family.STATUS)

    def _with_count(self, what: str, call: Callable[..., int], address: int, data: Data, count_bits: int,
                    answers: Sequence[int]) -> Status:
        raw = _data_arg(data, "the data")
        if len(raw) >= 1 << count_bits:
            raise self._too_long(what, len(raw), (1 << count_bits) - 1)
        return self._exchange(what, call, address, raw, len(raw), answers=answers)

    def _with_length(self, what: str, call: Callable[..., int], address: int, data: Data, room: int,
                     answers: Sequence[int]) -> Tuple[Status, bytes]:
        """A call whose data goes in and comes back in one area, with a one-byte length both ways."""
        raw = _data_arg(data, "the data")
        if len(raw) > 255:
            raise self._too_long(what, len(raw), 255)
        area, length = _area(raw, room), c_uint8(len(raw))
        status = self._exchange(what, call, address, area, byref(length), answers=answers)
        return status, string_at(area, length.value)

    def _reading(self, what: str, call: Callable[..., int], address: int, answers: Sequence[int] = (1,)) \
            -> Tuple[Status, bytes]:
        area, length = (c_uint8 * 255)(), c_uint8()
        status = self._exchange(what, call, address, area, byref(length), answers=answers)
        return status, string_at(area, length.value)

    def _flag(self, letter: str, call: Callable[..., int], address: int, data: Data, count_bits: int = 16) -> int:
        a = _address(address)
        status = self._with_count(_esc(letter, a), call, a, data, count_bits, (Status.FLAG_0, Status.FLAG_1))
        return status - Status.FLAG_0

    def _acked(self, letter: str, call: Callable[..., int], address: int, *args: Any) -> bool:
        a = _address(address)
        status = self._exchange(_esc(letter, a), call, a, *args, answers=(Status.ACKNOWLEDGED, Status.REFUSED))
        return status == Status.ACKNOWLEDGED

    @property
    def last_failure(self) -> str:
        """The handle's most recent failure as the library noted it (Quelto_LastFailure), '' when none."""
        if not self._handle.enter():
            return ""
        try:
            return last_failure(self._lib, self._handle.raw)[0]
        finally:
            self._handle.leave()

    # ---- the line itself ---------------------------------------------------
    def poll(self, address: int) -> Optional[bytes]:
        """Polls the terminal: its record, or None when it has nothing to send. Acknowledge a record with
        ack() (the terminal then moves on to the next) or ask for it again with nak()."""
        a = _address(address)
        data, length = (c_uint8 * 252)(), c_uint8()
        status = self._exchange("poll of terminal %d" % a, self._lib.Quelto_POLL, a, data, byref(length),
                                answers=(Status.REPLY_RECEIVED, Status.NOTHING_TO_SEND))
        return string_at(data, length.value) if status == Status.REPLY_RECEIVED else None

    def ack(self, address: int = 0) -> None:
        """Sends a lone ACK to the terminal addressed last (the byte carries no address), then pauses 75 ms."""
        with self._turn("ACK"):
            self._lib.Quelto_ACK(self._handle.raw, _address(address))

    def nak(self, address: int = 0) -> None:
        """Sends a lone NAK, so that the terminal addressed last sends its data again; pauses 75 ms."""
        with self._turn("NAK"):
            self._lib.Quelto_NAK(self._handle.raw, _address(address))

    def bell(self, address: int) -> None:
        """Rings the terminal; returns when it answered, raises NoReply when it did not."""
        a = _address(address)
        self._exchange("bell of terminal %d" % a, self._lib.Quelto_BELL, a, answers=(Status.REPLY_RECEIVED,))

    def dbg(self, address: int, data: Data) -> Union[bytes, bool]:
        """Sends ESC and ``data`` (1 to 250 bytes) as they are; returns the reply's body (from its ESC),
        or True for an ACK and False for a NAK."""
        a = _address(address)
        status, body = self._with_length("free request to terminal %d" % a, self._lib.Quelto_DBG, a, data, 255,
                                         (Status.REPLY_RECEIVED, Status.ACKNOWLEDGED, Status.REFUSED))
        return body if status == Status.REPLY_RECEIVED else status == Status.ACKNOWLEDGED

    def version(self, address: int) -> bytes:
        """The terminal's version text, or for a terminal without one the model its answers point to."""
        a = _address(address)
        return self._reading("version query of terminal %d" % a, self._lib.Quelto_GetVersion, a)[1]

    def files(self, address: int) -> Iterator[bytes]:
        """The terminal's list, item by item (an item may be empty), ending where the list ends.

        A generator: it reads the first chunk when iteration begins and each further chunk when it is due,
        acknowledging each. Raises a QueltoError when a chunk does not come."""
        a = _address(address)
        find, item, length = _flat.FindContext(), (c_uint8 * 255)(), c_uint8()
        what = "list of terminal %d" % a

        def take(call: Callable[..., int]) -> Optional[bytes]:
            self._exchange(what, call, a, byref(find), item, byref(length), answers=(Status.REPLY_RECEIVED,))
            # Result 1 with length 0 is an empty item only when a comma was passed: an empty chunk holds none.
            if length.value or (0 < find.position <= find.size and find.chunk[find.position - 1] == 0x2C):
                return string_at(item, length.value)
            return None

        first = take(self._lib.Quelto_FindFirst)
        if first is not None:
            yield first
        # The list goes on while the chunk holds bytes or another chunk follows; past that, FindNext would
        # report the end as result 1 with length 0 for ever.
        while find.position < find.size or find.moreChunks:
            following = take(self._lib.Quelto_FindNext)
            if following is not None:
                yield following

    # ---- escape commands ---------------------------------------------------
    def esc_0(self, address: int, data: Data) -> bool:
        """ESC 0 with free data (escaped, at most 248 bytes so); True when the terminal answered ACK,
        False for NAK."""
        a = _address(address)
        return self._with_count(_esc("0", a), self._lib.Quelto_ESC_0, a, data, 8,
                                (Status.ACKNOWLEDGED, Status.REFUSED)) == Status.ACKNOWLEDGED

    def esc_5(self, address: int, value: int) -> Optional[int]:
        """ESC 5 with a value byte: the flag (0 or 1) of a flag reply, or None for any other answer."""
        a = _address(address)
        status = self._exchange(_esc("5", a), self._lib.Quelto_ESC_5, a, _number(value, BYTE_VALUE, "value"),
                                answers=(Status.REPLY_RECEIVED, Status.FLAG_0, Status.FLAG_1))
        return None if status == Status.REPLY_RECEIVED else status - Status.FLAG_0

    def esc_9(self, address: int, data: Data) -> bytes:
        """ESC 9 with free data (escaped, at most 248 bytes so); returns the terminal's decoded answer."""
        a = _address(address)
        return self._with_length(_esc("9", a), self._lib.Quelto_ESC_9, a, data, 255, (Status.REPLY_RECEIVED,))[1]

    def esc_a(self, address: int) -> bool:
        """ESC A: True for ACK, False for NAK."""
        return self._acked("A", self._lib.Quelto_ESC_A, address)

    def esc_b(self, address: int, data: Data) -> int:
        """ESC B with raw data (at most 249 bytes): the terminal's flag, 0 or 1."""
        return self._flag("B", self._lib.Quelto_ESC_B, address, data)

    def esc_c(self, address: int, data: Data) -> int:
        """ESC C with raw data (at most 249 bytes): the terminal's flag, 0 or 1."""
        return self._flag("C", self._lib.Quelto_ESC_C, address, data)

    def esc_d(self, address: int) -> bytes:
        """ESC D: one chunk of the terminal's list as it came (files() reads the list item by item)."""
        a = _address(address)
        return self._reading(_esc("D", a), self._lib.Quelto_ESC_D, a)[1]

    def esc_e(self, address: int, data: Data) -> int:
        """ESC E with raw data (at most 250 bytes): the terminal's flag, 0 or 1."""
        return self._flag("E", self._lib.Quelto_ESC_E, address, data)

    def esc_g(self, address: int) -> bytes:
        """ESC G: the terminal's 6, 9 or 12 bytes."""
        a = _address(address)
        return self._reading(_esc("G", a), self._lib.Quelto_ESC_G, a)[1]

    def esc_h(self, address: int) -> bool:
        """ESC H: True for ACK, False for NAK."""
        return self._acked("H", self._lib.Quelto_ESC_H, address)

    def esc_i(self, address: int) -> Optional[bytes]:
        """ESC I: the terminal's data, or None for its special answer (data that begins with 0x01)."""
        a = _address(address)
        status, data = self._reading(_esc("I", a), self._lib.Quelto_ESC_I, a,
                                     (Status.REPLY_RECEIVED, Status.SPECIAL_I))
        return data if status == Status.REPLY_RECEIVED else None

    def esc_j(self, address: int, data: Data) -> Tuple[int, bytes]:
        """ESC J with raw data (at most 250 bytes): the terminal's status (0, 1 or 2) and its data."""
        a = _address(address)
        status, answer = self._with_length(_esc("J", a), self._lib.Quelto_ESC_J, a, data, 255,
                                           (Status.FLAG_0, Status.FLAG_1, Status.FLAG_2))
        return status - Status.FLAG_0, answer

    def esc_k(self, address: int, value: int) -> int:
        """ESC K with a value byte: the terminal's flag, 0 or 1."""
        a = _address(address)
        status = self._exchange(_esc("K", a), self._lib.Quelto_ESC_K, a, _number(value, BYTE_VALUE, "value"),
                                answers=(Status.FLAG_0, Status.FLAG_1))
        return status - Status.FLAG_0

    def esc_m(self, address: int, block: Data) -> int:
        """ESC M with a block of exactly 14 bytes: the terminal's flag, 0 or 1."""
        a = _address(address)
        raw = _data_arg(block, "the block")
        if len(raw) != 14:
            raise ValueError("the block of ESC M is 14 bytes, not %d" % len(raw))
        status = self._exchange(_esc("M", a), self._lib.Quelto_ESC_M, a, raw, answers=(Status.FLAG_0, Status.FLAG_1))
        return status - Status.FLAG_0

    def esc_n(self, address: int, value: int) -> bool:
        """ESC N with a value byte: True for ACK, False for NAK."""
        return self._acked("N", self._lib.Quelto_ESC_N, address, _number(value, BYTE_VALUE, "value"))

    def esc_o(self, address: int, data: Data) -> int:
        """ESC O with raw data (at most 250 bytes): the terminal's flag, 0 or 1."""
        return self._flag("O", self._lib.Quelto_ESC_O, address, data)

    def esc_p(self, address: int, data: Data) -> bool:
        """ESC P with raw data (at most 8 bytes): True when accepted (ACK or status 0), False when refused."""
        a = _address(address)
        return self._with_count(_esc("P", a), self._lib.Quelto_ESC_P, a, data, 16,
                                (Status.ACKNOWLEDGED, Status.REFUSED)) == Status.ACKNOWLEDGED

    def esc_r(self, address: int) -> bytes:
        """ESC R: the terminal's data."""
        a = _address(address)
        return self._reading(_esc("R", a), self._lib.Quelto_ESC_R, a)[1]

    def esc_t(self, address: int, data: Data) -> int:
        """ESC T writing free data (escaped, at most 248 bytes so): the terminal's flag, 0 or 1."""
        a = _address(address)
        raw = _data_arg(data, "the data")
        if len(raw) > 255:
            raise self._too_long(_esc("T", a), len(raw), 255)
        status = self._exchange(_esc("T", a), self._lib.Quelto_ESC_T, a, raw, len(raw), 1,
                                answers=(Status.FLAG_0, Status.FLAG_1))
        return status - Status.FLAG_0

    def esc_t_read(self, address: int, count: int) -> bytes:
        """ESC T reading: exactly ``count`` bytes of the terminal's data (BadReply when it holds another
        number)."""
        a = _address(address)
        area = (c_uint8 * _number(count, ESC_T_COUNT, "count"))()
        self._exchange(_esc("T", a), self._lib.Quelto_ESC_T, a, area, count, 0, answers=(Status.REPLY_RECEIVED,))
        return string_at(area, count)

    def esc_v(self, address: int, data: Data) -> int:
        """ESC V with raw data (at most 249 bytes): the terminal's flag, 0 or 1."""
        return self._flag("V", self._lib.Quelto_ESC_V, address, data)

    def esc_x(self, address: int, data: Data) -> int:
        """ESC X with raw data (at most 250 bytes): the terminal's flag, 0 or 1."""
        return self._flag("X", self._lib.Quelto_ESC_X, address, data)

    # ---- file transfer by hand ---------------------------------------------
    def esc_l(self, address: int, name: Text) -> bool:
        """ESC L: opens a download of the terminal file ``name``; True when accepted, False for NAK.
        Acknowledge the acceptance with ack(), then send blocks with esc_y_send() and end with esc_z()."""
        a = _address(address)
        return self._with_count(_esc("L", a), self._lib.Quelto_ESC_L, a, text_arg(name, "the name"), 16,
                                (Status.ACKNOWLEDGED, Status.REFUSED)) == Status.ACKNOWLEDGED

    def esc_u(self, address: int, name: Text) -> bool:
        """ESC U: opens an upload of the terminal file ``name``; True when accepted (ACK or EOT), False for
        NAK. Acknowledge with ack(), then fetch blocks with esc_y_fetch(), acknowledging each."""
        a = _address(address)
        return self._with_count(_esc("U", a), self._lib.Quelto_ESC_U, a, text_arg(name, "the name"), 16,
                                (Status.ACKNOWLEDGED, Status.REFUSED)) == Status.ACKNOWLEDGED

    def esc_y_send(self, address: int, block: Data) -> bool:
        """ESC Y of an open download: sends the block (escaped; 120 bytes always fit); True when taken,
        False for NAK (send it again)."""
        a = _address(address)
        status, _ = self._with_length(_esc("Y", a), self._lib.Quelto_ESC_Y, a, block, 255,
                                      (Status.ACKNOWLEDGED, Status.REFUSED))
        return status == Status.ACKNOWLEDGED

    def esc_y_fetch(self, address: int) -> Optional[bytes]:
        """ESC Y of an open upload: the next block, or None at the terminal's end of file."""
        a = _address(address)
        status, block = self._reading(_esc("Y", a), self._lib.Quelto_ESC_Y, a,
                                      (Status.REPLY_RECEIVED, Status.END_OF_UPLOAD))
        return block if status == Status.REPLY_RECEIVED else None

    def esc_z(self, address: int) -> bool:
        """ESC Z: ends an open download; True for ACK, False for NAK."""
        return self._acked("Z", self._lib.Quelto_ESC_Z, address)

    # ---- raw bytes and waits -------------------------------------------------
    def send(self, data: Data, limit_ms: int = 1000) -> None:
        """Writes raw bytes, outside any frame, within ``limit_ms``; raises LinkFailure when not all of them
        could be written."""
        raw = _data_arg(data, "the data")
        if len(raw) > 0xFFFF:
            raise ValueError("at most 65535 bytes at a time, not %d" % len(raw))
        with self._turn("send"):
            watch = FailureWatch(self._lib, self._handle.raw)
            sent = self._lib.Quelto_Send(self._handle.raw, raw, len(raw), _number(limit_ms, WAIT_MS, "limit_ms"))
            if sent != len(raw):
                raise watch.error("send on %s: %d of %d bytes written" % (self.description, sent, len(raw)),
                                  cls=LinkFailure)

    def recv(self, count: int, limit_ms: int = 1000) -> bytes:
        """Reads up to ``count`` raw bytes within ``limit_ms``: fewer when the time ran out first."""
        area = (c_uint8 * _number(count, RAW_COUNT, "count"))()
        limit = _number(limit_ms, WAIT_MS, "limit_ms")
        with self._turn("receive"):
            got = self._lib.Quelto_Recv(self._handle.raw, area, count, limit)
        return string_at(area, got)

    def set_reply_wait(self, ms: int) -> int:
        """Sets how long every exchange waits for its reply (0: back to the link's own); returns the wait in
        force before. Until the next connect or disconnect."""
        wait = c_uint32(_number(ms, WAIT_OR_DEFAULT_MS, "ms"))
        with self._turn("set the reply wait"):
            self._lib.Quelto_DelayEx(self._handle.raw, byref(wait))
        return wait.value

    # ---- background transfers ---------------------------------------------
    def download(self, address: int, name: Text, source: Union[Data, "os.PathLike[str]", None] = None, *,
                 path: Optional[Union[PathLike, bytes]] = None, retries: int = 3, reply_timeout_ms: int = 0,
                 progress: Optional[Callable[[Progress], None]] = None) -> Transfer:
        """Starts sending to the terminal as its file ``name`` (at most 12 characters), in the background,
        either ``source`` or the host file at ``path``: ``source`` is the data itself (bytes-like, copied)
        or a host file as an os.PathLike (pathlib.Path); a plain str is refused (TypeError), since it could
        be either: give data as bytes, a path as ``path=`` or a Path. ``retries``: further tries of a block;
        ``reply_timeout_ms``: the wait of each exchange (0: the line's). ``progress`` is called on a thread
        of its own with each new Progress, the last one at the end. Raises Refused when it does not start."""
        a = _address(address)
        terminal_name = text_arg(name, "the terminal file name")
        what = 'download of "%s" to terminal %d' % (terminal_name.decode("latin-1"), a)
        if (source is None) == (path is None):
            raise TypeError("download() takes the data as source or a host file as path=, one of them")
        if isinstance(source, str):
            raise TypeError("source is a str, which could be data or a path: give data as bytes (%r.encode()), "
                            "a host file as path=%r or as a pathlib.Path" % (source[:20], source[:20]))
        if isinstance(source, os.PathLike):
            path = source
        if path is not None:
            return self._start(what, True, a, terminal_name, retries, reply_timeout_ms, progress,
                               path=_path_arg(path, "the host path"))
        data = _data_arg(cast(Data, source), "the source")
        buffer = (c_uint8 * len(data)).from_buffer_copy(data)
        return self._start(what, True, a, terminal_name, retries, reply_timeout_ms, progress, buffer=buffer)

    def upload(self, address: int, name: Text, destination: Optional[PathLike] = None, *, size: int = 65536,
               retries: int = 3, reply_timeout_ms: int = 0,
               progress: Optional[Callable[[Progress], None]] = None) -> Transfer:
        """Starts fetching the terminal's file ``name`` in the background: into the host file
        ``destination`` (created, or cut to what arrives), or, when it is None, into ``size`` bytes of memory
        that Transfer.data gives back. Otherwise as download()."""
        a = _address(address)
        terminal_name = text_arg(name, "the terminal file name")
        what = 'upload of "%s" from terminal %d' % (terminal_name.decode("latin-1"), a)
        if destination is not None:
            return self._start(what, False, a, terminal_name, retries, reply_timeout_ms, progress,
                               path=_path_arg(destination, "the host path"))
        buffer = (c_uint8 * _number(size, SIZE, "size"))()
        return self._start(what, False, a, terminal_name, retries, reply_timeout_ms, progress, buffer=buffer)

    def _start(self, what: str, download: bool, address: int, name: bytes, retries: int, reply_timeout_ms: int,
               progress: Optional[Callable[[Progress], None]], path: Optional[bytes] = None,
               buffer: Any = None) -> Transfer:
        retries = _number(retries, RETRIES, "retries")
        timeout = _number(reply_timeout_ms, WAIT_OR_DEFAULT_MS, "reply_timeout_ms")
        with self._turn("start the " + what, idle=False):
            with self._transfer_lock:
                # The earlier transfer ends here, before its memory is let go; the library would stop it too.
                if self._running is not None:
                    self._transfer_query(self._running, stop=True)
                watch = FailureWatch(self._lib, self._handle.raw)
                block = None
                if path is not None:
                    kind, where = 1, ctypes.cast(ctypes.c_char_p(path), c_void_p)
                else:
                    block = _flat.MemoryBlock(ctypes.cast(buffer, c_void_p), len(buffer))
                    kind, where = 2, ctypes.cast(byref(block), c_void_p)
                start = self._lib.Quelto_DnLoadEx if download else self._lib.Quelto_UpLoadEx
                run = _Running(what, download, buffer, block, watch.before)
                if not start(self._handle.raw, address, timeout, retries, name, kind, where):
                    raise watch.error("start the %s" % what, cls=Refused)
                self._running = run
        return Transfer(run, functools.partial(self._asked_transfer_query, run), progress)

    def _asked_transfer_query(self, run: _Running, stop: bool) -> Tuple[int, int, int]:
        """_transfer_query as the Transfer asks it: from inside the callback of a call on the line,
        Quelto_StLoad would overlap that call."""
        if run.final is None:
            self._refuse_nested()
        return self._transfer_query(run, stop)

    def _transfer_query(self, run: _Running, stop: bool) -> Tuple[int, int, int]:
        """(state, first counter, second counter) of ``run``; with ``stop`` it is stopped when it still runs.
        Once it has ended, how it ended is kept, and the line lets go of its memory."""
        with self._transfer_lock:
            if run.final is not None:
                return run.final
        # Outside the lock: Quelto_StLoad waits for the worker's block, and the library lets watchers, a
        # stop and a start overlap; the gate keeps the record until the call is out.
        unconfirmed, reason = False, ""
        if not self._handle.enter():
            state, counters, error = int(TransferState.NONE), run.last[1:], None
        else:
            try:
                first, second = c_uint32(), c_uint32()
                state = self._lib.Quelto_StLoad(self._handle.raw, 0, byref(first), byref(second))
                counters = (first.value, second.value)
                if state == TransferState.RUNNING and stop:
                    state = self._lib.Quelto_StLoad(self._handle.raw, 1, None, None)
                error = None
                if state not in (TransferState.RUNNING, TransferState.NONE):
                    # The worker's own failure, when it noted one since the start; an older one is not its.
                    kind, serial = failure_kind(self._lib, self._handle.raw)
                    errno = 0
                    if serial != run.failures_before:
                        reason, errno = last_failure(self._lib, self._handle.raw)
                    else:
                        kind = FailureKind.NONE
                    if state != TransferState.FINISHED:
                        error = make_error(self._lib, run.what, state, Family.TRANSFER, reason, errno, kind=kind)
                    unconfirmed = run.download and kind == FailureKind.UNCONFIRMED
            finally:
                self._handle.leave()
        with self._transfer_lock:
            if run.final is not None:
                return run.final  # a start or a stop settled it meanwhile: the state read may be another's
            run.last = (state,) + counters
            if state == TransferState.RUNNING:
                return run.last
            run.final, run.error, run.unconfirmed = run.last, error, unconfirmed
            # The worker has ended: its memory may go with the Transfer.
            if self._running is run:
                self._running = None
        if unconfirmed:
            # The library's line says it all: "download of ...: ESC Z to terminal 1: no answer: the terminal
            # did not confirm the end of the file at ...".
            warnings.warn(UnconfirmedEnd(reason or "%s: the terminal did not confirm the end of the file" % run.what),
                          stacklevel=4)
        return run.final

    # ---- the modem -------------------------------------------------------
    def _modem(self, what: str, call: Callable[..., int], limit: int, sends: Sequence[bytes],
               text: Optional[bytes] = None, extra: Tuple[Any, ...] = ()) -> Tuple[int, bytes]:
        """A modem procedure: its limit, list box, line buffer, then its text and further arguments;
        ``sends`` are the commands it may send, by which the log tells them from the modem's lines."""
        box, keep, errors = self._list_box(sends)
        line = ctypes.create_string_buffer(256)
        with self._turn("modem " + what):
            watch = FailureWatch(self._lib, self._handle.raw)
            tail = ((text,) if text is not None else ()) + extra
            result = call(self._handle.raw, limit, box, line, len(line), *tail)
            del keep  # the callback lived through the call
            if errors:
                raise errors[0]
            if not result:
                raise watch.error("modem %s on %s" % (what, self.description), cls=ModemError)
        return result, line.value

    def _list_box(self, sends: Sequence[bytes]) -> Tuple[Any, Any, List[BaseException]]:
        log: Optional[Callable[[ModemLine], None]] = self.modem_log
        errors: List[BaseException] = []
        if log is None:
            return None, None, errors
        if sys.platform == "win32":
            raise NotImplementedError("on Windows the modem calls log into a list box window")

        sink: Callable[[ModemLine], None] = log
        commands = [c for c in sends if c]
        last: List[Optional[ModemLine]] = [None]

        def add(_context: Any, text: bytes) -> None:
            # The library logs a command just before it goes out, and the modem's lines as they come: a text
            # that is one of the commands was sent, unless it follows that same command (the modem's echo).
            before = last[0]
            sent = text in commands and not (before is not None and before.sent and before.text == text)
            last[0] = entry = ModemLine(sent, text)
            try:
                sink(entry)
            except BaseException as e:  # raised once the call is over, not lost inside it
                errors.append(e)
        callback = _flat.LISTBOX_ADD(add)
        box = _flat.ListBox(callback, None)
        return ctypes.cast(byref(box), c_void_p), (callback, box), errors

    def modem_command(self, command: Text) -> None:
        """Sends one command to the modem, paced at 125 ms a character ('+++' with its guard times)."""
        raw = text_arg(command, "the command")
        with self._turn("modem command"):
            self._lib.Quelto_ModemATCmd(self._handle.raw, raw)

    def modem_read_line(self) -> Tuple[ModemResult, bytes]:
        """One line of the modem's output (b'' when none came within 100 ms) and the result word it begins with."""
        line = ctypes.create_string_buffer(256)
        with self._turn("modem read"):
            result = self._lib.Quelto_ModemEcho(self._handle.raw, line, len(line))
        return ModemResult(result), line.value

    def modem_init(self, command: Text = "ATZ", *, limit_ms: int = 5000) -> None:
        """Sends an initialisation command and waits up to ``limit_ms`` for OK; raises ModemError."""
        raw = text_arg(command, "the command")
        self._modem("init", self._lib.Quelto_ModemInit, _number(limit_ms, WAIT_MS, "limit_ms"), [raw], text=raw)

    def modem_dial(self, number: Text, *, prefix: Text = "ATDT", tries: int = 3, limit_ms: int = 60000) -> None:
        """Dials ``prefix`` + ``number`` with ``tries`` and waits up to ``limit_ms`` a try for CONNECT; raises
        ModemError when no try connected."""
        head, digits = text_arg(prefix, "the prefix"), text_arg(number, "the number")
        # After a try that did not connect the library sends AT.
        self._modem("dial", self._lib.Quelto_ModemDialEx, _number(limit_ms, WAIT_MS, "limit_ms"), [head + digits, b"AT"],
                    text=head, extra=(digits, _number(tries, TRIES, "tries")))

    def modem_hangup(self, text: Text = "+++ATH0", *, limit_ms: int = 5000) -> None:
        """Escapes to command mode and hangs up (the text after '+++' is the command); raises ModemError
        when the last step did not end with OK."""
        self._hangup = None
        self._hang_up(text_arg(text, "the hang-up text"), _number(limit_ms, WAIT_MS, "limit_ms"))

    def _hang_up(self, text: bytes, limit: int) -> None:
        # "+++" and the commands around it each go on their own.
        before, escape, after = text.partition(b"+++")
        self._modem("hang up", self._lib.Quelto_ModemHangUp, limit, [before, escape, after], text=text)

    def modem_wait_for_call(self, *, limit_ms: int = 60000) -> bool:
        """Listens about two seconds for a ring and answers it: True when a call came up with CONNECT,
        False when there was no ring (call it again to go on waiting)."""
        try:
            self._modem("answer", self._lib.Quelto_ModemWaitForCall, _number(limit_ms, WAIT_MS, "limit_ms"),
                        [b"ATA", b"AT"])
        except ModemError:
            return False
        return True


def _esc(letter: str, address: int) -> str:
    return "ESC %s to terminal %d" % (letter, address)


def reset_adapter(host: Text, port: Union[int, Text] = 23, timeout_ms: int = 2000) -> None:
    """Makes the serial-to-network adapter at ``host`` restart: on port 23 through its console menu, on port
    80 through its LAN settings page; ``timeout_ms`` is each wait for the adapter's text. Takes seconds.
    Returns when the adapter confirmed; raises Refused (bad settings or port), LinkFailure (no connection),
    NoReply (the awaited text did not come) or BadReply (not the expected page)."""
    lib = library()
    host_text, port_text = text_arg(host, "the host"), _port_arg(port)
    timeout = str(_number(timeout_ms, WAIT_MS, "timeout_ms")).encode()
    result = lib.Quelto_ResetKS090(host_text, port_text, timeout)
    if result != 0:
        raise make_error(lib, "reset the adapter at %s port %s" % (host_text.decode("latin-1"),
                                                                 port_text.decode("latin-1")), result, Family.RESET)


def encode(data: Data) -> bytes:
    """Escapes bytes for a frame's body (at most 255 bytes; the result is at most twice as long)."""
    raw = _data_arg(data, "the data")
    if len(raw) > 255:
        raise ValueError("at most 255 bytes at a time, not %d" % len(raw))
    out = (c_uint8 * (2 * len(raw) or 1))()
    return string_at(out, library().QueltoEncodeData(raw, len(raw), out))


def decode(data: Data) -> bytes:
    """Undoes the escaping of a frame's body (at most 255 bytes); raises ValueError for a malformed escape."""
    raw = _data_arg(data, "the data")
    if len(raw) > 255:
        raise ValueError("at most 255 bytes at a time, not %d" % len(raw))
    out = (c_uint8 * (len(raw) or 1))()
    n = library().QueltoDecodeData(raw, len(raw), out)
    if n < 0:
        raise ValueError("malformed escape in %s" % raw.hex())
    return string_at(out, n)


def result_words(family: int, code: int) -> str:
    """What a result code of a Family means, in the library's words: result_words(Family.STATUS, 0x82)."""
    return result_text(library(), family, code)
