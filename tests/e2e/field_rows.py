"""The recording library at a customer's bench: where it puts the file, and
what it does when a folder refuses it or the disk stalls."""

import os
import re
import signal
import subprocess
import time

import unit_trace
from e2e_common import (CMD_EXIT, CMD_UPDATE, Case, NO_UNIT_BOX, PREPARE_DELAY_US,
    REPLY_WAIT_US, page_failed_box, write_of)
from e2e_session import MAIN_CLASS, expect, wait_until
from recording_rows import expect_recording_complete, rec_full_update
from unit_trace import library_calls


# -- the recording library at a customer's bench ---------------------------------
#
# Without GW_RECORD_FILE the library picks the file itself; these rows find it
# where the user guide tells the user to look, in the guide's order.

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                     "guide.html")


def guided_places():
    """The places the guide's section on recordings names, in its order, as
    the user reads them: "the folder that holds Gatewright.exe" or a folder
    to type into Explorer."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    places = re.search(r'<ol id="recording-places">(.*?)</ol>', text, re.S)
    expect(places, "the guide lists no places to look for a recording")
    return [re.sub(r"<[^>]+>", "", item).split(" (")[0].strip(" ;.\n")
            for item in re.findall(r"<li>(.*?)</li>", places.group(1), re.S)]


def windows_folder(s, place):
    """The Windows folder a guided place stands for on this prefix: the exe's
    folder, or the typed path with its %VARIABLES% expanded by wine's cmd."""
    if place == "the folder that holds Gatewright.exe":
        return "Z:" + s.rig.app.replace("/", "\\")
    shell = subprocess.run(["wine", "cmd", "/c", "echo", place], env=s.rig.env(),
                           capture_output=True, timeout=60)
    return shell.stdout.decode("utf-8", "replace").strip()


def unix_folder(s, folder):
    mapped = subprocess.run(["winepath", "-u", folder], env=s.rig.env(), capture_output=True,
                            timeout=60)
    return mapped.stdout.decode("utf-8", "replace").strip()


# A dated recording's name: the second it was made, and from the second file
# of that second on, a number.
RECORDING_NAME = re.compile(r"gatewright-recording-\d{8}-\d{6}(-\d+)?\.txt")


def recordings_in_guided_places(s):
    """[(Windows folder, [recording names])] for each guided place, in order."""
    found = []
    for place in guided_places():
        folder = windows_folder(s, place)
        unix = unix_folder(s, folder)
        names = sorted(n for n in os.listdir(unix) if RECORDING_NAME.fullmatch(n)) \
            if os.path.isdir(unix) else []
        found.append((folder, names))
    return found


def note_value(lines, kind, key):
    """The value of `key`, the last field, in the first note of `kind`."""
    for line in lines:
        words = line.split(" ", 2)
        if words[1:2] == [kind] and (" %s=" % key) in line:
            return line.split(" %s=" % key, 1)[1].rstrip("\n")
    return None


