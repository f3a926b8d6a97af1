"""The recording library at a customer's bench: where it puts the file, and
what it does when a folder refuses it or the disk stalls."""

import os
import re
import subprocess

import unit_trace
from e2e_common import CMD_EXIT, CMD_UPDATE, Case, NO_UNIT_BOX, PREPARE_DELAY_US, write_of
from e2e_session import expect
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


def recordings_in_guided_places(s):
    """[(Windows folder, [recording names])] for each guided place, in order."""
    found = []
    for place in guided_places():
        folder = windows_folder(s, place)
        unix = unix_folder(s, folder)
        names = sorted(n for n in os.listdir(unix) if re.fullmatch(
            r"gatewright-recording-\d{8}-\d{6}\.txt", n)) if os.path.isdir(unix) else []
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

# Every disk write of the exchange of page 5 of block 100 stalls 3 s. The
# page's write returns to the program only after its own line's stall, so
# the unit answers 3.5 s after the write: 0.5 s into the program's 2 s wait,
# which polls an empty queue until then.
STALL_BLOCK, STALL_PAGE = 100, 5
STALL_WRITE = 3 + 33 * STALL_BLOCK + STALL_PAGE
TEST_STALL_US = 3_000_000
STALL_SCENARIO = "delay page %d %d 3500\n" % (STALL_BLOCK, STALL_PAGE)


def rec_disk_stall(s):
    """Every disk write of one exchange stalls 3 s: the update finishes all
    the same (exit code 0, the flash is the image), the recording is
    complete, and it holds the exchange's run of empty polls."""
    rec_full_update(s)
    expect_recording_complete(s, s.recording_path)
    page = unit_trace.write_page(s.image, STALL_BLOCK, STALL_PAGE)
    calls = s.trace()
    write = write_of(calls, page)
    after = next(c for c in unit_trace.writes(calls) if c.t > write.t)
    print("the stalled exchange: %.3f s from its write to the next" % ((after.t - write.t) / 1e6))
    # The write's line, the poll run's, the reply's poll and the read: four.
    expect(after.t - write.t >= 4 * TEST_STALL_US,
           "the next write came %.1f s after the stalled page's: the stall did not happen" % (
               (after.t - write.t) / 1e6))
    made = unit_trace.read_trace(s.recording_path)
    at = next(k for k, c in enumerate(made) if c.op == "WriteDevice" and c["data"] == page[1])
    polls = [c for c in made[at + 1:at + 4] if c.op == "CheckRxQueue"]
    expect(len(polls) == 2 and int(polls[0].get("polls", "0")) > 0 and
           polls[1]["waiting"] == "2",
           "the stalled exchange's polls as recorded: %s" % polls)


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
]
