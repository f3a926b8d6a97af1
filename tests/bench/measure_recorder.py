#!/usr/bin/env python3
"""Measures the recording library under wine with the real program, using
the end-to-end rig.

  measure_recorder.py cost --exe EXE --dll DLL --recorder DLL --driver DRIVER
                           --image IMAGE --template DIR --work DIR [--runs N]
      full updates with and without the recording library in front of the
      simulated unit; from the unit's trace, the time of each exchange
      followed at once by the next (write to next write), their sum over
      the update, median and 90th percentile, and the recording's size.
  measure_recorder.py kill ... (same options) [--in-wait]
      starts an update with the recording library, kills the program's
      process in the middle of the write, and compares the recording's last
      call with the unit's trace. With --in-wait the kill comes 0.5 s into
      a 1.5 s reply wait (page 0 of block 61), while a run of empty polls is
      still held in memory.
"""

import argparse
import os
import shutil
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import unit_trace  # noqa: E402
import wine_rig  # noqa: E402
from e2e_common import CMD_UPDATE, SUCCESS_BOX  # noqa: E402
from recording_rows import sent_packets  # noqa: E402
from e2e_session import Session  # noqa: E402


def session_for(args, name):
    rig = wine_rig.Rig(args.template, args.work, name)
    rig.driver_exe = args.driver
    rig.start_display()
    return rig, Session(rig, args)


def exchange_times(calls):
    """Write-to-next-write times of exchanges with nothing but polls and a
    read between them (the fixed waits fall between blocks, so block
    boundaries are left out)."""
    writes = [c for c in calls if c.op == "WriteDevice"]
    times = []
    for this, after in zip(writes, writes[1:]):
        if after.get("cmd", "").startswith("page") and this.get("cmd", "").startswith("page"):
            times.append(after.t - this.t)
    return sorted(times)


def one_update(args, recorder):
    rig, s = session_for(args, "recorder-cost" if recorder else "plain-cost")
    try:
        s.start("", recorder=recorder)
        s.command(CMD_UPDATE)
        s.press(*SUCCESS_BOX, timeout=120)
        code = rig.wait_exit(30)
        times = exchange_times(s.trace())
        size = os.path.getsize(s.recording_path) if recorder else None
        return code, times, size
    finally:
        rig.close()
        shutil.rmtree(rig.work, ignore_errors=True)


def cost(args):
    for run in range(args.runs):
        for recorder in (False, True):
            code, times, size = one_update(args, recorder)
            q = statistics.quantiles(times, n=10)
            print("%-15s run %d: exit %s, %d exchanges, sum %.1f ms, median %.1f us, "
                  "p90 %.1f us%s" % (
                      "with recorder" if recorder else "without", run + 1, code, len(times),
                      sum(times) / 1000, statistics.median(times), q[8],
                      ", recording %d bytes" % size if size is not None else ""))
    return 0


def kill(args):
    rig, s = session_for(args, "recorder-kill")
    try:
        if args.in_wait:
            s.start("delay page 61 0 1500\n", recorder=True)
            s.command(CMD_UPDATE)
            s.wait_write("page:61:0", 60)
            time.sleep(0.5)
        else:
            s.start("", recorder=True)
            s.command(CMD_UPDATE)
            s.wait_write("block:60", 60)
            time.sleep(0.3)
        os.kill(rig.program.pid, signal.SIGKILL)
        rig.program.wait(10)
        killed = wine_rig.monotonic_raw_us()
        trace = unit_trace.library_calls(s.trace())
        with open(s.recording_path) as f:
            lines = f.read().splitlines()
        recorded = unit_trace.library_calls([c for c in map(unit_trace.parse_line, lines) if c])
        print("killed at %d us; the program's process ended by SIGKILL" % killed)
        print("unit's trace, last lines:")
        for c in trace[-3:]:
            print("  %d %s %s" % (c.t, c.op, c.get("data", c.get("waiting", ""))))
        print("recording, last lines:")
        for line in lines[-3:]:
            print("  " + line)
        sim_writes = sent_packets(trace)
        rec_writes = sent_packets(recorded)
        print("writes: unit %d, recording %d, same packets in order: %s" % (
            len(sim_writes), len(rec_writes), sim_writes == rec_writes))
        print("recording ends with 'end': %s" % (lines[-1].split()[1:2] == ["end"]))
    finally:
        rig.close()
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=("cost", "kill"))
    for option in ("--exe", "--dll", "--recorder", "--driver", "--image", "--template", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--in-wait", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    return cost(args) if args.what == "cost" else kill(args)


if __name__ == "__main__":
    sys.exit(main())
