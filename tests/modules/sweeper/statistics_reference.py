#!/usr/bin/python3
"""Reference statistics of one sweep point, computed with numpy from the samples the point takes.

usage: statistics_reference.py INPUT OUTPUT

Input: blocks of
  case KIND UNWRAP REQUIRED SETTLE LASTTIMESTAMP
  one line per sample: TIMESTAMP FIELD...
  end
KIND and its fields: demod (x y frequency phase auxin0 auxin1), auxin (ch0 ch1), impedance
(realz imagz frequency phase flags param0 param1 drive bias), counter (value), double (value),
integer (value), plaindouble (value, no timestamp: TIMESTAMP is ignored).

A sample counts when its timestamp is above SETTLE (untimed samples: all count when LASTTIMESTAMP
is above SETTLE, else none); NaN doubles are left out, a demodulator sample with NaN x or y and an
impedance sample with NaN realz or imagz are left out whole; only the first REQUIRED samples
that count are taken. Output: per case one line "case", then per accumulator
"NAME COUNT MEAN STDDEV MEANSQUARE" (stddev with one degree of freedom removed; nan where
undefined), then "end".
"""
import math
import sys

import numpy as np

TWO_PI = 2 * math.pi


def unwrapped(phases):
    """Adds 2 pi whenever a phase falls by more than pi from the previous one, and the reverse."""
    out, offset, last = [], 0.0, 0.0
    for p in phases:
        d = p - last
        if d < -math.pi:
            offset += TWO_PI
        if d > math.pi:
            offset -= TWO_PI
        last = p
        out.append(p + offset)
    return out


def describe(name, values):
    a = np.array(values, dtype=float)
    n = len(a)
    mean = a.mean() if n else math.nan
    std = a.std(ddof=1) if n > 1 else math.nan
    power = np.mean(a * a) if n else math.nan
    return "%s %d %r %r %r" % (name, n, float(mean), float(std), float(power))


def taken(kind, samples, required, settle, last_timestamp):
    rows = []
    for s in samples:
        if len(rows) >= required:
            break
        if kind == "plaindouble":
            if last_timestamp > settle and not math.isnan(s[1]):
                rows.append(s)
            continue
        if s[0] <= settle:
            continue
        if kind == "double" and math.isnan(s[1]):
            continue
        if kind in ("demod", "impedance") and (math.isnan(s[1]) or math.isnan(s[2])):
            continue
        rows.append(s)
    return rows


def statistics(kind, unwrap, rows):
    col = lambda k: [r[k] for r in rows]
    if kind in ("counter", "double", "integer", "plaindouble"):
        return [describe("value", col(1))]
    if kind == "auxin":
        return [describe("ch0", col(1)), describe("ch1", col(2))]
    if kind == "demod":
        x, y = np.array(col(1)), np.array(col(2))
        theta = list(np.arctan2(y, x))
        return [describe("x", x), describe("y", y), describe("frequency", col(3)), describe("phase", col(4)),
                describe("r", np.sqrt(x * x + y * y)),
                describe("theta", unwrapped(theta) if unwrap else theta),
                describe("auxin0", col(5)), describe("auxin1", col(6))]
    if kind == "impedance":
        re, im = np.array(col(1)), np.array(col(2))
        phasez = list(np.arctan2(im, re))
        flags = 0
        for f in col(5):
            flags |= int(f)
        return [describe("realz", re), describe("imagz", im), describe("frequency", col(3)),
                describe("phase", col(4)), describe("absz", np.sqrt(re * re + im * im)),
                describe("phasez", unwrapped(phasez) if unwrap else phasez),
                describe("param0", col(6)), describe("param1", col(7)), describe("drive", col(8)),
                describe("bias", col(9)), "flags %d" % flags]
    raise SystemExit("unknown kind " + kind)


def main():
    with open(sys.argv[1]) as f:
        lines = [line.split() for line in f if line.strip()]
    out = []
    i = 0
    while i < len(lines):
        _, kind, unwrap, required, settle, last_timestamp = lines[i]
        i += 1
        samples = []
        while lines[i][0] != "end":
            samples.append([int(lines[i][0])] + [float(v) for v in lines[i][1:]])
            i += 1
        i += 1
        rows = taken(kind, samples, int(required), int(settle), int(last_timestamp))
        out += ["case"] + statistics(kind, unwrap == "1", rows) + ["end"]
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
