"""ffmpeg as the builder of the programmes and as the one measuring
instrument: every loudness, peak and level figure comes from its ebur128
(with true peak), astats and silencedetect filters."""

import os
import re
import subprocess
from dataclasses import dataclass

BLOCK = 4410  # samples of one measuring block: 100 ms at 44.1 kHz
FULL_SCALE = "32767/32768"  # the largest 16-bit magnitude as ffmpeg's float sees it


def run(args):
    result = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-nostats", *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise RuntimeError("ffmpeg " + " ".join(args) + " failed:\n" + result.stderr[-3000:])
    return result.stderr


def samples(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0",
                          "-show_entries", "stream=duration_ts", "-of", "csv=p=0", path],
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    return int(out.strip().split(",")[0])


def duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    return float(out)


def stereo_float(rate):
    # Mono lines become two equal channels at the same level; the level is set afterwards anyway.
    return f"aresample={rate},aformat=sample_fmts=flt:channel_layouts=stereo"


def join_pieces(pieces, out, rate):
    """Decodes the pieces, cuts them exactly (atrim counts samples), and joins them as 32-bit float."""
    inputs, chains = [], []
    for index, piece in enumerate(pieces):
        inputs += ["-i", piece.path]
        trim = f"atrim=start={piece.start}" + (f":duration={piece.seconds}" if piece.seconds else "")
        pad = f",apad=pad_dur={piece.pad}" if piece.pad else ""
        chains.append(f"[{index}:a]{trim},asetpts=PTS-STARTPTS,{stereo_float(rate)}{pad}[p{index}]")
    joined = "".join(f"[p{i}]" for i in range(len(pieces)))
    graph = ";".join(chains) + f";{joined}concat=n={len(pieces)}:v=0:a=1[out]"
    run([*inputs, "-filter_complex", graph, "-map", "[out]", "-c:a", "pcm_f32le", "-y", out])


def integrated_loudness(path):
    return summary(run(["-i", path, "-af", "ebur128=peak=true", "-f", "null", "-"]), "Parsed_ebur128_0")["I"]


def assemble(raw, gains, segments, out, rate):
    """Sets each segment to its gain, fades and spaces them, and writes 16-bit PCM without dither."""
    inputs, chains, lengths = [], [], []
    for index, (path, gain, segment) in enumerate(zip(raw, gains, segments)):
        inputs += ["-i", path]
        seconds = samples(path) / rate
        lengths.append(seconds)
        chain = f"[{index}:a]volume={gain:.4f}dB:precision=double"
        if segment.fade_out:
            chain += f",afade=t=out:st={seconds - segment.fade_out:.6f}:d={segment.fade_out}"
        if segment.gap_after:
            chain += f",apad=pad_dur={segment.gap_after}"
        chains.append(chain + f"[s{index}]")
    joined = "".join(f"[s{i}]" for i in range(len(raw)))
    graph = (";".join(chains) + f";{joined}concat=n={len(raw)}:v=0:a=1,"
             "aresample=osf=s16:dither_method=none[out]")
    run([*inputs, "-filter_complex", graph, "-map", "[out]", "-c:a", "pcm_s16le", "-fflags", "+bitexact",
         "-flags:a", "+bitexact", "-y", out])
    return lengths


_SUMMARY = re.compile(r"^\[(\S+) @ [^\]]*\] Summary:\n(.*?)(?=^\[|\Z)", re.M | re.S)


def summary(log, name):
    """The last ebur128 summary printed by filter instance `name` (the first one printed
    comes from ffmpeg's trial set-up of the graph, before any audio)."""
    found = None
    for match in _SUMMARY.finditer(log):
        if match.group(1) == name:
            found = match.group(2)
    if found is None:
        raise RuntimeError(f"no ebur128 summary from {name}")

    def value(label):
        match = re.search(rf"^\s*{label}:\s*(-?[\d.]+|-inf)", found, re.M)
        return float(match.group(1)) if match else float("nan")
    return {"I": value("I"), "LRA": value("LRA"), "true_peak": value("Peak")}


def _series(path, key):
    values = []
    with open(path) as file:
        for line in file:
            if line.startswith(key + "="):
                text = line.split("=", 1)[1].strip()
                values.append(float("-inf") if text == "-inf" else float(text))
    return values


@dataclass
class Measurement:
    integrated: float  # LUFS
    lra: float  # LU
    true_peak: float  # dBTP
    segments: list  # integrated loudness of each segment, LUFS
    short_term: list  # short-term loudness every 100 ms, LUFS
    block_rms: list  # RMS level of each 100 ms block, dBFS
    full_scale: int  # samples at full scale


def measure(wav, bounds, length, work, tag):
    """Everything about one file in one ffmpeg run. `length` (samples) is the
    programme's: outputs a few samples longer or shorter are cut or padded so
    that the blocks of every output line up with the input's."""
    names = {"S": os.path.join(work, tag + ".short"), "rms": os.path.join(work, tag + ".rms"),
             "fs": os.path.join(work, tag + ".fs")}
    branches = [
        f"ebur128@whole=peak=true:metadata=1,ametadata=print:key=lavfi.r128.S:file={names['S']},anullsink",
        f"astats=metadata=1:reset=1:measure_perchannel=none:measure_overall=RMS_level,"
        f"ametadata=print:key=lavfi.astats.Overall.RMS_level:file={names['rms']},anullsink",
        # 1 where a sample is at full scale, else 0: each block's mean times its size counts them.
        f"aeval=exprs=gte(abs(val(ch))\\,{FULL_SCALE}):c=same,"
        f"astats=metadata=1:reset=1:measure_perchannel=DC_offset:measure_overall=none,"
        f"ametadata=print:file={names['fs']},anullsink",
    ]
    for index, (_, start, end) in enumerate(bounds):
        branches.append(f"atrim=start={start:.6f}:end={end:.6f},ebur128@segment{index}=peak=true,anullsink")
    labels = [f"[b{i}]" for i in range(len(branches))]
    graph = (f"[0:a]apad=whole_len={length},atrim=end_sample={length},asetnsamples=n={BLOCK}:p=0,"
             f"asplit={len(branches)}{''.join(labels)};" +
             ";".join(label + branch for label, branch in zip(labels, branches)))
    log = run(["-i", wav, "-filter_complex", graph, "-f", "null", "-"])
    whole = summary(log, "ebur128@whole")
    full_scale = sum(_series(names["fs"], "lavfi.astats.1.DC_offset")) + sum(
        _series(names["fs"], "lavfi.astats.2.DC_offset"))
    return Measurement(whole["I"], whole["LRA"], whole["true_peak"],
                       [summary(log, f"ebur128@segment{i}")["I"] for i in range(len(bounds))],
                       _series(names["S"], "lavfi.r128.S"), _series(names["rms"], "lavfi.astats.Overall.RMS_level"),
                       round(full_scale * BLOCK))


def silences(wav, noise_db=-50, minimum=1.0):
    """(start, end) of every stretch quieter than noise_db for at least `minimum` seconds."""
    log = run(["-i", wav, "-af", f"silencedetect=noise={noise_db}dB:d={minimum}", "-f", "null", "-"])
    starts = [float(v) for v in re.findall(r"silence_start: (-?[\d.]+)", log)]
    ends = [float(v) for v in re.findall(r"silence_end: ([\d.]+)", log)]
    if len(ends) < len(starts):
        ends.append(float("inf"))
    return list(zip(starts, ends))
