#!/usr/bin/env python3
"""Checks how the recording library (the support tool's SiUSBXp.dll) reaches
the vendor's library, read from its import table with pefile: the eight
operations imported from SiUSBXp.vendor.dll by ordinal alone, so the loader
loads that library with the program, and nothing of its own loading a
library at run time.

Usage: check_recorder.py DLL ORDINALS
  ORDINALS are the vendor library's, "1,2,...", as the build read them from
  device/library_operations.h.
Prints every check with what it saw; exits 1 when any failed.
"""

import sys

import pefile

from check_exe import check, imports, ordinals, verdict
from check_exports import check_exports

VENDOR = "siusbxp.vendor.dll"
# Loading a library by hand: what the recording library must not do. The
# compiler's runtime imports LoadLibraryA for its own use (as in the exe).
RUNTIME_LOADS = ["LoadLibraryW", "LoadLibraryExA", "LoadLibraryExW"]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    pe = pefile.PE(sys.argv[1])
    # The same ordinals the program imports from SiUSBXp.dll.
    vendor_ordinals = ordinals(sys.argv[2])
    seen = imports(pe)
    print("      imports: " + "; ".join(
        "%s: %s" % (dll, ", ".join(map(str, entries))) for dll, entries in sorted(seen.items())))
    vendor = seen.get(VENDOR, [])
    check(sorted(vendor, key=str) == sorted(vendor_ordinals, key=str) and
          all(isinstance(e, int) for e in vendor),
          "SiUSBXp.vendor.dll imported by ordinals %s alone" % vendor_ordinals, str(vendor))
    loads = [name for name in seen.get("kernel32.dll", []) if name in RUNTIME_LOADS]
    check(not loads, "no library loaded by hand (%s)" % ", ".join(RUNTIME_LOADS), str(loads))
    check_exports(pe, vendor_ordinals)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
