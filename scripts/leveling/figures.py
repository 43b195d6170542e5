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
    pumping_settled: float  # the same from 30 s on, once the leveler has a window's worth of audio
    steps: list  # for a step programme: StepFigures per step


@dataclass
class StepFigures:
    passed: float  # dB of the step in the input (rounded to whole dB) left in the output once settled
    first_second: float  # dB, largest gain error in the first second after the step
    settle: float  # seconds until the gain stays within 1 dB of its settled value (inf: never)


def block_gains(inp, out):
    """Gain of each 100 ms block in dB, None where the input block is too quiet to tell."""
    return [o - i if i > SOUNDING_DB and o != float("-inf") else None for i, o in zip(inp.block_rms, out.block_rms)]


def pumping(gains, skip=0):
    """The largest gain change within 0.4 s, from block `skip` on."""
    largest = 0.0
    for k in range(skip, len(gains) - WINDOW):
        known = [g for g in gains[k:k + WINDOW + 1] if g is not None]
        if len(known) >= 2:
            largest = max(largest, max(known) - min(known))
    return largest


def window_gains(inp, out, first, last, size):
    """Gain over each window of `size` blocks starting at blocks first..last-size, in dB."""
    result = []
    for k in range(first, last - size + 1):
        e_in = sum(energy(v) for v in inp.block_rms[k:k + size])
        e_out = sum(energy(v) for v in out.block_rms[k:k + size])
        result.append(10 * math.log10(e_out / e_in) if e_in > 0 and e_out > 0 else None)
    return result


def blocks(seconds):
    return round(seconds / BLOCK_SECONDS)


SETTLED = (25, 10)  # the settled gain: its median from 25 s to 10 s before the part's end
SETTLING_WINDOW = 30  # blocks: the gain over 3 s, like short-term loudness, so that the music's own swings average out


def step_figures(inp, out, bounds):
    """Figures of each step between the parts. A look-ahead leveler moves before a step,
    so the gain is taken as settled from 25 s to 10 s before its part ends, and the
    10 s before a step are left out."""
    steps = []
    parts = [(blocks(start), blocks(end)) for _, start, end in bounds]
    settled = []
    for first, last in parts:
        window = window_gains(inp, out, last - blocks(SETTLED[0]), last - blocks(SETTLED[1]), SETTLING_WINDOW)
        settled.append(statistics.median(g for g in window if g is not None))
    for index in range(1, len(parts)):
        first, last = parts[index]
        before = parts[index - 1]
        size = (level([energy(v) for v in inp.block_rms[first:last]]) -
                level([energy(v) for v in inp.block_rms[before[0]:before[1]]]))
        early = window_gains(inp, out, first, first + blocks(1), WINDOW)
        first_second = max(abs(g - settled[index]) for g in early if g is not None)
        gains = window_gains(inp, out, first, last - blocks(SETTLED[1]), SETTLING_WINDOW)
        outside = [k for k, g in enumerate(gains) if g is not None and abs(g - settled[index]) > 1.0]
        if not outside:
            settle = 0.0
        elif outside[-1] >= len(gains) - blocks(SETTLED[0] - SETTLED[1]):
            settle = float("inf")  # still outside where it should have settled
        else:
            settle = (outside[-1] + SETTLING_WINDOW / 2) * BLOCK_SECONDS  # dated at the window's middle
        steps.append(StepFigures(round(size) + settled[index] - settled[index - 1], first_second, settle))
    return steps


def figures(inp, out, silences, bounds, step):
    sounding = [k for k, v in enumerate(inp.block_rms) if v > SOUNDING_DB]
    short = [out.short_term[k] for k in sounding if k < len(out.short_term)]
    in_gaps = [k for k in range(len(inp.block_rms))
               if any(start <= k * BLOCK_SECONDS and (k + 1) * BLOCK_SECONDS <= end for start, end in silences)]
    gap_in = level([energy(inp.block_rms[k]) for k in in_gaps]) if in_gaps else float("-inf")
    gap_out = level([energy(out.block_rms[k]) for k in in_gaps]) if in_gaps else float("-inf")
    lift = gap_out - gap_in if gap_in != float("-inf") and gap_out != float("-inf") else 0.0
    loudness = out.segments
    return Figures(out.integrated, out.lra, max(loudness) - min(loudness),
                   statistics.pstdev(loudness) if len(loudness) > 1 else 0.0, loudness,
                   percentile(short, 0.10), percentile(short, 0.90), gap_out, lift, out.full_scale, out.true_peak,
                   pumping(block_gains(inp, out)), pumping(block_gains(inp, out), blocks(30)),
                   step_figures(inp, out, bounds) if step else [])
