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


# The update's protocol facts, stated once for the Python side: the commands
# as the program must send them and the unit must name them, their order in a
# complete update, and the program's fixed waits between them. The native
# test update_facts_agree checks them against the C++ tests' statement.

# The program's fixed waits, in microseconds, under the program's own names.
PREPARE_DELAY_US = 10_000_000   # from the menu command to the device scan
WRITE_START_DELAY_US = 10_000   # before the first block
BLOCK_DELAY_US = 50_000         # before every block
COMMAND_DELAY_US = 100_000      # before ExitIspMode and ResetUnit
REPLY_WAIT_US = 2_000_000       # how long a reply is waited for

# What the program does between one exchange's reply and the next write:
# the waits, in the order made. "next-block" also draws the progress row,
# "success" the success rows and box.
GAP_WAITS_US = {
    "none": (),
    "write-start": (WRITE_START_DELAY_US, BLOCK_DELAY_US),
    "next-block": (BLOCK_DELAY_US,),
    "success": (COMMAND_DELAY_US,),
    "command": (COMMAND_DELAY_US,),
}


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


def update_exchanges():
    """The complete update in order, as (the unit's name, the gap before it)."""
    out = [("begin", "none")]
    for block in range(IMAGE_BLOCKS):
        out.append(("block:%d" % block, "write-start" if block == 0 else "next-block"))
        out.extend(("page:%d:%d" % (block, page), "none") for page in range(PAGES_PER_BLOCK))
    out += [("exit:1", "success"), ("reset:1", "command")]
    return out


UPDATE = update_exchanges()
EXCHANGES = len(UPDATE)
_NUMBERS = {name: number for number, (name, _) in enumerate(UPDATE, 1)}
_GAPS = dict(UPDATE)


def exchange_number(name):
    """Which write of a complete update carries the command the unit names so."""
    return _NUMBERS[name]


def gap_before(name):
    """The gap before the named exchange of a complete update."""
    return _GAPS[name]


def command(image, name):
    """The (name, packet) pair of the command the unit names so."""
    kind, _, rest = name.partition(":")
    numbers = [int(n) for n in rest.split(":")] if rest else []
    if kind == "begin":
        return begin_update()
    if kind == "block":
        return block_index(*numbers)
    if kind == "page":
        return write_page(image, *numbers)
    if kind == "exit":
        return exit_isp_mode(*numbers)
    if kind == "reset":
        return reset_unit(*numbers)
    raise ValueError("no command named %s" % name)


def complete_update(image):
    """Every command of a complete update, in order."""
    return [command(image, name) for name, _ in UPDATE]


def update_through(image, name):
    """A complete update's commands up to and including the named one."""
    return complete_update(image)[:exchange_number(name)]


def update_before(image, name):
    """A complete update's commands before the named one."""
    return complete_update(image)[:exchange_number(name) - 1]


def aborted_after(image, name):
    """The update refused at the named command: the commands up to it, then
    the abort's own ExitIspMode."""
    sent = update_through(image, name)
    exits = sum(1 for n, _ in sent if n.startswith("exit:"))
    return sent + [exit_isp_mode(exits + 1)]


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
