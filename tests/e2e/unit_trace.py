"""Reads the simulated unit's trace, names the commands in it, and states the
conversation a complete update must have with the unit.

A trace line is `<microseconds> <Operation> key=value ...`; the time is
QueryPerformanceCounter's, which under wine is the Linux CLOCK_MONOTONIC_RAW.
The unit names every command it received in its WriteDevice line (`cmd=begin`,
`block:B`, `page:B:P`, `exit:K`, `reset:K` or `other`); that name is the only
one read here, so a packet the unit did not recognise is never named by this
side either.
"""

import os
import time

IMAGE_BLOCKS = 248
PAGES_PER_BLOCK = 32
PAGE_BYTES = 16

# What the program calls the commands the trace names by their first word.
COMMAND_NAMES = {
    "begin": "BeginUpdate",
    "block": "SetBlockIndex",
    "page": "WritePage",
    "exit": "ExitIspMode",
    "reset": "ResetUnit",
}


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


def received(calls):
    """The commands the unit received, in order, as (its name, the packet);
    failed writes never reach it and are left out."""
    return [(c.get("cmd"), c["data"]) for c in writes(calls) if c.get("st") == "0"]


def command_name(write):
    """The program's name for the command a WriteDevice line carries."""
    return COMMAND_NAMES.get(write.get("cmd", "other").split(":")[0], "other")


def replies_read(calls):
    return [c for c in calls if c.op == "ReadDevice"]


# The commands as the program must send them and the unit must name them.
def begin_update():
    return ("begin", "1005c80f40")


def block_index(block):
    return ("block:%d" % block, "10055001%02x" % block)


def write_page(image, block, page):
    start = block * PAGES_PER_BLOCK * PAGE_BYTES + page * PAGE_BYTES
    return ("page:%d:%d" % (block, page), "1015504110" + image[start:start + PAGE_BYTES].hex())


def exit_isp_mode(nth=1):
    return ("exit:%d" % nth, "1005500200")


def reset_unit(nth=1):
    return ("reset:%d" % nth, "1101dc")


def image_commands(image, blocks=IMAGE_BLOCKS, last_pages=PAGES_PER_BLOCK):
    """SetBlockIndex and WritePage of the first `blocks` blocks; the last of
    them gets only `last_pages` pages."""
    out = []
    for block in range(blocks):
        out.append(block_index(block))
        pages = last_pages if block == blocks - 1 else PAGES_PER_BLOCK
        out.extend(write_page(image, block, page) for page in range(pages))
    return out


def complete_update(image):
    """The 8,187 commands of a complete update."""
    return [begin_update()] + image_commands(image) + [exit_isp_mode(), reset_unit()]


def first_difference(expected, actual):
    """A message naming where two command lists part, or None when equal."""
    def shown(command):
        return "%s %s" % command if command else "-"
    for index, (want, got) in enumerate(zip(expected, actual)):
        if want != got:
            return "command %d: expected %s, the unit received %s" % (
                index, shown(want), shown(got))
    if len(expected) != len(actual):
        return "expected %d commands, the unit received %d (next expected: %s, next " \
            "received: %s)" % (
                len(expected), len(actual),
                shown(expected[len(actual)] if len(actual) < len(expected) else None),
                shown(actual[len(expected)] if len(expected) < len(actual) else None))
    return None
