#!/usr/bin/python3
"""Reference values for the control library, one output line per input line.

Input lines, lists of numbers separated by "|":
  roots C            -> numpy.roots(C) as "re im" pairs
  mult A | B         -> numpy.polymul(A, B)
  eval N | D | re im -> N(x)/D(x) at x = re + j im as "re im" (numpy.polyval)
  dcgain N | D | Ts  -> the limit of N(x)/D(x) for x -> 0 (Ts = 0) or x -> 1 (mpmath.limit)
  zpk N | D          -> "zeros re im ... | poles re im ... | gain" (numpy.roots; gain from the
                        leading non-zero coefficients)
  pade n T           -> "num ... | den ...": mpmath.pade of the Taylor series of exp(-s T), highest
                        power first, denominator made monic
Numbers are written with 17 significant digits.

usage: control_reference.py INPUT OUTPUT
"""
import sys

import mpmath
import numpy as np

mpmath.mp.dps = 50


def numbers(text):
    return [float(v) for v in text.split()]


def fmt(values):
    return " ".join("%.17g" % v for v in values)


def fmt_complex(values):
    return " ".join("%.17g %.17g" % (complex(v).real, complex(v).imag) for v in values)


def trim(c):
    c = list(c)
    while c and c[0] == 0:
        c.pop(0)
    return c


def answer(kind, fields):
    if kind == "roots":
        return fmt_complex(np.roots(numbers(fields[0])))
    if kind == "mult":
        return fmt(np.polymul(numbers(fields[0]), numbers(fields[1])))
    if kind == "eval":
        x = complex(*numbers(fields[2]))
        value = np.polyval(numbers(fields[0]), x) / np.polyval(numbers(fields[1]), x)
        return fmt_complex([value])
    if kind == "dcgain":
        num, den = numbers(fields[0]), numbers(fields[1])
        point = 0 if numbers(fields[2])[0] == 0 else 1
        f = lambda x: mpmath.polyval([mpmath.mpf(v) for v in num], x) / mpmath.polyval([mpmath.mpf(v) for v in den], x)
        return fmt([float(mpmath.limit(f, point))])
    if kind == "zpk":
        num, den = trim(numbers(fields[0])), trim(numbers(fields[1]))
        zeros = np.roots(num) if len(num) > 1 else []
        poles = np.roots(den) if len(den) > 1 else []
        return "%s | %s | %s" % (fmt_complex(zeros), fmt_complex(poles), fmt([num[0] / den[0]]))
    if kind == "pade":
        n, delay = numbers(fields[0])
        n = int(n)
        # The approximant of exp(-x) in x = s T, then each power of s scaled by T^k (this keeps
        # the linear system well conditioned for tiny delays).
        taylor = [mpmath.mpf(-1) ** k / mpmath.factorial(k) for k in range(2 * n + 1)]
        p, q = mpmath.pade(taylor, n, n)
        scale = [mpmath.mpf(delay) ** k for k in range(n + 1)]
        p = [v * w for v, w in zip(p, scale)]
        q = [v * w for v, w in zip(q, scale)]
        lead = q[n]
        return "%s | %s" % (fmt([v / lead for v in reversed(p)]), fmt([v / lead for v in reversed(q)]))
    raise ValueError("unknown case kind " + kind)


def main(source, target):
    out = []
    with open(source) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            kind, _, rest = line.partition(" ")
            out.append(answer(kind, rest.split("|")))
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
