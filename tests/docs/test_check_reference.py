#!/usr/bin/env python3
"""The reference check finds each fault planted in a copy of quelto.h.

Doxygen reads the copy with the build's own settings ($QUELTO_DOXYFILE,
XML only) and the check reads what it made.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
import check_reference  # noqa: E402

DOXYGEN = os.environ.get("QUELTO_DOXYGEN") or shutil.which("doxygen")
DOXYFILE = os.environ.get("QUELTO_DOXYFILE")
DEF = os.path.join(ROOT, "include", "QueltoDll.def")

with open(os.path.join(ROOT, "include", "quelto.h")) as f:
    HEADER = f.read()


def doc_block(header, call):
    """The span of the comment that documents call."""
    declaration = re.search(r"QUELTO_CALL %s\(" % call, header)
    start = header.rindex("/**", 0, declaration.start())
    return start, header.index("*/", start) + 2


def in_doc(call, old, new):
    """The header with old replaced by new, once, in call's comment."""
    start, end = doc_block(HEADER, call)
    block = HEADER[start:end]
    assert old in block, (call, old)
    return HEADER[:start] + block.replace(old, new, 1) + HEADER[end:]


def last_call_outside_its_group():
    """The group closes before the header's last call, which so belongs to none."""
    start, _ = doc_block(HEADER, "Quelto_ResultText")
    head = HEADER[:start] + "/** @} */\n" + HEADER[start:]
    at = head.rindex("/** @} */")
    return head[:at] + head[at + len("/** @} */"):]


@unittest.skipUnless(DOXYGEN and DOXYFILE, "needs doxygen and the build's Doxyfile ($QUELTO_DOXYFILE)")
class PlantedFaults(unittest.TestCase):
    def check(self, header):
        with tempfile.TemporaryDirectory(prefix="quelto-reference-") as tmp:
            with open(os.path.join(tmp, "quelto.h"), "w") as f:
                f.write(header)
            with open(DOXYFILE) as f:
                settings = f.read()
            # Later settings replace earlier ones.
            settings += "\n".join(["", "INPUT = " + os.path.join(tmp, "quelto.h"), "OUTPUT_DIRECTORY = " + tmp,
                                   "USE_MDFILE_AS_MAINPAGE =", "GENERATE_HTML = NO", "GENERATE_MAN = NO",
                                   "WARN_AS_ERROR = NO", "WARNINGS = NO", "QUIET = YES", ""])
            with open(os.path.join(tmp, "Doxyfile"), "w") as f:
                f.write(settings)
            subprocess.run([DOXYGEN, "Doxyfile"], cwd=tmp, check=True, capture_output=True)
            xml = os.path.join(tmp, "xml")
            with open(DEF) as f:
                listed = [line.strip() for line in f if re.match(r"^[ \t]+[A-Za-z_]", line)]
            return check_reference.check(check_reference.functions(xml), listed, check_reference.grouped(xml),
                                         check_reference.unlinked(xml))

    def test_the_header_as_it_is_holds(self):
        self.assertEqual(self.check(HEADER), [])

    def test_each_fault_is_found(self):
        cases = [
            (last_call_outside_its_group(), "Quelto_ResultText is in no group"),
            (in_doc("Quelto_UpLoad", "@par Threads\n * As Quelto_DnLoad().", "@par Threads As Quelto_DnLoad()."),
             "Quelto_UpLoad: '@par Threads As Quelto_DnLoad().' has its text in the heading"),
            (in_doc("Quelto_StLoad", "Quelto_Done()", "Quelto_Done"), "Quelto_StLoad names Quelto_Done without a link"),
            (in_doc("Quelto_POLL", "@par Timing", "@par Time"), "Quelto_POLL: no '@par Timing'"),
        ]
        for header, expected in cases:
            with self.subTest(expected):
                found = self.check(header)
                self.assertEqual(len(found), 1, found)
                self.assertIn(expected, found[0])


if __name__ == "__main__":
    unittest.main()
