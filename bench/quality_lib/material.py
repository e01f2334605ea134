"""Clean material: real music excerpts from Debian's game-music packages and
espeak-ng speech, decoded once into 44.1 kHz 16-bit WAV files in a cache
folder, plus the synthetic signals the pitch and hum rows need.

Every excerpt is a fixed file at a fixed offset, so two runs (and two
machines with the same packages) measure the same samples. Values are floats
of the 16-bit samples (int16 / 32768), shaped (frames, channels)."""

import dataclasses
import os
import shutil
import subprocess
import zipfile

import numpy as np

from . import wav

RATE = 44100
# Raised whenever the excerpt list or the decoding changes: old cache entries
# are then simply not found.
VERSION = 1


@dataclasses.dataclass
class Clip:
    name: str  # short label, e.g. "jungle"
    kind: str  # "music" or "speech"
    data: np.ndarray  # (frames, channels) floats of 16-bit samples

    @property
    def channels(self):
        return self.data.shape[1]

    @property
    def group(self):
        """The table group: music mono, music stereo or speech."""
        if self.kind == "speech":
            return "speech"
        return "music stereo" if self.channels == 2 else "music mono"


# (name, package, path or pk3 member, offset s, channels, why). Chosen for a
# spread of material: drum-heavy, melodic with percussion, and sustained.
MUSIC = [
    ("jungle", "hyperrogue-music", "/usr/share/hyperrogue/music/hr3-jungle.ogg", 40, 2,
     "drums and percussion, 2.6 strong onsets/s"),
    ("introzik", "fb-music-high", "/usr/share/games/frozen-bubble/snd/introzik.ogg", 20, 1,
     "pop arrangement with drums"),
    ("geosphere", "ufoai-music", "pk3:/usr/share/games/ufoai/base/0music.pk3:music/Crystan-Geosphere02.ogg",
     30, 2, "orchestral with percussion"),
    ("wz-track5", "warzone2100-music", "/usr/share/games/warzone2100/music/albums/legacy_soundtrack/track5.opus",
     30, 2, "electronic, wide stereo (L/R correlation 0.4)"),
    ("david01", "ufoai-music", "pk3:/usr/share/games/ufoai/base/0music.pk3:music/David01.ogg", 20, 1,
     "sustained strings and pads, almost no onsets"),
]
# --quick: one stereo drum excerpt and one mono, shorter.
QUICK_MUSIC = ("jungle", "introzik")

SPEECH_TEXT = (
    "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore, "
    "and the shells she sells are surely sea shells. Peter Piper picked a peck of pickled "
    "peppers; how many pickled peppers did Peter Piper pick? Six thick thistle sticks, "
    "and a proper copper coffee pot."
)
SPEECH_VOICES = [("speech-en-us", "en-us"), ("speech-en-gb-f", "en-gb+f3")]

SECONDS = 25.0
QUICK_SECONDS = 10.0
# Excerpts peak here, so that added damage rarely clips.
PEAK_DBFS = -3.0


class MissingMaterial(RuntimeError):
    pass


def cache_dir(override=None):
    if override:
        return override
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "zarnsp-quality")


def _need(program, package):
    if shutil.which(program) is None:
        raise MissingMaterial(f"{program} is not installed (package {package}; as root: scripts/deps bench)")


def _source_file(spec, package, folder):
    """The decodable file for spec; pk3 members are unpacked into the cache."""
    if spec.startswith("pk3:"):
        _, archive, member = spec.split(":", 2)
        if not os.path.exists(archive):
            raise MissingMaterial(f"{archive} is missing (package {package}; as root: scripts/deps bench)")
        target = os.path.join(folder, "src-" + os.path.basename(member))
        if not os.path.exists(target):
            with zipfile.ZipFile(archive) as z:
                data = z.read(member)
            with open(target + ".part", "wb") as f:
                f.write(data)
            os.replace(target + ".part", target)
        return target
    if not os.path.exists(spec):
        raise MissingMaterial(f"{spec} is missing (package {package}; as root: scripts/deps bench)")
    return spec


def _normalised(x):
    peak = np.abs(x).max()
    if peak == 0:
        return x
    return wav.quantise(x * (10 ** (PEAK_DBFS / 20) / peak))


def _decode_music(entry, folder):
    name, package, spec, offset, channels, _ = entry
    target = os.path.join(folder, f"v{VERSION}-{name}-{channels}ch-{offset}s.wav")
    if not os.path.exists(target):
        _need("ffmpeg", "ffmpeg")
        src = _source_file(spec, package, folder)
        # Longer than any run needs; runs take the first SECONDS of it.
        raw = subprocess.run(
            ["ffmpeg", "-nostdin", "-v", "error", "-ss", str(offset), "-t", str(SECONDS), "-i", src,
             "-ac", str(channels), "-ar", str(RATE), "-f", "s16le", "-acodec", "pcm_s16le", "-"],
            check=True, capture_output=True).stdout
        x = np.frombuffer(raw, np.int16).reshape(-1, channels).astype(np.float64) / 32768
        wav.write(target + ".part.wav", _normalised(x))
        os.replace(target + ".part.wav", target)
    return wav.read(target)


