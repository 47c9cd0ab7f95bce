#!/usr/bin/env python3
"""Writes the rows that the resampler must produce, computed with numpy alone: linear columns with
numpy.interp, nearest columns by bracket search, averaged columns as numpy means over each column's
window, and the columns left empty where the data has a gap.

usage: make_resampler_references.py OUTPUT_FILE

Each case is a block of lines:
  case NAME MODE GRID_START GRID_DELTA COLUMNS MIN_DELTA COUNT LOSSES FREQUENCY
  chunks N0 N1 ...            samples per chunk, in order
  t ...                       sample timestamps
  x ... / y ... / f ...       sample x, y and frequency
  et ...                      expected column timestamps
  ex ... / ey ...             expected column x and y ("nan" for an empty column)
"""
import sys

import numpy as np

rng = np.random.default_rng(20261213)


def fmt(values):
    return " ".join(repr(float(v)) if not isinstance(v, (int, np.integer)) else str(int(v)) for v in values)


def write_case(out, name, mode, start, delta, cols, min_delta, t, x, y, f, chunks, et, ex, ey, count, losses):
    first_freq = f[chunks[0] - 1]
    out.write(f"case {name} {mode} {start} {delta} {cols} {min_delta} {count} {losses} {first_freq!r}\n")
    out.write("chunks " + " ".join(str(c) for c in chunks) + "\n")
    out.write("t " + " ".join(str(int(v)) for v in t) + "\n")
    out.write("x " + " ".join(repr(float(v)) for v in x) + "\n")
    out.write("y " + " ".join(repr(float(v)) for v in y) + "\n")
    out.write("f " + " ".join(repr(float(v)) for v in f) + "\n")
    out.write("et " + " ".join(str(int(v)) for v in et) + "\n")
    out.write("ex " + " ".join(repr(float(v)) for v in ex) + "\n")
    out.write("ey " + " ".join(repr(float(v)) for v in ey) + "\n")


def jittered(start, spacing, n):
    t = start + spacing * np.arange(n) + rng.integers(-spacing // 10, spacing // 10 + 1, n)
    return t.astype(np.int64)


def upsampled(out, name, mode, chunks):
    spacing, delta = 1000, 300
    t = jittered(1_000_000, spacing, sum(chunks))
    x = np.sin(t * 2e-5) + 0.1 * rng.standard_normal(len(t))
    y = np.cos(t * 3e-5)
    f = 1000.0 + rng.random(len(t))
    # The grid starts before the data and ends after it: those columns stay empty.
    start = int(t[0]) - 1700
    cols = (int(t[-1]) - start) // delta + 6
    g = start + delta * np.arange(cols)
    inside = (g >= t[0]) & (g < t[-1])
    if mode == 2:
        ex = np.where(inside, np.interp(g, t, x), np.nan)
        ey = np.where(inside, np.interp(g, t, y), np.nan)
    else:
        nxt = np.clip(np.searchsorted(t, g, side="right"), 1, len(t) - 1)
        prv = nxt - 1
        take_next = (g - t[prv]) > ((t[nxt] - t[prv]) >> 1)
        pick = np.where(take_next, nxt, prv)
        ex = np.where(inside, x[pick], np.nan)
        ey = np.where(inside, y[pick], np.nan)
    et = np.where(inside, g, 0)
    write_case(out, name, mode, start, delta, cols, spacing, t, x, y, f, chunks, et, ex, ey, int(inside.sum()), 0)


def averaged(out, name, mode):
    spacing, delta, half = 10, 100, 50
    t = (500_003 + spacing * np.arange(3000)).astype(np.int64)
    x = np.sin(t * 1e-4) + rng.standard_normal(len(t))
    y = rng.standard_normal(len(t))
    f = np.full(len(t), 2e6)
    start, cols = 510_000, 200
    et, ex, ey = [], [], []
    for b in range(cols):
        g = start + b * delta
        idx = np.nonzero((t >= g - half) & (t < g + half))[0]
        if b == 0:
            # The scan of the first column starts one sample before its window and takes no
            # sample among the first three it visits.
            idx = idx[2:]
        et.append(t[idx[0]])
        ex.append(np.mean(x[idx]))
        ey.append(np.mean(y[idx]))
    write_case(out, name, mode, start, delta, cols, spacing, t, x, y, f, [len(t)], et, ex, ey, cols, 0)


def gap(out):
    # Regular samples off the grid, two of them missing: the bracket across the gap is three
    # spacings wide, and the three grid times inside it stay empty.
    spacing, delta = 1000, 1000
    t_all = 20_000 + 500 + spacing * np.arange(40)
    keep = np.ones(len(t_all), dtype=bool)
    keep[20:22] = False
    t = t_all[keep].astype(np.int64)
    x = rng.standard_normal(len(t))
    y = np.linspace(-1.0, 1.0, len(t))
    f = np.full(len(t), 7.0)
    start, cols = 22_000, 30
    g = start + delta * np.arange(cols)
    nxt = np.searchsorted(t, g, side="right")
    lost = (t[nxt] - t[nxt - 1]) >= 2 * spacing
    ex = np.where(lost, np.nan, np.interp(g, t, x))
    ey = np.where(lost, np.nan, np.interp(g, t, y))
    et = np.where(lost, 0, g)
    write_case(out, "gap", 2, start, delta, cols, spacing, t, x, y, f, [len(t)], et, ex, ey,
               int((~lost).sum()), int(lost.sum()))


def main():
    with open(sys.argv[1], "w") as out:
        upsampled(out, "upsampled_linear", 2, [400])
        upsampled(out, "upsampled_nearest", 1, [400])
        upsampled(out, "upsampled_linear_three_chunks", 2, [150, 1, 249])
        averaged(out, "averaged_linear", 2)
        averaged(out, "averaged_exact_mode", 4)
        gap(out)


if __name__ == "__main__":
    main()
