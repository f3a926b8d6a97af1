#!/usr/bin/env python3
"""Runs the support kit's launcher under wine, as a customer would: unzipped
from the kit's zip into a folder whose name has spaces and non-ASCII
letters, with Gatewright installed in the prefix's Program Files and the
simulated unit playing the vendor's SiUSBXp.dll.

  run_kit.py list                          the case names, one a line
  run_kit.py case NAME --kit ZIP --exe EXE --dll DLL --driver DRIVER --image IMAGE
                       --template DIR --work DIR [--shots DIR]

Reuses the end-to-end rig (tests/e2e: wine_rig.py, e2e_session.py). With
--shots, the cases that show the kit's boxes save them as PNGs there, for the
customer's page (tools/support/kit/make_kit_screenshots.sh).
"""

import argparse
import os
import shutil
import signal
import sys
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import wine_rig  # noqa: E402
from e2e_session import Session  # noqa: E402

import kit_cases  # noqa: E402


def on_alarm(signum, frame):
    raise kit_cases.Expectation("the case ran out of its time budget")


def on_terminate(signum, frame):
    raise SystemExit("terminated by signal %d" % signum)


def run_case(args):
    case = kit_cases.CASES.get(args.name)
    if case is None:
        print("no case named %s" % args.name)
        return 2
    os.makedirs(args.work, exist_ok=True)
    signal.signal(signal.SIGTERM, on_terminate)
    signal.signal(signal.SIGINT, on_terminate)
    signal.signal(signal.SIGALRM, on_alarm)
    rig = wine_rig.Rig(args.template, args.work, args.name)
    rig.driver_exe = args.driver
    failure = None
    world = None
    try:
        signal.alarm(case.budget_s)
        rig.start_display()
        world = kit_cases.World(rig, Session(rig, args), args)
        case.steps(world)
    except BaseException as error:  # noqa: B902 - report anything, then clean up
        failure = error
        print("FAILED: %s" % error)
        if not isinstance(error, AssertionError):
            traceback.print_exc()
    finally:
        signal.alarm(0)
        if world is not None:
            world.allow_writes_again()
        rig.close()
    if failure is None:
        print("%s passed" % args.name)
        shutil.rmtree(rig.work, ignore_errors=True)
        return 0
    print("%s failed; its steps:" % args.name)
    for line in rig.log:
        print("  " + line)
    shutil.rmtree(rig.prefix, ignore_errors=True)
    print("kept: %s" % rig.work)
    return 1


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    sub.add_parser("list")
    case = sub.add_parser("case")
    case.add_argument("name")
    for option in ("--kit", "--exe", "--dll", "--driver", "--image", "--template", "--work"):
        case.add_argument(option, required=True)
    case.add_argument("--shots", help="save the kit's boxes as PNGs in this folder")
    args = parser.parse_args()
    if args.what == "list":
        for name in kit_cases.CASES:
            print(name)
        return 0
    return run_case(args)


if __name__ == "__main__":
    sys.exit(main())
