"""Reads the simulated unit's trace and states the conversation a complete
update must have with the unit.

A trace line is `<microseconds> <Operation> key=value ...`; the time is
QueryPerformanceCounter's, which under wine is the Linux CLOCK_MONOTONIC_RAW.
"""

import os
import time

IMAGE_BLOCKS = 248
PAGES_PER_BLOCK = 32
PAGE_BYTES = 16
IMAGE_BYTES = IMAGE_BLOCKS * PAGES_PER_BLOCK * PAGE_BYTES

BEGIN_UPDATE = "1005c80f40"
EXIT_ISP_MODE = "1005500200"
RESET_UNIT = "1101dc"


class Call(dict):
    """One trace line: `t` (microseconds), `op`, and its key=value fields."""

    @property
    def t(self):
        return self["t"]

    @property
    def op(self):
        return self["op"]


def parse_line(line):
    words = line.split()
    if len(words) < 2 or not words[0].isdigit():
        return None
    call = Call(t=int(words[0]), op=words[1])
    for word in words[2:]:
        key, _, value = word.partition("=")
        call[key] = value
    return call


def read_trace(path):
    calls = []
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            call = parse_line(line)
            if call is not None:
                calls.append(call)
    return calls


class TraceFollower:
    """Reads a growing trace incrementally, for waiting on a call."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = ""
        self.calls = []

    def poll(self):
        if not os.path.exists(self.path):
            return self.calls
        with open(self.path, encoding="ascii", errors="replace") as f:
            f.seek(self.offset)
            chunk = f.read()
            self.offset = f.tell()
        lines = (self.partial + chunk).split("\n")
        self.partial = lines.pop()
        for line in lines:
            call = parse_line(line)
            if call is not None:
                self.calls.append(call)
        return self.calls

    def wait_for(self, predicate, timeout, alive=lambda: True):
        """The first call satisfying `predicate`, waiting up to `timeout` s."""
        deadline = time.monotonic() + timeout
        checked = 0
        while True:
            calls = self.poll()
            for call in calls[checked:]:
                if predicate(call):
                    return call
            checked = len(calls)
            if time.monotonic() > deadline or not alive():
                return None
            time.sleep(0.02)


def library_calls(calls):
    """Calls into the library, without the DLL's own start/flash/end lines."""
    return [c for c in calls if c.op[0].isupper()]


def writes(calls):
    return [c for c in calls if c.op == "WriteDevice"]


def packets(calls):
    """The packets the unit received, in order (failed writes left out)."""
    return [c["data"] for c in writes(calls) if c.get("st") == "0"]


def replies_read(calls):
    return [c for c in calls if c.op == "ReadDevice"]


def block_index(block):
    return "10055001%02x" % block


def write_page(image, block, page):
    start = block * PAGES_PER_BLOCK * PAGE_BYTES + page * PAGE_BYTES
    return "1015504110" + image[start:start + PAGE_BYTES].hex()


def image_packets(image, blocks=IMAGE_BLOCKS, last_pages=PAGES_PER_BLOCK):
    """SetBlockIndex and WritePage packets of the first `blocks` blocks; the
    last of them gets only `last_pages` pages."""
    out = []
    for block in range(blocks):
        out.append(block_index(block))
        pages = last_pages if block == blocks - 1 else PAGES_PER_BLOCK
        out.extend(write_page(image, block, page) for page in range(pages))
    return out


def complete_update(image):
    """The 8,187 packets of a complete update."""
    return [BEGIN_UPDATE] + image_packets(image) + [EXIT_ISP_MODE, RESET_UNIT]


def first_difference(expected, actual):
    """A message naming where two packet lists part, or None when equal."""
    for index, (want, got) in enumerate(zip(expected, actual)):
        if want != got:
            return "packet %d: expected %s, the unit received %s" % (index, want, got)
    if len(expected) != len(actual):
        return "expected %d packets, the unit received %d (next expected: %s, next received: %s)" % (
            len(expected), len(actual),
            expected[len(actual)] if len(actual) < len(expected) else "-",
            actual[len(expected)] if len(expected) < len(actual) else "-")
    return None
