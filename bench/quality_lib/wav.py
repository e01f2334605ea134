"""16-bit WAV files as float arrays (int16 / 32768, shaped frames x channels):
the only format the host reads and writes, and what every peer is given."""

import numpy as np
from scipy.io import wavfile

RATE = 44100


def quantise(x):
    """x rounded to the 16-bit grid and clipped to its range (as floats)."""
    return np.clip(np.round(np.asarray(x, dtype=np.float64) * 32768), -32768, 32767) / 32768


def write(path, x, rate=RATE):
    x = np.asarray(x)
    if x.ndim == 1:
        x = x[:, None]
    wavfile.write(path, rate, np.clip(np.round(x * 32768), -32768, 32767).astype(np.int16))


def read(path, expect_rate=RATE):
    rate, data = wavfile.read(path)
    if rate != expect_rate:
        raise ValueError(f"{path}: {rate} Hz, expected {expect_rate}")
    if data.dtype == np.int16:
        x = data.astype(np.float64) / 32768
    elif data.dtype == np.int32:
        x = data.astype(np.float64) / 2147483648
    elif data.dtype == np.uint8:
        x = (data.astype(np.float64) - 128) / 128
    else:
        x = data.astype(np.float64)
    if x.ndim == 1:
        x = x[:, None]
    return x
