"""Seeded synthetic damage: impulsive events (clicks, crackle, decaying
one-sided bursts, scratches) with their mask, and hiss of three colours.

Every generator takes a seed, so a run damages the same samples the same way
each time. Events never overlap (a gap of 20 frames at least) and fall on
both channels of a stereo clip at the same frames, with a gain of 0.6 to 1
per channel, as damage on a record does."""

import dataclasses

import numpy as np

RATE = 44100


@dataclasses.dataclass
class Events:
    kind: str
    starts: np.ndarray  # first frame of each event
    lengths: np.ndarray  # frames
    damage: np.ndarray  # (frames, channels) added to the clean signal

    def mask(self):
        """True on every frame an event touches."""
        m = np.zeros(len(self.damage), dtype=bool)
        for s, n in zip(self.starts, self.lengths):
            m[s : s + n] = True
        return m


# kind -> (events per second, length range in frames, peak range in full scale)
IMPULSIVE = {
    "clicks 6/s": (6, (1, 12), (0.1, 0.7)),
    "crackle 10/s": (10, (1, 3), (0.02, 0.15)),
    "crackle 50/s": (50, (1, 3), (0.02, 0.15)),
    "crackle 200/s": (200, (1, 3), (0.02, 0.15)),
    "bursts 2/s": (2, (30, 120), (0.2, 0.7)),
    "scratches 1.5/s": (1.5, (20, 80), (0.1, 0.5)),
}


def _times(rng, frames, rate, lengths_range):
    """Poisson event starts and lengths that do not overlap."""
    starts, lengths = [], []
    pos = 0.0
    end_prev = -(10**9)
    while True:
        pos += rng.exponential(RATE / rate)
        s = int(pos)
        n = int(rng.integers(lengths_range[0], lengths_range[1] + 1))
        if s + n >= frames:
            break
        if s < end_prev + 20:
            continue
        starts.append(s)
        lengths.append(n)
        end_prev = s + n
    return np.array(starts, dtype=np.int64), np.array(lengths, dtype=np.int64)


def _shape(kind, n, peak, rng):
    """One event's waveform of n frames with the given signed peak."""
    i = np.arange(n)
    if kind.startswith("clicks") or kind.startswith("crackle"):
        # A sharp, mostly one-sided spike with some roughness.
        w = np.sin(np.pi * (i + 0.5) / n) ** 0.5 * (1 + 0.25 * rng.standard_normal(n))
    elif kind.startswith("bursts"):
        # A step that decays to nothing on one side of the waveform.
        tau = n / rng.uniform(3, 5)
        w = np.exp(-i / tau)
    else:
        # A scratch: a sharp start, then low-passed noise under a hump.
        noise = rng.standard_normal(n + 32)
        lp = np.convolve(noise, np.hanning(12), mode="same")[16 : 16 + n]
        w = lp / (np.abs(lp).max() + 1e-12) * np.hanning(n + 2)[1:-1]
        w[: min(3, n)] += np.array([1.0, 0.6, 0.3])[: min(3, n)]
    return peak * w / (np.abs(w).max() + 1e-12)


def impulsive(kind, frames, channels, seed):
    """Damage of one IMPULSIVE kind for a clip of that size."""
    rate, length_range, peak_range = IMPULSIVE[kind]
    rng = np.random.default_rng(seed)
    starts, lengths = _times(rng, frames, rate, length_range)
    damage = np.zeros((frames, channels))
    for s, n in zip(starts, lengths):
        peak = rng.uniform(*peak_range) * rng.choice((-1, 1))
        w = _shape(kind, n, peak, rng)
        for c in range(channels):
            damage[s : s + n, c] += w * (1.0 if c == 0 else rng.uniform(0.6, 1.0))
    return Events(kind, starts, lengths, damage)


HISS_COLOURS = ("white", "pink", "tape")
HISS_LEVELS = (-50, -40, -30)


def hiss_response(colour, freqs):
    """Amplitude response that turns white noise into the colour."""
    f = np.maximum(freqs, 20.0)
    if colour == "white":
        return np.ones_like(f)
    if colour == "pink":
        return 1 / np.sqrt(f)
    if colour == "tape":
        # Flat below 1 kHz, +10 dB from about 5 kHz, the head's loss above 14 kHz.
        x = (f / 3000) ** 2
        return np.sqrt((1 + 10 * x) / (1 + x)) / np.sqrt(1 + (f / 14000) ** 4)
    raise ValueError(colour)


def hiss(colour, level_dbfs, frames, channels, seed):
    """Gaussian hiss of the colour at level_dbfs RMS (re full scale 1.0),
    independent per channel."""
    rng = np.random.default_rng(seed)
    white = rng.standard_normal((frames, channels))
    spec = np.fft.rfft(white, axis=0)
    spec *= hiss_response(colour, np.fft.rfftfreq(frames, 1 / RATE))[:, None]
    x = np.fft.irfft(spec, n=frames, axis=0)
    return x * (10 ** (level_dbfs / 20) / np.sqrt(np.mean(x**2)))
