#!/usr/bin/env python3
"""Checks the built Gatewright.exe itself: its format, the loader's and
hardening flags, the whole import table and the resources it carries. The PE
file is read with pefile; the resource templates inside it field by field.

Usage: check_exe.py EXE MANIFEST ORDINALS
  MANIFEST is the manifest text the exe must carry byte for byte.
  ORDINALS are the vendor library's, "1,2,...", as the build read them from
  device/library_operations.h.
Prints every check with what it saw; exits 1 when any failed.
"""

import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON, RT_MENU, RT_DIALOG, RT_STRING = 3, 4, 5, 6
RT_ACCELERATOR, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 9, 14, 16, 24
LANG_EN_US = 1033

# Every function the program is known to need, by DLL. A new import is
# judged here before it ships: each must exist on Windows XP SP3, and the
# compiler's runtime must not add a DLL of its own. The vendor library is
# taken by ordinal alone, by the ordinals given on the command line.
VENDOR_LIBRARY = "siusbxp.dll"
KNOWN_IMPORTS = {
    "advapi32.dll": [  # the stack protector's canary seed
        "CryptAcquireContextA", "CryptGenRandom", "CryptReleaseContext"],
    "gdi32.dll": ["TextOutW"],
    "kernel32.dll": [
        "CloseHandle", "CreateThread", "DeleteCriticalSection", "EnterCriticalSection",
        "FreeLibrary", "GetLastError", "GetModuleHandleA", "GetModuleHandleW", "GetProcAddress",
        "GetStartupInfoW", "GetTickCount", "InitializeCriticalSection", "IsDBCSLeadByteEx",
        "LeaveCriticalSection", "LoadLibraryA", "MultiByteToWideChar", "SetThreadExecutionState",
        "SetUnhandledExceptionFilter", "Sleep", "TlsGetValue", "VirtualProtect", "VirtualQuery",
        "lstrlenW"],
    "msvcrt.dll": [
        "__mb_cur_max", "__p__commode", "__p__fmode", "__p__wcmdln", "__set_app_type",
        "__setusermatherr", "__wgetmainargs", "__winitenv", "_amsg_exit", "_cexit", "_close",
        "_errno", "_exit", "_initterm", "_iob", "_onexit", "_open", "_write", "abort", "atoi",
        "calloc", "exit", "fprintf", "fputwc", "free", "fwprintf", "fwrite", "localeconv",
        "malloc", "memchr", "memcpy", "memset", "setlocale", "signal", "strchr", "strerror",
        "strlen", "strncmp", "vfprintf", "wcslen"],
    "user32.dll": [
        "BeginPaint", "CreateWindowExW", "DefWindowProcW", "DestroyWindow", "DialogBoxParamW",
        "DispatchMessageW", "EndDialog", "EndPaint", "GetDC", "GetMessageW", "LoadAcceleratorsW",
        "KillTimer", "LoadCursorW", "LoadIconW", "LoadStringW", "MessageBoxW", "PostMessageW",
        "PostQuitMessage", "RegisterClassExW", "ReleaseDC", "SetTimer", "ShowWindow",
        "TranslateAcceleratorW", "TranslateMessage", "UpdateWindow"],
    "winmm.dll": ["timeBeginPeriod", "timeEndPeriod"],
}

# Windows XP's loader refuses an exe that asks for a later subsystem or OS.
XP_VERSION = (5, 1)

failures = []


def check(ok, what, saw):
    print(("ok    " if ok else "FAIL  ") + what + ": " + saw)
    if not ok:
        failures.append(what)


def verdict():
    """The exit code after every check: 1 when any failed, with their names."""
    if failures:
        print("%d check(s) failed: %s" % (len(failures), "; ".join(failures)))
        return 1
    print("all checks passed")
    return 0


def ordinals(text):
    """The vendor library's ordinals from "1,2,...", as numbers."""
    return [int(ordinal) for ordinal in text.split(",")]


def imports(pe):
    """{lower-case dll name: [ordinal number or function name, ...]}."""
    result = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        result[entry.dll.decode("ascii").lower()] = [
            imp.name.decode("ascii") if imp.name is not None else imp.ordinal
            for imp in entry.imports]
    return result


