#!/usr/bin/env python3
"""Runs the adapter reset's end-to-end tests against the adapter simulator.

Starts the simulator on a loopback address of its own (one per build, so
that builds test side by side) with its console on port 23 and its web
page on port 80, tells the test program where it is through QUELTO_E2E_*
variables, runs it (natively, or under Wine with --wine), and stops the
simulator by its process id. Ports 23 and 80 need root: where the simulator
cannot listen, the program still runs, its tests skip with the reason, and
the harness exits 77, which CTest reports as a skipped test.
"""
import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIM = os.path.join(ROOT, "tools", "adaptersim", "adaptersim.py")
READY_WAIT_S = 20
SKIPPED = 77  # CTest's SKIP_RETURN_CODE for this test


def start_sim(address, log_dir):
    """(process, control port) when it listens; (None, reason) when it cannot."""
    log = open(os.path.join(log_dir, "adaptersim.log"), "w")
    proc = subprocess.Popen([sys.executable, SIM, "--address", address,
                             "--log", os.path.join(log_dir, "adaptersim.bytes.log")],
                            stdout=subprocess.PIPE, stderr=log, text=True)
    ready, _, _ = select.select([proc.stdout], [], [], READY_WAIT_S)
    line = proc.stdout.readline() if ready else ""
    if line.startswith("READY "):
        fields = dict(part.split("=", 1) for part in line.split()[1:])
        return proc, fields["control"]
    proc.kill()
    proc.wait()
    if line.startswith("FAILED "):
        return None, line[len("FAILED "):].strip()
    raise SystemExit(f"adapter simulator did not start: {line!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--lib", required=True)
    parser.add_argument("--address", required=True, help="the simulated adapter's loopback address")
    parser.add_argument("--wine", help="the Wine runner; the program is a Windows one")
    parser.add_argument("rest", nargs=argparse.REMAINDER)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="quelto-e2e-adapter-")
    env = dict(os.environ)
    if args.wine:
        subprocess.run([args.wine, "--prepare"], env=env, check=True)
    proc, control = start_sim(args.address, work)
    try:
        env["QUELTO_E2E_LIB"] = "Z:" + os.path.abspath(args.lib) if args.wine else args.lib
        env["QUELTO_E2E_ADAPTER_ADDRESS"] = args.address
        if proc is None:
            env["QUELTO_E2E_ADAPTER_UNAVAILABLE"] = control
        else:
            env["QUELTO_E2E_ADAPTER_CONTROL"] = control
        command = ([args.wine] if args.wine else []) + [args.exe] + [a for a in args.rest if a != "--"]
        result = subprocess.run(command, env=env)
        if result.returncode != 0:
            print(f"simulator logs are in {work}", file=sys.stderr)
            return result.returncode
        shutil.rmtree(work, ignore_errors=True)
        # Every test skipped: CTest says so rather than that they passed.
        return SKIPPED if proc is None else 0
    finally:
        if proc is not None:
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()


if __name__ == "__main__":
    sys.exit(main())
