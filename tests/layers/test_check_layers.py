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

    def test_comments_texts_and_assignments_are_no_breach(self):
        self.plant("adapter/adapter_reset.cpp",
                   '// as Quelto_BELL(h, 1) would\nchar const *k = "Quelto_POLL(h)";\nvoid Z(LinkContext &c) { c.tcpMode = 0; }')
        self.assertEqual(check_layers.check(self.tmp), [])


if __name__ == "__main__":
    unittest.main()
