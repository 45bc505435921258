"""QueltoDll for Python: talk to the terminals on a multi-point line through the QueltoDll library.

    import quelto

    with quelto.Line.tcp("192.168.1.50", 4001) as line:      # or Line.com(1, baud=9600), Line.modem(...)
        while (record := line.poll(1)) is not None:
            print(record)
            line.ack(1)                                       # the terminal moves on to its next record
        for item in line.files(1):
            print(item)
        transfer = line.download(1, "PRICES.DAT", b"...", progress=print)
        transfer.wait()

A call that fails raises a QueltoError (NoReply, BadReply, DataTooLong, LinkFailure, Refused, HostFailure,
ModemError, LineBusy) that carries the result code, its meaning and the library's own reason; an answer
(EOT, ACK or NAK, a flag) is a return value. The library is found by $QUELTO_LIB, next to the package, in
the install prefix, or by the system's search.

The flat declarations of every call, record and constant (for code written against the C header) are
here too: load() gives the library with one ctypes function per export, and the QUELTO_* constants,
FindContext, MemoryBlock and ListBox are as in quelto.h.
"""
from ._flat import (DECLARATIONS, LIBRARY_NAME, LISTBOX_ADD, FindContext, Library, LibraryNotFound, ListBox,
                    MemoryBlock, load)
from ._flat import *  # noqa: F401,F403  the QUELTO_* constants
from ._line import BAUD_RATES, Line, ModemLine, decode, encode, library, reset_adapter, result_words
from ._results import (BadReply, DataTooLong, FailureKind, Family, HostFailure, LineBusy, LinkFailure, ModemError,
                       ModemResult, NoReply, QueltoError, Refused, ResetResult, Status, TransferState, UnconfirmedEnd)
from ._transfer import Progress, Transfer

__version__ = "0.1.0"

__all__ = [
    "Line", "ModemLine", "Transfer", "Progress", "reset_adapter", "encode", "decode", "result_words", "library", "load",
    "BAUD_RATES", "QueltoError", "NoReply", "BadReply", "DataTooLong", "LinkFailure", "Refused", "HostFailure",
    "ModemError", "LineBusy", "UnconfirmedEnd", "LibraryNotFound", "Family", "FailureKind", "Status", "TransferState",
    "ModemResult", "ResetResult",
    "Library", "FindContext", "MemoryBlock", "ListBox", "LISTBOX_ADD", "DECLARATIONS", "LIBRARY_NAME",
]
__all__ += [name for name in dir() if name.startswith("QUELTO_")]
