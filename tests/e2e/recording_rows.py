"""The recording library in front of the unit, and the replays of what it
recorded."""

import gzip
import os

import unit_trace
from e2e_common import (ALERT_BOX, CHIP_WRITE_ERROR, CLOSE_ERROR_BOX, CMD_UPDATE, Case,
    EXIT_ISP_BOX, FLASH_OK_ROW, POWER_CYCLE, REPLY_WAIT_US, SEND_ERROR_BOX, SUCCESS_BOX,
    UPDATE_S, expect_closed_last, first_after, page_failed_box, progress_row, write_of)
from e2e_session import expect
from program_rows import LATE_US, TAKEN_LATE_MS, unit_gone_boxes, unit_gone_scenario
from unit_trace import library_calls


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


# name, scenario, budget, steps: each played live through the recording
# library, then replayed from its committed recording.
RECORDED = [
    ("full_update", "", 180, rec_full_update),
    ("page_rejected_block_100", "reject page %d %d\n" % (REC_REJECTED_BLOCK, REC_REJECTED_PAGE),
     150, rec_page_rejected),
    ("unit_gone_block_17", REC_GONE_SCENARIO, 150, rec_unit_gone),
    ("late_replies_1200ms", REC_LATE_SCENARIO, 180, rec_late_replies),
]
ROWS = [Case("recorder_" + name, scenario, budget, recorded(name, steps), recorder=True)
          for name, scenario, budget, steps in RECORDED]
ROWS += [Case("replay_" + name, "", budget, replayed(steps), replay=name)
          for name, _, budget, steps in RECORDED]
ROWS.append(Case("replay_one_reply_byte_changed", "", 150, replay_one_byte_changed,
                  replay="full_update", edit=reject_one_page))
