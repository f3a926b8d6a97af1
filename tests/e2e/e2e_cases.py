"""The end-to-end cases: Gatewright.exe under wine against the simulated
unit, one behaviour each. A case is a row of CASES: its name, the scenario
the simulated unit plays, a time budget and the steps that drive the program
and state what must be seen."""

import collections
import gzip
import os
import re
import struct
import subprocess
import time

import unit_trace
from e2e_session import INFORMATION, WARNING, expect, wait_until
from unit_trace import library_calls
from wine_rig import monotonic_raw_us

CMD_EXIT = 105
CMD_UPDATE = 110

# Status rows, as drawn: trailing spaces included.
PREPARING = "preparing...                          "
UPDATING = "Updating Firmware                     "
DO_NOT_POWER_OFF = "Do NOT turn power OFF                 "
FLASH_OK_ROW = "FLASH update ok           "
POWER_CYCLE = "You must power cycle your unit            "
CHIP_WRITE_ERROR = "Chip Write error                   "
EXIT_ISP_ERROR_ROW = "ERROR exit ISP mode                "
BYTES_READ_SHORT = "BytesRead not same as datalength                "

CRITICAL = "Critical Error!!! "
SUCCESS_BOX = (" ", "FLASH update ok ", INFORMATION)
NO_UNIT_BOX = (" ", "Usb device not connected!", WARNING)
ALERT_BOX = (CRITICAL, " ", WARNING)
EXIT_ISP_BOX = (CRITICAL, "ERROR exit ISP mode !", WARNING)
RESET_ERROR_BOX = (CRITICAL, "Reset Tessaron Error !", WARNING)
NOTICE_BOX = ("NOTICE", "Updating Firmware", WARNING)
SEND_ERROR_BOX = (" ", "Error Sending Code", WARNING)
CLOSE_ERROR_BOX = (" ", "Unable to close device handle!", WARNING)


def page_failed_box(block, page):
    return (CRITICAL, "ERROR writing flash page %d of block %d !" % (page, block), WARNING)


def progress_row(block):
    """The row drawn after `block`: its index over 248 times 100, single precision."""
    def single(x):
        return struct.unpack("f", struct.pack("f", x))[0]
    value = single(single(single(float(block)) / single(248.0)) * single(100.0))
    return "Flash write:  %03.1f %c" % (value, "%") + " " * 33


PREPARE_DELAY_US = unit_trace.PREPARE_DELAY_US
COMMAND_DELAY_US = unit_trace.COMMAND_DELAY_US
REPLY_WAIT_US = unit_trace.REPLY_WAIT_US
# From the command to the success box: 10 s, 248 blocks of 50 ms and more,
# with room for a loaded machine.
UPDATE_S = 90


def first_after(calls, op, t):
    return next(c for c in calls if c.op == op and c.t >= t)


def write_of(calls, command):
    """The successful write of `command`, a (name, packet) pair."""
    found = [c for c in unit_trace.writes(calls)
             if c.get("st") == "0" and (c.get("cmd"), c["data"]) == command]
    expect(found, "the unit never received %s %s" % command)
    return found[0]


def expect_closed_last(calls):
    last = library_calls(calls)[-1]
    expect(last.op == "CloseDevice" and last.get("st") == "0",
           "the last library call is %s, not a successful CloseDevice" % last.op)


# -- the cases -----------------------------------------------------------------

def window_and_about(s):
    """The window as created, the banners, the About box by both accelerators,
    Escape closing it, and E&xit ending the program with 0."""
    main = s.window()
    expect((main["title"], main["class"]) == ("Gatewright", "GATEWRIGHT"),
           "window %r of class %r" % (main["title"], main["class"]))
    expect((main["outer_width"], main["outer_height"]) == (250, 200),
           "outer size %dx%d" % (main["outer_width"], main["outer_height"]))
    s.row("top", "Tessaron FPGA Update")
    s.row("bottom", "Version: 31")
    for chord in ("alt+?", "alt+/"):
        s.keys(chord)
        about = s.dialog("About Gatewright")
        expect(about["owner"] == main["hwnd"], "the About box is not owned by the main window")
        s.keys("escape")
        s.dialog_gone("About Gatewright")
    s.still_running()
    s.command(CMD_EXIT)
    s.exit_code(0, 15)
    expect(library_calls(s.trace()) == [], "the library was called without an update")


