#!/usr/bin/env python3
"""Serial-to-network adapter simulator: its setup console and its settings web page.

Listens on an address of its own (127.0.0.2, 127.0.0.3, ...), the console on
TCP port 23 and the web server on port 80 unless told otherwise; a control
socket sets faults and reads back what the clients sent. See README.md.
"""

import argparse
import functools
import itertools
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The event loop and the control channel are the terminal simulator's.
sys.path.append(os.path.join(os.path.dirname(HERE), "termsim"))

from channel import ControlServer, serve  # noqa: E402
from commands import execute  # noqa: E402
from evloop import EventLoop, now_ns  # noqa: E402
from faults import FaultTable  # noqa: E402
from net import Connection, Listener, ListenError  # noqa: E402
from sessions import ConsoleSession, WebSession  # noqa: E402
import texts  # noqa: E402

# Exit status when an address or port cannot be bound (for instance 23 or
# 80 without root): a test can tell this apart and skip.
EXIT_CANNOT_LISTEN = 3

CONSOLE_BASE = {"greeting": texts.GREETING, "menu": texts.MENU,
                "restart": texts.RESTART, "screen": texts.INVALID_ENTRY}


def blank_record(service, conn_id, t):
    rec = {"conn": conn_id, "t": t, "rx": [], "tx": [], "closed": None, "closed_by": None}
    if service == "console":
        rec["lines"] = []
    else:
        rec.update(complete=False, t_request=None, method=None, path=None, version=None,
                   headers=[], body=b"", extra=b"", form=None, reply=None)
    return rec


class Simulator:
    def __init__(self, loop, args, log):
        self.loop = loop
        self.address = args.address
        self.logfile = log
        self.quit_requested = False
        self.start_settings = {"greeting-delay": args.greeting_delay,
                               "after-reboot": args.after_reboot,
                               "end": args.end_marker}
        self.start_values = dict(texts.DEFAULT_VALUES, **args.values)
        self.ids = itertools.count(1)
        self.conns = {}                     # Connection -> (service, session)
        self.listeners = {}
        for service, port in (("console", args.console_port), ("web", args.web_port)):
            self.listeners[service] = Listener(loop, "the " + service, args.address, port,
                                               lambda s, svc=service: self._on_accept(svc, s))
        self.reset()

    def shutdown(self):
        for conn in list(self.conns):
            conn.close("exit")
        for listener in self.listeners.values():
            listener.stop()

    def log(self, t, what):
        if self.logfile:
            self.logfile.write("%d.%09d %s\n" % (t // 10**9, t % 10**9, what))

    # control-side state -----------------------------------------------
    def reset(self):
        for conn in list(self.conns):
            conn.close("reset")
        self.settings = dict(self.start_settings)
        self.values = dict(self.start_values)
        self.faults = FaultTable()
        for listener in self.listeners.values():
            listener.listen()
        self.clear()

    def clear(self):
        self.records = {"console": [], "web": []}
        self.reboots = 0
        # Open connections go on in fresh records.
        for conn, (service, _) in self.conns.items():
            rec = blank_record(service, conn.record["conn"], conn.record["t"])
            conn.new_record(rec)
            self.records[service].append(rec)

    def close_all(self, service=None):
        for conn, (svc, _) in list(self.conns.items()):
            if service in (None, svc):
                conn.shut()

    # connections ------------------------------------------------------
    def _on_accept(self, service, sock):
        t = now_ns()
        rec = blank_record(service, next(self.ids), t)
        self.records[service].append(rec)
        session = ConsoleSession(self) if service == "console" else WebSession(self)
        conn = Connection(self.loop, sock, rec, session.on_input, session.on_idle,
                          self._on_closed, self.log)
        self.conns[conn] = (service, session)
        self.log(t, "accept %s %d" % (service, rec["conn"]))
        session.start(conn)

    def _on_closed(self, conn):
        self.conns.pop(conn, None)

    # texts ------------------------------------------------------------
    def render(self, fault, code=None, base=None):
        """The bytes of a text, with the content faults of fault applied.

        base is the console text to start from when it is not the fixed
        one of its kind (the menu entries' screens).
        """
        if fault.body is not None:
            return fault.body
        if fault.web:
            return texts.web_text(fault.source, self.values, self.settings["end"],
                                  fault.shape, code)
        if base is None or fault.source != fault.text:
            base = CONSOLE_BASE[fault.source]
        return texts.console_text(fault.source, base, fault.shape.without)

    def send_console(self, conn, name, base, after="open", lead_ms=0):
        fault = self.faults.take(name)
        steps = fault.steps(self.render(fault, base=base), after)
        if lead_ms:
            steps = itertools.chain([("wait", lead_ms)], steps)
        conn.send(steps)

    def send_web(self, conn, name, code=None):
        fault = self.faults.take(name)
        conn.send(fault.steps(self.render(fault, code), "close"))


def parse_args(argv):
    p = argparse.ArgumentParser(
        description="Serial-to-network adapter simulator: setup console and web page.")
    p.add_argument("--address", default="127.0.0.2",
                   help="the adapter's own address, on the loopback network (127.0.0.2)")
    p.add_argument("--console-port", type=int, default=23)
    p.add_argument("--web-port", type=int, default=80)
    p.add_argument("--control-address", default="127.0.0.1")
    p.add_argument("--control-port", type=int, default=0)
    p.add_argument("--greeting-delay", type=int, default=500, metavar="MS",
                   help="from the connection to the greeting (500)")
    p.add_argument("--after-reboot", choices=("close", "stay"), default="close",
                   help="after the restart text the console closes, or stays open and quiet")
    p.add_argument("--end-marker", choices=tuple(texts.END_FORMS), default="html",
                   help="how the web documents end")
    p.add_argument("--value", action="append", default=[], metavar="FIELD=TEXT",
                   help="a settings field's value on the page, e.g. LI4=77 (repeatable)")
    p.add_argument("--log")
    args = p.parse_args(argv)
    for port in (args.console_port, args.web_port, args.control_port):
        if not 0 <= port <= 65535:
            p.error("ports are 0..65535")
    if args.greeting_delay < 0:
        p.error("--greeting-delay must not be negative")
    args.values = {}
    for v in args.value:
        name, eq, text = v.partition("=")
        if not eq or name not in texts.FIELD_SIZE:
            p.error("--value wants FIELD=TEXT with a field such as LI1 or LPT")
        args.values[name] = text
    return args


def main(argv=None):
    args = parse_args(argv)
    log = open(args.log, "a", buffering=1) if args.log else None
    loop = EventLoop()
    try:
        sim = Simulator(loop, args, log)
        control = ControlServer(loop, args.control_port, sim, execute, args.control_address,
                                functools.partial(ListenError, "the control port"))
    except ListenError as e:
        print("FAILED " + str(e), flush=True)
        print("adaptersim: " + str(e), file=sys.stderr, flush=True)
        return EXIT_CANNOT_LISTEN
    ready = "READY address=%s console=%d web=%d control=%d" % (
        sim.address, sim.listeners["console"].port, sim.listeners["web"].port, control.port)
    return serve(loop, control, ready, [sim.shutdown], log)


if __name__ == "__main__":
    sys.exit(main())
