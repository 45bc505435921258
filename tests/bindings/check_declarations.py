#!/usr/bin/env python3
"""Checks the host-language declarations against the library's own.

Every name of QueltoDll.def must be declared in quelto.h and in each binding
(Python, C#, Pascal, VB6) with the same number of arguments, each argument a
32-bit value or a pointer as in the header, and a result of the same width;
every constant of the header must be in each binding with the same value.
A binding that declares a call the export list lacks is refused. With --decorated (the 32-bit build's decorated
export list) the header's argument counts are checked against the built DLL
too: each name@n must have n = 4 x arguments.
"""
import argparse
import ctypes
import importlib.util
import os
import re
import sys

# Classes of arguments and results: 'val' a 32-bit value, 'ptr' a pointer;
# results 'void', 'u8', 'u16', 'u32', 'i32', 'ptr'. VB6 cannot tell a Long
# value from a 32-bit pointer: 'long' stands for either.
POINTER_TYPES = {"QueltoHandle", "QueltoMemHandle"}


def read_text(path):
    with open(path) as f:
        return f.read()


def strip_c_comments(text):
    return re.sub(r"/\*.*?\*/|//[^\n]*", " ", text, flags=re.S)


def c_class(decl):
    decl = decl.strip()
    if "*" in decl or decl.split()[0] in POINTER_TYPES or decl.split()[-1] in POINTER_TYPES:
        return "ptr"
    words = [w for w in decl.replace("const", " ").split()]
    base = words[0] if words else ""
    return {"void": "void", "uint8_t": "u8", "uint16_t": "u16", "uint32_t": "u32", "int32_t": "i32"}.get(base, "?" + base)


def parse_header(text):
    """name -> (result, [argument classes]); and the numeric constants."""
    calls = {}
    body = strip_c_comments(text)
    for m in re.finditer(r"QUELTO_EXPORT\s+([\w\s\*]+?)\s*QUELTO_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", body):
        result, name, params = m.group(1), m.group(2), m.group(3).strip()
        args = [] if params in ("", "void") else [p for p in params.split(",")]
        classes = []
        for a in args:
            c = c_class(a)
            classes.append("ptr" if c == "ptr" else "val" if c in ("u32", "i32") else "?" + a.strip())
        calls[name] = (c_class(result), classes)
    constants = {m.group(1): int(m.group(2), 0)
                 for m in re.finditer(r"^#define\s+(QUELTO_[A-Z0-9_]+)\s+(0x[0-9A-Fa-f]+|\d+)\b", text, re.M)}
    return calls, constants


def parse_def(text):
    return [line.strip() for line in text.splitlines() if re.match(r"^[ \t]+[A-Za-z_]", line)]


def parse_decorated(text):
    out = {}
    for line in text.splitlines():
        m = re.match(r"^[ \t]+([A-Za-z_]\w*)@(\d+)\s*$", line)
        if m:
            out[m.group(1)] = int(m.group(2))
    return out


# ---- the bindings --------------------------------------------------------
def parse_python(path):
    spec = importlib.util.spec_from_file_location("quelto_binding_under_check", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)

    def cls(t, result):
        if t is None:
            return "void"
        if t in (ctypes.c_void_p, ctypes.c_char_p) or (isinstance(t, type) and issubclass(t, ctypes._Pointer)):
            return "ptr"
        if result:
            return {ctypes.c_uint8: "u8", ctypes.c_uint16: "u16", ctypes.c_uint32: "u32",
                    ctypes.c_int32: "i32"}.get(t, "?" + t.__name__)
        return "val" if t in (ctypes.c_uint32, ctypes.c_int32) else "?" + t.__name__

    calls = {name: [(cls(r, True), [cls(a, False) for a in args])] for name, (r, args) in module.DECLARATIONS.items()}
    constants = {k: v for k, v in vars(module).items() if k.startswith("QUELTO_") and isinstance(v, int)}
    return calls, constants


