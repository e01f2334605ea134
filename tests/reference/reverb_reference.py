#!/usr/bin/python3
"""Reference data for the reverb tests.

The reverb's two responses are made here from their description: the early
window from the 15-bit C-library generator (s = s*214013 + 2531011 mod 2^32,
value (s >> 16) & 0x7fff, seeded 1) through G12 = sum of 12 (rand - 16383) *
6.103701889514923e-05 / sqrt(12), 15 reflections at fixed fractions of the
window; the tail from the polar normal method over the shuffled
three-generator uniform source (moduli 259200, 134456, 243000, 97-entry
table, seed 222), times an amplitude falling by d = 1 - ln(10)/N3 per sample.
Responses are rounded to float32 as the engine stores them.

The output is then computed in float64 without any FFT: the input (or, in
stereo, the integer mid (L + R) / 2) is convolved directly (numpy.convolve)
with each response; the early result is delayed by N1 and the tail by N2;
the tail runs through the comb t[n] = conv[n] - X t[n - T] (X = d^T) and the
one-pole s = (1 - h) s + h wet g t (g = 100 / N3); the mix (x dry + early wet
g + s) total is clamped to +-32766 and truncated toward zero.

Also the first values of the three random sources, which the tests pin.

Run:  /usr/bin/python3 tests/reference/reverb_reference.py
Writes tests/reference/reverb_reference.h next to this script.
"""
import math
import os

import numpy as np
import scipy

FRACTIONS = [0.3, 0.43, 0.59, 0.67, 0.75, 0.8, 0.83, 0.86, 0.88, 0.92, 0.94, 0.95, 0.965, 0.982, 0.99]


class Rand15:
    def __init__(self):
        self.s = 1

    def __call__(self):
        self.s = (self.s * 214013 + 2531011) & 0xFFFFFFFF
        return (self.s >> 16) & 0x7FFF


class Normal:
    M1, IA1, IC1 = 259200, 7141, 54773
    M2, IA2, IC2 = 134456, 8121, 28411
    M3, IA3, IC3 = 243000, 4561, 51349

    def __init__(self, seed=222):
        self.idum = seed
        self.ready = False
        self.cached = None

    def uniform(self):
        if self.idum < 0 or not self.ready:
            self.ready = True
            self.ix1 = (self.IC1 - self.idum) % self.M1
            self.ix1 = (self.IA1 * self.ix1 + self.IC1) % self.M1
            self.ix2 = self.ix1 % self.M2
            self.ix1 = (self.IA1 * self.ix1 + self.IC1) % self.M1
            self.ix3 = self.ix1 % self.M3
            self.r = [0.0] * 98
            for j in range(1, 98):
                self.ix1 = (self.IA1 * self.ix1 + self.IC1) % self.M1
                self.ix2 = (self.IA2 * self.ix2 + self.IC2) % self.M2
                self.r[j] = (self.ix1 + self.ix2 / self.M2) / self.M1
            self.idum = 1
        self.ix1 = (self.IA1 * self.ix1 + self.IC1) % self.M1
        self.ix2 = (self.IA2 * self.ix2 + self.IC2) % self.M2
        self.ix3 = (self.IA3 * self.ix3 + self.IC3) % self.M3
        j = 1 + (97 * self.ix3) // self.M3
        v = self.r[j]
        self.r[j] = (self.ix1 + self.ix2 / self.M2) / self.M1
        return v

    def normal(self):
        if self.cached is not None:
            v, self.cached = self.cached, None
            return v
        while True:
            v1 = 2.0 * self.uniform() - 1.0
            v2 = 2.0 * self.uniform() - 1.0
            r = v1 * v1 + v2 * v2
            if 0.0 < r < 1.0:
                break
        fac = math.sqrt(-2.0 * math.log(r) / r)
        self.cached = v1 * fac
        return v2 * fac


def g12(rand):
    return sum((rand() - 16383) * 6.103701889514923e-05 for _ in range(12)) / math.sqrt(12.0)


def early_response(rand, w, floor=1.0):
    r = np.zeros(w, dtype=np.float32)
    g = g12(rand)
    while g * g < 1.0:
        g = g12(rand)
    r[0] = g
    t = rand() * 3.021332438123722e-06
    for f in FRACTIONS:
        v = 0.0
        if floor > 0:
            v = g12(rand)
            while v * v < floor * floor:
                v = g12(rand)
        i = int((t + f) * w)
        if i < w:
            r[i] = v
    return r


def tail_response(normal, t_len, d):
    r = np.zeros(t_len, dtype=np.float32)
    a = 1.0
    for i in range(t_len):
        r[i] = normal.normal() * a
        a *= d
    return r, a


def lcg_noise(n, seed, scale):
    s = seed
    out = np.zeros(n, dtype=np.int64)
    for i in range(n):
        s = (s * 214013 + 2531011) & 0xFFFFFFFF
        out[i] = (((s >> 16) & 0x7FFF) - 16384) * scale // 16384
    return out


