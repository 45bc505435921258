"""QueltoDll for Python, flat: ctypes declarations of every call, record and constant.

    from quelto import _flat as flat       # or: import quelto; lib = quelto.load()
    lib = flat.load()                      # QueltoDll.dll (WinDLL) or libQueltoDll.so (CDLL)
    h = lib.Quelto_Create()
    lib.Quelto_TcpIpEx(h, b"192.168.1.50", b"4001", b"2000")
    if lib.Quelto_Connect(h):
        data, length = (ctypes.c_uint8 * 252)(), ctypes.c_uint8()
        if lib.Quelto_POLL(h, 1, data, ctypes.byref(length)) == flat.QUELTO_REPLY_RECEIVED:
            lib.Quelto_ACK(h, 1)
        lib.Quelto_Disconnect(h)
    lib.Quelto_Destroy(h)

Every argument is 32 bits wide (pointers aside); results are 8, 16 or 32
bits as declared. Texts are bytes (zero-terminated single-byte strings).
Buffers may be ctypes arrays, bytes (for input) or byref() of a ctypes value.
The reference of every call is the library's header, quelto.h. The package
around this module (quelto.Line) is the Python way in; this one is what it
is built on, and what the declaration check reads.

A library that lacks some calls (an older build) still loads: those names are
listed in Library.missing, and using one raises AttributeError.
"""

import ctypes
import ctypes.util
import os
import sys
import sysconfig
from ctypes import POINTER, Structure, c_char_p, c_int32, c_uint8, c_uint16, c_uint32, c_void_p
from typing import Any, Iterable, Iterator, List, Optional, Tuple, Union

# ---- StatusCode: low byte of every protocol call's result
QUELTO_REPLY_RECEIVED = 0x01
QUELTO_NOTHING_TO_SEND = 0x02
QUELTO_END_OF_UPLOAD = 0x03
QUELTO_ACKNOWLEDGED = 0x04
QUELTO_REFUSED = 0x05
QUELTO_FLAG_0 = 0x06
QUELTO_FLAG_1 = 0x07
QUELTO_FLAG_2 = 0x08
QUELTO_SPECIAL_I = 0x09
QUELTO_BAD_REPLY = 0x80
QUELTO_DATA_TOO_LONG = 0x81
QUELTO_NO_REPLY = 0x82
QUELTO_SOCKET_ERROR = 0x83

# ---- TransferState: what Quelto_StLoad returns
QUELTO_TRANSFER_NONE = 0x00
QUELTO_TRANSFER_RUNNING = 0x01
QUELTO_TRANSFER_FINISHED = 0x02
QUELTO_TRANSFER_HOST_FAILURE = 0x80
QUELTO_TRANSFER_REFUSED = 0x81
QUELTO_TRANSFER_RETRIES_EXHAUSTED = 0x82

# ---- ModemResult: the result word a modem line begins with
QUELTO_MODEM_NONE = 0
QUELTO_MODEM_OK = 1
QUELTO_MODEM_CONNECT = 2
QUELTO_MODEM_RING = 3
QUELTO_MODEM_NO_CARRIER = 4
QUELTO_MODEM_ERROR = 5
QUELTO_MODEM_NO_DIAL_TONE = 6
QUELTO_MODEM_BUSY = 7
QUELTO_MODEM_NO_ANSWER = 8
QUELTO_MODEM_CARRIER = 9

# ---- ResetResult: the result of Quelto_ResetKS090
QUELTO_RESET_CONFIRMED = 0
QUELTO_RESET_NO_RESOURCES = 1
QUELTO_RESET_BAD_SETTINGS = 2
QUELTO_RESET_BAD_PORT = 3
QUELTO_RESET_CONNECT_FAILED = 4
QUELTO_RESET_EXCHANGE_FAILED = 5
QUELTO_RESET_UNEXPECTED_PAGE = 6

# ---- Families of Quelto_ResultText
QUELTO_RESULT_STATUS = 1
QUELTO_RESULT_TRANSFER = 2
QUELTO_RESULT_MODEM = 3
QUELTO_RESULT_RESET = 4

# ---- Kinds of failure: Quelto_FailureKind
QUELTO_FAILURE_NONE = 0
QUELTO_FAILURE_SETUP = 1
QUELTO_FAILURE_LINK = 2
QUELTO_FAILURE_NO_REPLY = 3
QUELTO_FAILURE_REFUSED = 4
QUELTO_FAILURE_REQUEST = 5
QUELTO_FAILURE_HOST = 6
QUELTO_FAILURE_MODEM = 7
QUELTO_FAILURE_UNCONFIRMED = 8


