#!/usr/bin/env python3
"""Runs a command in a terminal of its own (a pty) and, once its output shows
TEXT, presses Ctrl-C there (or, with --term, sends TERM to the command alone,
as a parent program would); prints what the terminal showed and exits with
the command's exit code (128 + the signal if one ended it).
Usage: ctrl_c_in_terminal.py [--term] TEXT COMMAND [ARGS...]"""
import os
import pty
import signal
import sys


def main():
    arguments = sys.argv[1:]
    term = arguments[0] == "--term"
    if term:
        arguments = arguments[1:]
    text, command = arguments[0].encode(), arguments[1:]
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
            if term:
                os.kill(pid, signal.SIGTERM)
            else:
                os.write(terminal, b"\x03")  # the terminal turns it into SIGINT for its foreground processes
            pressed = True
    _, status = os.waitpid(pid, 0)
    sys.stdout.write(shown.decode(errors="replace").replace("\r\n", "\n"))
    if not pressed:
        sys.stdout.write(f"\n[{text.decode()!r} never showed]\n")
    sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))


main()
