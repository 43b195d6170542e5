"""The test programmes: real recordings from Debian packages, cut, set to
known levels and joined into 16-bit stereo 44.1 kHz WAV files with ffmpeg.

Every step is deterministic (no dither, fixed cut points, fixed file order),
so the same packages give the same files byte for byte."""

import glob
import os
from dataclasses import dataclass, field

from . import ffmpeg

RATE = 44100
GAMES = "/usr/share/games"
LINCITY = GAMES + "/lincity-ng/music/default/"
WESNOTH = GAMES + "/wesnoth/1.16/data/core/music/"
WARZONE = GAMES + "/warzone2100/music/albums/"
NEVERBALL = GAMES + "/neverball/bgm/"
FILLETS = GAMES + "/fillets-ng/sound/"

PACKAGES = ["lincity-ng-data", "wesnoth-1.16-music", "neverball-data", "warzone2100-music", "fillets-ng-data-cs",
            "fillets-ng-data-nl"]
# Debian package, licence and what was taken, for the page.
SOURCES = [
    ("lincity-ng-data", "GPL-2+", "`music/default/01 - pronobozo - lincity.ogg`, `02 - Robert van Herk - City Blues.ogg`, "
     "`03 - Robert van Herk - Architectural Contemplations.ogg` (electronic, blues, ambient)"),
    ("wesnoth-1.16-music", "GPL-2+", "`traveling_minstrels.ogg`, `love_theme.ogg`, `northerners.ogg` (folk ensemble, "
     "ballad, orchestral), `into_the_shadows.ogg` (orchestral, the dynamic piece)"),
    ("neverball-data", "GPL-2+", "`bgm/track5.ogg` (electronic game music)"),
    ("warzone2100-music", "GPL-2+ (the Aftermath album also CC-BY-SA-3.0)",
     "`original_soundtrack/track2.opus` (synthesiser score), `legacy_soundtrack/track5.opus` (steady electronic, the step test)"),
    ("fillets-ng-data-cs", "GPL-2",
     "the recorded dialogue lines of the game's two fish, `sound/*/cs/*-m-*.ogg` (a woman) and `*-v-*.ogg` (a man)"),
    ("fillets-ng-data-nl", "GPL-2", "the same lines by two other actors in Dutch, `sound/*/nl/*-m-*.ogg` and "
     "`*-v-*.ogg`"),
]


@dataclass
class Piece:
    """A stretch of one recording: from `start` for at most `seconds` (None: to the end)."""
    path: str
    start: float = 0.0
    seconds: float | None = None
    pad: float = 0.0  # digital silence after it, inside the same segment


@dataclass
class Segment:
    """One track, speaker turn or step: pieces joined, then set to a level."""
    name: str
    pieces: list
    lufs: float | None = None  # integrated loudness to set, or
    gain_db: float = 0.0  # a plain gain when lufs is None
    fade_out: float = 0.0  # seconds of fade at the end (for cut tracks)
    gap_after: float = 0.0  # digital silence before the next segment


@dataclass
class Programme:
    key: str
    title: str
    segment_word: str  # "track", "speaker turn", "part"
    segments: list
    description: str
    speech: bool = False
    step: bool = False
    wav: str = ""
    samples: int = 0  # per channel
    bounds: list = field(default_factory=list)  # (name, start s, end s) of each segment's sound


def playlist():
    # A shuffled order; each track is cut at 120 s with a 3 s fade and set so
    # that the eight span 20 LU, the hottest recordings turned down the most.
    tracks = [
        ("Traveling Minstrels", WESNOTH + "traveling_minstrels.ogg", -22),
        ("lincity", LINCITY + "01 - pronobozo - lincity.ogg", -36),
        ("City Blues", LINCITY + "02 - Robert van Herk - City Blues.ogg", -17),
        ("Love Theme", WESNOTH + "love_theme.ogg", -30),
        ("Warzone track 2", WARZONE + "original_soundtrack/track2.opus", -26),
        ("Neverball track 5", NEVERBALL + "track5.ogg", -16),
        ("Architectural Contemplations", LINCITY + "03 - Robert van Herk - Architectural Contemplations.ogg", -33),
        ("Northerners", WESNOTH + "northerners.ogg", -19),
    ]
    segments = [Segment(name, [Piece(path, 0, 120)], lufs=lufs, gap_after=2,
                        fade_out=3 if ffmpeg.duration(path) > 120 else 0)
                for name, path, lufs in tracks]
    return Programme("playlist", "Shuffled playlist", "track", segments,
                     "Eight tracks of seven kinds (folk ensemble, electronic, blues, ballad, synthesiser score, "
                     "ambient, orchestral), each its first 120 s with a 3 s fade-out (shorter tracks whole), "
                     "set to integrated loudness from −16 to −36 LUFS in shuffled order, 2 s of digital "
                     "silence between tracks")


