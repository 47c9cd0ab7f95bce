#!/usr/bin/python3
"""Checks the compile-time math functions against Python's math module on edge cases.

usage: math_against_python.py PROBE
Where math raises for an argument the compiler accepts (a pole, an overflow, a square root of a
negative number), numpy's IEEE result is the expectation. Results must agree bit for bit, NaN with
NaN and the sign of zero included.
"""
import decimal
import math
import struct
import subprocess
import sys

import numpy

LN2 = 0.6931471805599453
INF = math.inf
NAN = math.nan


def whole(f):
    # math's ceil and floor give ints, which have no negative zero; the result keeps x's sign.
    return lambda x: math.copysign(float(f(x)), x) if math.isfinite(x) else x


def round_away(x):
    if not math.isfinite(x) or abs(x) >= 2.0**52:  # every such double is whole
        return x
    r = float(decimal.Decimal(x).quantize(decimal.Decimal(1), rounding=decimal.ROUND_HALF_UP))
    return math.copysign(r, x)


# name: (math's function, numpy's function, refusal rule)
UNARY = {
    "abs": (math.fabs, numpy.fabs, None),
    "acos": (math.acos, numpy.arccos, lambda x: x > 1 or x < -1),
    "acosh": (math.acosh, numpy.arccosh, lambda x: x < 1),
    "asin": (math.asin, numpy.arcsin, lambda x: x > 1 or x < -1),
    "asinh": (math.asinh, numpy.arcsinh, None),
    "atan": (math.atan, numpy.arctan, None),
    "atanh": (math.atanh, numpy.arctanh, lambda x: x >= 1 or x <= -1),
    "cos": (math.cos, numpy.cos, None),
    "cosh": (math.cosh, numpy.cosh, None),
    "exp": (math.exp, numpy.exp, None),
    "ln": (math.log, numpy.log, lambda x: x < 0),
    "log": (math.log10, numpy.log10, lambda x: x < 0),
    "log2": (lambda x: math.log(x) / LN2, lambda x: numpy.log(x) / LN2, lambda x: x < 0),
    "log10": (math.log10, numpy.log10, lambda x: x < 0),
    "sign": (lambda x: math.copysign(1.0, x), None, None),
    "sin": (math.sin, numpy.sin, None),
    "sinh": (math.sinh, numpy.sinh, None),
    "sqrt": (math.sqrt, numpy.sqrt, None),
    "tan": (math.tan, numpy.tan, None),
    "tanh": (math.tanh, numpy.tanh, None),
    "ceil": (whole(math.ceil), None, None),
    "round": (round_away, None, None),
    "floor": (whole(math.floor), None, None),
}

EDGES = [0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994, 8.0, 100.0,
         1e-300, 5e-324, 1e300, 710.0, -710.0, 1000.0, math.pi / 2, 1.0000000000000002, 0.9999999999999999,
         -1.0000000000000002, 4503599627370497.0, INF, -INF, NAN]

LISTS = [
    ("avg", [1, 2]), ("avg", [INF, -INF]), ("avg", [1e308, 1e308]), ("avg", [3]),
    ("max", [1, 3, 3, 2]), ("max", [-0.0, 0.0]), ("max", [0.0, -0.0]), ("max", [-INF]),
    ("min", [2, -1, -1, 5]), ("min", [0.0, -0.0]), ("min", [-0.0, 0.0]),
    ("sum", [7.5]), ("sum", [0.1, 0.2, 0.3]), ("sum", [1e308, 1e308, -1e308]), ("sum", [-0.0]),
    ("pow", [2, 10]), ("pow", [0, 0]), ("pow", [-8, 1 / 3]), ("pow", [0, -1]), ("pow", [-2, 0.5]),
    ("pow", [INF, 0]), ("pow", [NAN, 0]), ("pow", [1, NAN]), ("pow", [10, 400]),
    ("pow", [2]), ("pow", [1, 2, 3]),
]

MESSAGES = {131: "{}: invalid argument", 133: "function '{}' accepts exactly two arguments"}


def expect_unary(name, x):
    exact, ieee, refused = UNARY[name]
    if refused and not math.isnan(x) and refused(x):
        return ("refused", MESSAGES[131].format(name))
    try:
        return float(exact(x))
    except (ValueError, OverflowError):
        with numpy.errstate(all="ignore"):
            return float(ieee(numpy.float64(x)))


def first_extreme(values, better):
    """The first of equal extremes: a later value replaces the best only when strictly better."""
    best = values[0]
    for v in values:
        if better(v, best):
            best = v
    return best


def plain_sum(values):
    total = 0.0
    for v in values:
        total += v
    return total


def ieee_pow(a, b):
    try:
        return math.pow(a, b)
    except (ValueError, OverflowError):
        with numpy.errstate(all="ignore"):
            return float(numpy.power(numpy.float64(a), numpy.float64(b)))


def expect_list(name, values):
    values = [float(v) for v in values]
    if name == "pow":
        return ieee_pow(*values) if len(values) == 2 else ("refused", MESSAGES[133].format("pow"))
    if name == "avg":
        return plain_sum(values) / len(values)
    if name == "max":
        return first_extreme(values, lambda v, best: best < v)
    if name == "min":
        return first_extreme(values, lambda v, best: v < best)
    return plain_sum(values)


def bits(x):
    return "nan" if math.isnan(x) else struct.pack("<d", x).hex()


def main(probe):
    cases = [(name, [x]) for name in UNARY for x in EDGES] + LISTS
    expected = [expect_unary(n, v[0]) if n in UNARY else expect_list(n, v) for n, v in cases]
    lines = "".join(f"{n} {' '.join(repr(float(x)) for x in v)}\n" for n, v in cases)
    out = subprocess.run([probe, "math"], input=lines, check=True, capture_output=True, text=True).stdout
    got = out.splitlines()
    if len(got) != len(cases):
        sys.exit(f"{len(got)} answers for {len(cases)} cases")
    failures = 0
    for (name, values), want, answer in zip(cases, expected, got):
        if isinstance(want, tuple):
            ok = answer == "\t".join(want)
        else:
            ok = not answer.startswith("refused") and bits(float(answer)) == bits(want)
        if not ok:
            failures += 1
            print(f"{name}{tuple(values)}: got {answer!r}, expected {want!r}")
    if failures:
        sys.exit(f"{failures} of {len(cases)} cases differ")
    print(f"{len(cases)} cases agree")


if __name__ == "__main__":
    main(sys.argv[1])
