#!/usr/bin/env python3
"""Stands in for the signing tool in the tests of the signing path. Called
as the tool is (sign -pkcs12 CERT -readpass FILE ... -in IN -out OUT), it
records what another user could have reached at that moment: the mode of the
password file and of its folder, and the password it holds, as JSON into the
file named by GW_SIGNER_REPORT. Then it 'signs' by copying IN to OUT, or
fails when GW_SIGNER_FAILS is set."""

import json
import os
import shutil
import stat
import sys


def main(argv):
    options = dict(zip(argv[1::2], argv[2::2])) if argv and argv[0] == "sign" else {}
    password_file = options["-readpass"]
    folder = os.path.dirname(os.path.abspath(password_file))
    with open(password_file, encoding="utf-8") as f:
        password = f.read()
    report = {
        "file": password_file,
        "file_mode": stat.S_IMODE(os.lstat(password_file).st_mode),
        "folder": folder,
        "folder_mode": stat.S_IMODE(os.lstat(folder).st_mode),
        "password": password,
    }
    with open(os.environ["GW_SIGNER_REPORT"], "w", encoding="utf-8") as f:
        json.dump(report, f)
    if os.environ.get("GW_SIGNER_FAILS"):
        print("stand-in signer: failing as asked", file=sys.stderr)
        return 1
    shutil.copyfile(options["-in"], options["-out"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
