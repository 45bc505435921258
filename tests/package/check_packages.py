#!/usr/bin/env python3
"""The packages hold what they should, and nothing else.

    check_packages.py --version V [--deb FILE] [--zip FILE]

Debian package: the library with its versioned name and links, the header,
the export list, the CMake and pkg-config files (with no run path: the
library is in the system's directory), the tool, its man page, a man page per
call (and QueltoDll.3), the guide, the reference, the bindings and the
examples; its control fields.
Windows zip: under x86/ and x64/ each a DLL of its bitness (with its version
resource), quelto.exe, the MinGW import library, QueltoDll.lib (decorated
names on 32 bits), the export list, the header, the CMake and pkg-config
files; the documents once at the top (the man pages are not in it: Windows
has no man).
"""
import argparse
import io
import os
import re
import struct
import subprocess
import sys
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCS = ["README.md", "guide.md", "python.md", "csharp.md", "bindings/csharp/Quelto.cs", "bindings/csharp/QueltoLine.cs",
        "bindings/pascal/quelto.pas", "bindings/python/pyproject.toml", "bindings/python/build_backend/quelto_build.py",
        "bindings/python/quelto/__init__.py",
        "bindings/python/quelto/_flat.py", "bindings/python/quelto/_line.py", "bindings/python/quelto/_results.py",
        "bindings/python/quelto/_transfer.py", "bindings/python/quelto/py.typed", "bindings/vb6/Quelto.bas",
        "examples/CMakeLists.txt", "examples/PollLoop.cs", "examples/download.c", "examples/line.h",
        "examples/poll_loop.c", "examples/poll_loop.py"]
CMAKE = ["QueltoDllConfig.cmake", "QueltoDllConfigVersion.cmake", "QueltoDllTargets.cmake",
         r"QueltoDllTargets-\w+\.cmake"]


def exports():
    with open(os.path.join(ROOT, "include", "QueltoDll.def")) as f:
        return [line.strip() for line in f if re.match(r"^[ \t]+[A-Za-z_]", line)]


def source(*parts):
    with open(os.path.join(ROOT, *parts), "rb") as f:
        return f.read()


def compare(found, patterns, reference_dir, label):
    """Every file outside the reference matches one pattern, and every pattern is met; the reference has its index."""
    errors = []
    outside = [f for f in found if not f.startswith(reference_dir)]
    for f in outside:
        if not any(re.fullmatch(p, f) for p in patterns):
            errors.append("%s holds %s, which it should not" % (label, f))
    for p in patterns:
        if not any(re.fullmatch(p, f) for f in outside):
            errors.append("%s lacks %s" % (label, p))
    pages = [f for f in found if f.startswith(reference_dir) and f.endswith(".html")]
    if reference_dir + "index.html" not in found or len(pages) < 51:
        errors.append("%s: the reference is missing or short (%d pages)" % (label, len(pages)))
    return errors


def check_deb(path, version):
    errors = []
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Description"):
        fields[name] = subprocess.run(["dpkg-deb", "-f", path, name], capture_output=True, text=True).stdout.strip()
    wanted = {"Package": "queltodll", "Version": version, "Architecture": arch}
    for name, value in wanted.items():
        if fields[name] != value:
            errors.append("deb: %s is %r, wanted %r" % (name, fields[name], value))
    if "libc6" not in fields["Depends"]:
        errors.append("deb: Depends does not name libc6: %r" % fields["Depends"])
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        members = {m.name[2:] if m.name.startswith("./") else m.name: m for m in tar.getmembers()}
        found = [n for n, m in members.items() if not m.isdir()]
        doc = "usr/share/doc/QueltoDll/"
        patterns = (["usr/bin/quelto", "usr/include/quelto.h", "usr/include/quelto_version.h", "usr/lib/QueltoDll.def",
                     "usr/lib/libQueltoDll.so", "usr/lib/libQueltoDll.so.%s" % version.split(".")[0],
                     re.escape("usr/lib/libQueltoDll.so.%s" % version), "usr/lib/pkgconfig/QueltoDll.pc",
                     "usr/share/man/man1/quelto.1", "usr/share/man/man3/QueltoDll.3"] +
                    ["usr/share/man/man3/%s.3" % name for name in exports()] +
                    ["usr/lib/cmake/QueltoDll/" + c for c in CMAKE] +
                    [re.escape(doc + d) for d in DOCS] +
                    # the collector service
                    ["usr/bin/quelto-collector", "usr/lib/systemd/system/quelto-collector.service"] +
                    [re.escape(doc + d) for d in ("collector.md", "sites.md", "collector-page.png",
                                                  "collector.example.toml")])
        errors += compare(found, patterns, doc + "reference/", "deb")
        major = "libQueltoDll.so.%s" % version.split(".")[0]
        links = {"usr/lib/libQueltoDll.so": major, "usr/lib/" + major: "libQueltoDll.so." + version}
        for name, target in links.items():
            m = members.get(name)
            if m is None or not m.issym() or m.linkname != target:
                errors.append("deb: %s is not a link to %s" % (name, target))
        header = tar.extractfile(members["usr/include/quelto.h"]).read() if "usr/include/quelto.h" in members else b""
        if header != source("include", "quelto.h"):
            errors.append("deb: quelto.h is not the source's")
        pc = members.get("usr/lib/pkgconfig/QueltoDll.pc")
        if pc is not None and b"rpath" in tar.extractfile(pc).read():
            errors.append("deb: QueltoDll.pc carries a run path, which /usr/lib needs not")
        lib = members.get("usr/lib/libQueltoDll.so." + version)
        if lib is None or ("@(#)QueltoDll " + version).encode() not in tar.extractfile(lib).read():
            errors.append("deb: the library does not carry its version")
    return errors