def full_update(s):
    """A complete update: rows at every stage, the whole conversation in
    order, the flash equal to the image, the waits, exit code 0."""
    commanded = s.command(CMD_UPDATE)
    s.row("top", PREPARING)

    # The unit holds the program in its first queue check after BeginUpdate
    # while the rows of the open unit are read, then after the last page of
    # block 10 while block 9's progress is read: the program waits inside a
    # library call, not against its reply wait, however slow the reading.
    begin = s.wait_write("begin", 30)
    s.row("top", UPDATING)
    bottom = s.row("bottom", DO_NOT_POWER_OFF)
    s.release()
    held = s.wait_write("page:10:31", 30)
    top = s.row("top", progress_row(9))
    s.row("bottom", DO_NOT_POWER_OFF)
    s.release()

    s.box(*SUCCESS_BOX, timeout=UPDATE_S)
    s.row("top", FLASH_OK_ROW)
    s.row("bottom", POWER_CYCLE)
    time.sleep(0.5)  # the box stands a while: the wait counts from its dismissal
    success = s.press(*SUCCESS_BOX)
    s.exit_code(0, 20)

    calls = s.trace()
    for reading, write, what in ((bottom, begin, "the open unit's rows"),
                                 (top, held, "block 9's progress row")):
        read = first_after(calls, "ReadDevice", write.t)
        expect(reading["t_us"] < read.t, "%s read only after the program had its reply: the "
               "hold did not hold" % what)
    first = library_calls(calls)[0]
    expect(first.t - commanded >= PREPARE_DELAY_US,
           "%s %.1f ms after the command" % (first.op, (first.t - commanded) / 1000))
    s.expect_conversation(calls, unit_trace.complete_update(s.image))
    leave = write_of(calls, unit_trace.exit_isp_mode())
    expect(leave.t - success["pressed_us"] >= COMMAND_DELAY_US,
           "ExitIspMode %.1f ms after the box was dismissed" %
           ((leave.t - success["pressed_us"]) / 1000))
    reply = first_after(calls, "ReadDevice", leave.t)
    reset = write_of(calls, unit_trace.reset_unit())
    expect(reset.t - reply.t >= COMMAND_DELAY_US,
           "ResetUnit %.1f ms after ExitIspMode's reply" % ((reset.t - reply.t) / 1000))
    expect_closed_last(calls)
    s.expect_flash_is_image()


def no_unit(s):
    """No unit: the box after 10 s, the program stays up with "preparing...",
    and a second attempt waits 10 s again."""
    attempts = []
    for _ in range(2):
        commanded = s.command(CMD_UPDATE)
        s.press(*NO_UNIT_BOX, timeout=30)
        attempts.append(commanded)
        s.no_box(2)
        s.still_running()
        s.row("top", PREPARING)
        s.row("bottom", "Version: 31")
    s.command(CMD_EXIT)
    s.exit_code(0, 15)

    calls = library_calls(s.trace())
    ops = collections.Counter(c.op for c in calls)
    expect(ops == {"CountDevices": 2}, "library calls %s, expected two CountDevices" % dict(ops))
    for commanded, count in zip(attempts, calls):
        expect(count.t - commanded >= PREPARE_DELAY_US,
               "CountDevices %.1f ms after its command" % ((count.t - commanded) / 1000))


