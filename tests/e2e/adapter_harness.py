#!/usr/bin/env python3
"""Runs the adapter reset's end-to-end tests against the adapter simulator.

Starts the simulator on a loopback address of its own (--address auto: one
that no other run on the machine holds) with its console on port 23 and its web
page on port 80, tells the test program where it is through QUELTO_E2E_*
variables, runs it (natively, or under Wine with --wine), and stops the
simulator by its process id. Ports 23 and 80 need root: where the simulator
cannot listen, the program still runs, its tests skip with the reason, and
the harness exits 77, which CTest reports as a skipped test.
"""
import argparse
import os
import subprocess
import sys
import tempfile

from harness import ROOT, end_on_signals, run_program, run_slots, start_process, started, stop_processes

SIM = os.path.join(ROOT, "tools", "adaptersim", "adaptersim.py")
SKIPPED = 77  # CTest's SKIP_RETURN_CODE for this test


def start_sim(address, log_dir):
    """(process, control port) when it listens; (None, reason) when it cannot."""
    proc, fields = start_process(SIM, ["--address", address,
                                       "--log", os.path.join(log_dir, "adaptersim.bytes.log")],
                                 log_dir, "adaptersim", failed_ok=True)
    return (proc, fields["control"]) if proc else (None, fields)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--lib", required=True)
    parser.add_argument("--address", required=True, help="the simulated adapter's loopback address, or auto")
    parser.add_argument("--wine", help="the Wine runner; the program is a Windows one")
    parser.add_argument("rest", nargs=argparse.REMAINDER)
    args = parser.parse_args()

    end_on_signals()
    if args.address == "auto":
        args.address = run_slots.loopback_address()
    work = tempfile.mkdtemp(prefix="quelto-e2e-adapter-")
    env = dict(os.environ)
    if args.wine:
        subprocess.run([args.wine, "--prepare"], env=env, check=True, stdout=subprocess.DEVNULL)
    try:
        proc, control = start_sim(args.address, work)
        env["QUELTO_E2E_ADAPTER_ADDRESS"] = args.address
        if proc is None:
            env["QUELTO_E2E_ADAPTER_UNAVAILABLE"] = control
        else:
            env["QUELTO_E2E_ADAPTER_CONTROL"] = control
        rc = run_program(args, env, work)
        # Every test skipped: CTest says so rather than that they passed.
        return SKIPPED if rc == 0 and proc is None else rc
    finally:
        stop_processes(started)


if __name__ == "__main__":
    sys.exit(main())
