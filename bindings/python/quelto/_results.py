"""Result codes by family, and the exceptions a failed call raises with its code, its words and the
library's own account of why it failed."""
from __future__ import annotations

import ctypes
import enum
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


_ENUMS: Dict[int, Type[enum.IntEnum]] = {Family.STATUS: Status, Family.TRANSFER: TransferState,
                                         Family.MODEM: ModemResult, Family.RESET: ResetResult}


class QueltoError(Exception):
    """A call failed.

    ``code`` is the result code (None for a call that tells only success or failure) and ``family`` its
    Family; ``text`` says what the code means (Quelto_ResultText); ``reason`` is the library's own line
    about this failure (Quelto_LastFailure: what failed, on what, why, when), empty when the library noted
    none for this call; ``errno`` is the system's error number behind it, 0 when it was not the system's.
    """

    def __init__(self, what: str, code: Optional[int] = None, family: Optional[int] = None, text: str = "",
                 reason: str = "", errno: int = 0) -> None:
        self.what = what
        self.code = _as_enum(family, code)
        self.family = Family(family) if family is not None else None
        self.text = text
        self.reason = reason
        self.errno = errno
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
        return (type(self), (self.what, self.code, self.family, self.text, self.reason, self.errno))


class NoReply(QueltoError):
    """No valid answer in time: a silent terminal (0x82), a transfer whose block failed more times in a row
    than the retry limit allows, a modem or an adapter that did not say what was awaited in time."""


class BadReply(QueltoError):
    """An answer came, but not one the call can take (0x80), or not the adapter's expected page."""


class DataTooLong(QueltoError, ValueError):
    """The data does not fit in a frame (0x81); nothing was sent."""


class LinkFailure(QueltoError):
    """The link failed: the port or the connection did not open, the socket failed or was closed (0x83), or
    raw bytes could not all be written."""


class Refused(QueltoError):
    """The library or the other side refused: settings it cannot take, a transfer it did not start, a
    terminal that did not accept a transfer, an adapter reset with a port that is neither 23 nor 80."""


class HostFailure(QueltoError):
    """A transfer's host side failed: its host file did not open, read, write or cut, or its memory had no
    room for a block."""


class ModemError(QueltoError):
    """A modem procedure did not end as it must: no OK, no CONNECT, or no answer at all; ``reason`` says what
    the modem answered."""


class LineBusy(QueltoError):
    """A background transfer owns the line: wait for it or stop it first."""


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


class FailureWatch:
    """The handle's failure record before a call, so that a failure the call noted is told from an older
    one: the record keeps the most recent failure, and a success does not clear it."""

    def __init__(self, lib: Any, handle: Any) -> None:
        self.lib, self.handle = lib, handle
        self.before = last_failure(lib, handle)[0] if handle else ""

    def error(self, what: str, code: Optional[int] = None, family: Optional[int] = None,
              cls: Optional[Type[QueltoError]] = None) -> QueltoError:
        """The exception for a failure the call just met."""
        reason, errno = last_failure(self.lib, self.handle) if self.handle else ("", 0)
        if reason == self.before:
            reason, errno = "", 0
        return make_error(self.lib, what, code, family, reason, errno, cls)


def make_error(lib: Any, what: str, code: Optional[int], family: Optional[int], reason: str = "", errno: int = 0,
               cls: Optional[Type[QueltoError]] = None) -> QueltoError:
    """A QueltoError of the class the code calls for (or ``cls``), with the code's words."""
    text = result_text(lib, family, code) if code is not None and family is not None else ""
    kind: Type[QueltoError] = QueltoError
    if cls is not None:
        kind = cls
    elif family is not None and code is not None:
        kind = _CLASSES.get((family, code), QueltoError)
    return kind(what, code, family, text, reason, errno)
