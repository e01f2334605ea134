#!/usr/bin/python3
"""Reference vectors for the noise-profile and log-spectral-rule tests.

1. A noise profile: a stereo fixture (seeded, two differently coloured
   noises) measured as the mean |FFT(w x)|^2 / sum(w^2) over Hann-windowed
   frames (periodic Hann, frame 256, hop 128), in float64.
2. The log-spectral rule: a mono fixture of tones in strongly coloured noise
   and a per-bin noise profile given in closed form (40 dB of tilt; the
   noise itself is 2 dB louder), run
   through an independent float64 model of the rule: periodic sqrt-Hann
   frames of 256 at hop 64 over the stream (frame j covers samples
   [64 j - 256, 64 j), zeros outside the input), lam = profile * sum(w^2),
   gamma = |X|^2 / lam. Two decision-directed a-priori SNRs: the gain's
   xi = max(0.92 |S_prev|^2 / (0.7 lam) + 0.08 max(gamma / 0.7 - 1, 0),
   xi_min) and the presence estimate's xs = max(0.96 |Ss_prev|^2 / lam +
   0.04 max(gamma - 1, 0), xi_min), xi_min -25 dB; each with the
   log-spectral-amplitude gain xi/(1+xi) exp(E1(v)/2), v = xi g/(1+xi)
   (g the gamma it was made with; scipy.special.exp1), the gain's clipped
   to [-25 dB, 1], the presence estimate's to 1, each giving its own
   |S|^2 = gain^2 |X|^2 for the next frame. zeta += 0.2 (xs - zeta);
   zeta averaged over bins with Hann weights 0.5 + 0.5 cos(pi i/(w+1)),
   |i| <= w, normalised by the weights inside the spectrum, w = 1 (local)
   and 15 (global); P(z) = clip(log(z/0.1) / log(10^-0.5/0.1), 0, 1);
   q = min(1 - P(local) P(global), 0.99); p = 1/(1 + q/(1-q) (1+xs)
   exp(-xs gamma/(1+xs))); the applied gain g_min (G/g_min)^p. lam is
   the profile's times a level c (from 1): after each frame
   c += 0.05 (s - c), clipped to [1, 4], with s = c sum((1 - p) gamma) /
   sum(1 - p) where sum(1 - p) > 0.1 B, else 1. Synthesis by the same window, overlap-add scaled by
   2 hop / N, rounded to 16 bits.
   Writes dehiss_reference.inc beside this script.

Run: /usr/bin/python3 tests/reference/dehiss_reference.py
"""
import os

import numpy as np
from scipy.special import exp1

N, HOP = 256, 64
B = N // 2 + 1
ALPHA, ALPHA_S, GAIN_NOISE, FLOOR_DB = 0.92, 0.96, 0.7, -25.0
ZETA_WEIGHT, LOCAL, GLOBAL = 0.2, 1, 15
ZETA_MIN, ZETA_MAX, ABSENCE_MAX = 0.1, 10 ** -0.5, 0.99
LEVEL_WEIGHT, LEVEL_MAX, LEVEL_SHARE = 0.05, 4.0, 0.1


def colour(rng, n, tilt):
    w = rng.standard_normal(n)
    W = np.fft.rfft(w)
    f = np.arange(len(W)) / len(W)
    return np.fft.irfft(W * (1.0 + tilt * np.exp(-f * 8.0)), n)


def profile_fixture():
    rng = np.random.default_rng(2101)
    n = 3000
    left = colour(rng, n, 6.0) * 300.0
    right = colour(rng, n, 0.0) * 80.0
    x = np.round(np.stack([left, right], 1)).clip(-32768, 32767).astype(np.int16)
    w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N) / N)
    power = np.zeros((2, B))
    frames = 0
    for start in range(0, n - N + 1, N // 2):
        for c in range(2):
            X = np.fft.rfft(w * x[start:start + N, c].astype(np.float64))
            power[c] += np.abs(X) ** 2
        frames += 1
    power /= frames * np.sum(w * w)
    return x, power, frames


# The fixture's noise is louder than its profile says (2 dB), as when a
# profile comes from a quieter stretch: the rule's level follows it.
NOISE_ABOVE_PROFILE = 10 ** 0.2


def lsa_fixture():
    rng = np.random.default_rng(2102)
    n = 6000
    t = np.arange(n) / 44100.0
    tones = 1500.0 * np.sin(2 * np.pi * 700 * t) * (t > 0.03) + 600.0 * np.sin(2 * np.pi * 5200 * t + 1.0)
    k = np.arange(B)
    profile = 40.0 * (1.0 + 100.0 * np.exp(-k / 12.0))  # per sample, 16-bit units squared
    # Noise of that spectrum: white noise shaped per bin over the whole stretch.
    Wn = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(Wn)) / (len(Wn) - 1) * (B - 1)
    Wn *= np.sqrt(np.interp(f, k, profile) * NOISE_ABOVE_PROFILE)
    noise = np.fft.irfft(Wn, n)
    x = np.round(tones + noise).clip(-32768, 32767).astype(np.int16)
    return x, profile


