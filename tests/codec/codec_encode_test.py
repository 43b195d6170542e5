#!/usr/bin/env python3
"""level_codec serve's own encoding of level.sh's encoder commands beside the
same command run by ffmpeg: for each case a leveled-like WAV stream comes
back from the stand-in host (fake_host.py) and is encoded in-process; the
same stream is piped into the ffmpeg command itself; the two files must be
the same bytes (but for an Ogg stream's random serial number). Then one
file's run, level_codec encode, beside the same command, and failures: a
full disk, at the end and in the middle, and a missing IN.
Usage: codec_encode_test.py LEVEL_CODEC FAKE_HOST FIXTURES WORK_FOLDER"""
import os
import re
import shutil
import subprocess
import sys

codec, fake_host, make_fixtures, work = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
music = os.path.join(work, "music")
subprocess.run([make_fixtures, music], check=True, stdout=subprocess.DEVNULL)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def path(name):
    return os.path.join(work, name)


def ffmpeg_wav(source, name, *options):
    """A WAV stream as the host writes one: ffmpeg's, to a pipe (sizes unknown)."""
    with open(path(name), "wb") as out:
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + source, "-map", "0:a:0", *options,
                        "-f", "wav", "pipe:1"], stdout=out, check=True)
    return path(name)


def encoder_argv(source, out, cover=None, tags="1", quality=()):
    """The encoder command as level.sh builds it."""
    argv = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-thread_queue_size", "4096", "-f", "wav", "-i", "pipe:0",
            "-i", "file:" + source, "-map", "0:a"]
    if cover is not None:
        argv += ["-map", "1:%d" % cover, "-c:v", "copy", "-disposition:v:0", "attached_pic"]
    return argv + ["-map_metadata", tags, *quality, "file:" + out]


class Serve:
    def __init__(self):
        # No ffmpeg program on its PATH: whatever it encodes, it encodes itself.
        os.makedirs(path("no programs"), exist_ok=True)
        self.process = subprocess.Popen([codec, "serve", "--", sys.executable, fake_host], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=dict(os.environ, PATH=path("no programs")))

    def level(self, name, wav, argv):
        """The host hands `wav` back as its output; `argv` encodes it."""
        fields = ["level", "", path(name + ".log"), "", path(name + ".encoder.log"), "2", wav, "-", *argv]
        self.process.stdin.write(b"".join(field.encode() + b"\0" for field in fields) + b"\0")
        self.process.stdin.flush()
        return self.process.stdout.readline().decode()

    def end(self):
        self.process.stdin.close()
        return self.process.wait()


def ogg_without_serials(data):
    """An Ogg file with each page's stream serial number and checksum zeroed:
    the muxer draws the serial number at random, so two of ffmpeg's own runs
    differ there and nowhere else."""
    pages, at = bytearray(data), 0
    while at + 27 <= len(pages) and pages[at:at + 4] == b"OggS":
        segments = pages[at + 26]
        pages[at + 14:at + 18] = pages[at + 22:at + 26] = bytes(4)
        at += 27 + segments + sum(pages[at + 27:at + 27 + segments])
    return bytes(pages) if at == len(pages) else data


def same_encoding(ours, theirs):
    with open(ours, "rb") as a, open(theirs, "rb") as b:
        ours, theirs = a.read(), b.read()
    return ogg_without_serials(ours) == ogg_without_serials(theirs)


def run_ffmpeg(wav, argv, log):
    with open(wav, "rb") as stream, open(log, "wb") as errors:
        return subprocess.run(argv, stdin=stream, stderr=errors).returncode


pictured = os.path.join(music, "tagged, pictured.flac")
surround = os.path.join(music, "surround.flac")
plain = os.path.join(music, "plain.wav")
mono = os.path.join(music, "mono.mp3")
vorbis = os.path.join(music, "stream-tags.ogg")
aac = os.path.join(music, "aac.m4a")
float_from_pictured = ffmpeg_wav(pictured, "pictured.f32.wav", "-c:a", "pcm_f32le")
float_from_surround = ffmpeg_wav(surround, "surround.f32.wav", "-c:a", "pcm_f32le")
float_from_vorbis = ffmpeg_wav(vorbis, "vorbis.f32.wav", "-c:a", "pcm_f32le")
with open(float_from_pictured, "rb") as stream:
    header = stream.read(4096)
with open(path("no samples.wav"), "wb") as out:
    out.write(header[:header.index(b"data") + 8])
