#!/usr/bin/env python3
"""Checks the built Gatewright.exe itself: its format, what it imports and the
resources it carries. Reads the file with its own small PE reader; when given
objdump, also compares the import table with objdump's reading of it.

Usage: check_exe.py EXE MANIFEST [OBJDUMP]
  MANIFEST is the manifest text the exe must carry byte for byte.
Prints every check with what it saw; exits 1 when any failed.
"""

import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_MENU, RT_DIALOG, RT_STRING = 3, 4, 5, 6
RT_ACCELERATOR, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 9, 14, 16, 24
LANG_EN_US = 1033

# DLLs that every Windows installation has; nothing else may be needed
# besides the vendor library.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "winmm.dll", "advapi32.dll",
               "shell32.dll", "comctl32.dll", "ntdll.dll"}
MINGW_RUNTIME = re.compile(r"^(libgcc|libstdc\+\+|libwinpthread|libssp|libatomic)", re.I)
VENDOR_DLL = "siusbxp.dll"
VENDOR_ORDINALS = [1, 2, 3, 4, 6, 7, 9, 12]

failures = []


def check(ok, what, saw):
    print(("ok    " if ok else "FAIL  ") + what + ": " + saw)
    if not ok:
        failures.append(what)


class Pe:
    """The parts of a PE32 file that the checks read."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        self.signature = data[pe:pe + 4]
        (self.machine, self.section_count, self.timestamp, _, _, opt_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        self.checksum = struct.unpack_from("<I", data, opt + 64)[0]
        dir_count = struct.unpack_from("<I", data, opt + 92)[0]
        self.dirs = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(dir_count)]
        self.sections = []
        for i in range(self.section_count):
            s = opt + opt_size + 40 * i
            vsize, va, rsize, rptr = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((va, max(vsize, rsize), rptr))

    def offset(self, rva):
        for va, size, rptr in self.sections:
            if va <= rva < va + size:
                return rva - va + rptr
        raise ValueError("rva %#x lies in no section" % rva)

    def u16(self, rva):
        return struct.unpack_from("<H", self.data, self.offset(rva))[0]

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def cstr(self, rva):
        off = self.offset(rva)
        return self.data[off:self.data.index(b"\0", off)].decode("ascii")

    def imports(self):
        """{dll name: [ordinal number or function name, ...]} in table order."""
        result = {}
        rva = self.dirs[1][0]
        while True:
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if name == 0:
                return result
            entries = []
            thunk = lookup or first
            while True:
                value = self.u32(thunk)
                if value == 0:
                    break
                if value & 0x80000000:
                    entries.append(value & 0xFFFF)
                else:
                    entries.append(self.cstr(value + 2))
                thunk += 4
            result[self.cstr(name)] = entries
            rva += 20

    def resources(self):
        """{(type, name, language): data}, ids as numbers or names as text."""
        base = self.dirs[2][0]
        found = {}

        def walk(rva, path):
            named, ids = struct.unpack_from("<HH", self.data, self.offset(rva) + 12)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", self.data, self.offset(rva) + 16 + 8 * i)
                if key & 0x80000000:
                    off = self.offset(base + (key & 0x7FFFFFFF))
                    length = struct.unpack_from("<H", self.data, off)[0]
                    key = self.data[off + 2:off + 2 + 2 * length].decode("utf-16-le")
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), path + (key,))
                else:
                    data_rva, size = struct.unpack_from("<II", self.data, self.offset(base + target))
                    off = self.offset(data_rva)
                    found[path + (key,)] = self.data[off:off + size]

        walk(base, ())
        return found


class Reader:
    """Reads a resource template field by field."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def wstr(self):
        end = self.pos
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        text = self.data[self.pos:end].decode("utf-16-le")
        self.pos = end + 2
        return text

    def sz_or_ord(self):
        if self.data[self.pos:self.pos + 2] == b"\xff\xff":
            self.pos += 2
            return self.take("H")
        return self.wstr()

    def align(self, n):
        self.pos = (self.pos + n - 1) // n * n

    def at_end(self):
        return self.pos >= len(self.data)


