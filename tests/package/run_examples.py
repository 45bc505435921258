#!/usr/bin/env python3
"""Runs programs built against an installed tree against the terminal
simulator over TCP: each poll loop must collect the terminal's records,
acknowledging each, and stop when it has nothing more to send; a download
program (once it is built) must deliver a file; the installed quelto must
name the installed library as the one it loaded.

    run_examples.py --poll-loop PROG [--poll-loop PROG]... --download PROG
                    [--quelto PROG --library PATH] [--wine RUNNER]
"""
import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "bindings"))

from sim_process import SimProcess  # noqa: E402

RECORDS = [b"first record", b"second\r\n\xe9", b"third"]


def run(wine, program, *args):
    command = ([wine] if wine else []) + [program, *args]
    return subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=120)


def poll_loop(sim, wine, program, line, records=RECORDS):
    sim.command("reset")
    for r in records:
        sim.command("queue 1 " + r.hex())
    result = run(wine, program, line, "1")
    errors = [] if result.returncode == 0 else ["%s exited with %d: %s" % (program, result.returncode, result.stderr)]
    for i, r in enumerate(records, 1):
        shown = "record %d (%d bytes): %s" % (i, len(r), " ".join("%02x" % b for b in r))
        if shown not in result.stdout:
            errors.append("%s did not show %r" % (program, shown))
    end = "terminal 1 has nothing more to send (%d record%s)" % (len(records), "" if len(records) == 1 else "s")
    if end not in result.stdout:
        errors.append("%s did not end with %r: %r" % (program, end, result.stdout[-200:]))
    if sim.kinds() != ["poll", "ack"] * len(records) + ["poll"]:
        errors.append("%s: the simulator saw %s" % (program, sim.kinds()))
    return errors


def refused_line(wine, program):
    # Nobody listens on port 1: the program says why, in the library's words.
    result = run(wine, program, "127.0.0.1:1", "1")
    if result.returncode != 2 or "cannot open 127.0.0.1:1: connect to 127.0.0.1:1: " not in result.stderr:
        return ["%s on a refused line: exit %d, %r" % (program, result.returncode, result.stderr)]
    return []


def download(sim, wine, program, line):
    sim.command("reset")
    content = bytes(i * 7 % 256 for i in range(1000))
    name = b"EXAMPLE.DAT"
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(content)
    try:
        path = ("Z:" + f.name).replace("/", "\\") if wine else f.name
        result = run(wine, program, line, "1", path, name.decode())
    finally:
        os.unlink(f.name)
    errors = [] if result.returncode == 0 else ["%s exited with %d: %s" % (program, result.returncode, result.stdout)]
    if "1000 of 1000 bytes" not in result.stdout:
        errors.append("%s did not show the progress to the end: %r" % (program, result.stdout[-200:]))
    if sim.command("getfile 1 " + name.hex()) != content.hex():
        errors.append("%s: the terminal did not receive the file" % program)
    return errors


def installed_tool(program, library):
    result = run(None, program, "--version")
    wanted = "library: " + os.path.realpath(library)
    if result.returncode != 0 or wanted not in result.stdout.splitlines():
        return ["%s --version does not name %s: %s" % (program, library, result.stdout)]
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--poll-loop", action="append", default=[])
    parser.add_argument("--download", required=True)
    parser.add_argument("--quelto")
    parser.add_argument("--library")
    parser.add_argument("--wine")
    args = parser.parse_args()
    sim = SimProcess("--line", "tcp")
    errors = []
    try:
        line = "127.0.0.1:" + sim.ready["line"]
        for program in args.poll_loop:
            errors += poll_loop(sim, args.wine, program, line)
            errors += poll_loop(sim, args.wine, program, line, RECORDS[:1])
            errors += refused_line(args.wine, program)
        errors += download(sim, args.wine, args.download, line)
    finally:
        sim.stop()
    if args.quelto:
        errors += installed_tool(args.quelto, args.library)
    for e in errors:
        print("FAIL", e)
    if not errors:
        print("%d programs ran against the simulator" % (len(args.poll_loop) + 1))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
