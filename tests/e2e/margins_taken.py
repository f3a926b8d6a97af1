#!/usr/bin/env python3
"""Prints how much of the end-to-end rows' real-time margins a run of the
Windows suite took, from CTest's log of it:

    margins_taken.py build/win/Testing/Temporary/LastTest.log

Each row prints the longest pause of the program while it polled for a reply
and the latest it saw a reply that was ready (scheduling.margins_used). The
rows keep 800 ms and more against the program's 2,000 ms reply wait; a run
whose worst pause comes near that is a machine busier than the suite is
built for (README, "On a slower or busier machine")."""

import re
import sys

# The smallest margin a row keeps against the reply wait, in milliseconds.
SMALLEST_MARGIN_MS = 800

TESTING = re.compile(r"^\d+/\d+ Testing: (\S+)")
TAKEN = re.compile(r"^scheduling: longest pause between polls ([\d.]+) ms, "
                   r"latest sight of a ready reply ([\d.]+) ms")


def taken(log):
    """[(row, pause ms, late ms)] for every row that printed its margins."""
    rows, name = [], None
    for line in log:
        started = TESTING.match(line)
        if started:
            name = started.group(1)
            continue
        found = TAKEN.match(line)
        if found and name:
            rows.append((name, float(found.group(1)), float(found.group(2))))
    return rows


def main():
    with open(sys.argv[1], errors="replace") as f:
        rows = taken(f)
    if not rows:
        print("margins: no row printed its margins")
        return 0
    pause = max(rows, key=lambda r: r[1])
    late = max(rows, key=lambda r: r[2])
    print("margins: over %d rows the longest pause of the program in a reply wait was "
          "%.1f ms (%s), the latest sight of a ready reply %.1f ms (%s); the rows keep %d ms" % (
              len(rows), pause[1], pause[0], late[2], late[0], SMALLEST_MARGIN_MS))
    if max(pause[1], late[2]) > SMALLEST_MARGIN_MS / 2:
        print("margins: this machine took more than half of them; see the README on a "
              "slower or busier machine")
    return 0


if __name__ == "__main__":
    sys.exit(main())
