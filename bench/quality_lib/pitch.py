"""Pitch rows: +3 and -5 semitones on tones, a steady harmonic tone, music,
a click train and drum hits between silences; ours against Rubber Band (R2
and R3 engines) and SoX pitch."""

import numpy as np

from . import declick, material, report, run, score

RATE = material.RATE
SHIFTS = (3, -5)
TONES = (110.0, 440.0, 1760.0, 5000.0)
# Steady tones (fundamental, harmonics) for harmonic-to-noise: a time-domain
# scaler splices a 1 kHz sine almost perfectly, a low harmonic tone less so.
STEADY = ((1000.0, 1), (220.0, 6))
TRAIN, QUICK_TRAIN = 20.0, 10.0  # seconds of click train

# Named settings of ours, after the base `semitones={semitones}`.
SETTINGS = {
    "defaults": "",
    "classic": "splice=classic",
    "speech": "material=speech",
}
BASE = "semitones={semitones}"


def peers():
    def rubberband(engine):
        return lambda inp, out, p: [["rubberband", "-q", engine, "-p", str(p["semitones"]), inp, out]]

    return [run.Variant("rubberband R3", "rubberband", rubberband("-3")),
            run.Variant("rubberband R2", "rubberband", rubberband("-2")),
            run.Variant("sox pitch", "sox", lambda inp, out, p: [["sox", "-D", inp, out, "pitch", str(100 * p["semitones"])]])]


def _length_ms(out, x):
    return (len(out) - len(x)) * 1000.0 / RATE


def _case(key, kind, shift, make_input, measure):
    def make():
        x = make_input()

        def scorer(out):
            figures = measure(out, x)
            figures["length_ms"] = _length_ms(out, x)
            return figures

        return x, scorer

    return run.Case(f"{key} {shift:+d}", {"kind": kind, "shift": shift}, make, lambda inp: {"semitones": shift},
                    score_input=False)


def cases(ctx, clips):
    out = []
    for shift in SHIFTS:
        ratio = 2 ** (shift / 12)
        for f in TONES:
            out.append(_case(f"tone {f:g} Hz", "tone", shift, lambda f=f: material.tone(f, 3.0),
                             lambda o, x, f=f, r=ratio: {"cents": score.worst_cents(o, f * r)}))
        mid = slice(RATE, 2 * RATE)
        for f0, k in STEADY:
            out.append(_case(f"steady {f0:g} Hz x{k}", f"steady {f0:g} x{k}", shift,
                             lambda f0=f0, k=k: material.tone(f0, 3.0, 0.5, k),
                             lambda o, x, f0=f0, k=k, r=ratio: {"hnr": score.harmonic_to_noise(o[mid, 0], f0 * r, k)}))
        for clip in clips:
            def music(o, x):
                fig = {"onset": score.onset_correlation(o, x)}
                if x.shape[1] == 2:
                    fig["lr"] = score.lr_correlation(o) / score.lr_correlation(x)
                return fig

            out.append(_case(clip.name, "music", shift, lambda c=clip: c.data, music))
        train, starts = material.click_train(QUICK_TRAIN if ctx.quick else TRAIN)

        def clicks(o, x, starts=starts):
            off, lost = score.timing_offsets(o, x, starts)
            return {"offset_median": float(np.median(off)) if len(off) else None,
                    "offset_worst": float(np.max(np.abs(off))) if len(off) else None, "lost": lost,
                    "count": len(starts)}

        out.append(_case("click train", "clicks", shift, lambda t=train: t, clicks))
        hits, hit_starts = material.drum_hits()

        def drums(o, x):
            levels = score.hit_levels(o, x, hit_starts)
            return {"lost": int(np.sum(levels < -10)), "within3": int(np.sum(np.abs(levels) <= 3)),
                    "median_db": float(np.median(levels)), "count": len(levels)}

        out.append(_case("drum hits", "drums", shift, lambda h=hits: h, drums))
    return out


