"""Dehum rows: mains hum with ten harmonics at 50 Hz, 50.2 Hz and drifting
50 ± 0.3 Hz, alone (removal depth) and on music (the music's SNR after
removal); ours at several notch widths against SoX bandreject at every
harmonic."""

from . import material, report, run, score, wav

RATE = material.RATE
HARMONICS = 10
# (label, fundamental, drift ± Hz)
HUMS = [("50 Hz", 50.0, 0.0), ("50.2 Hz", 50.2, 0.0), ("50 ± 0.3 Hz", 50.0, 0.3)]
# Seconds left out at both ends: the notches' settling (forward and, with
# zero-phase, backward). A 1 % notch at 50 Hz is 0.5 Hz wide and settles as
# exp(-pi 0.5 t): -136 dB after 10 s. On music the hum is 15 dB lower and
# the music dominates the error, so 3 s do.
HUM_SECONDS, HUM_EDGE = 30.0, 10.0
EDGE = 3.0
ON_MUSIC_DBFS = -30.0

# Named settings of ours, after the base.
SETTINGS = {
    "w=1": "width=1",
    "w=2": "width=2",
    "w=5": "width=5",
    "w=10": "width=10",
    "w=2 zp": "width=2 zero-phase=1",
    "w=10 zp": "width=10 zero-phase=1",
    "host": "",  # the host's defaults (width 2, notches settled on the start)
    "drift=0.3": "drift=0.3",
    "drift=0.3 zp": "drift=0.3 zero-phase=1",
}
BASE = f"freq={{freq}} count={HARMONICS} harmonics=all"
SOX_WIDTHS = (2, 10)


def peers():
    def bandreject(width):
        def commands(inp, out, p):
            f = float(p["freq"])
            effects = []
            for k in range(1, HARMONICS + 1):
                effects += ["bandreject", f"{k * f:g}", f"{width * k * f / 100:g}h"]
            return [["sox", "-D", inp, out, *effects]]

        return run.Variant(f"sox w={width}", "sox", commands)

    return [bandreject(w) for w in SOX_WIDTHS]


def _window(n, edge):
    return slice(int(edge * RATE), n - int(edge * RATE))


def _hum_case(label, freq, drift):
    def make():
        # Loud, so that depths up to about 90 dB stand above the 16-bit floor.
        x = wav.quantise(material.hum(HUM_SECONDS, freq, drift, harmonics=HARMONICS, rms_dbfs=-15.0))
        w = _window(len(x), HUM_EDGE)
        return x, lambda out: {"depth": score.removed_db(out[w], x[w])}

    return run.Case(f"hum alone {label}", {"kind": "depth", "hum": label}, make, lambda inp: {"freq": f"{freq:g}"})


def _music_case(clip, label, freq, drift):
    def make():
        clean = clip.data
        x = wav.quantise(clean + material.hum(len(clean) / RATE, freq, drift, harmonics=HARMONICS,
                                                  rms_dbfs=ON_MUSIC_DBFS, channels=clip.channels))
        w = _window(len(clean), EDGE)

        def scorer(out):
            # Not aligned: notches shift the phase of the music's bass, which
            # cross-correlation mistakes for a delay of up to 30 frames.
            return {"snr": score.snr(out, clean, w, lag=0)[0]}

        return x, scorer

    return run.Case(f"{clip.name} {label}", {"kind": "music", "hum": label, "clip": clip.name}, make,
                    lambda inp: {"freq": f"{freq:g}"})


def rows(ctx):
    clips = material.music(ctx.quick, ctx.cache)
    cases = [_hum_case(*h) for h in HUMS] + [_music_case(c, *h) for c in clips for h in HUMS]
    variants = run.our_variants(ctx, "dehum", SETTINGS, BASE) + (peers() if ctx.peers else [])
    results = run.run_cases(ctx, "dehum", cases, variants)
    t = report.Table(
        f"dehum: hum of {HARMONICS} harmonics removed (dB) and the music's SNR after removal (dB)",
        ["input"] + [v.label for v in variants],
        [report.legend(SETTINGS) + f", each after `{BASE}` with freq= the hum's (50 for the drifting one); "
         f"sox w=W = `bandreject` at each harmonic k·f, W % of k·f wide.",
         f"Depth: the hum alone (-15 dBFS RMS, odd harmonics at 1/k, even at 0.5/k), its power in over out; "
         f"music SNR: the hum at {ON_MUSIC_DBFS:g} dBFS RMS on each music excerpt, the output against the clean "
         f"music. They leave out {HUM_EDGE:g} s ({HUM_SECONDS:g} s of hum alone) and {EDGE:g} s at each "
         "end; the drift is sinusoidal, period 7 s.",
         "inf: nothing is left (the output rounds to digital silence). Outputs are compared as they come "
         "(ours and sox add no delay)."])
    for kind, field, what in (("depth", "depth", "removed"), ("music", "snr", "music SNR")):
        for label, _, _ in HUMS:
            def where(i, kind=kind, label=label):
                return i["kind"] == kind and i["hum"] == label

            vals = [run.mean_figure(results, "input", field, where)]
            t.add(f"{what}, {label}", vals + [run.mean_figure(results, v.label, field, where) for v in variants])
    t.add("seconds, all files", [None] + [run.total_seconds(results, v.label) for v in variants], "{:.1f}")
    return t, results
