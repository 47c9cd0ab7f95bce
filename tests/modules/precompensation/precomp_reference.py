#!/usr/bin/python3
"""The precompensation advisor's arithmetic, recomputed with numpy from the formulas alone.

INPUT holds one case per line; OUTPUT gets one line per case, numbers with 17 significant digits:
  q V                      -> the quantised coefficient of V
  e TAU A FS               -> alpha k TAU' A' (hardware pair, then the values it realises)
  h TAU FS                 -> the quantised high-pass time constant
  b DELAY FS               -> D and D / FS (bounce delay in samples and seconds)
  f C...                   -> the 40 normalised FIR coefficients
  c FS HP_EN HP_TAU B_EN B_DELAY B_AMP FIR_EN (EN TAU A) x 8 N X[N] C[40]
                           -> the forward chain's N values, then the backward chain's N values
  r GAIN OFFSET RATE DELAY FS N V[N]
                           -> the resampled grid, then its values

usage: precomp_reference.py INPUT OUTPUT
"""
import math
import sys

import numpy as np

BLOCK = 8
UPDATE = 16  # two interleaved states, eight samples per block


def rnd(v):
    return math.trunc(v + math.copysign(0.49999999999999994, v))


def quantize(v):
    if v == 0:
        shift = 17
    else:
        e = math.floor(-math.log2(abs(v)))
        shift = 17 + 4 * min(max(int(e * 0.25), 0), 3)
    m = min(max(rnd(v * 2.0**shift), -131072), 131071)
    return m / 2.0**shift


def exponential_pair(tau, a, fs):
    if math.isnan(a):
        a = 0.0
    a = max(a, -0.999999)
    tau = max(tau, 1e-32)
    alpha = min(1 - math.exp(-1 / (tau * fs * (1 + a))), 0.999999)
    h = -16 * alpha
    alpha_limited = alpha
    if h < -1:
        h = -1
        alpha_limited = 1 / 16
    d = (1 + a) - alpha_limited if a > 0 else (1 - alpha_limited) * (1 + a)
    alpha_q = -quantize(h) / 16
    if alpha_q == 0:
        alpha_q = 1 / 16
    return alpha_q, quantize(a / d)


def realised(tau, a, fs):
    alpha, k = exponential_pair(tau, a, fs)
    if k >= 0:
        a2 = k * (1 - alpha) / (1 - k)
    else:
        a2 = k * (1 - alpha) / (1 - k + alpha * k)
    tau2 = -1 / (math.log(1 - alpha) * fs * (1 + a2))
    return alpha, k, tau2, a2


def highpass_tau(tau, fs):
    tau_c = min(2.6844e8 / fs, max(2.083e-10, tau))
    cq = quantize(1 / (2 * fs * tau_c))
    return (1 / cq) / (2 * fs)


def bounce_samples(delay, fs):
    return min(rnd(delay * fs), 248)


def fir_normalised(c):
    c = (list(c) + [0.0] * 40)[:40]
    out = []
    for v in c:
        if math.isnan(v):
            out.append(0.0)
        elif v > 4:
            out.append(4.0)
        elif v < -4:
            out.append(-4.0)
        else:
            out.append(rnd(v * 32768) / 32768)
    return out


def fir_taps(c):
    return np.array(list(c[:8]) + [v for v in c[8:] for _ in range(2)])


def lfilter(a, b, x):
    a = np.array(a, dtype=float)
    b = np.array(b, dtype=float)
    if len(a) and a[0] != 1 and a[0] != 0:
        b = b / a[0]
        a = a / a[0]
    y = np.zeros(len(x))
    for i in range(len(x)):
        acc = sum(b[j] * x[i - j] for j in range(min(i, len(b) - 1) + 1))
        acc -= sum(a[j] * y[i - j] for j in range(1, min(i, len(a) - 1) + 1))
        y[i] = acc
    return y


