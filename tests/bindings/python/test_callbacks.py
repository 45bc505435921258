"""Every callback the package offers, with the host doing the worst it can inside it: close the line, make
another call on it, raise, or have another thread close the line meanwhile. The modem log runs inside the
library's call, on the caller's thread; the progress callback (the end of a transfer included) on a thread
of its own. This file also runs under the address and the thread sanitizer, so that a record freed under a
call, or two calls that overlap on one handle, are reported."""
import threading

import pytest

import quelto
from conftest import MODEM_COM, slow

DATA = bytes(range(256)) * 4
BUSY = "modem init is running: the line takes no call from inside its callback"


# ---- the modem log: inside the library's call ---------------------------------
def test_a_close_inside_the_modem_log_waits_until_the_call_has_returned(fresh_modem):
    line = quelto.Line.com(MODEM_COM)
    seen = []

    def log(text):
        seen.append(line.closed)
        line.close()
    line.modem_log = log
    line.modem_init("ATZ", limit_ms=2000)  # ends as it would have: the modem said OK on the open port
    assert seen[0] is False and all(seen[1:]) and len(seen) >= 3  # the command, its echo, OK
    assert line.closed
    with pytest.raises(ValueError, match="closed line"):
        line.poll(1)
    quelto.Line.com(MODEM_COM).close()  # the port was let go


NESTED = [
    ("poll", lambda line: line.poll(1)),
    ("modem init", lambda line: line.modem_init("ATZ")),
    ("modem command", lambda line: line.modem_command("AT")),
    ("read a modem line", lambda line: line.modem_read_line()),
    ("download", lambda line: line.download(1, "N.DAT", b"data")),
    ("disconnect", lambda line: line.disconnect()),
    ("reply wait", lambda line: line.set_reply_wait(100)),
    ("list", lambda line: list(line.files(1))),
]


@pytest.mark.parametrize("name, call", NESTED, ids=[n for n, _ in NESTED])
def test_another_call_inside_the_modem_log_is_refused(fresh_modem, name, call):
    with quelto.Line.com(MODEM_COM) as line:
        line.modem_log = lambda text: call(line)
        with pytest.raises(quelto.LineBusy, match="COM%d: %s" % (MODEM_COM, BUSY)):
            line.modem_init("ATZ", limit_ms=2000)
        assert [c["line"] for c in fresh_modem.json("commands")] == ["ATZ"]  # nothing else reached the modem
        line.modem_log = None
        line.modem_init("ATZ")  # the line goes on
        assert line.last_failure == "" or "ATZ" not in line.last_failure


def test_a_close_from_another_thread_while_the_modem_log_runs_waits_for_the_call(fresh_modem):
    line = quelto.Line.com(MODEM_COM)
    inside, seen = threading.Event(), []

    def log(text):
        seen.append(line.closed)
        if not inside.is_set():
            inside.set()
            closer.join(0.3)  # the close has begun on the other thread, and waits
    line.modem_log = log
    closer = threading.Thread(target=lambda: inside.wait(10) and line.close())
    closer.start()
    line.modem_init("ATZ", limit_ms=2000)
    closer.join(10)
    assert seen and not any(seen) and line.closed


def test_a_close_inside_the_log_of_the_hang_up_that_close_makes(fresh_modem):
    fresh_modem.command("dial 5551234 connect:2400")
    lines = []
    line = quelto.Line.modem(MODEM_COM, "5551234", log=lambda text: lines and lines[0].close())
    lines.append(line)
    line.close()
    assert line.closed
    assert fresh_modem.command("state") == "command"  # hung up all the same
    quelto.Line.com(MODEM_COM).close()


def test_a_log_that_raises_in_the_hang_up_of_close_still_lets_the_line_close(fresh_modem):
    fresh_modem.command("dial 5551234 connect:2400")
    closing = []

    def log(text):
        if closing:
            raise RuntimeError("the log failed")
    line = quelto.Line.modem(MODEM_COM, "5551234", log=log)
    closing.append(True)
    with pytest.raises(RuntimeError, match="the log failed"):
        line.close()
    assert line.closed and fresh_modem.command("state") == "command"
    quelto.Line.com(MODEM_COM).close()


# ---- the progress callback: on a thread of its own ------------------------------
def start_another(line, transfer):
    line.download(1, "TWO.DAT", b"second")


def fail(line, transfer):
    raise RuntimeError("the callback failed")


# (what the callback does once the transfer is under way, what wait() raises, the state it ends in)
IN_PROGRESS = [
    ("close the line", lambda line, transfer: line.close(), None, quelto.TransferState.NONE),
    ("stop", lambda line, transfer: transfer.stop(), None, quelto.TransferState.NONE),
    ("wait", lambda line, transfer: transfer.wait(60), None, quelto.TransferState.FINISHED),
    ("poll", lambda line, transfer: line.poll(1), quelto.LineBusy, quelto.TransferState.FINISHED),
    ("start another", start_another, None, quelto.TransferState.NONE),
    ("raise", fail, RuntimeError, quelto.TransferState.FINISHED),
]


@pytest.mark.parametrize("name, act, raised, state", IN_PROGRESS, ids=[c[0] for c in IN_PROGRESS])
def test_the_progress_callback_acting_on_its_line_while_the_transfer_runs(tcp, name, act, raised, state):
    slow(tcp.sim)
    with tcp.open() as line:
        started, done = [], threading.Event()

        def progress(p):
            if p.done > 0 and not done.is_set():
                done.set()
                act(line, started[0])
        started.append(line.download(1, "ONE.DAT", DATA, progress=progress))
        transfer = started[0]
        if raised is None:
            assert transfer.wait(60) is True
        else:
            with pytest.raises(raised):
                transfer.wait(60)
        assert done.is_set() and transfer.progress().state == state
    assert line.closed


# What the callback does when it is called with the end.
AT_THE_END = [
    ("close the line", lambda line: line.close()),
    ("poll", lambda line: line.poll(1)),
    ("start another", lambda line: line.download(1, "TWO.DAT", b"second").wait(60)),
]


@pytest.mark.parametrize("name, act", AT_THE_END, ids=[c[0] for c in AT_THE_END])
def test_the_progress_callback_acting_on_its_line_at_the_end(tcp, name, act):
    with tcp.open() as line:
        ends = []

        def progress(p):
            if p.state != quelto.TransferState.RUNNING:
                ends.append(p.state)
                act(line)
        assert line.download(1, "ONE.DAT", DATA, progress=progress).wait(60) is True
        assert ends == [quelto.TransferState.FINISHED]


def test_a_close_from_another_thread_while_the_progress_callback_runs(tcp):
    slow(tcp.sim)
    line = tcp.open()
    inside, closed, after, started = threading.Event(), threading.Event(), [], []

    def progress(p):
        if not inside.is_set():
            inside.set()
            closed.wait(10)
            # The record is gone: every use of the line from here must see a closed line.
            after.append((started[0].progress().state, line.last_failure, line.closed))
            with pytest.raises(ValueError, match="closed line"):
                line.poll(1)
    started.append(line.download(1, "ONE.DAT", DATA, progress=progress))
    assert inside.wait(10)
    line.close()
    closed.set()
    assert started[0].wait(10) is True
    assert after == [(quelto.TransferState.NONE, "", True)]
