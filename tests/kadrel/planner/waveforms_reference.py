#!/usr/bin/python3
"""Reference for the compiler's waveform functions.

Each function is computed here with `math`, in the operation order the language fixes, and the
result is compared bit for bit (hex of every double, every marker byte, the marker bits, the
channel count, the length and the placeholder flag) with what the probe program prints for the
same calls. Warnings and errors are compared as whole texts, with the argument index of a value
error. Usage: waveforms_reference.py <probe>
"""

import math
import struct
import subprocess
import sys

PI = 3.141592653589793
TWO_PI = 6.283185307179586
FOUR_PI = 12.566370614359172

MESSAGES = {
    52: "function '%1%' is deprecated, please use '%2%'",
    58: "function '%1%' expects at least %2% argument(s), %3% arguments given",
    75: "function '%1%' expects argument %2% to be less than %3%",
    79: "function '%1%' expects just waveforms (string or wave) as arguments",
    81: "%1% has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0",
    82: "argument %1% of %2% must be a const",
    83: "argument %1% of %2% must be a string",
    84: "argument %1% of %2% is out of the allowed range of -1.0 to 1.0",
    85: "argument %1% of %2% is greater than the waveform length",
    86: "join expects at least 2 waveforms",
    87: "tried to '%1%' the unknown waveform '%2%'",
    88: "function '%1%' expects %2% argument(s), %3% argument(s) given",
    89: "function '%1%' expects %2% or %3% arguments, %4% argument(s) given",
    91: "argument %1% of %2% must be positive",
    92: "argument %1% of %2% is larger than the waveform length",
    93: "argument %1% of %2% out of range, %3% overflow",
    95: "argument %1% of %2% is not allowed to be 0",
    96: "%3% value %1% is larger than the maximum possible value 3, will be capped to %2%",
    97: "%2% value %1% must be 1 or 2",
    98: "argument %1%, LFSR initial value, can't be 0",
    210: "calling unknown function '%1%'",
    219: "using vect with more that %1% arguments is discouraged, use CSV files to define your waveforms instead",
    223: "inconsistent number of channels in waveform %1% command (waveform %2% has %3%, expected %4%)",
    226: "the given waveforms are not of same length, shorter waveforms will be filled with zeros to match the length of the longest waveform",
}


def fmt(code, *args):
    text = MESSAGES[code]
    for k, a in enumerate(args, 1):
        text = text.replace("%%%d%%" % k, str(a))
    return text


def holds_no_data(function, name):
    return "function '%s': waveform '%s' holds no data" % (function, name)


class GenError(Exception):
    def __init__(self, text):
        super().__init__(text)
        self.text = text


class ValError(Exception):
    def __init__(self, text, index):
        super().__init__(text)
        self.text = text
        self.index = index


# ---- signals ----

class Sig:
    def __init__(self, channels=1, bits=None, length=0, placeholder=False):
        self.samples = []
        self.markers = []
        self.bits = list(bits) if bits is not None else [0] * channels
        self.channels = len(self.bits)
        self.placeholder = placeholder
        self.length = length

    def copy(self):
        s = Sig(bits=self.bits, length=self.length, placeholder=self.placeholder)
        s.samples = list(self.samples)
        s.markers = list(self.markers)
        return s

    def recompute(self):
        self.length = len(self.samples) // self.channels if self.channels else 0

    def push(self, marker, value):
        self.samples.append(value)
        self.markers.append(marker)
        if self.channels:
            self.bits[(len(self.samples) - 1) % self.channels] |= marker
        self.recompute()

    def data(self):
        """Samples and markers with a placeholder's zeros spelled out."""
        total = self.channels * self.length
        s = self.samples + [0.0] * max(0, total - len(self.samples))
        m = self.markers + [0] * max(0, total - len(self.markers))
        return s, m

    def append(self, other):
        if other.length == 0:
            return
        s, m = other.data()
        self.samples += s
        self.markers += m
        for c in range(min(len(self.bits), len(other.bits))):
            self.bits[c] |= other.bits[c]
        self.recompute()

    def reversed(self):
        r = self.copy()
        if self.placeholder or self.channels == 0:
            return r
        c = self.channels
        frames = len(self.samples) // c
        r.samples, r.markers = [], []
        for f in range(frames - 1, -1, -1):
            r.samples += self.samples[f * c:(f + 1) * c]
            r.markers += self.markers[f * c:(f + 1) * c]
        return r


def one_channel(samples, marker=0):
    s = Sig(bits=[marker])
    s.samples = list(samples)
    s.markers = [marker] * len(samples)
    s.length = len(samples)
    return s


def pushed(values, markers=None):
    """A one-channel signal filled sample by sample."""
    s = Sig(bits=[0], length=len(values))
    for k, v in enumerate(values):
        s.push(markers[k] if markers else 0, v)
    return s


def from_vectors(samples, markers, bits):
    s = Sig(bits=bits)
    s.samples, s.markers = list(samples), list(markers)
    s.recompute()
    return s


# ---- the random engines ----

MASK64 = (1 << 64) - 1


class MersenneTwister64:
    def __init__(self, seed=5489):
        self.mt = [0] * 312
        self.mt[0] = seed
        for i in range(1, 312):
            prev = self.mt[i - 1]
            self.mt[i] = (6364136223846793005 * (prev ^ (prev >> 62)) + i) & MASK64
        self.index = 312

    def __call__(self):
        if self.index >= 312:
            for i in range(312):
                x = (self.mt[i] & 0xFFFFFFFF80000000) | (self.mt[(i + 1) % 312] & 0x7FFFFFFF)
                xa = x >> 1
                if x & 1:
                    xa ^= 0xB5026F5AA96619E9
                self.mt[i] = self.mt[(i + 156) % 312] ^ xa
            self.index = 0
        y = self.mt[self.index]
        self.index += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000
        y ^= (y << 37) & 0xFFF7EEE000000000
        y ^= y >> 43
        return y & MASK64


