#!/usr/bin/env python3
"""A stand-in for `host.exe batch`, the host side of level_codec serve's
contract. Per request (mode, IN, OUT, options) it takes the input (frames
after the request, or the file IN), hands it back unchanged (frames, or the
file OUT), says one line and the end marker with its code for the file.
Options: "code N" (the code for the file), "die N" (exit N at once after the
request, as a stopped host does). Its first line also says what it inherited:
its descriptors and whether SIGINT is ignored."""
import os
import signal
import struct
import sys

stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
inherited = "descriptors %s, SIGINT %s" % (
    ",".join(sorted(os.listdir("/proc/self/fd"), key=int)[:-1]),  # less listdir's own
    "ignored" if signal.getsignal(signal.SIGINT) == signal.SIG_IGN else "default")


def read_field():
    field = bytearray()
    while True:
        byte = stdin.read(1)
        if not byte:
            return None
        if byte == b"\0":
            return field.decode()
        field += byte


def read_exactly(size):
    data = stdin.read(size)
    if len(data) != size:
        sys.exit(4)
    return data


def read_frames():
    data = bytearray()
    while True:
        (length,) = struct.unpack("<I", read_exactly(4))
        if length == 0:
            return bytes(data)
        data += read_exactly(length)


while True:
    request = []
    while (field := read_field()):
        request.append(field)
    if field is None:
        sys.exit(0)
    mode, source, target, *options = request
    settings = dict(zip(options[::2], options[1::2]))
    if "die" in settings:
        os._exit(int(settings["die"]))
    if mode[0] == "S":
        audio = read_frames()
    else:
        with open(source, "rb") as f:
            audio = f.read()
    if mode[1] == "S":
        for start in range(0, len(audio), 100000):
            chunk = audio[start:start + 100000]
            stdout.write(struct.pack("<I", len(chunk)) + chunk)
        stdout.write(struct.pack("<I", 0))
        stdout.flush()
    else:
        with open(target, "wb") as f:
            f.write(audio)
    sys.stderr.write("leveled %d bytes (%s)\n" % (len(audio), inherited))
    sys.stderr.write("\x1eend %s\n" % settings.get("code", "0"))
    sys.stderr.flush()
