#!/usr/bin/env python3
"""docs/scale.md and its picture give one run's figures: the table's rows are
the run's plot lines, the text's figures for one line and for all the lines
are the table's first and last rows, and the picture (drawn by matplotlib)
has labelled axes ticked at the counts measured.

    python3 -m unittest tests/docs/test_scale_page.py
"""
import os
import re
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "bench"))

import scale_plot  # noqa: E402

RUN = """\
P6) 4 lines over TCP, each a handle on a thread of its own; descriptor limit 20000, kept at 20000 (wanted 260)
P6) poll and ACK, one line alone: 11.64 exchanges/s (85.903 ms each), CPU 0.0031 cores
P6) plot lines=1 ms_per_exchange=85.9033 cpu_cores=0.0031 cpu_per_line=0.003145 failed=0
P6) plot lines=4 ms_per_exchange=85.6805 cpu_cores=0.0121 cpu_per_line=0.003025 failed=0
P6) poll and ACK, 4 lines at once: 47 exchanges/s in all against 4 x 11.64 = 47 (+0.26% a line), CPU 0.0121 cores, 0 exchanges failed
"""


def figures(text):
    """The table's rows as (lines, ms, cores), and the text's one-line ms and all-lines (lines, cores)."""
    rows = [(int(m[1]), m[2], m[3]) for m in re.finditer(r"^\| (\d+) \| ([\d.]+) \| ([\d.]+) \|", text, re.M)]
    one = re.search(r"one line alone: [\d.]+ exchanges/s \(([\d.]+) ms each\)", text)
    every = re.search(r"(\d+) lines at once: .* CPU ([\d.]+) cores", text)
    return rows, one and one[1], every and (int(every[1]), every[2])


class ScalePage(unittest.TestCase):
    def check_one_run(self, text):
        rows, one, every = figures(text)
        self.assertTrue(rows and one and every, "no table or no text figures")
        self.assertEqual(one, rows[0][1], "the text's one line is not the table's first row")
        self.assertEqual(every, (rows[-1][0], rows[-1][2]), "the text's lines at once are not the table's last row")

    def test_the_page_is_one_run(self):
        with open(os.path.join(ROOT, "docs", "scale.md")) as f:
            self.check_one_run(f.read())

    def test_the_page_written_from_a_run_is_one_run(self):
        with tempfile.TemporaryDirectory() as d:
            run, page = os.path.join(d, "run.txt"), os.path.join(d, "scale.md")
            with open(run, "w") as f:
                f.write(RUN)
            points, notes = scale_plot.read_points(run)
            scale_plot.write_page(page, points, notes, "a machine")
            with open(page) as f:
                text = f.read()
        self.check_one_run(text)
        # And a page whose text is another run's is caught.
        self.assertRaises(AssertionError, self.check_one_run, text.replace("CPU 0.0121 cores", "CPU 0.0130 cores"))

    def test_the_picture_has_labelled_axes_ticked_at_the_counts(self):
        with open(os.path.join(ROOT, "docs", "scale.svg")) as f:
            svg = f.read()
        with open(os.path.join(ROOT, "docs", "scale.md")) as f:
            rows, _, _ = figures(f.read())
        # matplotlib keeps each text as a comment beside its glyphs.
        texts = re.findall(r"<!-- (.*?) -->", svg)
        self.assertIn("https://matplotlib.org/", svg)
        counts = [str(r[0]) for r in rows]
        self.assertEqual([t for t in texts if t in counts][:len(counts)], counts, "the ticks are not the counts")
        self.assertEqual(texts.count("lines at once (logarithmic scale, base 2)"), 2)
        for label in ("ms per exchange", "% of one core, per line"):
            self.assertIn(label, texts)


if __name__ == "__main__":
    unittest.main()
