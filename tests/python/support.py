"""What the Python tests share: the module and the host, test signals, and
wave files read and written with the standard library's `wave` (independent
of the module).

Run: ctest (sets PYTHONPATH and ZARNSP_HOST), or from the repository
`/usr/bin/python3 -m unittest discover -s tests/python` after a debug build;
pytest runs the same files.
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest
import wave

import numpy as np

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
try:
    import zarnsp
except ImportError:
    sys.path.insert(0, os.path.join(TOP, "build", "debug", "python", "module"))
    import zarnsp

HOST = os.environ.get("ZARNSP_HOST") or os.path.join(TOP, "build", "debug", "app", "zarnsp")


def signal(seconds=1.5, rate=44100, channels=2, seed=7):
    """Two tones, a low note and noise, about -10 dBFS, as int16."""
    t = np.arange(int(seconds * rate)) / rate
    rng = np.random.default_rng(seed)
    cols = []
    for c in range(channels):
        x = 6000 * np.sin(2 * np.pi * (440 + 110 * c) * t) + 3000 * np.sin(2 * np.pi * 60 * t)
        x += rng.normal(0, 1500, t.size)
        cols.append(x)
    return np.clip(np.stack(cols, axis=1), -32768, 32767).astype(np.int16)


def write_wave(path, samples, rate):
    samples = samples.reshape(len(samples), samples.shape[1] if samples.ndim == 2 else 1)
    with wave.open(path, "wb") as w:
        w.setnchannels(samples.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.astype("<i2").tobytes())


def read_wave(path):
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2
        data = np.frombuffer(w.readframes(w.getnframes()), "<i2")
        return data.reshape(-1, w.getnchannels()), w.getframerate()


def host_render(args, samples, rate):
    """`zarnsp render` over a file holding the samples: (exit code, result or stderr)."""
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.wav"), os.path.join(d, "out.wav")
        write_wave(src, samples, rate)
        argv = [HOST, "render"] + [a.replace("IN", src).replace("OUT", dst) for a in args] + ["--quiet"]
        run = subprocess.run(argv, capture_output=True, text=True)
        if run.returncode != 0:
            return run.returncode, run.stderr
        return 0, read_wave(dst)[0]


def threads():
    """The ids of this process's threads (a thread that is ending may still be listed)."""
    return set(os.listdir("/proc/self/task"))


def wait_for(condition, what, seconds=60.0):
    """Waits for a condition that the code under test must bring about."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting: " + what)
        time.sleep(0.002)


__all__ = ["zarnsp", "np", "unittest", "signal", "write_wave", "read_wave", "host_render", "threads",
           "wait_for", "HOST", "TOP"]