def page_rejected(s):
    """A rejected page (block 2, page 5): its box over block 1's progress row,
    the abort's row and alert, one more ExitIspMode, the close, exit code 1."""
    s.command(CMD_UPDATE)
    s.box(*page_failed_box(2, 5), timeout=40)
    s.row("top", progress_row(1))
    s.press(*page_failed_box(2, 5))
    s.box(*ALERT_BOX, timeout=10)
    s.row("top", CHIP_WRITE_ERROR)
    alert = s.press(*ALERT_BOX)
    s.exit_code(1, 15)

    calls = s.trace()
    s.expect_conversation(calls, unit_trace.aborted_after(s.image, "page:2:5"))
    leave = write_of(calls, unit_trace.exit_isp_mode())
    expect(leave.t - alert["pressed_us"] >= COMMAND_DELAY_US,
           "ExitIspMode %.1f ms after the alert" % ((leave.t - alert["pressed_us"]) / 1000))
    expect_closed_last(calls)


def exit_isp_rejected_twice(s):
    """ExitIspMode rejected after the update and again in the abort: its box
    twice around the abort's row and alert, no ResetUnit, exit code 1."""
    s.command(CMD_UPDATE)
    s.press(*SUCCESS_BOX, timeout=UPDATE_S)
    s.press(*EXIT_ISP_BOX)
    s.box(*ALERT_BOX, timeout=10)
    s.row("top", EXIT_ISP_ERROR_ROW)
    s.row("bottom", POWER_CYCLE)
    s.press(*ALERT_BOX)
    s.press(*EXIT_ISP_BOX)
    s.exit_code(1, 15)

    calls = s.trace()
    s.expect_conversation(calls, unit_trace.aborted_after(s.image, "exit:1"))
    expect_closed_last(calls)


def reset_without_reply(s):
    """ResetUnit unanswered: its box when the 2 s wait has run out, then the
    close, and exit code 0 all the same."""
    s.command(CMD_UPDATE)
    s.press(*SUCCESS_BOX, timeout=UPDATE_S)
    box = s.press(*RESET_ERROR_BOX, timeout=15)
    s.exit_code(0, 15)

    calls = s.trace()
    s.expect_conversation(calls, unit_trace.complete_update(s.image))
    reset = write_of(calls, unit_trace.reset_unit())
    expect(box["found_us"] - reset.t >= REPLY_WAIT_US,
           "the reset box came %.1f ms after ResetUnit" % ((box["found_us"] - reset.t) / 1000))
    expect_closed_last(calls)
    s.expect_flash_is_image()


def short_reply(s):
    """A one-byte reply to a page (block 1, page 3): the row that says so,
    the page counted as rejected, the abort, exit code 1."""
    s.command(CMD_UPDATE)
    s.box(*page_failed_box(1, 3), timeout=40)
    s.row("top", BYTES_READ_SHORT)
    s.press(*page_failed_box(1, 3))
    s.box(*ALERT_BOX, timeout=10)
    s.row("top", CHIP_WRITE_ERROR)
    s.press(*ALERT_BOX)
    s.exit_code(1, 15)

    calls = s.trace()
    short = [c for c in unit_trace.replies_read(calls) if c.get("got") != c.get("want")]
    expect(len(short) == 1 and short[0]["got"] == "1", "short reads: %s" % short)
    s.expect_conversation(calls, unit_trace.aborted_after(s.image, "page:1:3"))
    expect_closed_last(calls)


def second_update_ignored(s):
    """U&pdate Firmware during the 10 s wait and during the write starts no
    second run: one device scan, one conversation, exit code 0."""
    s.command(CMD_UPDATE)
    time.sleep(2)
    extra = [s.command(CMD_UPDATE)]
    s.wait_write("block:20", 30)
    extra.append(s.command(CMD_UPDATE))
    s.box(*SUCCESS_BOX, timeout=UPDATE_S)
    # A second run would have scanned for the unit 10 s after its command.
    latest = extra[-1] + PREPARE_DELAY_US + 1_000_000
    while monotonic_raw_us() < latest:
        time.sleep(0.2)
    s.still_running()
    calls = s.trace()
    scans = [c for c in calls if c.op == "CountDevices"]
    expect(len(scans) == 1, "%d device scans: a second run started" % len(scans))
    s.press(*SUCCESS_BOX)
    s.exit_code(0, 20)

    calls = s.trace()
    s.expect_conversation(calls, unit_trace.complete_update(s.image))
    s.expect_flash_is_image()


