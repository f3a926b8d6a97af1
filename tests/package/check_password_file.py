"""The signing password never lies where another local user could open it:
sign_exe.cmake is run with a stand-in signer under a permissive umask (022),
once signing and once failing. At the signer's call the password file and
the folder it lies in are the owner's alone (a folder made for it, not the
shared output folder); afterwards neither is left, nor any file holding the
password, nor what an interrupted signing of the same file left, and a failed
signing leaves no output.

Usage: check_password_file.py CMAKE SIGN_EXE_CMAKE STAND_IN_SIGNER WORK_DIR"""

import json
import os
import secrets
import shutil
import subprocess
import sys


def files_holding(root, text):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                if text.encode() in f.read():
                    found.append(path)
    return found


def sign(cmake, script, signer, work, fails):
    shutil.rmtree(work, ignore_errors=True)
    out_dir = os.path.join(work, "signed")
    os.makedirs(out_dir)
    exe = os.path.join(work, "Gatewright.exe")
    with open(exe, "wb") as f:
        f.write(b"MZ not really an exe")
    password = secrets.token_hex(12)
    report = os.path.join(work, "signer-report.json")
    env = dict(os.environ, GATEWRIGHT_SIGNING_PASSWORD=password, GW_SIGNER_REPORT=report)
    env.pop("GW_SIGNER_FAILS", None)
    if fails:
        env["GW_SIGNER_FAILS"] = "1"
    out = os.path.join(out_dir, "Gatewright.exe")
    # What a signing interrupted by Ctrl-C left: its folder and password.
    interrupted = os.path.join(out_dir, ".signing-Gatewright.exe-Interrupted")
    os.makedirs(interrupted, mode=0o700)
    old_password = secrets.token_hex(12)
    with open(os.path.join(interrupted, "password"), "w") as f:
        f.write(old_password)
    before = set(os.listdir(out_dir)) - {os.path.basename(interrupted)}
    run = subprocess.run(
        [cmake, f"-DIN={exe}", f"-DOUT={out}", f"-DCERT={work}/signer.p12",
         f"-DSIGNER={signer}", "-P", script],
        env=env, capture_output=True, text=True)
    with open(report, encoding="utf-8") as f:
        seen = json.load(f)
    os.remove(report)
    problems = []
    if (run.returncode != 0) != fails:
        problems.append(f"sign_exe.cmake exit code {run.returncode}:\n{run.stdout}{run.stderr}")
    if seen["password"] != password:
        problems.append("the signer did not get the password")
    if seen["file_mode"] & 0o077:
        problems.append(f"password file mode {seen['file_mode']:04o} at the signer's call")
    if seen["folder_mode"] & 0o077:
        problems.append(f"its folder {seen['folder']} has mode {seen['folder_mode']:04o} "
                        "at the signer's call: others may reach what lies in it")
    for path in (seen["file"], seen["folder"]):
        if os.path.exists(path) and os.path.realpath(path) != os.path.realpath(out_dir):
            problems.append(f"left behind: {path}")
    left = set(os.listdir(out_dir)) - before - ({"Gatewright.exe"} if not fails else set())
    if left:
        problems.append(f"left in the output folder: {sorted(left)}")
    if fails and os.path.exists(out):
        problems.append("a failed signing left its output")
    if not fails and not os.path.exists(out):
        problems.append("no signed exe")
    holding = files_holding(work, password)
    if holding:
        problems.append(f"the password is still on disk in {holding}")
    holding = files_holding(work, old_password)
    if holding:
        problems.append(f"an interrupted signing's password is still on disk in {holding}")
    return problems


def main(cmake, script, signer, work):
    os.umask(0o022)  # a usual umask: what it alone would create, others may read
    failed = False
    for fails in (False, True):
        what = "a failing signer" if fails else "a signer that signs"
        problems = sign(cmake, script, signer, work, fails)
        for problem in problems:
            print(f"FAIL ({what}): {problem}")
        if not problems:
            print(f"ok ({what})")
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
