#!/usr/bin/python3
"""Reference data for the sample-rate conversion tests.

The classic converter, computed over the whole signal at once with NumPy and
SciPy (no blocks, no hold-back): each Butterworth section is designed from
the cut-off as the converter does (single-precision coefficients), the
sections are multiplied out into fourth-order polynomials, and the low-pass
runs zero-phase with scipy.signal.lfilter in float64: forward from rest at
the first sample, backward from rest after the last. Order 8 is two such
fourth-order passes, sections 3-4 first. The interpolators are evaluated
directly from their formulas at every output position. Samples are clamped
to 16 bits and truncated toward zero where the converter stores 16-bit
samples (after the pre-filter, the interpolator and the post-filter).

A file conversion of N frames: one zero frame in front of the input, three
zero frames after it (through the pre-filter when there is one), and
round(N * out / in) output frames.

Run:  /usr/bin/python3 tests/reference/rate_reference.py
Writes tests/reference/rate/*.s16 (little-endian 16-bit samples).
"""
import os

import numpy as np
from scipy import signal

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rate")
PI = 3.1415927


def test_signal(n, seed):
    """Two tones, a sweep and noise, 16-bit, up to full scale."""
    rng = np.random.RandomState(seed)
    i = np.arange(n)
    x = (9000.0 * np.sin(2 * np.pi * 0.01 * i) + 7000.0 * np.sin(2 * np.pi * 0.19 * i + 0.5) +
         6000.0 * np.sin(2 * np.pi * (0.02 + 0.4 * i / n) * i) + rng.uniform(-4000.0, 4000.0, n))
    x[n // 3:n // 3 + 200] *= 1.6  # a loud stretch that clips
    return np.clip(np.round(x), -32768, 32767).astype(np.int16)


def f32(v):
    return float(np.float32(v))


def polynomials(in_rate, out_rate, order):
    """(b, a) for lfilter: one or two fourth-order polynomials, in run order."""
    r = out_rate / in_rate
    fc = r if r < 1.0 else 1.0 / r
    w = fc * PI
    s = f32(np.sin(w))
    c = np.cos(w)
    secs = []
    for k in range(1, order // 2 + 1):
        q = f32(2.0 * np.sin((2 * k - 1) * np.pi / (2.0 * order)))
        t = q * s * 0.5
        beta = f32(0.5 * (1.0 - t) / (1.0 + t))
        gamma = f32((0.5 + beta) * c)
        secs.append((beta, gamma))
    groups = [secs[2:4], secs[0:2]] if order == 8 else [secs[0:2]]
    out = []
    for g in groups:
        den = np.array([1.0])
        for beta, gamma in g:
            den = np.convolve(den, [0.5, -gamma, beta])
        d = np.array([f32(v) for v in den[1:]])
        gain_k = 2.0 ** len(g)
        # Unity gain at DC from the stored denominator.
        g_num = (den[0] + d.sum()) / 2.0 ** (2 * len(g))
        b = gain_k * g_num * np.array([1.0, 4.0, 6.0, 4.0, 1.0])
        a = np.concatenate([[1.0], gain_k * d])
        out.append((b, a))
    return out


def to16(y):
    return np.trunc(np.clip(y, -32768.0, 32767.0)).astype(np.int16)


def zero_phase(x, in_rate, out_rate, order):
    y = np.asarray(x, dtype=np.float64)
    for b, a in polynomials(in_rate, out_rate, order):
        y = signal.lfilter(b, a, y)
        y = signal.lfilter(b, a, y[::-1])[::-1]
    return to16(y)


def interpolate(z, in_rate, out_rate, count):
    """z: the interpolator's whole input (zero frame in front, flush after)."""
    z = z.astype(np.float64)
    ratio = out_rate / in_rate
    if out_rate == 2 * in_rate or out_rate == 4 * in_rate:
        m = out_rate // in_rate
        ts = [j / m for j in range(m)]
    elif in_rate % out_rate == 0:
        d = in_rate // out_rate
        return to16(z[1::d][:count])
    else:
        k = np.arange(count)
        p = 1.0 + k / ratio
        n = np.floor(p).astype(np.int64) - 1
        t = p - np.floor(p)
        return to16(cubic(z, n, t))
    n = np.repeat(np.arange(count // len(ts) + 1), len(ts))[:count]
    t = np.tile(ts, count // len(ts) + 1)[:count]
    return to16(cubic(z, n, t))


def cubic(z, n, t):
    x0, x1, x2, x3 = z[n], z[n + 1], z[n + 2], z[n + 3]
    c0 = -0.5 * t ** 3 + t ** 2 - 0.5 * t
    c2 = -1.5 * t ** 3 + 2.0 * t ** 2 + 0.5 * t
    c3 = 0.5 * t ** 3 - 0.5 * t ** 2
    c1 = 1.0 - (c0 + c2 + c3)
    return c0 * x0 + c1 * x1 + c2 * x2 + c3 * x3


def convert(x, in_rate, out_rate, order):
    n = len(x)
    count = int(np.floor(n * out_rate / in_rate + 0.5))
    ratio = out_rate / in_rate
    filt = order if not (0.95 < ratio < 1.0526315789473684) else 0
    src = np.concatenate([x, np.zeros(3, np.int16)])
    if filt and out_rate < in_rate:
        src = zero_phase(src, in_rate, out_rate, filt)
    z = np.concatenate([np.zeros(1, np.int16), src])
    y = interpolate(z, in_rate, out_rate, count)
    if filt and out_rate > in_rate:
        m = out_rate // in_rate if out_rate % in_rate == 0 else None
        # The post-filter sees every interpolated sample: all that the
        # interpolator made from the flushed input.
        full = int(np.ceil(n * ratio - 1e-9)) if m is None else m * n
        y = zero_phase(interpolate(z, in_rate, out_rate, full), in_rate, out_rate, filt)[:count]
    return y


def save(name, data):
    np.asarray(data, dtype="<i2").tofile(os.path.join(HERE, name + ".s16"))


def main():
    os.makedirs(HERE, exist_ok=True)
    x = test_signal(24000, 1)
    save("input", x)
    save("filter_44100_32000_o4", zero_phase(x, 44100, 32000, 4))
    save("filter_44100_32000_o8", zero_phase(x, 44100, 32000, 8))
    save("filter_44100_11025_o8", zero_phase(x, 44100, 11025, 8))
    short = x[:6000]
    for fi, fo in [(44100, 48000), (48000, 44100), (22050, 44100), (44100, 11025), (11025, 44100),
                   (44100, 44000), (44100, 32000)]:
        save("convert_%d_%d" % (fi, fo), convert(short, fi, fo, 8))


if __name__ == "__main__":
    main()
