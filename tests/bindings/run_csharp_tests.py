#!/usr/bin/env python3
"""Builds the .NET class library (bindings/csharp: Quelto.cs and QueltoLine.cs, with -warnaserror+), its
test program and the example PollLoop.cs against it, and runs them under Mono against libQueltoDll.so and
the simulators: terminals on a pty as a COM port and over TCP, the modem on a pty, the adapter on ports 23
and 80 of its own loopback address (where it cannot listen, that part is skipped and says so).

    run_csharp_tests.py --lib-dir DIR --work DIR [--adapter ADDRESS] [--group NAME ...] [--preload RUNTIME]
                        [--reports-of MODULE]

With --group only those groups of the test program run (PollLoop not); with --preload that sanitizer
runtime is loaded into the test program's Mono before the library, and a sanitizer's report on its
standard error fails the run whatever its exit status. With --reports-of MODULE a ThreadSanitizer report
that is not that module's (a data race neither of whose accesses the module made, any other report that
names no frame of it) is Mono's own and is listed only: Mono is not instrumented, so the thread sanitizer
sees its locks but not the atomics that hand them between threads.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import run_slots  # noqa: E402
from run_poll_check import tool  # noqa: E402
from sim_process import CannotListen, SimProcess  # noqa: E402

TERMINAL_COM, MODEM_COM = 5, 6
# The first line of a report of AddressSanitizer, LeakSanitizer, ThreadSanitizer or UndefinedBehaviorSanitizer.
SANITIZER_REPORT = re.compile(r"^(?:==\d+==ERROR: \w+Sanitizer|WARNING: ThreadSanitizer|.*: runtime error: ).*$", re.M)
# One ThreadSanitizer report, from its first line to its closing rule.
TSAN_REPORT = re.compile(r"^WARNING: ThreadSanitizer: .*?^={18}$", re.M | re.S)


def build(work):
    mcs = [tool("mcs"), "-nologo", "-warnaserror+"]
    library = os.path.join(work, "Quelto.dll")
    csharp = os.path.join(ROOT, "bindings", "csharp")
    subprocess.run(mcs + ["-target:library", "-out:" + library, os.path.join(csharp, "Quelto.cs"),
                          os.path.join(csharp, "QueltoLine.cs")], check=True)
    programs = {}
    for name, source in (("LineTests", os.path.join(HERE, "csharp", "LineTests.cs")),
                         ("PollLoop", os.path.join(ROOT, "examples", "PollLoop.cs"))):
        programs[name] = os.path.join(work, name + ".exe")
        subprocess.run(mcs + ["-r:" + library, "-out:" + programs[name], source], check=True)
    return programs


def example(program, env, sim):
    """PollLoop collects the records, acknowledging each; on a refused line it says why and exits 2."""
    records = [b"first record", b"second\r\n\xe9"]
    sim.command("reset")
    for r in records:
        sim.command("queue 1 " + r.hex())
    mono = tool("mono")
    result = subprocess.run([mono, program, "127.0.0.1:" + sim.ready["line"], "1"], env=env, capture_output=True,
                            text=True, errors="replace", timeout=60)
    wanted = ['record 1 (12 bytes): 66 69 72 73 74 20 72 65 63 6f 72 64  "first record"',
              'record 2 (9 bytes): 73 65 63 6f 6e 64 0d 0a e9  "second..."',
              "terminal 1 has nothing more to send (2 records)"]
    errors = []
    if result.returncode != 0 or result.stdout.splitlines() != wanted:
        errors.append("PollLoop: exit %d, %r %r" % (result.returncode, result.stdout, result.stderr))
    if sim.kinds() != ["poll", "ack", "poll", "ack", "poll"]:
        errors.append("PollLoop: the simulator saw %s" % sim.kinds())
    refused = subprocess.run([mono, program, "127.0.0.1:1", "1"], env=env, capture_output=True, text=True, timeout=60)
    if refused.returncode != 2 or "cannot open 127.0.0.1:1: open tcp 127.0.0.1:1: connect to" not in refused.stderr:
        errors.append("PollLoop on a refused line: exit %d, %r" % (refused.returncode, refused.stderr))
    # Without the library it says where the library is looked for.
    alone = {k: v for k, v in env.items() if k != "LD_LIBRARY_PATH"}
    missing = subprocess.run([mono, program, "127.0.0.1:1", "1"], env=alone, capture_output=True, text=True, timeout=60)
    if missing.returncode != 2 or "cannot load the QueltoDll library: " not in missing.stderr:
        errors.append("PollLoop without the library: exit %d, %r" % (missing.returncode, missing.stderr))
    return errors


# The stack of one access of a data race report ("Previous atomic write of size 1 ... :"), to its blank line.
RACE_ACCESS = re.compile(r"^  (?:Previous )?(?:atomic )?(?:read|write) of size .*?(?=^\s*$)", re.M | re.S | re.I)
# A frame's module: "(libQueltoDll.so+0x1a86a)" at the end of its line.
FRAME_MODULE = re.compile(r"^\s+#\d+ .*\(([^()\s]+?)\+0x[0-9a-f]+\)\s*$", re.M)


def ours(report, module):
    """Whether a ThreadSanitizer report is the library's: a data race when the library made one of its accesses
    (the first frame past the sanitizer's own), any other report when it names a frame of the library. A race
    inside Mono reached from one of the library's callbacks has the library's frames below Mono's; it is Mono's."""
    if not report.startswith("WARNING: ThreadSanitizer: data race"):
        return module in report
    for access in RACE_ACCESS.findall(report):
        made = [m for m in FRAME_MODULE.findall(access) if not m.startswith("libtsan")]
        if made and module in made[0]:
            return True
    return False


def reports(text, module):
    """The sanitizer reports in text, less the ThreadSanitizer reports that are not the module's (when given)."""
    outside = []
    if module:
        for report in TSAN_REPORT.findall(text):
            if not ours(report, module):
                outside.append(report.splitlines()[0])
        text = TSAN_REPORT.sub(lambda m: m.group(0) if ours(m.group(0), module) else "", text)
    return [m.group(0).strip() for m in SANITIZER_REPORT.finditer(text)], outside


def run_tests(program, groups, preload, module, env):
    if preload:
        env = dict(env, LD_PRELOAD=preload)
    # Its standard error read here too when a sanitizer may report on it, and passed on as it comes.
    tests = subprocess.Popen([tool("mono"), "--debug", program] + groups, env=env,
                             stderr=subprocess.PIPE if preload else None, text=True, errors="replace")
    said = []

    def relay():
        for text in tests.stderr:
            sys.stderr.write(text)
            said.append(text)

    relaying = threading.Thread(target=relay, daemon=True)
    if preload:
        relaying.start()
    try:
        tests.wait(timeout=240)
    except subprocess.TimeoutExpired:
        tests.kill()
        tests.wait()
        return ["LineTests did not end within 240 s"]
    if preload:
        relaying.join(10)
    errors = [] if tests.returncode == 0 else ["LineTests exited with %d" % tests.returncode]
    found, outside = reports("".join(said), module)
    for report in outside:
        print("NOTE  Mono's own, no frame in %s: %s" % (module, report))
    errors += ["a sanitizer reported: " + report for report in found]
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lib-dir", required=True, help="where libQueltoDll.so is")
    parser.add_argument("--work", required=True)
    parser.add_argument("--adapter", help="the simulated adapter's loopback address (by default one that no other "
                                          "run holds)")
    parser.add_argument("--group", action="append", default=[], help="a group of the test program to run (again "
                                                                      "for more); by default all, and PollLoop")
    parser.add_argument("--preload", help="a sanitizer runtime for the test program (LD_PRELOAD)")
    parser.add_argument("--reports-of", metavar="MODULE", help="fail on this module's ThreadSanitizer reports "
                                                               "only: its races, and the others naming it")
    args = parser.parse_args()
    if args.adapter is None:
        args.adapter = run_slots.loopback_address()
    os.makedirs(args.work, exist_ok=True)
    programs = build(args.work)
    com_dir = tempfile.mkdtemp(prefix="quelto-csharp-com-")
    sims = []
    try:
        pty = SimProcess("--line", "pty", "--link", os.path.join(com_dir, "com%d" % TERMINAL_COM))
        sims.append(pty)
        tcp = SimProcess("--line", "tcp")
        sims.append(tcp)
        modem = SimProcess("--link", os.path.join(com_dir, "com%d" % MODEM_COM), "--guard-ms", "300",
                           program=os.path.join(ROOT, "tools", "modemsim", "modemsim.py"))
        sims.append(modem)
        env = dict(os.environ, LD_LIBRARY_PATH=os.path.abspath(args.lib_dir), QUELTO_COM_DIR=com_dir,
                   QUELTO_TEST_COM=str(TERMINAL_COM), QUELTO_TEST_PTY_CONTROL=pty.ready["control"],
                   QUELTO_TEST_TCP_PORT=tcp.ready["line"], QUELTO_TEST_TCP_CONTROL=tcp.ready["control"],
                   QUELTO_TEST_MODEM_COM=str(MODEM_COM), QUELTO_TEST_MODEM_CONTROL=modem.ready["control"],
                   QUELTO_TEST_MODEM_TERMINALS=modem.ready["terminal"], QUELTO_TEST_ADAPTER=args.adapter)
        try:
            adapter = SimProcess("--address", args.adapter,
                                 program=os.path.join(ROOT, "tools", "adaptersim", "adaptersim.py"))
            sims.append(adapter)
            env["QUELTO_TEST_ADAPTER_CONTROL"] = adapter.ready["control"]
        except CannotListen as e:
            env["QUELTO_TEST_ADAPTER_UNAVAILABLE"] = str(e)
        errors = run_tests(programs["LineTests"], args.group, args.preload, args.reports_of, env)
        if not args.group:
            errors += example(programs["PollLoop"], env, tcp)
    finally:
        for sim in sims:
            sim.stop()
    for e in errors:
        print("FAIL", e)
    if not errors and not args.group:
        print("PASS  PollLoop against the simulator")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
