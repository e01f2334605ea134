"""zarnsp.render against the host's `render`, sample conversions, shapes,
bad settings and Ctrl-C."""
import locale
import os
import signal as signals
import subprocess
import tempfile
import threading
import warnings

from support import HOST, host_render, np, signal, threads, unittest, wait_for, write_wave, zarnsp

RATE = 44100

# (processor or chain, host arguments): each must give what the host gives.
CASES = [
    ("equalizer", {"band6": 3, "band2": -4}, ["equalizer", "IN", "OUT", "band6=3", "band2=-4"]),
    ("equalizer", {"band9": -6, "linear_phase": True}, ["equalizer", "IN", "OUT", "band9=-6", "linear-phase=1"]),
    ("fade", {"fade-in": 0.4, "fade-out": 0.25}, ["fade", "IN", "OUT", "fade-in=0.4", "fade-out=0.25"]),
    ("normalize", {"level": 0.8}, ["normalize", "IN", "OUT", "level=0.8"]),
    ("normalize", {"level": 0.5, "peak": 20000}, ["normalize", "IN", "OUT", "level=0.5", "peak=20000"]),
    ([("equalizer", {"band6": 3}), ("normalize", {"level": 0.9})],
     None, ["IN", "OUT", "equalizer", "band6=3", "+", "normalize", "level=0.9"]),
    ("resample", {"rate": 48000}, ["resample", "IN", "OUT", "rate=48000"]),
    ("pitch", {"semitones": -3}, ["pitch", "IN", "OUT", "semitones=-3"]),
    ("declick", {}, ["declick", "IN", "OUT"]),
    ("dehiss", {"select": "0.2-0.9"}, ["dehiss", "IN", "OUT", "select=0.2-0.9"]),
    ([("fade", {"fade-in": 0.2, "fade-out": 0.1}), "passthrough", ("equalizer", {"band1": 5})],
     None, ["IN", "OUT", "fade", "fade-in=0.2", "fade-out=0.1", "+", "passthrough", "+", "equalizer", "band1=5"]),
]


def reference_pcm(x):
    """float in -1..1 to 16 bits: scaled, rounded to the nearest step, saturated; NaN is 0."""
    y = np.nan_to_num(x.astype(np.float64) * 32768, nan=0.0)
    return np.clip(np.floor(y + 0.5), -32768, 32767).astype(np.int16)


class RenderEqualsHost(unittest.TestCase):
    def check(self, what, params, host_args, x):
        code, expected = host_render(host_args, x, RATE)
        self.assertEqual(code, 0, expected)
        got = zarnsp.render(what, x, RATE, **(params or {}))
        self.assertEqual(got.dtype, np.int16)
        self.assertEqual(got.ndim, x.ndim)
        np.testing.assert_array_equal(got.reshape(expected.shape), expected)

    def test_table_stereo_and_mono(self):
        catalogue = zarnsp.processors()
        for what, params, host_args in CASES:
            if any((w if isinstance(w, str) else w[0]) not in catalogue for w in ([what] if isinstance(what, str) else what)):
                continue  # a processor this build does not have
            for x in (signal(), signal(channels=1)[:, 0]):
                with self.subTest(what=what, params=params, channels=x.ndim):
                    self.check(what, params, host_args, x)

    def test_every_catalogued_processor_with_its_defaults(self):
        # Processors that arrive later are covered as they land.
        x = signal(1.0)
        for name in zarnsp.processors():
            with self.subTest(processor=name), warnings.catch_warnings():
                warnings.simplefilter("ignore")
                code, expected = host_render([name, "IN", "OUT"], x, RATE)
                if code != 0:
                    with self.assertRaises((ValueError, OSError, RuntimeError)):
                        zarnsp.render(name, x, RATE)
                    continue
                got = zarnsp.render(name, x, RATE)
                np.testing.assert_array_equal(got.reshape(expected.shape), expected)


