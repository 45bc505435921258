"""A line's life, its links, and the exchanges on it, as a Python programmer uses them: answers come back
as values, failures as exceptions that say why."""
import gc
import os

import pytest

import quelto
from conftest import COM_DIR, TERMINAL_COM


# ---- lifecycle ------------------------------------------------------------
def test_a_context_manager_closes_the_line_and_a_closed_line_refuses_calls(link):
    with link.open() as line:
        assert not line.closed
    assert line.closed
    with pytest.raises(ValueError, match="closed line"):
        line.poll(1)
    line.close()  # again: nothing happens
    # Closed means disconnected: the next line gets the port (it is opened exclusively) or a new connection.
    with link.open() as again:
        assert again.poll(1) is None


def test_a_dropped_line_lets_go_of_its_port(terminals):
    line = quelto.Line.com(TERMINAL_COM)
    with pytest.raises(quelto.LinkFailure, match="COM%d" % TERMINAL_COM):
        quelto.Line.com(TERMINAL_COM)  # opened exclusively
    del line
    gc.collect()
    quelto.Line.com(TERMINAL_COM).close()


def test_disconnect_and_connect_again(link):
    with link.open() as line:
        line.disconnect()
        link.sim.command("queue 1 " + b"after".hex())
        line.connect()
        assert line.poll(1) == b"after"


# ---- the link ---------------------------------------------------------------
@pytest.mark.parametrize("make, error, words", [
    (lambda: quelto.Line.com(TERMINAL_COM, baud=1234), ValueError, "baud 1234"),
    (lambda: quelto.Line.com(TERMINAL_COM, parity="M"), ValueError, "parity"),
    (lambda: quelto.Line.com(TERMINAL_COM, stop_bits=3), ValueError, "stop_bits"),
    (lambda: quelto.Line.com(0), ValueError, "port 0: out of range; a COM port number is 1 to 255"),
    (lambda: quelto.Line.com(256), ValueError, "port 256: out of range"),   # its low 8 bits would be COM0
    (lambda: quelto.Line.com(9), quelto.LinkFailure, "open COM9 = %s/com9: No such file" % COM_DIR),
    (lambda: quelto.Line.tcp("127.0.0.1", "no digits"), quelto.Refused, "set up tcp 127.0.0.1:no digits"),
    (lambda: quelto.Line.tcp("127.0.0.1", 70000), ValueError, "port 70000: out of range; a TCP port is 1 to 65535"),
    (lambda: quelto.Line.tcp(b"127.0.0.1", 1), quelto.LinkFailure, "connect to 127.0.0.1:1: Connection refused"),
    # A host that cannot be found is the link's failure, not a setting refused.
    (lambda: quelto.Line.tcp("no.such.host.invalid", 4001), quelto.LinkFailure,
     "set up tcp no.such.host.invalid:4001: look up the host no.such.host.invalid: host not found"),
])
def test_a_line_that_cannot_be_set_up_or_opened_says_why(make, error, words):
    with pytest.raises(error) as caught:
        make()
    assert words in str(caught.value)


def test_a_failure_carries_the_system_error():
    with pytest.raises(quelto.LinkFailure) as caught:
        quelto.Line.tcp("127.0.0.1", 1)
    e = caught.value
    assert (e.code, e.errno) == (None, 111)
    assert e.reason.startswith("connect to 127.0.0.1:1: Connection refused (error 111) at ")


def test_texts_may_be_str_or_bytes_and_data_must_be_bytes(tcp):
    port = tcp.sim.ready["line"]
    for host, port_text in (("127.0.0.1", port), (b"127.0.0.1", port.encode()), ("127.0.0.1", int(port))):
        with quelto.Line.tcp(host, port_text) as line:
            assert line.esc_l(1, "NAME.DAT") is True       # a name as str
            assert line.esc_l(1, b"NAME.DAT") is True      # and as bytes
            with pytest.raises(TypeError, match="bytes-like, not str"):
                line.esc_b(1, "AB")
            with pytest.raises(ValueError, match="zero byte"):
                line.esc_l(1, "A\0B")
            assert line.esc_b(1, bytearray(b"AB")) == 0 and line.esc_b(1, memoryview(b"AB")) == 0
    names = [r["data"] for r in tcp.sim.requests() if r["kind"] == "esc" and r["cmd"] == "L"]
    assert names == [b"NAME.DAT".hex()] * 6


