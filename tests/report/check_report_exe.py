#!/usr/bin/env python3
"""Checks the Windows build of the support report: it runs alone (no DLL of
its own beside it, only Windows' own) and, under wine, turns a committed
recording (or several, compared on one page) into its page with the
summaries the native tests expect; the recordings and the page lie in a
folder whose name no ANSI code page holds whole, as a customer's or an
engineer's folder may.

    check_report_exe.py --exe gatewright-report.exe --template DIR --work DIR
                        --recording FILE.txt.gz [--recording ...]
                        --expect TEXT [--expect ...]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_IN_WINE = os.path.join(HERE, "..", "win32", "run_in_wine.py")
# What every Windows has; anything else would have to travel with the exe.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "shell32.dll"}


def wine_path(path):
    # Wine's Z: drive is the Unix root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--template", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--recording", required=True, action="append")
    parser.add_argument("--expect", required=True, action="append")
    options = parser.parse_args()
    failures = []

    pe = pefile.PE(options.exe, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    imported = sorted(entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT)
    foreign = [name for name in imported if name not in SYSTEM_DLLS]
    if foreign:
        failures.append("needs DLLs beside it: %s" % foreign)

    os.makedirs(options.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="report-", dir=options.work)
    try:
        folder = os.path.join(work, "Fälle 案件")
        os.makedirs(folder)
        recordings = []
        for given in options.recording:
            recordings.append(os.path.join(folder, os.path.basename(given)))
            shutil.copy(given, recordings[-1])
        page = os.path.join(folder, "report.html")
        run = subprocess.run(
            [sys.executable, RUN_IN_WINE, "--template", options.template, "--work", work,
             "--timeout", "60", options.exe] + [wine_path(r) for r in recordings] +
            ["-o", wine_path(page)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        output = run.stdout.decode("utf-8", "replace")
        print(output, end="")
        if run.returncode != 0:
            failures.append("exit code %d" % run.returncode)
        for expect in options.expect:
            if expect not in output:
                failures.append("its summary lacks %r" % expect)
        if not os.path.exists(page):
            failures.append("no page written")
        else:
            with open(page, encoding="utf-8") as f:
                html = f.read()
            if any(expect not in html for expect in options.expect) or html.count("<svg") != 2:
                failures.append("the page lacks an outcome or its two pictures")
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("FAIL: %s" % failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