# ---- Records that cross the interface
class FindContext(Structure):
    """One list reading: 265 bytes without gaps; the caller keeps it between the calls."""
    _pack_ = 1
    _fields_ = [
        ("position", c_uint16),    # index in chunk of the next unread byte
        ("size", c_uint16),        # usable bytes in chunk
        ("chunk", c_uint8 * 256),  # data of the last list reply
        ("moreChunks", c_uint32),  # 1 when further chunks follow
        ("address", c_uint8),      # terminal the reading started with
    ]


class MemoryBlock(Structure):
    """Source or destination of a transfer: two 32-bit words on 32-bit Windows, a 64-bit address on 64-bit builds."""
    _fields_ = [("address", c_void_p), ("length", c_uint32)]


# On POSIX a "list box" argument of the modem calls points to a ListBox; its
# add(context, text) receives each line. Keep the callback object alive.
LISTBOX_ADD = ctypes.CFUNCTYPE(None, c_void_p, c_char_p)
LISTBOX_ADD.__doc__ = "The type of ListBox.add: a C function of (context, zero-terminated text)."


class ListBox(Structure):
    """On POSIX, what a "list box" argument of the modem calls points to: add(context, text) per line."""
    _fields_ = [("add", LISTBOX_ADD), ("context", c_void_p)]


if ctypes.sizeof(FindContext) != 265:
    raise ImportError("FindContext is %d bytes, not 265" % ctypes.sizeof(FindContext))
if ctypes.sizeof(MemoryBlock) != (8 if ctypes.sizeof(c_void_p) == 4 else 16):
    raise ImportError("MemoryBlock does not have the library's layout")

Handle = c_void_p
MemHandle = c_void_p
Buffer = c_void_p           # a byte area: ctypes array, bytes (input), or byref()
Text = c_char_p             # zero-terminated single-byte text
Length = POINTER(c_uint8)   # a one-byte length passed by pointer
Count = POINTER(c_uint32)   # a 32-bit value passed by pointer
U32 = c_uint32              # every other argument: 32 bits, its stated low bits used
Window = c_void_p           # a list box: a window handle on Windows, a ListBox pointer on POSIX