ENGINE = [MersenneTwister64()]


def shared_uniform():
    return float(ENGINE[0]()) * 2.0 ** -64


def own_uniform_source():
    state = [1]
    r = 2147483646.0

    def draw():
        state[0] = state[0] * 48271 % 2147483647
        return state[0]

    def uniform():
        d1 = float(draw() - 1)
        d2 = float(draw() - 1)
        return (d1 + d2 * r) / (r * r)
    return uniform


def normal_source(mean, deviation, uniform):
    cache = []

    def draw():
        if cache:
            z = cache.pop()
        else:
            while True:
                x = 2.0 * uniform() - 1.0
                y = 2.0 * uniform() - 1.0
                s = x * x + y * y
                if s <= 1.0 and s != 0.0:
                    break
            f = math.sqrt(-2.0 * math.log(s) / s)
            cache.append(y * f)
            z = x * f
        return z * deviation + mean
    return draw


# ---- values and argument conversions ----
# A value is (kind, payload): kind one of 'i', 'u', 'b', 'd', 's', 'n'.

WARNINGS = []


def warn(text):
    WARNINGS.append(text)


def const_or_fail(v, desc, fn):
    if v[0] in ("s", "n"):
        raise GenError(fmt(82, desc, fn))


def to_double(v, desc, fn):
    const_or_fail(v, desc, fn)
    return float(v[1])


def to_amplitude(v, desc, fn):
    x = to_double(v, desc, fn)
    if x > 1.0 or x < -1.0:
        warn(fmt(81, fn))
    return x


def to_uint(v, desc, idx, fn):
    const_or_fail(v, desc, fn)
    kind, x = v
    if kind == "i":
        if x < 0:
            raise ValError(fmt(91, desc, fn), idx)
        return x
    if kind in ("u", "b"):
        return int(x)
    if math.isnan(x):
        raise ValError(fmt(91, desc, fn), idx)
    if x >= 4294967296.0:
        raise ValError(fmt(93, desc, fn, "positive"), idx)
    if x <= -1.0:
        raise ValError(fmt(91, desc, fn), idx)
    return int(x)


MAX_LENGTH = 1 << 30  # samples of one channel that fill the largest image any device takes


def to_length(v, desc, idx, fn):
    const_or_fail(v, desc, fn)
    if v[1] >= MAX_LENGTH:
        raise ValError(fmt(75, fn, idx, MAX_LENGTH), idx)
    return to_uint(v, desc, idx, fn)


def to_int(v, desc, idx, fn):
    const_or_fail(v, desc, fn)
    kind, x = v
    if kind == "i":
        return x
    if kind == "u":
        return x - (1 << 32) if x >= (1 << 31) else x
    if kind == "b":
        return int(x)
    if math.isnan(x) or x >= 4294967296.0:
        raise ValError(fmt(93, desc, fn, "positive"), idx)
    if x <= -2147483649.0:
        raise ValError(fmt(93, desc, fn, "negative"), idx)
    t = int(x)
    return t - (1 << 32) if t >= (1 << 31) else t


TABLE = {}      # name -> Sig
REGISTRY = []   # (function, args, name) of every generated waveform, in order


def wave_arg(v, desc, idx, fn):
    if v[0] != "s":
        raise GenError(fmt(83, desc, fn))
    if v[1] not in TABLE:
        raise ValError(fmt(87, fn, v[1]), idx)
    return v[1], TABLE[v[1]]


def label(position, meaning):
    return "%d (%s)" % (position, meaning)


def require(fn, args, expected, accepted):
    if len(args) not in accepted:
        raise GenError(fmt(88, fn, expected, len(args)))


def low32(x):
    return int(x) & 0xFFFFFFFF


# ---- periodic and pulse functions ----

def constant(fn, args, value):
    require(fn, args, 1, (1,))
    n = to_length(args[0], "1 (length)", 1, fn)
    return one_channel([value] * n)


def make_marker(fn, args):
    require(fn, args, 2, (2,))
    mask = fn == "mask"
    n = to_length(args[0], "1 (length)" if mask else "1 (samples)", 1, fn)
    v = to_int(args[1], "2 (mask)" if mask else "2 (markerValue)", 2, fn)
    m = v
    if (v & 0xFFFFFFFF) >= 4:
        warn(fmt(96, v, v & 3, fn))
        m = v & 3
    return one_channel([0.0] * n, m)


def leading(fn, args):
    n = to_length(args[0], "1 (length)", 1, fn)
    if len(args) == 4:
        return n, to_amplitude(args[1], "2 (amplitude)", fn), 2
    return n, 1.0, 1


def periodic_args(fn, args):
    require(fn, args, 3, (3, 4))
    n, a, k = leading(fn, args)
    phi = to_double(args[k], label(k + 1, "phase offset"), fn)
    p = to_double(args[k + 1], label(k + 2, "number of periods"), fn)
    if p < 0:
        raise ValError(fmt(91, label(k + 2, "number of periods"), fn), k + 2)
    return n, a, phi, p, k


def sinusoid(fn, args):
    n, a, phi, p, _ = periodic_args(fn, args)
    w = (p + p) * PI
    f = math.cos if fn == "cosine" else math.sin
    return pushed([f(i * w / n + phi) * a for i in range(n)])


def periodic(fn, args):
    n, a, phi, p, k = periodic_args(fn, args)
    if p == 0.0:
        raise ValError(fmt(95, label(k + 2, "number of periods"), fn), k + 2)
    r = 1.0 if fn == "sawtooth" else 0.5
    t_period = n / p
    h = r * t_period * 0.5
    f = (1 - r) * t_period
    o = phi / 6.283185307179586 * t_period
    out = []
    for i in range(n):
        t = math.fmod(i + o, t_period)
        if h > t:
            out.append(t / h * a)
        elif h + f > t:
            out.append((1 - (t - h) / f) * (a + a) - a)
        else:
            out.append(((t - h) - f) / h * a - a)
    return pushed(out)


