#!/usr/bin/env python3
"""A harness ended by SIGTERM stops everything it started: the simulators,
ser2net and the test program (under Wine, the Windows program).

Starts the harness with a test program that repeats a transfer test without
end, waits until the program and the simulators run, notes every process
below the harness, sends the harness SIGTERM and checks that each of them
has ended. Wine's own session processes (services, devices), which belong
to the prefix and end with its server, are not the harness's.

    test_harness_signals.py --exe PROGRAM --lib LIBRARY [--wine RUNNER] [--harness HARNESS] [--com N|auto]
"""
import argparse
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
START_WAIT_S = 120
END_WAIT_S = 20


def processes():
    """{pid: (parent, start time, command line)} of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z":
            table[int(entry)] = (int(fields[1]), fields[19], command)
    return table


def below(pid, table):
    """The processes below pid, as (pid, start time, command line)."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        for child, (ppid, start, command) in table.items():
            if ppid == parent:
                found.append((child, start, command))
                todo.append(child)
    return found


def wines_own(command):
    return "c:\\windows\\" in command.lower() or os.path.basename(command.split(" ")[0]) == "wineserver"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--lib", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--harness", default=os.path.join(HERE, "harness.py"))
    parser.add_argument("--com", default="auto")
    args = parser.parse_args()

    command = [sys.executable, args.harness, "--exe", args.exe, "--lib", args.lib, "--com", args.com]
    if args.wine:
        command += ["--wine", args.wine]
    command += ["--", "--gtest_filter=E2E/Transfer.DownloadsOfFilesAndMemory/Tcp", "--gtest_repeat=-1"]
    harness = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    program = os.path.basename(args.exe)
    deadline = time.monotonic() + START_WAIT_S
    started = []
    while time.monotonic() < deadline:
        started = below(harness.pid, processes())
        commands = [c for _, _, c in started]
        sims = sum("termsim.py" in c for c in commands)
        if sims == 3 and any("ser2net" in c for c in commands) and any(program in c for c in commands):
            break
        if harness.poll() is not None:
            print("the harness ended before its test program ran", file=sys.stderr)
            return 1
        time.sleep(0.2)
    else:
        harness.kill()
        print("the test program and its simulators did not start: %s" % started, file=sys.stderr)
        return 1
    time.sleep(2)  # well into the transfers
    started = [p for p in below(harness.pid, processes()) if not wines_own(p[2])]
    harness.send_signal(signal.SIGTERM)
    try:
        harness.wait(END_WAIT_S)
    except subprocess.TimeoutExpired:
        harness.kill()
        print("the harness did not end on SIGTERM", file=sys.stderr)
        return 1
    deadline = time.monotonic() + END_WAIT_S
    while True:
        table = processes()
        left = [(pid, command) for pid, start, command in started if pid in table and table[pid][1] == start]
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    for pid, command in left:
        print("still running after the harness ended: %d %s" % (pid, command), file=sys.stderr)
        os.kill(pid, signal.SIGKILL)
    if left:
        return 1
    print("SIGTERM ended the harness and the %d processes it had started" % len(started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
