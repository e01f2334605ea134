#!/usr/bin/env python3
"""Two Python threads processing at once against one after the other.

Renders (and streams through a Processor) the same 30 s of 44.1 kHz stereo
noise twice: first sequentially, then in two threads started together, and
prints the wall times and their ratio (parallel / sequential: 0.5 is two
cores fully used, 1.0 no gain). It reports; it asserts nothing.

Run: ./zarnsp python bench/python_parallel.py [SECONDS]
"""
import sys
import threading
import time

import numpy as np
import zarnsp

RATE = 44100
SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
x = (np.random.default_rng(1).standard_normal((int(SECONDS * RATE), 2)) * 3000).astype(np.int16)


def render():
    zarnsp.render("equalizer", x, RATE, band6=3, band2=-4)


def stream():
    with zarnsp.Processor("equalizer", RATE, 2, band6=3, band2=-4) as p:
        for i in range(0, len(x), 8192):
            p.process(x[i:i + 8192])
        p.flush()


def timed(work, threads):
    start = time.perf_counter()
    if threads == 1:
        work()
        work()
    else:
        ts = [threading.Thread(target=work) for _ in range(2)]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
    return time.perf_counter() - start


for name, work in [("render", render), ("Processor", stream)]:
    work()  # warm-up: plans, tables
    one = min(timed(work, 1) for _ in range(3))
    two = min(timed(work, 2) for _ in range(3))
    audio = 2 * SECONDS
    print(f"{name:10s} two jobs of {SECONDS:g} s: one after the other {one:.3f} s ({audio / one:.0f}x real time), "
          f"two threads {two:.3f} s ({audio / two:.0f}x); ratio parallel/sequential {two / one:.2f}")