def sinc(fn, args):
    require(fn, args, 3, (3, 4))
    n, a, k = leading(fn, args)
    pos = to_uint(args[k], label(k + 1, "position"), k + 1, fn)
    beta = to_double(args[k + 1], label(k + 2, "beta"), fn)
    if pos > n:
        warn(fmt(92, label(k + 1, "position"), fn))
    if beta == 0.0:
        raise ValError(fmt(95, label(k + 2, "beta"), fn), k + 2)
    b = (beta + beta) * PI
    out = []
    for i in range(n):
        if i == pos:
            out.append(a)
        else:
            x = (i - pos) * b / n
            out.append(math.sin(x) / x * a)
    return pushed(out)


def pulse(fn, args):
    require(fn, args, 3, (3, 4))
    n, a, k = leading(fn, args)
    mu = to_double(args[k], label(k + 1, "position"), fn)
    sigma = to_double(args[k + 1], label(k + 2, "sigma"), fn)
    if low32(math.trunc(mu)) > n:
        warn(fmt(92, label(k + 1, "position"), fn))
    if sigma == 0.0:
        raise GenError(fmt(95, "3 (sigma)" if len(args) == 3 else "4 (sigma)", fn))
    out = []
    if fn == "gauss":
        d = sigma * sigma + sigma * sigma
        for i in range(n):
            t = i - mu
            out.append(math.exp((-t) * t / d) * a)
    else:
        c = 0.6065306597126334 / sigma
        a2 = a / c
        s = sigma * sigma
        d = s + s
        for i in range(n):
            x = mu - i
            out.append(math.exp((-x) * x / d) * ((x / s) * a2))
    return pushed(out)


def ramp(fn, args):
    require(fn, args, 3, (3,))
    n = to_length(args[0], "1 (length)", 1, fn)
    start = to_double(args[1], "2 (start level)", fn)
    end = to_double(args[2], "3 (end level)", fn)
    if start > 1.0 or start < -1.0:
        raise ValError(fmt(84, "2", fn), 2)
    if end > 1.0 or end < -1.0:
        raise ValError(fmt(84, "3", fn), 3)
    if n == 1:
        return pushed([end])
    d = end - start
    return pushed([i * d / (n - 1) + start for i in range(n)])


# ---- windows, chirp, noise, markers ----

def window_span(fn, n):
    if n == 1:
        raise ValError("argument 1 (length) of %s must not be 1: a window needs two samples to span" % fn, 1)
    return float(n - 1)


def blackman(fn, args):
    require(fn, args, 2, (2, 3))
    n = to_length(args[0], "1 (length)", 1, fn)
    amp = to_amplitude(args[1], "2 (amplitude)", fn) if len(args) == 3 else 1.0
    alpha = to_double(args[-1], label(len(args), "alpha"), fn)
    if n == 0:
        return pushed([])
    m = window_span(fn, n)
    a0 = (1 - alpha) * 0.5
    a2 = alpha * 0.5
    out = []
    for i in range(n):
        p1 = (i * TWO_PI) / m
        p2 = (i * FOUR_PI) / m
        out.append(((a0 - 0.5 * math.cos(p1)) + a2 * math.cos(p2)) * amp)
    return pushed(out)


def hamming_hann(fn, args):
    require(fn, args, 1, (1, 2))
    n = to_length(args[0], "1 (length)", 1, fn)
    amp = to_amplitude(args[1], "2 (amplitude)", fn) if len(args) == 2 else 1.0
    if n == 0:
        return pushed([])
    m = window_span(fn, n)
    if fn == "hamming":
        return pushed([(math.cos((i * TWO_PI) / m) * (-0.45999999999999996) + 0.54) * amp for i in range(n)])
    factor = amp * 0.5
    return pushed([(1 - math.cos((i * TWO_PI) / m)) * factor for i in range(n)])


def rect(fn, args):
    require(fn, args, 2, (2,))
    n = to_length(args[0], "1 (length)", 1, fn)
    value = to_amplitude(args[1], "2 (value)", fn)
    return one_channel([value] * n)


def chirp(fn, args):
    if len(args) not in (3, 4, 5):
        raise GenError(fmt(89, fn, 3, 4, len(args)))
    n = to_length(args[0], "1 (length)", 1, fn)
    amp, k = 1.0, 1
    if len(args) == 5:
        amp, k = to_amplitude(args[1], "2 (amplitude)", fn), 2
    f1 = to_double(args[k], label(k + 1, "start frequency"), fn)
    f2 = to_double(args[k + 1], label(k + 2, "stop frequency"), fn)
    phase = to_double(args[k + 2], label(k + 3, "initial phase"), fn) if len(args) > k + 2 else 0.0
    if n == 0:
        return pushed([])
    w0 = f1 * TWO_PI
    w1 = (((f2 - f1) / n) * TWO_PI) * 0.5
    out = [math.sin(float(i * i) * w1 + (phase + i * w0)) * amp for i in range(n)]
    while len(out) % 16:
        out.append(0.0)
    return pushed(out)


def normal_noise(fn, args):
    require(fn, args, 3, (3, 4))
    n, amp, k = leading(fn, args)
    mean = to_double(args[k], label(k + 1, "mean"), fn)
    dev = to_double(args[k + 1], label(k + 2, "standard deviation"), fn)
    uniform = own_uniform_source() if fn == "rand" else shared_uniform
    draw = normal_source(mean, dev, uniform)
    return pushed([draw() * amp for _ in range(n)])


