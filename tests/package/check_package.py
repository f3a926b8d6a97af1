#!/usr/bin/env python3
"""Checks the release zip as a user receives it.

Usage: check_package.py ZIP RELEASE_EXE VERSION FIRMWARE_IMAGE
  The zip must be named after VERSION, hold exactly the exe (the same bytes
  as RELEASE_EXE), the guide and SHA256SUMS.txt, and the checksums must
  verify, both by hashing here and with sha256sum -c on the unpacked files.
Prints every check with what it saw; exits 1 when any failed.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

EXPECTED = ["Gatewright.exe", "Gatewright-guide.html", "SHA256SUMS.txt"]

failures = []


def check(ok, what, saw):
    print(("ok    " if ok else "FAIL  ") + what + ": " + saw)
    if not ok:
        failures.append(what)


def check_sums(files):
    text = files["SHA256SUMS.txt"].decode("ascii")
    lines = text.split("\r\n")
    check(lines[-1] == "" and all(lines[:-1]), "SHA256SUMS.txt: CRLF lines, one per file",
          repr(text[:80]))
    listed = {}
    for line in filter(None, lines):
        match = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
        check(match is not None, "a sha256sum line", repr(line))
        if match:
            listed[match.group(2)] = match.group(1)
    others = sorted(n for n in files if n != "SHA256SUMS.txt")
    check(sorted(listed) == others, "SHA256SUMS.txt covers every other file of the zip",
          "lists %s, zip has %s" % (sorted(listed), others))
    for name, digest in sorted(listed.items()):
        actual = hashlib.sha256(files.get(name, b"")).hexdigest()
        check(actual == digest, "checksum of " + name, actual)


def check_with_sha256sum(archive):
    tool = shutil.which("sha256sum")
    if tool is None:
        check(False, "sha256sum -c", "sha256sum not found")
        return
    with tempfile.TemporaryDirectory() as unpacked:
        with zipfile.ZipFile(archive) as z:
            z.extractall(unpacked)
        run = subprocess.run([tool, "-c", "--strict", "SHA256SUMS.txt"], cwd=unpacked,
                             capture_output=True, text=True)
        check(run.returncode == 0, "sha256sum -c SHA256SUMS.txt on the unpacked zip",
              (run.stdout + run.stderr).strip().replace("\n", "; "))


def check_self_contained(text, what):
    """A page a customer opens offline: its pictures inside it, nothing
    loaded from elsewhere, every placeholder filled."""
    sources = re.findall(r'src="([^"]*)"', text)
    outside = [s[:40] for s in sources if not s.startswith("data:image/png;base64,")]
    check(sources and not outside, "every picture of the %s is inside it" % what,
          "%d pictures, outside: %s" % (len(sources), outside))
    links = re.findall(r'(?:href|url)\s*[=(]\s*"?([^")\s>]+)', text)
    check(not links, "the %s loads nothing else (no links, styles or scripts)" % what, str(links))
    left = sorted(set(re.findall(r"@[A-Z0-9_]+@", text)))
    check(not left, "no placeholder left in the %s" % what, str(left))


def check_guide(guide, version, image):
    text = guide.decode("utf-8")
    image_hash = hashlib.sha256(image).hexdigest()
    check(("Gatewright " + version) in text, "the guide names version " + version,
          "found" if ("Gatewright " + version) in text else "missing")
    check(image_hash in text, "the guide gives the embedded image's SHA-256", image_hash)
    check_self_contained(text, "guide")


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    archive, release_exe, version, image_path = sys.argv[1:]
    name = os.path.basename(archive)
    check(name == "Gatewright-%s-win32.zip" % version, "zip named after version " + version, name)
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
        files = {n: z.read(n) for n in names}
    check(names == EXPECTED, "the zip holds exactly %s" % EXPECTED, str(names))
    tools = [n for n in names if n.lower().endswith(".dll") or "driver" in n.lower()
             or "sim" in n.lower() or "kit" in n.lower() or "record" in n.lower()]
    check(not tools, "no simulated unit, no test tool and nothing of the support kit in the zip",
          str(tools))
    with open(release_exe, "rb") as f:
        check(files.get("Gatewright.exe") == f.read(), "the zip's exe is the release exe",
              release_exe)
    if "SHA256SUMS.txt" in files:
        check_sums(files)
    check_with_sha256sum(archive)
    with open(image_path, "rb") as f:
        check_guide(files.get("Gatewright-guide.html", b""), version, f.read())
    if failures:
        print("%d check(s) failed: %s" % (len(failures), "; ".join(failures)))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
