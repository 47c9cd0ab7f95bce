#!/usr/bin/python3
"""Reference sweep grids, scan orders and RF band splits, written from the rules they follow.

usage: grid_reference.py INPUT OUTPUT

Each input line is a request; the output line at the same position answers it with "ok" and the
values (shortest round-trip text), or "error" and the message:
  linear N START STOP    evenly spaced points, point i = i * step + start
  log N START STOP       points evenly spaced in log10, start floored at 1e-15, stop at 1e-12
  reverse V...           the values backwards
  bidirectional V...     there and back again, the turning value once
  binary V...            first, last, then the inner ranges bisected breadth first
  bands                  low high center of every band, flattened
  split F...             center offset per frequency, flattened
"""
import math
import sys
from collections import deque


def check_points(n):
    if n < 2:
        raise ValueError("At least two samples must be recorded in a sweep.")


def linear(n, start, stop):
    check_points(n)
    step = (stop - start) / (n - 1)
    return [i * step + start for i in range(n)]


def logarithmic(n, start, stop):
    check_points(n)
    if start < 0 or stop < 0:
        raise ValueError("For negative grid values only linear sweeps are supported.")
    a = math.log10(max(start, 1e-15))
    b = math.log10(max(stop, 1e-12))
    step = (b - a) / (n - 1)
    return [math.pow(10.0, i * step + a) for i in range(n)]


def bidirectional(values):
    return values + values[-2::-1] if len(values) > 1 else list(values)


def binary(values):
    if len(values) <= 2:
        return list(values)
    out = [values[0], values[-1]]
    ranges = deque([(1, len(values) - 2)])
    while ranges:
        first, count = ranges.popleft()
        middle = (count - 1) // 2
        out.append(values[first + middle])
        if middle > 0:
            ranges.append((first, middle))
        if count - middle - 1 > 0:
            ranges.append((first + middle + 1, count - middle - 1))
    return out


TOP = 8500000000.001


def bands():
    plan = [(0.0, 800e6, 0.0)]
    b = plan[-1][1]
    while b < 2.2e9:
        c = math.floor((b + 200e6) / 100e6) * 100e6
        plan.append((b, min(c - 10e6, 2.2e9), c))
        b = plan[-1][1]
    while b <= 8e9:
        c = math.floor((b - 10e6) / 100e6) * 100e6
        plan.append((b, min(c + 200e6, TOP), c))
        b = plan[-1][1]
    if b < TOP:
        plan.append((b, TOP, 8e9))
    return plan


def split(frequencies):
    plan = bands()
    out = []
    for f in frequencies:
        # The first band whose high edge is not below f; NaN and negatives go to the first.
        chosen = plan[0] if math.isnan(f) else next((band for band in plan if band[1] >= f), None)
        if chosen is None:
            raise ValueError("above the highest band")
        out += [chosen[2], f - chosen[2]]
    return out


def answer(words):
    command, args = words[0], words[1:]
    if command == "linear":
        return linear(int(args[0]), float(args[1]), float(args[2]))
    if command == "log":
        return logarithmic(int(args[0]), float(args[1]), float(args[2]))
    values = [float(a) for a in args]
    if command == "reverse":
        return values[::-1]
    if command == "bidirectional":
        return bidirectional(values)
    if command == "binary":
        return binary(values)
    if command == "bands":
        return [x for band in bands() for x in band]
    if command == "split":
        return split(values)
    raise SystemExit("unknown request " + command)


def main():
    with open(sys.argv[1]) as requests, open(sys.argv[2], "w") as out:
        for line in requests:
            try:
                values = answer(line.split())
                out.write(" ".join(["ok"] + [repr(v) for v in values]) + "\n")
            except ValueError as error:
                out.write("error " + str(error) + "\n")


if __name__ == "__main__":
    main()