def random_uniform(fn, args):
    require(fn, args, 1, (1, 2))
    n = to_length(args[0], "1 (length)", 1, fn)
    amp = to_amplitude(args[1], "2 (amplitude)", fn) if len(args) == 2 else 1.0
    return pushed([shared_uniform() * (amp * 2) - amp for _ in range(n)])


def lfsr(fn, args):
    require(fn, args, 4, (4,))
    n = to_length(args[0], "1 (samples)", 1, fn)
    bit = to_uint(args[1], "2 (markerBit)", 2, fn)
    if bit not in (1, 2):
        raise GenError(fmt(97, bit, "2 (markerBit)"))
    poly = to_uint(args[2], "3 (polynomial)", 3, fn)
    r = to_uint(args[3], "4 (initial)", 4, fn)
    if r == 0:
        raise GenError(fmt(98, "4 (initial)"))
    markers = []
    for _ in range(n):
        low = r & 1
        markers.append(bit if low else 0)
        r = ((r >> 1) ^ poly) if low else (r >> 1)
    return pushed([0.0] * n, markers)


def rrc(fn, args):
    require(fn, args, 3, (3, 4, 5))
    n = to_length(args[0], "1 (length)", 1, fn)
    amp, k = 1.0, 1
    if len(args) >= 4:
        amp, k = to_amplitude(args[1], "2 (amplitude)", fn), 2
    pos = to_double(args[k], label(k + 1, "position"), fn)
    beta = to_double(args[k + 1], label(k + 2, "beta"), fn)
    width = to_double(args[4], "5 (width)", fn) if len(args) == 5 else 1.0
    c = 4 * beta
    if c == 0.0:
        t_plus, t_minus, edge = math.inf, -math.inf, math.nan
    else:
        t_plus = 1 / c
        t_minus = -1 / c
        edge = (math.sin(PI / c) * 1.6366197723675815 + math.cos(PI / c) * 0.3633802276324186) * \
            (beta / 1.4142135623730951)
    centre = c / PI + (1 - beta)
    if n < low32(math.trunc(pos)):
        warn(fmt(92, label(k + 1, "position"), fn))
    out = []
    for i in range(n):
        t = (i - pos) * width
        if t == 0:
            h = centre
        elif t == t_plus or t == t_minus:
            h = edge
        else:
            a = t * PI
            b = t * c
            h = (math.cos((beta + 1) * a) * b + math.sin((1 - beta) * a)) / ((1 - b * b) * a)
        out.append(h * amp)
    return pushed(out)


def vect(fn, args):
    if len(args) > 100:
        warn(fmt(219, 100))
    s = Sig(bits=[0], length=len(args))
    for k, v in enumerate(args, 1):
        s.push(0, to_double(v, label(k, "amplitude"), fn))
    return s


def placeholder(fn, args):
    if len(args) not in (1, 2, 3):
        raise GenError(fmt(88, fn, "1 to 3", len(args)))
    n = to_length(args[0], "1 (samples)", 1, fn)
    m0 = to_int(args[1], "2 (marker0)", 2, fn) if len(args) > 1 else 0
    m1 = to_int(args[2], "3 (marker1)", 3, fn) if len(args) > 2 else 0
    return Sig(bits=[(1 if m0 else 0) | (2 if m1 else 0)], length=n, placeholder=True)


# ---- combining and editing ----

def at_least(fn, args, least):
    if len(args) < least:
        raise GenError(fmt(58, fn, least, len(args)))


def join(fn, args):
    at_least(fn, args, 2)
    waves, channels, acc, all_ph, total, d = [], 0, [], True, 0, 0
    for p, v in enumerate(args, 1):
        if v[0] != "s":
            if p <= 2:
                raise GenError(fmt(86))
            d = to_length(v, label(p, "interpolation length"), p, fn)
            total += d
            break
        if v[1] not in TABLE:
            raise ValError(fmt(87, fn, v[1]), p)
        w = TABLE[v[1]]
        total += w.length
        if p == 1 or (p == 2 and channels == 0):
            channels = w.channels
            acc = [0] * channels
        elif w.channels != channels:
            raise ValError(fmt(223, fn, v[1], w.channels, channels), p)
        for c in range(min(len(acc), len(w.bits))):
            acc[c] |= w.bits[c]
        all_ph = all_ph and w.placeholder
        waves.append((p, v[1], w))
    if all_ph:
        return Sig(bits=acc, length=total, placeholder=True)
    out = Sig(bits=acc, length=total)
    for k, (p, name, w) in enumerate(waves):
        out.append(w)
        if d == 0 or k + 1 == len(waves):
            continue
        c = out.channels
        if c == 0 or len(out.samples) < c:
            raise ValError(holds_no_data(fn, name), p)
        np_, nname, nw = waves[k + 1]
        ns, nm = nw.data()
        if nw.length == 0 or len(ns) < c:
            raise ValError(holds_no_data(fn, nname), np_)
        last, last_m = out.samples[-c:], out.markers[-c:]
        for step in range(1, d + 1):
            for j in range(c):
                out.push(nm[j] | last_m[j], (ns[j] - last[j]) * step / d + last[j])
    return out


def sum_or_product(fn, args):
    at_least(fn, args, 2)
    waves, channels, acc, all_ph, total = [], 0, [], True, 0
    for p, v in enumerate(args, 1):
        if v[0] != "s":
            raise GenError(fmt(79, fn))
        if v[1] not in TABLE:
            raise ValError(fmt(87, fn, v[1]), p)
        w = TABLE[v[1]]
        total = max(total, w.length)
        if p == 1:
            channels = w.channels
            acc = [0] * channels
        elif w.channels != channels:
            raise ValError(fmt(223, fn, v[1], w.channels, channels), p)
        for c in range(min(len(acc), len(w.bits))):
            acc[c] |= w.bits[c]
        all_ph = all_ph and w.placeholder
        waves.append(w.data())
    if all_ph:
        return Sig(bits=acc, length=total, placeholder=True)
    out = Sig(bits=acc, length=total)
    overflow = False
    for e in range(total * channels):
        if fn == "add":
            s, m = 0.0, 0
            for ws, wm in waves:
                if e < len(ws):
                    s = s + ws[e]
                    m = m | wm[e]
                    overflow = overflow or s > 1 or s < -1
        else:
            s, m = 1.0, 1
            for ws, wm in waves:
                if e < len(ws):
                    s = s * ws[e]
                    m = (wm[e] * m) % 256
                    overflow = overflow or s > 1 or s < -1
                else:
                    s, m = 0.0, 0
        out.push(m, s)
    if overflow:
        warn(fmt(81, fn))
    return out


