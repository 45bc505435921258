#!/usr/bin/env python3
"""quelto --version names the library the process actually loaded.

Runs a copy of the tool from a directory of its own beside a copy of the
library, so that the path it reports can only come from the loader: natively
the copy is found through LD_LIBRARY_PATH (which is searched before the
tool's own run path) and carries another version in its marker; on Windows
(under Wine) the DLL beside the program is the one the loader takes.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


def run(command, env):
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
    lines = [line.rstrip("\r") for line in result.stdout.splitlines()]
    return result.returncode, lines, result.stderr


def expect(lines, version, path_matches, lib_version, bits, description_bits=None):
    errors = []
    if not lines or lines[0] != "quelto " + version:
        errors.append("first line is not the tool's version: %r" % lines[:1])
    fields = dict(line.split(": ", 1) for line in lines[1:] if ": " in line)
    if not path_matches(fields.get("library", "")):
        errors.append("library path %r is not the copy that was loaded" % fields.get("library"))
    if fields.get("library version") != "%s, %d-bit" % (lib_version, bits):
        errors.append("library version line %r, wanted %s, %d-bit" % (fields.get("library version"), lib_version, bits))
    if description_bits is not None and "(%d-bit)" % description_bits not in fields.get("library description", ""):
        errors.append("no %d-bit description from the version resource: %r" % (description_bits, lines))
    noted = any(line.startswith("note: ") for line in lines)
    if noted != (lib_version != version):
        errors.append("the note on a different version is %s" % ("there" if noted else "missing"))
    return errors


def native(args):
    with tempfile.TemporaryDirectory() as tmp:
        data = open(args.library, "rb").read()
        marker = b"@(#)QueltoDll " + args.version.encode()
        if marker not in data:
            return ["the library does not carry its version marker %r" % marker]
        other = re.sub(r"\d", "9", args.version)
        # The soname is what the loader looks for along LD_LIBRARY_PATH.
        soname = "libQueltoDll.so." + args.version.split(".")[0]
        copy = os.path.join(tmp, soname)
        with open(copy, "wb") as f:
            f.write(data.replace(marker, b"@(#)QueltoDll " + other.encode()))
        env = dict(os.environ, LD_LIBRARY_PATH=tmp)
        code, lines, err = run([args.tool, "--version"], env)
        errors = [] if code == 0 else ["exit status %d: %s" % (code, err)]
        errors += expect(lines, args.version, lambda p: p == os.path.realpath(copy), other, args.bits)
        # And without the copy, the build's own library.
        code, lines, err = run([args.tool, "--version"], dict(os.environ))
        errors += [] if code == 0 else ["exit status %d: %s" % (code, err)]
        errors += expect(lines, args.version, lambda p: p == os.path.realpath(args.library), args.version, args.bits)
        return errors


def windows(args):
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copy(args.tool, tmp)
        shutil.copy(args.library, tmp)
        tool = os.path.join(tmp, os.path.basename(args.tool))
        code, lines, err = run([args.wine, tool, "--version"], dict(os.environ))
        errors = [] if code == 0 else ["exit status %d: %s" % (code, err)]
        # Wine names the Unix root as drive Z:, with backslashes.
        wanted = ("Z:" + os.path.join(tmp, "QueltoDll.dll")).replace("/", "\\").lower()
        errors += expect(lines, args.version, lambda p: p.lower() == wanted, args.version, args.bits, args.bits)
        return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--bits", type=int, required=True)
    parser.add_argument("--wine", help="the Wine runner: the tool and library are Windows ones")
    args = parser.parse_args()
    errors = windows(args) if args.wine else native(args)
    for e in errors:
        print("FAIL", e)
    if not errors:
        print("quelto --version names the loaded library, its version and bitness")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
