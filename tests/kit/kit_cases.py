"""The support kit's cases under wine: one full recorded update from the kit,
and each refusal with its sentence. A case is a row of CASES: its name, a
time budget and the steps that set up the prefix, run the launcher and state
what must be seen."""

import collections
import gzip
import hashlib
import os
import re
import subprocess
import zipfile

import field_rows
import recording_rows
import unit_trace
from e2e_common import CMD_EXIT, CMD_UPDATE, FLASH_OK_ROW, POWER_CYCLE, SUCCESS_BOX, UPDATE_S
from e2e_session import INFORMATION, WARNING, Expectation, expect, fact_of

MAIN_CLASS = "GATEWRIGHT"
CAPTION = "Gatewright support kit"
LAUNCHER = "Gatewright-support-kit.exe"
KIT_RECORDER = "Gatewright-recording-library.dll"
# Where the customer unzips the kit: blanks and letters beyond ASCII.
KIT_FOLDER = "Fälle 案件"
INSTALLED = "C:\\Program Files\\Gatewright"
RECORDED, REFUSED, CANCELLED = 0, 1, 2

# The launcher's sentences (tools/support/kit/kit_texts.h), %1 and %2 filled in.
INTRO = ("Gatewright now starts from a copy that records everything it says to the unit; "
         "the Gatewright in %s is not changed.\n\n"
         "Do the update that failed, answer the boxes as usual, then close Gatewright.")
DONE = "Please send this one file back to your Gatewright contact:\n\n%s"
NO_GATEWRIGHT = ("Gatewright.exe was not found beside the support kit, in Program Files or in "
                 "the folder you picked, so there is nothing to record.")
INSIDE = ("The support kit lies inside Gatewright's folder %s: unzip it into a folder of its "
          "own, for example on the desktop, and start it from there.")
NO_VENDOR = ("There is no SiUSBXp.dll beside Gatewright.exe in %s: put the unit's USB library "
             "there as Gatewright's guide says, then start the support kit again.")
RUNNING = "Gatewright is running: close it, then start the support kit again."
UNWRITABLE = ("The support kit cannot make its working folder, neither in %s nor in %s: free "
              "some disk space there, then start it again.")
COPY_FAILED = ("The support kit could not copy %s into its working folder, so it removed that "
               "folder again: unzip the whole kit anew and start it again.")


