#!/usr/bin/env python3
"""Checks the export table of a stand-in SiUSBXp.dll (the simulated unit, the
recording library), read with pefile: the vendor library's operations by
ordinal alone, as the vendor's library exports them, under its file name.

Usage: check_exports.py DLL ORDINALS
  ORDINALS are the vendor library's, "1,2,...", as the build read them from
  device/library_operations.h.
Prints every check with what it saw; exits 1 when any failed.
"""

import sys

import pefile

from check_exe import check, ordinals, verdict


def check_exports(pe, wanted):
    """The DLL exports exactly the ordinals `wanted`, none with a name."""
    directory = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if directory is None:
        check(False, "an export table", "none")
        return
    name = pe.get_string_at_rva(directory.struct.Name).decode("ascii", "replace")
    check(name == "SiUSBXp.dll", "exported as SiUSBXp.dll", name)
    exports = sorted(e.ordinal for e in directory.symbols)
    names = [e.name for e in directory.symbols if e.name]
    check(exports == sorted(wanted) and not names,
          "exports ordinals %s alone, without names" % wanted,
          "%s, names %s" % (exports, names))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    check_exports(pefile.PE(sys.argv[1]), ordinals(sys.argv[2]))
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
