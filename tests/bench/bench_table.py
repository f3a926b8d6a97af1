#!/usr/bin/env python3
"""Prints the one table of scripts/bench.sh from what its steps measured.

  bench_table.py --native JSON --allocations TEXT --wine JSON

--native is Google Benchmark's JSON output of gatewright_bench, --allocations
the line its --check-allocations run printed, --wine what
wine_update_timing.py wrote; the update's overhead is derived here from the
unit's trace it kept beside that. The table is Markdown, so
docs/performance.md can carry it as printed.

The update's time from the menu command to CloseDevice is cut into
consecutive pieces, each ending at a call the unit recorded, so the pieces add
up to the whole:

  preparation   command -> first library call, less the 10,000 ms wait
  opening       first library call -> BeginUpdate written
  unit          every write -> its reply readable (the unit's own delay)
  immediate     reply readable -> next write, where none of the fixed waits
                lies between (SetBlockIndex -> page 0, page p -> page p+1)
  waits         reply readable -> next write, less the fixed wait between
                (BeginUpdate -> block 0: 10 + 50 ms, last page of a block ->
                next block: the progress row and 50 ms, ExitIspMode ->
                ResetUnit: 100 ms)
  success       last page's reply -> ExitIspMode, less 100 ms and less the
                time the box stood (shown -> OK pressed)
  closing       ResetUnit's reply -> CloseDevice

Their sum is the overhead: command -> CloseDevice, less 22,610 ms of fixed
waits and the time the success box stood.
"""

import argparse
import json
import math
import os
import re
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import unit_trace  # noqa: E402

REPLY_TO_WRITE_TARGET_US = 50   # at the median

EXCHANGES = unit_trace.EXCHANGES
PREPARE_DELAY_US = unit_trace.PREPARE_DELAY_US
FIXED_WAITS_US = PREPARE_DELAY_US + sum(sum(unit_trace.GAP_WAITS_US[gap])
                                         for _, gap in unit_trace.UPDATE)
OVERHEAD_TARGET_MS = FIXED_WAITS_US / 1000 / 100  # 1 % of the fixed waits
# The flash write alone: every block index and page.
FLASH_WRITE_COMMANDS = sum(1 for name, _ in unit_trace.UPDATE
                           if name.split(":")[0] in ("block", "page"))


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


def gap_kind(write, following):
    """What lies between a command's reply and the next command (None after
    the last), by the names the unit gave them; and the fixed wait there."""
    if following is None:
        return "close", 0
    gap = unit_trace.gap_before(following.get("cmd"))
    fixed = sum(unit_trace.GAP_WAITS_US[gap])
    if gap == "success":
        return "success", fixed
    return ("immediate", 0) if gap == "none" else ("wait", fixed)


def update_figures(calls, command_us, box_shown_us, box_pressed_us):
    """The overhead of one full update and its pieces, from the unit's trace
    and the harness's three moments."""
    library = unit_trace.library_calls(calls)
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
        "preparation": first.t - command_us - PREPARE_DELAY_US,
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
    success_parts = None
    for index, exchange in enumerate(done):
        following = done[index + 1]["write"] if index + 1 < len(done) else None
        kind, fixed = gap_kind(exchange["write"], following)
        ready = exchange["ready"]
        pieces["unit"] += ready - exchange["write"].t
        next_t = following.t if following is not None else close.t
        gap = next_t - ready
        if kind == "immediate":
            immediate.append(gap)
            pieces["immediate"] += gap
            polls, read = exchange["polls"], exchange["read"]
            if polls is not None and read is not None:
                # Entry to entry: the simulator's call, plus the few
                # instructions of the program between two calls.
                sim_write.append(int(polls["first"]) - exchange["write"].t)
                sim_poll.append(read.t - int(polls["first"]))
                sim_read.append(next_t - read.t)
                poll_counts.append(int(polls["polls"]))
        elif kind == "wait":
            after_wait.append(gap - fixed)
            pieces["waits"] += gap - fixed
        elif kind == "success":
            pieces["success"] = gap - fixed - box_stood
            success_parts = {"rows_and_box_shown_us": box_shown_us - ready,
                             "box_gone_after_ok_us": next_t - box_pressed_us - fixed}
        else:
            pieces["closing"] = gap
    if success_parts is None:
        raise TraceProblem("no ExitIspMode after the last page")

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


