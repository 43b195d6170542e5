"""Builds the programmes, levels each with every leveler side by side,
measures all outputs with ffmpeg and writes LEVELING.md and the charts.
Run it through scripts/compare.sh, which installs and builds what it needs."""

import argparse
import concurrent.futures
import dataclasses
import hashlib
import json
import os
import subprocess
import time

from . import ffmpeg, figures, levelers, programmes, report
from .levelers import Settings

# Settings of ours tried on each programme; the guide recommends one per use.
CANDIDATES = {
    "playlist": [Settings(window=250), Settings(window=500), Settings(window=2000),
                 Settings(target=20), Settings(target=40), Settings(target=50)],
    "speech": [Settings(window=100), Settings(window=250), Settings(window=500),
               Settings(window=250, cutoff=20)],
    "orchestral": [Settings(window=2000), Settings(window=1000, mode="fixed"), Settings(window=2000, mode="fixed"),
                   Settings(target=20), Settings(target=40), Settings(target=50)],
}
# Every setting above also runs on the step test, for its settling time, and
# so do the targets, for what a loud part after a quiet one gives.
CANDIDATES["step"] = sorted({s for group in CANDIDATES.values() for s in group},
                            key=lambda s: (s.mode, s.window, s.cutoff, s.target))


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for chunk in iter(lambda: file.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def package_versions(names):
    """Debian's version of each package, as installed."""
    out = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Version}\\n", *names], stdout=subprocess.PIPE,
                         text=True).stdout
    return dict(line.split(" ", 1) for line in out.splitlines() if " " in line)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True, help="a build tree of the win32 preset")
    parser.add_argument("--work", required=True, help="a folder for the programmes and outputs (outputs "
                        "measured there before are taken as they are)")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--pages", required=True, help="the folder LEVELING.md and its charts go into")
    args = parser.parse_args()
    began = time.monotonic()
    host = levelers.Host(args.root, args.build, args.work, args.jobs)
    pool = concurrent.futures.ThreadPoolExecutor(args.jobs)

    all_programmes = list(pool.map(lambda p: programmes.build(p, args.work), programmes.all_programmes()))
    for programme in all_programmes:
        print(f"built {programme.key}: {programme.wav}", flush=True)

    jobs = []
    for programme in all_programmes:
        lineup = (levelers.comparators(programme.speech) +
                  [levelers.ours(s) for s in [Settings()] + CANDIDATES[programme.key]])
        for leveler in lineup:
            jobs.append((programme, leveler))

    def level_and_measure(job):
        programme, leveler = job
        out = os.path.join(args.work, f"{programme.key}-{leveler.key}.wav")
        kept = out + ".json"  # from an earlier run into the same work folder
        if os.path.exists(kept):
            with open(kept) as file:
                saved = json.load(file)
            return ffmpeg.Measurement(**saved["measured"]), saved["wall"]
        path, wall = levelers.run(leveler, host, programme.wav, out)
        measured = ffmpeg.measure(path, programme.bounds, programme.samples, args.work, f"{programme.key}-{leveler.key}")
        with open(kept, "w") as file:
            json.dump({"measured": dataclasses.asdict(measured), "wall": wall}, file)
        print(f"  {programme.key:10} {leveler.label:45} {wall:6.1f} s", flush=True)
        return measured, wall

    # The largest first, so that the pool's threads finish together.
    order = sorted(range(len(jobs)), key=lambda i: -jobs[i][0].samples * (3 if jobs[i][1].ours else 1))
    results = dict(zip(order, pool.map(level_and_measure, [jobs[i] for i in order])))

    sections = []
    for programme in all_programmes:
        silences = ffmpeg.silences(programme.wav)
        rows = [(leveler, results[i]) for i, (p, leveler) in enumerate(jobs) if p is programme]
        inp = next(m for leveler, (m, _) in rows if leveler.key == "input")
        sections.append(report.Section(
            programme, sha256(programme.wav), programme.samples / programmes.RATE,
            [report.Row(leveler, figures.figures(inp, m, silences, programme.bounds, programme.step), m.short_term,
                        wall) for leveler, (m, wall) in rows]))
    context = {"versions": package_versions(["ffmpeg", "sox", "mplayer", "wine"] + programmes.PACKAGES),
               "machine": f"a machine with {os.cpu_count()} cores", "jobs": args.jobs, "with_meter": host.with_meter,
               "minutes": (time.monotonic() - began) / 60}
    report.write(args.pages, sections, context)
    print(f"wrote {args.pages}/LEVELING.md and leveling-*.svg there in {context['minutes']:.1f} min")


if __name__ == "__main__":
    main()
