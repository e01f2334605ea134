"""The measures. Signals are float arrays shaped (frames, channels) (1-D is
taken as mono). Each function states what it measures; `selfcheck.py` holds
them against closed-form cases."""

import numpy as np

RATE = 44100


def _2d(x):
    x = np.asarray(x, dtype=np.float64)
    return x[:, None] if x.ndim == 1 else x


def power_ratio_db(num, den):
    num, den = float(num), float(den)
    if den == 0:
        return float("inf") if num > 0 else float("nan")
    if num == 0:
        return float("-inf")
    return 10 * np.log10(num / den)


# --- alignment and SNR ---

def find_lag(out, ref, max_lag=4096):
    """The delay of out against ref (frames, positive: out is late) that
    maximises their cross-correlation summed over channels, within
    ±max_lag."""
    out, ref = _2d(out), _2d(ref)
    n = min(len(out), len(ref))
    size = 1 << int(np.ceil(np.log2(2 * n)))
    cc = np.fft.irfft((np.fft.rfft(out[:n], size, axis=0) * np.conj(np.fft.rfft(ref[:n], size, axis=0))).sum(axis=1),
                      size)
    lags = np.concatenate([np.arange(0, max_lag + 1), np.arange(-max_lag, 0)])
    values = np.concatenate([cc[: max_lag + 1], cc[-max_lag:]])
    return int(lags[int(np.argmax(values))])


def aligned(out, ref, lag):
    """out shifted back by lag, and ref, cut to their common length."""
    out, ref = _2d(out), _2d(ref)
    if lag >= 0:
        out = out[lag:]
    else:
        ref = ref[-lag:]
    n = min(len(out), len(ref))
    return out[:n], ref[:n]


def snr(out, ref, region=None, lag=None):
    """SNR (dB) of out against the clean ref, out shifted back by lag (found
    by cross-correlation when None); region (a slice of ref's frames)
    limits the sum. Returns (snr_db, lag)."""
    if lag is None:
        lag = find_lag(out, ref)
    o, r = aligned(out, ref, lag)
    if region is not None:
        o, r = o[region], r[region]
    return power_ratio_db(np.sum(r**2), np.sum((o - r) ** 2)), lag


def altered_share(out, inp, keep=None):
    """Share (0..1) of frames x channels where out differs from inp, over
    the frames where keep is True (all when None); out already aligned."""
    out, inp = _2d(out), _2d(inp)
    n = min(len(out), len(inp))
    changed = out[:n] != inp[:n]
    if keep is not None:
        changed = changed[keep[:n]]
    return float(changed.mean()) if changed.size else 0.0


def repaired_share(out, inp, clean, starts, lengths, margin=8, drop_db=6.0):
    """Share of events whose error energy (against clean, over the event
    widened by margin frames on each side) out has brought down by at
    least drop_db from inp's; out already aligned."""
    out, inp, clean = _2d(out), _2d(inp), _2d(clean)
    if len(starts) == 0:
        return float("nan")
    factor = 10 ** (-drop_db / 10)
    good = 0
    for s, n in zip(starts, lengths):
        a, b = max(0, s - margin), min(len(clean), s + n + margin)
        e_in = np.sum((inp[a:b] - clean[a:b]) ** 2)
        e_out = np.sum((out[a:b] - clean[a:b]) ** 2)
        good += e_out <= factor * e_in
    return good / len(starts)


# --- noise ---

def _frames(x, frame, hop):
    count = 1 + (len(x) - frame) // hop
    idx = np.arange(frame)[None, :] + hop * np.arange(count)[:, None]
    return x[idx]


def power_spectrogram(x, frame=1024, hop=256):
    """|STFT|² of a 1-D signal, Hann window, shaped (frames, bins)."""
    return np.abs(np.fft.rfft(_frames(x, frame, hop) * np.hanning(frame), axis=1)) ** 2


def spectrogram_kurtosis(x, rate=RATE, lo=200.0, hi=16000.0, frame=1024, hop=256):
    """Kurtosis (not excess: 3 for a Gaussian) over time of each bin's power,
    averaged over the bins lo..hi Hz and the channels. Stationary Gaussian
    noise gives 9 (the exponential distribution's); gains that switch bins
    on and off (musical noise) give more. Bins that are constant (digital
    silence) are left out; nan when all are."""
    x = _2d(x)
    freqs = np.fft.rfftfreq(frame, 1 / rate)
    band = (freqs >= lo) & (freqs <= hi)
    values = []
    for c in range(x.shape[1]):
        p = power_spectrogram(x[:, c], frame, hop)[:, band]
        d = p - p.mean(axis=0)
        m2 = np.mean(d**2, axis=0)
        m4 = np.mean(d**4, axis=0)
        ok = m2 > 1e-30
        values.extend(m4[ok] / m2[ok] ** 2)
    return float(np.mean(values)) if values else float("nan")


def kurtosis_ratio(out_noise, in_noise, rate=RATE):
    """Musical noise: the residual's spectrogram kurtosis in a noise-only
    stretch over the input noise's (1: the noise was left as it was)."""
    return spectrogram_kurtosis(out_noise, rate) / spectrogram_kurtosis(in_noise, rate)


def removed_db(out_seg, in_seg):
    """How far (dB) out_seg's power is below in_seg's."""
    return power_ratio_db(np.sum(_2d(in_seg) ** 2), np.sum(_2d(out_seg) ** 2))


# --- pitch ---

def _dtft_mag(x, w, t, f):
    return abs(np.dot(x * w, np.exp(-2j * np.pi * f * t)))


