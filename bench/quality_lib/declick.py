"""Declick rows: impulsive damage on music and speech, ours against ffmpeg's
adeclick."""

import zlib

import numpy as np

from . import damage, material, report, run, score, wav

# Named settings of ours (after `render declick IN OUT`); --setting picks
# some, --ours-args adds others.
SETTINGS = {
    "defaults": "",
    "t5": "threshold=5 split=0",
    "t10": "threshold=10 split=0",
}

GROUPS = ("music mono", "music stereo", "speech")


def peers():
    def adeclick(opts):
        af = "adeclick" + ("=" + opts if opts else "")
        return lambda inp, out, p: [["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", inp, "-af", af, out]]

    return [run.Variant("adeclick", "ffmpeg", adeclick("")),
            run.Variant("adeclick o=95:t=5", "ffmpeg", adeclick("o=95:t=5"))]


def seed(*names):
    return zlib.crc32("/".join(names).encode())


def _damaged_case(clip, kind):
    def make():
        clean = clip.data
        ev = damage.impulsive(kind, len(clean), clip.channels, seed(clip.name, kind))
        x = wav.quantise(clean + ev.damage)
        keep = ~ev.mask()

        def scorer(out):
            s, lag = score.snr(out, clean)
            o, _ = score.aligned(out, clean, lag)
            return {"snr": s, "lag": lag,
                    "altered": 100 * score.altered_share(o, x, keep),
                    "repaired": 100 * score.repaired_share(o, x, clean, ev.starts, ev.lengths),
                    "events": len(ev.starts)}

        return x, scorer

    return run.Case(f"{clip.name}/{kind}", {"clip": clip.name, "group": clip.group, "damage": kind}, make)


def _clean_case(clip):
    def make():
        clean = clip.data

        def scorer(out):
            s, lag = score.snr(out, clean)
            o, _ = score.aligned(out, clean, lag)
            return {"null": -s, "lag": lag, "altered": 100 * score.altered_share(o, clean)}

        return clean, scorer

    return run.Case(f"{clip.name}/clean", {"clip": clip.name, "group": clip.group, "damage": "clean"}, make)


def rows(ctx):
    clips = material.all_clips(ctx.quick, ctx.cache)
    cases = []
    for clip in clips:
        cases.append(_clean_case(clip))
        cases += [_damaged_case(clip, kind) for kind in damage.IMPULSIVE]
    ours = run.our_variants(ctx, "declick", SETTINGS)
    variants = ours + (peers() if ctx.peers else [])
    results = run.run_cases(ctx, "declick", cases, variants)

    columns = ["input"] + [v.label for v in variants]

    def values(field, where, agg):
        return [run.mean_figure(results, label, field, where, agg) for label in ["input"] + [v.label for v in variants]]

    t = report.Table(
        "declick: SNR against the clean source (dB, mean over the excerpts), repairs, clean material",
        columns,
        [report.legend(SETTINGS) + "; adeclick = ffmpeg's defaults.",
         "Outputs are aligned to the clean source by cross-correlation (±4096 frames); lags found: "
         + run.lags(results) + ".",
         "repaired = events whose error energy (event ±8 frames) fell by ≥ 6 dB; altered = share of the "
         "samples outside the damage (or of all samples, clean rows) that the processor changed; "
         "null = error energy over the clean signal (exact: unchanged)."])

    def add(label, field, where, fmt="{:.1f}", agg=np.mean):
        vals = values(field, where, agg)
        if any(v is not None for v in vals):
            t.add(label, vals, fmt)

    for kind in damage.IMPULSIVE:
        for g in GROUPS:
            add(f"SNR {kind}, {g}", "snr", lambda i, k=kind, g=g: i["damage"] == k and i["group"] == g)
    for kind in damage.IMPULSIVE:
        for g in ("music", "speech"):
            add(f"repaired % {kind}, {g}", "repaired",
                lambda i, k=kind, g=g: i["damage"] == k and i["group"].startswith(g))
    add("altered % outside the damage, music", "altered",
        lambda i: i["damage"] != "clean" and i["group"].startswith("music"), "{:.3f}")
    for g in GROUPS:
        add(f"clean {g}: altered %", "altered", lambda i, g=g: i["damage"] == "clean" and i["group"] == g, "{:.3f}")
        add(f"clean {g}: null dB (worst excerpt)", "null", lambda i, g=g: i["damage"] == "clean" and i["group"] == g,
            "{:.1f}null", max)
    t.add("seconds, all files", [None] + [run.total_seconds(results, v.label) for v in variants], "{:.1f}")
    _speed_rows(ctx, t, clips, variants)
    return t, results


def speed_inputs(clips):
    """A stereo excerpt, and its first 5 s followed by digital silence to the
    same length: a processor whose state decays into denormals runs slower
    on the second."""
    x = next((c.data for c in clips if c.channels == 2), clips[0].data)
    tail = x.copy()
    tail[5 * material.RATE :] = 0
    return [("music", x), ("music then silence", tail)]


def _speed_rows(ctx, t, clips, variants):
    """Ours only: seconds on the music excerpt and the ratio silence / music."""
    ours = [v for v in variants if v.ours]
    speed = run.min_seconds(ctx, "declick", speed_inputs(clips), ours)
    sec = len(speed_inputs(clips)[0][1]) / material.RATE
    t.add(f"seconds, {sec:.0f} s stereo music (ours, min of 3)",
          [None] + [speed["music"].get(v.label) for v in variants], "{:.3f}")
    t.add("time music-then-silence / music (ours)",
          [None] + [run.ratio(speed["music then silence"].get(v.label), speed["music"].get(v.label)) for v in variants],
          "{:.2f}")
