"""Running ours and the peers over cases, in parallel, and timing them.

A Case makes its input (a float array on the 16-bit grid) and the scorer of
an output only when its turn comes, so a run holds a few signals in memory,
not all of them. A Variant turns (input path, output path, parameters) into
the commands to run; ours go through the release host's `render`."""

import concurrent.futures
import dataclasses
import os
import shlex
import shutil
import subprocess
import sys
import threading
import time

import numpy as np

from . import wav

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@dataclasses.dataclass
class Context:
    host: str
    jobs: int
    quick: bool
    scratch: str
    cache: str | None = None
    settings: list | None = None  # named settings of ours chosen with --setting (None: the module's)
    ours_args: list = dataclasses.field(default_factory=list)  # extra settings strings of ours
    peers: bool = True
    keep: bool = False  # keep the inputs and outputs in scratch


@dataclasses.dataclass
class Variant:
    label: str
    program: str  # what must be installed
    commands: object  # (input path, output path, params) -> [argv, ...]
    ours: bool = False


@dataclasses.dataclass
class Case:
    key: str
    info: dict  # what the tables group by (clip, group, damage, ...)
    make: object  # () -> (input array, scorer: output array -> dict)
    params: object = None  # (input path) -> dict of placeholders for commands
    score_input: bool = True  # the input's own figures make the "input" column


def ensure_host(path=None):
    """The host to run: the given one, or this checkout's release host, built
    (-j ZARNSP_JOBS) when missing or older than the sources."""
    if path:
        if not os.access(path, os.X_OK):
            raise SystemExit(f"bench/quality: {path} is not an executable host")
        return path
    host = os.path.join(TOP, "build", "release", "app", "zarnsp")
    stale = not os.access(host, os.X_OK)
    if not stale:
        built = os.path.getmtime(host)
        for root in ("src", "app"):
            for folder, _, files in os.walk(os.path.join(TOP, root)):
                if any(os.path.getmtime(os.path.join(folder, f)) > built for f in files):
                    stale = True
                    break
            if stale:
                break
    if stale:
        print("bench/quality: building the release host", file=sys.stderr)
        jobs = os.environ.get("ZARNSP_JOBS", "4")
        for cmd in (["cmake", "--preset", "release"],
                    ["cmake", "--build", "--preset", "release", "-j", jobs, "--target", "zarnsp_cli"]):
            if subprocess.run(cmd, cwd=TOP, stdout=subprocess.DEVNULL).returncode != 0:
                raise SystemExit("bench/quality: the release build failed (cmake --build --preset release shows why)")
        os.utime(host)
    return host


def expand(template, params):
    """A settings string with {name} placeholders filled from params, split
    into words as a shell would."""
    try:
        return shlex.split(template.format_map(params))
    except KeyError as e:
        raise ValueError(f"unknown placeholder {e} in '{template}' (known: {', '.join(sorted(params))})")


def ours(host, proc, label, template, prepare=None):
    """Our processor through `render PROC IN OUT --quiet SETTINGS`; prepare
    maps a placeholder to the commands that make its file before the render
    (only when the template uses it)."""
    prepare = prepare or {}

    def commands(inp, out, params):
        params = dict(params)
        pre = []
        for name, make in prepare.items():
            if "{" + name + "}" in template:
                params[name] = out + "." + name
                pre += make(inp, params[name], params)
        return pre + [[host, "render", proc, inp, out, "--quiet", *expand(template, params)]]

    return Variant(label, host, commands, ours=True)


def our_variants(ctx, proc, settings, base="", prepare=None):
    """Ours with the module's named settings (or those --setting chose) and
    every --ours-args string, each after the base settings."""
    names = ctx.settings if ctx.settings is not None else list(settings)
    out = []
    for name in names:
        if name not in settings:
            raise SystemExit(f"bench/quality: {proc} has no setting '{name}' (settings: {', '.join(settings)})")
        out.append(ours(ctx.host, proc, "ours " + name, (base + " " + settings[name]).strip(), prepare))
    for extra in ctx.ours_args:
        out.append(ours(ctx.host, proc, "ours " + extra, (base + " " + extra).strip(), prepare))
    return out


class Failure(Exception):
    pass


def run_commands(argvs):
    """Runs the commands in turn; the seconds they took together."""
    t0 = time.perf_counter()
    for argv in argvs:
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if p.returncode != 0:
            msg = (p.stderr.strip().splitlines() or ["(no message)"])[-1]
            raise Failure(f"{os.path.basename(argv[0])} exited {p.returncode}: {msg}")
    return time.perf_counter() - t0


def available(variant):
    return shutil.which(variant.program) is not None or os.access(variant.program, os.X_OK)


