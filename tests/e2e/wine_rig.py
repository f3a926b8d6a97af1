"""The wine rig of the end-to-end tests: prefixes, virtual displays, the
program under test and the window driver.

A prefix template is made once (wineboot -i is slow) and copied for each test,
so tests that run in parallel never share a wineserver. Each test also gets an
Xvfb display of its own. Every step is bounded; whatever is left running is
ended with `wineserver -k` for the test's prefix.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

# No window manager runs on the virtual display: without Managed=N wine waits
# about 2 s at every window destroy and box dismissal. A crash must not leave
# a dialog standing in front of the program.
PREFIX_REG = """REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]
"ShowCrashDialog"=dword:00000000
"""

SCREEN = "800x600x24"


def wine_env(prefix, display=None, extra=None):
    env = dict(os.environ)
    env["WINEPREFIX"] = prefix
    env["WINEDEBUG"] = "-all"
    # Keeps wineboot from asking for Mono or Gecko.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    # The program is 32-bit; a 32-bit prefix is half the size and boots faster.
    env["WINEARCH"] = "win32"
    env.pop("WINESERVER", None)
    if display is not None:
        env["DISPLAY"] = display
    else:
        env.pop("DISPLAY", None)
    if extra:
        env.update(extra)
    return env


# Debian's wine looks for its own fonts (fonts-wine) beside its data folder,
# not in it: without them the caption buttons, drawn in its Marlett font,
# show as stray letters in every screenshot.
WINE_FONTS = "/usr/share/wine/fonts"


def install_wine_fonts(prefix):
    fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
    if not os.path.isdir(WINE_FONTS):
        return
    os.makedirs(fonts, exist_ok=True)
    for name in sorted(os.listdir(WINE_FONTS)):
        if name.lower().endswith(".ttf"):
            shutil.copy(os.path.join(WINE_FONTS, name), fonts)


def make_template(prefix, timeout=240):
    """Creates a ready prefix at `prefix` unless one is there already."""
    marker = os.path.join(prefix, ".e2e-ready")
    if os.path.exists(marker):
        return
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(os.path.dirname(prefix) or ".", exist_ok=True)
    env = wine_env(prefix)
    try:
        subprocess.run(["wineboot", "-i"], env=env, check=True, timeout=timeout,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        reg = os.path.join(prefix, "e2e.reg")
        with open(reg, "w") as f:
            f.write(PREFIX_REG)
        subprocess.run(["wine", "regedit", "/S", reg], env=env, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The registry reaches the prefix's files only when the server ends.
        subprocess.run(["wineserver", "-w"], env=env, timeout=60)
        install_wine_fonts(prefix)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(prefix, "user.reg")) as f:
        if '"Managed"="N"' not in f.read():
            raise RuntimeError("prefix template: registry settings did not land")
    open(marker, "w").close()


# The bulk of a prefix, the system's DLLs, is never written by the program under
# test: hard links make a test's copy of the template nearly free.
SHARED_DIRS = ("drive_c/windows/system32", "drive_c/windows/winsxs")


def clone_prefix(template, prefix):
    def link_or_copy(source, target):
        relative = os.path.relpath(source, template)
        if relative.startswith(SHARED_DIRS):
            os.link(source, target)
        else:
            shutil.copy2(source, target)
    # symlinks=True keeps dosdevices' drive links as links.
    shutil.copytree(template, prefix, symlinks=True, copy_function=link_or_copy)


class Rig:
    """One test's world: a copied prefix, a display, a work folder."""

    def __init__(self, template, work_root, name):
        self.work = tempfile.mkdtemp(prefix=name + "-", dir=work_root)
        self.prefix = os.path.join(self.work, "prefix")
        self.app = os.path.join(self.work, "app")
        os.makedirs(self.app)
        clone_prefix(template, self.prefix)
        self.display = None
        self.xvfb = None
        self.program = None
        self.driver_exe = None
        self.log = []

    # -- display -------------------------------------------------------
    def start_display(self, timeout=20):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + timeout
        os.set_blocking(read_end, False)
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or self.xvfb.poll() is not None:
                os.close(read_end)
                raise RuntimeError("Xvfb did not start")
            try:
                chunk = os.read(read_end, 16)
            except BlockingIOError:
                time.sleep(0.02)
                continue
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        return self.display

    # -- wine ------------------------------------------------------------
    def env(self, extra=None):
        return wine_env(self.prefix, self.display, extra)

    def start_program(self, exe, dlls, extra_env, app_ready=None):
        """Copies the exe and DLLs into the app folder and starts the exe;
        started_us is when, after the copies. A DLL given as (path, name)
        is copied under that name. `app_ready`, if given, is called with the
        app folder between the copies and the start."""
        target = os.path.join(self.app, os.path.basename(exe))
        shutil.copy(exe, target)
        for dll in dlls:
            source, name = dll if isinstance(dll, tuple) else (dll, os.path.basename(dll))
            shutil.copy(source, os.path.join(self.app, name))
        if app_ready is not None:
            app_ready(self.app)
        self.started_us = monotonic_raw_us()
        self.program_env = extra_env
        self.program = self.start_again(os.path.basename(exe))
        return self.program

    def start_again(self, exe_name):
        """Starts the program in the app folder (once more), as start_program
        did; returns its process."""
        # Files, not pipes: wine's helper processes inherit the first
        # process's output and would hold a pipe open for ever.
        with open(os.path.join(self.work, "program.log"), "ab") as log:
            return subprocess.Popen(
                ["wine", os.path.join(self.app, exe_name)], cwd=self.app,
                env=self.env(self.program_env), stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT)

    def wait_exit(self, timeout):
        """The program's exit code, or None when it still runs after `timeout` s."""
        try:
            return self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.program is not None and self.program.poll() is None

    def driver(self, *args, timeout_ms=None):
        """Runs the window driver; returns (exit code, list of facts)."""
        argv = ["wine", self.driver_exe] + [str(a) for a in args]
        if timeout_ms is not None:
            argv += ["--timeout", str(int(timeout_ms))]
        bound = 30 + (timeout_ms or 5000) / 1000.0
        started = time.monotonic()
        output = os.path.join(self.work, "driver.out")
        with open(output, "wb") as out:
            driver = subprocess.Popen(argv, env=self.env(), stdin=subprocess.DEVNULL,
                                      stdout=out, stderr=subprocess.DEVNULL)
            try:
                code = driver.wait(timeout=bound)
            except subprocess.TimeoutExpired:
                driver.kill()
                driver.wait()
                raise AssertionError("window driver hung: %s" % " ".join(argv[2:]))
        facts = []
        with open(output, encoding="utf-8", errors="replace") as out:
            for line in out:
                line = line.strip()
                if line.startswith("{"):
                    facts.append(json.loads(line))
        self.log.append("driver %s -> %d in %.2fs %s" % (
            " ".join(repr(a) for a in args), code, time.monotonic() - started, facts))
        return code, facts

    def wait_server_end(self, timeout):
        """Seconds until the prefix's wineserver has ended, which it does once
        every process of the prefix has; None when it still runs after `timeout`."""
        started = time.monotonic()
        try:
            subprocess.run(["wineserver", "-w"], env=self.env(), timeout=timeout,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return None
        return time.monotonic() - started

    def close(self):
        """Ends everything of this test: the prefix's processes and the display."""
        if self.prefix:
            subprocess.run(["wineserver", "-k"], env=self.env(), timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.program is not None and self.program.poll() is None:
            self.program.kill()
        if self.program is not None:
            try:
                self.program.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        if self.xvfb is not None and self.xvfb.poll() is None:
            os.killpg(self.xvfb.pid, signal.SIGTERM)
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.xvfb.pid, signal.SIGKILL)


def monotonic_raw_us():
    """The Linux clock that wine's QueryPerformanceCounter runs on."""
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) // 1000
