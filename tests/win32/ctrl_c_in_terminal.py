#!/usr/bin/env python3
"""Runs a command in a terminal of its own (a pty) and presses Ctrl-C there
once its output shows TEXT; prints what the terminal showed and exits with
the command's exit code (128 + the signal if one ended it).
Usage: ctrl_c_in_terminal.py TEXT COMMAND [ARGS...]"""
import os
import pty
import sys


def main():
    text, command = sys.argv[1].encode(), sys.argv[2:]
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    shown, pressed = b"", False
    while True:
        try:
            chunk = os.read(terminal, 4096)
        except OSError:  # the command and everything it started closed the terminal
            break
        if not chunk:
            break
        shown += chunk
        if not pressed and text in shown:
            os.write(terminal, b"\x03")  # the terminal turns it into SIGINT for its foreground processes
            pressed = True
    _, status = os.waitpid(pid, 0)
    sys.stdout.write(shown.decode(errors="replace").replace("\r\n", "\n"))
    if not pressed:
        sys.stdout.write(f"\n[{text.decode()!r} never showed]\n")
    sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))


main()
