"""The modem: command mode, dialling and answering, data mode and its escape.

Input arrives from the host's line in chunks, each with one monotonic time;
bytes of one chunk share it. Output goes through one transmitter, so echo,
result lines and the far end's data leave in the order they were made.
"""

from collections import deque

import atparse
from evloop import now_ns
from line import Transmitter

CR, LF, BS, DEL, PLUS = 0x0D, 0x0A, 0x08, 0x7F, 0x2B

DEFAULT_OUTCOME = "connect:9600"
DEFAULT_RING_INTERVAL_MS = 1000


def result_line(text):
    return b"\r\n" + text.encode("latin-1") + b"\r\n"


class Pending:
    """A command line whose result has not gone out yet.

    Input that arrives meanwhile waits in held; for a dial or an answer it
    aborts the call instead, as a key pressed while a modem dials does.
    """

    def __init__(self, kind, timer=None):
        self.kind = kind        # "result", "dial" or "answer"
        self.timer = timer
        self.held = bytearray()

    def aborts(self):
        return self.kind in ("dial", "answer")


class Modem:
    def __init__(self, loop, line, remote, log, guard_ms):
        self.loop = loop
        self.out = Transmitter(loop, line, self.on_sent)
        self.remote = remote
        self.log = log
        self.guard_ms = guard_ms
        line.on_data = self._on_data
        remote.on_data = self._from_remote
        remote.on_drop = self._remote_dropped
        self.pending = None
        self.ring_timer = None
        self.escape_timer = None
        self.online = False
        self.reset()

    # control-side state -----------------------------------------------
    def reset(self):
        """Back to power-on: on hook, command mode, rules and logs gone."""
        self._cancel_pending()
        self._stop_ringing()
        self._hang_up()
        self.out.drop()
        self.default_delay_ms = 0
        self.line_delays = {}
        self.line_replies = {}      # line key -> deque of Outcome, used up
        self.line_sticky = {}       # line key -> Outcome
        self.dial_rules = {}
        self.default_dial = atparse.parse_outcome(DEFAULT_OUTCOME)
        self.answer_rule = atparse.parse_outcome(DEFAULT_OUTCOME)
        self.last_line = None
        self.cmdbuf = bytearray()
        self.overflow = False
        self._reset_settings()
        self.clear_logs()

    def _reset_settings(self):
        # What the host itself can change, and ATZ puts back.
        self.echo = True

    def clear_logs(self):
        self.rx_log = bytearray()
        self.rx_times = []
        self.tx_log = bytearray()
        self.tx_times = []
        self.commands = []

    def state(self):
        if self.pending is not None and self.pending.kind == "dial":
            return "dialing"
        if self.pending is not None and self.pending.kind == "answer":
            return "answering"
        if self.online:
            return "data" if self.data_mode else "connected"
        if self.ring_timer is not None:
            return "ringing"
        return "command"

    def say(self, text):
        self._send(result_line(text))

    def send_raw(self, data):
        self._send(data)

    def drop(self):
        """The far end went away: NO CARRIER, back to command mode on hook."""
        if not self.online:
            return False
        self._hang_up()
        self._write_log(now_ns(), "carrier lost")
        self.say("NO CARRIER")
        return True

    def ring(self, count, interval_ms):
        if self.online or self.pending is not None:
            return False
        self._stop_ringing()
        self._ring(count, interval_ms * 1_000_000)
        return True

    # logging ----------------------------------------------------------
    def _write_log(self, t, what):
        if self.log:
            self.log.write("%d.%09d %s\n" % (t // 10**9, t % 10**9, what))

    def on_sent(self, data, t):
        self.tx_log += data
        self.tx_times.extend([t, b] for b in data)
        self._write_log(t, "tx " + data.hex(" "))

    def _send(self, data):
        self.out.send([("bytes", bytes(data))])

    # input ------------------------------------------------------------
    def _on_data(self, data, t):
        self.rx_log += data
        self.rx_times.extend([t, b] for b in data)
        self._write_log(t, "rx " + data.hex(" "))
        if self.online and self.data_mode:
            self._data_in(data, t)
        else:
            self._command_in(data)

    def _command_in(self, data):
        # The echo of a chunk goes out as one write, ahead of any result,
        # since results leave from timers.
        self.echo_buf = bytearray()
        try:
            for i, b in enumerate(data):
                p = self.pending
                if p is None:
                    self._command_byte(b)
                elif p.aborts():
                    if b == LF:
                        continue
                    self._flush_echo()
                    self._abort_call()
                    return
                else:
                    p.held += data[i:]
                    return
        finally:
            self._flush_echo()

    def _flush_echo(self):
        if self.echo_buf:
            self._send(self.echo_buf)
            self.echo_buf = bytearray()

    def _command_byte(self, b):
        if self.echo:
            self.echo_buf.append(b)
        if b == CR:
            raw, overflow = bytes(self.cmdbuf), self.overflow
            self.cmdbuf.clear()
            self.overflow = False
            self._execute(raw.decode("latin-1"), overflow)
        elif b == LF:
            pass
        elif b in (BS, DEL):
            if self.cmdbuf:
                self.cmdbuf.pop()
        elif (b == ord("/") and self.cmdbuf[-1:].upper() == b"A"
              and atparse.find_at(self.cmdbuf.decode("latin-1")) < 0):
            # A/ repeats the last line at once, without a CR.
            self.cmdbuf.clear()
            self.overflow = False
            self._log_command("A/")
            if self.last_line is None:
                self._respond(["ERROR"], self.default_delay_ms)
            else:
                self._run(self.last_line)
        elif len(self.cmdbuf) < atparse.MAX_LINE:
            self.cmdbuf.append(b)
        else:
            self.overflow = True

    # command lines ----------------------------------------------------
    def _log_command(self, text):
        t = now_ns()
        self.commands.append({"t": t, "line": text})
        self._write_log(t, "command %r" % text)

    def _execute(self, text, overflow):
        at = atparse.find_at(text)
        if at < 0:
            if text.strip(" "):
                self._log_command(text)
                self._respond(["ERROR"], self.default_delay_ms)
            return
        line = text[at:]
        self._log_command(line)
        if overflow:
            self._respond(["ERROR"], self.default_delay_ms)
            return
        self.last_line = line
        self._run(line)

    def _delay_for(self, line, rule=None):
        if rule is not None and rule.delay_ms is not None:
            return rule.delay_ms
        return self.line_delays.get(atparse.line_key(line), self.default_delay_ms)

    def add_reply(self, line, outcome, sticky):
        key = atparse.line_key(line)
        if sticky:
            self.line_sticky[key] = outcome
        else:
            self.line_replies.setdefault(key, deque()).append(outcome)

    def _take_reply(self, line):
        # One-shot replies first, so that a test can override a sticky one once.
        key = atparse.line_key(line)
        q = self.line_replies.get(key)
        if q:
            return q.popleft()
        return self.line_sticky.get(key)

    def _run(self, line):
        scripted = self._take_reply(line)
        if scripted is not None:
            # A scripted line is not run: the modem only answers it.
            self._respond(scripted.lines, self._delay_for(line, scripted))
            return
        try:
            commands = atparse.split_commands(line[2:])
        except atparse.ParseError:
            self._respond(["ERROR"], self._delay_for(line))
            return
        for name, arg in commands:
            if name == "E" and arg in ("", "0", "1"):
                self.echo = arg == "1"
            elif name == "H" and arg in ("", "0"):
                self._hang_up()
            elif name == "H" and arg == "1":
                pass
            elif name == "Z" and arg in ("", "0"):
                self._hang_up()
                self._reset_settings()
                break
            elif name == "O" and arg in ("", "0"):
                if self.online:
                    self._respond([self._connect_text()], self._delay_for(line),
                                  then=self._enter_data_mode)
                else:
                    self._respond(["ERROR"], self._delay_for(line))
                return
            elif name == "D":
                self._dial(line, arg)
                return
            elif name == "A" and arg in ("", "0"):
                self._answer(line)
                return
            elif name in ("E", "H", "Z", "O", "A"):
                self._respond(["ERROR"], self._delay_for(line))
                return
            # Every other command is taken as it stands.
        self._respond(["OK"], self._delay_for(line))

    def _respond(self, lines, delay_ms, kind="result", then=None):
        """After the delay: then() (a call coming up, False if it cannot), then the lines."""
        p = Pending(kind)

        def fire():
            if self.pending is not p:
                return
            self.pending = None
            out = lines
            if then is not None and not then():
                # The call failed after all: its last word becomes NO CARRIER.
                out = lines[:-1] + ["NO CARRIER"]
            for text in out:
                self.say(text)
            if p.held:
                self._on_held(bytes(p.held))
        self.pending = p
        p.timer = self.loop.call_later(delay_ms * 1_000_000, fire)

    def _on_held(self, data):
        if self.online and self.data_mode:
            self._data_in(data, now_ns())
        else:
            self._command_in(data)

    def _cancel_pending(self):
        if self.pending is not None:
            self.pending.timer.cancel()
            self.pending = None

    def _abort_call(self):
        self._cancel_pending()
        self._write_log(now_ns(), "call aborted by input")
        self.say("NO CARRIER")

    # calls ------------------------------------------------------------
    def _connect_text(self):
        return "CONNECT " + self.speed if self.speed else "CONNECT"

    def _call(self, rule, line, kind):
        def up():
            # The far end must be reachable for the call to come up.
            if not self.remote.connect():
                self._write_log(now_ns(), "far end unreachable")
                return False
            self.online = True
            self.speed = rule.speed()
            self._write_log(now_ns(), "call up")
            self._enter_data_mode()
            return True
        if rule.connects:
            self._respond(rule.lines, self._delay_for(line, rule), kind, then=up)
        else:
            self._respond(rule.lines, self._delay_for(line, rule), kind)

    def _dial(self, line, dial):
        if self.online:
            self._respond(["ERROR"], self._delay_for(line))
            return
        self._stop_ringing()
        number = atparse.dial_number(dial)
        self._write_log(now_ns(), "dial %r" % number)
        self._call(self.dial_rules.get(number, self.default_dial), line, "dial")

    def _answer(self, line):
        if self.online:
            self._respond(["ERROR"], self._delay_for(line))
        elif self.ring_timer is None:
            # Nobody is calling: off hook, no carrier.
            self._respond(["NO CARRIER"], self._delay_for(line))
        else:
            self._stop_ringing()
            self._call(self.answer_rule, line, "answer")

    def _hang_up(self):
        if self.online:
            self.remote.disconnect()
            self._write_log(now_ns(), "on hook")
        self.online = False
        self.data_mode = False
        self.speed = ""
        self._cancel_escape()

    def _ring(self, left, interval_ns):
        def fire():
            if left > 0:
                self.say("RING")
                self._ring(left - 1, interval_ns)
            else:
                self.ring_timer = None
        # Ringing lasts one interval beyond the last RING.
        delay = 0 if left > 0 and self.ring_timer is None else interval_ns
        self.ring_timer = self.loop.call_later(delay, fire)

    def _stop_ringing(self):
        if self.ring_timer is not None:
            self.ring_timer.cancel()
            self.ring_timer = None

    # data mode --------------------------------------------------------
    def _enter_data_mode(self):
        self.data_mode = True
        # The silence before an escape counts from the CONNECT at the earliest.
        self.last_rx = now_ns()
        self.plus = 0
        return True

    def _data_in(self, data, t):
        guard = self.guard_ms * 1_000_000
        for b in data:
            if self.escape_timer is not None:
                # Anything after the third "+" within the guard time: data.
                self._cancel_escape()
            if b != PLUS:
                self.plus = 0
            elif self.plus and t - self.last_rx <= guard:
                self.plus += 1
            else:
                self.plus = 1 if t - self.last_rx >= guard else 0
            self.last_rx = t
            if self.plus == 3:
                self.escape_timer = self.loop.call_at(t + guard, self._escape)
        self.remote.send(data)

    def _cancel_escape(self):
        if self.escape_timer is not None:
            self.escape_timer.cancel()
            self.escape_timer = None
        self.plus = 0

    def _escape(self):
        self.escape_timer = None
        self.plus = 0
        self.data_mode = False
        self._write_log(now_ns(), "escape to command mode")
        self.say("OK")

    def _from_remote(self, data):
        if self.online and self.data_mode:
            self._send(data)
        else:
            self._write_log(now_ns(), "dropped from far end " + bytes(data).hex(" "))

    def _remote_dropped(self):
        if self.online:
            self.online = False
            self.data_mode = False
            self.speed = ""
            self._cancel_escape()
            self._write_log(now_ns(), "far end hung up")
            self.say("NO CARRIER")
