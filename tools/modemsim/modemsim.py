#!/usr/bin/env python3
"""Modem simulator: a modem on a COM port, with terminals behind its calls.

The host's side is a pty; a control socket sets what each dial and answer
brings and reads back what went over the line. Once a call is up, the bytes
go to the terminal simulator's engine (in this process) or to a TCP line
outside. See README.md.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "termsim"))
sys.path.insert(0, HERE)

from channel import ControlServer, serve  # noqa: E402
from evloop import EventLoop  # noqa: E402
from line import PtyLine  # noqa: E402
from modem import Modem  # noqa: E402
from modemctl import execute  # noqa: E402
from remote import EmbeddedTerminals, TcpTerminals  # noqa: E402
from termsim import terminal_addresses  # noqa: E402


class Simulator:
    """What the control channel works on."""

    def __init__(self, modem):
        self.modem = modem
        self.quit_requested = False


def host_port(text):
    host, sep, port = text.rpartition(":")
    if not sep or not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise argparse.ArgumentTypeError("want HOST:PORT")
    return host, int(port)


def parse_args(argv):
    p = argparse.ArgumentParser(description="Modem simulator on a pty.")
    p.add_argument("--link", action="append", default=[])
    p.add_argument("--control-port", type=int, default=0)
    p.add_argument("--guard-ms", type=int, default=1000)
    p.add_argument("--terminal-tcp", type=host_port, metavar="HOST:PORT")
    p.add_argument("--terminals", default="1")
    p.add_argument("--terminal-control-port", type=int, default=0)
    p.add_argument("--log")
    args = p.parse_args(argv)
    if args.guard_ms <= 0:
        p.error("--guard-ms must be positive")
    args.terminals = terminal_addresses(p, args.terminals)
    return args


def main(argv=None):
    args = parse_args(argv)
    log = open(args.log, "a", buffering=1) if args.log else None
    loop = EventLoop()
    line = PtyLine(loop, args.link)
    if args.terminal_tcp:
        remote = TcpTerminals(loop, *args.terminal_tcp)
    else:
        remote = EmbeddedTerminals(loop, args.terminals, args.terminal_control_port, log)
    modem = Modem(loop, line, remote, log, args.guard_ms)
    control = ControlServer(loop, args.control_port, Simulator(modem), execute)
    ready = "READY line=%s control=%d%s" % (line.describe(), control.port, remote.ready_fields())
    return serve(loop, control, ready, [remote.shutdown, line.shutdown], log)


if __name__ == "__main__":
    sys.exit(main())