def pe_machine(data):
    if data[:2] != b"MZ":
        return None
    at = struct.unpack_from("<I", data, 0x3C)[0]
    if data[at:at + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", data, at + 4)[0]


def check_zip(path, version):
    errors = []
    top = "QueltoDll-%s-windows/" % version
    with zipfile.ZipFile(path) as z:
        found = [n for n in z.namelist() if not n.endswith("/")]
        patterns = [re.escape(top + "doc/" + d) for d in DOCS]
        for arch in ("x86", "x64"):
            base = top + arch + "/"
            patterns += [re.escape(base + p) for p in ("bin/QueltoDll.dll", "bin/quelto.exe", "include/quelto.h",
                                                       "include/quelto_version.h", "lib/QueltoDll.def",
                                                       "lib/QueltoDll.lib", "lib/libQueltoDll.dll.a",
                                                       "lib/pkgconfig/QueltoDll.pc")]
            patterns += [re.escape(base + "lib/cmake/QueltoDll/") + c for c in CMAKE]
        errors += compare(found, patterns, top + "doc/reference/", "zip")
        for arch, machine, bits in (("x86", 0x14C, 32), ("x64", 0x8664, 64)):
            base = top + arch + "/"

            def read(name):
                try:
                    return z.read(base + name)
                except KeyError:
                    return b""
            for name in ("bin/QueltoDll.dll", "bin/quelto.exe"):
                if pe_machine(read(name)) != machine:
                    errors.append("zip: %s%s is not a %d-bit Windows program" % (base, name, bits))
            dll = read("bin/QueltoDll.dll")
            resource = [s.encode("utf-16-le") for s in ("ProductName", "QueltoDll", "(%d-bit)" % bits, version)]
            if not all(r in dll for r in resource):
                errors.append("zip: %sbin/QueltoDll.dll has no %d-bit version resource of %s" % (base, bits, version))
            msvc = read("lib/QueltoDll.lib")
            decorated = b"_Quelto_POLL@16" in msvc
            if b"Quelto_POLL" not in msvc or decorated != (bits == 32):
                errors.append("zip: %slib/QueltoDll.lib does not hold the %s names" % (
                    base, "decorated" if bits == 32 else "plain"))
            if read("include/quelto.h") != source("include", "quelto.h"):
                errors.append("zip: %sinclude/quelto.h is not the source's" % base)
            if read("lib/QueltoDll.def") != source("include", "QueltoDll.def"):
                errors.append("zip: %slib/QueltoDll.def is not the source's" % base)
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--deb")
    parser.add_argument("--zip")
    args = parser.parse_args()
    errors = []
    if args.deb:
        errors += check_deb(args.deb, args.version)
    if args.zip:
        errors += check_zip(args.zip, args.version)
    for e in errors:
        print("FAIL", e)
    if not errors:
        print("the packages hold what they should: %s" % ", ".join(os.path.basename(p) for p in (args.deb, args.zip) if p))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