def ms(us):
    return "%.1f ms" % (us / 1000.0)


def verdict(ok):
    return "met" if ok else "MISSED"


def native_rows(native, allocations_line):
    by_name = {b["name"]: b for b in native["benchmarks"]}

    def time_of(name):
        b = by_name[name]
        return "%.3g %s" % (b["real_time"], b["time_unit"])

    writes = by_name["BM_WriteFlashImage"]
    per_command_ns = writes["real_time"] * {"ms": 1e6, "us": 1e3, "ns": 1}[writes["time_unit"]] / FLASH_WRITE_COMMANDS
    found = re.search(r"heap allocations during WriteFlashImage: (\d+)", allocations_line)
    allocations = int(found.group(1)) if found else None
    return [
        ("**Native, quiet stand-in platform** (Google Benchmark, Release)", "", "", ""),
        ("SendCommand round trip", time_of("BM_SendCommandRoundTrip"), "",
         "a unit that answers at once"),
        ("WriteFlashImage, whole image", time_of("BM_WriteFlashImage"), "",
         "%d commands, %.0f ns each; waits cost nothing" % (FLASH_WRITE_COMMANDS, per_command_ns)),
        ("Progress text format + draw", time_of("BM_ProgressTextFormatAndDraw"), "",
         "the draw only counts"),
        ("Heap allocations during WriteFlashImage",
         "%s" % ("?" if allocations is None else allocations), "0",
         verdict(allocations == 0)),
    ]


