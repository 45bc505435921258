#!/usr/bin/env python3
"""The man pages as man shows them: one per export in section 3, each with
its parts, a description that does not begin with its NAME line again and no
warning from the formatter, and the tool's page with both synopsis lines and
a description that is not its NAME line again.

    QUELTO_MAN3_DIR=build/native/docs/reference/man/man3 QUELTO_MAN_PAGE=build/native/docs/quelto.1 \\
        python3 -m unittest tests/docs/test_man_pages.py
"""
import os
import re
import shutil
import subprocess
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MAN3 = os.environ.get("QUELTO_MAN3_DIR")
TOOL_PAGE = os.environ.get("QUELTO_MAN_PAGE")
MAN = shutil.which("man")


def exports():
    with open(os.path.join(ROOT, "include", "QueltoDll.def")) as f:
        return [line.strip() for line in f if re.match(r"^[ \t]+[A-Za-z_]", line)]


def render(page):
    """The page as text, and what the formatter warned about."""
    r = subprocess.run([MAN, "--warnings", "-l", page], capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, MANWIDTH="100", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING=""))
    if r.returncode != 0:
        raise AssertionError("man -l %s failed: %s" % (page, r.stderr))
    return r.stdout, r.stderr


def sections(text):
    """Section heading -> its text, as man lays a page out (headings at the margin)."""
    out, name = {}, None
    for line in text.splitlines():
        if line and not line[0].isspace() and line.upper() == line and not line.startswith(("Quelto", "QUELTO")):
            name = line.strip()
            out[name] = ""
        elif name:
            out[name] += line.strip() + "\n"
    return out


class ManPages(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(MAN, "man is needed (.ci/run installs man-db)")

    @unittest.skipUnless(MAN3, "needs $QUELTO_MAN3_DIR (the build's man3 pages)")
    def test_each_export_has_a_page_that_man_shows_whole(self):
        names = exports()
        self.assertEqual(sorted(n[:-2] for n in os.listdir(MAN3) if n.endswith(".3")), sorted(names + ["QueltoDll"]))
        for name in names:
            with self.subTest(name):
                text, warnings = render(os.path.join(MAN3, name + ".3"))
                self.assertEqual(warnings, "")
                parts = sections(text)
                self.assertRegex(" ".join(parts.get("NAME", "").split()), r"^%s - \S" % name)
                self.assertIn("#include <quelto.h>", parts.get("SYNOPSIS", ""))
                self.assertIn(name + "(", parts["SYNOPSIS"].replace("\n", " "))
                for part in ("DESCRIPTION", "TIMING", "THREADS", "SEE ALSO"):
                    self.assertTrue(parts.get(part, "").strip(), "%s has no %s: %s" % (name, part, list(parts)))
                # DESCRIPTION goes on from NAME rather than saying it again.
                summary = " ".join(parts["NAME"].split()).split(" - ", 1)[1]
                first = " ".join(parts["DESCRIPTION"].strip().split("\n\n")[0].split())
                self.assertNotEqual(first.rstrip(".").lower(), summary.lower(), "%s: DESCRIPTION repeats NAME" % name)
                self.assertIn("QueltoDll(3)", parts["SEE ALSO"])

    @unittest.skipUnless(MAN3, "needs $QUELTO_MAN3_DIR (the build's man3 pages)")
    def test_tables_code_and_the_overview_come_through(self):
        text, _ = render(os.path.join(MAN3, "Quelto_StLoad.3"))
        description = sections(text)["DESCRIPTION"]
        # The counters' table: its heading row and a cell, not the cells run together.
        self.assertRegex(description, r"Transfer\s+│\s+First counter\s+│\s+Second counter")
        self.assertIn("An upload starts at 120 and 0", description)
        self.assertIn("RETURN VALUE", sections(text))
        text, _ = render(os.path.join(MAN3, "Quelto_POLL.3"))
        example = sections(text)["EXAMPLE"]
        self.assertIn("uint16_t r = Quelto_POLL(h, 1, data, &length);", example)
        text, warnings = render(os.path.join(MAN3, "QueltoDll.3"))
        self.assertEqual(warnings, "")
        parts = sections(text)
        for part in ("ONE EXCHANGE ON THE LINE", "STATUSCODE: RESULTS OF THE PROTOCOL CALLS", "BACKGROUND FILE TRANSFER"):
            self.assertIn(part, parts)
        self.assertIn("QUELTO_NO_REPLY 0x82", parts["STATUSCODE: RESULTS OF THE PROTOCOL CALLS"])

    @unittest.skipUnless(TOOL_PAGE, "needs $QUELTO_MAN_PAGE (the build's quelto.1)")
    def test_the_tool_page_has_both_synopses_and_a_description_of_its_own(self):
        text, warnings = render(TOOL_PAGE)
        self.assertEqual(warnings, "")
        parts = sections(text)
        synopsis = parts["SYNOPSIS"].splitlines()
        self.assertEqual([s.split()[:2] for s in synopsis if s], [["quelto", "LINE"], ["quelto", "reset-adapter"]])
        name = parts["NAME"].split(" - ", 1)[1].strip()
        first = parts["DESCRIPTION"].split("\n\n")[0]
        self.assertNotIn(name.lower(), " ".join(first.split()).lower())
        self.assertNotIn("reset-adapter HOST", first)


if __name__ == "__main__":
    unittest.main()
