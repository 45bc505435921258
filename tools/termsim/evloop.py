"""Single-threaded event loop: one selector, timers through its time-out."""

import heapq
import itertools
import selectors
import signal
import socket
import time


def now_ns():
    # CLOCK_MONOTONIC on Linux, as the library's own clock; also on Windows.
    return time.monotonic_ns()


class Timer:
    __slots__ = ("when", "fn", "cancelled")

    def __init__(self, when, fn):
        self.when = when
        self.fn = fn
        self.cancelled = False

    def cancel(self):
        self.cancelled = True


class EventLoop:
    def __init__(self):
        self.sel = selectors.DefaultSelector()
        self._timers = []
        self._seq = itertools.count()
        self._stopping = False
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._wake_w.setblocking(False)
        self.sel.register(self._wake_r, selectors.EVENT_READ, self._on_wake)

    # file descriptors -------------------------------------------------
    def watch(self, fileobj, events, callback):
        """callback(mask); events may be 0 to stop watching."""
        try:
            key = self.sel.get_key(fileobj)
        except KeyError:
            key = None
        if events == 0:
            if key is not None:
                self.sel.unregister(fileobj)
        elif key is None:
            self.sel.register(fileobj, events, callback)
        else:
            self.sel.modify(fileobj, events, callback)

    def unwatch(self, fileobj):
        self.watch(fileobj, 0, None)

    # timers -----------------------------------------------------------
    def call_at(self, when_ns, fn):
        t = Timer(when_ns, fn)
        heapq.heappush(self._timers, (when_ns, next(self._seq), t))
        return t

    def call_later(self, delay_ns, fn):
        return self.call_at(now_ns() + delay_ns, fn)

    # running ----------------------------------------------------------
    def stop(self):
        self._stopping = True

    def handle_signals(self, *signums):
        signal.set_wakeup_fd(self._wake_w.fileno(), warn_on_full_buffer=False)
        for s in signums:
            signal.signal(s, lambda *_: self.stop())

    def _on_wake(self, mask):
        try:
            while self._wake_r.recv(64):
                pass
        except BlockingIOError:
            pass

    def run(self):
        while not self._stopping:
            timeout = None
            while self._timers and self._timers[0][2].cancelled:
                heapq.heappop(self._timers)
            if self._timers:
                timeout = max(0, self._timers[0][0] - now_ns()) / 1e9
            for key, mask in self.sel.select(timeout):
                # An earlier callback of this round may have dropped or
                # changed this watch.
                try:
                    cur = self.sel.get_key(key.fileobj)
                except (KeyError, ValueError):
                    continue
                if mask & cur.events:
                    cur.data(mask & cur.events)
                if self._stopping:
                    return
            now = now_ns()
            while self._timers and self._timers[0][0] <= now:
                _, _, t = heapq.heappop(self._timers)
                if not t.cancelled:
                    t.fn()
                if self._stopping:
                    return

    def close(self):
        signal.set_wakeup_fd(-1)
        self.sel.close()
        self._wake_r.close()
        self._wake_w.close()
