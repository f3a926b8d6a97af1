"""Where a wine process spends its CPU, by the code it runs: perf samples of
the process (cpu-clock, no call graphs: a sleeping process costs nothing to
watch), each put down to the program, the simulated unit, wine, the X and
font libraries, the C library or the kernel.

The program's exe and the simulated unit's DLL are mapped by wine as
anonymous memory, so perf names no file for them; their samples are told
apart by address, from the image base and size in their PE headers.
"""

import collections
import os
import shutil
import signal
import struct
import subprocess
import time

GROUPS = (
    "Gatewright.exe",
    "simulated unit (SiUSBXp.dll)",
    "wine, Windows side (its DLLs)",
    "wine, Unix side (ntdll.so, win32u.so, winex11.so)",
    "X11 and FreeType libraries",
    "C library",
    "Linux kernel",
    "other",
)


def image_range(path):
    """(first, last + 1) address of a PE image loaded at its preferred base."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 24
    base = struct.unpack_from("<I", data, optional + 28)[0]
    size = struct.unpack_from("<I", data, optional + 56)[0]
    return base, base + size


def start(pid, out_path, frequency=2000):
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


def stop(recorder):
    recorder.send_signal(signal.SIGINT)
    try:
        recorder.wait(timeout=60)
    except subprocess.TimeoutExpired:
        recorder.kill()
        recorder.wait()


def group_of(address, dso, exe, dll):
    if exe[0] <= address < exe[1]:
        return GROUPS[0]
    if dll[0] <= address < dll[1]:
        return GROUPS[1]
    if "kernel" in dso:
        return GROUPS[6]
    if "/wine/" in dso and "-windows/" in dso:
        return GROUPS[2]
    if "/wine/" in dso and "-unix/" in dso:
        return GROUPS[3]
    name = os.path.basename(dso.strip("()"))
    if name.startswith(("libX", "libxcb", "libfreetype", "libfontconfig", "libpng", "libz")):
        return GROUPS[4]
    if name.startswith(("libc.", "libm.", "libpthread", "[vdso")) or "vdso" in dso:
        return GROUPS[5]
    return GROUPS[7]


def shares(perf_data, exe_path, dll_path):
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
        counts[group_of(address, words[1], exe, dll)] += 1
    return dict(counts)