def interleave_signals(fn, args):
    at_least(fn, args, 2)
    waves_args, minimum = args, 0
    if args[-1][0] == "u":
        minimum = args[-1][1]
        waves_args = args[:-1]
        if len(waves_args) < 2:
            raise GenError(fmt(58, fn, 3, len(args)))
    waves, bits, longest, all_ph = [], [], 0, True
    for p, v in enumerate(waves_args, 1):
        if v[0] != "s":
            raise GenError(fmt(79, fn))
        if v[1] not in TABLE:
            raise ValError(fmt(87, fn, v[1]), p)
        w = TABLE[v[1]]
        if w.channels == 0:
            raise ValError(holds_no_data(fn, v[1]), p)
        longest = max(longest, w.length)
        all_ph = all_ph and w.placeholder
        bits += w.bits
        waves.append(w)
    target = max(longest, minimum)
    if any((w.length & 0xFFFFFFFF) < target for w in waves):
        warn(MESSAGES[226])
    if all_ph:
        return Sig(bits=bits, length=target, placeholder=True)
    out = Sig(bits=bits, length=target)
    for f in range(target):
        for w in waves:
            s, m = w.data()
            for c in range(w.channels):
                if f < w.length:
                    out.push(m[f * w.channels + c], s[f * w.channels + c])
                else:
                    out.push(0, 0.0)
    return out


def interleave(fn, args):
    s = interleave_signals(fn, args)
    first = s.bits[0] if s.bits else 0
    s.length = s.length * s.channels if s.placeholder else len(s.samples)
    s.bits = [first]
    s.channels = 1
    return s


def scale(fn, args):
    require(fn, args, 2, (2,))
    _, w = wave_arg(args[0], "1 (wave)", 1, fn)
    factor = to_double(args[1], "2 (factor)", fn)
    if w.placeholder:
        return Sig(bits=w.bits, length=w.length, placeholder=True)
    out = Sig(bits=w.bits, length=w.length)
    overflow = False
    for e in range(w.length * w.channels):
        v = w.samples[e] * factor
        out.push(w.markers[e], v)
        overflow = overflow or v > 1 or v < -1
    if overflow:
        warn(fmt(81, fn))
    return out


def cut(fn, args):
    require(fn, args, 3, (3,))
    _, w = wave_arg(args[0], "1 (wave)", 1, fn)
    frm = to_uint(args[1], "2 (from)", 2, fn)
    to = to_uint(args[2], "3 (to)", 3, fn)
    frames = w.length & 0xFFFFFFFF
    if frm >= frames:
        raise ValError(fmt(85, "2 (from)", fn), 2)
    if to >= frames:
        raise ValError(fmt(85, "3 (to)", fn), 3)
    if frm == to:
        return Sig(bits=[], length=0, placeholder=w.placeholder)
    if w.placeholder:
        return Sig(bits=w.bits, length=abs(frm - to) + 1, placeholder=True)
    c = w.channels
    lo, hi = min(frm, to), max(frm, to)
    out = from_vectors(w.samples[lo * c:(hi + 1) * c], w.markers[lo * c:(hi + 1) * c], w.bits)
    return out if frm < to else out.reversed()


def flip(fn, args):
    require(fn, args, 1, (1,))
    _, w = wave_arg(args[0], "1 (waveform)", 1, fn)
    return w.reversed()


def filt(fn, args):
    at_least(fn, args, 3)
    _, bw = wave_arg(args[0], "1 (b)", 1, fn)
    _, aw = wave_arg(args[1], "2 (a)", 2, fn)
    _, xw = wave_arg(args[2], "3 (x)", 3, fn)
    b, a, x = bw.data()[0], aw.data()[0], xw.data()[0]
    if not a:
        raise ValError("wave a needs at least one sample", 0)
    if a[0] == 0:
        raise ValError("first element of wave a can't be zero", 0)
    if not b:
        raise ValError("wave b needs at least one sample", 0)
    if xw.channels != 1:
        raise ValError("the filter function just supports one channel waveforms", 0)
    if xw.length == 0:
        return xw.copy()
    y = [0.0] * len(x)
    for i in range(len(x)):
        for k in range(1, min(len(a) - 1, i) + 1):
            y[i] = y[i] - a[k] * y[i - k]
        for k in range(0, min(len(b) - 1, i) + 1):
            y[i] = b[k] * x[i - k] + y[i]
        y[i] = y[i] / a[0]
    return from_vectors(y, [0] * len(y), [0])


def circshift(fn, args):
    require(fn, args, 2, (2,))
    name, w = wave_arg(args[0], "1 (wave)", 1, fn)
    n = to_uint(args[1], "2 (n)", 2, fn)
    if w.placeholder:
        return w.copy()
    e = len(w.samples)
    if e == 0:
        raise ValError(holds_no_data(fn, name), 1)
    k = ((n * w.channels) & 0xFFFFFFFF) % e
    return from_vectors(w.samples[k:] + w.samples[:k], w.markers[k:] + w.markers[:k], w.bits)


