#!/usr/bin/env python3
"""The demo of scripts/run.sh.

  demo.py headless --exe EXE --dll DLL --driver DRIVER --image IMAGE
                   --template DIR --out DIR
      starts Xvfb, carries out one full update of the simulated unit through
      the window driver, saves screenshots of the window at its main stages
      into --out, and prints what the unit received.
  demo.py prefix --template DIR
      makes the wine prefix that the demo runs in (once).
  demo.py summary --trace FILE --flash FILE --image IMAGE [--exit-code N]
      prints what the unit received and whether its flash equals the image.
"""

import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import unit_trace  # noqa: E402
import wine_rig  # noqa: E402
from e2e_common import CMD_UPDATE, SUCCESS_BOX, progress_row  # noqa: E402
from e2e_session import Expectation, Session  # noqa: E402

# Delayed replies hold the rows long enough to photograph: the unit's
# "Updating Firmware" rows while BeginUpdate is answered, and the progress
# row at the half.
SCENARIO = """\
# The demo's unit: one device "2023"; two replies come late.
delay begin 1500
delay page 124 31 1500
"""

def summary(trace_path, flash_path, image_path, exit_code=None):
    """Prints what the unit received; True when it is a complete update."""
    with open(image_path, "rb") as f:
        image = f.read()
    calls = unit_trace.read_trace(trace_path) if os.path.exists(trace_path) else []
    received = unit_trace.received(calls)
    counts = collections.Counter(unit_trace.command_name(c) for c in unit_trace.writes(calls)
                                 if c.get("st") == "0")
    print("The simulated unit received %d commands:" % len(received))
    for name in list(unit_trace.COMMAND_NAMES.values()) + ["other"]:
        if counts[name] or name != "other":
            print("  %-14s %5d" % (name, counts[name]))
    problem = unit_trace.first_difference(unit_trace.complete_update(image), received)
    print("In the order and with the bytes of a complete update: %s" %
          ("yes" if problem is None else "no (%s)" % problem))
    closes = [c for c in calls if c.op == "CloseDevice" and c.get("st") == "0"]
    print("The unit was closed: %s" % ("yes" if closes else "no"))
    report_replay(trace_path)
    flash = None
    if os.path.exists(flash_path):
        with open(flash_path, "rb") as f:
            flash = f.read()
    same = flash == image
    print("Its flash equals the embedded image (%s, %d bytes): %s" % (
        image_path, len(image), "yes" if same else "no"))
    if exit_code is not None:
        print("Gatewright exited with code %s." % exit_code)
    return problem is None and same and bool(closes)


def report_replay(trace_path):
    """With GW_SIM_REPLAY the unit answered from a recording: how far it got
    and where the program first did something else."""
    if not os.path.exists(trace_path):
        return
    with open(trace_path, errors="replace") as f:
        lines = [line.rstrip("\n").split(" ", 2) for line in f]
    for words in lines:
        if words[1:2] == ["replay-divergence"]:
            print("The program left the recording: %s" % words[2])
        if words[1:2] == ["replay-end"]:
            print("Replayed from a recording: %s" % words[2])


def snap(session, out, name):
    """Saves the screen's top-left part, where the window and its boxes stand."""
    bmp = os.path.join(session.rig.work, name + ".bmp")
    session.snap(bmp)
    if not os.path.exists(bmp):
        print("  (no screenshot: the driver could not read the screen)")
        return
    png = os.path.join(out, name + ".png")
    if shutil.which("convert"):
        subprocess.run(["convert", bmp, "-crop", "560x360+0+0", "+repage", png], check=False)
    if not os.path.exists(png):
        png = os.path.join(out, name + ".bmp")
        shutil.copy(bmp, png)
    print("  screenshot: %s" % png)


def headless(args):
    os.makedirs(args.out, exist_ok=True)
    wine_rig.make_template(args.template)
    work_root = tempfile.mkdtemp(prefix="gatewright-demo-")
    rig = wine_rig.Rig(args.template, work_root, "demo")
    rig.driver_exe = args.driver
    code = None
    try:
        display = rig.start_display()
        print("Virtual display %s; the program and the simulated unit run in %s" % (
            display, rig.app))
        s = Session(rig, args)
        s.start(SCENARIO)
        print("1. Gatewright started")
        snap(s, args.out, "1-started")
        s.command(CMD_UPDATE)
        s.row("top", "preparing...")
        print("2. U&pdate Firmware chosen: 10 s of preparation")
        snap(s, args.out, "2-preparing")
        s.wait_write("begin", 30)
        s.row("top", "Updating Firmware")
        print("3. The unit is open")
        snap(s, args.out, "3-updating")
        s.wait_write("page:124:31", 60)
        s.row("top", progress_row(123))
        print("4. Half of the image written")
        snap(s, args.out, "4-progress")
        s.box(*SUCCESS_BOX, timeout=90)
        print("5. The flash is written; the success box waits for OK")
        snap(s, args.out, "5-flash-update-ok")
        s.press(*SUCCESS_BOX)
        code = rig.wait_exit(30)
        print("6. OK pressed: the unit left programming mode, was reset and closed")
    except Expectation as error:
        print("The demo did not go as expected: %s" % error)
    finally:
        rig.close()
    print()
    complete = summary(os.path.join(rig.work, "trace.txt"), os.path.join(rig.work, "flash.bin"),
                       args.image, code)
    print("The unit's trace and flash dump: %s" % rig.work)
    shutil.rmtree(rig.prefix, ignore_errors=True)
    return 0 if complete and code == 0 else 1


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    run = sub.add_parser("headless")
    for option in ("--exe", "--dll", "--driver", "--image", "--template", "--out"):
        run.add_argument(option, required=True)
    prefix = sub.add_parser("prefix")
    prefix.add_argument("--template", required=True)
    report = sub.add_parser("summary")
    for option in ("--trace", "--flash", "--image"):
        report.add_argument(option, required=True)
    report.add_argument("--exit-code")
    args = parser.parse_args()
    if args.what == "headless":
        return headless(args)
    if args.what == "prefix":
        wine_rig.make_template(args.template)
        return 0
    return 0 if summary(args.trace, args.flash, args.image, args.exit_code) else 1


if __name__ == "__main__":
    sys.exit(main())
