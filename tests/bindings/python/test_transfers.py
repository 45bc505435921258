"""Background transfers: progress, stop, wait and the callback; failures with the library's reason; and the
memory a worker reads or fills, which must outlive the Transfer object (this file also runs under the
address sanitizer, with Python's own allocations made by malloc, so that memory freed under the worker is
reported)."""
import gc
import os
import subprocess
import sys
import threading
import time
import warnings

import pytest

import quelto
from conftest import ROOT, slow

DATA = bytes(range(256)) * 2 + b"tail of the file\r\n"


def stored(sim, name):
    return bytes.fromhex(sim.command("getfile 1 " + name.encode().hex()).replace("-", ""))


def test_a_download_from_memory_with_progress(line, link):
    seen = []
    transfer = line.download(1, "MEM.DAT", DATA, progress=seen.append)
    assert transfer.wait(60) is True
    assert transfer.progress() == quelto.Progress(quelto.TransferState.FINISHED, len(DATA), len(DATA))
    assert stored(link.sim, "MEM.DAT") == DATA
    # The callback saw the counters grow, and the end last.
    assert seen[-1].state == quelto.TransferState.FINISHED
    assert [p.done for p in seen] == sorted(p.done for p in seen)
    # Until the worker has opened its source, the library counts one block to deliver.
    assert all(p.total == len(DATA) or p == (quelto.TransferState.RUNNING, 0, 120) for p in seen)
    assert transfer.error is None and transfer.data == b""


def test_host_files_both_ways_and_an_upload_into_memory(tcp, tmp_path):
    source = tmp_path / "out.bin"
    source.write_bytes(DATA)
    tcp.sim.command("putfile 1 %s %s" % (b"LOG".hex(), (DATA * 2).hex()))
    with tcp.open() as line:
        assert line.download(1, b"FILE.DAT", source).wait(60)          # an os.PathLike
        assert stored(tcp.sim, "FILE.DAT") == DATA
        assert line.download(1, "BYNAME.DAT", path=str(source)).wait(60)  # a path as text, by its keyword
        assert stored(tcp.sim, "BYNAME.DAT") == DATA
        # A plain str could be data or a path: refused, saying which to use; nothing goes on the line.
        tcp.sim.command("clear")
        with pytest.raises(TypeError, match=r"give data as bytes \('hello world'.encode\(\)\), a host file as "
                                            r"path='hello world' or as a pathlib.Path"):
            line.download(1, "X", "hello world")
        with pytest.raises(TypeError, match="one of them"):
            line.download(1, "X", b"data", path=str(source))
        with pytest.raises(TypeError, match="one of them"):
            line.download(1, "X")
        assert tcp.sim.kinds() == []
        target = tmp_path / "in.bin"
        target.write_bytes(b"x" * 5000)                                 # longer: cut to what arrives
        assert line.upload(1, "LOG", str(target)).wait(60)
        assert target.read_bytes() == DATA * 2
        into_memory = line.upload(1, "LOG", size=4096)
        assert into_memory.wait(60)
        assert into_memory.data == DATA * 2
        assert into_memory.progress().done == len(DATA) * 2


# (simulator commands, how the transfer starts, the exception, the state, words of the reason)
FAILED = [
    (["reply 1 esc:L nak"], lambda l, p: l.download(1, "N.DAT", DATA), quelto.Refused, 0x81,
     "ESC L to terminal 1: the terminal refused it (NAK)"),
    # The same state when the terminal does not answer the start at all: that is no reply, not a refusal.
    (["sticky 1 esc:L silence"], lambda l, p: l.download(1, "N.DAT", DATA, retries=1, reply_timeout_ms=200),
     quelto.NoReply, 0x81, "ESC L to terminal 1: no valid reply within 200 ms"),
    (["sticky 1 esc:U silence"], lambda l, p: l.upload(1, "LOG", retries=0, reply_timeout_ms=200),
     quelto.NoReply, 0x81, "ESC U to terminal 1: no valid reply within 200 ms"),
    ([], lambda l, p: l.download(1, "N.DAT", p / "missing"), quelto.HostFailure, 0x80,
     "open the host file %s: No such file or directory (error 2)"),
    (["fault 1 silent-block 2 always"], lambda l, p: l.download(1, "N.DAT", DATA, retries=1, reply_timeout_ms=200),
     quelto.NoReply, 0x82, "the block at byte 120"),
    (["putfile 1 4c4f47 " + DATA.hex()], lambda l, p: l.upload(1, "LOG", size=100), quelto.HostFailure, 0x80,
     "the block of 120 bytes at byte 0"),
]


def test_a_failed_transfer_raises_from_wait_with_the_reason(tcp, tmp_path):
    with tcp.open() as line:
        for commands, start, error, state, reason in FAILED:
            for c in commands:
                tcp.sim.command(c)
            transfer = start(line, tmp_path)
            with pytest.raises(error) as caught:
                transfer.wait(60)
            e = caught.value
            assert (e.code, e.family) == (state, quelto.Family.TRANSFER)
            assert transfer.error is e and transfer.progress().state == state
            assert (reason % (tmp_path / "missing") if "%s" in reason else reason) in e.reason, e
            assert str(transfer.what) in str(e)
            tcp.sim.command("reset")


def test_the_same_transfer_failure_twice_has_its_reason_each_time(tcp):
    with tcp.open() as line:
        tcp.sim.command("sticky 1 esc:L nak")
        for _ in range(2):
            with pytest.raises(quelto.Refused) as caught:
                line.download(1, "N.DAT", DATA).wait(60)
            assert "ESC L to terminal 1: the terminal refused it (NAK)" in caught.value.reason
            assert caught.value.kind == quelto.FailureKind.REFUSED


