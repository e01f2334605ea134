"""zarnsp.read, write and info against files made and read by the standard
library's `wave`."""
import os
import pathlib
import tempfile
import wave

from support import np, read_wave, signal, unittest, write_wave, zarnsp


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_write_then_read_both_ways(self):
        for x, rate in [(signal(0.3), 44100), (signal(0.2, 8000, 1), 8000), (signal(0.2, 96000, 1)[:, 0], 96000),
                        (signal(0.1)[:0], 22050)]:
            with self.subTest(shape=x.shape, rate=rate):
                p = self.path("a.wav")
                zarnsp.write(p, x, rate)
                data, r = read_wave(p)
                self.assertEqual(r, rate)
                np.testing.assert_array_equal(data, x.reshape(len(x), x.shape[1] if x.ndim == 2 else 1))
                back, r2 = zarnsp.read(p)
                self.assertEqual((back.dtype, r2), (np.int16, rate))
                np.testing.assert_array_equal(back, data)
                as_float, _ = zarnsp.read(p, dtype=np.float32)
                np.testing.assert_array_equal(as_float, data.astype(np.float32) / 32768)

    def test_float_samples_are_saturated_when_written(self):
        p = self.path("f.wav")
        zarnsp.write(p, np.array([[0.5, -2.0], [1.0, 0.25]], np.float32), 44100)
        np.testing.assert_array_equal(read_wave(p)[0], [[16384, -32768], [32767, 8192]])

    def test_eight_bit_files_are_widened(self):
        p = self.path("u8.wav")
        raw = np.array([0, 1, 127, 128, 129, 255], np.uint8)
        with wave.open(p, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(1)
            w.setframerate(11025)
            w.writeframes(raw.tobytes())
        data, rate = zarnsp.read(p)
        self.assertEqual(rate, 11025)
        np.testing.assert_array_equal(data[:, 0], (raw.astype(np.int32) - 128) * 256)
        info = zarnsp.info(p)
        self.assertEqual((info["bits"], info["channels"], info["frames"]), (8, 1, 6))
        self.assertAlmostEqual(info["peak"][0], 1.0)

    def test_info_matches_the_file(self):
        p = self.path("i.wav")
        x = signal(0.5)
        x[100, 1] = -32768
        write_wave(p, x, 48000)
        info = zarnsp.info(p)
        self.assertEqual((info["rate"], info["channels"], info["bits"], info["frames"]), (48000, 2, 16, len(x)))
        self.assertAlmostEqual(info["seconds"], len(x) / 48000)
        self.assertEqual(info["peak"], [np.abs(x[:, 0].astype(int)).max() / 32768, 1.0])

    def test_failures_raise_and_leave_files_alone(self):
        p = self.path("keep.wav")
        write_wave(p, signal(0.1), 44100)
        before = pathlib.Path(p).read_bytes()
        with self.assertRaises(OSError):
            zarnsp.write(self.dir.name, signal(0.1), 44100)  # a directory
        with self.assertRaises(OSError):
            zarnsp.write(self.path("no/such/dir.wav"), signal(0.1), 44100)
        with self.assertRaises(TypeError):
            zarnsp.write(p, signal(0.1).astype(np.int32), 44100)
        self.assertEqual(pathlib.Path(p).read_bytes(), before)
        with open(self.path("junk.wav"), "wb") as f:
            f.write(b"RIFF\x00\x00\x00\x00JUNK")
        for bad in ("junk.wav", "missing.wav"):
            with self.subTest(file=bad):
                with self.assertRaisesRegex(OSError, bad):
                    zarnsp.read(self.path(bad))
                with self.assertRaisesRegex(OSError, bad):
                    zarnsp.info(self.path(bad))
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["junk.wav", "keep.wav"])  # no temporary left


if __name__ == "__main__":
    unittest.main()