# name, the host's output, IN, options as level.sh gives them
cases = [
    ("16-bit FLAC, cover and tags", float_from_pictured, pictured, "flac", dict(cover=1, quality=["-sample_fmt", "s16"])),
    ("24-bit 6-channel FLAC", float_from_surround, surround, "flac", {}),
    ("24-bit WAV into FLAC", ffmpeg_wav(surround, "surround.s24.wav", "-c:a", "pcm_s24le"), surround,
     "flac", {}),
    ("FLAC of no samples", path("no samples.wav"), pictured, "flac", dict(cover=1, quality=["-sample_fmt", "s16"])),
    ("16-bit WAV into FLAC", ffmpeg_wav(plain, "plain.s16.wav"), plain, "flac", dict(quality=["-sample_fmt", "s16"])),
    ("6 channels mixed down into MP3, -q:a", float_from_surround, surround, "mp3", dict(quality=["-q:a", "2"])),
    ("MP3 with cover and tags, -b:a", float_from_pictured, pictured, "mp3", dict(cover=1, quality=["-b:a", "192k"])),
    ("MP3 from an MP3, its bitrate", ffmpeg_wav(mono, "mono.f32.wav", "-c:a", "pcm_f32le"), mono, "mp3",
     dict(quality=["-b:a", "128000"])),
    ("Ogg Vorbis, the stream's tags", float_from_vorbis, vorbis, "ogg",
     dict(tags="1:s:a:0", quality=["-c:a", "libvorbis", "-q:a", "6"])),
    ("Ogg Vorbis as .oga, the file's tags, -b:a", float_from_pictured, pictured, "oga",
     dict(quality=["-c:a", "libvorbis", "-b:a", "112000"])),
    ("Opus at 44.1 kHz resampled", float_from_vorbis, vorbis, "opus", dict(tags="1:s:a:0", quality=["-b:a", "160k"])),
    ("Opus, 6 channels", float_from_surround, surround, "opus", dict(quality=["-b:a", "160k"])),
    ("M4A with cover and tags", float_from_pictured, pictured, "m4a", dict(cover=1, quality=["-c:a", "aac", "-b:a", "256k"])),
    ("M4A, 6 channels", float_from_surround, surround, "m4a", dict(quality=["-c:a", "aac", "-b:a", "256k"])),
    ("AAC from an AAC", ffmpeg_wav(aac, "aac.f32.wav", "-c:a", "pcm_f32le"), aac, "aac",
     dict(quality=["-c:a", "aac", "-b:a", "128000"])),
]

serve = Serve()
for number, (name, wav, source, extension, options) in enumerate(cases):
    ours, theirs = path("%d.ours.%s" % (number, extension)), path("%d.ffmpeg.%s" % (number, extension))
    answer = serve.level(str(number), wav, encoder_argv(source, ours, **options))
    status = run_ffmpeg(wav, encoder_argv(source, theirs, **options), path("%d.ffmpeg.log" % number))
    with open(path("%d.encoder.log" % number)) as log:
        said = log.read()
    check(status == 0, "%s: ffmpeg exits %d" % (name, status))
    check(answer == "0 0 0\n" and said == "", "%s: answer %r, encoder log %r" % (name, answer, said))
    check(same_encoding(ours, theirs), "%s: not ffmpeg's bytes" % name)

# One file's run encodes through `level_codec encode`, the WAV from a pipe,
# as ffmpeg's command does: in-process where it takes the command (no ffmpeg
# on its PATH then), else by that command run as the program. The 40-s WAV
# is more than the encoder reads ahead; a WAV that ends mid-sample is
# encoded to its last whole one, one that ends in its header is refused.
def without_addresses(text):
    return re.sub(rb" @ 0x[0-9a-f]+\]", b"]", text)


def through_pipe(wav, argv, env=None):
    with subprocess.Popen(["cat", wav], stdout=subprocess.PIPE) as feeder:
        done = subprocess.run(argv, stdin=feeder.stdout, stderr=subprocess.PIPE, env=env)
    return done.returncode, without_addresses(done.stderr)


no_programs = dict(os.environ, PATH=path("no programs"))
os.symlink("/dev/full", path("full.flac"))
with open(path("forty seconds.wav"), "wb") as out:
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=40", "-ac", "2",
                    "-c:a", "pcm_f32le", "-f", "wav", "pipe:1"], stdout=out, check=True)
