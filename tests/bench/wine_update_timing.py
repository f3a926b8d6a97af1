#!/usr/bin/env python3
"""Times the real program under wine against the simulated unit, in one run:
start-up to the banners, one full update, where the update's process spent
its CPU, and what wine and the simulator cost on their own (wine_costs.exe).
Writes what it measured as JSON, and beside it the unit's trace of the update
(update-trace.txt) with the three moments the harness saw; bench_table.py
derives the update's overhead from them and prints the table.

  wine_update_timing.py --exe EXE --dll DLL --driver DRIVER --costs COSTS_EXE
                        --image IMAGE --template DIR --work DIR --out JSON

It uses the end-to-end rig (tests/e2e) as it is, without changing it. While
the update runs, the only other wine process is a watch for the success box
that asks the wineserver, never the program.
"""

import argparse
import collections
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import unit_trace  # noqa: E402
import wine_rig  # noqa: E402
from e2e_common import CMD_EXIT, CMD_UPDATE, SUCCESS_BOX  # noqa: E402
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
    recorder = start_profile(pid, profile_path)
    before = thread_times(pid)
    command_us = session.command(CMD_UPDATE)
    shown_us = watch_result(watcher, out_path, "shown", UPDATE_S + 30)["t_us"]
    process = cpu_between(before, thread_times(pid))
    process["span_us"] = shown_us - command_us
    if recorder is not None:
        stop_profile(recorder)
        process["profile"] = profile_shares(profile_path, session.paths.exe, session.paths.dll)
    # The box's text and icon are checked before it is pressed.
    pressed = session.press(*SUCCESS_BOX)
    session.exit_code(0, 30)
    calls = session.trace()
    session.expect_conversation(calls, unit_trace.complete_update(session.image))
    session.expect_flash_is_image()
    moments = {"command": command_us, "box_shown": shown_us, "ok_pressed": pressed["pressed_us"]}
    return moments, process


# -- where the process's CPU went: perf samples (cpu-clock, no call graphs: a
# sleeping process costs nothing to watch), each put down to the code it ran.
PROFILE_GROUPS = (
    "Gatewright.exe",
    "simulated unit (SiUSBXp.dll)",
    "wine, Windows side (its DLLs)",
    "wine, Unix side (ntdll.so, win32u.so, winex11.so)",
    "X11 and FreeType libraries",
    "C library",
    "Linux kernel",
    "other",
)


def start_profile(pid, out_path, frequency=2000):
    """perf record on the process, or None when perf cannot be used here."""
    if shutil.which("perf") is None:
        return None
    recorder = subprocess.Popen(
        ["perf", "record", "-e", "cpu-clock", "-F", str(frequency), "-p", str(pid),
         "-o", out_path, "--quiet"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)  # attached to every thread before anything is measured
    if recorder.poll() is not None:
        return None
    return recorder


def stop_profile(recorder):
    recorder.send_signal(signal.SIGINT)
    try:
        recorder.wait(timeout=60)
    except subprocess.TimeoutExpired:
        recorder.kill()
        recorder.wait()


def image_range(path):
    """(first, last + 1) address of a PE image loaded at its preferred base."""
    optional = pefile.PE(path, fast_load=True).OPTIONAL_HEADER
    return optional.ImageBase, optional.ImageBase + optional.SizeOfImage


def profile_group(address, dso, exe, dll):
    # Wine maps the program's exe and the unit's DLL as anonymous memory, so
    # perf names no file for them: they are told apart by address.
    if exe[0] <= address < exe[1]:
        return PROFILE_GROUPS[0]
    if dll[0] <= address < dll[1]:
        return PROFILE_GROUPS[1]
    if "kernel" in dso:
        return PROFILE_GROUPS[6]
    if "/wine/" in dso and "-windows/" in dso:
        return PROFILE_GROUPS[2]
    if "/wine/" in dso and "-unix/" in dso:
        return PROFILE_GROUPS[3]
    name = os.path.basename(dso.strip("()"))
    if name.startswith(("libX", "libxcb", "libfreetype", "libfontconfig", "libpng", "libz")):
        return PROFILE_GROUPS[4]
    if name.startswith(("libc.", "libm.", "libpthread", "[vdso")) or "vdso" in dso:
        return PROFILE_GROUPS[5]
    return PROFILE_GROUPS[7]


def profile_shares(perf_data, exe_path, dll_path):
    """{group: samples}, or None when the recording cannot be read."""
    done = subprocess.run(["perf", "script", "-i", perf_data, "-F", "ip,dso", "-G"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return None
    exe, dll = image_range(exe_path), image_range(dll_path)
    counts = collections.Counter()
    for line in done.stdout.splitlines():
        words = line.split(None, 1)
        if len(words) != 2:
            continue
        try:
            address = int(words[0], 16)
        except ValueError:
            continue
        counts[profile_group(address, words[1], exe, dll)] += 1
    return dict(counts)


def linux_sleep_overshoot(count=100, seconds=0.05):
    """The same 50 ms wait without wine: what this machine's timers give, in µs."""
    over = []
    for _ in range(count):
        started = time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)
        time.sleep(seconds)
        over.append((time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) - started) / 1000.0 -
                    seconds * 1e6)
    return over


def pe_sections(path):
    """Section name -> raw size in the file."""
    return {section.Name.rstrip(b"\0").decode("ascii", "replace"): section.SizeOfRawData
            for section in pefile.PE(path, fast_load=True).sections}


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
        result["moments_us"], result["process_to_box"] = run_update(
            session, os.path.join(args.work, "update.perf"))
        # Beside the JSON: bench_table.py derives the overhead from it.
        result["update_trace"] = "update-trace.txt"
        shutil.copy(session.trace_path, os.path.join(os.path.dirname(os.path.abspath(args.out)),
                                                     result["update_trace"]))
        result["load_after_update"] = os.getloadavg()
        result["costs"] = run_costs(rig, args.costs, args.dll, rig.work)
        result["linux_sleep_50ms_over_us"] = linux_sleep_overshoot()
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