def run_cases(ctx, title, cases, variants):
    """Every case through every variant, ctx.jobs cases at a time. Returns
    {case key: {"info": ..., "params": ..., "input": figures, label:
    figures | {"error": text} | {"skipped": text}}}."""
    results = {}
    lock = threading.Lock()
    done = [0]
    folder = os.path.join(ctx.scratch, title)
    os.makedirs(folder, exist_ok=True)

    def one(index, case):
        x, scorer = case.make()
        inp = os.path.join(folder, f"{index:03d}-in.wav")
        wav.write(inp, x)
        entry = {"info": case.info, "input": scorer(x) if case.score_input else {}}
        try:
            params = case.params(inp) if case.params else {}
            entry["params"] = params
        except Failure as e:
            params = None
            entry["params"] = {"error": str(e)}
        for j, v in enumerate(variants):
            if params is None:
                entry[v.label] = {"error": entry["params"]["error"]}
                continue
            if not available(v):
                entry[v.label] = {"skipped": f"{v.program} is not installed"}
                continue
            out = os.path.join(folder, f"{index:03d}-{j:02d}.wav")
            try:
                seconds = run_commands(v.commands(inp, out, params))
                figures = scorer(wav.read(out))
                figures["seconds"] = seconds
                entry[v.label] = figures
            except (Failure, ValueError, OSError) as e:
                entry[v.label] = {"error": str(e)}
            if not ctx.keep:
                for f in os.listdir(folder):
                    if f.startswith(f"{index:03d}-{j:02d}"):
                        os.remove(os.path.join(folder, f))
        if not ctx.keep:
            os.remove(inp)
        with lock:
            results[case.key] = entry
            done[0] += 1
            if sys.stderr.isatty():
                print(f"\rbench/quality: {title} {done[0]}/{len(cases)}", end="", file=sys.stderr, flush=True)

    with concurrent.futures.ThreadPoolExecutor(ctx.jobs) as pool:
        for f in [pool.submit(one, i, c) for i, c in enumerate(cases)]:
            f.result()
    if sys.stderr.isatty():
        print(file=sys.stderr)
    _warn_failures(title, results, variants)
    return {c.key: results[c.key] for c in cases}


def _warn_failures(title, results, variants):
    for v in variants:
        for entry in results.values():
            r = entry.get(v.label, {})
            if "error" in r or "skipped" in r:
                print(f"bench/quality: {title}: {v.label}: {r.get('error') or r.get('skipped')}", file=sys.stderr)
                break


def min_seconds(ctx, title, inputs, variants, params=None, runs=3):
    """Speed: for each (name, array) input and each variant, the least time
    of `runs` runs, the runs interleaved so that a change of machine load
    hits all alike. Returns {input name: {label: seconds | None}}."""
    folder = os.path.join(ctx.scratch, title + "-speed")
    os.makedirs(folder, exist_ok=True)
    paths = {}
    for name, x in inputs:
        paths[name] = os.path.join(folder, f"{len(paths)}-in.wav")
        wav.write(paths[name], x)
    best = {name: {v.label: None for v in variants} for name, _ in inputs}
    failed = set()
    for _ in range(runs):
        for name, _ in inputs:
            for v in variants:
                if not available(v) or v.label in failed:
                    continue
                out = os.path.join(folder, "out.wav")
                try:
                    t = run_commands(v.commands(paths[name], out, params or {}))
                except (Failure, ValueError) as e:
                    print(f"bench/quality: {title} speed: {v.label}: {e}", file=sys.stderr)
                    failed.add(v.label)
                    continue
                if best[name][v.label] is None or t < best[name][v.label]:
                    best[name][v.label] = t
    if not ctx.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return best


def figure(entry, label, field):
    r = entry.get(label, {})
    v = r.get(field)
    return None if v is None else float(v)


def mean_figure(results, label, field, where=lambda info: True, agg=np.mean):
    """The mean (or agg) of a field over the cases whose info passes
    `where`; None when no case has it, "failed" or "skipped" when the
    variant did not run on them."""
    entries = [e for e in results.values() if where(e["info"])]
    values = [figure(e, label, field) for e in entries]
    values = [v for v in values if v is not None and not np.isnan(v)]
    if not values:
        return missing(entries, label)
    return float(agg(values))


def missing(entries, label):
    """Why a variant has no figure on these entries: "failed", "skipped" or
    None (it has figures, or there are no such cases)."""
    for why in ("error", "skipped"):
        if any(why in e.get(label, {}) for e in entries):
            return "failed" if why == "error" else "skipped"
    return None


def lags(results):
    """The distinct alignment lags the cases' scorers found, as text."""
    found = sorted({e[k]["lag"] for e in results.values() for k in e if isinstance(e[k], dict) and "lag" in e[k]})
    return ", ".join(map(str, found)) or "none"


def total_seconds(results, label):
    s = [e[label]["seconds"] for e in results.values() if "seconds" in e.get(label, {})]
    return sum(s) if s else None


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b
