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
Writes tests/reference/rate/*.s16 (little-endian 16-bit samples); the time
scaler's cases (below) write NAME_in, NAME and NAME_cover (its coverage list).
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



# ---------------------------------------------------------------- time scaler
#
# Waveform-similarity overlap-add over the whole signal in one pass, with the
# nominal input position kept unrounded, the end followed by 2 (R + L) zeros
# and scaled until the position passes it, and the output cut to
# round(frames / scale) frames. Coverage lists come from the 15-bit
# generator s = s * 214013 + 2531011, (s >> 16) & 0x7fff, seeded 1, with at
# most 64 K tries, the positions still missing then taken nearest the centre.


class Rand15:
    def __init__(self):
        self.s = 1

    def __call__(self):
        self.s = (self.s * 214013 + 2531011) & 0xFFFFFFFF
        return (self.s >> 16) & 0x7FFF


def hann(L):
    i = np.arange(L)
    return (np.cos((2.0 * i - L) * np.pi / L) + 1.0) * 0.5


def coverage_mono(L, percent, w):
    half = L // 2
    if percent < 1 or percent >= 100:
        return list(range(half))
    K = int(percent * half * 0.01)
    rnd = Rand15()
    got, taken, tries = [], set(), 0
    while len(got) < K and tries < 64 * K:
        tries += 1
        j = int(rnd() * (half - 1.0) * (1.0 / 32767))
        if rnd() * 3.051850947599719e-05 < w[half + j] and j not in taken:
            taken.add(j)
            got.append(j)
    j = 0
    while len(got) < K and j < half:
        if j not in taken:
            taken.add(j)
            got.append(j)
        j += 1
    return sorted(got)


def coverage_stereo(L, percent, w):
    half = L // 2
    if percent < 1 or percent >= 100:
        return [2 * i + 1 if i % 2 == 0 else 2 * i for i in range(L // 4)]
    K = int(percent * half * 0.01)
    rnd = Rand15()
    out = []

    def draw(want, span, offset):
        taken, got, tries = set(), 0, 0
        while got < want and tries < 64 * K:
            tries += 1
            m = int(rnd() * span / 32767)
            j = 4 * m + offset
            if rnd() * 3.051850947599719e-05 < w[half + j] and m not in taken:
                taken.add(m)
                out.append(j)
                got += 1
        m = 0
        while got < want and half + 4 * m + offset < L:
            if m not in taken:
                taken.add(m)
                out.append(4 * m + offset)
                got += 1
            m += 1

    draw(K // 4, L / 8.0 - 0.25, 0)
    draw(K // 2 - K // 4, L / 8.0 - 2.0, 3)
    return sorted(out)


def seqsum(v):
    return np.cumsum(v)[-1]


def search(prev, x, w, cover, R, stereo, percent, last):
    L = len(w)
    half = L // 2
    step = 2 if stereo else 1
    s = last
    if s < 0 or s >= 2 * R or (stereo and s % 2):
        s = 0
    target = prev * w
    best = seqsum((target - x[s:s + L] * w) ** 2)
    cands = np.arange(0, 2 * R, step)
    dist = np.zeros(len(cands))
    raw = percent < 70
    for j in cover:
        c1, c2 = half + j, half - j - 1
        b1, b2 = x[cands + c1], x[cands + c2]
        if raw:
            e1, e2 = prev[c1] - b1, prev[c2] - b2
        else:
            e1, e2 = target[c1] - b1 * w[c1], target[c2] - b2 * w[c2]
        dist = dist + (e1 * e1 + e2 * e2)
    bo = s
    order = list(range(s - step, -1, -step)) + list(range(s + step, 2 * R, step))
    for o in order:
        d = dist[o // step]
        if d < best:
            best, bo = d, o
    return bo


def time_scale(x, rate, channels, scale, frame_unit, search_unit, percent):
    """x: interleaved int16; returns interleaved int16."""
    stereo = channels == 2
    k = max(1, rate * channels // 22050)
    L, R = frame_unit * k, search_unit * k
    half = L // 2
    w = hann(L)
    cover = (coverage_stereo if stereo else coverage_mono)(L, percent, w)
    n = len(x)
    span = 2 * (R + L)
    z = np.concatenate([x.astype(np.float64), np.zeros(span)])
    hop = L * scale * 0.5

    def start(pos):
        S = max(0, int(np.floor(pos - R)))
        return S - (S % 2) if stereo else S

    out = [z[:half]]
    prev = z[half:half + L].copy()
    pos, N, last = hop, half, 0
    S = start(pos)
    while S + span < len(z) and not pos > n:
        if S < N < S + 2 * R:
            best = N - S
            out.append(prev[:half].copy())
        else:
            best = search(prev, z[S:S + 2 * R + L], w, cover, R, stereo, percent, last)
            seg = z[S + best:S + best + half]
            out.append(to16(seg * w[:half] + prev[:half] * w[half:]).astype(np.float64))
        last = best
        prev = z[S + best + half:S + best + half + L].copy()
        N = S + best + half
        pos += hop
        S = start(pos)
    out.append(prev)
    y = to16(np.concatenate(out))
    want = int(np.floor((n // channels) / scale + 0.5)) * channels
    if len(y) < want:
        y = np.concatenate([y, np.zeros(want - len(y), np.int16)])
    return y[:want], cover


def stereo_signal(frames, seed):
    a = test_signal(frames, seed).astype(np.int32)
    b = test_signal(frames, seed + 1).astype(np.int32)
    return np.stack([a, (b * 3) // 4], axis=1).reshape(-1).astype(np.int16)


def time_scaler_cases():
    up3 = 1.0 / 2.0 ** (3.0 / 12.0)
    down5 = 1.0 / 2.0 ** (-5.0 / 12.0)
    mono = test_signal(44100, 3)
    st = stereo_signal(30000, 5)
    tel = test_signal(16000, 7)
    return [
        ("ts_mono22050_up3_music", mono, 22050, 1, up3, 400, 400, 10),
        ("ts_mono22050_down5_speech", mono, 22050, 1, down5, 400, 150, 10),
        ("ts_mono22050_windowed80", mono, 22050, 1, 0.8, 400, 150, 80),
        ("ts_stereo44100_up3_music", st, 44100, 2, up3, 400, 400, 10),
        ("ts_stereo44100_down5_all", st, 44100, 2, down5, 400, 150, 0),
        ("ts_mono8000_up3_speech", tel, 8000, 1, up3, 400, 150, 10),
    ]


def main_time_scaler():
    for name, x, rate, ch, scale, fu, su, pc in time_scaler_cases():
        y, cover = time_scale(x, rate, ch, scale, fu, su, pc)
        save(name + "_in", x)
        save(name, y)
        save(name + "_cover", np.array(cover))


if __name__ == "__main__":
    main()
    main_time_scaler()