def tone_frequency(x, rate=RATE, guess=None):
    """The frequency (Hz) of the strongest sinusoid of a 1-D x (near guess,
    ±6 %, when given): the peak of the Hann-windowed DTFT, found on an 8×
    zero-padded FFT and refined by golden-section search."""
    x = np.asarray(x, dtype=np.float64)
    n = len(x)
    w = np.hanning(n)
    t = np.arange(n) / rate
    size = 8 * (1 << int(np.ceil(np.log2(n))))
    spec = np.abs(np.fft.rfft(x * w, size))
    freqs = np.fft.rfftfreq(size, 1 / rate)
    if guess is not None:
        band = (freqs > guess * 0.94) & (freqs < guess * 1.06)
        spec = np.where(band, spec, 0)
    k = int(np.argmax(spec))
    step = rate / size
    a, b = freqs[k] - step, freqs[k] + step
    g = (np.sqrt(5) - 1) / 2
    c, d = b - g * (b - a), a + g * (b - a)
    fc, fd = _dtft_mag(x, w, t, c), _dtft_mag(x, w, t, d)
    for _ in range(60):
        if fc > fd:
            b, d, fd = d, c, fc
            c = b - g * (b - a)
            fc = _dtft_mag(x, w, t, c)
        else:
            a, c, fc = c, d, fd
            d = a + g * (b - a)
            fd = _dtft_mag(x, w, t, d)
        if b - a < 1e-9 * max(1.0, a):
            break
    return (a + b) / 2


def cents(f, ref):
    return 1200 * np.log2(f / ref)


def worst_cents(x, expected, rate=RATE, window=0.5, edge=0.5):
    """Largest |pitch error| (cents) of a tone over windows of `window` s
    (skipping `edge` s at both ends), channel 0."""
    x = _2d(x)[:, 0]
    n = int(window * rate)
    worst = 0.0
    for a in range(int(edge * rate), len(x) - int(edge * rate) - n + 1, n):
        f = tone_frequency(x[a : a + n], rate, expected)
        worst = max(worst, abs(cents(f, expected)))
    return worst


def harmonic_to_noise(x, f0_guess, harmonics, rate=RATE):
    """HNR (dB) of a 1-D steady tone: power of the least-squares fit of
    harmonics 1..N of the measured fundamental over the power of what the
    fit leaves."""
    x = np.asarray(x, dtype=np.float64)
    f0 = tone_frequency(x, rate, f0_guess)
    t = np.arange(len(x)) / rate
    cols = []
    for k in range(1, harmonics + 1):
        if k * f0 < rate / 2:
            cols += [np.cos(2 * np.pi * k * f0 * t), np.sin(2 * np.pi * k * f0 * t)]
    a = np.stack(cols, axis=1)
    coef, *_ = np.linalg.lstsq(a, x, rcond=None)
    fit = a @ coef
    return power_ratio_db(np.sum(fit**2), np.sum((x - fit) ** 2))


def onset_curve(x, frame=2048, hop=441):
    """Spectral flux of the channels' mean: per 10 ms hop, the sum over bins
    of the rise in log-compressed STFT magnitude, log(1 + 1000 |X|), since
    the previous hop (the compression lets quiet onsets count too)."""
    m = _2d(x).mean(axis=1)
    mag = np.log1p(1000 * np.sqrt(power_spectrogram(m, frame, hop)))
    return np.concatenate([[0.0], np.maximum(np.diff(mag, axis=0), 0).sum(axis=1)])


def correlation(a, b):
    n = min(len(a), len(b))
    a, b = a[:n] - np.mean(a[:n]), b[:n] - np.mean(b[:n])
    den = np.sqrt(np.sum(a**2) * np.sum(b**2))
    return float(np.sum(a * b) / den) if den > 0 else float("nan")


def onset_correlation(out, ref):
    """Pearson correlation of the onset curves at lag 0: 1 when every onset
    is where it was with the same strength."""
    return correlation(onset_curve(out), onset_curve(ref))


def _envelope(x, rate):
    m = np.abs(_2d(x)).max(axis=1)
    k = max(1, int(0.0005 * rate))
    return np.convolve(m, np.ones(k) / k, mode="same")


def event_times(x, starts, rate=RATE, before=0.06, after=0.08):
    """Per expected start (frames), where the event's envelope (0.5 ms mean
    of |x|) first reaches half its peak within [start - before, start +
    after] s (frames), and that peak."""
    env = _envelope(x, rate)
    times, peaks = [], []
    for s in starts:
        a, b = max(0, s - int(before * rate)), min(len(env), s + int(after * rate))
        seg = env[a:b]
        peak = seg.max() if len(seg) else 0.0
        idx = int(np.argmax(seg >= 0.5 * peak)) if peak > 0 else 0
        times.append(a + idx)
        peaks.append(peak)
    return np.array(times), np.array(peaks)


def timing_offsets(out, inp, starts, rate=RATE):
    """Per event, out's onset time minus inp's (ms), and how many events out
    lost (its peak more than 10 dB below inp's; those are left out of the
    offsets)."""
    t_out, p_out = event_times(out, starts, rate)
    t_in, p_in = event_times(inp, starts, rate)
    kept = p_out >= 10 ** (-10 / 20) * p_in
    return (t_out[kept] - t_in[kept]) * 1000.0 / rate, int(np.sum(~kept))


def hit_levels(out, inp, starts, rate=RATE, before=0.03, after=0.25):
    """Per hit, out's energy over inp's (dB) in [start - before, start +
    after] s."""
    out, inp = _2d(out), _2d(inp)
    levels = []
    for s in starts:
        a, b = max(0, s - int(before * rate)), s + int(after * rate)
        levels.append(power_ratio_db(np.sum(out[a:b] ** 2), np.sum(inp[a:b] ** 2)))
    return np.array(levels)


def lr_correlation(x):
    x = _2d(x)
    return correlation(x[:, 0], x[:, 1])
