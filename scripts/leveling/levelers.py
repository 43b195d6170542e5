"""The levelers compared: ours (the real DLL in our host under Wine) with the
settings to try, and what people would use instead, each with its defaults.
Every one reads the programme's 16-bit WAV and writes a 16-bit WAV."""

import concurrent.futures
import os
import queue
import subprocess
import time
from dataclasses import dataclass, field

DEFAULTS = {"target": 30, "cutoff": 10, "window": 1000, "mode": "sliding"}


@dataclass(frozen=True)
class Settings:
    target: int = 30
    cutoff: int = 10
    window: int = 1000
    mode: str = "sliding"

    def options(self):
        return ["--target", str(self.target), "--cutoff", str(self.cutoff), "--window", str(self.window),
                "--mode", self.mode]

    def label(self):
        changed = [f"{name} {getattr(self, name)}" for name in DEFAULTS if getattr(self, name) != DEFAULTS[name]]
        return "defaults" if not changed else ", ".join(changed)


@dataclass
class Leveler:
    key: str
    label: str
    ours: Settings | None = None
    command: list = field(default_factory=list)  # with IN and OUT in place, for the others


def ours(settings):
    key = "orlix-" + "-".join(f"{k[0]}{getattr(settings, k)}" for k in DEFAULTS)
    return Leveler(key, f"dsp_orlix, {settings.label()}", ours=settings)


def comparators(speech):
    """The untouched input first, then the others' levelers as a user would type them."""
    result = [
        Leveler("input", "input (untouched)", command=[]),
        Leveler("sox", "sox gain -n (static, peak to 0 dBFS)", command=["sox", "-D", "IN", "OUT", "gain", "-n"]),
        Leveler("dynaudnorm", "ffmpeg dynaudnorm", command=_ffmpeg("dynaudnorm")),
        # loudnorm works at 192 kHz and leaves the channel layout open.
        Leveler("loudnorm", "ffmpeg loudnorm (one pass)",
                command=_ffmpeg("loudnorm,aresample=44100,aformat=channel_layouts=stereo")),
        Leveler("volnorm", "MPlayer volnorm", command=_mplayer("volnorm")),
        Leveler("volnorm2", "MPlayer volnorm=2", command=_mplayer("volnorm=2")),
    ]
    if speech:
        result += [Leveler("speechnorm", "ffmpeg speechnorm", command=_ffmpeg("speechnorm")),
                   Leveler("speechnorm-e6", "ffmpeg speechnorm=e=6.25:r=0.00001:l=1",
                           command=_ffmpeg("speechnorm=e=6.25:r=0.00001:l=1"))]
    return result


def _ffmpeg(filters):
    return ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-i", "IN", "-af", filters,
            "-c:a", "pcm_s16le", "-fflags", "+bitexact", "-flags:a", "+bitexact", "-y", "OUT"]


def _mplayer(filters):
    return ["mplayer", "-really-quiet", "-nolirc", "-noconsolecontrols", "-nocache", "-vo", "null", "-vc", "null",
            "-ao", "pcm:fast:waveheader:file=OUT", "-af", filters, "IN"]


class Host:
    """host.exe under Wine; `level` runs one file through the DLL with the given settings.
    Each concurrent run gets a Wine prefix of its own: runs sharing one prefix
    share one wineserver, which the host's window-system calls keep busy."""

    def __init__(self, root, build, work, jobs):
        self.runner = os.path.join(root, "cmake/wine-run.sh")
        self.program = os.path.join(build, "bin/host.exe")
        prefixes = [os.path.join(work, f"wineprefix-{index}") for index in range(jobs)]
        # The first program in a new prefix sets it up, which takes seconds: do
        # that for every prefix now, so that no wall time below includes it.
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            usage = list(pool.map(lambda prefix: self._run_in(prefix, ["--help"]), prefixes))[0]
        self.prefixes = queue.Queue()
        for prefix in prefixes:
            self.prefixes.put(prefix)
        # The meter changes nothing in the audio; leave it out where the host allows.
        self.extra = ["--no-meter"] if "--no-meter" in usage.stdout else []
        self.with_meter = not self.extra

    def _run_in(self, prefix, args):
        return subprocess.run([self.runner, prefix, self.program, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)

    def _run(self, args):
        prefix = self.prefixes.get()
        try:
            return self._run_in(prefix, args)
        finally:
            self.prefixes.put(prefix)

    def level(self, settings, wav, out):
        plot = out[:-4] + ".svg"
        result = self._run(["level", "Z:" + wav, "Z:" + out, *settings.options(), *self.extra, "--plot", "Z:" + plot])
        if result.returncode != 0 or not os.path.exists(out):
            raise RuntimeError("host.exe level failed:\n" + result.stdout[-3000:])


def run(leveler, host, wav, out):
    """Levels `wav` into `out`; returns the wall time in seconds (0 for the untouched input)."""
    if leveler.key == "input":
        return wav, 0.0
    began = time.monotonic()
    if leveler.ours:
        host.level(leveler.ours, wav, out)
    else:
        command = [out if a == "OUT" else wav if a == "IN" else a.replace("OUT", out) for a in leveler.command]
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                stdin=subprocess.DEVNULL)
        if result.returncode != 0 or not os.path.exists(out):
            raise RuntimeError(" ".join(command) + " failed:\n" + result.stdout[-3000:])
    return out, time.monotonic() - began