def reverb(case):
    rate = case["rate"]
    n1 = int(rate * case["delay"] * 0.001)
    n2 = int(rate * case["window"] * 0.001)
    n3 = int(rate * case["decay"] * 0.001)
    w = n2 - n1
    t_len = max(512, (n3 + 511) // 512 * 512)
    d = 1.0 - math.log(10.0) / n3
    gn = 100.0 / n3
    rand = Rand15()
    early = [early_response(rand, w) for _ in range(2)]
    normal = Normal()
    tails = []
    for _ in range(2):
        r, a_t = tail_response(normal, t_len, d)
        tails.append(r)
    x = case["input"]  # frames x channels, int
    frames, channels = x.shape
    mid = x[:, 0] if channels == 1 else np.trunc((x[:, 0] + x[:, 1]) / 2.0)
    mid = mid.astype(np.float64)
    out = np.zeros((frames, channels), dtype=np.int64)
    h, wet, dry, total = case["damping"], case["wet"], case["dry"], case["total"]
    for c in range(channels):
        e = np.zeros(frames)
        conv = np.convolve(mid, early[c].astype(np.float64))
        e[n1:] = conv[: frames - n1]
        tc = np.zeros(frames)
        conv = np.convolve(mid, tails[c].astype(np.float64))
        tc[n2:] = conv[: frames - n2]
        comb = np.zeros(frames)
        for n in range(frames):
            comb[n] = tc[n] - (a_t * comb[n - t_len] if n >= t_len else 0.0)
        s = 0.0
        for n in range(frames):
            s = (1 - h) * s + comb[n] * h * wet * gn
            y = (x[n, c] * dry + e[n] * wet * gn + s) * total
            out[n, c] = int(np.trunc(min(max(y, -32766.0), 32766.0)))
    return out


def main():
    cases = []
    mono = np.concatenate([lcg_noise(5000, 777, 8000), np.zeros(1700, dtype=np.int64)])
    cases.append(dict(name="kMono8k", rate=8000, delay=20, window=40, decay=100, order=10, dry=1.0, wet=1.0,
                      total=1.0, damping=0.25, input=mono.reshape(-1, 1)))
    left = lcg_noise(9000, 31, 12000)
    right = lcg_noise(9000, 4242, 12000)
    st = np.stack([left, right], axis=1)
    st = np.concatenate([st, np.zeros((4000, 2), dtype=np.int64)])
    cases.append(dict(name="kStereo11k", rate=11025, delay=30, window=60, decay=300, order=12, dry=0.7, wet=3.0,
                      total=0.9, damping=0.6, input=st))

    # A tail three times M = 8 B at order 10: the second partition level.
    long_in = np.concatenate([lcg_noise(8000, 99, 10000), np.zeros(16000, dtype=np.int64)])
    cases.append(dict(name="kLongTail8k", rate=8000, delay=10, window=30, decay=1500, order=10, dry=0.5, wet=2.0,
                      total=1.0, damping=0.4, input=long_in.reshape(-1, 1)))

    rand = Rand15()
    rand_first = [rand() for _ in range(5)]
    nrm = Normal()
    uniform_first = [nrm.uniform() for _ in range(5)]
    nrm = Normal()
    normal_first = [nrm.normal() for _ in range(5)]

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reverb_reference.h")
    with open(path, "w") as f:
        f.write("// Generated by tests/reference/reverb_reference.py; do not edit.\n")
        f.write(f"// NumPy {np.__version__}, SciPy {scipy.__version__}: responses made from their description,\n")
        f.write("// output by direct convolution in float64 (no FFT), delays, comb and one-pole.\n")
        f.write("#pragma once\n\nnamespace reverb_reference {\n\n")
        f.write("inline constexpr int kRandFirst[5] = {" + ", ".join(map(str, rand_first)) + "};\n")
        f.write("inline constexpr double kUniformFirst[5] = {" + ", ".join(repr(v) for v in uniform_first) + "};\n")
        f.write("inline constexpr double kNormalFirst[5] = {" + ", ".join(repr(v) for v in normal_first) + "};\n\n")
        f.write("struct Case {\n  int rate, delayMs, windowMs, decayMs, order;\n"
                "  double dry, wet, total, damping;\n  int channels, frames;\n  const short* input;\n"
                "  const short* output;\n};\n\n")
        for c in cases:
            out = reverb(c)
            frames, channels = c["input"].shape
            for label, data in (("Input", c["input"]), ("Output", out)):
                flat = data.reshape(-1)
                f.write(f"inline constexpr short {c['name']}{label}[{flat.size}] = {{\n")
                for i in range(0, flat.size, 16):
                    f.write("    " + ", ".join(str(int(v)) for v in flat[i:i + 16]) + ",\n")
                f.write("};\n")
            f.write(f"inline constexpr Case {c['name']} = {{{c['rate']}, {c['delay']}, {c['window']}, {c['decay']}, "
                    f"{c['order']}, {c['dry']!r}, {c['wet']!r}, {c['total']!r}, {c['damping']!r}, {channels}, "
                    f"{frames}, {c['name']}Input, {c['name']}Output}};\n\n")
        f.write("}  // namespace reverb_reference\n")


if __name__ == "__main__":
    main()
