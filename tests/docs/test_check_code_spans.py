#!/usr/bin/env python3
"""The code span check finds a span broken over two lines or holding a quote, and only those."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_code_spans import faults  # noqa: E402


class CodeSpans(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("one `span` and `another`, it's fine\n", []),
            ("a span `broken over\ntwo lines` here\n", [(1, "past the end")]),
            ("``a span with ` inside`` and ``Setup(h, '1')``\n", []),
            ("codes: `Setup(h, '1')` is COM1\n", [(1, "two backticks")]),
            ("text\n```sh\necho `date\n```\n    indented `code\nafter `the` blocks `open\n", [(6, "past the end")]),
        ]
        for text, expected in cases:
            with self.subTest(text):
                found = faults(text)
                self.assertEqual([n for n, _ in found], [n for n, _ in expected])
                for (_, why), (_, part) in zip(found, expected):
                    self.assertIn(part, why)


if __name__ == "__main__":
    unittest.main()