class World:
    """One case's prefix, kit folder and installed Gatewright."""

    def __init__(self, rig, session, args):
        self.rig, self.s, self.args = rig, session, args
        self.kit = os.path.join(rig.work, KIT_FOLDER)
        self.installed = self.unix(INSTALLED)
        self.refused = []
        self.before = None
        with open(session.scenario_path, "w") as f:
            f.write("")

    # -- paths -----------------------------------------------------------------
    # Read from the prefix's layout, not asked of wine: a wine process run
    # through a pipe may leave helpers holding it open. C: is the prefix's
    # drive_c, Z: the Linux root, as wineboot maps them.
    def unix(self, windows):
        drive, rest = windows[:2].upper(), windows[2:].replace("\\", "/")
        expect(drive in ("C:", "Z:"), "a path on neither C: nor Z:: %r" % windows)
        base = os.path.join(self.rig.prefix, "drive_c") if drive == "C:" else ""
        return (base + rest).rstrip("/")

    def windows(self, unix):
        drive_c = os.path.join(self.rig.prefix, "drive_c")
        if unix == drive_c or unix.startswith(drive_c + "/"):
            return "C:" + (unix[len(drive_c):] or "/").replace("/", "\\")
        return "Z:" + unix.replace("/", "\\")

    def user_folder(self):
        users = os.path.join(self.rig.prefix, "drive_c", "users")
        found = [os.path.join(users, name) for name in sorted(os.listdir(users))
                 if os.path.isdir(os.path.join(users, name, "AppData", "Local"))]
        expect(len(found) == 1, "no single user's folder in the prefix: %s" % found)
        return found[0]

    def local_app_data(self):
        return os.path.join(self.user_folder(), "AppData", "Local")

    def temp(self):
        return os.path.join(self.user_folder(), "Temp")

    def kit_roots(self):
        """The two folders the working folders go into (working_folder.h)."""
        return [os.path.join(self.local_app_data(), "Gatewright", "support-kit"),
                os.path.join(self.temp(), "Gatewright-support-kit")]

    def working_folders(self):
        return [os.path.join(root, name) for root in self.kit_roots() if os.path.isdir(root)
                for name in sorted(os.listdir(root))]

    # -- set-up ----------------------------------------------------------------
    def install(self, folder=None, vendor=True):
        """Gatewright.exe, and the simulated unit as the vendor's SiUSBXp.dll."""
        folder = folder or self.installed
        os.makedirs(folder, exist_ok=True)
        shutil_copy(self.args.exe, os.path.join(folder, "Gatewright.exe"))
        if vendor:
            shutil_copy(self.args.dll, os.path.join(folder, "SiUSBXp.dll"))
        return folder

    def unzip_kit(self, folder=None, leave_out=()):
        self.kit = folder or self.kit
        os.makedirs(self.kit, exist_ok=True)
        with zipfile.ZipFile(self.args.kit) as z:
            for name in z.namelist():
                if name not in leave_out:
                    z.extract(name, self.kit)

    def refuse_writes(self, folder):
        os.makedirs(folder, exist_ok=True)
        field_rows.refuse_writes(folder)
        self.refused.append(folder)

    def allow_writes_again(self):
        for folder in self.refused:
            field_rows.allow_writes(folder)

    # -- the launcher ------------------------------------------------------------
    def launch(self, pick_folder=None):
        """Starts the launcher from the kit's folder, as a double-click does,
        with the simulated unit's files for the copy it starts; snapshots the
        installed folder first."""
        self.before = snapshot(self.installed)
        env = {
            "GW_SIM_SCENARIO": self.s.scenario_path,
            "GW_SIM_TRACE": self.s.trace_path,
            "GW_SIM_FLASH": self.s.flash_path,
            "GW_KIT_NO_EXPLORER": "1",
        }
        if pick_folder is not None:
            env["GW_KIT_PICK_FOLDER"] = pick_folder
        with open(os.path.join(self.rig.work, "program.log"), "wb") as log:
            self.rig.program = subprocess.Popen(
                ["wine", os.path.join(self.kit, LAUNCHER)], cwd=self.kit,
                env=self.rig.env(env), stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT)

    def box(self, text, icon, timeout=30):
        """Waits for the kit's box and asserts its whole text and icon."""
        code, facts = self.rig.driver("wait-box", "--caption", CAPTION, timeout_ms=timeout * 1000)
        box = fact_of(facts, "box")
        if code != 0 or box is None:
            raise Expectation("no box %r within %d s; on screen: %s" % (
                CAPTION, timeout, self.s.windows()))
        shown = box["text"].replace("\r\n", "\n")
        expect(shown == text, "the kit's box says %r, expected %r" % (shown, text))
        expect(box["icon"] == icon, "box %r: icon %s, expected %s" % (text, box["icon"], icon))
        return box

    def press(self, box):
        code, facts = self.rig.driver("press-ok", "--hwnd", box["hwnd"], timeout_ms=5000)
        expect(code == 0, "OK not pressed on %r: %s" % (box["text"], facts))
        code, facts = self.rig.driver("wait-gone", "--hwnd", box["hwnd"], timeout_ms=5000)
        expect(code == 0, "box %r still open after OK was pressed" % box["text"])

    def exit_code(self, expected, timeout=30):
        code = self.rig.wait_exit(timeout)
        expect(code is not None, "the launcher still runs %d s later" % timeout)
        expect(code == expected, "the launcher's exit code %s, expected %d" % (code, expected))

    def shot(self, name, box):
        """The box as the screen shows it, cropped to its frame, for the page."""
        if not self.args.shots:
            return
        os.makedirs(self.args.shots, exist_ok=True)
        left, top, right, bottom = box["rect"]
        png = os.path.join(self.args.shots, name + ".png")
        subprocess.run(["import", "-display", self.rig.display, "-window", "root",
                        "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                        "+repage", "-strip", "-define", "png:exclude-chunks=date,time", png],
                       check=True, timeout=60)

    # -- afterwards ----------------------------------------------------------------
    def expect_installed_unchanged(self):
        after = snapshot(self.installed)
        expect(after == self.before, "the installed folder changed: before %s, after %s" % (
            self.before, after))

    def expect_no_working_folder(self):
        left = self.working_folders()
        expect(not left, "a working folder was left behind: %s" % left)


def shutil_copy(source, target):
    with open(source, "rb") as f, open(target, "wb") as out:
        out.write(f.read())


def snapshot(folder):
    """Every file below `folder` with its bytes' SHA-256 and its modification
    time, and every folder: what a write of any kind would change."""
    seen = {}
    if not os.path.isdir(folder):
        return seen
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            seen[os.path.relpath(os.path.join(root, name), folder) + "/"] = None
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                seen[os.path.relpath(path, folder)] = (
                    hashlib.sha256(f.read()).hexdigest(), os.stat(path).st_mtime_ns)
    return seen


# -- the cases -------------------------------------------------------------------

def full_update(w):
    """From the kit's folder: the start box names the installed folder; the
    copy runs a complete update against the simulated unit; the kit names the
    one .gz to send, alone in its working folder under %LOCALAPPDATA%; its
    text is a complete recording of the copy; the installed folder is
    byte for byte as it was; and it plays the same update again as a replay."""
    w.install()
    w.unzip_kit()
    s, plain = recorded_update(w)
    # What came back is what an engineer replays: the same update, played
    # from it as a replay row plays a committed recording.
    s.launch("", replay=plain)
    code, facts = w.rig.driver("wait", "--class", MAIN_CLASS, timeout_ms=30000)
    expect(code == 0, "the replay's main window did not appear: %s" % facts)
    recording_rows.replayed(recording_rows.rec_full_update)(s)


def over_hand_installed_recorder(w):
    """The recording library was put in place by hand before (the vendor's
    file renamed SiUSBXp.vendor.dll): the kit takes the renamed file as the
    vendor's, and the update and its recording are as from a plain install."""
    w.install(vendor=False)
    w.unzip_kit()
    shutil_copy(os.path.join(w.kit, KIT_RECORDER), os.path.join(w.installed, "SiUSBXp.dll"))
    shutil_copy(w.args.dll, os.path.join(w.installed, "SiUSBXp.vendor.dll"))
    recorded_update(w)


def recorded_update(w):
    w.launch()
    intro = w.box(INTRO % INSTALLED, INFORMATION)
    w.shot("1-start-box", intro)
    w.press(intro)
    code, facts = w.rig.driver("wait", "--class", MAIN_CLASS, timeout_ms=30000)
    expect(code == 0, "the copy's main window did not appear: %s" % facts)
    s = w.s
    s.command(CMD_UPDATE)
    s.box(*SUCCESS_BOX, timeout=UPDATE_S)
    s.row("top", FLASH_OK_ROW)
    s.row("bottom", POWER_CYCLE)
    s.press(*SUCCESS_BOX)

    code, facts = w.rig.driver("wait-box", "--caption", CAPTION, timeout_ms=30000)
    done = fact_of(facts, "box")
    expect(code == 0 and done is not None, "no box naming the file to send: %s" % s.windows())
    match = re.fullmatch(re.escape(DONE % "") + r"(.+\.txt\.gz)", done["text"].replace("\r\n", "\n"))
    expect(match, "the last box says %r" % done["text"])
    packed = match.group(1)
    w.box(DONE % packed, INFORMATION)
    w.shot("2-send-box", done)
    w.press(done)
    w.exit_code(RECORDED)

    calls = s.trace()
    s.expect_conversation(calls, unit_trace.complete_update(s.image))
    s.expect_flash_is_image()
    w.expect_installed_unchanged()

    folders = w.working_folders()
    expect(len(folders) == 1, "not one working folder: %s" % folders)
    working = folders[0]
    expect(working.startswith(w.kit_roots()[0] + "/"),
           "the working folder %s is not under %%LOCALAPPDATA%%" % working)
    expect(re.fullmatch(r"\d{8}-\d{6}", os.path.basename(working)),
           "the working folder is not dated: %s" % working)
    unix_packed = w.unix(packed)
    expect(os.path.dirname(unix_packed) == working, "the file to send %s is not in the working "
           "folder %s" % (unix_packed, working))
    expect(re.fullmatch(r"gatewright-recording-\d{8}-\d{6}\.txt\.gz",
                        os.path.basename(unix_packed)), "the file's name: %s" % packed)
    expect(os.listdir(working) == [os.path.basename(unix_packed)],
           "the working folder holds more than the one file: %s" % os.listdir(working))
    plain = os.path.join(w.rig.work, "recording.txt")
    with gzip.open(unix_packed, "rb") as f, open(plain, "wb") as out:
        out.write(f.read())
    recording_rows.expect_recording_complete(s, plain)
    with open(plain, encoding="utf-8") as f:
        lines = f.readlines()
    expect(lines[0].split(" ", 2)[1] == "start", "the recording starts with %r" % lines[0])
    expect(lines[-1].split(" ")[1].strip() == "end", "the recording ends with %r" % lines[-1])
    copy = w.windows(working)
    for kind, key, path in (("start", "exe", copy + "\\Gatewright.exe"),
                            ("vendor", "path", copy + "\\SiUSBXp.vendor.dll")):
        noted = field_rows.note_value(lines, kind, key)
        expect(noted is not None and noted.lower() == path.lower(),
               "the %s note names %r, not the copy's %r" % (kind, noted, path))
    return s, plain


def refusal(text_of, prepare, before_refusal=None):
    """A refusal row: `prepare(w)` sets the world up, the launcher shows the
    sentence `text_of(w)` in a warning box and ends with 1, nothing is left
    in a working folder and the installed folder is as it was."""
    def run(w):
        pick = prepare(w)
        w.launch(pick_folder=pick)
        if before_refusal is not None:
            before_refusal(w)
        box = w.box(text_of(w), WARNING)
        return_shot = getattr(run, "shot", None)
        if return_shot:
            w.shot(return_shot, box)
        w.press(box)
        w.exit_code(REFUSED)
        w.expect_no_working_folder()
        w.expect_installed_unchanged()
    return run


def no_gatewright(w):
    w.unzip_kit()
    empty = os.path.join(w.rig.work, "picked folder")
    os.makedirs(empty)
    return w.windows(empty)


def no_vendor(w):
    w.install(vendor=False)
    w.unzip_kit()


def inside_gatewright(w):
    w.installed = os.path.join(w.rig.work, "Gatewright app")
    w.install()
    w.unzip_kit(os.path.join(w.installed, KIT_FOLDER))


def gatewright_running(w):
    w.install()
    w.unzip_kit()
    # The installed Gatewright itself, started as the user would.
    with open(os.path.join(w.rig.work, "installed.log"), "wb") as log:
        w.other = subprocess.Popen(
            ["wine", os.path.join(w.installed, "Gatewright.exe")], cwd=w.installed,
            env=w.rig.env({"GW_SIM_SCENARIO": w.s.scenario_path,
                           "GW_SIM_TRACE": os.path.join(w.rig.work, "other-trace.txt")}),
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    code, facts = w.rig.driver("wait", "--class", MAIN_CLASS, timeout_ms=30000)
    expect(code == 0, "the installed Gatewright's window did not appear: %s" % facts)


def close_running(w):
    """After the refusal: the running Gatewright ends as usual, untouched."""
    w.s.command(CMD_EXIT)
    expect(w.other.wait(timeout=20) == 0, "the running Gatewright did not end with 0")


def unwritable(w):
    w.install()
    w.unzip_kit()
    for root in w.kit_roots():
        w.refuse_writes(root)


def unwritable_text(w):
    return UNWRITABLE % tuple(w.windows(root) for root in w.kit_roots())


def copy_fails(w):
    w.install()
    w.unzip_kit(leave_out=(KIT_RECORDER,))


def copy_fails_after_ok(w):
    intro = w.box(INTRO % INSTALLED, INFORMATION)
    w.press(intro)


def running_case():
    run = refusal(lambda w: RUNNING, gatewright_running)

    def steps(w):
        run(w)
        close_running(w)
    run.shot = "3-refusal-box"
    steps.__doc__ = "Gatewright already running: refused, and it runs on untouched."
    return steps


def working_folders_unwritten(w):
    """Both places for a working folder refuse new folders: refused before
    the start box, and nothing made in either."""
    refusal(unwritable_text, unwritable)(w)
    for root in w.kit_roots():
        expect(os.listdir(root) == [], "%s holds %s" % (root, os.listdir(root)))


def cancelled(w):
    """Cancel on the start box (Escape): the kit ends with 2, its working
    folder gone again, no Gatewright started, the installed folder as it was."""
    w.install()
    w.unzip_kit()
    w.launch()
    intro = w.box(INTRO % INSTALLED, INFORMATION)
    expect(len(w.working_folders()) == 1, "no working folder while the start box stands: %s" %
           w.working_folders())
    # The box is the kit's only window, and the active one: the keys go to it.
    code, facts = w.rig.driver("keys", "escape", "--no-focus")
    expect(code == 0, "Escape not sent: %s" % facts)
    code, facts = w.rig.driver("wait-gone", "--hwnd", intro["hwnd"], timeout_ms=5000)
    expect(code == 0, "the start box still stands after Escape")
    w.exit_code(CANCELLED)
    w.expect_no_working_folder()
    w.expect_installed_unchanged()
    expect(not os.path.exists(w.s.trace_path), "the unit was loaded: a Gatewright ran")


Case = collections.namedtuple("Case", "budget_s steps")
CASES = {
    "full_update_from_unicode_folder": Case(240, full_update),
    "full_update_over_hand_installed_recorder": Case(240, over_hand_installed_recorder),
    "refuses_without_gatewright": Case(90, refusal(lambda w: NO_GATEWRIGHT, no_gatewright)),
    "refuses_without_vendor_library": Case(90, refusal(
        lambda w: NO_VENDOR % INSTALLED, no_vendor)),
    "refuses_while_gatewright_runs": Case(120, running_case()),
    "refuses_unwritable_folders": Case(90, working_folders_unwritten),
    "refuses_inside_gatewright_folder": Case(90, refusal(
        lambda w: INSIDE % w.windows(w.installed), inside_gatewright)),
    "cancelled_at_start_box": Case(90, cancelled),
    "removes_half_made_copy": Case(90, refusal(
        lambda w: COPY_FAILED % w.windows(os.path.join(w.kit, KIT_RECORDER)), copy_fails,
        before_refusal=copy_fails_after_ok)),
}
