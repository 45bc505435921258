#!/usr/bin/env python3
"""Runs an end-to-end test program against the simulators.

With --com, starts three lines, each a terminal simulator playing terminals
1 and 2: a pty reached as a COM port, a TCP listener, and a pty behind a
serial-to-network server (ser2net) that offers it over TCP; with
--tcp-lines, more TCP lines for the benchmark, --lines-per-sim of them in
each simulator process. With
--modem-com, starts the modem simulator on a pty reached as a COM port, with
terminal 1 behind its calls. Tells the test program where they are through
QUELTO_E2E_* variables, runs it (natively, or under Wine with --wine), and
stops everything by process id, also when it is itself ended by a signal.

Under Wine the COM ports are links in the Wine prefix, which other runs on
the machine share: --com auto and --modem-com auto take numbers that no
other run holds (tests/bindings/run_slots.py).
"""
import argparse
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "bindings"))
import run_slots  # noqa: E402
SIM = os.path.join(ROOT, "tools", "termsim", "termsim.py")
MODEMSIM = os.path.join(ROOT, "tools", "modemsim", "modemsim.py")
READY_WAIT_S = 20
# Every process the harness starts, from the moment it is started: stopped
# at the end whatever ends the harness.
started = []


def start_process(script, args, log_dir, name, failed_ok=False):
    """Starts a simulator and waits for its READY line; the process and its fields.

    With failed_ok, a simulator that says FAILED (it cannot listen) gives
    (None, the reason) instead of ending the run.
    """
    log = open(os.path.join(log_dir, name + ".log"), "w")
    proc = subprocess.Popen([sys.executable, script, *args], stdout=subprocess.PIPE, stderr=log, text=True)
    started.append(proc)
    ready, _, _ = select.select([proc.stdout], [], [], READY_WAIT_S)
    line = proc.stdout.readline() if ready else ""
    if line.startswith("READY "):
        return proc, dict(part.split("=", 1) for part in line.split()[1:])
    proc.kill()
    proc.wait()
    if failed_ok and line.startswith("FAILED "):
        return None, line[len("FAILED "):].strip()
    raise SystemExit(f"simulator {name} did not start: {line!r}")


def start_sim(args, log_dir, name):
    proc, fields = start_process(SIM, ["--terminals", "1,2", *args], log_dir, name)
    return proc, fields["line"], fields["control"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    # Read the kernel's table rather than connect: a probe connection would
    # be taken for a client of the server.
    want = f":{port:04X} "
    with open("/proc/net/tcp") as f:
        return any(want in line and line.split()[3] == "0A" for line in f)


def start_ser2net(pty, log_dir):
    ser2net = shutil.which("ser2net")
    if ser2net is None:
        raise SystemExit("ser2net is not installed")
    port = free_port()
    pid_file = os.path.join(log_dir, "ser2net.pid")
    log = open(os.path.join(log_dir, "ser2net.log"), "w")
    proc = subprocess.Popen([ser2net, "-n", "-u", "-P", pid_file, "-C",
                             f"127.0.0.1,{port}:raw:0:{pty}:9600 NONE 1STOPBIT 8DATABITS LOCAL"],
                            stdout=log, stderr=log)
    started.append(proc)
    deadline = time.monotonic() + READY_WAIT_S
    while not listening(port):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise SystemExit("ser2net did not start listening")
        time.sleep(0.05)
    return proc, port


def run_program(args, env, work):
    """Runs the test program (under Wine with --wine): its exit status. The
    simulators' logs in work are kept when it fails."""
    # A Windows program names the Unix root as drive Z:.
    env["QUELTO_E2E_LIB"] = "Z:" + os.path.abspath(args.lib) if args.wine else args.lib
    command = ([args.wine] if args.wine else []) + [args.exe] + [a for a in args.rest if a != "--"]
    result = subprocess.run(command, env=env)
    if result.returncode != 0:
        print(f"simulator logs are in {work}", file=sys.stderr)
        return result.returncode
    shutil.rmtree(work, ignore_errors=True)
    return 0


def end_on_signals():
    """SIGTERM, SIGHUP and SIGINT end the harness as an exception would: the
    program under test is killed and every process started is stopped."""
    def end(number, frame):
        raise SystemExit(128 + number)
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, end)


def com_number(given):
    return None if given is None else given if given == "auto" else int(given)


