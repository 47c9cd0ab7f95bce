#!/usr/bin/env python3
"""Writes the expected results that module_support_test compares with, made independently of the
C++ code: table values with Python's own % formatting, and PCHIP curves with numpy, evaluated in
the Hermite basis rather than in the coefficient form the library uses.

usage: make_references.py OUTPUT_DIR
"""
import math
import os
import sys

import numpy as np

# Prefix rows: (smallest truncated exponent, letter, prefix for a unit with a power, factor).
LARGE = [(24, "Y", "e24", 1e-24), (21, "Z", "e21", 1e-21), (15, "P", "e15", 1e-15),
         (12, "T", "e12", 1e-12), (9, "G", "e9", 1e-9), (6, "M", "e6", 1e-6), (3, "k", "e3", 1e-3)]
SMALL = [(-2, "m", "e-3", 1e3), (-5, "&#956;", "e-6", 1e6), (-8, "n", "e-9", 1e9),
         (-11, "p", "e-12", 1e12), (-14, "f", "e-15", 1e15), (-17, "a", "e-18", 1e18),
         (-20, "z", "e-21", 1e21)]
SMALLEST_NORMAL = 2.2250738585072014e-308


def si_prefix(value, unit):
    power = "&#178;" in unit or "&#179;" in unit or "^" in unit
    m = abs(value)
    if math.isnan(m) or math.isinf(m) or m < SMALLEST_NORMAL:
        return "", 1.0
    e = int(math.log10(m))  # int() truncates toward zero
    for limit, letter, exponent, factor in LARGE:
        if e >= limit:
            return (exponent if power else letter), factor
    if m >= 1.0 and e >= 0:
        return "", 1.0
    for limit, letter, exponent, factor in SMALL:
        if e >= limit:
            return (exponent if power else letter), factor
    return ("e-24" if power else "y"), 1e24


def table_value(use_si, unit, precision, value):
    if unit == "Hz":
        precision = 12
    if math.isnan(value):
        return "%14s" % "NaN", ""
    if use_si:
        prefix, factor = si_prefix(value, unit)
        return ("% 14.*f" % (precision, value * factor))[:27], prefix
    m = abs(value)
    if value == 0 or 1e-8 <= m < 1e11:
        return ("% 14.*f" % (precision, value))[:27], ""
    if m < 1e-99:
        return "% 14.6e" % value, ""
    if m < 1e-9:
        return "% 14.7e" % value, ""
    if m < 1e-8:
        return ("% 14.8e" % value).replace("e-0", "e-", 1), ""
    if m < 1e100:
        return ("% 14.8e" % value).replace("e+", "e", 1), ""
    return ("% 14.7e" % value).replace("e+", "e", 1), ""


def table_values():
    values = [0.0, -0.0, math.inf, -math.inf, math.nan, 5e-324, 1e-310, SMALLEST_NORMAL,
              1e18, 2e18, 1e21, 1e24, 1e30, 1e-21, 1e-24, 1e-30, 0.0005, 5e-7, 0.25, 0.0012, 1500.0]
    for k in range(-323, 309):
        for mantissa in (1.0, 2.5, 9.999999):
            values.append(mantissa * 10.0 ** k)
    # Both sides of every threshold of the layouts and of the prefix table.
    for k in (-99, -9, -8, 11, 100, -3, -6, -2, 0, 3, 6, 18, 21, 24, -18, -21, -24):
        edge = 10.0 ** k
        values += [edge, math.nextafter(edge, 0.0), math.nextafter(edge, math.inf)]
    rng = np.random.default_rng(20240611)
    values += list(10.0 ** rng.uniform(-320, 307, 400) * rng.uniform(1, 10, 400))
    return values + [-v for v in values]


def write_table_values(path):
    units = ["", "Hz", "V", "m&#178;", "V^2", "A&#179;"]
    precisions = [0, 1, 3, 6, 9, 12, 20]
    with open(path, "w", encoding="utf-8") as f:
        for i, value in enumerate(table_values()):
            # Every value with both layouts; units and precisions taken in turn.
            for use_si in (False, True):
                for j in range(3):
                    unit = units[(i + j) % len(units)]
                    precision = precisions[(i * 3 + j) % len(precisions)]
                    number, prefix = table_value(use_si, unit, precision, value)
                    f.write("\t".join([str(int(use_si)), unit, str(precision), float.hex(value),
                                       number, prefix]) + "\n")


