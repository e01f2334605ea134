"""zarnsp.Processor: streaming in uneven blocks equals one render, live
settings and bypass, errors, and the worker thread's end."""
import gc

from support import np, signal, threads, unittest, wait_for, zarnsp

RATE = 44100

# Block lengths that cut the input unevenly: single frames, blocks larger
# than the in-memory buffers, and empty ones.
CUTS = [1, 0, 999, 70000, 3, 4096, 0, 25000]


def stream(p, x, cuts=CUTS):
    out, at = [], 0
    for n in cuts:
        out.append(p.process(x[at:at + n]))
        at += n
    out.append(p.process(x[at:]))
    out.append(p.flush())
    return np.concatenate(out)


class StreamingEqualsRender(unittest.TestCase):
    def test_uneven_blocks_give_one_render(self):
        # Every processor at its defaults (pitch's stream keeps its own length:
        # the test after this one), and a few settings.
        catalogue = zarnsp.processors()
        cases = [(name, {}) for name in catalogue if name != "pitch"]
        cases += [c for c in [("equalizer", {"band6": 3, "band2": -4}), ("equalizer", {"band10": -9, "master": 2}),
                              ("devocal", {"ranges": "0.2-0.5,1-1.2"})] if c[0] in catalogue]
        for name, params in cases:
            try:
                zarnsp.Processor(name, RATE, 2, **params).close()
            except ValueError as e:  # renders only whole files, or needs a second input
                self.assertRegex(str(e), "works only on a file|works only in a render|needs to read its input first")
                continue
            for x in (signal(), signal(channels=1)[:, 0], signal().astype(np.float32) / 32768):
                with self.subTest(processor=name, shape=x.shape, dtype=x.dtype):
                    try:
                        expected = zarnsp.render(name, x, RATE, **params)
                    except (ValueError, RuntimeError):  # a format it cannot take (devocal: mono)
                        with self.assertRaises((ValueError, RuntimeError)):
                            zarnsp.Processor(name, RATE, 1 if x.ndim == 1 else 2, **params)
                        continue
                    with zarnsp.Processor(name, RATE, 1 if x.ndim == 1 else 2, **params) as p:
                        got = stream(p, x)
                    self.assertEqual(got.dtype, x.dtype)
                    np.testing.assert_array_equal(got, expected)

    def test_declick_streams_its_repairs_as_it_renders_them(self):
        # Clicks on a tone, so the repair guard has repairs to hold back; a
        # live processor got its detectors before the guard was set.
        t = np.arange(2 * RATE) / RATE
        tone = 10000 * np.sin(2 * np.pi * 440 * t)
        tone[::4410] += 26000
        x = np.clip(np.stack([tone, 0.9 * tone], axis=1), -32768, 32767).astype(np.int16)
        for params in ({}, {"split": 0}, {"guard": 0}):
            with self.subTest(**params):
                expected = zarnsp.render("declick", x, RATE, **params)
                with zarnsp.Processor("declick", RATE, 2, **params) as p:
                    np.testing.assert_array_equal(stream(p, x), expected)

    @unittest.skipUnless("pitch" in zarnsp.processors(), "no pitch processor")
    def test_a_stream_that_changes_length_keeps_its_own(self):
        # render cuts or pads pitch's output to the input's length; a stream,
        # whose length is not known beforehand, gives what the processor made.
        x = signal()
        expected = zarnsp.render("pitch", x, RATE, semitones=3)
        with zarnsp.Processor("pitch", RATE, 2, semitones=3) as p:
            got = stream(p, x)
        self.assertLess(abs(len(got) - len(x)), RATE // 100)
        n = min(len(got), len(expected))
        np.testing.assert_array_equal(got[:n], expected[:n])

    def test_a_second_stream_after_flush_starts_afresh(self):
        x = signal(1.0)
        with zarnsp.Processor("equalizer", RATE, 2, band4=-6) as p:
            first = stream(p, x)
            second = stream(p, x, [12345])
            self.assertEqual(len(p.flush()), 0)  # an empty stream gives nothing
        np.testing.assert_array_equal(first, second)
        np.testing.assert_array_equal(first, zarnsp.render("equalizer", x, RATE, band4=-6))


class LiveChanges(unittest.TestCase):
    def test_set_takes_effect_between_blocks(self):
        x = signal(4.0)
        half = len(x) // 2
        before = zarnsp.render("equalizer", x, RATE, band6=0)
        after = zarnsp.render("equalizer", x, RATE, band6=9)
        with zarnsp.Processor("equalizer", RATE, 2, band6=0) as p:
            got = [p.process(x[:half])]
            # What has come out by now was made with the first setting.
            # (Up to about 30000 frames are on their way through the feed, the
            # equalizer's look-ahead and the output block.)
            done = lambda: sum(map(len, got)) >= half - RATE
            wait_for(lambda: done() or got.append(p.process(x[:0])), "the first half's output")
            made = sum(map(len, got))
            p.set(band6=9)
            self.assertEqual(p.parameters["band6"], 9)
            got.append(p.process(x[half:]))
            got.append(p.flush())
        y = np.concatenate(got)
        self.assertEqual(len(y), len(x))
        np.testing.assert_array_equal(y[:made], before[:made])
        # A second later the new response alone has made the output.
        np.testing.assert_array_equal(y[half + RATE:], after[half + RATE:])
        self.assertFalse(np.array_equal(before[half + RATE:], after[half + RATE:]))

    def test_a_setting_dehiss_cannot_take_running_starts_a_new_child(self):
        # frame= changes the engine's frame length: the forker splices a new
        # dehiss into the stream instead of refusing.
        x = signal(3.0)
        before = zarnsp.render("dehiss", x, RATE)
        with zarnsp.Processor("dehiss", RATE, 2) as p:
            got = [p.process(x[:RATE])]
            made = len(got[0])
            p.set(frame=512)  # the host starts from 1024
            self.assertEqual(p.parameters["frame"], 512)
            got.append(p.process(x[RATE:]))
            got.append(p.flush())
        y = np.concatenate(got)
        self.assertEqual(len(y), len(x))
        np.testing.assert_array_equal(y[:made], before[:made])
        self.assertFalse(np.array_equal(y[-RATE:], before[-RATE:]))
        # The new child has the host's settings besides the record (rule=lsa):
        # it has settled on what a render at the new frame gives.
        after = zarnsp.render("dehiss", x, RATE, frame=512)
        np.testing.assert_allclose(y[-RATE // 2:], after[-RATE // 2:], atol=2)
        # No gap where the children meet: the input's noise never rests.
        quiet = np.convolve((np.abs(y.astype(int)).sum(axis=1) == 0).astype(int), np.ones(64), "valid")
        self.assertLess(quiet.max(), 64)

    def test_bypass_passes_the_input_through(self):
        x = signal(1.0)
        with zarnsp.Processor("equalizer", RATE, 2, band6=9) as p:
            self.assertFalse(p.bypass)
            p.bypass = True
            self.assertTrue(p.bypass)
            np.testing.assert_array_equal(stream(p, x), x)

    def test_refused_settings_leave_the_record_alone(self):
        with zarnsp.Processor("equalizer", RATE, 2, band6=2) as p:
            for params, word in [({"band6": 99}, "-15..15"), ({"bogus": 1}, "bogus"), ({"preset": "x"}, "host option"),
                                 ({"linear_phase": 1}, "linear-phase")]:
                with self.subTest(params=params):
                    with self.assertRaisesRegex(ValueError, word):
                        p.set(**params)
            self.assertEqual(p.parameters["band6"], 2)


class Errors(unittest.TestCase):
    def test_refused_at_creation(self):
        for args, params, error, word in [
            (("equalizer", RATE, 3), {}, ValueError, "channels"),
            (("equalizer", 0, 2), {}, ValueError, "rate"),
            (("equalizer", RATE, 2), {"band1": 20}, ValueError, "band1"),
            (("equalizer", RATE, 2), {"linear_phase": True}, ValueError, "linear-phase"),
            (("normalize", RATE, 2), {"peak": 1000}, ValueError, "where its input ends"),
            (("fade", RATE, 1), {}, ValueError, r"only on a file \(zarnsp.render\)"),
            (("resample", RATE, 2), {"rate": 48000}, ValueError, r"only in a render \(zarnsp.render\)"),
            (("dehiss", RATE, 2), {"select": "0-1"}, ValueError, "select= works only in a render"),
            (("nothing", RATE, 2), {}, ValueError, "nothing"),
        ]:
            if args[0] not in zarnsp.processors() and args[0] != "nothing":
                continue
            with self.subTest(args=args, params=params):
                with self.assertRaisesRegex(error, word):
                    zarnsp.Processor(*args, **params)

    def test_blocks_of_the_wrong_form(self):
        with zarnsp.Processor("equalizer", RATE, 2) as p:
            with self.assertRaises(ValueError):
                p.process(np.zeros(100, np.int16))  # mono block, stereo processor
            with self.assertRaises(TypeError):
                p.process(np.zeros((100, 2), np.int32))
        with self.assertRaises(RuntimeError):
            p.process(np.zeros((100, 2), np.int16))  # closed


class WorkerThread(unittest.TestCase):
    def test_close_and_garbage_collection_end_the_worker(self):
        def started(make):
            before = threads()
            p = make()
            new = threads() - before
            self.assertTrue(new, "no worker thread")
            return p, new

        p, worker = started(lambda: zarnsp.Processor("equalizer", RATE, 2))
        p.process(signal(0.5))
        p.close()
        self.assertTrue(p.closed)
        wait_for(lambda: not threads() & worker, "the worker to end after close()")
        p.close()  # twice is harmless

        # Only the threads the processor started: the interpreter may have
        # others of its own (a BLAS pool) that live on.
        q, worker = started(lambda: zarnsp.Processor("passthrough", RATE, 1))
        with q:
            q.process(signal(0.2, channels=1))
        wait_for(lambda: not threads() & worker, "the worker to end after the with block")

        r, worker = started(lambda: zarnsp.Processor("equalizer", RATE, 2))
        r.process(signal(0.2))  # mid-stream, never flushed
        del r
        gc.collect()
        wait_for(lambda: not threads() & worker, "the worker to end when the object is collected")

if __name__ == "__main__":
    unittest.main()
