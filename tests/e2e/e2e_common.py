"""What the end-to-end rows share: the program's commands, rows and boxes
as it shows them, the update's waits, a few readings of the unit's trace,
and the row itself."""

import collections
import struct

import unit_trace
from e2e_session import INFORMATION, WARNING, expect
from unit_trace import library_calls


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


# holds: the commands after whose write the unit holds the program until the
# steps release it (Session.release).
Case = collections.namedtuple("Case", "name scenario budget_s steps replay recorder edit holds",
                              defaults=(None, False, None, None))
