#!/usr/bin/env python3
"""The reference as man pages: one page per export in section 3, named for
the call (Quelto_POLL.3), and QueltoDll.3 for what the calls share (the
header's sections, the groups, the result codes and the records).

Made from Doxygen's XML of include/quelto.h, so that the pages say what the
HTML reference says. Doxygen's own man output gives one page per file or
group, with every call's name only a link to it, flattens tables, and names
pages after record fields ("size", "length"), which would collide with other
packages' pages.

    man_pages.py --xml DIR --def QueltoDll.def --version V --out DIR
"""
import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET

OVERVIEW = "QueltoDll"
BREAK = "\x00br"  # a line break within a paragraph, until the paragraph's lines are escaped


def roff_text(text):
    """Running text for roff: backslashes escaped, nothing taken for a request."""
    return text.replace("\\", "\\e")


def literal(text):
    """Code: also its hyphens are minus signs, so that it can be copied."""
    return roff_text(text).replace("-", "\\-")


class Writer:
    """Turns Doxygen's description markup into man(7) requests."""

    def __init__(self, exports, sections):
        self.exports = exports      # call names that have pages
        self.sections = sections    # the refids of the header's sections, which the overview holds
        self.refs = set()           # the calls a page names
        self.tables = False
        self.overview = False       # on the overview, its own sections need no page name
        self.depth = 0              # lists within lists

    # ---- inline markup: returns text
    def inline(self, e):
        out = [roff_text(e.text or "")]
        for child in e:
            out.append(self.inline_child(child))
            out.append(roff_text(child.tail or ""))
        return "".join(out)

    def inline_child(self, e):
        tag = e.tag
        if tag == "ref":
            text = "".join(e.itertext())
            name = text[:-2] if text.endswith("()") else text
            if name in self.exports:
                self.refs.add(name)
                return "\\fB%s\\fR()" % literal(name)
            if e.get("refid") in self.sections or e.get("kindref") == "compound" and e.get("refid", "").startswith(
                    "group__"):
                where = "" if self.overview else " in \\fB%s\\fR(3)" % OVERVIEW
                return "\\fI%s\\fR%s" % (roff_text(text), where)
            return "\\fB%s\\fR" % literal(text)
        if tag == "computeroutput":
            return "\\fB%s\\fR" % literal("".join(e.itertext()))
        if tag == "emphasis":
            return "\\fI%s\\fR" % self.inline(e)
        if tag == "bold":
            return "\\fB%s\\fR" % self.inline(e)
        if tag == "ulink":
            return "%s <%s>" % (self.inline(e), literal(e.get("url", "")))
        if tag == "linebreak":
            return "\n" + BREAK + "\n"
        if tag == "sp":
            return " "
        return self.inline(e)

    # ---- block markup: returns lines of roff
    def blocks(self, e):
        """The lines for an element that holds paragraphs (a description, a list item, a cell)."""
        lines = []
        for child in e:
            if child.tag == "para":
                lines += self.para(child)
            elif child.tag in ("sect1", "sect2", "sect3"):
                request = ".SH" if child.tag == "sect1" else ".SS"
                lines += ['%s "%s"' % (request, roff_text(child.findtext("title") or "").upper()
                                       if child.tag == "sect1" else roff_text(child.findtext("title") or ""))]
                lines += self.blocks(child)
        return lines

    def para(self, p):
        """A paragraph: its text, with the lists, tables and code inside it set apart."""
        lines = []
        text = [roff_text(p.text or "")]

        def flush():
            joined = re.sub(r"[ \t]*\n[ \t]*", "\n", "".join(text)).strip()
            joined = re.sub(r"[ \t]+", " ", joined)
            if joined:
                lines.append(".PP")
                for line in joined.split("\n"):
                    line = line.strip()
                    if line:
                        lines.append(".br" if line == BREAK else ("\\&" + line) if line[0] in ".'" else line)
            text.clear()

        for child in p:
            if child.tag in ("itemizedlist", "orderedlist", "programlisting", "table", "simplesect",
                             "parameterlist"):
                flush()
                lines += self.block(child)
            else:
                text.append(self.inline_child(child))
            text.append(roff_text(child.tail or ""))
        flush()
        return lines

    def block(self, e):
        if e.tag in ("itemizedlist", "orderedlist"):
            lines = [".RS 2"] if self.depth else []
            self.depth += 1
            for n, item in enumerate(e.findall("listitem"), 1):
                mark = "\\(bu" if e.tag == "itemizedlist" else "%d." % n
                body = self.blocks(item)
                # The first paragraph goes on the item's own line; later ones stay in the item.
                body = [".IP %s 3" % mark if line == ".PP" and i == 0 else (".IP \"\" 3" if line == ".PP" else line)
                        for i, line in enumerate(body)]
                lines += body
            self.depth -= 1
            lines += [".RE"] if self.depth else [".PP"]
            return lines
        if e.tag == "programlisting":
            code = []
            for codeline in e.findall("codeline"):
                code.append(literal(self.code_text(codeline)).rstrip())
            return [".PP", ".RS 4", ".nf"] + [("\\&" + c) if c[:1] in ".'" else c for c in code] + [".fi", ".RE"]
        if e.tag == "table":
            return self.table(e)
        return []

    def code_text(self, e):
        out = [e.text or ""]
        for child in e:
            out.append(" " if child.tag == "sp" else self.code_text(child))
            out.append(child.tail or "")
        return "".join(out)

    def table(self, t):
        self.tables = True
        rows = t.findall("row")
        columns = max(len(r.findall("entry")) for r in rows)
        lines = [".PP", ".TS", "allbox tab(@);", " ".join(["lb"] * columns), " ".join(["l"] + ["lx"] * (columns - 1)) + "."]
        for r in rows:
            cells = []
            for entry in r.findall("entry"):
                content = [line for line in self.blocks(entry) if line != ".PP"]
                cells.append("T{\n%s\nT}" % "\n".join(content))
            lines.append("@".join(cells))
        return lines + [".TE", ".PP"]


