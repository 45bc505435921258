"""Result codes by family, and the exceptions a failed call raises with its code, its words and the
library's own account of why it failed."""
from __future__ import annotations

import ctypes
import enum
from ctypes import byref, c_uint32
from typing import Any, Dict, Optional, Tuple, Type


class Family(enum.IntEnum):
    """The family of a result code, as Quelto_ResultText takes it."""

    STATUS = 1     #: the status of an exchange (Status)
    TRANSFER = 2   #: the state of a background transfer (TransferState)
    MODEM = 3      #: the result word a modem line begins with (ModemResult)
    RESET = 4      #: the result of the adapter reset (ResetResult)


class Status(enum.IntEnum):
    """The status of an exchange: what the protocol calls return."""

    REPLY_RECEIVED = 0x01   #: a complete, valid reply
    NOTHING_TO_SEND = 0x02  #: the polled terminal answered EOT
    END_OF_UPLOAD = 0x03    #: ESC Y of an upload got the terminal's end frame
    ACKNOWLEDGED = 0x04     #: ACK
    REFUSED = 0x05          #: NAK
    FLAG_0 = 0x06           #: a flag reply with flag 0
    FLAG_1 = 0x07           #: a flag reply with flag 1
    FLAG_2 = 0x08           #: a flag reply with flag 2 (ESC J)
    SPECIAL_I = 0x09        #: the data of ESC I begins with 0x01
    BAD_REPLY = 0x80        #: bad request or unexpected reply
    DATA_TOO_LONG = 0x81    #: the data does not fit in a frame; nothing was sent
    NO_REPLY = 0x82         #: no valid reply in time, or the request was not written whole
    SOCKET_ERROR = 0x83     #: the socket failed, or the adapter closed the connection


class TransferState(enum.IntEnum):
    """Where a background transfer stands."""

    NONE = 0x00               #: no transfer, or stopped
    RUNNING = 0x01            #: the worker is moving data
    FINISHED = 0x02           #: all data moved
    HOST_FAILURE = 0x80       #: the host file or memory failed
    REFUSED = 0x81            #: the terminal did not accept ESC L or ESC U
    RETRIES_EXHAUSTED = 0x82  #: a block failed more times in a row than the retry limit allows


class ModemResult(enum.IntEnum):
    """The result word a line of the modem begins with."""

    NONE = 0
    OK = 1
    CONNECT = 2
    RING = 3
    NO_CARRIER = 4
    ERROR = 5
    NO_DIAL_TONE = 6
    BUSY = 7
    NO_ANSWER = 8
    CARRIER = 9


class ResetResult(enum.IntEnum):
    """The result of the adapter reset."""

    CONFIRMED = 0
    NO_RESOURCES = 1
    BAD_SETTINGS = 2
    BAD_PORT = 3
    CONNECT_FAILED = 4
    EXCHANGE_FAILED = 5
    UNEXPECTED_PAGE = 6


class FailureKind(enum.IntEnum):
    """The kind of a failure the library noted (Quelto_FailureKind): what a caller branches on."""

    NONE = 0         #: none noted for the call
    SETUP = 1        #: a setting refused, or a connect without settings
    LINK = 2         #: the port, the socket library, the host, the connection, a write
    NO_REPLY = 3     #: no valid reply in time (a terminal; the modem silent)
    REFUSED = 4      #: the terminal answered but refused (e.g. a NAK to ESC L or ESC U)
    REQUEST = 5      #: refused before anything was sent: an argument, data too long, a reply that did not fit
    HOST = 6         #: the host file or memory block of a transfer
    MODEM = 7        #: the modem answered, but not as the procedure needs
    UNCONFIRMED = 8  #: a download's end (ESC Z) got no answer: the transfer still finished


_ENUMS: Dict[int, Type[enum.IntEnum]] = {Family.STATUS: Status, Family.TRANSFER: TransferState,
                                         Family.MODEM: ModemResult, Family.RESET: ResetResult}


