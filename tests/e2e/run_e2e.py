#!/usr/bin/env python3
"""Runs the end-to-end tests of Gatewright.exe under wine.

  run_e2e.py template --template DIR       make the wine prefix template
  run_e2e.py list                          the case names, one a line
  run_e2e.py case NAME --exe EXE --dll DLL --driver DRIVER --image IMAGE
                       --template DIR --work DIR [--recorder DLL]

A case copies the template prefix, starts its own Xvfb, runs the program with
the simulated unit beside it and drives it; it fails when a step is not seen
in time or its budget runs out, and always ends the prefix's wineserver. On
failure its folder (trace, flash dump, logs, screenshot) is kept.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_cases  # noqa: E402
import recording_rows  # noqa: E402
import scheduling  # noqa: E402
import unit_trace  # noqa: E402
import wine_rig  # noqa: E402
from e2e_session import Session  # noqa: E402


class BudgetExceeded(Exception):
    pass


def on_alarm(signum, frame):
    raise BudgetExceeded("the case ran out of its time budget")


def on_terminate(signum, frame):
    # CTest's timeout or Ctrl+C: unwind so the prefix's processes are ended.
    raise SystemExit("terminated by signal %d" % signum)


def make_template(args):
    # The wine version is part of the marker: a new wine gets a new template.
    version = subprocess.run(["wine", "--version"], capture_output=True,
                             text=True).stdout.strip()
    stamp = os.path.join(args.template + ".version")
    if not os.path.exists(stamp) or open(stamp).read() != version:
        shutil.rmtree(args.template, ignore_errors=True)
    started = time.monotonic()
    wine_rig.make_template(args.template)
    with open(stamp, "w") as f:
        f.write(version)
    print("prefix template ready in %.1f s: %s" % (time.monotonic() - started, args.template))
    return 0


def run_case(args):
    case = next((c for c in e2e_cases.CASES if c.name == args.name), None)
    if case is None:
        print("no case named %s" % args.name)
        return 2
    os.makedirs(args.work, exist_ok=True)
    signal.signal(signal.SIGTERM, on_terminate)
    signal.signal(signal.SIGINT, on_terminate)
    signal.signal(signal.SIGALRM, on_alarm)

    rig = wine_rig.Rig(args.template, args.work, case.name)
    rig.driver_exe = args.driver
    started = time.monotonic()
    failure = None
    try:
        signal.alarm(case.budget_s)
        rig.start_display()
        session = Session(rig, args)
        session.start(case.scenario, *recording_rows.recording_setup(case, rig.work),
                      holds=case.holds)
        case.steps(session)
    except BaseException as error:  # noqa: B902 - report anything, then clean up
        failure = error
        load = scheduling.machine_load()
        print("FAILED: %s" % error)
        if not isinstance(error, AssertionError):
            traceback.print_exc()
        try:
            signal.alarm(30)
            if rig.running():
                Session(rig, args).snap(os.path.join(rig.work, "failure.bmp"))
        except BaseException:
            pass
    finally:
        signal.alarm(0)
        rig.close()

    elapsed = time.monotonic() - started
    trace = os.path.join(rig.work, "trace.txt")
    calls = unit_trace.read_trace(trace) if os.path.exists(trace) else []
    if failure is None:
        print("%s passed in %.1f s" % (case.name, elapsed))
        # What the machine took of the margins, kept in CTest's log for tuning.
        pause, late = scheduling.margins_used(calls)
        print("scheduling: longest pause between polls %.1f ms, latest sight of a ready reply "
              "%.1f ms" % (pause / 1000, late / 1000))
        # GW_E2E_STEPS=1 shows the steps of a passing case too, with their times.
        if os.environ.get("GW_E2E_STEPS"):
            for line in rig.log:
                print("  " + line)
        shutil.rmtree(rig.work, ignore_errors=True)
        return 0
    print("%s failed after %.1f s; its steps:" % (case.name, elapsed))
    for line in rig.log:
        print("  " + line)
    log = os.path.join(rig.work, "program.log")
    if os.path.exists(log):
        with open(log, errors="replace") as f:
            tail = f.read()[-2000:]
        if tail.strip():
            print("program output:\n" + tail)
    if os.path.exists(trace):
        with open(trace, errors="replace") as f:
            lines = f.readlines()
        print("last lines of the unit's trace (%d lines):" % len(lines))
        for line in lines[-8:]:
            print("  " + line.rstrip())
        # A replay's first divergence explains what followed it.
        for line in lines:
            if line.split(" ", 2)[1:2] == ["replay-divergence"]:
                print("the replay diverged: " + line.rstrip())
    # A row that raced a limit says whether the machine ran the program late.
    for line in scheduling.verdict(calls, load):
        print(line)
    # The prefix is large and of no use afterwards; the rest stays to look at.
    shutil.rmtree(rig.prefix, ignore_errors=True)
    print("kept: %s" % rig.work)
    return 1


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    template = sub.add_parser("template")
    template.add_argument("--template", required=True)
    sub.add_parser("list")
    case = sub.add_parser("case")
    case.add_argument("name")
    for option in ("--exe", "--dll", "--driver", "--image", "--template", "--work"):
        case.add_argument(option, required=True)
    case.add_argument("--recorder", help="the recording library, for the rows that use it")
    args = parser.parse_args()
    if args.what == "template":
        return make_template(args)
    if args.what == "list":
        for c in e2e_cases.CASES:
            print(c.name)
        return 0
    return run_case(args)


if __name__ == "__main__":
    sys.exit(main())