def flat(e):
    return re.sub(r"\s+", " ", "".join(e.itertext())).strip() if e is not None else ""


def declaration(m):
    """The call's prototype, wrapped under its opening parenthesis."""
    kind = flat(m.find("type"))
    name = m.findtext("name")
    params = []
    for p in m.findall("param"):
        t = flat(p.find("type"))
        n = p.findtext("declname") or ""
        params.append((t + ("" if t.endswith("*") else " ") + n).strip() if n else t)
    head = "%s %s(" % (kind, name)
    lines, line = [], head
    for i, p in enumerate(params):
        piece = p + (", " if i + 1 < len(params) else ");")
        if len(line) + len(piece.rstrip()) > 78 and line.strip() != head.strip():
            lines.append(line.rstrip())
            line = " " * len(head)
        line += piece
    if not params:
        line += "void);"
    lines.append(line.rstrip())
    return [".nf", ".B #include <quelto.h>", ".PP"] + [literal(x) for x in lines] + [".fi"]


def header(name, version, title, writer):
    first = ["'\\\" t"] if writer.tables else []
    # No hyphenation: the pages are full of names that must stay whole.
    return first + ['.TH "%s" 3 "" "QueltoDll %s" "QueltoDll reference"' % (name, version), ".nh", ".SH NAME",
                    "%s \\- %s" % (literal(name), title)]


def summary(brief):
    """The brief as a NAME line: its first letter small (unless a name), no full stop."""
    text = flat(brief).rstrip(".")
    if len(text) > 1 and text[0].isupper() and not text[1].isupper() and not text.startswith("Quelto"):
        text = text[0].lower() + text[1:]
    return roff_text(text)


SECTION_NAMES = {"return": "RETURN VALUE", "see": "SEE"}


def call_page(m, group, writer, version):
    """One call's page: NAME, SYNOPSIS, DESCRIPTION, ARGUMENTS, RETURN VALUE, then its @par parts."""
    name = m.findtext("name")
    writer.refs = set()
    writer.tables = False
    writer.overview = False
    detail = m.find("detaileddescription")
    body, arguments, parts = [], [], []
    for para in detail.findall("para"):
        loose = ET.Element("para")
        loose.text = para.text
        for child in para:
            if child.tag == "parameterlist":
                for item in child.findall("parameteritem"):
                    names = ", ".join(flat(n) for n in item.iter("parametername"))
                    arguments += [".TP", "\\fI%s\\fR" % literal(names)]
                    arguments += [x for x in writer.blocks(item.find("parameterdescription")) if x != ".PP"]
                loose_tail(loose, child.tail)
            elif child.tag == "simplesect":
                kind = child.get("kind")
                title = flat(child.find("title")) if kind == "par" else SECTION_NAMES.get(kind, kind.capitalize())
                parts.append((title.upper(), writer.blocks(child)))
                loose_tail(loose, child.tail)
            else:
                loose.append(child)
        body += writer.para(loose)
    lines = [".SH SYNOPSIS"] + declaration(m)
    # The brief is the NAME line already. A call with nothing more of its own (an escape command,
    # say) is described by what the calls of its group share.
    if not body:
        body = writer.blocks(group["detail"]) or writer.blocks(group["brief"])
    lines += [".SH DESCRIPTION"] + body
    if arguments:
        lines += [".SH ARGUMENTS"] + arguments
    order = ["RETURN VALUE", "FAILURE", "TIMING", "THREADS", "EXAMPLE"]
    parts.sort(key=lambda p: order.index(p[0]) if p[0] in order else len(order))
    for title, content in parts:
        lines += ['.SH "%s"' % title] + content
    others = [n for n in group["calls"] if n != name]
    mentioned = sorted(writer.refs - set(others) - {name})
    see = ["\\fB%s\\fR(3)" % literal(n) for n in others + mentioned] + ["\\fB%s\\fR(3)" % OVERVIEW,
                                                                        "\\fBquelto\\fR(1)"]
    lines += ['.SH "SEE ALSO"', ".PP", ", ".join(see) + "."]
    return header(name, version, summary(m.find("briefdescription")), writer) + lines


