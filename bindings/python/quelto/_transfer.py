"""A background transfer as the caller sees it: progress, stop, wait, and an optional progress callback."""
from __future__ import annotations

import threading
import time
from typing import Any, Callable, NamedTuple, Optional, Tuple

from ._results import QueltoError, TransferState

# How often wait() and the progress callback look at the transfer, in seconds. The library has no call that
# waits for the end; each look is one Quelto_StLoad, which lets the worker finish its block first.
POLL_INTERVAL = 0.05


class Progress(NamedTuple):
    """Where a transfer stands: its state, the bytes moved so far, and the bytes it will move.

    For a download ``total`` is the size of the data (one block, 120, until the worker has opened its
    source); for an upload, whose size only the terminal knows, it is the bytes received and one block more
    until the end, and then the bytes received."""

    state: TransferState
    done: int
    total: int


class _Running:
    """What a line keeps of a transfer it started: the memory its worker uses, and how it ended."""

    def __init__(self, what: str, download: bool, buffer: Any, block: Any, failures_before: int) -> None:
        self.what = what
        self.download = download
        self.buffer = buffer            # read or filled by the worker: kept until the end
        self.block = block
        self.failures_before = failures_before  # the handle's count of failures when it started
        self.final: Optional[Tuple[int, int, int]] = None
        self.last = (int(TransferState.RUNNING), 0, 0)
        self.error: Optional[QueltoError] = None
        self.unconfirmed = False

    def describe(self) -> str:
        state = self.final[0] if self.final else TransferState.RUNNING
        return TransferState(state).name.lower()


# (state, first counter, second counter) of a transfer; with True it is stopped when it still runs.
Query = Callable[[bool], Tuple[int, int, int]]


class Transfer:
    """A download or an upload running on the line's worker thread; made by Line.download and Line.upload.

    The memory the worker reads or fills stays alive until the transfer has ended or been stopped, also when
    this object is dropped: the line holds it, and closing the line stops the transfer before letting go.
    While it runs the line takes no other call (LineBusy) except starting another transfer, which stops it.
    """

    def __init__(self, run: _Running, query: Query, callback: Optional[Callable[[Progress], None]]) -> None:
        self._query = query
        self._run = run
        self._callback_error: Optional[BaseException] = None
        self._watcher: Optional[threading.Thread] = None
        if callback is not None:
            self._watcher = threading.Thread(target=self._watch, args=(callback,), daemon=True,
                                             name="quelto progress of " + run.what)
            self._watcher.start()

    @property
    def what(self) -> str:
        """The transfer in words, e.g. 'download of "PRICES.DAT" to terminal 1'."""
        return self._run.what

    @property
    def is_download(self) -> bool:
        """True for a download (host to terminal), False for an upload."""
        return self._run.download

    def _progress(self, state: int, first: int, second: int) -> Progress:
        if self._run.download:
            return Progress(TransferState(state), first, second)
        return Progress(TransferState(state), second, first)

    def progress(self) -> Progress:
        """The state and the two counters now. Any thread may ask, also while another waits or stops it."""
        return self._progress(*self._query(False))

    def stop(self) -> Progress:
        """Stops the transfer between two blocks (a download still tells the terminal that the file ended)
        and returns once the worker has ended; a transfer that has ended already is left as it ended."""
        return self._progress(*self._query(True))

    @property
    def state(self) -> TransferState:
        """The state now (as progress().state)."""
        return self.progress().state

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Waits until the transfer has ended, at most ``timeout`` seconds (None: as long as it takes).

        Returns True when it finished or was stopped, False when the time ran out while it runs on. Raises
        the QueltoError of a transfer that failed (HostFailure, Refused, NoReply, LinkFailure: the library's
        reason included), and an exception that the progress callback raised. A download whose end the
        terminal did not confirm warns with UnconfirmedEnd (see ``unconfirmed``)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            state = self.progress().state
            if state != TransferState.RUNNING:
                break
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return False
            time.sleep(POLL_INTERVAL if left is None else min(POLL_INTERVAL, left))
        if self._watcher is not None and self._watcher is not threading.current_thread():
            self._watcher.join()
        if self._callback_error is not None:
            raise self._callback_error
        if self._run.error is not None:
            raise self._run.error
        return True

    @property
    def error(self) -> Optional[QueltoError]:
        """How the transfer failed, once it has ended; None while it runs, or when it finished or was stopped."""
        return self._run.error

    @property
    def unconfirmed(self) -> bool:
        """True for a download that finished but whose end of file (ESC Z) the terminal did not answer:
        the library counts it finished (state 2), and warns with UnconfirmedEnd when the end is first seen."""
        return self._run.unconfirmed

    @property
    def data(self) -> bytes:
        """An upload into memory: the bytes received (all of them once it finished). A download: b''."""
        if self._run.download or self._run.buffer is None:
            return b""
        received = self.progress().done
        return bytes(self._run.buffer[:received])

    def _watch(self, callback: Callable[[Progress], None]) -> None:
        last = None
        while True:
            progress = self.progress()
            if progress != last:
                last = progress
                try:
                    callback(progress)
                except BaseException as e:  # handed to wait(), not lost on this thread
                    self._callback_error = e
                    return
            if progress.state != TransferState.RUNNING:
                return
            time.sleep(POLL_INTERVAL)

    def __repr__(self) -> str:
        return "<quelto.Transfer %s: %s>" % (self._run.what, self._run.describe())