def parse_csharp(text):
    calls = {}
    body = re.sub(r"//[^\n]*", " ", text)
    for m in re.finditer(r"public\s+static\s+extern\s+(\w+(?:\[\])?)\s+(\w+)\s*\(([^)]*)\)\s*;", body):
        result, name, params = m.group(1), m.group(2), m.group(3).strip()
        rcls = {"void": "void", "byte": "u8", "ushort": "u16", "uint": "u32", "int": "i32", "IntPtr": "ptr"}.get(
            result, "?" + result)
        classes = []
        for p in ([] if not params else params.split(",")):
            words = re.sub(r"\[[^\]]+\]", " ", p).split()
            if words and words[0] in ("ref", "out", "in"):
                classes.append("ptr")
            elif words and words[0] in ("IntPtr", "string", "StringBuilder") or (words and words[0].endswith("[]")):
                classes.append("ptr")
            elif words and words[0] in ("uint", "int"):
                classes.append("val")
            else:
                classes.append("?" + p.strip())
        calls.setdefault(name, []).append((rcls, classes))
    constants = {m.group(1): int(m.group(2), 0)
                 for m in re.finditer(r"public\s+const\s+\w+\s+(QUELTO_\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)\s*;", body)}
    return calls, constants


PASCAL_POINTERS = {"pointer", "pbyte", "pansichar", "pchar", "plongword", "pfindcontext", "pqueltomemhandle",
                   "tqueltohandle", "pqueltomemoryblock", "pqueltolistbox"}


def pascal_class(type_name, result):
    t = type_name.lower()
    if t in PASCAL_POINTERS:
        return "ptr"
    if result:
        return {"word": "u16", "longword": "u32", "cardinal": "u32", "longint": "i32", "byte": "u8"}.get(t, "?" + t)
    return "val" if t in ("longword", "cardinal", "longint") else "?" + t


def parse_pascal(text):
    calls = {}
    body = re.sub(r"\{[^}]*\}|\(\*.*?\*\)|//[^\n]*", " ", text, flags=re.S)
    pattern = r"\b(function|procedure)\s+(\w+)\s*(?:\(([^)]*)\))?\s*(?::\s*(\w+))?\s*;\s*stdcall\s*;\s*external\b"
    for m in re.finditer(pattern, body, re.I):
        kind, name, params, result = m.group(1).lower(), m.group(2), m.group(3) or "", m.group(4)
        rcls = "void" if kind == "procedure" else pascal_class(result or "", True)
        classes = []
        for group in [g for g in params.split(";") if g.strip()]:
            names, _, type_name = group.partition(":")
            words = names.split()
            by_reference = words and words[0].lower() in ("var", "out", "const") and len(words) > 1
            count = len([n for n in re.sub(r"^\s*(var|out|const)\s+", "", names, flags=re.I).split(",") if n.strip()])
            c = "ptr" if by_reference and words[0].lower() != "const" else pascal_class(type_name.strip(), False)
            classes += [c] * count
        calls.setdefault(name, []).append((rcls, classes))
    constants = {}
    for m in re.finditer(r"\b(QUELTO_\w+)\s*=\s*(\$[0-9A-Fa-f]+|\d+)\s*;", body):
        v = m.group(2)
        constants[m.group(1)] = int(v[1:], 16) if v.startswith("$") else int(v)
    return calls, constants


def parse_vb6(text):
    calls = {}
    joined = re.sub(r" _\r?\n\s*", " ", text)
    lines = [line for line in joined.splitlines() if not line.lstrip().startswith("'")]
    pattern = (r"^\s*(?:Public\s+|Private\s+)?Declare\s+(Function|Sub)\s+(\w+)\s+Lib\s+\"([^\"]+)\"\s*"
               r"(?:Alias\s+\"[^\"]+\"\s*)?\(([^)]*)\)(?:\s*As\s+(\w+))?")
    libs = set()
    for line in lines:
        m = re.match(pattern, line, re.I)
        if not m:
            continue
        kind, name, lib, params, result = m.groups()
        libs.add(lib)
        if kind.lower() == "sub":
            rcls = "void"
        else:
            rcls = {"integer": "u16", "long": "long", "byte": "u8"}.get((result or "").lower(), "?" + str(result))
        classes = []
        for p in [p for p in params.split(",") if p.strip()]:
            words = p.split()
            passing = words[0].lower() if words[0].lower() in ("byval", "byref") else "byref"
            type_name = words[-1].lower() if "as" in [w.lower() for w in words] else "variant"
            if passing == "byref" or type_name == "string":
                classes.append("ptr")
            elif type_name == "long":
                classes.append("long")
            else:
                classes.append("?" + p.strip())
        calls.setdefault(name, []).append((rcls, classes))
    constants = {}
    for m in re.finditer(r"^\s*Public\s+Const\s+(QUELTO_\w+)\s+As\s+\w+\s*=\s*(&H[0-9A-Fa-f]+|\d+)", text, re.M | re.I):
        v = m.group(2)
        constants[m.group(1)] = int(v[2:], 16) if v.upper().startswith("&H") else int(v)
    return calls, constants, libs


