#!/usr/bin/env python3
"""Checks the support kit's zip as a customer receives it.

Usage: check_kit_zip.py ZIP VERSION LAUNCHER RECORDER [--signed]
  The zip must be named after VERSION and hold exactly the launcher, the
  recording library under the kit's name, the customer's page and
  SHA256SUMS.txt; the checksums must verify, by hashing here and with
  sha256sum -c on the unpacked files. Unsigned, the programs are the built
  LAUNCHER and RECORDER byte for byte; --signed, they carry a signature.
Prints every check with what it saw; exits 1 when any failed.
"""

import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "package"))
import check_package  # noqa: E402
from check_package import check  # noqa: E402

LAUNCHER, RECORDER = "Gatewright-support-kit.exe", "Gatewright-recording-library.dll"
PAGE = "Gatewright-support-kit.html"
EXPECTED = [LAUNCHER, RECORDER, PAGE, "SHA256SUMS.txt"]


def signed(data):
    """True when the PE carries an Authenticode signature (a security
    directory of some size), read from its optional header."""
    pe = data[data.index(b"PE\0\0"):] if b"PE\0\0" in data else b""
    optional = pe[24:]
    if len(optional) < 96 + 8 * 5:
        return False
    security = optional[96 + 8 * 4: 96 + 8 * 5]  # PE32: the fifth data directory
    return int.from_bytes(security[4:8], "little") > 0


def check_page(page, version):
    text = page.decode("utf-8")
    check(("Gatewright support kit " + version) in text, "the page names version " + version,
          "found" if ("Gatewright support kit " + version) in text else "missing")
    check_package.check_self_contained(text, "page")
    missing = [n for n in EXPECTED if n not in text]
    check(not missing, "the page names every file of the kit", "missing %s" % missing)


def main():
    args = [a for a in sys.argv[1:] if a != "--signed"]
    if len(args) != 4:
        sys.exit(__doc__)
    archive, version, launcher, recorder = args
    name = os.path.basename(archive)
    check(name == "Gatewright-support-kit-%s.zip" % version, "zip named after version " + version,
          name)
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
        files = {n: z.read(n) for n in names}
    check(names == EXPECTED, "the zip holds exactly %s" % EXPECTED, str(names))
    strays = [n for n in names if n.lower() in ("siusbxp.dll", "gatewright.exe")
              or "driver" in n.lower() or "sim" in n.lower() or "test" in n.lower()]
    check(not strays, "no file the vendor's or the program's name, no test tool", str(strays))
    for entry, built in ((LAUNCHER, launcher), (RECORDER, recorder)):
        with open(built, "rb") as f:
            same = files.get(entry) == f.read()
        if "--signed" in sys.argv:
            check(not same and signed(files.get(entry, b"")), entry + " is signed",
                  "signature present" if signed(files.get(entry, b"")) else "unsigned")
        else:
            check(same, entry + " is the built " + os.path.basename(built), built)
    if "SHA256SUMS.txt" in files:
        check_package.check_sums(files)
    check_package.check_with_sha256sum(archive)
    check_page(files.get(PAGE, b""), version)
    if check_package.failures:
        print("%d check(s) failed: %s" % (len(check_package.failures),
                                          "; ".join(check_package.failures)))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
