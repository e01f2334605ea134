"""Dehiss rows: hiss of three colours and levels on music and speech, in the
documented workflow (the level from `zarnsp noiseprint` on a noise-only
stretch), ours against ffmpeg afftdn and anlmdn and SoX noisered."""

import subprocess
import zlib

from . import damage, declick, material, report, run, score, wav

RATE = material.RATE
LEAD = 3.0  # seconds of silence (so of hiss alone) before each clip
# The noise-only stretch that prints, profiles and the silence measures
# read: inside the lead-in, clear of the file's start and the music's.
QUIET = (0.25, 2.75)
SELECT = f"{QUIET[0]}-{QUIET[1]}"

# Named settings of ours. The documented workflows: the level of the quiet
# stretch as noise= (`noiseprint`), or its spectrum as profile=
# (`noiseprint --profile`); the engine's own smoothed rule for comparison.
SETTINGS = {
    "print": "noise={noise}",
    "profile": "profile={profile}",
    "smooth print": "noise={noise} rule=smooth",
    "record defaults": "noise={noise} rule=smooth fast-attack=0 frame=512 dynamic=1 carving=3",
}
BASE = ""


def _profile_commands(host):
    """{profile}: a noise profile of the quiet stretch, for hosts that write
    one (`noiseprint IN select= --profile FILE`)."""
    return {"profile": lambda inp, path, p: [[host, "noiseprint", inp, f"select={SELECT}", "--profile", path]]}


def peers():
    def ff(af):
        return lambda inp, out, p: [["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", inp, "-af", af.format_map(p), out]]

    def noisered(inp, out, p):
        prof = out + ".prof"
        return [["sox", inp, "-n", "trim", str(QUIET[0]), str(QUIET[1] - QUIET[0]), "noiseprof", prof],
                ["sox", "-D", inp, out, "noisered", prof, "0.21"]]

    return [run.Variant("afftdn print", "ffmpeg", ff("afftdn=nr=20:nf={floor}")),
            run.Variant("anlmdn s=30", "ffmpeg", ff("anlmdn=s=30")),
            run.Variant("sox noisered", "sox", noisered)]


def noise_print(host, path):
    """The level `zarnsp noiseprint` measures on the quiet stretch (dBFS,
    as it prints it)."""
    p = subprocess.run([host, "noiseprint", path, f"select={SELECT}"], capture_output=True, text=True)
    if p.returncode != 0:
        raise run.Failure(f"noiseprint exited {p.returncode}: {p.stderr.strip()}")
    return p.stdout.split()[0]


def _case(ctx, clip, colour, level):
    def make():
        clean = material.with_lead_in(clip.data, LEAD)
        noise = damage.hiss(colour, level, len(clean), clip.channels,
                            zlib.crc32(f"{clip.name}/{colour}/{level}".encode()))
        x = wav.quantise(clean + noise)
        quiet = slice(int(QUIET[0] * RATE), int(QUIET[1] * RATE))
        music = slice(int(LEAD * RATE), None)

        def scorer(out):
            lag = score.find_lag(out, clean)
            o, r = score.aligned(out, clean, lag)
            return {"snr": score.power_ratio_db((r[music] ** 2).sum(), ((o[music] - r[music]) ** 2).sum()),
                    "lag": lag,
                    "removed": score.removed_db(o[quiet], x[quiet]),
                    "kurtosis": score.kurtosis_ratio(o[quiet], x[quiet])}

        return x, scorer

    def params(inp):
        noise = noise_print(ctx.host, inp)
        return {"noise": noise, "select": SELECT, "floor": f"{min(-20.0, max(-80.0, float(noise))):.1f}"}

    return run.Case(f"{clip.name}/{colour} {level}",
                    {"clip": clip.name, "group": clip.group, "colour": colour, "level": level}, make, params)


def rows(ctx):
    clips = material.all_clips(ctx.quick, ctx.cache)
    cases = [_case(ctx, c, colour, level) for c in clips for colour in damage.HISS_COLOURS for level in damage.HISS_LEVELS]
    ours = run.our_variants(ctx, "dehiss", SETTINGS, BASE, _profile_commands(ctx.host))
    variants = ours + (peers() if ctx.peers else [])
    results = run.run_cases(ctx, "dehiss", cases, variants)

    t = report.Table(
        "dehiss: SNR over the music against the clean source (dB, mean over the excerpts), the hiss alone",
        ["input"] + [v.label for v in variants],
        [report.legend(SETTINGS) + "; {noise} is the print of the quiet stretch, {profile} its profile; afftdn print = "
         "`afftdn=nr=20:nf=` the same print; anlmdn s=30 (its default strength leaves 16-bit input as it is, "
         "and no level maps to its strength: 30 helps at -50 and -40 dBFS, nothing does at -30 but 1000, which "
         "harms the others); sox noisered = a profile of the quiet stretch, amount 0.21 (0.3 and 0.5 score lower).",
         f"Each clip follows {LEAD:.0f} s of hiss alone; its stretch {SELECT} s is what the print and the "
         "profile read and where removed (dB of hiss taken out) and the kurtosis ratio (the residual's "
         "spectrogram kurtosis over the input hiss's; 1 = untouched, more = musical noise) are measured. "
         "On pink hiss ours print and afftdn print both work from a white level and remove about as little: "
         "their kurtosis ratios compare musical noise at equal removal.",
         "Outputs are aligned to the clean source by cross-correlation (±4096 frames); lags found: "
         + run.lags(results) + "."])

    def add(label, field, where, fmt="{:.1f}"):
        vals = [run.mean_figure(results, "input", field, where)]
        vals += [run.mean_figure(results, v.label, field, where) for v in variants]
        if any(v is not None for v in vals):
            t.add(label, vals, fmt)

    for colour in damage.HISS_COLOURS:
        for level in damage.HISS_LEVELS:
            for g in ("music", "speech"):
                add(f"SNR {colour} {level} dBFS, {g}", "snr",
                    lambda i, c=colour, lv=level, g=g: i["colour"] == c and i["level"] == lv and i["group"].startswith(g))
    for colour in damage.HISS_COLOURS:
        add(f"removed in silence dB, {colour}", "removed", lambda i, c=colour: i["colour"] == c)
    for colour in damage.HISS_COLOURS:
        add(f"kurtosis ratio, {colour}", "kurtosis", lambda i, c=colour: i["colour"] == c, "{:.2f}")
    t.add("seconds, all files", [None] + [run.total_seconds(results, v.label) for v in variants], "{:.1f}")
    speed = run.min_seconds(ctx, "dehiss", declick.speed_inputs(clips), ours, {"noise": "-60", "select": SELECT})
    t.add("time music-then-silence / music (ours)",
          [None] + [run.ratio(speed["music then silence"].get(v.label), speed["music"].get(v.label))
                    for v in variants], "{:.2f}")
    return t, results