def speaker_lines(language, speaker):
    return sorted(glob.glob(f"{FILLETS}*/{language}/*-{speaker}-*.ogg"))


def speech():
    # Four speakers take turns of at least 30 s, each at a level of their own;
    # within a turn the lines follow in file order with 0.5 s pauses.
    speakers = {
        "Czech woman": (speaker_lines("cs", "m"), -20),
        "Czech man": (speaker_lines("cs", "v"), -31),
        "Dutch woman": (speaker_lines("nl", "m"), -25),
        "Dutch man": (speaker_lines("nl", "v"), -35),
    }
    turns = ["Czech woman", "Czech man", "Dutch woman", "Dutch man",
             "Dutch woman", "Czech woman", "Dutch man", "Czech man"]
    next_line = {name: 0 for name in speakers}
    segments = []
    for name in turns:
        lines, lufs = speakers[name]
        pieces, seconds = [], 0.0
        while seconds < 30:
            path = lines[next_line[name]]
            next_line[name] += 1
            pieces.append(Piece(path, pad=0.5))
            seconds += ffmpeg.duration(path) + 0.5
        segments.append(Segment(name, pieces, lufs=lufs))
    return Programme("speech", "Speech", "speaker turn", segments,
                     "Eight turns of at least 30 s by four speakers (a woman and a man in Czech and in Dutch, "
                     "the game's recorded dialogue lines in file order with 0.5 s pauses), each speaker at a "
                     "level of their own: −20, −31, −25 and −35 LUFS", speech=True)


def orchestral():
    return Programme("orchestral", "Orchestral piece", "piece",
                     [Segment("Into the Shadows", [Piece(WESNOTH + "into_the_shadows.ogg")])],
                     "Wesnoth's “Into the Shadows” (3 min 32 s), whole and unchanged: a quiet opening, "
                     "loud tutti passages, a loudness range of about 17 LU")


def step():
    source = WARZONE + "legacy_soundtrack/track5.opus"
    parts = [("−15 dB", 60, -15), ("0 dB", 150, 0), ("−15 dB again", 240, -15)]
    segments = [Segment(name, [Piece(source, start, 90)], gain_db=gain) for name, start, gain in parts]
    return Programme("step", "Step test", "part", segments,
                     "One steady electronic track (Warzone 2100 legacy track 5, from 1:00 to 5:30) played "
                     "continuously: 90 s at −15 dB, 90 s at 0 dB, 90 s at −15 dB", step=True)


def all_programmes():
    return [playlist(), speech(), orchestral(), step()]


def build(programme, work):
    """Writes the programme's WAV into `work` and fills in its segment bounds."""
    raw = []
    for index, segment in enumerate(programme.segments):
        path = os.path.join(work, f"{programme.key}-segment{index}.wav")
        ffmpeg.join_pieces(segment.pieces, path, RATE)
        raw.append(path)
    gains = []
    for segment, path in zip(programme.segments, raw):
        if segment.lufs is None:
            gains.append(segment.gain_db)
        else:
            gains.append(segment.lufs - ffmpeg.integrated_loudness(path))
    programme.wav = os.path.join(work, f"{programme.key}.wav")
    lengths = ffmpeg.assemble(raw, gains, programme.segments, programme.wav, RATE)
    programme.samples = ffmpeg.samples(programme.wav)
    start = 0.0
    programme.bounds = []
    for segment, seconds in zip(programme.segments, lengths):
        programme.bounds.append((segment.name, start, start + seconds))
        start += seconds + segment.gap_after
    return programme
