#!/usr/bin/python3
"""The closed-loop response of the PLL loop model, computed with numpy from the model's description.

The loop is sampled at rate = 14062500 / 2**e with z = exp(j 2 pi f / rate):
  oscillator  (2 / rate) / (1 - z^-1)
  delay       z^-D, D = ceil(25 / 2**e) + 2
  filter      ((1 - a) / (1 - a z^-1))**order, a = exp(-1 / (tc rate)),
              tc = k / (2 pi max(bw, 1e-15)), k = 1 for order 0 and sqrt(2**(1/order) - 1) otherwise
  controller  kp + ki 2**e / (1 - z^-1) + (kd / 2**e) (1 - z^-1)   (the parallel form)
and T = L / (1 + L) with L the product of the four.

INPUT holds cases one after the other: a line "order e kp ki kd bw n", then n frequencies (Hz) one per
line. OUTPUT gets, per case, n lines "re im" with 17 significant digits.

usage: pll_closed_loop.py INPUT OUTPUT
"""
import math
import sys

import numpy as np


def closed_loop(order, e, kp, ki, kd, bw, freqs):
    rate = 14062500.0 / 2.0**e
    z = np.exp(2j * np.pi * np.asarray(freqs, dtype=np.float64) / rate)
    zi = 1.0 / z
    oscillator = (2.0 / rate) / (1.0 - zi)
    delay = zi ** (math.ceil(25.0 / 2.0**e) + 2)
    k = 1.0 if order == 0 else math.sqrt(2.0 ** (1.0 / order) - 1.0)
    tc = k / (2.0 * math.pi * max(bw, 1e-15))
    a = math.exp(-1.0 / (tc * rate))
    section = (1.0 - a) / (1.0 - a * zi)
    controller = kp + ki * 2.0**e / (1.0 - zi) + (kd / 2.0**e) * (1.0 - zi)
    loop = oscillator * delay * section**order * controller
    return loop / (1.0 + loop)


def main(source, target):
    with open(source) as f:
        lines = [line for line in f.read().split("\n") if line.strip()]
    out = []
    pos = 0
    while pos < len(lines):
        fields = lines[pos].split()
        order, e = int(fields[0]), int(fields[1])
        kp, ki, kd, bw = map(float, fields[2:6])
        n = int(fields[6])
        freqs = [float(v) for v in lines[pos + 1 : pos + 1 + n]]
        pos += 1 + n
        t = closed_loop(order, e, kp, ki, kd, bw, freqs)
        out.extend("%.17g %.17g" % (v.real, v.imag) for v in t)
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