def exit_deferred(s):
    """E&xit and Alt+F4 during the write are held back: the update runs to
    its end, and the program then ends with exit code 0."""
    s.command(CMD_UPDATE)
    s.wait_write("block:40", 40)
    s.command(CMD_EXIT)
    s.wait_write("block:80", 30)
    s.still_running()
    s.keys("alt+f4")
    s.wait_write("block:120", 30)
    s.still_running()
    s.window()
    s.press(*SUCCESS_BOX, timeout=UPDATE_S)
    s.exit_code(0, 20)

    calls = s.trace()
    s.expect_conversation(calls, unit_trace.complete_update(s.image))
    expect_closed_last(calls)
    s.expect_flash_is_image()


# The unit goes away in the middle of the image, at page 16 of block 124.
# With no reply delay each exchange polls the queue once and reads once, so
# from that call on every operation the program can still make fails, as if
# the cable had been pulled; the close at the end fails too.
GONE_BLOCK, GONE_PAGE = 124, 16
GONE_WRITE = unit_trace.exchange_number("page:%d:%d" % (GONE_BLOCK, GONE_PAGE))


def unit_gone_scenario(write):
    """Every call the program can still make fails from that write on, as if
    the cable had been pulled; the close at the end fails too."""
    return "".join("fail %s from %d\n" % (op, write)
                   for op in ("WriteDevice", "CheckRxQueue", "ReadDevice")) + \
        "fail CloseDevice from 1\n"


UNIT_GONE_SCENARIO = unit_gone_scenario(GONE_WRITE)


def unit_gone_boxes(s, block, page):
    """The boxes and rows of a unit lost at that page, through exit code 1."""
    s.press(*SEND_ERROR_BOX, timeout=60)
    s.box(*page_failed_box(block, page), timeout=10)
    s.row("top", progress_row(block - 1))
    s.press(*page_failed_box(block, page))
    s.box(*ALERT_BOX, timeout=10)
    s.row("top", CHIP_WRITE_ERROR)
    s.row("bottom", DO_NOT_POWER_OFF)
    s.press(*ALERT_BOX)
    s.press(*SEND_ERROR_BOX)
    s.press(*EXIT_ISP_BOX)
    s.press(*CLOSE_ERROR_BOX)
    s.exit_code(1, 15)


def unit_gone_mid_write(s):
    """Every call fails from the middle of the write on: the write's box and
    the page box, the abort's row and alert, its ExitIspMode failing the same
    way, the failed close, exit code 1, and nothing left running."""
    s.command(CMD_UPDATE)
    unit_gone_boxes(s, GONE_BLOCK, GONE_PAGE)
    s.expect_nothing_left(20)

    calls = s.trace()
    made = library_calls(calls)
    gone = next(i for i, c in enumerate(made) if c.get("st") != "0")
    expect(made[gone].op == "WriteDevice" and made[gone]["call"] == str(GONE_WRITE),
           "the first failed call is %s call %s" % (made[gone].op, made[gone].get("call")))
    after = [(c.op, c["st"] != "0") for c in made[gone:]]
    expect(after == [("WriteDevice", True), ("WriteDevice", True), ("CloseDevice", True)],
           "calls from the unit's loss on (operation, failed): %s" % after)
    expect([c["data"] for c in made[gone:gone + 2]] ==
           [unit_trace.write_page(s.image, GONE_BLOCK, GONE_PAGE)[1],
            unit_trace.exit_isp_mode()[1]],
           "the failed writes carried other packets")
    s.expect_conversation(calls, unit_trace.update_before(
        s.image, "page:%d:%d" % (GONE_BLOCK, GONE_PAGE)))
    # The normal process exit: the library was unloaded after its last dump.
    expect(calls[-1].op == "end", "the unit's trace ends with %s, not its unload" % calls[-1].op)
    kept = GONE_BLOCK * unit_trace.PAGES_PER_BLOCK * unit_trace.PAGE_BYTES + \
        GONE_PAGE * unit_trace.PAGE_BYTES
    flash = s.flash()
    expect(flash[:kept] == s.image[:kept] and flash[kept:] == b"\xff" * (len(flash) - kept),
           "the flash is not the image up to the lost page and erased after it")


