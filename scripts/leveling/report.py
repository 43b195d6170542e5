"""LEVELING.md and one chart per programme, from the figures."""

import math
import os
from dataclasses import dataclass

from . import programmes
from .levelers import Settings

# The guide's recommendation per use, chosen from the settings tried (see the page).
RECOMMENDED = {
    "playlist": ("Shuffled music playlists", Settings(window=500)),
    "speech": ("Speech: podcasts, audiobooks", Settings(window=250)),
    "orchestral": ("Classical music", Settings(window=2000)),
}
CHART_KEYS = ["input", "dynaudnorm", "loudnorm", "volnorm2", "speechnorm-e6"]
COLOURS = ["#999999", "#1f77b4", "#2ca02c", "#9467bd", "#8c564b", "#d62728", "#ff7f0e", "#e377c2", "#17becf"]


@dataclass
class Row:
    leveler: object
    figures: object
    short_term: list
    wall: float


@dataclass
class Section:
    programme: object
    sha256: str
    seconds: float
    rows: list

    def row(self, settings):
        return next(r for r in self.rows if r.leveler.ours == settings)


def number(value, digits=1, signed=False):
    if value == float("-inf"):
        return "silent"
    if value == float("inf"):
        return "never"
    if math.isnan(value):
        return "n/a"
    text = f"{value:+.{digits}f}" if signed else f"{value:.{digits}f}"
    return "0.0" if text in ("-0.0", "+0.0") else text


def settings_text(settings):
    mode = "" if settings.mode == "sliding" else ", fixed window"
    return (f"Volume Scaling Factor {settings.target}, Cutoff Samples {settings.cutoff}, "
            f"Sample Window Frames {settings.window} ({settings.window * 1152 / 44100:.0f} s){mode}")


def wall_text(row, seconds):
    if row.leveler.key == "input":
        return "—"
    return f"{row.wall:.1f} s ({seconds / row.wall:.0f}×)"


def table(section):
    word = section.programme.segment_word
    parts = len(section.programme.bounds) > 1
    head = ("| Leveler | Loudness LUFS | " + (f"{word} spread LU (max−min) | {word} spread LU (SD) | " if parts else "") +
            "LRA LU | short-term 10th / 90th % LUFS | gaps dBFS | gap lift dB | samples at full scale | "
            "true peak dBTP | largest gain change in 0.4 s dB: all / from 30 s | wall time |")
    lines = [head, "|" + "---|" * (head.count("|") - 1)]
    for row in section.rows:
        f = row.figures
        spread = f"{number(f.spread)} | {number(f.spread_sd)} | " if parts else ""
        lines.append(f"| {row.leveler.label} | {number(f.integrated)} | {spread}{number(f.lra)} | "
                     f"{number(f.short_10)} / {number(f.short_90)} | {number(f.gap_level)} | "
                     f"{number(f.gap_lift, signed=True)} | {f.full_scale} | {number(f.true_peak)} | "
                     f"{number(f.pumping)} / {number(f.pumping_settled)} | {wall_text(row, section.seconds)} |")
    return "\n".join(lines)


def segment_table(section):
    names = [name for name, _, _ in section.programme.bounds]
    head = "| Leveler | " + " | ".join(names) + " |"
    lines = [head, "|" + "---|" * (len(names) + 1)]
    for row in section.rows:
        lines.append(f"| {row.leveler.label} | " + " | ".join(number(v) for v in row.figures.segments) + " |")
    return "\n".join(lines)


def step_table(section):
    head = ("| Leveler | step up: off in the first second dB | step up: within 1 dB after s | "
            "step down: off in the first second dB | step down: within 1 dB after s | step left after settling dB |")
    lines = [head, "|---|---|---|---|---|---|"]
    for row in section.rows:
        up, down = row.figures.steps
        lines.append(f"| {row.leveler.label} | {number(up.first_second)} | {number(up.settle)} | "
                     f"{number(down.first_second)} | {number(down.settle)} | {number(up.passed, signed=True)} |")
    return "\n".join(lines)


