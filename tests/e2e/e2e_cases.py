"""The end-to-end cases: Gatewright.exe under wine against the simulated
unit, one behaviour each. A case is a row of CASES: its name, the scenario
the simulated unit plays, a time budget and the steps that drive the program
and state what must be seen."""

import collections
import struct
import time

import unit_trace
from e2e_session import INFORMATION, WARNING, expect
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


def page_failed_box(block, page):
    return (CRITICAL, "ERROR writing flash page %d of block %d !" % (page, block), WARNING)


def progress_row(block):
    """The row drawn after `block`: its index over 248 times 100, single precision."""
    def single(x):
        return struct.unpack("f", struct.pack("f", x))[0]
    value = single(single(single(float(block)) / single(248.0)) * single(100.0))
    return "Flash write:  %03.1f %c" % (value, "%") + " " * 33


PREPARE_US = 10_000_000
COMMAND_DELAY_US = 100_000
REPLY_WAIT_US = 2_000_000
# From the command to the success box: 10 s, 248 blocks of 50 ms and more,
# with room for a loaded machine.
UPDATE_S = 90


def first_after(calls, op, t):
    return next(c for c in calls if c.op == op and c.t >= t)


def write_of(calls, packet, nth=1):
    found = [c for c in unit_trace.writes(calls) if c.get("data") == packet]
    expect(len(found) >= nth, "the unit never received %s (#%d)" % (packet, nth))
    return found[nth - 1]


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

    # The delayed reply to BeginUpdate holds the rows of the open unit.
    begin = s.wait_write("begin", 30)
    s.row("top", UPDATING)
    bottom = s.row("bottom", DO_NOT_POWER_OFF)
    expect(bottom["t_us"] < int(begin["ready"]), "rows read only after BeginUpdate's reply")

    # The delayed reply to the last page of block 10 holds block 9's progress.
    held = s.wait_write("page:10:31", 30)
    top = s.row("top", progress_row(9))
    s.row("bottom", DO_NOT_POWER_OFF)
    expect(top["t_us"] < int(held["ready"]), "progress row read only after the reply")

    s.box(*SUCCESS_BOX, timeout=UPDATE_S)
    s.row("top", FLASH_OK_ROW)
    s.row("bottom", POWER_CYCLE)
    time.sleep(0.5)  # the box stands a while: the wait counts from its dismissal
    success = s.press(*SUCCESS_BOX)
    s.exit_code(0, 20)

    calls = s.trace()
    first = library_calls(calls)[0]
    expect(first.t - commanded >= PREPARE_US,
           "%s %.1f ms after the command" % (first.op, (first.t - commanded) / 1000))
    s.expect_packets(calls, unit_trace.complete_update(s.image))
    leave = write_of(calls, unit_trace.EXIT_ISP_MODE)
    expect(leave.t - success["pressed_us"] >= COMMAND_DELAY_US,
           "ExitIspMode %.1f ms after the box was dismissed" %
           ((leave.t - success["pressed_us"]) / 1000))
    reply = first_after(calls, "ReadDevice", leave.t)
    reset = write_of(calls, unit_trace.RESET_UNIT)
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
        expect(count.t - commanded >= PREPARE_US,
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
    s.expect_packets(calls, [unit_trace.BEGIN_UPDATE] +
                     unit_trace.image_packets(s.image, blocks=3, last_pages=6) +
                     [unit_trace.EXIT_ISP_MODE])
    leave = write_of(calls, unit_trace.EXIT_ISP_MODE)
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
    s.expect_packets(calls, [unit_trace.BEGIN_UPDATE] + unit_trace.image_packets(s.image) +
                     [unit_trace.EXIT_ISP_MODE, unit_trace.EXIT_ISP_MODE])
    expect_closed_last(calls)


def reset_without_reply(s):
    """ResetUnit unanswered: its box when the 2 s wait has run out, then the
    close, and exit code 0 all the same."""
    s.command(CMD_UPDATE)
    s.press(*SUCCESS_BOX, timeout=UPDATE_S)
    box = s.press(*RESET_ERROR_BOX, timeout=15)
    s.exit_code(0, 15)

    calls = s.trace()
    s.expect_packets(calls, unit_trace.complete_update(s.image))
    reset = write_of(calls, unit_trace.RESET_UNIT)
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
    s.expect_packets(calls, [unit_trace.BEGIN_UPDATE] +
                     unit_trace.image_packets(s.image, blocks=2, last_pages=4) +
                     [unit_trace.EXIT_ISP_MODE])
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
    latest = extra[-1] + PREPARE_US + 1_000_000
    while monotonic_raw_us() < latest:
        time.sleep(0.2)
    s.still_running()
    calls = s.trace()
    scans = [c for c in calls if c.op == "CountDevices"]
    expect(len(scans) == 1, "%d device scans: a second run started" % len(scans))
    s.press(*SUCCESS_BOX)
    s.exit_code(0, 20)

    calls = s.trace()
    s.expect_packets(calls, unit_trace.complete_update(s.image))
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
    s.expect_packets(calls, unit_trace.complete_update(s.image))
    expect_closed_last(calls)
    s.expect_flash_is_image()


Case = collections.namedtuple("Case", "name scenario budget_s steps")

CASES = [
    Case("window_and_about", "", 90, window_and_about),
    Case("full_update", "delay begin 1500\ndelay page 10 31 1500\n", 180, full_update),
    Case("no_unit", "devices none\n", 120, no_unit),
    Case("page_rejected", "reject page 2 5\n", 120, page_rejected),
    Case("exit_isp_rejected_twice", "reject exit 1\nreject exit 2\n", 180,
         exit_isp_rejected_twice),
    Case("reset_without_reply", "withhold reset\n", 180, reset_without_reply),
    Case("short_reply", "short page 1 3\n", 120, short_reply),
    Case("second_update_ignored", "", 180, second_update_ignored),
    Case("exit_deferred", "", 180, exit_deferred),
]
