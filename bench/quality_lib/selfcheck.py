"""bench/quality --selfcheck: the measures that are easy to get wrong, held
against closed-form cases. Prints one line per check; raises on a miss."""

import numpy as np

from . import damage, score

RATE = 44100


def _check(name, ok, detail):
    print(f"{'ok  ' if ok else 'FAIL'} {name}: {detail}")
    if not ok:
        raise SystemExit(f"bench/quality --selfcheck: {name} failed")


def alignment_and_snr():
    rng = np.random.default_rng(1)
    ref = rng.standard_normal((RATE, 2))
    noise = rng.standard_normal((RATE, 2))
    noise *= np.sqrt(np.sum(ref**2) / np.sum(noise**2)) * 10 ** (-20 / 20)  # exactly 20 dB below ref
    for lag in (0, 37, -120):
        out = np.roll(ref + noise, lag, axis=0)
        found = score.find_lag(out, ref)
        s, _ = score.snr(out, ref)
        # A roll wraps |lag| frames round; they leave the comparison.
        _check(f"lag {lag:+d}", found == lag and abs(s - 20) < 0.05, f"found {found:+d}, SNR {s:.3f} dB (20)")


def repaired_and_altered():
    clean = np.zeros((1000, 1))
    inp = clean.copy()
    inp[100:110] = 0.5
    inp[500:510] = 0.5
    out = inp.copy()
    out[100:110] = 0.5 / 2.1  # error energy down 6.4 dB: repaired
    out[500:510] = 0.5 / 1.9  # down 5.6 dB: not
    out[800] = 0.1  # a clean sample altered
    share = score.repaired_share(out, inp, clean, [100, 500], [10, 10])
    keep = np.ones(1000, dtype=bool)
    keep[100:110] = keep[500:510] = False
    altered = score.altered_share(out, inp, keep)
    _check("repaired share", share == 0.5, f"{share} (0.5)")
    _check("altered share", abs(altered - 1 / 980) < 1e-12, f"{altered:.6f} (1/980)")


def kurtosis():
    rng = np.random.default_rng(2)
    white = rng.standard_normal(8 * RATE)
    k = score.spectrogram_kurtosis(white)
    # |X|² of Gaussian noise in a bin is exponential: kurtosis 9.
    _check("kurtosis of white noise", abs(k - 9) < 0.6, f"{k:.2f} (9)")
    pink = damage.hiss("pink", -40, 8 * RATE, 1, 3)
    ratio = score.kurtosis_ratio(0.1 * pink, pink)
    _check("kurtosis ratio, scaled shaped noise", abs(ratio - 1) < 1e-9, f"{ratio:.6f} (1)")
    # Gains that switch whole frames on and off at random: musical noise.
    gate = np.repeat(rng.random(len(white) // 1024 + 1) < 0.1, 1024)[: len(white)]
    ratio = score.kurtosis_ratio(white * gate, white)
    _check("kurtosis ratio, gated noise", ratio > 3, f"{ratio:.2f} (> 3)")


def pitch():
    t = np.arange(RATE // 2) / RATE
    rng = np.random.default_rng(4)
    for f in (110.0, 441.37, 5000.2):
        x = 0.5 * np.sin(2 * np.pi * f * t + 0.7) + 1e-4 * rng.standard_normal(len(t))
        est = score.tone_frequency(x, RATE, f * 1.01)
        c = score.cents(est, f)
        _check(f"tone frequency {f} Hz", abs(c) < 0.002, f"{est:.5f} Hz, {c:+.5f} cent")
    x = sum(0.5 / k * np.sin(2 * np.pi * k * 220 * t) for k in range(1, 6))
    noise = rng.standard_normal(len(t))
    noise *= np.sqrt(np.sum(x**2) / np.sum(noise**2)) * 10 ** (-40 / 20)
    h = score.harmonic_to_noise(x + noise, 220, 5)
    # The fit takes 10 of the 22050 degrees of freedom of the noise: about 0.
    _check("harmonic-to-noise", abs(h - 40) < 0.2, f"{h:.2f} dB (40)")


def onsets_and_timing():
    n = 4 * RATE
    starts = np.arange(RATE // 4, n - RATE // 4, RATE // 3)
    rng = np.random.default_rng(5)
    burst = rng.standard_normal(600) * np.exp(-np.arange(600) / 100)
    x = np.zeros(n)
    for s in starts:
        x[s : s + 600] += burst
    later = np.roll(x, int(0.005 * RATE))
    r_near = score.onset_correlation(x, np.roll(x, int(0.002 * RATE)))
    r_late = score.onset_correlation(x, np.roll(x, int(0.02 * RATE)))
    _check("onset correlation, 2 ms late", r_near > 0.8, f"{r_near:.2f} (> 0.8)")
    _check("onset correlation, 20 ms late", r_late < 0.5, f"{r_late:.2f} (< 0.5)")
    off, lost = score.timing_offsets(later, x, starts)
    _check("click timing, 5 ms late", lost == 0 and np.allclose(off, 1000 * int(0.005 * RATE) / RATE),
           f"{np.median(off):.3f} ms, {lost} lost")
    quiet = x.copy()
    quiet[starts[2] : starts[2] + 600] *= 0.05
    off, lost = score.timing_offsets(quiet, x, starts)
    levels = score.hit_levels(quiet, x, starts)
    _check("a lost click, a hit 26 dB down", lost == 1 and abs(levels[2] + 26.02) < 0.01 and np.all(levels[[0, 1, 3]] == 0),
           f"{lost} lost, hit 2 at {levels[2]:.2f} dB")


def main():
    for check in (alignment_and_snr, repaired_and_altered, kurtosis, pitch, onsets_and_timing):
        check()
    print("bench/quality --selfcheck: all measures hold")