def over(z, r):
    """A complex value divided by a real one, part by part (numpy would divide as complex)."""
    return complex(z.real / r, z.imag / r)


def direction(z):
    magnitude = math.hypot(z.real, z.imag)
    return over(z, magnitude) if magnitude > 2.220446049250313e-16 else 0j


def end_slope(h1, h2, d1, d2):
    e = over((2 * h1 + h2) * d1 - h1 * d2, h1 + h2)
    if direction(e) != direction(d1):
        return 0j
    if direction(d1) != direction(d2) and abs(e) > abs(3 * d1):
        return 3 * d1
    return e


def derivatives(x, y):
    n = len(x)
    h = np.diff(x)
    delta = [over(dy, hi) for dy, hi in zip(np.diff(y), h)]
    d = np.zeros(n, dtype=complex)
    if n < 3:
        return d
    for i in range(n - 2):
        if delta[i] == 0 or delta[i + 1] == 0:
            continue
        w1 = 2 * h[i + 1] + h[i]
        w2 = 2 * h[i] + h[i + 1]
        denominator = w1 / delta[i] + w2 / delta[i + 1]
        d[i + 1] = 0j if denominator == 0 else (w1 + w2) / denominator
    d[0] = end_slope(h[0], h[1], delta[0], delta[1])
    d[n - 1] = end_slope(h[n - 2], h[n - 3], delta[n - 2], delta[n - 3])
    return d


def hermite(x, y, d, k, xq):
    h = x[k] - x[k - 1]
    t = (xq - x[k - 1]) / h
    return ((2 * t**3 - 3 * t**2 + 1) * y[k - 1] + (t**3 - 2 * t**2 + t) * h * d[k - 1]
            + (-2 * t**3 + 3 * t**2) * y[k] + (t**3 - t**2) * h * d[k])


def pchip_sets():
    rng = np.random.default_rng(7)
    sets = []
    x = np.cumsum(rng.uniform(0.2, 2.0, 8))
    sets.append((x, np.cumsum(rng.uniform(0.0, 3.0, 8)) + 0j))  # real, rising
    x = np.linspace(-2.0, 5.0, 10)
    sets.append((x, np.sin(2.3 * x) + 0j))  # real, changing direction
    sets.append((np.arange(7.0), np.array([0, 0, 1, 1, 1, 3, 3]) + 0j))  # flat stretches
    sets.append((np.array([0.0, 1.0, 2.0]), np.array([0.0, 1.0, -5.0]) + 0j))  # end slope limited to 3 delta
    sets.append((np.arange(6.0), np.array([0, 1, 0, 1, 0, 1]) + 0j))  # opposite slopes cancel
    x = np.cumsum(rng.uniform(0.1, 1.5, 12))
    sets.append((x, rng.normal(size=12) + 1j * rng.normal(size=12)))
    x = np.logspace(2, 6, 15)  # frequencies of a calibration trace
    sets.append((x, (1 + 1e-5 * x) * np.exp(2j * np.pi * np.log10(x) / 3)))
    sets.append((np.array([1.0, 2.5, 4.0]), np.array([1 + 1j, 2 + 2j, 3 + 3.5j])))
    sets.append((np.array([-1.0, 3.0]), np.array([2 - 1j, -4 + 5j])))
    return sets


def write_pchip(path):
    with open(path, "w", encoding="utf-8") as f:
        for x, y in pchip_sets():
            d = derivatives(x, y)
            fields = ["data", str(len(x))]
            for xi, yi in zip(x, y):
                fields += [float.hex(float(xi)), float.hex(yi.real), float.hex(yi.imag)]
            f.write(" ".join(fields) + "\n")
            for k in range(1, len(x)):
                for fraction in (0.0, 0.125, 0.5, 0.8, 1.0):
                    xq = x[k - 1] + fraction * (x[k] - x[k - 1])
                    v = hermite(x, y, d, k, xq)
                    f.write(" ".join(["query", str(k), float.hex(float(xq)), float.hex(v.real),
                                      float.hex(v.imag)]) + "\n")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_table_values(os.path.join(out, "table_values.tsv"))
    write_pchip(os.path.join(out, "pchip.txt"))


if __name__ == "__main__":
    main()