# ---- comparison ----------------------------------------------------------
def compatible(want, got):
    """want: the header's class; got: the binding's."""
    if want == got:
        return True
    if got == "long":  # VB6: a Long is any 32-bit value or pointer
        return want in ("val", "u32", "i32", "ptr")
    return False


def check(header_text, def_text, bindings, decorated_text=None):
    """bindings: {label: (calls, constants)}; returns (errors, notes)."""
    errors, notes = [], []
    header, header_constants = parse_header(header_text)
    listed = parse_def(def_text)
    for name in listed:
        if name not in header:
            errors.append("%s is listed in QueltoDll.def but not declared in quelto.h" % name)
    for name in header:
        if name not in listed:
            errors.append("%s is declared in quelto.h but not listed in QueltoDll.def" % name)
    for name, (result, args) in header.items():
        for c in [result] + args:
            if c.startswith("?"):
                errors.append("quelto.h: %s has a type the check does not know: %s" % (name, c[1:]))
    if decorated_text is not None:
        decorated = parse_decorated(decorated_text)
        for name in listed:
            if name not in decorated:
                errors.append("%s is missing from the decorated export list" % name)
            elif name in header and decorated[name] != 4 * len(header[name][1]):
                errors.append("%s@%d in the DLL, but quelto.h declares %d arguments" % (
                    name, decorated[name], len(header[name][1])))

    for label, (calls, constants) in bindings.items():
        for name in listed:
            if name not in calls:
                errors.append("%s: %s is not declared" % (label, name))
                continue
            if name not in header:
                continue
            want_result, want_args = header[name]
            for got_result, got_args in calls[name]:
                if len(got_args) != len(want_args):
                    errors.append("%s: %s takes %d arguments, quelto.h %d" % (label, name, len(got_args), len(want_args)))
                    continue
                if not compatible(want_result, got_result):
                    errors.append("%s: %s returns %s, quelto.h %s" % (label, name, got_result, want_result))
                for i, (w, g) in enumerate(zip(want_args, got_args)):
                    if not compatible(w, g):
                        errors.append("%s: argument %d of %s is %s, quelto.h %s" % (label, i + 1, name, g, w))
        for name, value in header_constants.items():
            if name not in constants:
                errors.append("%s: constant %s is missing" % (label, name))
            elif constants[name] != value:
                errors.append("%s: %s is %d, quelto.h %d" % (label, name, constants[name], value))
        for name in constants:
            if name not in header_constants:
                errors.append("%s: constant %s is not in quelto.h" % (label, name))

    # Every call of a binding is one the export list names.
    for label, (calls, _) in bindings.items():
        for name in calls:
            if name not in listed:
                errors.append("%s: %s is not listed in QueltoDll.def" % (label, name))
    notes.append("%d listed exports checked in %d bindings, %d constants" % (len(listed), len(bindings),
                                                                             len(header_constants)))
    return errors, notes


def load_bindings(root):
    b = os.path.join(root, "bindings")
    vb_calls, vb_constants, vb_libs = parse_vb6(read_text(os.path.join(b, "vb6", "Quelto.bas")))
    bindings = {
        "python": parse_python(os.path.join(b, "python", "quelto", "_flat.py")),
        "csharp": parse_csharp(read_text(os.path.join(b, "csharp", "Quelto.cs"))),
        "pascal": parse_pascal(read_text(os.path.join(b, "pascal", "quelto.pas"))),
        "vb6": (vb_calls, vb_constants),
    }
    errors = [] if vb_libs == {"QueltoDll.dll"} else ["vb6: calls declared from %s" % sorted(vb_libs)]
    return bindings, errors


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=root)
    parser.add_argument("--decorated", help="the 32-bit build's decorated export list")
    args = parser.parse_args()
    header = read_text(os.path.join(args.root, "include", "quelto.h"))
    def_text = read_text(os.path.join(args.root, "include", "QueltoDll.def"))
    decorated = read_text(args.decorated) if args.decorated else None
    bindings, errors = load_bindings(args.root)
    more, notes = check(header, def_text, bindings, decorated)
    errors += more
    for e in errors:
        print("FAIL", e)
    for n in notes:
        print(n)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
