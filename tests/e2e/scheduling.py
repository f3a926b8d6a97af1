"""Tells a starved program from a faulty one when a row under wine fails.

The program polls the unit's queue without pause for up to 2,000 ms after
each command. The simulated unit's trace says when each reply became ready
(`ready=` on the write) and sums up each run of polls with its first and last
poll and the longest pause between two polls (`gap=`). A program that was
given the processor sees a ready reply within microseconds and never pauses
for long; a pause of hundreds of milliseconds, or polls that stop before
their wait is over, mean the machine did not run it. Its exact waits are the
native tests' to prove, on their virtual clock.
"""

import os

import unit_trace

# A pause longer than this in a loop that never sleeps is the machine's.
STARVED_US = 100_000


def _ms(us):
    return "{:,.1f} ms".format(us / 1000)


def exchanges(calls):
    """[(the write, the calls after it up to the next write)] for each write
    the unit answered."""
    out = []
    # The library's own lines (a test's hold, the flash dump) are not the program's.
    calls = unit_trace.library_calls(calls)
    for index, call in enumerate(calls):
        if call.op != "WriteDevice" or call.get("ready", "none") == "none":
            continue
        following = []
        for later in calls[index + 1:]:
            if later.op == "WriteDevice":
                break
            following.append(later)
        out.append((call, following))
    return out


def reply_timing(write, after):
    """(the longest pause between two polls, when the program first saw the
    reply once it was ready or None, the poll runs) of one exchange. A run
    that found bytes waiting ended with the poll that saw them."""
    ready = int(write["ready"])
    polls = [c for c in after if c.op == "CheckRxQueue" and "polls" in c]
    gap = max((int(p.get("gap", "0")) for p in polls), default=0)
    seen = None
    for c in after:
        if c.op == "CheckRxQueue" and "polls" in c:
            if int(c["last"]) >= ready and c.get("waiting", "0") != "0":
                seen = int(c["last"])
                break
        elif c.t >= ready:
            seen = c.t
            break
    return gap, seen, polls


def margins_used(calls):
    """(the longest pause between two polls, the latest the program saw a
    reply after it was ready), in microseconds: how much of a row's margin
    the machine took, for a row that passed as much as for one that failed."""
    pause = late = 0
    for write, after in exchanges(calls):
        gap, seen, _ = reply_timing(write, after)
        pause = max(pause, gap)
        if seen is not None:
            late = max(late, seen - int(write["ready"]))
    return pause, late


def findings(calls):
    """What the trace shows of the program's scheduling, as (how bad in
    microseconds, sentence) pairs, worst first; empty when the program was
    never seen waiting on the machine."""
    found = []
    for write, after in exchanges(calls):
        ready = int(write["ready"])
        name = write.get("cmd", "other")
        gap, seen, polls = reply_timing(write, after)
        if gap >= STARVED_US:
            found.append((gap, "the program paused %s between two polls for the reply to %s" % (
                _ms(gap), name)))
        waited = ready - write.t
        if seen is not None:
            if seen - ready >= STARVED_US:
                found.append((seen - ready, "the program's next call came %s after the reply "
                              "to %s was ready" % (_ms(seen - ready), name)))
            continue
        if waited >= unit_trace.REPLY_WAIT_US or not polls:
            continue
        last = int(polls[-1]["last"])
        if polls[-1].get("waiting", "0") == "0" and last < ready:
            # Its polls ended before the reply it was waiting for was ready.
            unpolled = write.t + unit_trace.REPLY_WAIT_US - last
            found.append((unpolled, "the program stopped polling for the reply to %s %s after "
                          "the write and never saw it ready at %s: it was not run for the last "
                          "%s of its %s wait" % (name, _ms(last - write.t), _ms(waited),
                                                 _ms(unpolled), _ms(unit_trace.REPLY_WAIT_US))))
    return sorted(found, key=lambda f: -f[0])


def machine_load():
    """The load at the moment: run queue averages and, where the kernel
    keeps it, the share of time tasks waited for a processor."""
    parts = []
    try:
        with open("/proc/loadavg") as f:
            one, five = f.read().split()[:2]
        parts.append("load average %s (1 min), %s (5 min) on %d processors" % (
            one, five, os.cpu_count() or 0))
    except OSError:
        pass
    try:
        with open("/proc/pressure/cpu") as f:
            some = f.readline().split()
        parts.append("tasks waited for a processor %s%% of the last 10 s" %
                     some[1].split("=")[1])
    except (OSError, IndexError):
        pass
    return "; ".join(parts) or "load unknown"


def verdict(calls, load=None):
    """Lines for a failed row's message: whether the machine starved the
    program, with the evidence, and the load (`load`, or now's)."""
    found = findings(calls)
    if found:
        lines = ["scheduling: the machine starved the program (a timing failure, not "
                 "necessarily a product fault):"]
        lines += ["  " + sentence for _, sentence in found[:5]]
        if len(found) > 5:
            lines.append("  and %d more" % (len(found) - 5))
    else:
        lines = ["scheduling: the program saw every ready reply at once and never paused "
                 "%s or more while polling; not a starved machine" % _ms(STARVED_US)]
    lines.append("  at the failure: " + (load or machine_load()))
    return lines