# name: (result, arguments), in the order of QueltoDll.def.
DECLARATIONS = {
    "Quelto_Alloc": (Handle, [POINTER(MemHandle)]),
    "Quelto_Release": (MemHandle, [POINTER(MemHandle)]),
    "Quelto_Init": (c_uint16, [Handle]),
    "Quelto_Done": (None, [Handle]),
    "Quelto_Create": (Handle, []),
    "Quelto_Destroy": (None, [Handle]),
    "Quelto_Setup": (c_uint16, [Handle, U32, U32, U32, U32]),
    "Quelto_SetupEx": (c_uint16, [Handle, U32, U32, U32, U32]),
    "Quelto_Connect": (c_uint16, [Handle]),
    "Quelto_Disconnect": (None, [Handle]),
    "Quelto_TcpIp": (c_uint16, [Handle, Text, Text, Text]),
    "Quelto_TcpIpEx": (c_uint16, [Handle, Text, Text, Text]),
    "Quelto_Send": (c_uint16, [Handle, Buffer, U32, U32]),
    "Quelto_Recv": (c_uint16, [Handle, Buffer, U32, U32]),
    "Quelto_Delay": (c_uint32, [Handle, U32]),
    "Quelto_DelayEx": (c_uint32, [Handle, Count]),
    "QueltoEncodeData": (c_int32, [Buffer, U32, Buffer]),
    "QueltoDecodeData": (c_int32, [Buffer, U32, Buffer]),
    "Quelto_ACK": (None, [Handle, U32]),
    "Quelto_NAK": (None, [Handle, U32]),
    "Quelto_POLL": (c_uint16, [Handle, U32, Buffer, Length]),
    "Quelto_BELL": (c_uint16, [Handle, U32]),
    "Quelto_DBG": (c_uint16, [Handle, U32, Buffer, Length]),
    "Quelto_ESC_0": (c_uint16, [Handle, U32, Buffer, U32]),
    "Quelto_ESC_5": (c_uint16, [Handle, U32, U32]),
    "Quelto_ESC_9": (c_uint16, [Handle, U32, Buffer, Length]),
    "Quelto_ESC_A": (c_uint16, [Handle, U32]),
    "Quelto_ESC_B": (c_uint16, [Handle, U32, Buffer, U32]),
    "Quelto_ESC_C": (c_uint16, [Handle, U32, Buffer, U32]),
    "Quelto_ESC_D": (c_uint16, [Handle, U32, Buffer, Length]),
    "Quelto_ESC_E": (c_uint16, [Handle, U32, Buffer, U32]),
    "Quelto_ESC_G": (c_uint16, [Handle, U32, Buffer, Length]),
    "Quelto_ESC_H": (c_uint16, [Handle, U32]),
    "Quelto_ESC_I": (c_uint16, [Handle, U32, Buffer, Length]),
    "Quelto_ESC_J": (c_uint16, [Handle, U32, Buffer, Length]),
    "Quelto_ESC_K": (c_uint16, [Handle, U32, U32]),
    "Quelto_ESC_M": (c_uint16, [Handle, U32, Buffer]),
    "Quelto_ESC_N": (c_uint16, [Handle, U32, U32]),
    "Quelto_ESC_O": (c_uint16, [Handle, U32, Buffer, U32]),
    "Quelto_ESC_P": (c_uint16, [Handle, U32, Buffer, U32]),
    "Quelto_ESC_R": (c_uint16, [Handle, U32, Buffer, Length]),
    "Quelto_ESC_T": (c_uint16, [Handle, U32, Buffer, U32, U32]),
    "Quelto_ESC_V": (c_uint16, [Handle, U32, Buffer, U32]),
    "Quelto_ESC_X": (c_uint16, [Handle, U32, Buffer, U32]),
    "Quelto_ESC_L": (c_uint16, [Handle, U32, Buffer, U32]),
    "Quelto_ESC_U": (c_uint16, [Handle, U32, Buffer, U32]),
    "Quelto_ESC_Y": (c_uint16, [Handle, U32, Buffer, Length]),
    "Quelto_ESC_Z": (c_uint16, [Handle, U32]),
    "Quelto_GetVersion": (c_uint16, [Handle, U32, Buffer, Length]),
    "Quelto_FindFirst": (c_uint16, [Handle, U32, POINTER(FindContext), Buffer, Length]),
    "Quelto_FindNext": (c_uint16, [Handle, U32, POINTER(FindContext), Buffer, Length]),
    # Background transfers. Kind 1: the last argument of the Ex calls is a
    # host path (bytes); kind 2: byref() of a MemoryBlock.
    "Quelto_DnLoad": (c_uint16, [Handle, U32, Text, Text, U32, U32]),
    "Quelto_DnLoadEx": (c_uint16, [Handle, U32, U32, U32, Text, U32, c_void_p]),
    "Quelto_UpLoad": (c_uint16, [Handle, U32, Text, Text, U32, U32]),
    "Quelto_UpLoadEx": (c_uint16, [Handle, U32, U32, U32, Text, U32, c_void_p]),
    "Quelto_StLoad": (c_uint16, [Handle, U32, Count, Count]),
    # Modem.
    "Quelto_ModemATCmd": (None, [Handle, Text]),
    "Quelto_ModemEcho": (c_uint16, [Handle, Buffer, U32]),
    "Quelto_ModemInit": (c_uint16, [Handle, U32, Window, Buffer, U32, Text]),
    "Quelto_ModemDial": (c_uint16, [Handle, U32, Window, Buffer, U32, Text, Text]),
    "Quelto_ModemDialEx": (c_uint16, [Handle, U32, Window, Buffer, U32, Text, Text, U32]),
    "Quelto_ModemHangUp": (c_uint16, [Handle, U32, Window, Buffer, U32, Text]),
    "Quelto_ModemWaitForCall": (c_uint16, [Handle, U32, Window, Buffer, U32]),
    # Adapter reset: no handle.
    "Quelto_ResetKS090": (c_uint16, [Text, Text, Text]),
    # Why a call failed: the caller's buffer receives a zero-terminated text.
    "Quelto_LastFailure": (c_uint32, [Handle, Buffer, U32]),
    "Quelto_ResultText": (c_uint32, [U32, U32, Buffer, U32]),
    # The kind of the most recent failure; the count of failures noted goes to the pointer.
    "Quelto_FailureKind": (c_uint32, [Handle, Count]),
}


LIBRARY_NAME = "QueltoDll.dll" if sys.platform == "win32" else "libQueltoDll.so"


class LibraryNotFound(OSError):
    """The library could not be loaded. The message names every place looked at and why each failed;
    ``tried`` holds them as (where, path, why)."""

    def __init__(self, tried: Iterable[Tuple[str, str, str]]) -> None:
        self.tried = list(tried)
        lines = ["cannot load the QueltoDll library; looked for it:"]
        lines += ["  %s: %s%s" % (where, path + ": " if path else "", why) for where, path, why in self.tried]
        lines.append("Set QUELTO_LIB to the library's path, or put %s where one of these looks." % LIBRARY_NAME)
        super().__init__("\n".join(lines))


