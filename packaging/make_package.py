#!/usr/bin/env python3
"""Makes the release zip: the given files, then SHA256SUMS.txt over them.

The zip's bytes depend only on the files' contents and names: entries in the
order given, each with the same fixed date (1980-01-01, the earliest a zip
can hold), no owner or permission bits, no extra fields, and the same
deflate level; so two builds of one commit give the same zip.

Usage: make_package.py ZIP SUMS FILE...
  SUMS is where SHA256SUMS.txt is written (it also goes into the zip).
"""

import hashlib
import os
import sys
import zipfile

FIXED_DATE = (1980, 1, 1, 0, 0, 0)


def sums_text(paths):
    """One line per file as sha256sum writes it and reads it back with -c;
    CRLF so that every Notepad shows one line each."""
    lines = []
    for path in paths:
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        lines.append("%s  %s\r\n" % (digest, os.path.basename(path)))
    return "".join(lines).encode("ascii")


def entry(name):
    info = zipfile.ZipInfo(name, date_time=FIXED_DATE)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 0  # MS-DOS: no Unix mode bits
    info.external_attr = 0
    return info


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    archive, sums, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    names = [os.path.basename(p) for p in files] + [os.path.basename(sums)]
    if len(set(names)) != len(names):
        sys.exit("make_package.py: two files share a name: %s" % names)
    with open(sums, "wb") as f:
        f.write(sums_text(files))
    partial = archive + ".partial"
    with zipfile.ZipFile(partial, "w", compresslevel=9) as z:
        for path in files + [sums]:
            with open(path, "rb") as f:
                z.writestr(entry(os.path.basename(path)), f.read())
    os.replace(partial, archive)
    print("package: %s (%d bytes): %s" % (archive, os.path.getsize(archive), ", ".join(names)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
