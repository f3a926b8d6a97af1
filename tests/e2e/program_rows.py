"""The program's own behaviour, one row each: Gatewright.exe under wine
against the simulated unit."""

import collections
import time

import unit_trace
from e2e_common import (ALERT_BOX, BYTES_READ_SHORT, CHIP_WRITE_ERROR, CLOSE_ERROR_BOX, CMD_EXIT,
    CMD_UPDATE, COMMAND_DELAY_US, Case, DO_NOT_POWER_OFF, EXIT_ISP_BOX, EXIT_ISP_ERROR_ROW,
    FLASH_OK_ROW, NOTICE_BOX, NO_UNIT_BOX, POWER_CYCLE, PREPARE_DELAY_US, PREPARING,
    REPLY_WAIT_US, RESET_ERROR_BOX, SEND_ERROR_BOX, SUCCESS_BOX, UPDATE_S, UPDATING,
    expect_closed_last, first_after, page_failed_box, progress_row, write_of)
from e2e_session import expect, wait_until
from unit_trace import library_calls
from wine_rig import monotonic_raw_us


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


ROWS = [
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
