#!/usr/bin/env python3
"""Recomputes a sweep's time estimate from what can be seen outside the sweeper: its parameters,
the demodulator rate, and the time constant and grid value of every point as the sweeper wrote
them to the instrument. Independent of the C++ code.

Request file: a first line "averaging_tc averaging_samples settling_factor settling_time rate",
then one line "grid tc" per point in visiting order.
Answer file: one line per point with its settling time, then one line with the estimate.

usage: remaining_time_reference.py REQUESTS ANSWERS
"""
import sys

import numpy as np


def main(requests, answers):
    with open(requests) as f:
        lines = [line.split() for line in f if line.strip()]
    averaging_tc, averaging_samples, factor, settling_time, rate = (float(v) for v in lines[0])
    points = np.array([[float(v) for v in line] for line in lines[1:]])
    tc = points[:, 1]
    # Without a sinc filter the averaging base is the time constant itself, and the settling time
    # is the filter's settling unless the fixed settling time is longer.
    settling = np.where(settling_time > tc * factor, settling_time, tc * factor)
    overhead = averaging_samples / rate
    estimate = 0.0
    for base, wait in zip(tc, settling):
        estimate += averaging_tc * base + wait
    estimate += len(tc) * overhead
    with open(answers, "w") as f:
        for wait in settling:
            f.write("%.17g\n" % wait)
        f.write("%.17g\n" % estimate)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
