"""What NumPy, soundfile and pedalboard users do with the module: float64,
channels-first arrays, floats beyond full scale, pathlib, float rates, arrays
for second=, a shorter second input, formats other than wave files, the
clipping count as a warning with its figures, and a stream's latency."""
import os
import pathlib
import subprocess
import tempfile
import warnings

from support import np, signal, unittest, write_wave, zarnsp

RATE = 44100


def caught(call):
    """(result or exception, [warnings]) of a call."""
    with warnings.catch_warnings(record=True) as w:
        warnings.simplefilter("always")
        try:
            result = call()
        except Exception as e:  # noqa: BLE001 - the table says which
            result = e
    return result, w


class Habits(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.x = signal(0.2)
        self.f = self.x.astype(np.float64) / 32768

    def path(self, name):
        return pathlib.Path(self.dir.name) / name

    def test_arrays_rates_and_paths_as_users_give_them(self):
        x, f = self.x, self.f
        second = self.path("second.wav")
        write_wave(str(second), x[::-1].copy(), RATE)
        big = np.zeros((RATE * 2, 2))
        cases = [
            # (what, call, check of the result or exception)
            ("float64 in, float64 out", lambda: zarnsp.render("passthrough", f, RATE),
             lambda r: r.dtype == np.float64 and np.array_equal(r, f)),
            ("floats are rounded, not truncated", lambda: zarnsp.render("passthrough", np.array([3e-5, -3e-5]), RATE),
             lambda r: np.array_equal(r * 32768, [1, -1])),
            ("channels first is refused with the hint", lambda: zarnsp.render("passthrough", f.T, RATE),
             lambda e: isinstance(e, ValueError) and "samples.T" in str(e) and "layout='channels_first'" in str(e)),
            ("or taken with layout=", lambda: zarnsp.render("passthrough", f.T, RATE, layout="channels_first"),
             lambda r: r.shape == f.T.shape and np.array_equal(r, f.T)),
            ("a whole float rate", lambda: zarnsp.render("passthrough", x, 44100.0),
             lambda r: np.array_equal(r, x)),
            ("a fractional rate is refused", lambda: zarnsp.render("passthrough", x, 44100.5),
             lambda e: isinstance(e, ValueError) and "whole number" in str(e)),
            ("no array in a message", lambda: zarnsp.render("passthrough", big, "44100"),
             lambda e: isinstance(e, TypeError) and len(str(e)) < 200 and "0." not in str(e)),
            ("nor for a stage", lambda: zarnsp.render([big], big, RATE),
             lambda e: isinstance(e, TypeError) and "ndarray" in str(e) and len(str(e)) < 200),
            ("second= as an array", lambda: zarnsp.render("mix", x, RATE, second=x[::-1].copy()),
             lambda r: np.array_equal(r, zarnsp.render("mix", x, RATE, second=second))),
            ("second= as a Path", lambda: zarnsp.render("mix2", x, RATE, second=second, gain1=1, gain2=0),
             lambda r: np.array_equal(r, x)),
            ("a path given as a Path", lambda: (zarnsp.write(self.path("p.wav"), x, RATE),
                                                zarnsp.read(self.path("p.wav"))[0])[1],
             lambda r: np.array_equal(r, x)),
        ]
        for what, call, check in cases:
            with self.subTest(what):
                result, _ = caught(call)
                self.assertTrue(check(result), repr(result)[:300])

    def test_warnings_count_what_was_lost(self):
        x = self.x
        cases = [
            ("values beyond -1..1 are counted",
             lambda: zarnsp.render("passthrough", np.array([0.5, 2.0, -3.0, 1.0]), RATE),
             UserWarning, "samples: 2 values beyond -1..1 saturated", lambda r: np.array_equal(r, [0.5, 32767 / 32768, -1, 32767 / 32768])),
            ("a shorter second input warns and ends the result",
             lambda: zarnsp.render("mix", x, RATE, second=x[:1000].copy()),
             UserWarning, "the output ends with the shorter second input: 1000 of", lambda r: len(r) == 1000),
            ("a stage that clips says how much",
             lambda: zarnsp.render([("equalizer", {"master": 12}), "passthrough"], x, RATE),
             zarnsp.ClippingWarning, "stage 1 (equalizer): ", lambda r: r.shape == x.shape),
        ]
        for what, call, category, text, check in cases:
            with self.subTest(what):
                result, w = caught(call)
                self.assertTrue(check(result), repr(result)[:300])
                found = [m for m in w if issubclass(m.category, category) and text in str(m.message)]
                self.assertEqual(len(found), 1, [str(m.message) for m in w])
        # The clipping warning's figures: as the samples at full scale the stage added.
        out, w = caught(lambda: zarnsp.render("equalizer", x, RATE, master=12))
        (clip,) = [m.message for m in w if issubclass(m.category, zarnsp.ClippingWarning)]
        self.assertEqual((clip.stage, clip.processor), (1, "equalizer"))
        self.assertEqual(clip.clipped, int(np.sum(np.abs(out.astype(int)) >= 32767)))
        self.assertAlmostEqual(clip.fraction, clip.clipped / out.size)

    def test_files_of_every_format(self):
        src = self.path("side-a.flac")
        r = subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "24", str(src), "synth", "0.2", "sine",
                            "440", "gain", "-6.3"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        wide, rate = zarnsp.read(src, np.float64)
        steps, _ = zarnsp.read(src)
        self.assertEqual((rate, wide.shape, steps.dtype), (48000, (9600, 2), np.int16))
        # 24 bits as stored; the 16 bits a render processes, dithered from them.
        self.assertTrue(np.array_equal(wide * 2**23, np.round(wide * 2**23)))
        self.assertLessEqual(np.abs(steps - wide * 32768).max(), 1.5)
        first, _ = zarnsp.read(src, np.float32, layout="channels_first")
        self.assertEqual(first.shape, (2, 9600))
        # Written back at 24 bits, read again exactly; float where the format holds it.
        for name, bits in [("b.flac", 24), ("b.aiff", 24), ("b.wav", "float")]:
            with self.subTest(name):
                zarnsp.write(self.path(name), wide, rate, bits=bits)
                back, _ = zarnsp.read(self.path(name), np.float64)
                np.testing.assert_array_equal(back, wide)
        info = zarnsp.info(src)
        self.assertEqual((info["format"], info["bits"], info["frames"]), ("FLAC, 24-bit", 24, 9600))
        with self.assertRaisesRegex(ValueError, "not .mp3"):
            zarnsp.write(self.path("x.mp3"), wide, rate)
        self.assertFalse(os.path.exists(self.path("x.mp3")))

    def test_a_stream_returns_all_but_its_latency(self):
        rng = np.random.default_rng(3)
        blocks = [rng.normal(0, 3000, (777, 2)).astype(np.int16) for _ in range(40)]
        for name in ["passthrough", "equalizer"]:
            with self.subTest(name):
                lengths = []
                for _ in range(2):
                    with zarnsp.Processor(name, RATE, 2) as p:
                        got, held = 0, []
                        for k, b in enumerate(blocks):
                            got += len(p.process(b))
                            held.append(777 * (k + 1) - got)
                        latency = p.latency
                    lengths.append(held)
                # The same each time, however fast the worker was; never more
                # than the look-ahead and one of the processor's own blocks held.
                self.assertEqual(lengths[0], lengths[1])
                self.assertLessEqual(max(lengths[0][5:]), latency + 4096)
                self.assertGreaterEqual(min(lengths[0]), 0)
                if name == "passthrough":
                    self.assertEqual(latency, 0)
                    self.assertLess(max(lengths[0]), 1024)


if __name__ == "__main__":
    unittest.main()
