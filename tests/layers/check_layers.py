#!/usr/bin/env python3
"""Checks the rules that keep the library's layers apart:

- one order of layers, and no include runs up it: a folder includes only its
  own files and the folders below it (ORDER, from the top; folders on one
  level do not include one another);
- only platform/ knows the OS: elsewhere in the library no header but the C++
  standard library's, and no test of the system (_WIN32, __linux__, ...);
- serial or TCP/IP is decided in the link seam: outside link/ the handle's
  tcpMode is only ever set, never read;
- no export calls another: inside the library an exported name is only
  defined, never called;
- one face: `extern "C"` only in library/, and in platform/ only in the
  system's entry point (entry_*.cpp); there every export's body runs behind
  the shield (library/shield.h): it begins with Shielded or Explained.

    tests/layers/check_layers.py [ROOT]

Exit status 0 when every rule holds; otherwise each breach is printed.
"""
import os
import re
import sys

# The library's folders, from the top: the entry point's work, the lifecycle
# and the calls that need a handle of their own; the transfers; the commands;
# the adapter, the modem and the protocol side by side; the link; the trace
# and the failure notes beside it, which every layer uses; the records every
# layer shares; the OS boundary; the public header.
ORDER = (("library",), ("transfer",), ("commands",), ("adapter", "modem", "protocol"), ("link",),
         ("trace",), ("records",), ("platform",), ("include",))
LEVEL = {folder: level for level, folders in enumerate(ORDER) for folder in folders}
# The folders above the OS boundary.
LAYERS = tuple(f for folders in ORDER for f in folders if f not in ("platform", "include"))
# Where the handle's record, and so tcpMode, is declared.
RECORD = os.path.join("records", "link_context.h")
INCLUDE_OURS = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]+"')
SYSTEM_TESTS = re.compile(r"^\s*#\s*(?:if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW32__)\b")
INCLUDE_SYSTEM = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
TCP_MODE = re.compile(r"\btcpMode\b(?!\s*=[^=])")
# An extern "C" block or declaration, in code stripped of its texts ("C" becomes "").
C_LINKAGE = re.compile(r'\bextern\s*""')


def code_only(text):
    """The text without comments and string literals, lines kept."""
    out = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    out = re.sub(r"//[^\n]*", "", out)
    return re.sub(r'"(?:[^"\\\n]|\\.)*"', '""', out)


def sources(root, layers=LAYERS):
    for layer in layers:
        for folder, _, files in os.walk(os.path.join(root, layer)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(folder, name)


def exported_names(root):
    with open(os.path.join(root, "include", "QueltoDll.def")) as f:
        return [line.split()[0] for line in f if line.strip() and line.split()[0] not in ("LIBRARY", "EXPORTS")
                and not line.lstrip().startswith(";")]


def upward_includes(root):
    """Every include of a folder that is not below the including one."""
    breaches = []
    for path in sources(root, tuple(LEVEL)):
        rel = os.path.relpath(path, root)
        here = rel.split(os.sep)[0]
        with open(path) as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE_OURS.match(line)
                if not m or m.group(1) == here or m.group(1) not in LEVEL:
                    continue
                if LEVEL[m.group(1)] <= LEVEL[here]:
                    breaches.append("%s:%d: %s/ includes %s/, which is not below it" % (rel, number, here, m.group(1)))
    return breaches


def outside_the_face(root):
    """Every extern "C" outside library/ and the entry points of platform/."""
    breaches = []
    for path in sources(root, LAYERS + ("platform",)):
        rel = os.path.relpath(path, root)
        here = rel.split(os.sep)[0]
        if here == "library":
            continue
        if here == "platform" and os.path.basename(rel).startswith("entry_"):
            continue
        with open(path) as f:
            code = code_only(f.read())
        for number, line in enumerate(code.splitlines(), 1):
            if C_LINKAGE.search(line):
                breaches.append('%s:%d: extern "C" outside library/, the C face\'s one place' % (rel, number))
    return breaches


def unshielded(root, names):
    """Every export defined in library/ whose body does not run behind the shield."""
    breaches = []
    definition = re.compile(r"QUELTO_CALL\s+(" + "|".join(map(re.escape, names)) + r")\s*\(")
    shielded = re.compile(r"\{\s*(?:return\s+)?(?:Shielded|Explained)\s*\(")
    for path in sources(root, ("library",)):
        rel = os.path.relpath(path, root)
        with open(path) as f:
            code = code_only(f.read())
        for m in definition.finditer(code):
            # The body: the first brace after the parameters' closing parenthesis.
            depth, i = 1, m.end()
            while depth and i < len(code):
                depth += {"(": 1, ")": -1}.get(code[i], 0)
                i += 1
            if not shielded.match(code, code.find("{", i)):
                number = code.count("\n", 0, m.start()) + 1
                breaches.append("%s:%d: the export %s does not run behind the shield" % (rel, number, m.group(1)))
    return breaches


def check(root):
    breaches = upward_includes(root) + outside_the_face(root)
    names = exported_names(root)
    breaches += unshielded(root, names)
    call = re.compile(r"\b(" + "|".join(map(re.escape, names)) + r")\s*\(")
    for path in sources(root):
        rel = os.path.relpath(path, root)
        with open(path) as f:
            raw = f.read()
        for number, line in enumerate(raw.splitlines(), 1):
            m = INCLUDE_SYSTEM.match(line)
            # The C++ standard headers have neither a suffix nor a folder.
            if m and ("." in m.group(1) or "/" in m.group(1)):
                breaches.append("%s:%d: a system header outside platform/: <%s>" % (rel, number, m.group(1)))
            m = SYSTEM_TESTS.match(line)
            if m:
                breaches.append("%s:%d: a test of the system outside platform/: %s" % (rel, number, m.group(1)))
        for number, line in enumerate(code_only(raw).splitlines(), 1):
            if not rel.startswith("link" + os.sep) and rel != RECORD and TCP_MODE.search(line):
                breaches.append("%s:%d: tcpMode read outside the link seam" % (rel, number))
            for m in call.finditer(line):
                # The definition: QUELTO_CALL name( ... .
                if not re.search(r"QUELTO_CALL\s+" + re.escape(m.group(1)) + r"\s*\(", line):
                    breaches.append("%s:%d: the export %s is called inside the library" % (rel, number, m.group(1)))
    return breaches


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    breaches = check(root)
    for b in breaches:
        print(b)
    print("%d breach(es) of the layer rules" % len(breaches) if breaches else "the layer rules hold")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
