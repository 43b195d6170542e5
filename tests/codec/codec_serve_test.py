#!/usr/bin/env python3
"""level_codec serve with a stand-in host (fake_host.py): files decoded into
the host and its output into an encoder, a host that reads and writes files
itself, an encoder that stops at once, a file that does not decode, a host
stopped in the middle of a file, a log that cannot be made, and what the
children inherit.
Usage: codec_serve_test.py LEVEL_CODEC FAKE_HOST WORK_FOLDER"""
import os
import shutil
import subprocess
import sys

codec, fake_host, work = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def path(name):
    return os.path.join(work, name)


def read(name):
    with open(path(name), "rb") as f:
        return f.read()


music = path("tone.wav")
subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                "-ac", "2", music], check=True)
with open(path("notes.txt"), "w") as f:
    f.write("not audio\n")
decoded = subprocess.run([codec, "decode", music], stdout=subprocess.PIPE, check=True).stdout
# An encoder that notes what it inherited, then keeps its input.
encoder = [sys.executable, "-c",
           "import os, shutil, sys\n"
           "inherited = 'descriptors %s, own session %s' % ("
           "','.join(sorted(os.listdir('/proc/self/fd'), key=int)[:-1]), os.getsid(0) == os.getpid())\n"
           "with open(sys.argv[1], 'w') as facts: facts.write(inherited)\n"
           "with open(sys.argv[2], 'wb') as out: shutil.copyfileobj(sys.stdin.buffer, out)\n"]


class Serve:
    def __init__(self):
        # A descriptor beyond the standard three, which no child may inherit.
        self.extra = os.open(music, os.O_RDONLY)
        self.process = subprocess.Popen([codec, "serve", "--", sys.executable, fake_host], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, pass_fds=(self.extra,))

    def ask(self, *fields):
        self.process.stdin.write(b"".join(field.encode() + b"\0" for field in fields) + b"\0")
        self.process.stdin.flush()
        return self.process.stdout.readline().decode()

    def level(self, name, decode, host, encoder_argv=()):
        return self.ask("level", decode, path(name + ".log"), path(name + ".decoder.log"), path(name + ".encoder.log"),
                        str(len(host)), *host, *encoder_argv)

    def end(self):
        self.process.stdin.close()
        status = self.process.wait()
        os.close(self.extra)
        return status


serve = Serve()
probed = subprocess.run([codec, "probe", music], stdout=subprocess.PIPE, text=True, check=True).stdout
check(serve.ask("probe", music) == probed, "probe request answers as level_codec probe")

# Decoded into the host, its output through the encoder.
answer = serve.level("streamed", music, ["-", "-"], encoder + [path("streamed.facts"), path("streamed.out")])
check(answer == "0 0 0\n", "streamed file's answer: %r" % answer)
check(read("streamed.out") == decoded, "the encoder gets the decoded bytes back through the host")
log = read("streamed.log").decode()
check(log == "leveled %d bytes (descriptors 0,1,2, SIGINT default)\n" % len(decoded),
      "the host's lines in LOG, without the marker, and what the host inherited: %r" % log)
facts = read("streamed.facts").decode()
check(facts == "descriptors 0,1,2, own session True", "what the encoder inherited: %r" % facts)

# The host reads and writes the files itself, and says its code for the file.
answer = serve.level("files", "", [music, path("files.out"), "code", "1"])
check(answer == "0 1 0\n", "file-to-file answer: %r" % answer)
check(read("files.out") == read("tone.wav"), "the host's own output file")

# An encoder that reads nothing: its status, and the host's output dropped so the next file is in step.
answer = serve.level("stopped_encoder", music, ["-", "-"], ["sh", "-c", "exit 3"])
check(answer == "0 0 3\n", "answer with an encoder exiting 3: %r" % answer)
answer = serve.level("after", music, ["-", path("after.out")])
check(answer == "0 0 0\n" and read("after.out") == decoded, "the next file after the stopped encoder: %r" % answer)

# A file that does not decode: the host still gets its end frame.
answer = serve.level("undecodable", path("notes.txt"), ["-", path("undecodable.out")])
check(answer == "1 0 0\n", "answer for a file that does not decode: %r" % answer)
said = read("undecodable.decoder.log").decode()
check(said == path("notes.txt") + ": Invalid data found when processing input\n", "the decoder's words: %r" % said)
check(read("undecodable.out") == b"", "the host got no audio for it")
# A log that cannot be made: the file fails before the host hears of it, and the next one is in step.
answer = serve.ask("level", music, path("missing/folder.log"), path("missing.decoder.log"), "", "2", "-", path("x.out"))
check(answer == "0 1 0\n", "answer where LOG cannot be made: %r" % answer)
answer = serve.level("after_missing", "", [music, path("after_missing.out")])
check(answer == "0 0 0\n" and read("after_missing.out") == read("tone.wav"), "the file after: %r" % answer)
check(serve.end() == 0, "serve's exit at the end of its input")

# A host stopped (Ctrl-C) in the middle of a file, while the decoder is still writing.
serve = Serve()
answer = serve.level("interrupted", music, ["-", "-", "die", "130"], ["sh", "-c", "cat >/dev/null"])
check(answer == "0 130 0\n", "answer when the host stops mid-file: %r" % answer)
check(serve.process.wait() == 130, "serve exits with the stopped host's status")
serve.end()

print("serve: %d failure(s)" % len(failures) if failures else "serve answers every request as it should")
sys.exit(1 if failures else 0)
