"""What a test does with the running program: start it against the simulated
unit, post commands and keys, read rows and boxes through the window driver,
follow the unit's trace, and state what it expects, naming what it saw."""

import os
import time

import unit_trace

MAIN_CLASS = "GATEWRIGHT"
WARNING = "warning"
INFORMATION = "information"


class Expectation(AssertionError):
    pass


def expect(condition, message):
    if not condition:
        raise Expectation(message)


def fact_of(facts, kind):
    for fact in facts:
        if fact.get("fact") == kind:
            return fact
    return None


class Session:
    def __init__(self, rig, paths):
        self.rig = rig
        self.paths = paths
        self.trace_path = os.path.join(rig.work, "trace.txt")
        self.flash_path = os.path.join(rig.work, "flash.bin")
        self.scenario_path = os.path.join(rig.work, "scenario.txt")
        self.recording_path = os.path.join(rig.work, "recording.txt")
        self.replaying = False
        self.release_path = os.path.join(rig.work, "release.txt")
        self.released = 0
        self.follower = unit_trace.TraceFollower(self.trace_path)
        with open(paths.image, "rb") as f:
            self.image = f.read()

    # -- the program ---------------------------------------------------------
    def launch(self, scenario, replay=None, recorder=False, holds=None):
        """Starts the program against the simulated unit playing `scenario`,
        or answering from the recording `replay`, without waiting for
        anything. With `recorder`, the recording library stands in front
        of the unit and records into `recording_path`. `recorder` may also
        be a dict of the ways a row changes that set-up:
          without_vendor  the recording library alone, as when a user copied
                          it in without renaming the vendor's file
          record_file     False: no GW_RECORD_FILE, the library picks the file
          app_folder      the app folder, relative to the case's folder
          app_ready       called with the app folder once the files are in it
          env             more environment variables
          no_window       the program is not expected to open its window
        `holds` names commands (as the unit names them) after whose write
        the unit's next queue check waits for `release()`."""
        with open(self.scenario_path, "w") as f:
            f.write(scenario)
        env = {
            "GW_SIM_SCENARIO": self.scenario_path,
            "GW_SIM_TRACE": self.trace_path,
            "GW_SIM_FLASH": self.flash_path,
        }
        if holds:
            env["GW_SIM_HOLD_AFTER"] = ",".join(holds)
            env["GW_SIM_HOLD_RELEASE"] = self.release_path
        dlls = [self.paths.dll]
        app_ready = None
        self.replaying = replay is not None
        if replay is not None:
            env["GW_SIM_REPLAY"] = replay
        if recorder:
            setup = recorder if isinstance(recorder, dict) else {}
            dlls = [self.paths.recorder] if setup.get("without_vendor") else \
                [(self.paths.dll, "SiUSBXp.vendor.dll"), self.paths.recorder]
            if setup.get("record_file", True):
                env["GW_RECORD_FILE"] = self.recording_path
            env.update(setup.get("env", {}))
            if setup.get("app_folder"):
                self.rig.app = os.path.join(self.rig.work, setup["app_folder"])
                os.makedirs(self.rig.app)
            app_ready = setup.get("app_ready")
        self.rig.start_program(self.paths.exe, dlls, env, app_ready)

    def start(self, scenario, replay=None, recorder=False, holds=None):
        self.launch(scenario, replay, recorder, holds)
        if isinstance(recorder, dict) and recorder.get("no_window"):
            return None
        code, facts = self.rig.driver("wait", "--class", MAIN_CLASS, timeout_ms=30000)
        expect(code == 0, "the main window did not appear: %s" % facts)
        return fact_of(facts, "window")

    def running(self):
        return self.rig.running()

    def exit_code(self, expected, timeout):
        code = self.rig.wait_exit(timeout)
        expect(code is not None, "the program still runs %.0f s later" % timeout)
        expect(code == expected, "exit code %s, expected %d" % (code, expected))

    def still_running(self):
        expect(self.running(), "the program ended (exit code %s)" % self.rig.program.poll())

    # -- input ---------------------------------------------------------------
    def command(self, command_id):
        code, facts = self.rig.driver("command", command_id)
        expect(code == 0, "command %d not posted: %s" % (command_id, facts))
        return fact_of(facts, "posted")["t_us"]

    def keys(self, chord):
        code, facts = self.rig.driver("keys", chord)
        expect(code == 0, "keys %s not sent: %s" % (chord, facts))
        return fact_of(facts, "keys")["t_us"]

    # -- what the window shows ---------------------------------------------
    def window(self):
        code, facts = self.rig.driver("window")
        expect(code == 0, "no main window: %s" % facts)
        return fact_of(facts, "main")

    def row(self, which, text):
        """Asserts the row shows `text` (drawn opaque from x 10 to the right
        edge); returns the reading, with its time `t_us`."""
        code, facts = self.rig.driver("row", which, text)
        reading = fact_of(facts, "row")
        expect(code == 0 and reading is not None, "row %s unreadable: %s" % (which, facts))
        expect(reading["result"] == "match",
               "%s row: expected %r, saw %s (%d pixels differ)" % (
                   which, text, reading["result"], reading["differing"]))
        return reading

    def windows(self):
        code, facts = self.rig.driver("list")
        return facts

    def box(self, caption, text, icon, timeout):
        """Waits for the message box; asserts its icon and that it has no owner."""
        code, facts = self.rig.driver("wait-box", "--caption", caption, "--text", text,
                                      timeout_ms=timeout * 1000)
        box = fact_of(facts, "box")
        if code != 0 or box is None:
            raise Expectation("no box %r / %r within %d s; on screen: %s" % (
                caption, text, timeout, self.windows()))
        expect(box["icon"] == icon, "box %r: icon %s, expected %s" % (text, box["icon"], icon))
        box["found_us"] = fact_of(facts, "found")["t_us"]
        return box

    def press(self, caption, text, icon, timeout=10):
        """Waits for the box and presses its OK; returns the box with `pressed_us`,
        the moment just before the press, the earliest the program can see it."""
        box = self.box(caption, text, icon, timeout)
        code, facts = self.rig.driver("press-ok", "--caption", caption, "--text", text,
                                      timeout_ms=5000)
        pressed = fact_of(facts, "pressed")
        expect(code == 0 and pressed is not None, "OK not pressed on %r: %s" % (text, facts))
        box["pressed_us"] = pressed["t_us"]
        # Gone before the next step looks for boxes, or it might see this one.
        code, facts = self.rig.driver("wait-gone", "--hwnd", box["hwnd"], timeout_ms=5000)
        expect(code == 0, "box %r still open after OK was pressed" % text)
        return box

    def no_box(self, seconds):
        code, facts = self.rig.driver("wait-box", timeout_ms=seconds * 1000)
        expect(code == 1, "an unexpected box: %s" % fact_of(facts, "box"))

    def dialog(self, caption, timeout=5):
        code, facts = self.rig.driver("wait", "--kind", "dialog", "--caption", caption,
                                      timeout_ms=timeout * 1000)
        expect(code == 0, "no dialog %r within %d s; on screen: %s" % (
            caption, timeout, self.windows()))
        return fact_of(facts, "dialog")

    def dialog_gone(self, caption, timeout=5):
        code, facts = self.rig.driver("wait-gone", "--caption", caption,
                                      timeout_ms=timeout * 1000)
        expect(code == 0, "dialog %r still open after %d s" % (caption, timeout))

    def query_end_session(self, logoff=False):
        """The main window's answer to WM_QUERYENDSESSION: 1 lets the session
        end, 0 holds it off."""
        args = ["query-end-session"] + (["--logoff"] if logoff else [])
        code, facts = self.rig.driver(*args)
        answer = fact_of(facts, "end-session")
        expect(code == 0 and answer is not None, "WM_QUERYENDSESSION not answered: %s" % facts)
        return answer["answer"]

    def expect_nothing_left(self, bound):
        """After the program's exit: no process of it in the prefix, and the
        prefix's wineserver ends within `bound` s (it outlives any process)."""
        code, facts = self.rig.driver("processes")
        expect(code == 0, "no process list: %s" % facts)
        names = [f["exe"] for f in facts if f.get("fact") == "process"]
        left = [n for n in names if n.lower() == os.path.basename(self.paths.exe).lower()]
        expect(not left, "still running in the prefix after the exit: %s" % names)
        took = self.rig.wait_server_end(bound)
        expect(took is not None, "the prefix's wineserver still runs %d s after the exit: "
               "a process is left behind" % bound)
        self.rig.log.append("wineserver ended %.2f s after the process list" % took)
        return took

    def snap(self, path):
        # The driver writes through wine's Z: drive, which maps to /.
        self.rig.driver("snap", "Z:" + path.replace("/", "\\"))

    # -- the unit --------------------------------------------------------------
    def wait_call(self, what, predicate, timeout):
        call = self.follower.wait_for(predicate, timeout, alive=self.running)
        if call is None and not self.running():
            raise Expectation("the program ended (exit code %s) before the unit saw %s" % (
                self.rig.program.poll(), what))
        expect(call is not None, "the unit never saw %s within %d s" % (what, timeout))
        return call

    def wait_write(self, command, timeout):
        """Waits for the WriteDevice carrying `command` (the trace's cmd= name,
        e.g. "begin", "page:10:31", "exit:1")."""
        return self.wait_call(command, lambda c: c.op == "WriteDevice" and
                              c.get("cmd") == command, timeout)

    def release(self):
        """Lets the unit's held queue check return: the program goes on."""
        self.released += 1
        with open(self.release_path + ".new", "w") as f:
            f.write("%d\n" % self.released)
        os.replace(self.release_path + ".new", self.release_path)

    def trace(self):
        expect(os.path.exists(self.trace_path), "the simulated unit wrote no trace")
        return unit_trace.read_trace(self.trace_path)

    def flash(self):
        expect(os.path.exists(self.flash_path), "the simulated unit wrote no flash dump")
        with open(self.flash_path, "rb") as f:
            return f.read()

    def expect_conversation(self, calls, expected):
        """Asserts the unit received exactly the `expected` commands, each
        with its bytes and under the name the unit gave it."""
        problem = unit_trace.first_difference(expected, unit_trace.received(calls))
        expect(problem is None, "the conversation differs: %s" % problem)

    def expect_flash_is_image(self):
        flash = self.flash()
        expect(len(flash) == len(self.image), "flash dump of %d bytes" % len(flash))
        if flash != self.image:
            first = next(i for i in range(len(flash)) if flash[i] != self.image[i])
            raise Expectation("the flash differs from the embedded image from byte %d "
                              "(block %d)" % (first, first // 512))


def wait_until(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()