def test_a_download_whose_end_is_not_answered_finishes_with_a_warning(tcp):
    with tcp.open() as line:
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            confirmed = line.download(1, "A.DAT", DATA)
            assert confirmed.wait(60) is True and confirmed.unconfirmed is False
            assert seen == []
            tcp.sim.command("sticky 1 esc:Z silence")
            transfer = line.download(1, "Z.DAT", DATA, retries=1, reply_timeout_ms=200)
            assert transfer.wait(60) is True  # finished: terminals that never answer the end rely on it
            assert transfer.progress().state == quelto.TransferState.FINISHED and transfer.error is None
            assert transfer.unconfirmed is True
            transfer.wait(1)
        assert [w.category for w in seen] == [quelto.UnconfirmedEnd]  # once, when the end was first seen
        assert 'download of "Z.DAT" to terminal 1: ESC Z to terminal 1: ' in str(seen[0].message)
        assert "did not confirm the end of the file" in str(seen[0].message)


def test_a_transfer_that_does_not_start_is_refused(tcp):
    with tcp.open() as line:
        with pytest.raises(quelto.Refused, match="longer than 12 characters"):
            line.download(1, "THIRTEEN.CHAR", DATA)
        with pytest.raises(ValueError, match="retries"):
            line.download(1, "N", DATA, retries=70000)  # the library takes 16 bits
        assert tcp.sim.kinds() == []


def test_the_line_is_busy_while_a_transfer_runs_and_a_stop_from_another_thread_ends_it(tcp):
    slow(tcp.sim)
    with tcp.open() as line:
        transfer = line.download(1, "STOP.DAT", DATA * 4)
        with pytest.raises(quelto.LineBusy) as caught:
            line.poll(1)
        assert str(caught.value) == ('tcp 127.0.0.1:%s: download of "STOP.DAT" to terminal 1 is running: wait for it '
                                     'or stop it first' % tcp.sim.ready["line"])
        # Watchers on three threads, one waiter, one stop: the calls the library allows at once.
        states, ended = [], []
        watchers = [threading.Thread(target=lambda: [states.append(transfer.progress().state) for _ in range(20)])
                    for _ in range(3)]
        waiter = threading.Thread(target=lambda: ended.append(transfer.wait(60)))
        for t in watchers + [waiter]:
            t.start()
        time.sleep(0.3)
        stopped = transfer.stop()
        for t in watchers + [waiter]:
            t.join(60)
        assert stopped.state == quelto.TransferState.NONE and 0 < stopped.done < len(DATA) * 4
        assert ended == [True] and transfer.error is None
        assert set(states) <= {quelto.TransferState.RUNNING, quelto.TransferState.NONE}
        assert transfer.stop() == stopped          # stopping again changes nothing
        assert tcp.sim.kinds()[-1] == "esc" and tcp.sim.requests()[-1]["cmd"] == "Z"  # the file was ended
        assert line.poll(1) is None                # the line is free again


def test_a_new_transfer_stops_the_one_before(tcp):
    slow(tcp.sim)
    with tcp.open() as line:
        first = line.download(1, "ONE.DAT", DATA * 4)
        time.sleep(0.2)
        second = line.download(1, "TWO.DAT", DATA)
        assert first.progress().state == quelto.TransferState.NONE and first.wait(1)
        assert second.wait(60)
        assert stored(tcp.sim, "TWO.DAT") == DATA
        assert first.progress().state == quelto.TransferState.NONE  # not the second one's state


def test_closing_the_line_stops_its_transfer(tcp):
    slow(tcp.sim)
    line = tcp.open()
    transfer = line.download(1, "CLOSE.DAT", DATA * 4)
    time.sleep(0.2)
    line.close()
    assert transfer.progress().state == quelto.TransferState.NONE
    assert transfer.wait(1) is True


def churn():
    # Memory freed too early is handed out again and overwritten.
    for _ in range(200):
        junk = [bytes([i]) * 1100 for i in range(50)]
        del junk


def test_the_memory_of_a_dropped_transfer_lives_until_its_end(tcp):
    slow(tcp.sim)
    data = DATA * 2
    with tcp.open() as line:
        transfer = line.download(1, "KEPT.DAT", bytes(data))
        del transfer
        gc.collect()
        churn()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                line.bell(1)
                break
            except quelto.LineBusy:
                time.sleep(0.05)
        assert stored(tcp.sim, "KEPT.DAT") == data
        # An upload into memory that nobody holds is filled all the same, and closing the line lets it go.
        tcp.sim.command("putfile 1 %s %s" % (b"UP".hex(), data.hex()))
        line.upload(1, "UP", size=4096)
        gc.collect()
        churn()
    gc.collect()


def test_a_process_that_exits_with_a_transfer_running_stops_it_first(tcp):
    slow(tcp.sim)
    program = ("import time, quelto\n"
               "line = quelto.Line.tcp('127.0.0.1', %s)\n"
               "line.download(1, 'EXIT.DAT', bytes(range(256)) * 8)\n"
               "time.sleep(0.3)\n" % tcp.sim.ready["line"])
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "bindings", "python"))
    result = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    requests = tcp.sim.requests()
    assert [r["cmd"] for r in requests if r["kind"] == "esc"][-1] == "Z"  # stopped, and the file ended