def forward_exponential(x, tau, a, fs):
    alpha = 1 - math.exp(-1 / (fs * tau * (1 + a)))
    k = a / ((1 + a) - alpha) if a >= 0 else a / ((1 - alpha) * (1 + a))
    aq = quantize(UPDATE * alpha)
    kq = quantize(k)
    n = len(x)
    means = [np.mean(x[b : b + BLOCK]) for b in range(0, n, BLOCK)]
    state = [0.0, 0.0]
    y = x.copy()
    for i in range(n):
        b = i // BLOCK
        s = b % 2
        if i % BLOCK == 0:
            u = (means[b - 1] if b >= 1 else 0) + (means[b - 2] if b >= 2 else 0)
            state[s] = state[s] + aq * (u / 2 - state[s])
        y[i] = x[i] + kq * (state[s] - x[i])
    return y


def forward_highpass(x, tau, fs):
    c = 1 / (2 * tau * fs)
    # R at sample i: the sum of the input up to the end of i's block.
    block_ends = np.minimum((np.arange(len(x)) // BLOCK + 1) * BLOCK, len(x))
    cumulative = np.concatenate(([0.0], np.cumsum(x)))
    r = cumulative[block_ends]
    return x + c * (2 * r - x)


def forward_bounce(x, delay, amp, fs):
    d = bounce_samples(delay, fs)
    y = x.copy()
    y[d:] += amp * x[: len(x) - d]
    return y


def chain(tokens):
    fs, hp_en, hp_tau, b_en, b_delay, b_amp, fir_en = tokens[:7]
    stages = [tokens[7 + 3 * i : 10 + 3 * i] for i in range(8)]
    n = int(tokens[31])
    x = np.array(tokens[32 : 32 + n])
    c = tokens[32 + n : 72 + n]

    fwd = x.copy()
    if hp_en:
        fwd = forward_highpass(fwd, hp_tau, fs)
    if b_en:
        fwd = forward_bounce(fwd, b_delay, b_amp, fs)
    for en, tau, a in stages:
        if en:
            fwd = forward_exponential(fwd, tau, a, fs)
    if fir_en:
        fwd = np.convolve(fwd, fir_taps(c))[:n]

    bwd = x.copy()
    for en, tau, a in stages:
        if en:
            alpha, k = exponential_pair(tau, a, fs)
            bwd = lfilter([k * alpha + (1 - k), -(1 - k) * (1 - alpha)], [1, -(1 - alpha)], bwd)
    if hp_en:
        big_x = 2 * fs * hp_tau
        bwd = lfilter([(1 + big_x) / big_x, (1 - big_x) / big_x], [1, -1], bwd)
    if b_en:
        d = bounce_samples(b_delay, fs)
        den = np.zeros(d + 1)
        den[0] = 1
        den[d] += b_amp
        bwd = lfilter(den, [1], bwd)
    if fir_en:
        bwd = lfilter(fir_taps(c), [1], bwd)
    return list(fwd) + list(bwd)


def resample(tokens):
    gain, offset, rate, delay, fs = tokens[:5]
    n_v = int(tokens[5])
    v = np.array(tokens[6 : 6 + n_v])
    w = v * gain + offset
    t_src = np.arange(n_v) / rate + delay
    n = int(fs * ((n_v - 1) * (1 / rate))) + 1
    grid = np.arange(n) / fs + delay
    # The segment of each point: the last source time below it, within the first n_v - 1 segments.
    j = np.clip(np.searchsorted(t_src, grid, side="left") - 1, 0, n_v - 2)
    x = w[j] + (grid - t_src[j]) * (w[j + 1] - w[j]) * rate
    return list(grid) + list(x)


def main(source, target):
    out = []
    with open(source) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            kind, values = parts[0], [float(p) for p in parts[1:]]
            if kind == "q":
                result = [quantize(values[0])]
            elif kind == "e":
                result = list(realised(*values))
            elif kind == "h":
                result = [highpass_tau(*values)]
            elif kind == "b":
                d = bounce_samples(*values)
                result = [d, d / values[1]]
            elif kind == "f":
                result = fir_normalised(values)
            elif kind == "c":
                result = chain(values)
            elif kind == "r":
                result = resample(values)
            else:
                raise SystemExit(f"unknown case kind {kind}")
            out.append(" ".join(f"{v:.17g}" for v in result))
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
