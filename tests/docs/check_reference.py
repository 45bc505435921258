#!/usr/bin/env python3
"""Every export has its page in the reference, in the shape the header's
readers rely on: a one-line summary, every argument, the result (unless the
call returns nothing), its timing and its thread rules; and a place in a
group, so that the Modules page leads to it.

Reads what Doxygen made of include/quelto.h (its XML) and the export list.
Doxygen itself has already failed the build on an undocumented call or
argument; this adds the parts it does not know are required, that every
listed name is declared and every declared call is listed, that no "@par"
holds its text in its heading (text on the "@par" line becomes the heading),
and that a call named in the text is a link (written "Quelto_X()").

    check_reference.py --xml build/native/docs/reference/xml --def include/QueltoDll.def
"""
import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET


def text_of(element):
    return "".join(element.itertext()).strip() if element is not None else ""


# Elements whose text is no running prose: links, code, titles, declarations.
NOT_PROSE = {"ref", "programlisting", "computeroutput", "title", "name", "definition", "argsstring", "type",
             "declname", "parametername", "location", "compoundname", "includes", "innerfile", "innergroup"}
CALL_NAME = re.compile(r"\bQuelto_\w+")


def prose(element):
    """The running text of a description, without its links and code."""
    if element.tag in NOT_PROSE:
        return ""
    parts = [element.text or ""]
    for child in element:
        parts += [prose(child), child.tail or ""]
    return "".join(parts)


def grouped(xml_dir):
    """The calls that are members of a group (a module page)."""
    tree = ET.parse(os.path.join(xml_dir, "index.xml"))
    return {m.findtext("name") for c in tree.iter("compound") if c.get("kind") == "group"
            for m in c.iter("member") if m.get("kind") == "function"}


def unlinked(xml_dir):
    """(page, name) for every call named in a description of the header without a link."""
    out = set()
    for name in sorted(os.listdir(xml_dir)):
        if not (name == "quelto_8h.xml" or name.startswith("group__")):
            continue
        for compound in ET.parse(os.path.join(xml_dir, name)).iter("compounddef"):
            page = compound.findtext("compoundname")
            holders = [(page, compound)] + [(m.findtext("name"), m) for m in compound.iter("memberdef")]
            for where, holder in holders:
                for part in ("briefdescription", "detaileddescription"):
                    description = holder.find(part)
                    if description is not None:
                        out.update((where, n) for n in CALL_NAME.findall(prose(description)))
    return out


def functions(xml_dir):
    tree = ET.parse(os.path.join(xml_dir, "quelto_8h.xml"))
    out = {}
    for m in tree.iter("memberdef"):
        if m.get("kind") != "function":
            continue
        detail = m.find("detaileddescription")
        sections = {}
        headings = []
        for s in detail.iter("simplesect"):
            kind = s.get("kind")
            title = text_of(s.find("title")) if kind == "par" else kind
            sections.setdefault(title.split()[0] if title else "", []).append(s)
            if kind == "par" and len(title.split()) > 1:
                headings.append(title)
        out[m.findtext("name")] = {
            "brief": text_of(m.find("briefdescription")),
            "params": [p.findtext("declname") for p in m.findall("param") if p.findtext("declname")],
            "documented": {text_of(n) for n in detail.iter("parametername")},
            "returns": m.findtext("type").strip() != "void",
            "sections": sections,
            "headings": headings,
        }
    return out


def check(found, listed, groups=None, bare=()):
    """The faults found, one line each; groups None leaves group membership unchecked."""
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
        for title in f["headings"]:
            errors.append("%s: '@par %s' has its text in the heading: put the text on the next line" % (name, title))
        if groups is not None and name not in groups:
            errors.append("%s is in no group: the Modules page does not lead to it (put it inside a @defgroup's "
                          "@{ ... @})" % name)
    for name in found:
        if name not in listed:
            errors.append("%s is declared in quelto.h but not listed in QueltoDll.def" % name)
    for where, name in sorted(bare):
        errors.append("%s names %s without a link: write %s()" % (where, name, name))
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xml", required=True)
    parser.add_argument("--def", dest="def_file", required=True)
    args = parser.parse_args()
    with open(args.def_file) as f:
        listed = [line.strip() for line in f if re.match(r"^[ \t]+[A-Za-z_]", line)]
    found = functions(args.xml)
    errors = check(found, listed, grouped(args.xml), unlinked(args.xml))
    for e in errors:
        print("FAIL", e)
    examples = sorted(n for n, f in found.items() if f["sections"].get("Example"))
    print("%d exports, each with its page in a group; examples with %s" % (len(listed), ", ".join(examples)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