def update_rows(update, costs, process, linux_sleep):
    pieces = update["pieces_us"]
    immediate = update["reply_to_next_write"]["immediate"]
    after_wait = update["reply_to_next_write"]["after_fixed_wait"]
    sim = update["simulated_unit"]
    overhead_ms = update["overhead_us"] / 1000.0
    traced = costs["traced"]
    untraced = costs["untraced"]
    # What wine's waits and row drawing alone account for, at their medians:
    # 247 progress rows each with a 50 ms wait, then 10 + 50 ms and 100 ms.
    draw = traced["draw_status_row"]["median_us"]
    waits_model = (247 * (draw + traced["wait_50ms"]["median_us"]) +
                   traced["wait_10ms"]["median_us"] + traced["wait_50ms"]["median_us"] +
                   traced["wait_100ms"]["median_us"])
    exchange_model = immediate["n"] * traced["exchange"]["median_us"]
    beyond = process["span_us"] - 22_410_000
    return [
        ("**Under wine: one full update** (the simulated unit's trace)", "", "", ""),
        ("Menu command → CloseDevice", ms(update["command_to_close_us"]), "", ""),
        ("− fixed waits", ms(update["fixed_waits_us"]), "",
         "10,000 + 10 + 248 × 50 + 100 + 100 ms"),
        ("− success box stood (shown → OK pressed)", ms(update["box_stood_us"]), "",
         "the harness's press"),
        ("**= overhead**", "**%.1f ms**" % overhead_ms, "< %.0f ms" % OVERHEAD_TARGET_MS,
         verdict(overhead_ms < OVERHEAD_TARGET_MS)),
        ("  the same, every exchange and wait at its median", ms(update["overhead_at_medians_us"]),
         "", "the rest, %s, is the slow few: late wake-ups, preempted calls" % ms(
             update["overhead_us"] - update["overhead_at_medians_us"])),
        ("  preparation (command → first call − 10 s)", ms(pieces["preparation"]), "",
         "thread start, row, the 10 s wait's overshoot"),
        ("  opening (first call → BeginUpdate)", ms(pieces["opening"]), "",
         "open, flush, two rows"),
        ("  unit's reply delays", ms(pieces["unit"]), "", "the simulated unit answers at once"),
        ("  %d exchanges followed at once by the next" % immediate["n"],
         ms(pieces["immediate"]), "",
         "%d × %.1f µs (wine_costs, traced unit) = %s" % (
             immediate["n"], traced["exchange"]["median_us"], ms(exchange_model))),
        ("  %d exchanges followed by a fixed wait, beyond it" % after_wait["n"],
         ms(pieces["waits"]), "",
         "wine's wait overshoot + progress row at their medians: %s" % ms(waits_model)),
        ("  success rows, box up and down (beyond 100 ms)", ms(pieces["success"]), "",
         "last reply → rows drawn, box shown: %s; OK → box gone, ExitIspMode less "
         "100 ms: %s" % (ms(update["success_us"]["rows_and_box_shown_us"]),
                         ms(update["success_us"]["box_gone_after_ok_us"]))),
        ("  ResetUnit's reply → CloseDevice", ms(pieces["closing"]), "", ""),
        ("Update's worker thread, command → box shown: on a CPU", ms(process["worker_cpu_us"]),
         "", "its code, wine's and the simulated unit's in it"),
        ("… runnable but waiting for a CPU", ms(process["worker_runnable_waiting_us"]), "",
         "both cores busy elsewhere (Linux schedstat)"),
        ("… neither: blocked or oversleeping", ms(beyond - process["worker_cpu_us"] -
                                                   process["worker_runnable_waiting_us"]), "",
         "the waits' timer slack, wineserver and X server replies"),
        ("… in all: wall time beyond the fixed waits", ms(beyond), "",
         "command → box shown, less 10,000 + 10 + 248 × 50 ms"),
        ("Other threads of the process, same span: on a CPU", ms(process["other_threads_cpu_us"]),
         "", "the UI thread, idle in its message loop"),
    ] + profile_rows(process) + [
        ("CloseDevice → process end", ms(update["close_to_end_us"]), "",
         "window closed, flash dump written at exit"),
        ("Reply → next write, followed at once: median", "%d µs" % immediate["median_us"],
         "< %d µs" % REPLY_TO_WRITE_TARGET_US,
         verdict(immediate["median_us"] < REPLY_TO_WRITE_TARGET_US)),
        ("Reply → next write, followed at once: 99th pct", "%d µs" % immediate["p99_us"], "",
         "max %d µs" % immediate["max_us"]),
        ("Reply → next write beyond the fixed wait: median", "%d µs" % after_wait["median_us"], "",
         "progress row + wait overshoot"),
        ("Reply → next write beyond the fixed wait: 99th pct", "%d µs" % after_wait["p99_us"], "",
         "max %d µs" % after_wait["max_us"]),
        ("Simulated unit per exchange: WriteDevice", "%d µs" % sim["write_us"]["median_us"], "",
         "median; 99th pct %d µs" % sim["write_us"]["p99_us"]),
        ("Simulated unit per exchange: CheckRxQueue", "%d µs" % sim["poll_to_read_us"]["median_us"],
         "", "median; at most %s poll(s) per exchange" % sim["polls_per_exchange_max"]),
        ("Simulated unit per exchange: ReadDevice", "%d µs" % sim["read_to_next_write_us"]["median_us"],
         "", "median; 99th pct %d µs" % sim["read_to_next_write_us"]["p99_us"]),
        ("**Wine and the simulator alone** (wine_costs.exe, same prefix)", "", "", ""),
        ("Sleep(50) overshoot (WaitMs, exact waits on)",
         "%.0f µs" % traced["wait_50ms"]["median_us"], "",
         "median; 99th pct %.0f µs, max %.0f µs" % (traced["wait_50ms"]["p99_us"],
                                                    traced["wait_50ms"]["max_us"])),
        ("The same 50 ms wait without wine (Linux, Python)",
         "%.0f µs" % linux_sleep["median_us"], "",
         "median; 99th pct %.0f µs, max %.0f µs: this machine's own wake-ups" % (
             linux_sleep["p99_us"], linux_sleep["max_us"])),
        ("Sleep(10) / Sleep(100) overshoot",
         "%.0f / %.0f µs" % (traced["wait_10ms"]["median_us"], traced["wait_100ms"]["median_us"]),
         "", "medians"),
        ("Sleep(10000) overshoot", ms(traced["wait_10000ms"]["median_us"]), "", "one wait"),
        ("New thread started, its first row drawn",
         "%s + %s" % (ms(traced["thread_start"]["median_us"]),
                      ms(traced["first_row_of_thread"]["median_us"])), "",
         "as the update's worker begins"),
        ("DrawStatusText from a worker thread", "%.0f µs" % draw, "",
         "median; 99th pct %.0f µs" % traced["draw_status_row"]["p99_us"]),
        ("SendCommand against the simulated unit, trace on / off",
         "%.1f / %.1f µs" % (traced["exchange"]["median_us"], untraced["exchange"]["median_us"]),
         "", "medians; the difference is the trace's writing"),
    ]