# Late replies on either side of the 2,000 ms wait, each far enough from it
# that no stall of a busy machine moves it across; the exact boundary
# (1,999 against 2,000 ms) is the native tests'. A reply 1,000 ms after the
# wait is never taken, even by a program stalled between its last look at the
# clock and its next poll. One at 1,200 ms is late (over the report's
# 1,000 ms) and still taken by a program run 800 ms late.
REFUSED_LATE_MS = 3000
TAKEN_LATE_MS = 1200
# A reply the report calls late: past half the wait. A replay plays the
# recorded reply time, which the recording library stamps a little apart from
# the unit, so a taken late reply is held to this, not to TAKEN_LATE_MS.
LATE_US = REPLY_WAIT_US // 2

# BeginUpdate's reply, marked 5a, comes after the wait for it has run out.
# The command after it (block 0's index) answers nothing of its own, so the
# late reply, read in that command's exchange, puts the conversation back in
# step. Page 0 of block 1 answers late, inside its wait.
AFTER_BEGIN = unit_trace.UPDATE[unit_trace.exchange_number("begin")][0]
LATE_SCENARIO = ("reply begin 5a 01\ndelay begin %d\nwithhold write %d\ndelay page 1 0 %d\n" % (
    REFUSED_LATE_MS, unit_trace.exchange_number(AFTER_BEGIN), TAKEN_LATE_MS))


def late_replies(s):
    """A reply 3,000 ms late is not taken: BeginUpdate counts as refused (the
    NOTICE box alone) and its bytes are read as the next command's reply. One
    1,200 ms late is taken: the update finishes with exit code 0."""
    s.command(CMD_UPDATE)
    begin = s.wait_write("begin", 30)
    notice = s.press(*NOTICE_BOX, timeout=15)
    s.press(*SUCCESS_BOX, timeout=UPDATE_S)
    s.exit_code(0, 20)

    calls = s.trace()
    expect(notice["found_us"] - begin.t >= REPLY_WAIT_US,
           "the NOTICE box came %.1f ms after BeginUpdate" % ((notice["found_us"] - begin.t) / 1000))
    following = write_of(calls, unit_trace.command(s.image, AFTER_BEGIN))
    read = first_after(calls, "ReadDevice", begin.t)
    expect(read.t > following.t, "BeginUpdate's late reply was read in its own exchange")
    expect(read.get("data") == begin["reply"] == "5a01",
           "%s's exchange read %s; BeginUpdate's queued reply was %s" % (
               AFTER_BEGIN, read.get("data"), begin["reply"]))

    page = write_of(calls, unit_trace.write_page(s.image, 1, 0))
    reply = first_after(calls, "ReadDevice", page.t)
    waited = reply.t - page.t
    expect(LATE_US < waited < REPLY_WAIT_US and reply.get("data") == "0001",
           "page 0 of block 1: read %s after %.1f ms" % (reply.get("data"), waited / 1000))
    s.expect_conversation(calls, unit_trace.complete_update(s.image))
    expect_closed_last(calls)
    s.expect_flash_is_image()


def end_session_held_off(s):
    """WM_QUERYENDSESSION is answered TRUE with no run under way, FALSE from
    the command to the run's end (the wait, the boxes, the write), TRUE again
    after a run that ended without a unit. The first scan fails, the second
    finds the unit."""
    expect(s.query_end_session() == 1, "the session is held off before any update")
    s.command(CMD_UPDATE)
    s.row("top", PREPARING)
    expect(s.query_end_session() == 0, "the session may end during the wait before the scan")
    s.box(*NO_UNIT_BOX, timeout=30)
    expect(s.query_end_session() == 0, "the session may end while the run's box stands")
    s.press(*NO_UNIT_BOX)
    # The run ends just after its box: the UI thread hears of it by message.
    expect(wait_until(lambda: s.query_end_session() == 1, 5),
           "the session is still held off after the run without a unit ended")
    s.still_running()

    s.command(CMD_UPDATE)
    s.wait_write("block:20", 30)
    expect((s.query_end_session(), s.query_end_session(logoff=True)) == (0, 0),
           "shutdown or log-off let through during the write")
    s.box(*SUCCESS_BOX, timeout=UPDATE_S)
    expect(s.query_end_session() == 0, "the session may end while the success box stands")
    s.press(*SUCCESS_BOX)
    s.exit_code(0, 20)
    s.expect_flash_is_image()