# ---- exchanges ----------------------------------------------------------------
def test_poll_returns_the_record_or_none(line, link):
    for record in (b"Hello", b"n=17\r\n\xe9"):
        link.sim.command("queue 1 " + record.hex())
    assert line.poll(1) == b"Hello"
    line.nak(1)
    assert line.poll(1) == b"Hello"  # sent again after the NAK
    line.ack(1)
    assert line.poll(1) == b"n=17\r\n\xe9"
    line.ack(1)
    assert line.poll(1) is None
    assert link.sim.kinds() == ["poll", "nak", "poll", "ack", "poll", "ack", "poll"]


# (call, script for terminal 1 or None, what comes back)
ANSWERS = [
    (lambda l: l.bell(1), None, None),
    (lambda l: l.esc_0(1, b"\x00x"), None, True),
    (lambda l: l.esc_0(1, b"x"), "esc:0 nak", False),
    (lambda l: l.esc_a(1), "esc:A nak", False),
    (lambda l: l.esc_h(1), None, True),
    (lambda l: l.esc_n(1, 7), None, True),
    (lambda l: l.esc_b(1, b"AB"), None, 0),
    (lambda l: l.esc_c(1, b"AB"), "esc:C flag C 1", 1),
    (lambda l: l.esc_e(1, b""), None, 0),
    (lambda l: l.esc_o(1, b"x"), "esc:O flag O 1", 1),
    (lambda l: l.esc_v(1, b"x"), None, 0),
    (lambda l: l.esc_x(1, b"x"), "esc:X flag X 1", 1),
    (lambda l: l.esc_k(1, 200), "esc:K flag K 1", 1),
    (lambda l: l.esc_m(1, bytes(range(14))), None, 0),
    (lambda l: l.esc_5(1, 3), None, None),          # answered ACK: no flag
    (lambda l: l.esc_5(1, 3), "esc:5 flag 5 1", 1),
    (lambda l: l.esc_p(1, b"12345678"), None, True),
    (lambda l: l.esc_p(1, b"1"), "esc:P nak", False),
    (lambda l: l.esc_9(1, b"\x00A\xe9\\"), None, b"\x00A\xe9\\"),
    (lambda l: l.esc_d(1), None, b""),
    (lambda l: l.esc_g(1), None, b"123456"),
    (lambda l: l.esc_i(1), None, b"00"),
    (lambda l: l.esc_i(1), "esc:I escframe I 0141", None),  # the special answer
    (lambda l: l.esc_j(1, b"qq"), None, (0, b"qq")),
    (lambda l: l.esc_j(1, b"q"), "esc:J escframe J 02414243", (2, b"ABC")),
    (lambda l: l.esc_r(1), "esc:R escframe R 52", b"R"),
    (lambda l: l.esc_t(1, b"\x01stored"), None, 0),
    (lambda l: l.dbg(1, b"A"), None, True),                       # ESC A answered ACK
    (lambda l: l.dbg(1, b"R"), "esc:R escframe R 7879", b"\x1bRxy"),
    (lambda l: l.version(1), None, b"KV460/KV480 "),  # a terminal without a version text that answers the bell
]


def test_answers_are_values(line, link):
    for call, script, expected in ANSWERS:
        if script is not None:
            link.sim.command("reply 1 " + script)
        assert call(line) == expected, script


def test_written_data_reads_back(line):
    assert line.esc_t(1, b"\x01\x80data") == 0
    assert line.esc_t_read(1, 6) == b"\x01\x80data"
    with pytest.raises(quelto.BadReply):
        line.esc_t_read(1, 5)  # the terminal holds another number


def test_the_version_of_a_terminal(line, link):
    link.sim.command("model 1 version QV-2.1 rev 7")
    assert line.version(1) == b"QV-2.1 rev 7"


# (call, simulator command, the exception, the code, words of the library's reason or None for none)
FAILURES = [
    (lambda l: l.bell(9), None, quelto.NoReply, 0x82, "bell to terminal 9: no valid reply within 300 ms"),
    (lambda l: l.poll(1), "reply 1 poll ack", quelto.BadReply, 0x80,  # a lone ACK is no answer to a poll
     "poll to terminal 1: the reply did not fit the command"),
    (lambda l: l.esc_b(1, b"x"), "reply 1 esc:B ack", quelto.NoReply, 0x82, "ESC B to terminal 1"),
    (lambda l: l.version(1), "model 1 silent", quelto.NoReply, 0x82, "to terminal 1: no valid reply"),
    (lambda l: l.esc_b(1, bytes(250)), None, quelto.DataTooLong, 0x81,
     "ESC B to terminal 1: the data does not fit in one frame: nothing was sent"),
    (lambda l: l.esc_0(1, bytes(300)), None, quelto.DataTooLong, 0x81, None),  # more than its 8-bit count: never sent to the library
    (lambda l: l.esc_9(1, b"\x00" * 125), None, quelto.DataTooLong, 0x81,  # 250 once escaped
     "ESC 9 to terminal 1: the data does not fit in one frame"),
    (lambda l: l.esc_y_fetch(1), None, quelto.BadReply, 0x80,  # no transfer open
     "ESC Y to terminal 1: refused before anything was sent"),
]