def chart(section, ours):
    """Short-term loudness over time of the input, the others' main levelers and
    ours with the settings given, as SVG."""
    rows = [r for r in section.rows if r.leveler.key in CHART_KEYS]
    rows += [r for settings in ours for r in section.rows if r.leveler.ours == settings]
    width, height, left, right, top, bottom = 960, 400, 56, 16, 36, 84
    low, high = -60.0, 0.0
    seconds = section.seconds
    step = max(1, round(len(rows[0].short_term) / 900))

    def x(t):
        return left + (width - left - right) * t / seconds

    def y(v):
        v = min(high, max(low, v))
        return top + (height - top - bottom) * (high - v) / (high - low)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="20" font-size="14">{section.programme.title}: short-term loudness (3 s), LUFS</text>']
    for level in range(int(low), int(high) + 1, 10):
        out.append(f'<line x1="{left}" x2="{width - right}" y1="{y(level):.1f}" y2="{y(level):.1f}" stroke="#e0e0e0"/>')
        out.append(f'<text x="{left - 6}" y="{y(level) + 4:.1f}" text-anchor="end">{level}</text>')
    tick = 60 if seconds > 600 else 30
    for t in range(0, int(seconds) + 1, tick):
        out.append(f'<text x="{x(t):.1f}" y="{height - bottom + 16}" text-anchor="middle">{t // 60}:{t % 60:02d}</text>')
    for _, start, _ in section.programme.bounds[1:]:
        out.append(f'<line x1="{x(start):.1f}" x2="{x(start):.1f}" y1="{top}" y2="{height - bottom}" '
                   'stroke="#c0c0c0" stroke-dasharray="3,3"/>')
    for index, row in enumerate(rows):
        colour = COLOURS[index % len(COLOURS)]
        points = " ".join(f"{x((k + 1) * 0.1):.1f},{y(v):.1f}" for k, v in enumerate(row.short_term) if k % step == 0)
        thick = "2" if row.leveler.ours else "1.2"
        out.append(f'<polyline fill="none" stroke="{colour}" stroke-width="{thick}" points="{points}"/>')
        lx, ly = left + (index % 3) * 300, height - 50 + (index // 3) * 16
        out.append(f'<line x1="{lx}" x2="{lx + 20}" y1="{ly - 4}" y2="{ly - 4}" stroke="{colour}" stroke-width="3"/>')
        out.append(f'<text x="{lx + 26}" y="{ly}">{row.leveler.label}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def guide_table(sections):
    by_key = {s.programme.key: s for s in sections}
    step = by_key["step"]
    head = ("| Use | Settings | track or speaker spread LU (classical: LRA kept), recommended / defaults | "
            "within 1 dB after a 15 dB step up s (step test), recommended / defaults | the same after a step down | "
            "largest gain change in 0.4 s from 30 s on dB, recommended / defaults | gap lift dB, recommended / defaults | "
            "samples at full scale, recommended / defaults | loudness LUFS, recommended / defaults |")
    lines = [head, "|" + "---|" * (head.count("|") - 1)]
    for key, (use, settings) in RECOMMENDED.items():
        section = by_key[key]
        rec, default = section.row(settings).figures, section.row(Settings()).figures
        up, down = zip(*(step.row(x).figures.steps for x in (settings, Settings())))
        spread = (f"{number(rec.spread)} / {number(default.spread)}" if len(rec.segments) > 1 else
                  f"LRA {number(rec.lra)} / {number(default.lra)} of {number(section.rows[0].figures.lra)}")
        lines.append(f"| {use} | {settings_text(settings)} | {spread} | {number(up[0].settle)} / {number(up[1].settle)} | "
                     f"{number(down[0].settle)} / {number(down[1].settle)} | "
                     f"{number(rec.pumping_settled)} / {number(default.pumping_settled)} | "
                     f"{number(rec.gap_lift, signed=True)} / {number(default.gap_lift, signed=True)} | "
                     f"{rec.full_scale} / {default.full_scale} | {number(rec.integrated)} / {number(default.integrated)} |")
    return "\n".join(lines)


def target_table(sections):
    """What each target gives with the default window: loudness and clipping."""
    by_key = {s.programme.key: s for s in sections}
    names = {"playlist": "playlist", "orchestral": "orchestral piece", "step": "step test"}
    head = "| Volume Scaling Factor | " + " | ".join(
        f"{name} loudness LUFS | {name} samples at full scale | {name} true peak dBTP" for name in names.values()) + " |"
    lines = [head, "|" + "---|" * (1 + 3 * len(names))]
    targets = sorted({r.leveler.ours.target for r in by_key["playlist"].rows
                      if r.leveler.ours and r.leveler.ours.window == 1000})
    for target in targets:
        cells = []
        for key in names:
            row = by_key[key].row(Settings(target=target)).figures
            cells += [number(row.integrated), str(row.full_scale), number(row.true_peak)]
        lines.append(f"| {target} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def write(docs, sections, context):
    os.makedirs(docs, exist_ok=True)
    for section in sections:
        key = section.programme.key
        ours = [Settings()] + ([RECOMMENDED[key][1]] if key in RECOMMENDED else
                               [settings for _, settings in RECOMMENDED.values()])
        with open(os.path.join(docs, f"leveling-{key}.svg"), "w") as file:
            file.write(chart(section, [s for i, s in enumerate(ours) if s not in ours[:i]]))
    with open(os.path.join(docs, "LEVELING.md"), "w") as file:
        file.write(page(sections, context))


def page(sections, context):
    parts = ["# How the leveler levels real recordings\n",
             "Written by `scripts/compare.sh --docs`: do not edit by hand. " + intro(context),
             "\n## Recommended settings\n", HOW_CHOSEN, guide_table(sections),
             "\n## What each target gives\n", target_table(sections),
             "\n## The programmes\n", HOW_MADE, programme_table(sections), "\n" + sources_table(context["versions"]),
             "\n## The figures\n", HOW_MEASURED]
    for section in sections:
        key = section.programme.key
        parts += [f"\n## {section.programme.title}\n", section.programme.description + ".\n", table(section)]
        if section.programme.step:
            parts += ["\n", step_table(section)]
        elif len(section.programme.bounds) > 1:
            parts += [f"\nIntegrated loudness of each {section.programme.segment_word}, LUFS:\n", segment_table(section)]
        parts.append(f"\n![{section.programme.title}: short-term loudness of the input and the levelers]"
                     f"(leveling-{key}.svg)\n")
    return "\n".join(parts) + "\n"


def intro(context):
    meter = (" The host also ran the pointer meter on every block, which is most of its wall time."
             if context["with_meter"] else "")
    versions = context["versions"]
    tools = ", ".join(f"{name} {versions.get(name, 'not installed')}" for name in ("ffmpeg", "sox", "mplayer", "wine"))
    return (f"Measured on {context['machine']}, {context['jobs']} levelers running at once; the whole run took "
            f"{context['minutes']:.0f} min. Debian's packages: {tools}.{meter} "
            "Rerun, every figure but the wall times comes out the same.\n")


def programme_table(sections):
    lines = ["| Programme | Length | SHA-256 of the 16-bit WAV |", "|---|---|---|"]
    for section in sections:
        lines.append(f"| {section.programme.title} | {section.seconds / 60:.1f} min | `{section.sha256[:16]}…` |")
    return "\n".join(lines)


def sources_table(versions):
    lines = ["| Debian package | Version | Licence | Recordings used |", "|---|---|---|---|"]
    for package, licence, files in programmes.SOURCES:
        lines.append(f"| {package} | {versions.get(package, 'not installed')} | {licence} | {files} |")
    return "\n".join(lines)


HOW_CHOSEN = """Chosen from the settings tried on each programme below: for playlists and speech, the window that evens out
the tracks or speakers most while the gain, once running, jumps by no more than about 4 dB within 0.4 s; for classical
music, the sliding window that keeps the most of the piece's loudness range. The step-test columns are measured on
music.
"""
HOW_MADE = """Made by `scripts/leveling/programmes.py` with ffmpeg from the recordings below, the same way on every run:
each recording is decoded, resampled to 44.1 kHz stereo in 32-bit float and cut at fixed points (`atrim`, exact to
the sample); each track or speaker turn is measured (`ebur128`) and set to its loudness with `volume`, or given its
fixed gain in the step test; the parts are joined with `concat` and converted to 16 bits without dither
(`aresample=osf=s16:dither_method=none`, bit-exact WAV). The same packages on the same machine give the same bytes:
the hashes below let you check.

"""
HOW_MEASURED = """Every programme is 16-bit stereo PCM at 44.1 kHz, and every leveler reads it and writes the same format
(ffmpeg converts its float output to 16 bits without dither; the host counts what it clips). All loudness and level
figures come from ffmpeg: `ebur128` (with true peak) for loudness, `astats` per 100 ms block for levels and gains,
`silencedetect` for the gaps.

- **Loudness**: integrated loudness of the whole output. **Spread**: of the integrated loudness of each track or
  speaker turn, the largest minus the smallest, and the standard deviation.
- **LRA**: ebur128's loudness range. **Short-term 10th / 90th %**: percentiles of the 3 s loudness, every 100 ms
  while the input sounds (blocks above −50 dBFS).
- **Gaps**: the output's level over the stretches where the input stays below −50 dBFS for at least 1 s (between
  tracks, in pauses, in fades), and how much higher that is than the input's there (*silent*: digital zero).
- **Samples at full scale**: 16-bit samples at ±32767 or −32768. **True peak**: ebur128's.
- **Largest gain change in 0.4 s**: the gain of a block is the output's level minus the input's (blocks whose input
  is above −50 dBFS); the largest difference between gains at most 0.4 s apart, over the whole programme and from
  30 s on (once a window's worth of audio has passed: the first is the start, the second the pumping).
- **Step test**: each part's settled gain is the median of its gain over 3 s windows from 25 s to 10 s before the
  part ends (a look-ahead leveler moves before the next step). *Off in the first second*: the largest difference
  from it of the gain over 0.4 s windows in the first second after the step. *Within 1 dB after*: when the gain over
  3 s windows (dated at their middle) last differs from it by more than 1 dB (*never*: still in the settled stretch).
  The step left after settling is the 15 dB step plus the change of the settled gain.
- **Wall time**: of the leveler alone, in the same run as the others, with the speed against real time.
"""