def resources(pe):
    """{(type, name, language): data}, ids as numbers or names as text."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for lang in name.directory.entries:
                key = tuple(e.id if e.name is None else str(e.name) for e in (kind, name, lang))
                found[key] = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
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
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    check(pe.NT_HEADERS.Signature == 0x4550, "PE signature", "%#x" % pe.NT_HEADERS.Signature)
    check(fh.Machine == 0x14C, "machine i386", "%#x" % fh.Machine)
    check(oh.Magic == 0x10B, "optional header PE32 (not PE32+)", "%#x" % oh.Magic)
    check(oh.Subsystem == 2, "GUI subsystem (2)", str(oh.Subsystem))
    check(fh.Characteristics & 0x2000 == 0 and fh.Characteristics & 0x2,
          "an executable, not a DLL", "characteristics %#x" % fh.Characteristics)
    check(fh.TimeDateStamp == 0, "no link timestamp", "%#x" % fh.TimeDateStamp)
    subsystem = (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion)
    system = (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion)
    check(subsystem <= XP_VERSION and system <= XP_VERSION,
          "subsystem and OS versions that Windows XP loads (at most %d.%d)" % XP_VERSION,
          "subsystem %d.%d, OS %d.%d" % (subsystem + system))


def check_hardening(pe):
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    check(flags & 0x40, "DYNAMIC_BASE (relocatable, randomised base)", "%#x" % flags)
    check(flags & 0x100, "NX_COMPAT (data not executable)", "%#x" % flags)
    relocs = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    sections = [sec.Name.rstrip(b"\0").decode("ascii") for sec in pe.sections]
    stripped = pe.FILE_HEADER.Characteristics & 0x1  # IMAGE_FILE_RELOCS_STRIPPED
    check(".reloc" in sections and relocs.Size > 0 and not stripped,
          "a relocation section, so the base can move",
          "sections %s, relocations %d bytes, stripped flag %d" % (sections, relocs.Size, stripped))


def check_imports(pe, known):
    seen = imports(pe)
    print("      imports: " + "; ".join(
        "%s: %s" % (dll, ", ".join(map(str, entries))) for dll, entries in sorted(seen.items())))
    key = lambda e: (isinstance(e, str), e)
    for dll in sorted(set(seen) | set(known)):
        have, want = sorted(seen.get(dll, []), key=key), sorted(known.get(dll, []), key=key)
        new = [e for e in have if e not in want]
        gone = [e for e in want if e not in have]
        doubled = len(have) != len(set(have))
        check(not new and not gone and not doubled, "imports from %s as known" % dll,
              "new %s, no longer imported %s%s" % (new, gone, ", some twice" if doubled else "")
              if new or gone or doubled else "%d entries" % len(have))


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
    listed = {}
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
            images.append((side, dib, ident))
        sizes = [side for side, _, _ in images]
        check((reserved, kind) == (0, 1) and sorted(sizes) == [16, 32, 48, 64, 128, 256],
              "group icon %d: six sizes" % group, str(sizes))
        bad = [side for side, dib, _ in images if not dib]
        check(not bad, "group icon %d: 32-bpp DIBs, not PNG" % group, "not so: " + str(bad))
        listed[group] = sorted((side, ident) for side, _, ident in images)
    if len(listed) == 2:
        check(listed[107] == listed[108], "group icons 107 and 108 list the same images",
              "107: %s, 108: %s" % (listed[107], listed[108]))
    used = {ident for images in listed.values() for _, ident in images}
    check(sorted(icons) == sorted(used) and len(icons) == 6,
          "six icon images, each stored once, none outside the groups",
          "images %s, listed %s" % (sorted(icons), sorted(used)))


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
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    pe = pefile.PE(sys.argv[1])
    with open(sys.argv[2], "rb") as f:
        manifest = f.read()
    known = dict(KNOWN_IMPORTS)
    known[VENDOR_LIBRARY] = ordinals(sys.argv[3])
    check_headers(pe)
    check_hardening(pe)
    check_imports(pe, known)
    res = resources(pe)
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
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