def check_headers(pe):
    check(pe.signature == b"PE\0\0", "PE signature", repr(pe.signature))
    check(pe.machine == 0x14C, "machine i386", "%#x" % pe.machine)
    check(pe.magic == 0x10B, "optional header PE32 (not PE32+)", "%#x" % pe.magic)
    check(pe.subsystem == 2, "GUI subsystem (2)", str(pe.subsystem))
    check(pe.characteristics & 0x2000 == 0 and pe.characteristics & 0x2,
          "an executable, not a DLL", "characteristics %#x" % pe.characteristics)
    check(pe.timestamp == 0, "no link timestamp", "%#x" % pe.timestamp)


def check_imports(pe, objdump):
    imports = pe.imports()
    names = sorted(imports)
    print("      imported DLLs: " + ", ".join(names))
    vendor = [n for n in names if n.lower() == VENDOR_DLL]
    check(len(vendor) == 1, "imports SiUSBXp.dll once", str(vendor))
    if vendor:
        entries = imports[vendor[0]]
        by_name = [e for e in entries if isinstance(e, str)]
        check(not by_name, "nothing from SiUSBXp.dll by name", str(by_name))
        ordinals = sorted(e for e in entries if isinstance(e, int))
        check(ordinals == VENDOR_ORDINALS, "SiUSBXp.dll ordinals %s" % VENDOR_ORDINALS,
              str(ordinals))
    runtime = [n for n in names if MINGW_RUNTIME.match(n)]
    check(not runtime, "no compiler runtime DLL", str(runtime))
    others = [n for n in names if n.lower() != VENDOR_DLL and n.lower() not in SYSTEM_DLLS
              and not n.lower().startswith("api-ms-win-")]
    check(not others, "every other DLL a system DLL", str(others))

    if objdump:
        text = subprocess.run([objdump, "-p", pe.path], capture_output=True, text=True,
                              check=True).stdout
        seen = re.findall(r"DLL Name: (\S+)", text)
        check(sorted(seen) == names, "objdump reads the same DLLs", ", ".join(sorted(seen)))
        block = text.split("DLL Name: " + vendor[0])[1].split("DLL Name:")[0] if vendor else ""
        # Rows of one import: thunk, hint or ordinal, and the name or "<none>".
        rows = re.findall(r"^\s*([0-9a-f]+)\s+(\d+)\s+(<none>|[A-Za-z_]\w*)\s*$", block, re.M)
        seen_ordinals = sorted(int(n) for _, n, member in rows if member == "<none>")
        check(seen_ordinals == VENDOR_ORDINALS and len(rows) == len(VENDOR_ORDINALS),
              "objdump reads the same SiUSBXp.dll ordinals", str(rows))