class QueltoError(Exception):
    """A call failed.

    ``code`` is the result code (None for a call that tells only success or failure) and ``family`` its
    Family; ``text`` says what the code means (Quelto_ResultText); ``reason`` is the library's own line
    about this failure (Quelto_LastFailure: what failed, on what, why, when), empty when the library noted
    none for this call; ``errno`` is the system's error number behind it, 0 when it was not the system's;
    ``kind`` is the FailureKind the library gave this failure (FailureKind.NONE when it noted none).
    """

    def __init__(self, what: str, code: Optional[int] = None, family: Optional[int] = None, text: str = "",
                 reason: str = "", errno: int = 0, kind: int = FailureKind.NONE) -> None:
        self.what = what
        self.code = _as_enum(family, code)
        self.family = Family(family) if family is not None else None
        self.text = text
        self.reason = reason
        self.errno = errno
        self.kind = _kind(kind)
        super().__init__(self._message())

    def _message(self) -> str:
        if self.code is None:
            return "%s: %s" % (self.what, self.reason) if self.reason else self.what + " failed"
        number = "0x%02x" % self.code if self.family in (Family.STATUS, Family.TRANSFER) else "%d" % self.code
        message = "%s: %s (%s)" % (self.what, self.text or "result", number)
        return message + "; " + self.reason if self.reason else message

    def __str__(self) -> str:
        return self._message()

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.what, self.code, self.family, self.text, self.reason, self.errno, self.kind))


class NoReply(QueltoError):
    """No valid answer in time: a silent terminal (0x82), a transfer whose block failed more times in a row
    than the retry limit allows, a transfer start (0x81) the terminal did not answer, an adapter that did
    not say what was awaited in time."""


class BadReply(QueltoError):
    """An answer came, but not one the call can take (0x80), or not the adapter's expected page."""


class DataTooLong(QueltoError, ValueError):
    """The data does not fit in a frame (0x81); nothing was sent."""


class LinkFailure(QueltoError):
    """The link failed: the port or the connection did not open, the socket failed or was closed (0x83), or
    raw bytes could not all be written."""


class Refused(QueltoError):
    """The library or the other side refused: settings it cannot take, a transfer it did not start, a
    terminal that refused a transfer (a NAK to its start: 0x81), an adapter reset with a port that is
    neither 23 nor 80."""


class HostFailure(QueltoError):
    """A transfer's host side failed: its host file did not open, read, write or cut, or its memory had no
    room for a block."""


class ModemError(QueltoError):
    """A modem procedure did not end as it must: no OK, no CONNECT, or no answer at all; ``reason`` says what
    the modem answered."""


class LineBusy(QueltoError):
    """A background transfer owns the line (wait for it or stop it first), or a call on the line from
    inside the callback of another call on it, which is refused."""

    def _message(self) -> str:
        return self.what


class UnconfirmedEnd(UserWarning):
    """A download finished, but the terminal did not answer its end of file (ESC Z): whether it kept the
    file, only the terminal can tell. Warned once, when the end is first seen."""


# The class of a failure by its family and code.
_CLASSES: Dict[Tuple[int, int], Type[QueltoError]] = {
    (Family.STATUS, Status.BAD_REPLY): BadReply,
    (Family.STATUS, Status.DATA_TOO_LONG): DataTooLong,
    (Family.STATUS, Status.NO_REPLY): NoReply,
    (Family.STATUS, Status.SOCKET_ERROR): LinkFailure,
    (Family.TRANSFER, TransferState.HOST_FAILURE): HostFailure,
    (Family.TRANSFER, TransferState.REFUSED): Refused,
    (Family.TRANSFER, TransferState.RETRIES_EXHAUSTED): NoReply,
    (Family.RESET, ResetResult.NO_RESOURCES): QueltoError,
    (Family.RESET, ResetResult.BAD_SETTINGS): Refused,
    (Family.RESET, ResetResult.BAD_PORT): Refused,
    (Family.RESET, ResetResult.CONNECT_FAILED): LinkFailure,
    (Family.RESET, ResetResult.EXCHANGE_FAILED): NoReply,
    (Family.RESET, ResetResult.UNEXPECTED_PAGE): BadReply,
}


