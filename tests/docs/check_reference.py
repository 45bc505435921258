#!/usr/bin/env python3
"""Every export has its page in the reference, in the shape the header's
readers rely on: a one-line summary, every argument, the result (unless the
call returns nothing), its timing and its thread rules.

Reads what Doxygen made of include/quelto.h (its XML) and the export list.
Doxygen itself has already failed the build on an undocumented call or
argument; this adds the parts it does not know are required, and that every
listed name is declared and every declared call is listed.

    check_reference.py --xml build/native/docs/reference/xml --def include/QueltoDll.def
"""
import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET


def text_of(element):
    return "".join(element.itertext()).strip() if element is not None else ""


def functions(xml_dir):
    tree = ET.parse(os.path.join(xml_dir, "quelto_8h.xml"))
    out = {}
    for m in tree.iter("memberdef"):
        if m.get("kind") != "function":
            continue
        detail = m.find("detaileddescription")
        sections = {}
        for s in detail.iter("simplesect"):
            kind = s.get("kind")
            title = text_of(s.find("title")) if kind == "par" else kind
            sections.setdefault(title.split()[0] if title else "", []).append(s)
        out[m.findtext("name")] = {
            "brief": text_of(m.find("briefdescription")),
            "params": [p.findtext("declname") for p in m.findall("param") if p.findtext("declname")],
            "documented": {text_of(n) for n in detail.iter("parametername")},
            "returns": m.findtext("type").strip() != "void",
            "sections": sections,
        }
    return out


def check(found, listed):
    errors = []
    for name in listed:
        f = found.get(name)
        if f is None:
            errors.append("%s: no page (not declared in quelto.h, or not documented)" % name)
            continue
        if not f["brief"]:
            errors.append("%s: no @brief" % name)
        for p in f["params"]:
            if p not in f["documented"]:
                errors.append("%s: argument %s is not described" % (name, p))
        if f["returns"] and "return" not in f["sections"]:
            errors.append("%s: no @return" % name)
        for part in ("Timing", "Threads"):
            if part not in f["sections"]:
                errors.append("%s: no '@par %s'" % (name, part))
    for name in found:
        if name not in listed:
            errors.append("%s is declared in quelto.h but not listed in QueltoDll.def" % name)
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xml", required=True)
    parser.add_argument("--def", dest="def_file", required=True)
    args = parser.parse_args()
    with open(args.def_file) as f:
        listed = [line.strip() for line in f if re.match(r"^[ \t]+[A-Za-z_]", line)]
    found = functions(args.xml)
    errors = check(found, listed)
    for e in errors:
        print("FAIL", e)
    examples = sorted(n for n, f in found.items() if f["sections"].get("Example"))
    print("%d exports, each with its page; examples with %s" % (len(listed), ", ".join(examples)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
