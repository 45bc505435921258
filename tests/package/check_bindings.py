#!/usr/bin/env python3
"""The packages of the bindings as their users take them (tools/package-bindings made them):

- the Python package from source, offline: into a venv without `wheel` (and a setuptools too old to
  build wheels itself) the install fails and says what is missing (that it installs with them is
  tests/bindings/python/test_package.py);
- the wheel: it holds the library for Linux and both DLLs for Windows, each of its system and
  bitness where the loader looks for it; installed into a plain venv with nothing else it loads
  its own library and polls the simulator;
- the NuGet package: its files, its version, and the assembly in it loaded by Mono, which polls
  the simulator through the package's own Linux library.

    check_bindings.py --wheel WHL --nupkg NUPKG --version V --work DIR
"""
import argparse
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "bindings"))

from check_packages import pe_machine  # noqa: E402
from sim_process import SimProcess  # noqa: E402

SYSTEM_PYTHON = "/usr/bin/python3"
RECORDS = [b"first record", b"second\r\n\xe9"]
# What a user's shell may have set that would let a test find the library some other way.
CLEAN_ENV = {k: v for k, v in os.environ.items() if k not in ("QUELTO_LIB", "LD_LIBRARY_PATH", "PYTHONPATH")}

POLL = r"""
import json, os, sys
import quelto
from quelto import _flat
here = os.path.dirname(os.path.abspath(quelto.__file__))
records = []
with quelto.Line.tcp("127.0.0.1", int(sys.argv[1])) as line:
    while (record := line.poll(1)) is not None:
        records.append(record.hex())
        line.ack(1)
print(json.dumps({"package": here, "library": quelto.load().path, "records": records,
                  "carried": {"%s-%d" % (p, b): os.path.isfile(os.path.join(here, _flat.in_package(p, b)))
                              for p, b in (("linux", 64), ("win32", 32), ("win32", 64))}}))
"""


def run(command, **kw):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=300, env=CLEAN_ENV, **kw)


def venv(path, python=SYSTEM_PYTHON):
    shutil.rmtree(path, ignore_errors=True)
    r = run([python, "-m", "venv", path])
    if r.returncode != 0:
        raise SystemExit("cannot make the venv %s: %s" % (path, r.stderr))
    return os.path.join(path, "bin", "python")


def can_build_wheels(python):
    probe = ("import importlib.util as u; print(bool(u.find_spec('wheel')) or "
             "bool(u.find_spec('setuptools.command.bdist_wheel')))")
    return run([python, "-c", probe]).stdout.strip() == "True"


def source_install(work):
    errors = []
    source = os.path.join(ROOT, "bindings", "python")
    bare = venv(os.path.join(work, "venv-bare"))
    if can_build_wheels(bare):
        print("note: a bare venv of %s can build wheels: the install without them is not shown" % SYSTEM_PYTHON)
    else:
        r = run([bare, "-m", "pip", "install", "--no-index", "--no-build-isolation", source])
        for wanted in ("needs setuptools 70.1 or later, or the `wheel` package", "and no `wheel`",
                       "/usr/bin/python3 -m venv --system-site-packages ENV"):
            if r.returncode == 0 or wanted not in r.stdout + r.stderr:
                errors.append("source install without wheel: exit %d, no %r in: %s" % (r.returncode, wanted,
                                                                                     (r.stdout + r.stderr)[-1500:]))
                break
        if "invalid command 'bdist_wheel'" in r.stdout + r.stderr:
            errors.append("source install without wheel: still ends in \"invalid command 'bdist_wheel'\"")
    # With them (Debian's, through --system-site-packages) it installs: tests/bindings/python/test_package.py.
    return errors


def machine(data):
    """The machine a shared library is for: 'x86-64', 'i386' (ELF) or 'x86', 'x64' (PE)."""
    if data[:4] == b"\x7fELF":
        return {62: "x86-64", 3: "i386"}.get(struct.unpack_from("<H", data, 18)[0], "other")
    return {0x14C: "x86", 0x8664: "x64"}.get(pe_machine(data), "unknown")


