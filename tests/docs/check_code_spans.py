#!/usr/bin/env python3
"""Every inline code span of the pages renders as code in the reference.

Doxygen, which renders the guide as the reference's main page, does not join
a span broken over two lines, and reads a single-backtick span holding a
quote ('1') as a quotation: either way the reader sees backticks. A span
stays on one line, and one that holds a quote is written with two
backticks. Fenced and indented code blocks are no spans.

    check_code_spans.py FILE...
"""
import re
import sys


def faults(text):
    """(line number, what is wrong) for each span that will not render."""
    found = []
    fenced = False
    pending = None  # the backticks of a span left open on the line before
    for number, line in enumerate(text.split("\n"), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced or line.startswith("    ") or line.startswith("\t"):
            continue
        runs = list(re.finditer(r"`+", line))
        if pending is not None:
            closing = next((i for i, r in enumerate(runs) if r.group(0) == pending), None)
            runs = runs[closing + 1:] if closing is not None else runs
        pending = None
        while runs:
            opening = runs.pop(0)
            closing = next((i for i, r in enumerate(runs) if r.group(0) == opening.group(0)), None)
            if closing is None:
                found.append((number, "a code span runs past the end of the line"))
                pending = opening.group(0)
                break
            if opening.group(0) == "`" and "'" in line[opening.end():runs[closing].start()]:
                found.append((number, "a code span holds a quote: write it with two backticks"))
            runs = runs[closing + 1:]
    return found


def main(paths):
    count = 0
    for path in paths:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        for number, why in faults("\n".join(lines)):
            print("FAIL %s:%d: %s: %s" % (path, number, why, lines[number - 1].strip()))
            count += 1
    print("%d files, %s" % (len(paths), "%d code spans that will not render" % count if count else
                            "every code span renders"))
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