def profile_rows(process):
    """Where the process's CPU went over the update, from perf's samples."""
    profile = process.get("profile")
    if not profile:
        return [("Process CPU by code (perf)", "not recorded", "", "perf unavailable")]
    total = sum(profile.values())
    # Each sample stands for an equal share of the CPU time the process used.
    cpu_ms = (process["worker_cpu_us"] + process["other_threads_cpu_us"]) / 1000.0
    rows = []
    for group, samples in sorted(profile.items(), key=lambda item: -item[1]):
        rows.append(("  CPU in " + group, "%.0f %%" % (100.0 * samples / total), "",
                     "≈ %.1f ms of %.0f ms; %d of %d perf samples" % (
                         cpu_ms * samples / total, cpu_ms, samples, total)))
    return rows


def size_rows(wine):
    banners = sorted(launch["banner_ms"] for launch in wine["startup"])
    windows = sorted(launch["window_ms"] for launch in wine["startup"])
    return [
        ("**Size and start-up**", "", "", ""),
        ("Gatewright.exe", "{:,} bytes".format(wine["exe_bytes"]), "",
         "static, stripped; " + ", ".join(
             "%s %.0f KiB" % (name, size / 1024.0)
             for name, size in sorted(wine["exe_sections"].items(), key=lambda s: -s[1])[:3])),
        ("Start of wine → banners on screen", "%.0f ms" % statistics.median(banners), "",
         "median of %d launches, %.0f–%.0f ms; window visible at %.0f ms" % (
             len(banners), banners[0], banners[-1], statistics.median(windows))),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", required=True)
    parser.add_argument("--allocations", required=True)
    parser.add_argument("--wine", required=True)
    args = parser.parse_args()
    with open(args.native) as f:
        native = json.load(f)
    with open(args.allocations) as f:
        allocations_line = f.read()
    with open(args.wine) as f:
        wine = json.load(f)

    rows = native_rows(native, allocations_line)
    moments = wine["moments_us"]
    calls = unit_trace.read_trace(os.path.join(os.path.dirname(os.path.abspath(args.wine)),
                                               wine["update_trace"]))
    update = update_figures(calls, moments["command"], moments["box_shown"],
                            moments["ok_pressed"])
    rows += update_rows(update, wine["costs"], wine["process_to_box"],
                        summary(wine["linux_sleep_50ms_over_us"]))
    rows += size_rows(wine)
    header = ("Measure", "Figure", "Target", "Note")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(4)]

    def line(cells):
        return "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"

    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print(line(row))
    load = wine.get("load_before")
    if load:
        print()
        print("Load average before the wine run: %.2f %.2f %.2f (2 cores)" % tuple(load))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