class DeclickMarks(unittest.TestCase):
    """clickmarks and render(marks=) give what `zarnsp clickmarks --form bytes` and
    `render declick marks=` give."""

    def test_marks_found_edited_and_applied_as_the_host_does(self):
        x = signal(1.5)
        for at in range(3000, len(x) - 100, 5000):
            x[at:at + 3, at // 5000 % 2] = 30000
        with tempfile.TemporaryDirectory() as d:
            src, res = os.path.join(d, "in.wav"), os.path.join(d, "m.res")
            write_wave(src, x, RATE)
            subprocess.run([HOST, "clickmarks", src, "--out", res, "--form", "bytes", "threshold=5", "split=0",
                            "--quiet"], check=True)
            with open(res, "rb") as f:
                expected = np.frombuffer(f.read(), np.uint8)
        marks = zarnsp.clickmarks(x, RATE, threshold=5, split=0)
        self.assertEqual(marks.dtype, np.uint8)
        np.testing.assert_array_equal(marks, expected)
        self.assertTrue(marks[3000] & 0x02 and marks[8000] & 0x08)  # left, then right
        marks[3000:3003] = 0  # the first click stays
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "edited.res")
            marks.tofile(path)
            code, hosted = host_render(["declick", "IN", "OUT", "split=0", "marks=" + path], x, RATE)
            self.assertEqual(code, 0, hosted)
            for given in (marks, path):
                got = zarnsp.render("declick", x, RATE, marks=given, split=0)
                np.testing.assert_array_equal(got, hosted)
        np.testing.assert_array_equal(got[3000:3003], x[3000:3003])
        self.assertTrue((got[8000:8003, 1] != x[8000:8003, 1]).all())
        with self.assertRaisesRegex(OSError, "the marks: 5 bytes"):
            zarnsp.render("declick", x, RATE, marks=np.zeros(5, np.uint8))
        with self.assertRaisesRegex(ValueError, "belongs to render"):
            zarnsp.clickmarks(x, RATE, marks="m.res")


class Threads(unittest.TestCase):
    def test_renders_in_several_threads_give_what_they_give_alone(self):
        x = signal(2.0)
        settings = [{"band%d" % b: 6} for b in range(1, 9)]
        alone = [zarnsp.render("equalizer", x, RATE, **s) for s in settings]
        together = [None] * len(settings)

        def work(i):
            together[i] = zarnsp.render("equalizer", x, RATE, **settings[i])

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(settings))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for a, b in zip(alone, together):
            np.testing.assert_array_equal(a, b)


class Conversions(unittest.TestCase):
    def test_float_in_float_out_rounded_and_saturated(self):
        x = np.array([[0.0, -0.0], [0.5, -0.5], [1.0, -1.0], [1.5, -7.0], [0.99999, -0.99999],
                      [1e-6, -1e-6], [np.nan, 3.0517578125e-05]], np.float32)
        with self.assertWarnsRegex(UserWarning, "samples: 3 values beyond -1..1 saturated"):
            y = zarnsp.render("passthrough", x, RATE)
        self.assertEqual(y.dtype, np.float32)
        np.testing.assert_array_equal(y, reference_pcm(x).astype(np.float32) / 32768)

    def test_int16_round_trip_and_float_round_trip(self):
        x = signal(0.5)
        np.testing.assert_array_equal(zarnsp.render("passthrough", x, RATE), x)
        f = x.astype(np.float32) / 32768
        np.testing.assert_array_equal(zarnsp.render("passthrough", f, RATE), f)

    def test_processed_float_equals_processed_int16(self):
        x = signal(0.5)
        f = zarnsp.render("equalizer", x.astype(np.float32) / 32768, RATE, band5=4)
        np.testing.assert_array_equal(f, zarnsp.render("equalizer", x, RATE, band5=4) / np.float32(32768))

    def test_shapes_and_lengths_kept(self):
        for x in (signal(0.3), signal(0.3, channels=1), signal(0.3, channels=1)[:, 0], signal(0.3)[:0],
                  np.asfortranarray(signal(0.3)), signal(0.6)[::2]):
            with self.subTest(shape=x.shape, contiguous=x.flags.c_contiguous):
                y = zarnsp.render("equalizer", x, RATE, band6=3)
                self.assertEqual(y.shape, x.shape)
                if len(x):
                    np.testing.assert_array_equal(y, zarnsp.render("equalizer", np.ascontiguousarray(x), RATE,
                                                                   band6=3))

    def test_the_input_is_left_alone(self):
        x = signal(0.3)
        before = x.copy()
        zarnsp.render("normalize", x, RATE, level=1)
        np.testing.assert_array_equal(x, before)