def _speak(name, voice, folder):
    target = os.path.join(folder, f"v{VERSION}-{name}.wav")
    if not os.path.exists(target):
        _need("espeak-ng", "espeak-ng")
        _need("sox", "sox")
        raw = os.path.join(folder, f"{name}-22k.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", raw, SPEECH_TEXT], check=True,
                       capture_output=True)
        subprocess.run(["sox", raw, "-b", "16", target + ".part.wav", "rate", "-v", str(RATE), "dither", "-s"],
                       check=True, capture_output=True)
        os.remove(raw)
        x = wav.read(target + ".part.wav")
        wav.write(target + ".part.wav", _normalised(x))
        os.replace(target + ".part.wav", target)
    return wav.read(target)


def music(quick=False, folder=None):
    folder = cache_dir(folder)
    os.makedirs(folder, exist_ok=True)
    seconds = QUICK_SECONDS if quick else SECONDS
    clips = []
    for entry in MUSIC:
        if quick and entry[0] not in QUICK_MUSIC:
            continue
        x = _decode_music(entry, folder)
        clips.append(Clip(entry[0], "music", x[: int(seconds * RATE)]))
    return clips


def speech(quick=False, folder=None):
    folder = cache_dir(folder)
    os.makedirs(folder, exist_ok=True)
    seconds = QUICK_SECONDS if quick else SECONDS
    voices = SPEECH_VOICES[:1] if quick else SPEECH_VOICES
    return [Clip(name, "speech", _speak(name, voice, folder)[: int(seconds * RATE)]) for name, voice in voices]


def all_clips(quick=False, folder=None):
    return music(quick, folder) + speech(quick, folder)


def with_lead_in(x, seconds):
    """x after `seconds` of digital silence: the noise-only stretch that a
    noise print, a noise profile and the silence measures read."""
    return np.concatenate([np.zeros((int(seconds * RATE), x.shape[1])), x])


# --- synthetic signals (pitch and hum rows) ---

def tone(freq, seconds, amplitude=0.5, harmonics=1, rate=RATE):
    """A steady tone: harmonics 1..N of freq at amplitude/k, mono."""
    t = np.arange(int(seconds * rate)) / rate
    x = sum(amplitude / k * np.sin(2 * np.pi * k * freq * t) for k in range(1, harmonics + 1))
    return wav.quantise(x[:, None])


def _hit(kind, rng, rate=RATE):
    """One synthetic drum hit: a kick (falling sine), a snare (noise and a
    tone) or a hi-hat (high-passed noise); about 0.2 s."""
    n = int(0.2 * rate)
    t = np.arange(n) / rate
    if kind == "kick":
        f = 50 + 100 * np.exp(-t / 0.03)
        x = np.sin(2 * np.pi * np.cumsum(f) / rate) * np.exp(-t / 0.08)
    elif kind == "snare":
        x = 0.6 * rng.standard_normal(n) * np.exp(-t / 0.05) + 0.5 * np.sin(2 * np.pi * 190 * t) * np.exp(-t / 0.03)
    else:
        noise = rng.standard_normal(n)
        x = np.diff(noise, prepend=0) * np.exp(-t / 0.02) * 0.5
    return x / np.abs(x).max()


def drum_hits(count=14, seed=24):
    """Drum hits separated by digital silence (0.35 to 0.8 s apart), mono,
    and the hits' start frames."""
    rng = np.random.default_rng(seed)
    kinds = ("kick", "snare", "hat")
    starts, pos = [], int(0.5 * RATE)
    for i in range(count):
        starts.append(pos)
        pos += int(rng.uniform(0.35, 0.8) * RATE)
    x = np.zeros(pos + int(0.5 * RATE))
    for i, s in enumerate(starts):
        h = _hit(kinds[i % 3], rng) * 0.7
        x[s : s + len(h)] += h
    return wav.quantise(x[:, None]), np.array(starts)


def click_train(seconds, seed=25):
    """Short noise bursts (5 ms decay) at irregular intervals of 0.2 to 0.4 s
    over a quiet pad, mono, and the bursts' start frames."""
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    burst_t = np.arange(int(0.03 * RATE)) / RATE
    burst = rng.standard_normal(len(burst_t)) * np.exp(-burst_t / 0.005)
    burst *= 0.6 / np.abs(burst).max()
    starts, pos = [], int(0.3 * RATE)
    while pos + len(burst) < n - int(0.3 * RATE):
        starts.append(pos)
        pos += int(rng.uniform(0.2, 0.4) * RATE)
    t = np.arange(n) / RATE
    x = 0.02 * np.sin(2 * np.pi * 330 * t)  # a held pad, so the scaler is never on pure silence
    for s in starts:
        x[s : s + len(burst)] += burst
    return wav.quantise(x[:, None]), np.array(starts)


def hum(seconds, freq=50.0, drift=0.0, drift_period=7.0, harmonics=10, rms_dbfs=-30.0, channels=1):
    """Mains hum: harmonics 1..N of freq (odd ones at 1/k, even at 0.5/k) at
    rms_dbfs RMS; with drift, the fundamental swings freq ± drift
    sinusoidally (period drift_period s). Not quantised (added to music)."""
    t = np.arange(int(seconds * RATE)) / RATE
    f = freq + drift * np.sin(2 * np.pi * t / drift_period)
    phase = 2 * np.pi * np.cumsum(f) / RATE
    x = np.zeros_like(t)
    for k in range(1, harmonics + 1):
        x += (1.0 if k % 2 else 0.5) / k * np.sin(k * phase + 0.3 * k)
    x *= 10 ** (rms_dbfs / 20) / np.sqrt(np.mean(x**2))
    return np.repeat(x[:, None], channels, axis=1)