def rows(ctx):
    clips = material.music(ctx.quick, ctx.cache)
    ours = run.our_variants(ctx, "pitch", SETTINGS, BASE)
    variants = ours + (peers() if ctx.peers else [])
    results = run.run_cases(ctx, "pitch", cases(ctx, clips), variants)
    labels = [v.label for v in variants]
    t = report.Table(
        "pitch: +3 / -5 semitones (each cell: +3 / -5)", labels,
        [report.legend(SETTINGS) + f", each after `{BASE}`; rubberband R3 = `-3` (finer), R2 = `-2` (faster, "
         "its default); sox pitch = `pitch 100*S`.",
         f"Tones {', '.join(f'{f:g}' for f in TONES)} Hz, worst error over 0.5 s windows; harmonic-to-noise: "
         "the least-squares fit of the harmonics of the measured fundamental over what it leaves, middle second; onset curves "
         "(log spectral flux, 10 ms hops) compared at lag 0; clicks and hits found where the envelope reaches half "
         "its peak, searched from 60 ms before to 80 ms after the input's (lost: more than 10 dB below it); a drum hit's level is its energy over 280 ms against the input's.",
         "Nothing is aligned: where things land in time is what is measured."])

    def pick(kind, field, agg):
        """fn(label, shift): agg of the field over the cases of that kind
        (every kind when None)."""
        def fn(label, shift):
            entries = [e for e in results.values() if kind in (None, e["info"]["kind"]) and e["info"]["shift"] == shift]
            vals = [v for v in (run.figure(e, label, field) for e in entries) if v is not None]
            return float(agg(vals)) if vals else run.missing(entries, label)

        return fn

    def count(kind, field):
        def fn(label, shift):
            e = next(e for e in results.values() if e["info"]["kind"] == kind and e["info"]["shift"] == shift)
            r = e.get(label, {})
            return f"{r[field]}/{r['count']}" if field in r else run.missing([e], label)

        return fn

    for label, fn, fmt in [
        ("worst pitch error on tones, cent", pick("tone", "cents", max), "{:.2f}"),
        *[(f"harmonic-to-noise, {f0:g} Hz tone{f' ({k} harmonics)' if k > 1 else ''}, dB",
           pick(f"steady {f0:g} x{k}", "hnr", np.mean), "{:.1f}") for f0, k in STEADY],
        ("onset-curve correlation, music (mean)", pick("music", "onset", np.mean), "{:.2f}"),
        ("click timing offset, median ms", pick("clicks", "offset_median", np.mean), "{:+.1f}"),
        ("click timing offset, worst |ms|", pick("clicks", "offset_worst", np.mean), "{:.1f}"),
        ("clicks lost", count("clicks", "lost"), None),
        ("drum hits lost (> 10 dB down)", count("drums", "lost"), None),
        ("drum hits within 3 dB", count("drums", "within3"), None),
        ("drum hit level, median dB", pick("drums", "median_db", np.mean), "{:+.1f}"),
        ("stereo L/R correlation kept (out / in)", pick("music", "lr", np.mean), "{:.2f}"),
        ("length change, worst |ms|", pick(None, "length_ms", lambda v: np.max(np.abs(v))), "{:.1f}"),
    ]:
        t.add(label, [" / ".join(report.cell(fn(lab, s), fmt or "{}") for s in SHIFTS) for lab in labels], "{}")
    _speed_rows(ctx, t, clips, variants)
    return t, results


def _speed_rows(ctx, t, clips, variants):
    inputs = declick.speed_inputs(clips)
    speed = run.min_seconds(ctx, "pitch", inputs, variants, {"semitones": 3})
    music, silence = speed["music"], speed["music then silence"]
    first = music.get(variants[0].label)
    sec = len(inputs[0][1]) / RATE
    t.add(f"seconds, {sec:.0f} s stereo music, +3 st (min of 3)", [music.get(v.label) for v in variants], "{:.2f}")
    t.add(f"time / time of {variants[0].label}", [run.ratio(music.get(v.label), first) for v in variants], "{:.1f}")
    t.add("time music-then-silence / music",
          [run.ratio(silence.get(v.label), music.get(v.label)) for v in variants], "{:.2f}")
