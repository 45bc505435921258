#!/usr/bin/env python3
"""Draws the picture of scale from the output of `quelto_bench P6 plot`.

    scale_plot.py BENCH_OUTPUT SVG PAGE

writes SVG (time per exchange and CPU per line against the number of lines,
drawn by matplotlib: Debian's python3-matplotlib, so run it with Debian's
Python) and puts the table of the figures, with the machine they came from,
between the markers of PAGE (a Markdown page), keeping the rest of it. The
table, the picture and the text under the table are one run's figures.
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


def write_svg(path, points, where):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FixedLocator, NullLocator, ScalarFormatter

    # The same figures give the same file: no date or random ids inside.
    plt.rcParams.update({"svg.hashsalt": "quelto-scale", "font.family": "DejaVu Sans", "font.size": 10})
    lines = [p[0] for p in points]
    fig, axes = plt.subplots(1, 2, figsize=(9.6, 4.2))
    panels = [(axes[0], [p[1] for p in points], "Time per exchange (a poll and an ACK)", "ms per exchange",
               "#1f5fa8", "%.1f"),
              (axes[1], [p[3] * 100 for p in points], "CPU per line", "% of one core, per line", "#b5461f", "%.3f")]
    for ax, values, title, unit, colour, shown in panels:
        ax.plot(lines, values, marker="o", color=colour, linewidth=2)
        for x, y in zip(lines, values):
            ax.annotate(shown % y, (x, y), textcoords="offset points", xytext=(4, 7), ha="left", fontsize=8)
        # The lines double from one figure to the next: a base-2 logarithmic axis, ticked at the counts measured.
        ax.set_xscale("log", base=2)
        ax.xaxis.set_major_locator(FixedLocator(lines))
        ax.xaxis.set_major_formatter(ScalarFormatter())
        ax.xaxis.set_minor_locator(NullLocator())
        ax.set_xlim(min(lines) / 1.6, max(lines) * 2.6)  # room for the last figure
        ax.set_ylim(0, max(values) * 1.18)
        ax.set_xlabel("lines at once (logarithmic scale, base 2)")
        ax.set_ylabel(unit)
        ax.set_title(title, fontsize=11, fontweight="bold")
        ax.grid(True, color="#dddddd")
        ax.set_axisbelow(True)
    fig.text(0.01, 0.01, where, fontsize=8, color="#555555")
    fig.tight_layout(rect=(0, 0.04, 1, 1))
    fig.savefig(path, format="svg", metadata={"Date": None})
    plt.close(fig)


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
