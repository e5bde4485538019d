#!/usr/bin/env python3
"""Runs `zepkio-export export` on a generated model under a pseudo-terminal
and checks that the live progress line shows (a count and a percentage),
and that it does not when stderr is no terminal.

    check_progress.py BIN_DIR [--parts N]     (default N: 20000)
"""
import argparse
import os
import pty
import re
import subprocess
import sys
import tempfile


def run_under_terminal(argv, env):
    """The program's output as a terminal shows it, and its exit status."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(argv[0], argv, env)
    chunks = []
    while True:
        try:
            data = os.read(fd, 65536)
        except OSError:  # the child closed the terminal
            break
        if not data:
            break
        chunks.append(data)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return b"".join(chunks).decode("utf-8", "replace"), os.waitstatus_to_exitcode(status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--parts", type=int, default=20000)
    args = parser.parse_args()
    program = os.path.join(args.bin_dir, "zepkio-export")
    with tempfile.TemporaryDirectory(prefix="zepkio-progress-") as scratch:
        env = dict(os.environ, ZEPKIO_SETTINGS_DIR=os.path.join(scratch, "settings"),
                   ZEPKIO_BATCH_STARTER=os.path.join(args.bin_dir, "KRNBatchStarter"),
                   ZEPKIO_HOSTNAME="localhost", LC_ALL="C")
        model = os.path.join(scratch, "model.json")
        subprocess.run([program, "generate", "--parts", str(args.parts), "--out", model], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        export = [program, "export", "--model", model, "--out", os.path.join(scratch, "out"), "--set", "Method=0"]

        shown, status = run_under_terminal(export, env)
        if status != 0:
            sys.exit("export under a terminal failed (%d):\n%s" % (status, shown))
        live = re.findall(r"\r\x1b\[K([a-z ]+: \d+(?: of \d+ \(\d+%\))?)  \d+\.\d\d s", shown)
        if not live:
            sys.exit("no live progress line under a terminal:\n%r" % shown[-2000:])
        # The repeated part entries of a large model take long enough to show their share.
        if args.parts >= 20000 and not any(re.match(r"parts: \d+ of \d+ \(\d+%\)", line) for line in live):
            sys.exit("no live progress line with a percentage under a terminal:\n%r" % live)
        for phase in ("load", "conversion", "structure", "parts", "writing EAF file", "parameter file",
                      "writing parameter file"):
            if not re.search(r"zepkio-export: %s \d+\.\d\d s" % re.escape(phase), shown):
                sys.exit("no line for the phase %r:\n%s" % (phase, shown))
        if "left out:" not in shown:
            sys.exit("no summary:\n%s" % shown)

        piped = subprocess.run(export, env=env, capture_output=True, text=True)
        if piped.returncode != 0 or "\r" in piped.stderr or "\x1b" in piped.stderr:
            sys.exit("without a terminal the progress line must not show:\n%r" % piped.stderr[-2000:])
        print("progress shown under a terminal (%d updates, last: %s); none through a pipe" % (len(live), live[-1]))


if __name__ == "__main__":
    main()
