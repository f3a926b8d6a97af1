#!/usr/bin/env python3
"""Runs one Windows test program under wine in a world of its own: a copy of
the end-to-end tests' prefix template (Managed=N, no crash dialog), its own
Xvfb display, bounded in time. Used as the CTest emulator of the window tests:

    run_in_wine.py --template DIR --work DIR [--timeout S] [--require TEXT]
                   PROGRAM [ARGS...]

Prints the program's output and exits with its exit code; a program that
outlives the bound is ended and the run fails. With --require, the run also
fails when the output lacks TEXT: a program that crashes is ended by wine's
crash handler, which can leave exit code 0."""

import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import subprocess  # noqa: E402

import scheduling  # noqa: E402
import wine_rig  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--template", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--timeout", type=float, default=90)
    parser.add_argument("--require")
    parser.add_argument("program")
    parser.add_argument("args", nargs=argparse.REMAINDER)
    options = parser.parse_args()

    os.makedirs(options.work, exist_ok=True)
    rig = wine_rig.Rig(options.template, options.work,
                       os.path.splitext(os.path.basename(options.program))[0])
    output = os.path.join(rig.work, "program.log")
    code = 1
    try:
        rig.start_display()
        # A file, not a pipe: wine's helper processes would hold a pipe open.
        with open(output, "wb") as log:
            program = subprocess.Popen(["wine", options.program] + options.args,
                                       env=rig.env(), stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=subprocess.STDOUT)
            try:
                code = program.wait(timeout=options.timeout)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
                print("run_in_wine: %s still ran after %.0f s; ended" %
                      (options.program, options.timeout))
                code = 1
    finally:
        rig.close()
        text = ""
        if os.path.exists(output):
            with open(output, "rb") as log:
                text = log.read().decode("utf-8", "replace").replace("\r\n", "\n")
            sys.stdout.write(text)
        shutil.rmtree(rig.work, ignore_errors=True)
    if code == 0 and options.require is not None and options.require not in text:
        print("run_in_wine: exit code 0, but the output lacks %r" % options.require)
        code = 1
    if code != 0:
        # A check that raced a wait may have lost to a busy machine: say how busy.
        print("run_in_wine: at the failure, " + scheduling.machine_load())
    sys.exit(code)


if __name__ == "__main__":
    main()
