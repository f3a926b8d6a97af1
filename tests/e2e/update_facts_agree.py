#!/usr/bin/env python3
"""Checks the Python side's statement of the update (unit_trace.py) against
the C++ tests' one, as update_facts_dump prints it: the same commands with the
same packets in the same order, the same gaps before them, the same waits.

  update_facts_agree.py --dump EXE --image IMAGE
"""

import argparse
import subprocess
import sys

import unit_trace


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dump", required=True)
    parser.add_argument("--image", required=True)
    args = parser.parse_args()
    with open(args.image, "rb") as f:
        image = f.read()
    lines = subprocess.run([args.dump], capture_output=True, text=True,
                           check=True).stdout.splitlines()

    problems = []
    waits = {w[1]: int(w[2]) * 1000 for w in (line.split() for line in lines) if w[0] == "wait"}
    if waits != {"prepare": unit_trace.PREPARE_DELAY_US,
                 "reply": unit_trace.REPLY_WAIT_US}:
        problems.append("fixed waits: C++ %s, Python prepare %d reply %d us" % (
            waits, unit_trace.PREPARE_DELAY_US, unit_trace.REPLY_WAIT_US))
    gaps = {w[1]: tuple(int(ms) * 1000 for ms in w[2:])
            for w in (line.split() for line in lines) if w[0] == "gap"}
    if gaps != unit_trace.GAP_WAITS_US:
        problems.append("gaps: C++ %s, Python %s" % (gaps, unit_trace.GAP_WAITS_US))

    stated = [(w[2], w[3]) for w in (line.split() for line in lines) if w[0] == "exchange"]
    gaps_before = [w[4] for w in (line.split() for line in lines) if w[0] == "exchange"]
    difference = unit_trace.first_difference(stated, unit_trace.complete_update(image))
    if difference:
        problems.append("commands (C++ expected, Python received): " + difference)
    python_gaps = [gap for _, gap in unit_trace.UPDATE]
    if gaps_before != python_gaps:
        at = next((i for i, (a, b) in enumerate(zip(gaps_before, python_gaps)) if a != b),
                  min(len(gaps_before), len(python_gaps)))
        problems.append("the gap before exchange %d: C++ %s, Python %s" % (
            at + 1, gaps_before[at:at + 1], python_gaps[at:at + 1]))

    for problem in problems:
        print(problem)
    if not problems:
        print("the two statements agree: %d exchanges" % len(stated))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