def loose_tail(element, tail):
    """Text that followed a part set apart stays in the paragraph."""
    if not tail:
        return
    if len(element):
        element[-1].tail = (element[-1].tail or "") + tail
    else:
        element.text = (element.text or "") + tail


def overview_page(xml_dir, groups, writer, version):
    """What every call shares: the header's own sections, then each group with its calls, codes and records."""
    writer.tables = False
    writer.refs = set()
    writer.overview = True
    compound = ET.parse(os.path.join(xml_dir, "quelto_8h.xml")).find("compounddef")
    lines = [".SH SYNOPSIS", ".nf", ".B #include <quelto.h>", ".fi", ".SH DESCRIPTION"]
    lines += writer.blocks(compound.find("detaileddescription"))
    for g in groups:
        lines += ['.SH "%s"' % roff_text(g["title"]).upper()] + writer.blocks(g["brief"]) + writer.blocks(g["detail"])
        for m in g["defines"]:
            lines += [".TP", "\\fB%s\\fR %s" % (literal(m.findtext("name")), literal(flat(m.find("initializer"))))]
            lines += [x for x in writer.blocks(m.find("detaileddescription")) + writer.blocks(
                m.find("briefdescription")) if x != ".PP"]
        for struct in g["structs"]:
            lines += record(struct, writer)
        if g["calls"]:
            lines += [".PP", "Calls:"]
            for name, brief in zip(g["calls"], g["briefs"]):
                lines += [".TP", "\\fB%s\\fR(3)" % literal(name), brief]
    page = header(OVERVIEW, version, "host-side access to terminals on a shared multi-point line", writer)
    return page + lines + ['.SH "SEE ALSO"', ".PP", "\\fBquelto\\fR(1)."]


def record(struct, writer):
    name = struct.findtext("compoundname")
    lines = ['.SS "%s"' % literal(name)] + writer.blocks(struct.find("briefdescription"))
    lines += writer.blocks(struct.find("detaileddescription"))
    for m in struct.iter("memberdef"):
        field = "%s %s%s" % (flat(m.find("type")), m.findtext("name"), m.findtext("argsstring") or "")
        lines += [".TP", "\\fB%s\\fR" % literal(field)]
        lines += [x for x in writer.blocks(m.find("detaileddescription")) + writer.blocks(
            m.find("briefdescription")) if x != ".PP"]
    return lines


def read_groups(xml_dir):
    """The groups in the header's order, each with its calls (in order), codes and records."""
    index = ET.parse(os.path.join(xml_dir, "index.xml"))
    groups = []
    for c in index.iter("compound"):
        if c.get("kind") != "group":
            continue
        g = ET.parse(os.path.join(xml_dir, c.get("refid") + ".xml")).find("compounddef")
        members = list(g.iter("memberdef"))
        functions = [m for m in members if m.get("kind") == "function"]
        functions.sort(key=lambda m: int(m.find("location").get("line")))
        groups.append({
            "title": g.findtext("title"), "brief": g.find("briefdescription"), "detail": g.find("detaileddescription"),
            "functions": functions, "calls": [m.findtext("name") for m in functions],
            "briefs": [roff_text(flat(m.find("briefdescription"))) for m in functions],
            "defines": [m for m in members if m.get("kind") == "define"],
            "structs": [ET.parse(os.path.join(xml_dir, s.get("refid") + ".xml")).find("compounddef")
                        for s in g.findall("innerclass")],
            "line": int(g.find("location").get("line")) if g.find("location") is not None else 0,
        })
    groups.sort(key=lambda g: g["line"])
    return groups


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xml", required=True)
    parser.add_argument("--def", dest="def_file", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    with open(args.def_file) as f:
        exports = [line.strip() for line in f if re.match(r"^[ \t]+[A-Za-z_]", line)]
    groups = read_groups(args.xml)
    compound = ET.parse(os.path.join(args.xml, "quelto_8h.xml")).find("compounddef")
    sections = {s.get("id") for s in compound.iter("sect1")}
    writer = Writer(set(exports), sections)
    os.makedirs(args.out, exist_ok=True)
    written = set()
    for g in groups:
        for m in g["functions"]:
            name = m.findtext("name")
            if name not in exports:
                continue
            with open(os.path.join(args.out, name + ".3"), "w") as f:
                f.write("\n".join(call_page(m, g, writer, args.version)) + "\n")
            written.add(name)
    with open(os.path.join(args.out, OVERVIEW + ".3"), "w") as f:
        f.write("\n".join(overview_page(args.xml, groups, writer, args.version)) + "\n")
    missing = [n for n in exports if n not in written]
    for n in missing:
        print("man_pages.py: %s has no page: it is in no group of the reference" % n, file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