FUNCTIONS = {
    "zeros": lambda fn, a: constant(fn, a, 0.0), "ones": lambda fn, a: constant(fn, a, 1.0),
    "sine": sinusoid, "cosine": sinusoid, "sinc": sinc, "ramp": ramp, "sawtooth": periodic,
    "triangle": periodic, "gauss": pulse, "drag": pulse, "blackman": blackman,
    "hamming": hamming_hann, "hann": hamming_hann, "rect": rect, "chirp": chirp,
    "mask": make_marker, "marker": make_marker, "rand": normal_noise, "randomGauss": normal_noise,
    "randomUniform": random_uniform, "lfsrGaloisMarker": lfsr, "rrc": rrc, "vect": vect,
    "placeholder": placeholder, "join": join, "add": sum_or_product, "interleave": interleave,
    "scale": scale, "multiply": sum_or_product, "cut": cut, "flip": flip, "filter": filt,
    "circshift": circshift,
}
DEPRECATED = {"mask": "marker", "rand": "randomGauss"}
NO_REUSE = {"rand", "randomGauss", "randomUniform", "placeholder"}


def values_equal(a, b):
    if a[0] != b[0]:
        return False
    if a[0] == "d":
        return abs(a[1] - b[1]) < 2.0 ** -52
    return a[1] == b[1]


# ---- the generator's call path ----

def hex_double(x):
    return struct.pack(">d", x).hex()


def joined(items, form):
    return ",".join(form(x) for x in items) if items else "-"


def describe(name, s):
    return "ok %s %d %d %d %s %s %s" % (
        name, s.channels, s.length, 1 if s.placeholder else 0, joined(s.bits, lambda b: "%02x" % b),
        joined(s.samples, hex_double), joined(s.markers, lambda b: "%02x" % b))


def call(fn, args):
    if fn in DEPRECATED:
        warn(fmt(52, fn, DEPRECATED[fn]))
    if fn not in FUNCTIONS:
        raise ValError(fmt(210, fn), 0)
    if fn not in NO_REUSE:
        for rfn, rargs, rname in REGISTRY:
            if rfn == fn and len(rargs) == len(args) and all(values_equal(x, y) for x, y in zip(args, rargs)):
                return rname
    signal = FUNCTIONS[fn](fn, args)
    name = "__%s_0_%d" % (fn, len(REGISTRY))
    REGISTRY.append((fn, args, name))
    TABLE[name] = signal
    return name


# ---- the cases ----

class Cases:
    def __init__(self):
        self.lines = []      # probe input
        self.calls = []      # (fn, args) or None for a reseed, in input order
        self.count = 0

    def __call__(self, fn, *args):
        self.lines.append(" ".join(["call", fn] + [token(a) for a in args]))
        self.calls.append((fn, list(args)))
        self.count += 1
        return self.count - 1

    def seed(self):
        self.lines.append("seed")
        self.calls.append(None)


def token(v):
    kind, x = v
    if kind == "d":
        return "d:" + hex_double(x)
    if kind == "b":
        return "b:%d" % int(x)
    if kind == "w":
        return "w:%d" % x
    if kind == "n":
        return "n:"
    return "%s:%s" % (kind, x)


def I(x): return ("i", x)
def U(x): return ("u", x)
def D(x): return ("d", float(x))
def S(x): return ("s", x)
def B(x): return ("b", bool(x))
def W(k): return ("w", k)
N = ("n", None)