class BadInput(unittest.TestCase):
    def test_bad_parameters_name_themselves_and_their_range(self):
        x = signal(0.2)
        for what, params, words in [
            ("equalizer", {"band6": 300}, ["band6", "-15..15"]),
            ("equalizer", {"band6": 2.5}, ["band6", "whole number"]),
            ("equalizer", {"linear-phase": 2}, ["linear-phase"]),
            ("fade", {"fade-in": -1}, ["fade-in", "out of range"]),
            ("normalize", {"level": 1.5}, ["level", "0..1"]),
            ("normalize", {"peak": 0}, ["peak", "1 to 32768"]),
            ("equalizer", {"bogus": 1}, ["bogus", "band6"]),
            ("equalizer", {"preset": "no such preset"}, ["no such preset"]),
            ("nothing", {}, ["nothing", "equalizer"]),
            ([("fade", {}), ("equalizer", {"band3": 99})], {}, ["stage 2", "band3", "-15..15"]),
        ]:
            with self.subTest(what=what, params=params):
                with self.assertRaises(ValueError) as caught:
                    zarnsp.render(what, x, RATE, **params)
                for w in words:
                    self.assertIn(w, str(caught.exception))

    def test_host_warnings_become_python_warnings(self):
        with self.assertWarnsRegex(UserWarning, "fade-in=5 s is longer than the input samples"):
            zarnsp.render("fade", signal(1.0), RATE, fade_in=5, fade_out=0)

    def test_bad_arrays_and_arguments(self):
        x = signal(0.2)
        for samples, rate, error in [
            (x.astype(np.int32), RATE, TypeError),
            (np.zeros((10, 3), np.int16), RATE, ValueError),
            (np.zeros((2, 2, 2), np.int16), RATE, ValueError),
            (x, 0, ValueError),
            (x, 10**7, ValueError),
        ]:
            with self.subTest(dtype=samples.dtype, shape=samples.shape, rate=rate):
                with self.assertRaises(error):
                    zarnsp.render("passthrough", samples, rate)
        with self.assertRaises(TypeError):
            zarnsp.render([("fade", {})], x, RATE, band6=3)  # a chain's settings go in its stages
        with self.assertRaises(TypeError):
            zarnsp.render([("fade", 3)], x, RATE)


class DecimalCommaLocale(unittest.TestCase):
    """Python code may set a locale with a decimal comma; the module's numbers keep their point."""

    def test_values_and_messages_under_de_DE(self):
        with tempfile.TemporaryDirectory() as d:
            made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(d, "de_DE.UTF-8")],
                                  capture_output=True)
            old_path, old_locale = os.environ.get("LOCPATH"), locale.setlocale(locale.LC_ALL)
            os.environ["LOCPATH"] = d
            try:
                try:
                    locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
                except locale.Error:
                    self.skipTest("no decimal-comma locale can be made (localedef: %r)" % made.stderr[-200:])
                self.assertEqual(locale.localeconv()["decimal_point"], ",")
                x = signal(0.5)
                got = zarnsp.render("normalize", x, RATE, level=0.5)
                self.assertEqual(int(np.abs(got).max()), 16384)
                with zarnsp.Processor("dehiss", RATE, 2, noise=-42.5) as p:
                    self.assertAlmostEqual(p.parameters["noise"], -42.5, places=5)
                with self.assertRaisesRegex(ValueError, r"0\.5\.\.100"):
                    zarnsp.render("declick", x, RATE, threshold=0.1)
            finally:
                locale.setlocale(locale.LC_ALL, old_locale)
                if old_path is None:
                    del os.environ["LOCPATH"]
                else:
                    os.environ["LOCPATH"] = old_path


class Interrupt(unittest.TestCase):
    @unittest.skipUnless(threading.current_thread() is threading.main_thread(), "signals reach the main thread")
    def test_ctrl_c_stops_a_long_render_and_leaves_nothing_running(self):
        # Two passes of the equalizer over ten minutes: far longer than the
        # signal takes to arrive once the render's worker has started.
        x = np.zeros((600 * RATE, 2), np.int16)
        before = threads()

        def interrupt():
            # The sender and at least one worker of the render.
            wait_for(lambda: len(threads() - before) >= 2, "the render's worker thread")
            os.kill(os.getpid(), signals.SIGINT)

        sender = threading.Thread(target=interrupt)
        sender.start()
        try:
            with self.assertRaises(KeyboardInterrupt):
                zarnsp.render("equalizer", x, RATE, band6=3, linear_phase=1)
        finally:
            sender.join()
        wait_for(lambda: threads() <= before, "the render's threads to end")

if __name__ == "__main__":
    unittest.main()