def lsa_gain(xi, g):
    r = xi / (1 + xi)
    with np.errstate(over="ignore", divide="ignore"):
        return r * np.exp(0.5 * exp1(r * g))


def bin_average(z, w):
    h = 0.5 + 0.5 * np.cos(np.pi * np.arange(-w, w + 1) / (w + 1))
    return np.convolve(z, h, "same") / np.convolve(np.ones_like(z), h, "same")


def presence(z):
    return np.clip(np.log(z / ZETA_MIN) / np.log(ZETA_MAX / ZETA_MIN), 0.0, 1.0)


levels = []  # the level after each frame, for the check in main


def lsa_run(x, profile):
    w = np.sqrt(0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N) / N))
    lam = profile * np.sum(w * w)
    xi_min = 10 ** (FLOOR_DB / 10)
    g_min = 10 ** (FLOOR_DB / 20)
    n = len(x)
    xs_in = np.concatenate([np.zeros(N), x.astype(np.float64), np.zeros(N)])  # xs_in[i + N] = x[i]
    y = np.zeros(n + 2 * N)
    prev = np.zeros(B)
    prev_s = np.zeros(B)
    zeta = np.zeros(B)
    level = 1.0
    levels.clear()
    j = 1
    while j * HOP - N < n:
        start = j * HOP - N
        frame = xs_in[start + N:start + 2 * N]
        X = np.fft.rfft(w * frame)
        P = np.abs(X) ** 2
        noise = lam * level
        gamma = P / noise
        g_gain = gamma / GAIN_NOISE
        xi = np.maximum(ALPHA * prev / (noise * GAIN_NOISE) + (1 - ALPHA) * np.maximum(g_gain - 1, 0), xi_min)
        G = np.clip(lsa_gain(xi, g_gain), g_min, 1.0)
        xs = np.maximum(ALPHA_S * prev_s / noise + (1 - ALPHA_S) * np.maximum(gamma - 1, 0), xi_min)
        S = np.minimum(lsa_gain(xs, gamma), 1.0)
        prev = G * G * P
        prev_s = S * S * P
        zeta += ZETA_WEIGHT * (xs - zeta)
        q = np.minimum(1 - presence(bin_average(zeta, LOCAL)) * presence(bin_average(zeta, GLOBAL)), ABSENCE_MAX)
        p = 1 / (1 + q / (1 - q) * (1 + xs) * np.exp(-xs / (1 + xs) * gamma))
        applied = g_min * (G / g_min) ** p
        absent = np.sum(1 - p)
        seen = level * np.sum((1 - p) * gamma) / absent if absent > LEVEL_SHARE * B else 1.0
        level = min(max(level + LEVEL_WEIGHT * (seen - level), 1.0), LEVEL_MAX)
        levels.append(level)
        y[start + N:start + 2 * N] += w * np.fft.irfft(applied * X, N) * (2.0 * HOP / N)
        j += 1
    return np.rint(y[N:N + n]).clip(-32768, 32767).astype(np.int16)


def array(name, ctype, values, per_line=12):
    vals = [repr(float(v)) if ctype == "double" else str(int(v)) for v in np.ravel(values)]
    lines = [", ".join(vals[i:i + per_line]) for i in range(0, len(vals), per_line)]
    return f"constexpr {ctype} {name}[] = {{\n  " + ",\n  ".join(lines) + "};\n"


def main():
    px, power, frames = profile_fixture()
    lx, profile = lsa_fixture()
    ly = lsa_run(lx, profile)
    if max(levels) < 1.3:
        raise SystemExit("dehiss_reference.py: the fixture no longer moves the rule's level")
    out = ["// Made by dehiss_reference.py (see there); do not edit.\n",
           f"constexpr int kRefFrame = {N};\n",
           f"constexpr long kMeterFrames = {frames};\n",
           array("kMeterInput", "short", px),
           array("kMeterPower", "double", power, 4),
           array("kLsaInput", "short", lx),
           array("kLsaProfile", "double", profile, 4),
           array("kLsaOutput", "short", ly)]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dehiss_reference.inc")
    with open(path, "w") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