def build_cases():
    c = Cases()
    # Constants and markers.
    c("zeros", U(5)); c("ones", I(7)); c("zeros", U(0)); c("ones", D(10.7)); c("zeros", D(-0.5))
    c("zeros", I(-3)); c("zeros", D(5e9)); c("zeros", D(math.nan)); c("zeros", S("text")); c("zeros", N)
    c("zeros"); c("ones", U(1), U(2)); c("zeros", B(1))
    # Lengths no device holds are refused before any sample is computed.
    c("zeros", D(4294967295.0)); c("ones", U(1 << 30)); c("sine", U(4294967295), D(0), D(1))
    c("marker", U(1 << 31), I(1))
    c("marker", U(6), I(2)); c("marker", U(4), I(5)); c("marker", U(3), I(-1)); c("mask", U(3), I(1))
    c("marker", U(2), D(3e9)); c("marker", U(2), D(-3e9)); c("marker", U(2), U(4294967295))
    c("marker", U(2)); c("mask", I(-1), I(0)); c("marker", U(3), S("x"))
    # Periodic shapes.
    c("sine", U(4), D(0), D(1)); c("sine", U(1024), I(0), I(1)); c("sine", U(1024), D(0.5), D(0.25), D(3.5))
    c("cosine", U(333), D(0.9), D(-1.2), D(7)); c("sine", U(16), D(1.5), D(0), D(1)); c("sine", U(0), D(0), D(1))
    c("sine", U(8), D(0), D(-1)); c("sine", U(8), D(1), D(0), D(-1)); c("sine", U(8), D(0), D(1), D(1), D(1))
    c("sine", U(8), S("phase"), D(1)); c("cosine", U(5), D(0), D(0)); c("sine", U(5), D(0), D(math.nan))
    c("sawtooth", U(8), D(0), D(1)); c("triangle", U(8), D(0), D(1)); c("sawtooth", U(1000), D(0.7), D(1.3), D(6.5))
    c("triangle", U(999), D(-0.4), D(-2.0), D(3.25)); c("triangle", U(8), D(0), D(0)); c("sawtooth", U(8), D(1), D(0), D(0))
    c("sawtooth", U(9), D(0), D(-2))
    # Pulses and the ramp.
    c("sinc", U(101), U(50), D(0.2)); c("sinc", U(64), D(0.8), U(10), D(3)); c("sinc", U(10), U(12), D(1))
    c("sinc", U(10), U(5), D(0)); c("sinc", U(10), D(1), U(5), D(0)); c("sinc", U(10), D(-2), D(1))
    c("gauss", U(200), D(100), D(20)); c("gauss", U(50), D(0.7), D(10.5), D(3.25)); c("gauss", U(10), D(-3), D(2))
    c("gauss", U(10), D(5), D(0)); c("gauss", U(10), D(1), D(5), D(0)); c("gauss", U(10), D(30), D(2))
    c("drag", U(100), D(50), D(10)); c("drag", U(128), D(0.5), D(60.25), D(7.5)); c("drag", U(4), D(2), D(0))
    c("ramp", U(5), D(-1), D(1)); c("ramp", U(1), D(0.2), D(0.7)); c("ramp", U(0), D(0), D(1))
    c("ramp", U(777), D(0.3), D(-0.9)); c("ramp", U(5), D(1.5), D(0)); c("ramp", U(5), D(0), D(-1.01))
    c("ramp", U(5), D(2), D(2)); c("ramp", U(5), D(0))
    # Windows and the constant pulse.
    c("blackman", U(3), D(0.16)); c("blackman", U(1000), D(0.8), D(0.16)); c("blackman", U(1), D(0.16))
    c("blackman", U(7)); c("hamming", U(5)); c("hamming", U(513), D(0.25)); c("hann", U(5)); c("hann", U(64), D(-1.5))
    c("hann", U(1)); c("hamming", U(0)); c("hamming", U(1), D(0.5), D(2)); c("hann", U(3), S("amp"))
    c("rect", U(12), D(0.75)); c("rect", U(3), D(-1.25)); c("rect", U(3))
    # Chirp and the root-raised-cosine pulse.
    c("chirp", U(100), D(0.0), D(0.1)); c("chirp", U(0), D(0.1), D(0.2)); c("chirp", U(32), D(0.01), D(0.2), D(0.5))
    c("chirp", U(1001), D(0.9), D(0.001), D(0.3), D(-1.0)); c("chirp", U(10), D(0.1)); c("chirp", U(10), D(1), D(0.1), D(0.2), D(0), D(1))
    c("chirp", U(20), D(2), D(0.0), D(0.1), D(0.0))
    c("rrc", U(9), D(4), D(0.25)); c("rrc", U(200), D(0.9), D(100), D(0.35)); c("rrc", U(50), D(1), D(25), D(0.5), D(2))
    c("rrc", U(10), D(12), D(0.3)); c("rrc", U(10), D(-1), D(0.3)); c("rrc", U(33), D(16), D(0)); c("rrc", U(10), D(1))
    c("rrc", U(12), D(1), D(6), D(0.25), D(0))
    # Explicit samples, placeholders and the marker shift register.
    c("vect"); c("vect", D(0.5), I(-1), U(2), B(1), D(1e-300)); c("vect", *[D(k / 101.0) for k in range(101)])
    c("vect", D(0.5), S("x"))
    c("placeholder", U(128), I(0), I(5)); c("placeholder", U(16)); c("placeholder", U(8), I(3)); c("placeholder")
    c("placeholder", U(1), I(0), I(0), I(0)); c("placeholder", U(4), D(1e10))
    c("lfsrGaloisMarker", U(8), U(1), U(184), U(1)); c("lfsrGaloisMarker", U(300), U(2), U(0xB8000000), U(0xACE1))
    c("lfsrGaloisMarker", U(8), U(3), U(184), U(1)); c("lfsrGaloisMarker", U(8), U(1), U(184), U(0))
    c("lfsrGaloisMarker", U(8), U(1), I(-5), U(1)); c("lfsrGaloisMarker", U(8), U(1), U(184))
    # Noise: rand repeats itself; the thread's engine runs on from the seed.
    c.seed()
    c("rand", U(4), D(0), D(1)); c("rand", U(4), D(0), D(1)); c("rand", U(1001), D(0.5), D(0.1), D(0.2))
    c("randomGauss", U(4), D(0), D(1)); c("randomGauss", U(4), D(0), D(1)); c("randomGauss", U(999), D(0.3), D(-0.1), D(0.05))
    c("randomUniform", U(1000), D(0.5)); c("randomUniform", U(7)); c("randomUniform", U(3), D(2))
    c.seed()
    c("randomGauss", U(4), D(0), D(1)); c("randomUniform", U(5)); c("randomGauss", U(3), D(1), D(2), D(3), D(4))
    c("randomUniform", U(3), D(1), D(2))
    # Reuse: an equal call gives the earlier waveform; an integer and a double differ.
    c("sine", U(1024), I(0), I(1)); c("sine", D(1024.0), I(0), I(1)); c("zeros", U(5))
    # Unknown functions.
    c("square", U(4)); c("Sine", U(4), D(0), D(1))
    # Sources for the combining functions.
    w1 = c("vect", D(0.1), D(0.2), D(0.3))
    w2 = c("vect", D(-0.5), D(0.5), D(0.25), D(0.125), D(1.0))
    w3 = c("marker", U(4), I(1))
    w4 = c("interleave", W(w1), W(w2))                      # one channel of 10 samples
    two = c("ones", U(2))
    stereo_src = c("vect", D(0.9), D(-0.9), D(0.7), D(-0.7), D(0.5), D(-0.5))
    p1 = c("placeholder", U(3), I(1)); p2 = c("placeholder", U(5), I(0), I(1)); p3 = c("placeholder", U(2))
    empty = c("cut", W(w2), U(2), U(2))
    ten = c("ramp", U(10), D(-0.9), D(0.9))
    mk = c("lfsrGaloisMarker", U(10), U(2), U(184), U(7))
    big = c("vect", D(0.6))
    half = c("vect", D(0.5), D(0.5)); quarter = c("vect", D(0.5))
    m1 = c("marker", U(2), I(1)); m2 = c("marker", U(1), I(2)); m0 = c("marker", U(2), I(0))
    # join
    c("join", W(w1), W(w2)); c("join", W(w1), W(w2), U(4)); c("join", W(w1), W(w2), W(w3), U(2))
    c("join", W(p1), W(p2), W(p3), U(2)); c("join", W(p1), W(w1)); c("join", W(w1), U(4), W(w2))
    c("join", W(w1), W(w2), U(4), W(w3)); c("join", W(w1), W(w2), I(-1)); c("join", W(w1))
    c("join", W(w1), S("nowave")); c("join", W(empty), W(w1), W(w2)); c("join", W(empty), W(w1), U(3))
    c("join", W(w1), W(empty)); c("join", W(w1), W(mk), U(1)); c("join", W(w1), W(p1), U(2))
    # add and multiply
    c("add", W(half), W(quarter)); c("add", W(w2), W(w1), W(w3)); c("add", W(big), W(big), W(c("vect", D(-0.8))))
    c("add", W(p1), W(p3)); c("add", W(w1), D(1)); c("add", W(w1), S("nowave")); c("add", W(w1))
    c("multiply", W(half), W(quarter)); c("multiply", W(m1), W(m1)); c("multiply", W(m1), W(m0))
    c("multiply", W(m2), W(m2)); c("multiply", W(w1), I(2)); c("multiply", W(w2), W(w2), W(w2))
    c("multiply", W(p1), W(w1)); c("add", W(empty), W(w1))
    # interleave
    c("interleave", W(w1), W(w2), U(8)); c("interleave", W(w1), W(w2), D(8.0)); c("interleave", W(p1), W(p2))
    c("interleave", W(w1), U(8)); c("interleave", W(w1)); c("interleave", W(w1), S("nowave"))
    c("interleave", W(mk), W(w3), W(w1)); c("interleave", W(empty), W(w1))
    # scale, cut, flip
    c("scale", W(big), D(2)); c("scale", W(p2), D(3)); c("scale", W(w2), D(-0.5)); c("scale", D(1), D(2))
    c("scale", S("nowave"), D(2)); c("scale", W(w1)); c("scale", W(w1), S("f"))
    c("cut", W(ten), U(2), U(5)); c("cut", W(ten), U(5), U(2)); c("cut", W(ten), U(3), U(3)); c("cut", W(ten), U(10), U(2))
    c("cut", W(ten), U(2), U(10)); c("cut", W(p2), U(4), U(1)); c("cut", W(ten), I(-1), U(2)); c("cut", W(mk), U(1), U(8))
    c("flip", W(mk)); c("flip", W(p1)); c("flip", W(w2), W(w1)); c("flip", I(3))
    # filter
    c("filter", W(c("vect", D(1))), W(c("vect", D(1), D(-0.5))), W(w2))
    c("filter", W(c("vect", D(0.5), D(0.5))), W(c("vect", D(1))), W(ten))
    c("filter", W(c("vect", D(0.2), D(0.3), D(0.1))), W(c("vect", D(2), D(-0.4), D(0.1))), W(ten), W(w1))
    c("filter", W(quarter), W(c("vect", D(0), D(1))), W(w1)); c("filter", W(quarter), W(c("vect")), W(w1))
    c("filter", W(c("vect")), W(quarter), W(w1)); c("filter", W(quarter), W(quarter), W(empty))
    c("filter", W(quarter), W(half))
    c("filter", W(quarter), W(quarter), W(p3)); c("filter", W(p1), W(quarter), W(w1))
    # circshift
    four = c("vect", D(1), D(2), D(3), D(4))
    c("circshift", W(four), U(1)); c("circshift", W(four), U(5)); c("circshift", W(mk), U(3)); c("circshift", W(p1), U(1))
    c("circshift", W(empty), U(1)); c("circshift", W(four), I(-1)); c("circshift", W(four), U(4294967295))
    # Two channels through interleaving with plain waves kept apart.
    st = c("interleave", W(stereo_src), W(two))
    c("flip", W(st)); c("cut", W(st), U(4), U(1)); c("circshift", W(st), U(3)); c("scale", W(st), D(0.5))
    return c


