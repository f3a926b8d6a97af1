"""What one full update cost beyond its fixed waits, from the simulated
unit's trace and three moments the harness saw: the menu command, the success
box shown and its OK pressed.

The time from the command to CloseDevice is cut into consecutive pieces, each
ending at a call the unit recorded, so the pieces add up to the whole:

  preparation   command -> first library call, less the 10,000 ms wait
  opening       first library call -> BeginUpdate written
  unit          every write -> its reply readable (the unit's own delay)
  immediate     reply readable -> next write, where none of the fixed waits
                lies between (SetBlockIndex -> page 0, page p -> page p+1)
  waits         reply readable -> next write, less the fixed wait between
                (BeginUpdate -> block 0: 10 + 50 ms, page 31 -> next block:
                the progress row and 50 ms, ExitIspMode -> ResetUnit: 100 ms)
  success       last page's reply -> ExitIspMode, less 100 ms and less the
                time the box stood (shown -> OK pressed)
  closing       ResetUnit's reply -> CloseDevice

Their sum is the overhead: command -> CloseDevice, less 22,610 ms of fixed
waits and the time the success box stood.
"""

import math

BLOCKS = 248
PAGES = 32
EXCHANGES = 1 + BLOCKS * (1 + PAGES) + 2
PREPARE_US = 10_000_000
WRITE_START_US = 10_000
BLOCK_WAIT_US = 50_000
COMMAND_DELAY_US = 100_000
FIXED_WAITS_US = PREPARE_US + WRITE_START_US + BLOCKS * BLOCK_WAIT_US + 2 * COMMAND_DELAY_US


class TraceProblem(Exception):
    pass


def percentile(values, share):
    """Nearest rank: the smallest value with `share` of them at or below it."""
    ordered = sorted(values)
    rank = max(1, math.ceil(share * len(ordered)))
    return ordered[rank - 1]


def summary(values):
    if not values:
        return {"n": 0}
    return {
        "n": len(values),
        "median_us": percentile(values, 0.5),
        "p99_us": percentile(values, 0.99),
        "max_us": max(values),
        "sum_us": sum(values),
    }


def exchanges(calls):
    """One entry per successful write: the write, its reply's readiness, the
    queue-poll run and the read that followed it."""
    out = []
    current = None
    for call in calls:
        if call.op == "WriteDevice":
            if call.get("st") != "0":
                raise TraceProblem("a failed write at %d: not a clean run" % call.t)
            if call.get("ready") in (None, "none"):
                raise TraceProblem("write %s got no reply" % call.get("cmd"))
            current = {"write": call, "ready": int(call["ready"]), "polls": None, "read": None}
            out.append(current)
        elif call.op == "CheckRxQueue" and current is not None and current["polls"] is None:
            current["polls"] = call
        elif call.op == "ReadDevice" and current is not None and current["read"] is None:
            current["read"] = call
    return out


def kind_of(index):
    """What follows exchange `index` of a complete update, and the fixed wait
    between it and the next write."""
    if index == 0:
        return "wait", WRITE_START_US + BLOCK_WAIT_US            # BeginUpdate -> block 0
    if index == EXCHANGES - 3:
        return "success", COMMAND_DELAY_US                       # last page -> ExitIspMode
    if index == EXCHANGES - 2:
        return "wait", COMMAND_DELAY_US                          # ExitIspMode -> ResetUnit
    if index == EXCHANGES - 1:
        return "close", 0                                        # ResetUnit -> CloseDevice
    position = (index - 1) % (1 + PAGES)                         # 0: SetBlockIndex
    if position == PAGES:
        return "wait", BLOCK_WAIT_US                             # page 31 -> next block
    return "immediate", 0


def figures(calls, command_us, box_shown_us, box_pressed_us):
    library = [c for c in calls if c.op[0].isupper()]
    if not library:
        raise TraceProblem("the unit saw no call")
    first = library[0]
    closes = [c for c in calls if c.op == "CloseDevice"]
    ends = [c for c in calls if c.op == "end"]
    if len(closes) != 1:
        raise TraceProblem("%d CloseDevice calls" % len(closes))
    close = closes[0]
    done = exchanges(calls)
    if len(done) != EXCHANGES:
        raise TraceProblem("%d exchanges, a complete update has %d" % (len(done), EXCHANGES))

    box_stood = box_pressed_us - box_shown_us
    pieces = {
        "preparation": first.t - command_us - PREPARE_US,
        "opening": done[0]["write"].t - first.t,
        "unit": 0,
        "immediate": 0,
        "waits": 0,
        "success": 0,
        "closing": 0,
    }
    immediate, after_wait = [], []
    sim_write, sim_poll, sim_read = [], [], []
    poll_counts = []
    for index, exchange in enumerate(done):
        kind, fixed = kind_of(index)
        ready = exchange["ready"]
        pieces["unit"] += ready - exchange["write"].t
        following = done[index + 1]["write"].t if index + 1 < len(done) else close.t
        gap = following - ready
        if kind == "immediate":
            immediate.append(gap)
            pieces["immediate"] += gap
            polls, read = exchange["polls"], exchange["read"]
            if polls is not None and read is not None:
                # Entry to entry: the simulator's call, plus the few
                # instructions of the program between two calls.
                sim_write.append(int(polls["first"]) - exchange["write"].t)
                sim_poll.append(read.t - int(polls["first"]))
                sim_read.append(following - read.t)
                poll_counts.append(int(polls["polls"]))
        elif kind == "wait":
            after_wait.append(gap - fixed)
            pieces["waits"] += gap - fixed
        elif kind == "success":
            pieces["success"] = gap - fixed - box_stood
            success_parts = {"rows_and_box_shown_us": box_shown_us - ready,
                             "box_gone_after_ok_us": following - box_pressed_us - fixed}
        else:
            pieces["closing"] = gap

    total = close.t - command_us
    overhead = total - FIXED_WAITS_US - box_stood
    if sum(pieces.values()) != overhead:
        raise TraceProblem("the pieces add up to %d us, the overhead is %d us" %
                           (sum(pieces.values()), overhead))
    # The same run with every exchange and every wait at its median: what
    # the slow few (a late wake-up, a preempted call) add is the rest.
    at_medians = (overhead - pieces["immediate"] - pieces["waits"] +
                  len(immediate) * percentile(immediate, 0.5) +
                  len(after_wait) * percentile(after_wait, 0.5))
    return {
        "command_to_close_us": total,
        "fixed_waits_us": FIXED_WAITS_US,
        "box_stood_us": box_stood,
        "overhead_us": overhead,
        "overhead_at_medians_us": at_medians,
        "pieces_us": pieces,
        "close_to_end_us": ends[-1].t - close.t if ends else None,
        "success_us": success_parts,
        "reply_to_next_write": {
            "immediate": summary(immediate),
            "after_fixed_wait": summary(after_wait),
        },
        "simulated_unit": {
            "write_us": summary(sim_write),
            "poll_to_read_us": summary(sim_poll),
            "read_to_next_write_us": summary(sim_read),
            "polls_per_exchange_max": max(poll_counts) if poll_counts else None,
        },
    }