def test_failures_raise_with_the_code_its_words_and_the_reason(line, link):
    for call, script, error, code, reason in FAILURES:
        if script is not None:
            link.sim.command(script)
        link.sim.command("clear")
        with pytest.raises(error) as caught:
            call(line)
        e = caught.value
        assert isinstance(e, quelto.QueltoError)
        assert (e.code, e.family) == (code, quelto.Family.STATUS)
        assert e.text == quelto.result_words(quelto.Family.STATUS, code) and e.text in str(e)
        if reason is None:
            # Not noted by the library: an older failure in the record is not this call's.
            assert e.reason == ""
        else:
            assert reason in e.reason and e.reason in str(e)
        if code == 0x81:
            assert isinstance(e, ValueError)
            assert link.sim.kinds() == []  # nothing was sent


def test_the_same_failure_again_within_a_second_has_its_own_reason(line, link):
    # The library's line carries the time to the second: three in a row read alike, yet each is its call's.
    reasons = []
    for _ in range(3):
        with pytest.raises(quelto.NoReply) as caught:
            line.bell(9)
        reasons.append(caught.value.reason)
        assert caught.value.kind == quelto.FailureKind.NO_REPLY
    assert all("bell to terminal 9: no valid reply within 300 ms" in r for r in reasons), reasons
    # A success between notes nothing: the failure before it is not the next call's.
    assert line.poll(1) is None
    with pytest.raises(quelto.DataTooLong) as caught:
        line.esc_0(1, bytes(300))  # refused by the package, before the library sees it
    assert caught.value.reason == ""


def test_a_closed_connection_is_a_link_failure(tcp):
    with tcp.open() as line:
        tcp.sim.command("reply 1 poll silence close")
        with pytest.raises(quelto.LinkFailure) as caught:
            line.poll(1)
        assert caught.value.code == 0x83
        assert "poll to terminal 1" in caught.value.reason


# One rule for each kind of number, the tool's: (the call, the argument, what was given, the rule's words).
NUMBERS = [
    (lambda l: quelto.Line.tcp("127.0.0.1", 0), "port 0", "a TCP port is 1 to 65535"),
    (lambda l: quelto.Line.tcp("127.0.0.1", "0"), "port 0", "a TCP port is 1 to 65535"),  # its digits alike
    (lambda l: quelto.Line.tcp("127.0.0.1", 4001, timeout_ms=0), "timeout_ms 0", "a wait in milliseconds is 1 to"),
    (lambda l: quelto.Line.modem(TERMINAL_COM, "1", tries=0), "tries 0", "a number of tries is 1 to 65535"),
    (lambda l: quelto.Line.modem(TERMINAL_COM, "1", dial_limit_ms=0), "dial_limit_ms 0", "a wait in milliseconds"),
    (lambda l: quelto.reset_adapter("127.0.0.1", 0), "port 0", "a TCP port is 1 to 65535"),
    (lambda l: quelto.reset_adapter("127.0.0.1", 23, timeout_ms=0), "timeout_ms 0", "a wait in milliseconds"),
    (lambda l: l.poll(-1), "address -1", "a terminal address is 0 to 255"),
    (lambda l: l.poll(256), "address 256", "a terminal address is 0 to 255"),
    (lambda l: l.esc_k(1, 256), "value 256", "a byte value is 0 to 255"),
    (lambda l: l.esc_t_read(1, 0), "count 0", "a count of bytes for ESC T is 1 to 255"),
    (lambda l: l.esc_t_read(1, 999), "count 999", "a count of bytes for ESC T is 1 to 255"),
    (lambda l: l.recv(0), "count 0", "a count of bytes is 1 to 65535"),
    (lambda l: l.recv(1, limit_ms=0), "limit_ms 0", "a wait in milliseconds is 1 to 4294967295"),
    (lambda l: l.send(b"x", limit_ms=0), "limit_ms 0", "a wait in milliseconds"),
    (lambda l: l.modem_init(limit_ms=0), "limit_ms 0", "a wait in milliseconds"),
    (lambda l: l.modem_dial("1", tries=0), "tries 0", "a number of tries"),
    (lambda l: l.set_reply_wait(-1), "ms -1", "a wait in milliseconds (0: the default) is 0 to 4294967295"),
    (lambda l: l.download(1, "N", b"x", retries=70000), "retries 70000", "a number of further tries is 0 to 65535"),
    (lambda l: l.download(1, "N", b"x", reply_timeout_ms=-1), "reply_timeout_ms -1", "(0: the default)"),
    (lambda l: l.upload(1, "N", size=-1), "size -1", "a size in bytes is 0 to 4294967295"),
]


