#!/usr/bin/env python3
"""The layer check finds each kind of breach planted in a copy of the sources."""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
import check_layers  # noqa: E402


class PlantedBreaches(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quelto-layers-")
        self.addCleanup(shutil.rmtree, self.tmp)
        for layer in check_layers.LEVEL:
            shutil.copytree(os.path.join(ROOT, layer), os.path.join(self.tmp, layer))

    def plant(self, relative, text):
        with open(os.path.join(self.tmp, relative), "a") as f:
            f.write("\n" + text + "\n")

    def test_the_sources_as_they_are_hold(self):
        self.assertEqual(check_layers.check(self.tmp), [])

    def test_each_breach_is_found(self):
        cases = [
            ("modem/modem_io.cpp", "#include <unistd.h>", "a system header outside platform/: <unistd.h>"),
            ("protocol/transaction.cpp", "#if defined(_WIN32)\n#endif", "a test of the system outside platform/"),
            ("commands/link_control.cpp", "int Which(LinkContext &c) { return c.tcpMode ? 1 : 0; }",
             "tcpMode read outside the link seam"),
            ("transfer/transfer_job.cpp", "void Again(QueltoHandle h) { Quelto_BELL(h, 1); }",
             "the export Quelto_BELL is called inside the library"),
            # An include up the order, from each kind of place.
            ("platform/posix/entry_posix.cpp", '#include "library/lifecycle.h"', "platform/ includes library/"),
            ("records/link_context.h", '#include "protocol/transaction.h"', "records/ includes protocol/"),
            ("adapter/adapter_reset.cpp", '#include "transfer/transfer_job.h"', "adapter/ includes transfer/"),
            # Folders side by side do not include one another.
            ("modem/modem_io.cpp", '#include "protocol/status.h"', "modem/ includes protocol/"),
            ("records/link_context.h", '#include "trace/failure.h"', "records/ includes trace/"),
        ]
        for relative, text, expected in cases:
            with self.subTest(expected):
                self.setUp()
                self.plant(relative, text)
                found = check_layers.check(self.tmp)
                self.assertEqual(len(found), 1, found)
                self.assertIn(relative, found[0])
                self.assertIn(expected, found[0])

    def test_an_export_outside_library_is_found(self):
        # From a layer, and from a file of platform/ that is not an entry point.
        for relative in ("modem/modem_procedures.cpp", "platform/posix/os_posix.cpp"):
            with self.subTest(relative):
                self.setUp()
                self.plant(relative, 'extern "C" {\nint Planted(void) { return 1; }\n}')
                found = check_layers.check(self.tmp)
                self.assertEqual(len(found), 1, found)
                self.assertIn(relative, found[0])
                self.assertIn('extern "C" outside library/', found[0])

    def test_an_export_without_the_shield_is_found(self):
        with open(os.path.join(self.tmp, "library", "link_calls.cpp")) as f:
            text = f.read()
        shielded = 'return Shielded("Quelto_Connect", handle, uint16_t{0}, [&]() -> uint16_t {'
        self.assertIn(shielded, text)
        with open(os.path.join(self.tmp, "library", "link_calls.cpp"), "w") as f:
            f.write(text.replace(shielded, "return [&]() -> uint16_t {"))
        found = check_layers.check(self.tmp)
        self.assertEqual(len(found), 1, found)
        self.assertIn("library/link_calls.cpp", found[0])
        self.assertIn("the export Quelto_Connect does not run behind the shield", found[0])

    def test_exports_in_library_and_the_entry_point_are_no_breach(self):
        self.plant("library/command_calls.cpp", 'extern "C" int Planted(void) { return 1; }')
        self.plant("platform/posix/entry_posix.cpp", 'extern "C" void Planted2(void) {}')
        self.plant("commands/link_control.cpp", '// extern "C" in a comment\nchar const *k = "extern \\"C\\"";')
        self.assertEqual(check_layers.check(self.tmp), [])

    def test_comments_texts_and_assignments_are_no_breach(self):
        self.plant("adapter/adapter_reset.cpp",
                   '// as Quelto_BELL(h, 1) would\nchar const *k = "Quelto_POLL(h)";\nvoid Z(LinkContext &c) { c.tcpMode = 0; }')
        self.assertEqual(check_layers.check(self.tmp), [])


if __name__ == "__main__":
    unittest.main()
