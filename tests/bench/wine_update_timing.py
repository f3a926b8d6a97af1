#!/usr/bin/env python3
"""Times the real program under wine against the simulated unit, in one run:
start-up to the banners, one full update (timed from the unit's trace), and
what wine and the simulator cost on their own (wine_costs.exe). Writes the
figures as JSON; bench_table.py prints them.

  wine_update_timing.py --exe EXE --dll DLL --driver DRIVER --costs COSTS_EXE
                        --image IMAGE --template DIR --work DIR --out JSON

It uses the end-to-end rig (tests/e2e) as it is, without changing it. While
the update runs, the only other wine process is a watch for the success box
that asks the wineserver, never the program.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)

import cpu_profile  # noqa: E402
import trace_figures  # noqa: E402
import unit_trace  # noqa: E402
import wine_rig  # noqa: E402
from e2e_cases import CMD_EXIT, CMD_UPDATE, SUCCESS_BOX  # noqa: E402
from e2e_session import Session  # noqa: E402

BANNER = "Tessaron FPGA Update"
LAUNCHES = 5            # the last one carries out the update
UPDATE_S = 90


def start_watch(rig, name, *args):
    """Starts a window driver watch (wait-row, wait-shown) and returns once it
    is on: (process, path of its output)."""
    out_path = os.path.join(rig.work, name + ".out")
    with open(out_path, "wb") as out:
        watcher = subprocess.Popen(["wine", rig.driver_exe] + list(args),
                                   env=rig.env(), stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while True:
        with open(out_path, "rb") as f:
            if b'"watching"' in f.read():
                return watcher, out_path
        if watcher.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("the %s watch did not start" % name)
        time.sleep(0.005)


def watch_result(watcher, out_path, kind, timeout):
    try:
        watcher.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        watcher.kill()
        raise RuntimeError("the watch for %r hung" % kind)
    with open(out_path, encoding="utf-8", errors="replace") as f:
        facts = [json.loads(line) for line in f if line.startswith("{")]
    seen = next((f for f in facts if f.get("fact") == kind), None)
    if seen is None:
        raise RuntimeError("the watch saw no %r: %s" % (kind, facts))
    return seen


def launch_and_watch(rig, session, scenario):
    """Starts a wait-row watch, then the program; returns the start-up
    figures of this launch (milliseconds from the start of wine)."""
    watcher, out_path = start_watch(rig, "banner", "wait-row", "top", BANNER,
                                    "--timeout", "60000")
    session.launch(scenario)
    started = rig.started_us
    seen = watch_result(watcher, out_path, "row seen", 90)
    return {
        "window_ms": (seen["window_us"] - started) / 1000.0,
        "banner_ms": (seen["t_us"] - started) / 1000.0,
        "read_ms": (seen["done_us"] - seen["t_us"]) / 1000.0,
    }


def thread_times(pid):
    """Per thread of the process: (ns on a CPU, ns runnable but waiting for one)."""
    times = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                on_cpu, waiting, _ = f.read().split()
        except (OSError, ValueError):
            continue
        times[tid] = (int(on_cpu), int(waiting))
    return times


def cpu_between(before, after):
    """CPU and run-queue time of the process's threads between two snapshots:
    the update's worker (the thread born between them) apart from the rest."""
    worker = [t for tid, t in after.items() if tid not in before]
    others = [(t[0] - before[tid][0], t[1] - before[tid][1])
              for tid, t in after.items() if tid in before]
    return {
        "worker_cpu_us": sum(t[0] for t in worker) // 1000,
        "worker_runnable_waiting_us": sum(t[1] for t in worker) // 1000,
        "other_threads_cpu_us": sum(t[0] for t in others) // 1000,
        "worker_threads": len(worker),
    }


