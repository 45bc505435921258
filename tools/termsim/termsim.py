#!/usr/bin/env python3
"""Terminal simulator: plays terminals on one multi-point line.

The line is a pty or a TCP listener; a control socket scripts the terminals
and reads back what went over the line. See README.md.
"""

import argparse
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from channel import ControlServer, hexstr, serve  # noqa: E402
from control import execute  # noqa: E402
from evloop import EventLoop, now_ns  # noqa: E402
from line import PtyLine, TcpLine, Transmitter  # noqa: E402
from reqparse import RequestParser  # noqa: E402
from terminal import Terminal  # noqa: E402

# A begun request that sees no further byte for this long is dropped as
# noise, so that stray bytes cannot make the terminals deaf to what follows.
# The host sends one request in a burst; its pauses are a few milliseconds.
REQUEST_GAP_NS = 500_000_000


class Simulator:
    def __init__(self, loop, line, played, log):
        self.loop = loop
        self.line = line
        self.log = log
        self.played = set(played)
        self.terminals = {}
        self.quit_requested = False
        self.parser = RequestParser(self._on_request, self._on_junk)
        self.transmitter = Transmitter(loop, line, self._on_sent)
        self.pace_in = False            # input paced at the baud rate too
        line.on_data = self._on_data
        line.on_connect = self._on_connect
        self._gap_timer = None
        self.reset()

    def terminal(self, addr):
        t = self.terminals.get(addr)
        if t is None:
            t = self.terminals[addr] = Terminal(addr)
        return t

    # control-side state -----------------------------------------------
    def reset(self):
        self.terminals = {}
        self.noise = {}                 # "rx"/"tx" -> (per mille, random)
        self._rx_free_ns = 0            # when the paced input is all in
        self.transmitter.drop()
        self._cancel_gap()
        self.parser.drop_pending()
        self.last_addr = None
        self.clear_logs()

    def clear_logs(self):
        self.rx_log = bytearray()
        self.tx_log = bytearray()
        self.requests = []
        self.lags = []
        self.txdone = 0

    def set_noise(self, direction, rate, seed):
        if rate:
            self.noise[direction] = (rate, random.Random(seed))
        else:
            self.noise.pop(direction, None)

    def _damage(self, direction, data):
        """Flips one bit of a byte now and then, as a noisy line does."""
        noise = self.noise.get(direction)
        if not noise or not data:
            return data
        rate, rng = noise
        out = bytearray(data)
        for i in range(len(out)):
            if rng.randrange(1000) < rate:
                out[i] ^= 1 << rng.randrange(8)
        return bytes(out)

    def set_played(self, addrs):
        self.played = set(addrs)

    # line events ------------------------------------------------------
    def _write_log(self, t, what):
        if self.log:
            self.log.write("%d.%09d %s\n" % (t // 10**9, t % 10**9, what))

    def _on_data(self, data, t):
        data = self._damage("rx", data)
        if self.pace_in:
            # A serial line brings one byte per byte time, however fast the
            # host wrote: the bytes count as received once they could have.
            byte_ns = self.transmitter.byte_ns()
            done = max(t, self._rx_free_ns) + len(data) * byte_ns
            self._rx_free_ns = done
            self.loop.call_at(done, lambda: self._received(data, done))
            return
        self._received(data, t)

    def _received(self, data, t):
        self.rx_log += data
        self._write_log(t, "rx " + data.hex(" "))
        self._cancel_gap()
        self.parser.feed(data, t)
        if self.parser.busy():
            self._gap_timer = self.loop.call_at(t + REQUEST_GAP_NS, self._on_gap)

    def _cancel_gap(self):
        if self._gap_timer is not None:
            self._gap_timer.cancel()
            self._gap_timer = None

    def _on_gap(self):
        self._gap_timer = None
        self.parser.drop_pending()

    def _on_connect(self):
        # A new host connection: nothing of the old one carries over.
        self._write_log(now_ns(), "connect")
        self._cancel_gap()
        self.parser.drop_pending()
        self.transmitter.drop()
        self.last_addr = None

    def _on_sent(self, data, t):
        self.tx_log += data
        self.txdone = t
        self._write_log(t, "tx " + data.hex(" "))

    def _on_junk(self, data, t):
        self._write_log(t, "junk " + data.hex(" "))

    def _on_request(self, req):
        entry = {"t": req.t, "kind": req.kind, "addr": req.addr}
        if req.kind == "esc":
            entry["cmd"] = chr(req.cmd)
            entry["data"] = hexstr(req.data)
        addressed = req.addr is not None
        if addressed and req.addr not in self.played:
            entry["answered"] = False
        self.requests.append(entry)
        self._write_log(req.t, "request %r" % entry)

        if req.kind in ("ack", "nak"):
            # An acknowledgement carries no address: it belongs to whoever
            # was addressed last.
            if self.last_addr in self.played:
                self.terminal(self.last_addr).host_ack(req.kind == "ack")
            return
        if not addressed:
            return
        self.last_addr = req.addr
        if req.addr in self.played:
            steps = self.terminal(req.addr).handle(req)
            if "tx" in self.noise:
                steps = [(s[0], self._damage("tx", s[1])) if s[0] == "bytes" else s for s in steps]
            self.transmitter.send(steps)
            # Our own delay: from the request's end to its answer under way.
            self.lags.append(now_ns() - req.t)


def parse_args(argv):
    p = argparse.ArgumentParser(description="Terminal simulator for the multi-point line.")
    p.add_argument("--line", choices=("pty", "tcp"), required=True)
    p.add_argument("--tcp-port", type=int, default=0)
    p.add_argument("--lines", type=int, default=1,
                   help="tcp: so many lines in this one process, each with its own listener, "
                        "terminals and control port")
    p.add_argument("--link", action="append", default=[])
    p.add_argument("--control-port", type=int, default=0)
    p.add_argument("--terminals", default="1")
    p.add_argument("--baud", type=int, default=9600)
    p.add_argument("--frame-bits", type=int, choices=(10, 11), default=10)
    p.add_argument("--pace", action="store_true")
    p.add_argument("--pace-in", action="store_true")
    p.add_argument("--log")
    p.add_argument("--commands", metavar="FILE",
                   help="control commands to run at start, one a line ('#' begins a comment)")
    args = p.parse_args(argv)
    args.terminals = terminal_addresses(p, args.terminals)
    if args.baud <= 0:
        p.error("--baud must be positive")
    if args.lines < 1:
        p.error("--lines must be at least 1")
    if args.lines > 1 and (args.line != "tcp" or args.tcp_port or args.control_port or args.commands):
        p.error("--lines above 1 wants --line tcp, ports picked by the system and no --commands")
    return args


def terminal_addresses(parser, text):
    """The addresses of a --terminals list such as 1,2,5."""
    try:
        addrs = [int(a) for a in text.split(",")]
    except ValueError:
        parser.error("--terminals wants addresses like 1,2,5")
    if any(not 0 <= a <= 127 for a in addrs):
        parser.error("terminal addresses are 0..127")
    return addrs


def run_commands(sim, path):
    """Runs a file of control commands; False (and why on stderr) at the first refused."""
    with open(path, encoding="latin-1") as f:
        for number, text in enumerate(f, 1):
            text = text.strip()
            if not text or text.startswith("#"):
                continue
            reply = execute(sim, text)
            if reply.startswith("ERR"):
                print("%s:%d: %s: %s" % (path, number, text, reply), file=sys.stderr)
                return False
    return True


def raise_descriptor_limit(needed):
    """Raises the soft limit on open descriptors to needed when it is lower
    (as far as the hard limit allows); False when it cannot reach it."""
    try:
        import resource
    except ImportError:
        return True                     # Windows: no such limit to raise
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY or soft >= needed:
        return True
    want = needed if hard == resource.RLIM_INFINITY else min(needed, hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    return want >= needed


def serve_lines(args, log):
    """Many TCP lines in one process and one event loop: each is a simulator
    of its own, with its own listener, terminals and control port."""
    # Per line a listener, its connection, a control listener and a client or two.
    if not raise_descriptor_limit(5 * args.lines + 64):
        print("termsim: the descriptor limit is too low for %d lines" % args.lines, file=sys.stderr)
        return 2
    loop = EventLoop()
    sims, controls = [], []
    for _ in range(args.lines):
        line = TcpLine(loop, 0)
        sim = Simulator(loop, line, args.terminals, log)
        sim.transmitter.pace = args.pace
        sim.pace_in = args.pace_in
        sim.transmitter.baud = args.baud
        sim.transmitter.frame_bits = args.frame_bits
        sims.append(sim)
        controls.append(ControlServer(loop, 0, sim, execute))
    listed = ",".join("%s/%d" % (s.line.describe(), c.port) for s, c in zip(sims, controls))
    ready = "READY line=%s control=%d lines=%s" % (sims[0].line.describe(), controls[0].port, listed)
    closers = [c.shutdown for c in controls[1:]] + [s.line.shutdown for s in sims]
    return serve(loop, controls[0], ready, closers, log)


def main(argv=None):
    args = parse_args(argv)
    log = open(args.log, "a", buffering=1) if args.log else None
    if args.lines > 1:
        return serve_lines(args, log)
    loop = EventLoop()
    if args.line == "pty":
        try:
            import tty  # noqa: F401
        except ImportError:
            print("termsim: a pty line needs ptys (not on Windows); use --line tcp", file=sys.stderr)
            return 2
        line = PtyLine(loop, args.link)
    else:
        line = TcpLine(loop, args.tcp_port)
    sim = Simulator(loop, line, args.terminals, log)
    sim.transmitter.pace = args.pace
    sim.pace_in = args.pace_in
    sim.transmitter.baud = args.baud
    sim.transmitter.frame_bits = args.frame_bits
    if args.commands and not run_commands(sim, args.commands):
        line.shutdown()
        loop.close()
        return 2
    control = ControlServer(loop, args.control_port, sim, execute)
    return serve(loop, control, "READY line=%s control=%d" % (line.describe(), control.port),
                 [line.shutdown], log)


if __name__ == "__main__":
    sys.exit(main())