def stop_processes(procs):
    for proc in procs:
        if proc.poll() is None:
            proc.terminate()
    for proc in procs:
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--lib", required=True)
    parser.add_argument("--wine", help="the Wine runner; the program is a Windows one")
    parser.add_argument("--com", type=com_number,
                        help="COM number of the terminal simulator's pty line, or auto; a single-digit number "
                             "(COM(n-10), or one of its own with auto) is a second name for it")
    parser.add_argument("--modem-com", type=com_number,
                        help="COM number of the modem simulator, or auto; with a number, COM(n-10) is a second "
                             "name for it")
    parser.add_argument("--tcp-lines", type=int, default=0,
                        help="so many more TCP lines, each a simulator of its own (for the benchmark)")
    parser.add_argument("--lines-per-sim", type=int, default=1,
                        help="so many of the --tcp-lines in each simulator process (its --lines)")
    parser.add_argument("rest", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.com is None and args.modem_com is None:
        parser.error("give --com, --modem-com or both")

    end_on_signals()
    work = tempfile.mkdtemp(prefix="quelto-e2e-")
    env = dict(os.environ)
    # The pty line's number and its single-digit second name; the modem's
    # number and, given one, its second name.
    serial_com = digit = modem_com = modem_digit = None
    if args.com is not None and args.com != "auto":
        serial_com, digit = args.com, args.com - 10
    if args.modem_com is not None and args.modem_com != "auto":
        modem_com, modem_digit = args.modem_com, args.modem_com - 10
    if args.wine:
        prefix = subprocess.run([args.wine, "--prepare"], env=env, check=True, stdout=subprocess.PIPE,
                                text=True).stdout.strip()
        env["WINEPREFIX"] = prefix
        env["QUELTO_E2E_UNDER_WINE"] = "1"
        com_dir = os.path.join(prefix, "dosdevices")
        if args.com == "auto":
            serial_com, digit = run_slots.com_numbers(prefix, run_slots.NUMBERS, run_slots.DIGITS)
        if args.modem_com == "auto":
            modem_com, = run_slots.com_numbers(prefix, run_slots.NUMBERS)
    else:
        # A folder of this run's own: any numbers will do.
        com_dir = os.path.join(work, "com")
        env["QUELTO_COM_DIR"] = com_dir
        if args.com == "auto":
            serial_com, digit = 13, 3
        if args.modem_com == "auto":
            modem_com, modem_digit = 15, 5
    # A folder with a link to a file "t" not yet there, for the tests of a
    # host file named through a link (a Windows program cannot make one).
    links = os.path.join(work, "links")
    os.mkdir(links)
    os.symlink("t", os.path.join(links, "link"))
    env["QUELTO_E2E_LINK_DIR"] = "Z:" + links if args.wine else links
    procs = []
    try:
        if serial_com is not None:
            serial, pty, serial_control = start_sim(
                ["--line", "pty", "--link", os.path.join(com_dir, f"com{serial_com}"),
                 "--link", os.path.join(com_dir, f"com{digit}")], work, "serial")
            procs.append(serial)
            tcp, tcp_port, tcp_control = start_sim(["--line", "tcp"], work, "tcp")
            procs.append(tcp)
            behind, behind_pty, behind_control = start_sim(["--line", "pty"], work, "behind-ser2net")
            procs.append(behind)
            server, server_port = start_ser2net(behind_pty, work)
            procs.append(server)
            env.update({
                "QUELTO_E2E_SERIAL_CONTROL": serial_control,
                "QUELTO_E2E_SERIAL_COM": str(serial_com),
                "QUELTO_E2E_SERIAL_COM_DIGIT": str(digit),
                "QUELTO_E2E_TCP_CONTROL": tcp_control,
                "QUELTO_E2E_TCP_PORT": tcp_port,
                "QUELTO_E2E_SER2NET_CONTROL": behind_control,
                "QUELTO_E2E_SER2NET_PORT": str(server_port),
            })
            lines = []
            per = max(1, args.lines_per_sim)
            for i in range(0, args.tcp_lines, per):
                count = min(per, args.tcp_lines - i)
                if count == 1:
                    extra, extra_port, extra_control = start_sim(["--line", "tcp"], work, f"tcp{i}")
                    procs.append(extra)
                    lines.append(f"{extra_port}/{extra_control}")
                    continue
                extra, fields = start_process(SIM, ["--terminals", "1,2", "--line", "tcp", "--lines", str(count)],
                                              work, f"tcp{i}-{i + count - 1}")
                procs.append(extra)
                lines.extend(fields["lines"].split(","))
            if lines:
                env["QUELTO_E2E_TCP_LINES"] = ",".join(lines)
        if modem_com is not None:
            links = [f"com{modem_com}"] + ([f"com{modem_digit}"] if modem_digit is not None else [])
            modem, fields = start_process(
                MODEMSIM, ["--terminals", "1", "--log", os.path.join(work, "modem-line.log"),
                           *[a for link in links for a in ("--link", os.path.join(com_dir, link))]], work, "modem")
            procs.append(modem)
            env.update({
                "QUELTO_E2E_MODEM_CONTROL": fields["control"],
                "QUELTO_E2E_MODEM_TERMINALS": fields["terminal"],
                "QUELTO_E2E_MODEM_COM": str(modem_com),
            })

        return run_program(args, env, work)
    finally:
        stop_processes(started)


if __name__ == "__main__":
    sys.exit(main())
