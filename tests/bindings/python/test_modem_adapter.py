"""The modem steps against the modem simulator on a pty as a COM port, and the adapter reset against the
adapter simulator on ports 23 and 80 of a loopback address of its own."""
import time

import pytest

import quelto
from conftest import ADAPTER, MODEM_COM


def test_a_modem_line_dials_reaches_the_terminals_and_hangs_up_on_close(fresh_modem):
    fresh_modem.command("dial 5551234 connect:2400")
    fresh_modem.terminals.command("queue 1 " + b"via the modem".hex())
    log = []
    with quelto.Line.modem(MODEM_COM, "555-1234", log=log.append) as line:
        assert fresh_modem.command("state") == "data"
        assert line.poll(1) == b"via the modem"
        line.ack(1)
    assert fresh_modem.command("state") == "command"  # hung up
    lines = [c["line"] for c in fresh_modem.json("commands")]
    assert lines == ["ATZ", "ATDT555-1234", "ATH0"]
    # Each line with its direction, as the tool shows it: the command, then the modem's echo of it.
    assert [str(entry) for entry in log[:3]] == ["-> ATZ", "<- ATZ", "<- OK"]
    assert quelto.ModemLine(False, b"CONNECT 2400") in log and quelto.ModemLine(True, b"ATDT555-1234") in log
    assert [str(entry) for entry in log if entry.sent] == ["-> ATZ", "-> ATDT555-1234", "-> +++", "-> ATH0"]
    assert all(isinstance(entry.text, bytes) for entry in log)


def test_the_log_of_a_dial_that_tries_again(fresh_modem):
    fresh_modem.command("dial 5551234 busy")
    log = []
    with quelto.Line.com(MODEM_COM) as line:
        line.modem_log = log.append
        with pytest.raises(quelto.ModemError):
            line.modem_dial("5551234", tries=1, limit_ms=2000)
        assert [str(entry) for entry in log if entry.sent] == ["-> ATDT5551234", "-> AT"]
        assert "<- BUSY" in [str(entry) for entry in log] and "<- AT" in [str(entry) for entry in log]


def test_a_modem_that_does_not_say_ok_raises_with_its_answer(fresh_modem):
    fresh_modem.command("reply ATZ error")
    with pytest.raises(quelto.ModemError) as caught:
        quelto.Line.modem(MODEM_COM, "5551234")
    assert "modem init ATZ: it answered ERROR" in caught.value.reason
    assert "modem init on COM%d" % MODEM_COM in str(caught.value)
    # The line was closed: the port opens again.
    quelto.Line.com(MODEM_COM).close()


def test_the_modem_steps_by_hand(fresh_modem):
    with quelto.Line.com(MODEM_COM) as line:
        line.modem_command(b"AT")
        assert line.modem_read_line() == (quelto.ModemResult.NONE, b"AT")       # the echo
        assert line.modem_read_line() == (quelto.ModemResult.OK, b"OK")
        assert line.modem_read_line() == (quelto.ModemResult.NONE, b"")         # nothing more
        started = time.monotonic()
        assert line.modem_wait_for_call(limit_ms=1000) is False                 # no ring
        assert time.monotonic() - started < 5


def test_an_exception_in_the_log_comes_out_once_the_call_is_over(fresh_modem):
    def log(text):
        raise RuntimeError("the log failed at %s" % (text,))
    with quelto.Line.com(MODEM_COM) as line:
        line.modem_log = log
        with pytest.raises(RuntimeError, match="the log failed at -> ATZ"):
            line.modem_init("ATZ")
        line.modem_log = None
        line.modem_init("ATZ")


def test_the_adapter_restarts_through_its_console_and_its_page(adapter):
    adapter.command("reset")
    adapter.command("clear")
    assert quelto.reset_adapter(ADAPTER) is None
    assert quelto.reset_adapter(ADAPTER, "80", timeout_ms=2000) is None
    assert adapter.json("status")["reboots"] == 2


@pytest.mark.parametrize("fault, port, error, code", [
    ("listen console off", 23, quelto.LinkFailure, quelto.ResetResult.CONNECT_FAILED),
    ("fault page as=error", 80, quelto.BadReply, quelto.ResetResult.UNEXPECTED_PAGE),
    ("fault greeting silent", 23, quelto.NoReply, quelto.ResetResult.EXCHANGE_FAILED),
])
def test_an_adapter_reset_that_fails_says_how(adapter, fault, port, error, code):
    adapter.command("reset")
    adapter.command(fault)
    with pytest.raises(error) as caught:
        quelto.reset_adapter(ADAPTER, port, timeout_ms=500)
    assert (caught.value.code, caught.value.family) == (code, quelto.Family.RESET)
    assert "reset the adapter at %s port %d: %s" % (ADAPTER, port, caught.value.text) in str(caught.value)


def test_an_adapter_port_that_is_neither_23_nor_80_is_refused_at_once():
    started = time.monotonic()
    with pytest.raises(quelto.Refused) as caught:
        quelto.reset_adapter("127.0.0.1", 8080)
    assert caught.value.code == quelto.ResetResult.BAD_PORT
    assert time.monotonic() - started < 1