with open(float_from_pictured, "rb") as whole, open(path("mid-sample.wav"), "wb") as cut, \
        open(path("mid-header.wav"), "wb") as header_only:
    data = whole.read()
    cut.write(data[:len(data) // 2 + 3])
    header_only.write(data[:40])
# name, WAV, IN, extension, options, PATH
for name, wav, source, extension, options, env in [
        ("16-bit FLAC, cover and tags", float_from_pictured, pictured, "flac",
         dict(cover=1, quality=["-sample_fmt", "s16"]), no_programs),
        ("MP3 with cover and tags, -b:a", float_from_pictured, pictured, "mp3",
         dict(cover=1, quality=["-b:a", "192k"]), no_programs),
        ("40 s of FLAC", path("forty seconds.wav"), pictured, "flac", {}, no_programs),
        ("a WAV that ends mid-sample", path("mid-sample.wav"), pictured, "flac", {}, no_programs),
        ("a WAV that ends in its header", path("mid-header.wav"), pictured, "flac", {}, no_programs),
        ("WavPack, by the ffmpeg program", float_from_pictured, pictured, "wv", {}, None)]:
    ours, theirs = path("%s.alone.%s" % (name, extension)), path("%s.ffmpeg.%s" % (name, extension))
    status, said = through_pipe(wav, [codec, "encode", "--", *encoder_argv(source, ours, **options)], env)
    expected_status, expected = through_pipe(wav, encoder_argv(source, theirs, **options))
    # ffmpeg's first line, what level.sh shows (ffmpeg 7 words the later
    # ones otherwise), and its failing or not (where ffmpeg 5 exits 1, as
    # level_codec does, ffmpeg 7 exits 183).
    first_line = lambda text: text.split(b"\n")[0]
    check((status == 0) == (expected_status == 0) and status in (0, 1, expected_status) and
          first_line(said) == first_line(expected) and
          (status != 0 or same_encoding(ours, theirs)) and (status == 0 or not os.path.exists(ours)),
          "%s through level_codec encode: exit %d, %r; ffmpeg's %d, %r" % (name, status, said, expected_status, expected))
# A full disk gives the system's reason and exit status 1 (where ffmpeg's
# program exits 0 at its trailer), the rest of the WAV left unread.
for name, wav in [("a full disk at the end", float_from_pictured), ("a full disk mid-file", path("forty seconds.wav"))]:
    status, said = through_pipe(wav, [codec, "encode", "--", *encoder_argv(pictured, path("full.flac"))], no_programs)
    check(status == 1 and said.split(b"\n")[0].endswith(b": No space left on device"),
          "%s through level_codec encode: exit %d, %r" % (name, status, said))
# An argv of any other shape runs as itself, a missing program as a shell's.
for name, argv, expected_status, expected in [
        ("another command", ["cp", "/dev/stdin", path("copied.wav")], 0, b""),
        ("a missing program", [path("no programs/ffmpeg"), "-i", "pipe:0", path("x.flac")], 127,
         b"level_codec: cannot start " + path("no programs/ffmpeg").encode() + b": No such file or directory\n")]:
    status, said = through_pipe(float_from_pictured, [codec, "encode", "--", *argv])
    check(status == expected_status and said == expected, "%s through level_codec encode: exit %d, %r" % (name, status, said))
check(same_encoding(path("copied.wav"), float_from_pictured), "another command gets the WAV as it came")

# Failures: ffmpeg's first words (what level.sh shows), exit status 1 (ffmpeg's
# own exits 0 where only its trailer and close fail, a full disk's file lost),
# and the host's output still read to its end so that the next file is in step.
with open(path("ten seconds.wav"), "wb") as out:
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=10", "-ac", "2",
                    "-c:a", "pcm_f32le", "-f", "wav", "pipe:1"], stdout=out, check=True)
ten_seconds = path("ten seconds.wav")
for name, wav, source, out, reason in [
        ("a full disk at the end", float_from_pictured, pictured, path("full.flac"), "Error writing trailer"),
        ("a full disk mid-file", ten_seconds, pictured, path("full.flac"), "av_interleaved_write_frame()"),
        ("a missing IN", float_from_pictured, path("missing.flac"), path("none.flac"), "file:")]:
    answer = serve.level(name, wav, encoder_argv(source, out))
    run_ffmpeg(wav, encoder_argv(source, out), path(name + ".ffmpeg.log"))
    with open(path(name + ".encoder.log")) as ours, open(path(name + ".ffmpeg.log")) as theirs:
        said, expected = ours.read().splitlines(), theirs.read().splitlines()
    # ffmpeg 5's first line (ffmpeg 7 words it otherwise, with the same
    # system's reason), and no more lines than ffmpeg's: the failure ends the
    # encoding as it ends ffmpeg's.
    reason_of = lambda line: line.rsplit(": ", 1)[-1]
    check(answer == "0 0 1\n" and said[:1] and said[0].startswith(reason) and expected[:1] and
          reason_of(said[0]) == reason_of(expected[0]) and len(said) <= len(expected),
          "%s: answer %r, encoder log %r, ffmpeg's %r" % (name, answer, said, expected))
check(not os.path.exists(path("none.flac")), "a failed command writes no OUT")
answer = serve.level("after", float_from_pictured, encoder_argv(pictured, path("after.flac")))
check(answer == "0 0 0\n", "the next file after failures: %r" % answer)
check(serve.end() == 0, "serve's exit at the end of its input")

print("encode: %d failure(s)" % len(failures) if failures else "every encoding is ffmpeg's, byte for byte")
sys.exit(1 if failures else 0)
