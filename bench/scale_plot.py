#!/usr/bin/env python3
"""Draws the picture of scale from the output of `quelto_bench P6 plot`.

    scale_plot.py BENCH_OUTPUT SVG PAGE

writes SVG (time per exchange and CPU per line against the number of lines,
both axes logarithmic in lines) and puts the table of the figures, with the
machine they came from, between the markers of PAGE (a Markdown page),
keeping the rest of it. Standard library only.
"""

import datetime
import os
import platform
import re
import sys

PLOT = re.compile(r"^P6\) plot lines=(\d+) ms_per_exchange=([\d.]+) cpu_cores=([\d.]+) "
                  r"cpu_per_line=([\d.]+) failed=(\d+)")
BEGIN, END = "<!-- figures: written by tools/bench --plot -->", "<!-- end of figures -->"


def read_points(path):
    points, notes = [], []
    with open(path) as f:
        for line in f:
            m = PLOT.match(line)
            if m:
                points.append((int(m[1]), float(m[2]), float(m[3]), float(m[4]), int(m[5])))
            elif line.startswith("P6)"):
                notes.append(line.strip()[4:])
    return points, notes


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d cores, %s %s" % (model, os.cpu_count() or 0, platform.system(), platform.release())


def panel(x0, y0, w, h, points, value, title, unit, colour):
    """One chart: lines (log scale) across, value up from zero."""
    xs = [p[0] for p in points]
    ys = [value(p) for p in points]
    top = max(ys) * 1.15 or 1.0
    import math
    lo, hi = math.log10(min(xs)), math.log10(max(xs))
    span = hi - lo or 1.0

    def px(x):
        return x0 + (math.log10(x) - lo) / span * w

    def py(y):
        return y0 + h - y / top * h

    out = ['<text x="%g" y="%g" font-size="14" font-weight="bold">%s</text>' % (x0, y0 - 12, title)]
    out.append('<line x1="%g" y1="%g" x2="%g" y2="%g" stroke="black"/>' % (x0, y0 + h, x0 + w, y0 + h))
    out.append('<line x1="%g" y1="%g" x2="%g" y2="%g" stroke="black"/>' % (x0, y0, x0, y0 + h))
    for k in range(5):
        v = top * k / 4
        out.append('<line x1="%g" y1="%g" x2="%g" y2="%g" stroke="#ddd"/>' % (x0, py(v), x0 + w, py(v)))
        out.append('<text x="%g" y="%g" font-size="11" text-anchor="end">%.3g</text>' % (x0 - 6, py(v) + 4, v))
    for x in xs:
        out.append('<text x="%g" y="%g" font-size="11" text-anchor="middle">%d</text>' % (px(x), y0 + h + 16, x))
    out.append('<text x="%g" y="%g" font-size="11" text-anchor="middle">lines at once</text>'
               % (x0 + w / 2, y0 + h + 32))
    out.append('<text x="%g" y="%g" font-size="11" transform="rotate(-90 %g %g)" text-anchor="middle">%s</text>'
               % (x0 - 44, y0 + h / 2, x0 - 44, y0 + h / 2, unit))
    path = " ".join("%s%g,%g" % ("M" if i == 0 else "L", px(x), py(y)) for i, (x, y) in enumerate(zip(xs, ys)))
    out.append('<path d="%s" fill="none" stroke="%s" stroke-width="2"/>' % (path, colour))
    for x, y in zip(xs, ys):
        out.append('<circle cx="%g" cy="%g" r="3.5" fill="%s"/>' % (px(x), py(y), colour))
        out.append('<text x="%g" y="%g" font-size="10" text-anchor="middle">%.4g</text>' % (px(x), py(y) - 8, y))
    return out


def write_svg(path, points, where):
    w, h = 860, 380
    body = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif">' % (w, h),
            '<rect width="100%" height="100%" fill="white"/>']
    body += panel(80, 50, 320, 250, points, lambda p: p[1], "Time per exchange (a poll and an ACK)", "ms",
                  "#1f5fa8")
    body += panel(510, 50, 320, 250, points, lambda p: p[3] * 100, "CPU per line", "% of one core", "#b5461f")
    body.append('<text x="%d" y="%d" font-size="11" fill="#555">%s</text>' % (20, h - 12, where))
    body.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(body) + "\n")


def write_page(path, points, notes, where):
    rows = ["| Lines at once | ms per exchange | CPU in all (cores) | CPU per line (% of a core) | failed |",
            "|---:|---:|---:|---:|---:|"]
    for n, ms, cores, per, failed in points:
        rows.append("| %d | %.3f | %.4f | %.4f | %d |" % (n, ms, cores, per * 100, failed))
    block = [BEGIN, "", "Measured %s on %s." % (datetime.date.today().isoformat(), where), ""] + rows
    if notes:
        block += ["", "The same run's figures for all the lines:", ""] + ["    " + n for n in notes]
    block += ["", END]
    text = open(path).read() if os.path.exists(path) else "# Scale\n\n%s\n%s\n" % (BEGIN, END)
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < 0:
        text = text.rstrip("\n") + "\n\n" + BEGIN + "\n" + END + "\n"
        start, end = text.find(BEGIN), text.find(END)
    text = text[:start] + "\n".join(block) + text[end + len(END):]
    with open(path, "w") as f:
        f.write(text)


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    points, notes = read_points(argv[1])
    if not points:
        print("scale_plot: no 'P6) plot' lines in %s" % argv[1], file=sys.stderr)
        return 1
    where = machine()
    write_svg(argv[2], points, "tools/bench --plot, %s, %s" % (datetime.date.today().isoformat(), where))
    write_page(argv[3], points, notes, where)
    print("wrote %s and the table of %s" % (argv[2], argv[3]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