def run_update(session, profile_path):
    rig = session.rig
    pid = rig.program.pid  # wine becomes the program: the same process
    # Watching for the success box by FindWindow alone sends the program
    # nothing; the watch starts before the command, so its own start under
    # wine does not fall into the update.
    watcher, out_path = start_watch(rig, "box", "wait-shown", "--class", "#32770",
                                    "--caption", SUCCESS_BOX[0], "--timeout", "120000")
    recorder = cpu_profile.start(pid, profile_path)
    before = thread_times(pid)
    command_us = session.command(CMD_UPDATE)
    shown_us = watch_result(watcher, out_path, "shown", UPDATE_S + 30)["t_us"]
    process = cpu_between(before, thread_times(pid))
    process["span_us"] = shown_us - command_us
    if recorder is not None:
        cpu_profile.stop(recorder)
        process["profile"] = cpu_profile.shares(profile_path, session.paths.exe,
                                                session.paths.dll)
    # The box's text and icon are checked before it is pressed.
    pressed = session.press(*SUCCESS_BOX)
    session.exit_code(0, 30)
    calls = session.trace()
    session.expect_packets(calls, unit_trace.complete_update(session.image))
    session.expect_flash_is_image()
    return calls, command_us, shown_us, pressed["pressed_us"], process


def linux_sleep_overshoot(count=100, seconds=0.05):
    """The same 50 ms wait without wine: what this machine's timers give."""
    over = []
    for _ in range(count):
        started = time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)
        time.sleep(seconds)
        over.append((time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) - started) / 1000.0 -
                    seconds * 1e6)
    return trace_figures.summary(over)


def pe_sections(path):
    """Section name -> raw size in the file, from the PE headers."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional
    sections = {}
    for i in range(count):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        sections[name] = struct.unpack_from("<I", data, entry + 16)[0]
    return sections


def run_costs(rig, costs_exe, dll, work):
    """wine_costs.exe beside the simulated unit, with and without its trace."""
    folder = os.path.join(work, "costs")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(costs_exe, folder)
    shutil.copy(dll, folder)
    exe = os.path.join(folder, os.path.basename(costs_exe))
    results = {}
    for label, extra, options in (
            ("traced", {"GW_SIM_TRACE": os.path.join(folder, "trace.txt")}, []),
            ("untraced", {}, ["--exchange-only"])):
        env = rig.env()
        for name in ("GW_SIM_SCENARIO", "GW_SIM_TRACE", "GW_SIM_FLASH"):
            env.pop(name, None)
        env.update(extra)
        done = subprocess.run(["wine", exe] + options, cwd=folder, env=env,
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("wine_costs.exe ended with %d: %s" % (done.returncode,
                                                                     done.stderr[-500:]))
        costs = {}
        for line in done.stdout.splitlines():
            if line.startswith("{"):
                fact = json.loads(line)
                if "error" in fact:
                    raise RuntimeError("wine_costs.exe: %s" % fact)
                costs[fact["cost"]] = fact
        results[label] = costs
    return results


def main():
    parser = argparse.ArgumentParser()
    for option in ("--exe", "--dll", "--driver", "--costs", "--image", "--template", "--work",
                   "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    wine_rig.make_template(args.template)
    os.makedirs(args.work, exist_ok=True)
    rig = wine_rig.Rig(args.template, args.work, "bench")
    rig.driver_exe = args.driver
    result = {"load_before": os.getloadavg()}
    try:
        rig.start_display()
        launches = []
        for launch in range(LAUNCHES):
            session = Session(rig, args)
            launches.append(launch_and_watch(rig, session, ""))
            if launch < LAUNCHES - 1:
                session.command(CMD_EXIT)
                session.exit_code(0, 30)
        result["startup"] = launches
        calls, command_us, shown_us, pressed_us, process = run_update(
            session, os.path.join(args.work, "update.perf"))
        result["update"] = trace_figures.figures(calls, command_us, shown_us, pressed_us)
        result["moments_us"] = {"command": command_us, "box_shown": shown_us,
                                "ok_pressed": pressed_us}
        result["process_to_box"] = process
        shutil.copy(session.trace_path, os.path.join(args.work, "last-update-trace.txt"))
        result["load_after_update"] = os.getloadavg()
        result["costs"] = run_costs(rig, args.costs, args.dll, rig.work)
        result["linux_sleep_50ms"] = linux_sleep_overshoot()
    finally:
        rig.close()
        shutil.rmtree(rig.work, ignore_errors=True)
    result["exe_bytes"] = os.path.getsize(args.exe)
    result["exe_sections"] = pe_sections(args.exe)
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