def _kind(kind: int) -> int:
    try:
        return FailureKind(kind)
    except ValueError:
        return kind


# The class of a failure that tells only success or failure, by the kind the library noted.
_KIND_CLASSES: Dict[int, Type[QueltoError]] = {
    FailureKind.SETUP: Refused, FailureKind.LINK: LinkFailure, FailureKind.NO_REPLY: NoReply,
    FailureKind.REFUSED: Refused, FailureKind.REQUEST: Refused, FailureKind.HOST: HostFailure,
    FailureKind.MODEM: ModemError,
}


def _as_enum(family: Optional[int], code: Optional[int]) -> Optional[int]:
    if code is None or family not in _ENUMS:
        return code
    try:
        return _ENUMS[family](code)
    except ValueError:
        return code


def result_text(lib: Any, family: int, code: int) -> str:
    """What ``code`` of ``family`` means, in the library's words."""
    size = lib.Quelto_ResultText(family, code, None, 0) + 1
    text = ctypes.create_string_buffer(size)
    lib.Quelto_ResultText(family, code, text, size)
    return text.value.decode("latin-1")


def last_failure(lib: Any, handle: Any) -> Tuple[str, int]:
    """The handle's most recent failure as the library noted it, and the system's error number."""
    text = ctypes.create_string_buffer(256)
    errno = lib.Quelto_LastFailure(handle, text, len(text))
    return text.value.decode("latin-1"), errno


def failure_kind(lib: Any, handle: Any) -> Tuple[int, int]:
    """The kind of the handle's most recent failure, and how many failures it has noted (a count that
    wraps)."""
    serial = c_uint32()
    kind = lib.Quelto_FailureKind(handle, byref(serial))
    return kind, serial.value


class FailureWatch:
    """The handle's count of failures before a call, so that a failure the call noted is told from an
    older one (the record keeps the most recent failure, and a success does not clear it): the same failure
    twice in a row is two failures, each with its own reason."""

    def __init__(self, lib: Any, handle: Any) -> None:
        self.lib, self.handle = lib, handle
        self.before = failure_kind(lib, handle)[1] if handle else 0

    def noted(self) -> Tuple[str, int, int]:
        """(reason, errno, kind) of the failure noted since the watch began; ('', 0, NONE) when none was."""
        if not self.handle:
            return "", 0, FailureKind.NONE
        kind, serial = failure_kind(self.lib, self.handle)
        if serial == self.before:
            return "", 0, FailureKind.NONE
        reason, errno = last_failure(self.lib, self.handle)
        return reason, errno, kind

    def error(self, what: str, code: Optional[int] = None, family: Optional[int] = None,
              cls: Optional[Type[QueltoError]] = None, by_kind: bool = False) -> QueltoError:
        """The exception for a failure the call just met; with ``by_kind`` its class is the one the noted
        kind calls for (``cls`` when none was noted)."""
        reason, errno, kind = self.noted()
        if by_kind:
            cls = _KIND_CLASSES.get(kind, cls)
        return make_error(self.lib, what, code, family, reason, errno, cls, kind)


def make_error(lib: Any, what: str, code: Optional[int], family: Optional[int], reason: str = "", errno: int = 0,
               cls: Optional[Type[QueltoError]] = None, kind: int = FailureKind.NONE) -> QueltoError:
    """A QueltoError of the class the code calls for (or ``cls``), with the code's words. A transfer
    refused at its start (0x81) is NoReply when the terminal did not answer, LinkFailure when the link
    failed, Refused when it answered NAK."""
    text = result_text(lib, family, code) if code is not None and family is not None else ""
    error: Type[QueltoError] = QueltoError
    if cls is not None:
        error = cls
    elif (family, code) == (Family.TRANSFER, TransferState.REFUSED):
        started: Dict[int, Type[QueltoError]] = {FailureKind.NO_REPLY: NoReply, FailureKind.LINK: LinkFailure}
        error = started.get(kind, Refused)
    elif family is not None and code is not None:
        error = _CLASSES.get((family, code), QueltoError)
    return error(what, code, family, text, reason, errno, kind)
