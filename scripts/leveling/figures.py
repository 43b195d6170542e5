"""Figures derived from ffmpeg's measurements of an input and an output.
Only arithmetic happens here: every level it starts from is ffmpeg's."""

import math
import statistics
from dataclasses import dataclass

from .ffmpeg import BLOCK

BLOCK_SECONDS = BLOCK / 44100
SOUNDING_DB = -50  # a 100 ms input block below this is left out of gain figures
WINDOW = 4  # blocks: gains over 0.4 s


def percentile(values, share):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    position = share * (len(ordered) - 1)
    low = math.floor(position)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (position - low)


def energy(db):
    return 0.0 if db == float("-inf") else 10 ** (db / 10)


def level(energies):
    total = sum(energies)
    return float("-inf") if total == 0 else 10 * math.log10(total / len(energies))


@dataclass
class Figures:
    integrated: float
    lra: float
    spread: float  # max - min of segment loudness, LU
    spread_sd: float
    segments: list
    short_10: float  # 10th and 90th percentile of short-term loudness, LUFS
    short_90: float
    gap_level: float  # dBFS over the input's silences
    gap_lift: float  # dB, output minus input there
    full_scale: int
    true_peak: float
    pumping: float  # largest gain change within 0.4 s, dB
    steps: list  # for a step programme: StepFigures per step


@dataclass
class StepFigures:
    size: float  # dB, the step in the input
    passed: float  # dB of it left in the output once settled
    first_second: float  # dB, largest gain error in the first second after the step
    settle: float  # seconds until the gain stays within 1 dB of its settled value (inf: never)


def block_gains(inp, out):
    """Gain of each 100 ms block in dB, None where the input block is too quiet to tell."""
    return [o - i if i > SOUNDING_DB and o != float("-inf") else None for i, o in zip(inp.block_rms, out.block_rms)]


def pumping(gains):
    largest = 0.0
    for k in range(len(gains) - WINDOW):
        known = [g for g in gains[k:k + WINDOW + 1] if g is not None]
        if len(known) >= 2:
            largest = max(largest, max(known) - min(known))
    return largest


def window_gains(inp, out, first, last):
    """Gain over each 0.4 s window starting at blocks first..last-WINDOW, in dB."""
    result = []
    for k in range(first, last - WINDOW + 1):
        e_in = sum(energy(v) for v in inp.block_rms[k:k + WINDOW])
        e_out = sum(energy(v) for v in out.block_rms[k:k + WINDOW])
        result.append(10 * math.log10(e_out / e_in) if e_in > 0 and e_out > 0 else None)
    return result


def step_figures(inp, out, bounds):
    steps = []
    blocks = [(round(start / BLOCK_SECONDS), round(end / BLOCK_SECONDS)) for _, start, end in bounds]
    settled = []
    for first, last in blocks:
        tail = [g for g in window_gains(inp, out, last - round(10 / BLOCK_SECONDS), last) if g is not None]
        settled.append(statistics.median(tail))
    for index in range(1, len(blocks)):
        first, last = blocks[index]
        size = (level([energy(v) for v in inp.block_rms[first:last]]) -
                level([energy(v) for v in inp.block_rms[blocks[index - 1][0]:blocks[index - 1][1]]]))
        gains = window_gains(inp, out, first, last)
        errors = [abs(g - settled[index]) if g is not None else 0.0 for g in gains]
        first_second = max(errors[:round((1 - WINDOW * BLOCK_SECONDS) / BLOCK_SECONDS) + 1])
        outside = [k for k, e in enumerate(errors) if e > 1.0]
        if not outside:
            settle = 0.0
        elif outside[-1] >= len(errors) - round(5 / BLOCK_SECONDS):
            settle = float("inf")  # still outside in the segment's last 5 s
        else:
            settle = (outside[-1] + WINDOW) * BLOCK_SECONDS
        steps.append(StepFigures(round(size), round(size) + settled[index] - settled[index - 1], first_second, settle))
    return steps


def figures(inp, out, silences, bounds, step):
    sounding = [k for k, v in enumerate(inp.block_rms) if v > SOUNDING_DB]
    short = [out.short_term[k] for k in sounding if k < len(out.short_term)]
    in_gaps = [k for k in range(len(inp.block_rms))
               if any(start <= k * BLOCK_SECONDS and (k + 1) * BLOCK_SECONDS <= end for start, end in silences)]
    gap_in = level([energy(inp.block_rms[k]) for k in in_gaps]) if in_gaps else float("-inf")
    gap_out = level([energy(out.block_rms[k]) for k in in_gaps]) if in_gaps else float("-inf")
    lift = gap_out - gap_in if gap_in != float("-inf") and gap_out != float("-inf") else 0.0
    loudness = [v for v in out.segments]
    return Figures(out.integrated, out.lra, max(loudness) - min(loudness),
                   statistics.pstdev(loudness) if len(loudness) > 1 else 0.0, loudness,
                   percentile(short, 0.10), percentile(short, 0.90), gap_out, lift, out.full_scale, out.true_peak,
                   pumping(block_gains(inp, out)), step_figures(inp, out, bounds) if step else [])