# -- recordings: the recording library in front of the unit, and replays --------
#
# A recorder_ row runs a scenario with the recording library in front of the
# simulated unit (renamed SiUSBXp.vendor.dll) and must see what the plain row
# sees; its recording is what the replay_ row of the same name plays back
# without a scenario. GW_E2E_SAVE_RECORDINGS=<folder> keeps each recorder_
# row's recording there, gzipped, as tests/e2e/recordings/ holds them.

RECORDINGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "recordings")


def recording_setup(case, work):
    """(replay file, recorder wanted) for the session's start: a replay row's
    recording unpacked into the case's folder, edited if the row says so."""
    if case.replay is None:
        return None, case.recorder
    with gzip.open(os.path.join(RECORDINGS, case.replay + ".txt.gz"), "rt") as f:
        lines = f.read().splitlines(keepends=True)
    if case.edit is not None:
        lines = case.edit(lines)
    path = os.path.join(work, "replay.txt")
    with open(path, "w") as f:
        f.writelines(lines)
    return path, False


def expect_flash_unless_replayed(s):
    # A replay answers from the recording; no flash stands behind it.
    if not s.replaying:
        s.expect_flash_is_image()


def recorded(name, steps):
    """The row's steps, then: the recording holds the conversation the unit
    saw, and it was written to its end."""
    def run(s):
        steps(s)
        expect_recording_complete(s, s.recording_path)
        keep = os.environ.get("GW_E2E_SAVE_RECORDINGS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            with open(s.recording_path, "rb") as f, \
                    gzip.GzipFile(os.path.join(keep, name + ".txt.gz"), "wb", mtime=0) as out:
                out.write(f.read())
    run.__doc__ = steps.__doc__
    return run


def expect_recording_complete(s, path):
    """The recording at `path` holds the packets the unit received, in order,
    and ends with the library's unload."""
    expect(os.path.exists(path), "the recording library wrote no recording")
    made = unit_trace.read_trace(path)
    seen, kept = sent_packets(s.trace()), sent_packets(made)
    differ = next((i for i, (a, b) in enumerate(zip(seen, kept)) if a != b), None)
    if differ is None and len(seen) != len(kept):
        differ = min(len(seen), len(kept))
    expect(differ is None, "the recording's %d packets differ from the unit's %d from "
           "packet %s on" % (len(kept), len(seen), differ))
    expect(made and made[-1].op == "end", "the recording does not end with its unload")


def sent_packets(calls):
    """The packets of the successful writes, as a trace or a recording has them."""
    return [c["data"] for c in unit_trace.writes(calls) if c.get("st") == "0"]


def replay_divergences(s):
    """The unit's replay-divergence lines, as written (free text after the time)."""
    with open(s.trace_path, errors="replace") as f:
        return [line.split(" ", 2)[2].strip() for line in f
                if line.split(" ", 2)[1:2] == ["replay-divergence"]]


def replayed(steps):
    """The row's steps, then: the whole recording was played, no divergence."""
    def run(s):
        steps(s)
        diverged = replay_divergences(s)
        expect(not diverged, "the replay diverged: %s" % diverged)
        end = [c for c in s.trace() if c.op == "replay-end"]
        expect(end and end[0]["unplayed"] == "0",
               "the program left recorded calls unmade: %s" % (end[0] if end else "no replay-end"))
    run.__doc__ = steps.__doc__
    return run


def rec_full_update(s):
    """A complete update: the success rows and box, the whole conversation,
    the close, exit code 0."""
    s.command(CMD_UPDATE)
    s.box(*SUCCESS_BOX, timeout=UPDATE_S)
    s.row("top", FLASH_OK_ROW)
    s.row("bottom", POWER_CYCLE)
    s.press(*SUCCESS_BOX)
    s.exit_code(0, 20)
    calls = s.trace()
    s.expect_conversation(calls, unit_trace.complete_update(s.image))
    expect_closed_last(calls)
    expect_flash_unless_replayed(s)


REC_REJECTED_BLOCK, REC_REJECTED_PAGE = 100, 5


def rec_page_rejected(s):
    """Page 5 of block 100 rejected: its box over block 99's progress row,
    the abort's row and alert, one more ExitIspMode, the close, exit code 1."""
    block, page = REC_REJECTED_BLOCK, REC_REJECTED_PAGE
    s.command(CMD_UPDATE)
    s.box(*page_failed_box(block, page), timeout=60)
    s.row("top", progress_row(block - 1))
    s.press(*page_failed_box(block, page))
    s.box(*ALERT_BOX, timeout=10)
    s.row("top", CHIP_WRITE_ERROR)
    s.press(*ALERT_BOX)
    s.exit_code(1, 15)
    calls = s.trace()
    s.expect_conversation(calls, unit_trace.aborted_after(s.image, "page:%d:%d" % (block, page)))
    expect_closed_last(calls)


# The unit gone in the middle of block 17: every call fails from page 16's
# write on, the close too.
REC_GONE_BLOCK, REC_GONE_PAGE = 17, 16
REC_GONE_WRITE = unit_trace.exchange_number("page:%d:%d" % (REC_GONE_BLOCK, REC_GONE_PAGE))
REC_GONE_SCENARIO = unit_gone_scenario(REC_GONE_WRITE)


def rec_unit_gone(s):
    """The unit gone in block 17: the write's box, the page box, the abort's
    row and alert, its ExitIspMode and the close failing, exit code 1."""
    s.command(CMD_UPDATE)
    unit_gone_boxes(s, REC_GONE_BLOCK, REC_GONE_PAGE)
    calls = s.trace()
    made = library_calls(calls)
    failed = [(c.op, c.get("data")) for c in made if c.get("st") != "0"]
    lost = unit_trace.write_page(s.image, REC_GONE_BLOCK, REC_GONE_PAGE)[1]
    expect(failed == [("WriteDevice", lost), ("WriteDevice", unit_trace.exit_isp_mode()[1]),
                      ("CloseDevice", None)],
           "failed calls (operation, packet): %s" % failed)
    s.expect_conversation(calls, unit_trace.update_before(
        s.image, "page:%d:%d" % (REC_GONE_BLOCK, REC_GONE_PAGE)))


# Replies late within the 2 s wait: to BeginUpdate and to page 0 of block 1.
REC_LATE_SCENARIO = "delay begin %d\ndelay page 1 0 %d\n" % (TAKEN_LATE_MS, TAKEN_LATE_MS)


def rec_late_replies(s):
    """Two replies 1,200 ms late are taken: no box but the success box, each
    read late (past 1 s) but inside the 2 s wait, exit code 0."""
    rec_full_update(s)
    calls = s.trace()
    for command in (unit_trace.begin_update(), unit_trace.write_page(s.image, 1, 0)):
        write = write_of(calls, command)
        read = first_after(calls, "ReadDevice", write.t)
        waited = read.t - write.t
        expect(LATE_US < waited < REPLY_WAIT_US and read.get("data") == "0001",
               "%s: read %s after %.1f ms" % (command[0], read.get("data"), waited / 1000))


# One reply byte changed in the full update's recording: page 5 of block 3
# answered 00 00, rejected.
CHANGED_BLOCK, CHANGED_PAGE = 3, 5


def reject_one_page(lines):
    write = unit_trace.exchange_number("page:%d:%d" % (CHANGED_BLOCK, CHANGED_PAGE))
    writes = 0
    for index, line in enumerate(lines):
        words = line.split()
        if len(words) > 1 and words[1] == "WriteDevice":
            writes += 1
        if writes == write and len(words) > 1 and words[1] == "ReadDevice":
            assert line.rstrip().endswith(" data=0001"), line
            lines[index] = line.rstrip()[:-len("0001")] + "0000\n"
            return lines
    raise AssertionError("the recording has no reply to write %d" % write)


def replay_one_byte_changed(s):
    """The changed reply rejects the page: its box, the abort's alert; the
    abort's ExitIspMode is not in the recording, so the replay marks the
    divergence there and fails it and the close, exit code 1."""
    s.command(CMD_UPDATE)
    s.box(*page_failed_box(CHANGED_BLOCK, CHANGED_PAGE), timeout=40)
    s.press(*page_failed_box(CHANGED_BLOCK, CHANGED_PAGE))
    s.press(*ALERT_BOX)
    s.press(*SEND_ERROR_BOX)
    s.press(*EXIT_ISP_BOX)
    s.press(*CLOSE_ERROR_BOX)
    s.exit_code(1, 15)
    diverged = replay_divergences(s)
    expect(len(diverged) == 1, "replay divergences: %s" % diverged)
    line = diverged[0]
    expected = "program: WriteDevice handle=00ab0001 len=5 data=%s" % unit_trace.exit_isp_mode()[1]
    recorded_page = "recorded: WriteDevice handle=00ab0001 len=21 data=%s" % unit_trace.write_page(
        s.image, CHANGED_BLOCK, CHANGED_PAGE + 1)[1]
    expect(expected in line and recorded_page in line, "the divergence reads: %s" % line)


# wine's exit code when the loader cannot find a DLL the program imports
# (status c0000135); its err channel names the DLL on stderr.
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


# holds: the commands after whose write the unit holds the program until the
# steps release it (Session.release).
Case = collections.namedtuple("Case", "name scenario budget_s steps replay recorder edit holds",
                              defaults=(None, False, None, None))

CASES = [
    Case("window_and_about", "", 90, window_and_about),
    Case("full_update", "", 180, full_update, holds=["begin", "page:10:31"]),
    Case("no_unit", "devices none\n", 120, no_unit),
    Case("page_rejected", "reject page 2 5\n", 120, page_rejected),
    Case("exit_isp_rejected_twice", "reject exit 1\nreject exit 2\n", 180,
         exit_isp_rejected_twice),
    Case("reset_without_reply", "withhold reset\n", 180, reset_without_reply),
    Case("short_reply", "short page 1 3\n", 120, short_reply),
    Case("second_update_ignored", "", 180, second_update_ignored),
    Case("exit_deferred", "", 180, exit_deferred),
    Case("unit_gone_mid_write", UNIT_GONE_SCENARIO, 150, unit_gone_mid_write),
    Case("late_replies", LATE_SCENARIO, 180, late_replies),
    Case("end_session_held_off", "fail CountDevices call 1\n", 180, end_session_held_off),
]

# name, scenario, budget, steps: each played live through the recording
# library, then replayed from its committed recording.
RECORDED = [
    ("full_update", "", 180, rec_full_update),
    ("page_rejected_block_100", "reject page %d %d\n" % (REC_REJECTED_BLOCK, REC_REJECTED_PAGE),
     150, rec_page_rejected),
    ("unit_gone_block_17", REC_GONE_SCENARIO, 150, rec_unit_gone),
    ("late_replies_1200ms", REC_LATE_SCENARIO, 180, rec_late_replies),
]
CASES += [Case("recorder_" + name, scenario, budget, recorded(name, steps), recorder=True)
          for name, scenario, budget, steps in RECORDED]
CASES.append(Case("recorder_without_vendor", "", 90, recorder_without_vendor,
                  recorder=WITHOUT_VENDOR))
CASES += [Case("replay_" + name, "", budget, replayed(steps), replay=name)
          for name, _, budget, steps in RECORDED]
CASES.append(Case("replay_one_reply_byte_changed", "", 150, replay_one_byte_changed,
                  replay="full_update", edit=reject_one_page))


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


CASES += [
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
