#!/usr/bin/env python3
"""Records the committed recordings (tests/e2e/recordings/*.txt.gz) again:
each recorder_ row of recording_rows.py is played with the recording library in
front of the simulated unit, and its recording, with the machine's own
program folder replaced by a neutral one, is written where the replay rows
read it.

  remake_recordings.py --exe EXE --dll DLL --driver DRIVER --recorder DLL
                       --image IMAGE --template DIR --work DIR [--out DIR]

The build runs it as `cmake --build --preset win --target remake_recordings`.
The files are gzipped with no name and no time in their header, so the same
recording gives the same bytes; the times recorded in it differ from run to
run. A row that fails leaves its file as it was, and the command fails.
"""

import argparse
import concurrent.futures
import gzip
import io
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import recording_rows  # noqa: E402

RUNNER = os.path.join(HERE, "run_e2e.py")
# Where the recordings say the program stood, in place of the test's folder.
NEUTRAL_FOLDER = "C:\\Gatewright"
# Paths that only this machine has: wine's drive for the Unix root, and the
# Unix folders the tests run in.
MACHINE_PATH = re.compile(r"\b[Zz]:\\|(?<![\w.])/(?:home|tmp|work|root)/")


def neutral(text):
    """The recording with the program's folder, named in its start line,
    replaced everywhere; a machine path left anywhere else is an error."""
    found = re.search(r"^\d+ start .*?\bexe=(\S+)\\[^\\\s]+", text, re.MULTILINE)
    if not found:
        raise ValueError("the recording names no program in its start line")
    text = text.replace(found.group(1), NEUTRAL_FOLDER)
    # The rows name the recording's file themselves, in their own run folder:
    # it stands beside the program in the neutral folder.
    text = re.sub(r"^(\d+ file folder=named path=).*[\\/]([^\\/]+)$",
                  lambda m: m.group(1) + NEUTRAL_FOLDER + "\\" + m.group(2), text,
                  flags=re.MULTILINE)
    for line in text.splitlines():
        if MACHINE_PATH.search(line):
            raise ValueError("a path of this machine is left in the recording: %s" % line)
    return text


def gzipped(text):
    """Gzip with no file name and time 0 in the header: the same text, the same bytes."""
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=9) as f:
        f.write(text.encode("ascii"))
    return out.getvalue()


def record(name, args, saved):
    """Plays the recorder_ row; its output, and whether it passed."""
    env = dict(os.environ, GW_E2E_SAVE_RECORDINGS=saved)
    command = [sys.executable, RUNNER, "case", "recorder_" + name,
               "--exe", args.exe, "--dll", args.dll, "--driver", args.driver,
               "--recorder", args.recorder, "--image", args.image,
               "--template", args.template, "--work", args.work]
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    return done.returncode == 0, done.stdout + done.stderr


def main():
    parser = argparse.ArgumentParser()
    for option in ("--exe", "--dll", "--driver", "--recorder", "--image", "--template", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--out", default=os.path.join(HERE, "recordings"))
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()

    made = subprocess.run([sys.executable, RUNNER, "template", "--template", args.template])
    if made.returncode != 0:
        print("no wine prefix template")
        return 1

    names = [row[0] for row in recording_rows.RECORDED]
    failed = []
    with tempfile.TemporaryDirectory(prefix="recordings-") as saved:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            runs = {name: pool.submit(record, name, args, saved) for name in names}
        for name in names:
            passed, output = runs[name].result()
            source = os.path.join(saved, name + ".txt.gz")
            if not passed or not os.path.exists(source):
                print("recorder_%s failed; %s.txt.gz left as it was:\n%s" % (name, name, output))
                failed.append(name)
                continue
            with gzip.open(source, "rt", encoding="ascii") as f:
                try:
                    text = neutral(f.read())
                except ValueError as error:
                    print("%s: %s" % (name, error))
                    failed.append(name)
                    continue
            target = os.path.join(args.out, name + ".txt.gz")
            before = open(target, "rb").read() if os.path.exists(target) else None
            data = gzipped(text)
            with open(target, "wb") as f:
                f.write(data)
            print("%s.txt.gz: %d lines, %d bytes%s" % (
                name, text.count("\n"), len(data), ", unchanged" if data == before else ""))
    if failed:
        print("not recorded: %s" % ", ".join(failed))
        return 1
    # The text fuzz target's seeds are slices of these recordings.
    seeds = os.path.join(HERE, "..", "fuzz", "make_text_seeds.py")
    return subprocess.run([sys.executable, seeds]).returncode


if __name__ == "__main__":
    sys.exit(main())
