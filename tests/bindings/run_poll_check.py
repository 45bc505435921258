#!/usr/bin/env python3
"""Builds a host program of another language against its binding and runs it
natively against the terminal simulator over TCP: it must poll the record the
simulator holds, acknowledge it, and find nothing more to send; the simulator
must have seen exactly that.

    run_poll_check.py csharp|pascal --lib-dir DIR --work DIR
"""
import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

from sim_process import SimProcess  # noqa: E402

RECORD = b"from another language"


def tool(name):
    path = shutil.which(name)
    if path is None:
        raise SystemExit("%s is not installed" % name)
    return path


def build(language, lib_dir, work):
    if language == "csharp":
        exe = os.path.join(work, "PollCheck.exe")
        subprocess.run([tool("mcs"), "-nologo", "-warnaserror+", "-out:" + exe,
                        os.path.join(ROOT, "bindings", "csharp", "Quelto.cs"), os.path.join(HERE, "PollCheck.cs")],
                       check=True)
        return [tool("mono"), exe]
    exe = os.path.join(work, "pollcheck")
    subprocess.run([tool("fpc"), "-v0", "-l-", "-Sew", "-FU" + work, "-FE" + work, "-Fu" + os.path.join(ROOT, "bindings", "pascal"),
                    "-Fl" + lib_dir, "-o" + exe, os.path.join(HERE, "pollcheck.pas")], check=True)
    return [exe]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("language", choices=["csharp", "pascal"])
    parser.add_argument("--lib-dir", required=True, help="where libQueltoDll.so is")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    command = build(args.language, os.path.abspath(args.lib_dir), args.work)
    sim = SimProcess("--line", "tcp")
    try:
        sim.command("queue 1 " + RECORD.hex())
        env = dict(os.environ, QUELTO_TEST_TCP_PORT=sim.ready["line"], LD_LIBRARY_PATH=os.path.abspath(args.lib_dir))
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
        print(result.stdout, end="")
        print(result.stderr, end="", file=sys.stderr)
        errors = []
        if result.returncode != 0:
            errors.append("the program exited with %d" % result.returncode)
        if "record: " + RECORD.decode() not in result.stdout:
            errors.append("the program did not show the record")
        if sim.kinds() != ["poll", "ack", "poll"]:
            errors.append("the simulator saw %s" % sim.kinds())
    finally:
        sim.stop()
    for e in errors:
        print("FAIL", e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