def expect_guided_recording(s, place):
    """The first guided place that holds a recording is number `place`
    (from 0) and holds one; it is complete, and its first lines name the
    program's exe and the recording's own path. Returns its lines."""
    found = recordings_in_guided_places(s)
    first = next((k for k, (_, names) in enumerate(found) if names), None)
    expect(first == place, "looking where the guide says, the first recording is in place "
           "%s, not %d: %s" % (first, place, found))
    folder, names = found[place]
    expect(len(names) == 1, "%d recordings in %s" % (len(names), folder))
    path = folder + "\\" + names[0]
    unix = os.path.join(unix_folder(s, folder), names[0])
    expect_recording_complete(s, unix)
    with open(unix, encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    exe = "Z:" + os.path.join(s.rig.app, "Gatewright.exe").replace("/", "\\")
    expect(lines[0].split(" ", 2)[1] == "start" and note_value(lines, "start", "exe") == exe,
           "the first line does not name the exe %r: %r" % (exe, lines[0]))
    expect(note_value(lines, "file", "path") == path,
           "the recording gives its path as %r, not %r" % (note_value(lines, "file", "path"),
                                                           path))
    return lines


def takes_files(folder):
    try:
        open(os.path.join(folder, "probe.txt"), "w").close()
    except PermissionError:
        return False
    os.remove(os.path.join(folder, "probe.txt"))
    return True


def refuse_writes(folder):
    """Makes the folder refuse new files, as Program Files does to a user
    without admin rights: read-only, and for root, who writes there all the
    same, immutable. Checks that it does."""
    os.chmod(folder, 0o555)
    if takes_files(folder):
        subprocess.run(["chattr", "+i", folder], check=True)
    if takes_files(folder):
        allow_writes(folder)
        raise AssertionError("%s still takes new files" % folder)


def allow_writes(folder):
    if os.geteuid() == 0:
        subprocess.run(["chattr", "-i", folder])
    os.chmod(folder, 0o755)


def local_app_data_gatewright(app):
    """The prefix's %LOCALAPPDATA%\\Gatewright (the prefix lies beside the app
    folder in the case's folder)."""
    users = os.path.join(os.path.dirname(app), "prefix", "drive_c", "users")
    found = [os.path.join(users, user, "AppData", "Local") for user in sorted(os.listdir(users))
             if os.path.isdir(os.path.join(users, user, "AppData", "Local"))]
    expect(len(found) == 1, "no single user's AppData\\Local in the prefix: %s" % found)
    return os.path.join(found[0], "Gatewright")


def refuse_writes_twice(app):
    """The app folder and %LOCALAPPDATA%\\Gatewright both refuse new files."""
    refuse_writes(app)
    try:
        gatewright = local_app_data_gatewright(app)
        os.makedirs(gatewright)
        refuse_writes(gatewright)
    except BaseException:
        allow_writes(app)
        raise


def read_only_folders(place, refused):
    """A full update whose exe folder (and more) refuses the recording: a
    complete recording all the same, in guided place `place`, which notes
    each folder that refused it with its Windows error."""
    def run(s):
        try:
            rec_full_update(s)
        finally:
            allow_writes(s.rig.app)
            gatewright = local_app_data_gatewright(s.rig.app)
            if os.path.isdir(gatewright):
                allow_writes(gatewright)
        lines = expect_guided_recording(s, place)
        notes = [line.split(" ", 1)[1].strip() for line in lines[:5]
                 if line.split(" ", 2)[1:2] == ["file-refused"]]
        expect(notes == ["file-refused " + r for r in refused],
               "the recording's notes of refusing folders: %s" % notes)
    return run


# The exe's folder refuses the file: access denied (5). With its own folder
# in %LOCALAPPDATA% refusing too, the recordings folder cannot be made
# there: path not found (3).
rec_read_only_folder = read_only_folders(1, ["folder=exe error=5"])
rec_read_only_folder.__doc__ = """The exe's folder refuses the file: a full update all the
same, and a complete recording in %LOCALAPPDATA%, which notes the refusal."""
rec_read_only_twice = read_only_folders(2, ["folder=exe error=5",
                                            "folder=local-app-data error=3"])
rec_read_only_twice.__doc__ = """The exe's folder and %LOCALAPPDATA%\\Gatewright refuse the
file: a full update all the same, and a complete recording in %TEMP%."""


def rec_in_app_folder(s):
    """A full update, its recording complete beside the exe, whose first
    lines give the exe's whole path and the recording's."""
    rec_full_update(s)
    lines = expect_guided_recording(s, 0)
    vendor = "Z:" + os.path.join(s.rig.app, "SiUSBXp.vendor.dll").replace("/", "\\")
    expect(note_value(lines, "vendor", "path") == vendor,
           "the vendor's path reads %r, not %r" % (note_value(lines, "vendor", "path"), vendor))


# Deep enough that the exe's own path is past MAX_PATH (260), and so is the
# dated name beside it.
DEEP_FOLDER = "app/" + "/".join("folder-%02d-of-a-deep-install-tree" % k for k in range(8))
# Past 520 bytes in UTF-8 with fewer than 260 characters.
NON_ASCII_FOLDER = "app/Prüfstand-" + "測試資料夾" * 14 + "/€-" + "測試資料夾" * 14

# Every disk write of the recording during the exchange of page 5 of block
# 100 stalls 3 s. The unit answers that page 300 ms after its write, well
# inside the program's 2 s wait: a stall that held the program's calls would
# show as a 3 s reply, or as no reply at all.
STALL_BLOCK, STALL_PAGE = 100, 5
STALL_WRITE = unit_trace.exchange_number("page:%d:%d" % (STALL_BLOCK, STALL_PAGE))
TEST_STALL_US = 3_000_000
STALL_REPLY_US = 300_000
STALL_SCENARIO = "delay page %d %d %d\n" % (STALL_BLOCK, STALL_PAGE, STALL_REPLY_US // 1000)
# What the program and the machine may add to the unit's reply time.
REPLY_MARGIN_US = 500_000
# The recording library stamps a call at its entry, a little before the unit
# sees it: a reply may be recorded a few microseconds short of the unit's delay.
STAMP_SLACK_US = 1_000


def notes_of(calls, kind):
    return [c for c in calls if c.op == kind]


def rec_disk_stall(s):
    """Every disk write of one exchange stalls 3 s: the update finishes all
    the same (exit code 0, the flash is the image), the recording is
    complete, its reply time for the exchange is the unit's 300 ms (not the
    stall's 3 s), and a slow-write note, stamped when the write began, names
    the stall; the seam's own note says a test made it."""
    rec_full_update(s)
    expect_recording_complete(s, s.recording_path)
    page = unit_trace.write_page(s.image, STALL_BLOCK, STALL_PAGE)
    made = unit_trace.read_trace(s.recording_path)
    at = next(k for k, c in enumerate(made) if c.op == "WriteDevice" and c["data"] == page[1])
    write = made[at]
    reply = next(c for c in made[at + 1:] if c.op == "CheckRxQueue" and c["waiting"] != "0")
    after = next(c for c in made[at + 1:] if c.op == "WriteDevice")
    print("the stalled exchange as recorded: reply %.1f ms, next write %.1f ms after its write" % (
        (reply.t - write.t) / 1000, (after.t - write.t) / 1000))
    expect(STALL_REPLY_US - STAMP_SLACK_US <= reply.t - write.t <
           STALL_REPLY_US + REPLY_MARGIN_US,
           "the recording has the page's reply %.1f ms after its write, not the unit's %d ms" % (
               (reply.t - write.t) / 1000, STALL_REPLY_US // 1000))
    expect(after.t - write.t < TEST_STALL_US,
           "the next write is stamped %.1f s after the stalled page's: the stall held the "
           "program" % ((after.t - write.t) / 1e6))
    slow = [n for n in notes_of(made, "slow-write") if int(n["ms"]) * 1000 >= TEST_STALL_US]
    expect(len(slow) >= 1 and slow[0].t >= write.t,
           "no slow-write note of the 3 s stall after the page's write: %s" % notes_of(
               made, "slow-write"))
    seam = notes_of(made, "test-stall")
    expect([n.get("exchange") for n in seam] == [str(STALL_WRITE)],
           "the seam's notes: %s" % seam)


def kill_program(s):
    """Ends the program as Task Manager would: its process killed, no DLL
    unloaded, nothing written on the way out."""
    os.kill(s.rig.program.pid, signal.SIGKILL)
    s.rig.program.wait(10)


# How long a row lets the program stand before killing it, once what it waits
# for is seen: the writer's bound (a stopped run of polls is written within
# 350 ms, a pending note within 600 ms of the call) with room for a busy
# machine.
KILL_AFTER_S = 1.5
WITHHELD_BLOCK, WITHHELD_PAGE = 1, 0


def rec_killed_at_critical_box(s):
    """Page 0 of block 1 unanswered: the program is killed while its
    "Critical Error!!!" box stands. The recording still holds the failed
    wait: the page's write, then its run of empty polls over the whole 2 s
    wait."""
    s.command(CMD_UPDATE)
    s.box(*page_failed_box(WITHHELD_BLOCK, WITHHELD_PAGE), timeout=40)
    time.sleep(KILL_AFTER_S)
    kill_program(s)
    page = unit_trace.write_page(s.image, WITHHELD_BLOCK, WITHHELD_PAGE)
    made = unit_trace.read_trace(s.recording_path)
    at = next((k for k, c in enumerate(made) if c.op == "WriteDevice" and
               c["data"] == page[1]), None)
    expect(at is not None, "the recording lacks the unanswered page's write; it ends: %s" %
           made[-3:])
    runs = [c for c in made[at + 1:] if c.op == "CheckRxQueue"]
    expect(runs and int(runs[0].get("polls", "0")) > 0 and
           int(runs[0]["last"]) - runs[0].t >= REPLY_WAIT_US - REPLY_MARGIN_US,
           "the failed wait's polls as recorded: %s" % runs)
    expect(made[-1].op != "end", "the killed program's recording ends with an unload")


HELD_PAGE = "page:1:0"


def rec_call_never_returns(s):
    """The unit holds the queue check after page 0 of block 1 for ever: the
    program is killed in that call. The recording notes it as pending, stamped
    at its entry, after the page's write."""
    s.command(CMD_UPDATE)
    s.wait_write(HELD_PAGE, 40)
    time.sleep(KILL_AFTER_S)
    kill_program(s)
    page = unit_trace.command(s.image, HELD_PAGE)
    made = unit_trace.read_trace(s.recording_path)
    write = next((c for c in made if c.op == "WriteDevice" and c["data"] == page[1]), None)
    pending = notes_of(made, "pending")
    expect(write is not None and len(pending) == 1 and "CheckRxQueue" in pending[0] and
           pending[0].t >= write.t,
           "the held call as recorded: write %s, pending notes %s" % (write, pending))


# Names for every second around the start, taken by earlier recordings (a
# clock set back): a new recording must find a free name and leave them be.
TAKEN_TEXT = "an earlier recording\n"
TAKEN_SECONDS = range(-5, 120)


def take_dated_names(app):
    now = time.time()
    for offset in TAKEN_SECONDS:
        name = time.strftime("gatewright-recording-%Y%m%d-%H%M%S.txt",
                             time.localtime(now + offset))
        with open(os.path.join(app, name), "w") as f:
            f.write(TAKEN_TEXT)


def take_named_file(app):
    """An earlier file where GW_RECORD_FILE points (beside the app folder)."""
    with open(os.path.join(os.path.dirname(app), "recording.txt"), "w") as f:
        f.write(TAKEN_TEXT)


def rec_named_file_exists(s):
    """GW_RECORD_FILE names a file that exists: a full update all the same,
    the file left as it was, and a complete recording beside the exe whose
    notes say the named file was refused (80: the file exists)."""
    rec_full_update(s)
    with open(s.recording_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    expect(text == TAKEN_TEXT, "the named file was written over: %r" % text[:200])
    lines = expect_guided_recording(s, 0)
    notes = [line.split(" ", 1)[1].strip() for line in lines[:5]
             if line.split(" ", 2)[1:2] == ["file-refused"]]
    expect(notes == ["file-refused folder=named error=80"],
           "the recording's notes of refusing places: %s" % notes)


def main_windows(s):
    return [f for f in s.windows() if f.get("class") == MAIN_CLASS]


def rec_two_starts(s):
    """Two programs started at once in one folder, where earlier recordings
    already hold this minute's names: each leaves a complete recording of
    its own under a free name, and the earlier ones are as they were."""
    second = s.rig.start_again("Gatewright.exe")
    try:
        expect(wait_until(lambda: len(main_windows(s)) == 2, 60),
               "the two programs' windows did not both appear: %s" % main_windows(s))
        programs = [s.rig.program, second]
        # The exit command goes to one window at a time.
        for left in (1, 0):
            s.command(CMD_EXIT)
            expect(wait_until(lambda: sum(p.poll() is None for p in programs) == left, 20),
                   "%d programs still run after the exit command" % sum(
                       p.poll() is None for p in programs))
    finally:
        if second.poll() is None:
            second.kill()
    names = sorted(n for n in os.listdir(s.rig.app) if RECORDING_NAME.fullmatch(n))
    texts = {}
    for name in names:
        with open(os.path.join(s.rig.app, name), encoding="utf-8", errors="replace") as f:
            texts[name] = f.read()
    made = [n for n in names if texts[n] != TAKEN_TEXT]
    expect(len(names) == len(TAKEN_SECONDS) + 2 and len(made) == 2,
           "%d recordings beside %d earlier ones, expected 2: %s" % (
               len(made), len(TAKEN_SECONDS), made))
    pids = set()
    for name in made:
        lines = texts[name].splitlines()
        expect(lines and lines[0].split(" ")[1] == "start" and lines[-1].split(" ")[1:] == ["end"]
               and sum(line.split(" ")[1] == "start" for line in lines) == 1,
               "%s is not one program's whole recording: %s" % (name, lines))
        expect(note_value(lines, "file", "path").endswith("\\" + name),
               "%s gives its path as %s" % (name, note_value(lines, "file", "path")))
        pids.add(re.search(r" pid=(\d+) ", lines[0]).group(1))
    expect(len(pids) == 2, "both recordings are of one process: %s" % pids)


def temp_folder(app):
    """The prefix's %TEMP%: wine puts it in the user's folder, as Temp."""
    user = os.path.dirname(os.path.dirname(os.path.dirname(local_app_data_gatewright(app))))
    return os.path.join(user, "Temp")


def refuse_writes_everywhere(app):
    """The app folder, %LOCALAPPDATA%\\Gatewright and %TEMP% refuse new files."""
    refuse_writes_twice(app)
    try:
        refuse_writes(temp_folder(app))
    except BaseException:
        allow_writes(app)
        allow_writes(local_app_data_gatewright(app))
        raise


# What an engineer's debugger and the event log receive when no folder takes
# the recording: under wine, with these channels on, each goes to the
# program's output as a line that starts so.
TOLD_AT = {"the debugger": ":warn:seh:OutputDebugStringA ",
           "the event log": ":err:eventlog:ReportEventW "}
REFUSED_EVERYWHERE = {"record_file": False, "app_ready": refuse_writes_everywhere,
                      "env": {"WINEDEBUG": "-all,warn+seh,err+eventlog"}}
REFUSALS_TOLD = ["folder=exe refused the file, error 5",
                 "folder=local-app-data refused the file, error 3",
                 "folder=temp refused the file, error 5",
                 "no recording is made, every folder refused it"]


def rec_refused_everywhere(s):
    """Every folder refuses the recording: a full update all the same, no
    recording anywhere, and each refusal told to a debugger and the
    event log."""
    try:
        rec_full_update(s)
    finally:
        for folder in (s.rig.app, local_app_data_gatewright(s.rig.app),
                       temp_folder(s.rig.app)):
            allow_writes(folder)
    found = [(place, names) for place, names in recordings_in_guided_places(s) if names]
    expect(not found, "recordings made where every folder refused them: %s" % found)
    with open(os.path.join(s.rig.work, "program.log"), errors="replace") as f:
        log = f.read()
    for where, start in TOLD_AT.items():
        told = [line for line in log.splitlines() if start in line]
        missing = [text for text in REFUSALS_TOLD
                   if not any(text in line for line in told)]
        expect(not missing, "not told to %s: %s; it was told %s" % (where, missing, told[-6:]))


def rec_vendor_loaded_with_program(s):
    """The vendor's library (the simulated unit) is loaded with the program,
    as without the recording library: its DllMain ran (its trace's start
    line) before the program's 10 s wait, not at the first call."""
    s.command(CMD_UPDATE)
    s.press(*NO_UNIT_BOX, timeout=30)
    s.command(CMD_EXIT)
    s.exit_code(0, 15)
    calls = s.trace()
    start = next(c for c in calls if c.op == "start")
    first = library_calls(calls)[0]
    expect(first.t - start.t >= PREPARE_DELAY_US,
           "the vendor's library was loaded %.1f ms before the first call, not with the "
           "program" % ((first.t - start.t) / 1000))


WINE_DLL_NOT_FOUND_EXIT = 53
WITHOUT_VENDOR = {"without_vendor": True, "no_window": True, "record_file": False,
                  "env": {"WINEDEBUG": "-all,err+module"}}


def recorder_without_vendor(s):
    """The recording library with no SiUSBXp.vendor.dll beside it: the
    loader refuses to start the program and names the missing file, as it
    does for a missing SiUSBXp.dll; nothing is recorded."""
    s.exit_code(WINE_DLL_NOT_FOUND_EXIT, 30)
    with open(os.path.join(s.rig.work, "program.log"), errors="replace") as f:
        log = f.read()
    expect(re.search(r"Library SiUSBXp\.vendor\.dll \(which is needed by "
                     r"L\"[^\"]*\\\\SiUSBXp\.dll\"\) not found", log),
           "the loader's message does not name SiUSBXp.vendor.dll: %r" % log[-600:])
    found = [(place, names) for place, names in recordings_in_guided_places(s) if names]
    expect(not found, "recordings made without the vendor's library: %s" % found)


ROWS = [
    Case("recorder_without_vendor", "", 90, recorder_without_vendor,
         recorder=WITHOUT_VENDOR),
    Case("recording_vendor_loaded_with_program", "devices none\n", 90,
         rec_vendor_loaded_with_program, recorder=True),
    Case("recording_read_only_app_folder", "", 180, rec_read_only_folder,
         recorder={"record_file": False, "app_ready": refuse_writes}),
    Case("recording_read_only_app_and_local_folders", "", 180, rec_read_only_twice,
         recorder={"record_file": False, "app_ready": refuse_writes_twice}),
    Case("recording_deep_app_folder", "", 180, rec_in_app_folder,
         recorder={"record_file": False, "app_folder": DEEP_FOLDER}),
    Case("recording_non_ascii_folder", "", 180, rec_in_app_folder,
         recorder={"record_file": False, "app_folder": NON_ASCII_FOLDER,
                   "env": {"LC_ALL": "C.UTF-8"}}),
    Case("recording_disk_stall_block_100", STALL_SCENARIO, 240, rec_disk_stall,
         recorder={"env": {"GW_RECORD_TEST_STALL": str(STALL_WRITE)}}),
    Case("recording_killed_at_critical_box", "withhold page %d %d\n" % (
        WITHHELD_BLOCK, WITHHELD_PAGE), 150, rec_killed_at_critical_box, recorder=True),
    Case("recording_call_never_returns", "", 150, rec_call_never_returns, recorder=True,
         holds=[HELD_PAGE]),
    Case("recording_two_starts_same_second", "", 150, rec_two_starts,
         recorder={"record_file": False, "app_ready": take_dated_names, "no_window": True}),
    Case("recording_named_file_exists", "", 180, rec_named_file_exists,
         recorder={"app_ready": take_named_file}),
    Case("recording_refused_everywhere", "", 180, rec_refused_everywhere,
         recorder=REFUSED_EVERYWHERE),
]