def expected_output(cases):
    lines = []
    names = []
    for entry in cases.calls:
        if entry is None:
            ENGINE[0] = MersenneTwister64()
            continue
        fn, args = entry
        args = [("s", names[a[1]]) if a[0] == "w" else a for a in args]
        WARNINGS.clear()
        try:
            name = call(fn, args)
            result = describe(name, TABLE[name])
            names.append(name)
        except ValError as e:
            result = "error V %d %s" % (e.index, e.text)
            names.append("missing")
        except GenError as e:
            result = "error G - %s" % e.text
            names.append("missing")
        lines += ["warn " + w for w in WARNINGS]
        lines.append(result)
    return lines


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    # The engine must be the standard one: its 10000th output is fixed by the standard.
    check = MersenneTwister64()
    for _ in range(9999):
        check()
    assert check() == 9981545732273789042, "64-bit Mersenne Twister reference is wrong"

    cases = build_cases()
    expected = expected_output(cases)
    run = subprocess.run([sys.argv[1]], input="\n".join(cases.lines) + "\n", capture_output=True, text=True,
                         check=False)
    if run.returncode != 0:
        print("probe failed with %d:\n%s" % (run.returncode, run.stderr))
        return 1
    actual = run.stdout.splitlines()
    mismatches = 0
    for k in range(max(len(expected), len(actual))):
        e = expected[k] if k < len(expected) else "<nothing>"
        a = actual[k] if k < len(actual) else "<nothing>"
        if e != a:
            mismatches += 1
            if mismatches <= 10:
                print("line %d differs\n  expected: %s\n  actual:   %s" % (k + 1, e[:400], a[:400]))
    if mismatches:
        print("%d of %d output lines differ" % (mismatches, len(expected)))
        return 1
    print("%d calls, %d output lines identical" % (cases.count, len(expected)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