def in_package(platform: str = sys.platform, bits: int = ctypes.sizeof(ctypes.c_void_p) * 8) -> str:
    """The library's place inside the package, as the wheel of the package step carries it: on
    Windows one DLL per bitness (x86/ and x64/, as in the Windows zip), elsewhere the shared library."""
    if platform == "win32":
        return os.path.join("x64" if bits == 64 else "x86", "QueltoDll.dll")
    return "libQueltoDll.so"


def search_places() -> Iterator[Tuple[str, str]]:
    """Where the library is looked for when no path is given, in order, as (where, path): next to
    the package, in the install prefix, then the system's own search by name (a generator)."""
    here = os.path.dirname(os.path.abspath(__file__))
    places = [("next to the package", os.path.join(here, in_package()))]
    if sys.platform == "win32":
        places.append(("next to the package", os.path.join(here, LIBRARY_NAME)))
    places.append(("next to the package", os.path.join(os.path.dirname(here), LIBRARY_NAME)))
    if sys.platform == "win32":
        dirs = [os.path.join(sys.prefix, "bin"), sys.prefix]
    else:
        dirs = [os.path.join(sys.prefix, "lib")]
        multiarch = sysconfig.get_config_var("MULTIARCH")
        if multiarch:
            dirs.append(os.path.join(sys.prefix, "lib", multiarch))
    places += [("in the install prefix", os.path.join(d, LIBRARY_NAME)) for d in dirs]
    places.append(("by the system's search", LIBRARY_NAME))
    yield from places
    # Asked last: it runs the system's tools.
    found = ctypes.util.find_library("QueltoDll")
    if found and found != LIBRARY_NAME:
        yield ("by the system's search", found)


def _open(path: str) -> ctypes.CDLL:
    if sys.platform == "win32":
        return ctypes.WinDLL(path)
    return ctypes.CDLL(path)


def find(path: Optional[Union[str, bytes, "os.PathLike[str]"]] = None) -> Tuple[str, ctypes.CDLL]:
    """Loads the library: ``path``, else $QUELTO_LIB, else the first of search_places() that loads.

    Returns (path, the ctypes library). A path given or set in $QUELTO_LIB is the only one tried: the
    library asked for, or none. Raises LibraryNotFound, naming where it looked."""
    if path is None:
        path = os.environ.get("QUELTO_LIB") or None
        given = "$QUELTO_LIB"
    else:
        given = "the path given"
    if path is not None:
        text = os.fsdecode(path)
        try:
            return text, _open(text)
        except OSError as e:
            raise LibraryNotFound([(given, text, _why(e, text))]) from None
    tried: List[Tuple[str, str, str]] = [("$QUELTO_LIB", "", "not set")]
    for where, candidate in search_places():
        if os.path.isabs(candidate) and not os.path.exists(candidate):
            tried.append((where, candidate, "no such file"))
            continue
        try:
            return candidate, _open(candidate)
        except OSError as e:
            tried.append((where, candidate, _why(e, candidate)))
    raise LibraryNotFound(tried)


def _why(error: OSError, path: str) -> str:
    # The loader's text often begins with the path again.
    text = str(error)
    return text[len(path) + 2:] if text.startswith(path + ": ") else text


class Library:
    """The loaded library: one attribute per call it exports, declared as above."""

    def __init__(self, path: Optional[Union[str, bytes, "os.PathLike[str]"]] = None) -> None:
        self.path, self._dll = find(path)
        missing: List[str] = []
        for name, (result, arguments) in DECLARATIONS.items():
            try:
                function = getattr(self._dll, name)
            except AttributeError:
                missing.append(name)
                continue
            function.restype = result
            function.argtypes = arguments
            setattr(self, name, function)
        self.missing = tuple(missing)

    def has(self, name: str) -> bool:
        """True when the library exports the call ``name``."""
        return name in DECLARATIONS and name not in self.missing

    def __getattr__(self, name: str) -> Any:
        # Only reached for names not set in __init__.
        if name in DECLARATIONS:
            raise AttributeError("%s does not export %s" % (self.path, name))
        raise AttributeError(name)


def load(path: Optional[Union[str, bytes, "os.PathLike[str]"]] = None) -> Library:
    """Loads the library: ``path``, else $QUELTO_LIB, else next to the package, the install prefix and the
    system's search; raises LibraryNotFound (an OSError) that says where it looked."""
    return Library(path)