def check_strings(res):
    blocks = {name: data for (kind, name, _), data in res.items() if kind == RT_STRING}
    check(sorted(blocks) == [103 // 16 + 1], "one string block, the one of 103 and 109",
          str(sorted(blocks)))
    strings = {}
    for block, data in blocks.items():
        r = Reader(data)
        for i in range(16):
            length = r.take("H")
            text = r.data[r.pos:r.pos + 2 * length].decode("utf-16-le")
            r.pos += 2 * length
            if length:
                strings[(block - 1) * 16 + i] = text
    check(strings == {103: "Gatewright", 109: "GATEWRIGHT"}, "strings 103 and 109 alone",
          str(strings))


def check_menu(res):
    data = res.get((RT_MENU, 109, LANG_EN_US))
    if data is None:
        check(False, "menu 109", "missing")
        return
    r = Reader(data)
    header = r.take("HH")
    items = []

    def read_level(depth):
        # Each item: flags, an id unless it opens a pop-up, and its text.
        while True:
            flags = r.take("H")
            if flags & 0x10:  # MF_POPUP
                items.append((depth, flags & ~0x90, r.wstr(), None))
                read_level(depth + 1)
            else:
                command = r.take("H")
                items.append((depth, flags & ~0x80, r.wstr(), command))
            if flags & 0x80:  # MF_END: the last item of its level
                return

    read_level(0)
    expected = [(0, 0, "&Update", None), (1, 0, "U&pdate Firmware", 110),
                (1, 0, "E&xit", 105), (0, 0, "&Help", None), (1, 0, "&About ...", 104)]
    check(header == (0, 0) and r.at_end(), "menu 109 a standard template",
          "header %s, %d bytes left" % (header, len(data) - r.pos))
    check(items == expected, "menu 109 items, commands, no other flags", str(items))


def check_accelerators(res):
    data = res.get((RT_ACCELERATOR, 109, LANG_EN_US))
    if data is None:
        check(False, "accelerators 109", "missing")
        return
    entries = [struct.unpack_from("<HHHH", data, i) for i in range(0, len(data), 8)]
    # Alt (0x10) with the characters, no virtual-key, Shift or Ctrl flag;
    # 0x80 ends the table.
    expected = [(0x10, ord("?"), 104, 0), (0x90, ord("/"), 104, 0)]
    check(entries == expected, "accelerators 109: Alt+'?' and Alt+'/' as characters -> 104",
          str([(hex(f), chr(k), c) for f, k, c, _ in entries]))


def check_dialog(res):
    data = res.get((RT_DIALOG, 103, LANG_EN_US))
    if data is None:
        check(False, "dialog 103", "missing")
        return
    r = Reader(data)
    dialog = {
        "version": r.take("HH"), "help": r.take("I"), "exstyle": r.take("I"),
        "style": hex(r.take("I")), "count": r.take("H"), "rect": r.take("hhhh"),
        "menu": r.sz_or_ord(), "class": r.sz_or_ord(), "caption": r.wstr(),
        "font": (r.take("HHBB"), r.wstr()),
    }
    expected = {
        "version": (1, 0xFFFF), "help": 0, "exstyle": 0, "style": hex(0x80C800C8), "count": 4,
        "rect": (0, 0, 170, 62), "menu": "", "class": "", "caption": "About Gatewright",
        "font": ((8, 0, 0, 1), "MS Shell Dlg"),
    }
    for key in expected:
        check(dialog[key] == expected[key], "dialog 103 " + key, str(dialog[key]))
    controls = []
    for _ in range(dialog["count"]):
        r.align(4)
        _help, exstyle, style = r.take("III")
        rect = r.take("hhhh")
        ident = r.take("i")
        kind, text = r.sz_or_ord(), r.sz_or_ord()
        extra = r.take("H")
        r.pos += extra
        controls.append((kind, text, rect, ident, hex(style), exstyle))
    child = 0x40000000 | 0x10000000 | 0x00020000  # WS_CHILD | WS_VISIBLE | WS_GROUP
    static, button = 0x82, 0x80
    expected_controls = [
        (static, "Tessaron Gatewright", (42, 14, 114, 8), -1, hex(child), 0),
        (static, "Loader Version 1.0_120_xp", (42, 26, 114, 8), -1, hex(child | 0x80), 0),
        (static, "*", (42, 38, 114, 8), -1, hex(child), 0),  # the notice line, any text
        (button, "OK", (113, 41, 50, 14), 1, hex(child | 0x00010000 | 0x1), 0),
    ]
    for i, (saw, want) in enumerate(zip(controls, expected_controls)):
        if want[1] == "*":
            want = want[:1] + (saw[1] if saw[1] else "(some text)",) + want[2:]
        check(saw == want, "dialog 103 control %d" % (i + 1), str(saw))
    check(r.at_end(), "dialog 103 ends after its controls", "%d bytes left" % (len(data) - r.pos))


def check_icons(res):
    icons = {name: data for (kind, name, _), data in res.items() if kind == RT_ICON}
    pictures = {}
    for group in (107, 108):
        data = res.get((RT_GROUP_ICON, group, LANG_EN_US))
        if data is None:
            check(False, "group icon %d" % group, "missing")
            continue
        reserved, kind, count = struct.unpack_from("<HHH", data, 0)
        images = []
        for i in range(count):
            w, h, colours, _, planes, bits, size, ident = struct.unpack_from(
                "<BBBBHHIH", data, 6 + 14 * i)
            image = icons.get(ident, b"")
            header = struct.unpack_from("<IiiHHI", image, 0) if len(image) >= 20 else None
            side = w or 256
            dib = (header is not None and not image.startswith(b"\x89PNG")
                   and header == (40, side, 2 * side, 1, 32, 0) and h == w and bits == 32
                   and size == len(image))
            images.append((side, dib, image))
        sizes = [side for side, _, _ in images]
        check((reserved, kind) == (0, 1) and sorted(sizes) == [16, 32, 48, 64, 128, 256],
              "group icon %d: six sizes" % group, str(sizes))
        bad = [side for side, dib, _ in images if not dib]
        check(not bad, "group icon %d: 32-bpp DIBs, not PNG" % group, "not so: " + str(bad))
        pictures[group] = {side: image for side, _, image in images}
    if len(pictures) == 2:
        check(pictures[107] == pictures[108], "group icons 107 and 108 hold the same images",
              "%d vs %d bytes" % (sum(map(len, pictures[107].values())),
                                  sum(map(len, pictures[108].values()))))
    used = 12 if len(pictures) == 2 else None
    check(len(icons) == used, "no icon image outside the two groups", "%d images" % len(icons))


def check_manifest(res, expected_text):
    manifests = {key: data for key, data in res.items() if key[0] == RT_MANIFEST}
    check(list(manifests) == [(RT_MANIFEST, 1, LANG_EN_US)],
          "one manifest, resource 1 (no toolchain default)", str(list(manifests)))
    data = manifests.get((RT_MANIFEST, 1, LANG_EN_US), b"")
    check(data == expected_text, "manifest text as written",
          "%d bytes, %d expected" % (len(data), len(expected_text)))
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        check(False, "manifest is XML", str(e))
        return
    v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
    tree = [(e.tag, dict(e.attrib)) for e in root.iter()]
    expected = [
        (v1 + "assembly", {"manifestVersion": "1.0"}),
        (v3 + "trustInfo", {}), (v3 + "security", {}), (v3 + "requestedPrivileges", {}),
        (v3 + "requestedExecutionLevel", {"level": "asInvoker", "uiAccess": "false"}),
    ]
    check(tree == expected, "manifest asks for asInvoker, uiAccess false, nothing else", str(tree))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        pe = Pe(f.read())
    pe.path = sys.argv[1]
    with open(sys.argv[2], "rb") as f:
        manifest = f.read()
    check_headers(pe)
    check_imports(pe, sys.argv[3] if len(sys.argv) == 4 else None)
    res = pe.resources()
    print("      resources (type, id, language): " + ", ".join(
        str(k) for k in sorted(res)))
    kinds = sorted({k[0] for k in res})
    check(kinds == sorted([RT_ICON, RT_MENU, RT_DIALOG, RT_STRING, RT_ACCELERATOR,
                           RT_GROUP_ICON, RT_MANIFEST]), "resource types, no version resource", str(kinds))
    check(all(isinstance(k[1], int) for k in res), "resources named by number only",
          str([k for k in res if not isinstance(k[1], int)]))
    langs = sorted({k[2] for k in res}, key=str)
    check(langs == [LANG_EN_US], "every resource in language 1033", str(langs))
    check_strings(res)
    check_menu(res)
    check_accelerators(res)
    check_dialog(res)
    check_icons(res)
    check_manifest(res, manifest)
    if failures:
        print("%d check(s) failed: %s" % (len(failures), "; ".join(failures)))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