@pytest.mark.parametrize("call, given, rule", NUMBERS, ids=[n[1] + " " + n[2] for n in NUMBERS])
def test_every_number_has_its_rule_and_the_error_names_it(tcp, call, given, rule):
    with tcp.open() as line:
        tcp.sim.command("clear")
        with pytest.raises(ValueError) as caught:
            call(line)
        assert str(caught.value).startswith(given + ": out of range; ") and rule in str(caught.value)
        assert tcp.sim.kinds() == []  # nothing went on the line


def test_addresses_and_values_are_checked_not_cut(line, link):
    # The library uses the low 8 bits: 257 would poll terminal 1.
    for bad in (-1, 256, 257):
        with pytest.raises(ValueError, match="address"):
            line.poll(bad)
    with pytest.raises(ValueError, match="value"):
        line.esc_k(1, 256)
    with pytest.raises(ValueError, match="14 bytes"):
        line.esc_m(1, b"short")  # the library reads 14 bytes whatever it is given
    assert link.sim.kinds() == []


def test_raw_bytes_and_the_reply_wait(line, link):
    link.sim.command("reply 1 poll raw 0241424303")
    line.send(b"\x02\x81")
    assert line.recv(5, 1000) == b"\x02ABC\x03"
    assert line.recv(1, 50) == b""  # nothing more within the limit
    assert line.set_reply_wait(500) == 300
    assert line.set_reply_wait(0) == 500
    assert link.sim.command("rx") == "0281"


def test_the_file_transfer_commands_by_hand(line, link):
    assert line.esc_l(1, "HAND.DAT") is True
    line.ack(1)
    assert line.esc_y_send(1, b"\x00\x01block") is True
    assert line.esc_z(1) is True
    assert link.sim.command("getfile 1 " + b"HAND.DAT".hex()) == b"\x00\x01block".hex()
    link.sim.command("putfile 1 %s %s" % (b"UP".hex(), b"up data".hex()))
    assert line.esc_u(1, "UP") is True
    line.ack(1)
    got = b""
    while (block := line.esc_y_fetch(1)) is not None:
        got += block
        line.ack(1)
    assert got == b"up data"


def test_escaping():
    raw = bytes.fromhex("415c0de9dc7f80a05c00ff")
    wire = quelto.encode(raw)
    assert wire.hex() == "415c5c5c8d5c69dc7f805c205c5c5c805c7f"
    assert quelto.decode(wire) == raw
    assert quelto.encode(b"") == b""
    with pytest.raises(ValueError, match="malformed"):
        quelto.decode(b"AB\\")
    with pytest.raises(ValueError, match="255"):
        quelto.encode(bytes(256))  # the library's count is 8 bits: 256 would be 0


def test_result_words():
    assert quelto.result_words(quelto.Family.MODEM, 4) == "NO CARRIER"
    assert quelto.result_words(quelto.Family.STATUS, 0x55) == "unknown exchange status 0x55"
    assert quelto.Status(0x82) is quelto.Status.NO_REPLY


def test_the_flat_declarations_stay(line):
    # Code written against the header: one ctypes function per export, the records, the constants.
    lib = quelto.load(os.environ["QUELTO_LIB"])
    assert lib.has("Quelto_ResultText") and not lib.missing
    assert quelto.QUELTO_NO_REPLY == 0x82 and quelto.QUELTO_TRANSFER_FINISHED == 2
    assert quelto.DECLARATIONS["Quelto_POLL"][1][0] is quelto._flat.Handle


def test_the_modules_of_the_package_import_one_way():
    # _flat <- _results <- _transfer <- _line <- __init__: a module imports only those before it.
    import ast
    order = ["_flat", "_results", "_transfer", "_line", "__init__"]
    folder = os.path.dirname(quelto.__file__)
    for i, name in enumerate(order):
        with open(os.path.join(folder, name + ".py")) as f:
            tree = ast.parse(f.read())
        imported = set()
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom) and node.level == 1:  # from .x import y, from . import x
                imported |= {node.module} if node.module else {alias.name for alias in node.names}
        assert imported <= set(order[:i]), (name, imported - set(order[:i]))