def wheel(path, version, work, sim):
    errors = []
    name = os.path.basename(path)
    if name != "quelto-%s-py3-none-linux_x86_64.win32.win_amd64.whl" % version:
        errors.append("wheel: named %s" % name)
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        for inside, wanted in (("quelto/libQueltoDll.so", "x86-64"), ("quelto/x86/QueltoDll.dll", "x86"),
                               ("quelto/x64/QueltoDll.dll", "x64")):
            if inside not in names:
                errors.append("wheel: no %s" % inside)
            elif machine(z.read(inside)) != wanted:
                errors.append("wheel: %s is for %s, not %s" % (inside, machine(z.read(inside)), wanted))
        tags = [line for line in z.read("quelto-%s.dist-info/WHEEL" % version).decode().splitlines()
                if line.startswith("Tag: ")]
        if tags != ["Tag: py3-none-linux_x86_64", "Tag: py3-none-win32", "Tag: py3-none-win_amd64"]:
            errors.append("wheel: tags %s" % tags)
    # The first python3 on PATH, whichever distribution it comes from: the wheel needs no build tools.
    python = venv(os.path.join(work, "venv-wheel"), python=shutil.which("python3") or SYSTEM_PYTHON)
    r = run([python, "-m", "pip", "install", "--no-index", path])
    if r.returncode != 0:
        return errors + ["wheel: pip install into a plain venv: %s" % (r.stdout + r.stderr)[-1500:]]
    sim.command("reset")
    for record in RECORDS:
        sim.command("queue 1 " + record.hex())
    r = run([python, "-c", POLL, sim.ready["line"]], cwd=work)
    if r.returncode != 0:
        return errors + ["wheel: the poll through the installed package failed: %s" % r.stderr[-1500:]]
    seen = json.loads(r.stdout)
    site = os.path.realpath(os.path.join(work, "venv-wheel"))
    if not os.path.realpath(seen["package"]).startswith(site + os.sep):
        errors.append("wheel: quelto imported from %s, not the venv" % seen["package"])
    if seen["library"] != os.path.join(seen["package"], "libQueltoDll.so"):
        errors.append("wheel: the package loaded %s, not the library inside it" % seen["library"])
    if not all(seen["carried"].values()):
        errors.append("wheel: the loader looks for a library the wheel does not hold there: %s" % seen["carried"])
    if seen["records"] != [r.hex() for r in RECORDS] or sim.kinds() != ["poll", "ack"] * len(RECORDS) + ["poll"]:
        errors.append("wheel: polled %s; the simulator saw %s" % (seen["records"], sim.kinds()))
    # The example as a user runs it with the installed package, on a terminal with one record.
    sim.command("reset")
    sim.command("queue 1 " + RECORDS[0].hex())
    r = run([python, os.path.join(ROOT, "examples", "poll_loop.py"), "127.0.0.1:" + sim.ready["line"], "1"], cwd=work)
    wanted = ['record 1 (12 bytes): 66 69 72 73 74 20 72 65 63 6f 72 64  "first record"',
              "terminal 1 has nothing more to send (1 record)"]
    if r.returncode != 0 or r.stdout.splitlines() != wanted:
        errors.append("wheel: examples/poll_loop.py: exit %d, %r %r" % (r.returncode, r.stdout, r.stderr[-800:]))
    return errors


def nupkg(path, version, work, sim):
    errors = []
    if os.path.basename(path) != "Quelto.%s.nupkg" % version:
        errors.append("nupkg: named %s" % os.path.basename(path))
    tree = os.path.join(work, "nupkg")
    shutil.rmtree(tree, ignore_errors=True)
    with zipfile.ZipFile(path) as z:
        names = {n for n in z.namelist() if not n.startswith(("_rels/", "package/", "[Content_Types]"))}
        wanted = {"Quelto.nuspec", "lib/net45/Quelto.dll", "lib/net45/Quelto.xml",
                  "runtimes/win-x86/native/QueltoDll.dll", "runtimes/win-x64/native/QueltoDll.dll",
                  "runtimes/linux-x64/native/libQueltoDll.so"}
        if names != wanted:
            errors.append("nupkg: holds %s; wanted %s" % (sorted(names), sorted(wanted)))
        for inside, arch in (("runtimes/win-x86/native/QueltoDll.dll", "x86"),
                             ("runtimes/win-x64/native/QueltoDll.dll", "x64"),
                             ("runtimes/linux-x64/native/libQueltoDll.so", "x86-64")):
            if inside in names and machine(z.read(inside)) != arch:
                errors.append("nupkg: %s is for %s" % (inside, machine(z.read(inside))))
        if "<version>%s</version>" % version not in z.read("Quelto.nuspec").decode():
            errors.append("nupkg: its nuspec does not give version %s" % version)
        z.extractall(tree)
    with open(os.path.join(ROOT, "bindings", "csharp", "Quelto.csproj")) as f:
        if "<Version>%s</Version>" % version not in f.read():
            errors.append("Quelto.csproj does not give version %s" % version)
    mcs, mono = shutil.which("mcs"), shutil.which("mono")
    if not (mcs and mono):
        print("note: no Mono: the assembly of the NuGet package is not loaded")
        return errors
    lib = os.path.join(tree, "lib", "net45")
    program = os.path.join(work, "PollLoop.exe")
    r = run([mcs, "-nologo", "-warnaserror+", "-r:" + os.path.join(lib, "Quelto.dll"), "-out:" + program,
             os.path.join(ROOT, "examples", "PollLoop.cs")])
    if r.returncode != 0:
        return errors + ["nupkg: PollLoop.cs does not build against the package's assembly: %s" % r.stdout]
    sim.command("reset")
    for record in RECORDS:
        sim.command("queue 1 " + record.hex())
    env = dict(CLEAN_ENV, MONO_PATH=lib, LD_LIBRARY_PATH=os.path.join(tree, "runtimes", "linux-x64", "native"))
    r = subprocess.run([mono, program, "127.0.0.1:" + sim.ready["line"], "1"], capture_output=True, text=True,
                       errors="replace", timeout=120, env=env)
    if r.returncode != 0 or "terminal 1 has nothing more to send (%d records)" % len(RECORDS) not in r.stdout:
        errors.append("nupkg: PollLoop under Mono: exit %d, %r %r" % (r.returncode, r.stdout, r.stderr))
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wheel", required=True)
    parser.add_argument("--nupkg", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    errors = source_install(args.work)
    sim = SimProcess("--line", "tcp")
    try:
        errors += wheel(args.wheel, args.version, args.work, sim)
        errors += nupkg(args.nupkg, args.version, args.work, sim)
    finally:
        sim.stop()
    for e in errors:
        print("FAIL", e)
    if not errors:
        print("the source install says what it lacks; the wheel and the NuGet package installed and polled")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
