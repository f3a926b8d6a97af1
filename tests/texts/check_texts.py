#!/usr/bin/env python3
"""Holds every copy of the program's texts to the program's own list of them.

    check_texts.py --listing program_texts.tsv --resources resources.rc --source DIR

The listing is what list_program_texts prints (the boxes and rows the program
shows, its banners and its shutdown reason); the resources are the resource
script as the resource compiler reads it (windres -O rc). Checked against them:

- the guide's two tables (packaging/guide.html, class "status-rows" and
  "message-boxes"): every row and box in them is one the program shows, and
  every box and row the program shows has its line there;
- the texts quoted in the guide's prose (&ldquo;...&rdquo;) and in the docs
  (docs/*.md, the recorder's and the report's README.md, "..."): each is one the program shows,
  or the beginning of one before a number, unless it is named below as a
  quote of something else;
- the end-to-end cases' constants (tests/e2e/e2e_common.py) that are texts
  (one line) or boxes (caption, text, icon), exactly;
- the window tests (tests/win32): they keep no copy of a program text.

The guide and the docs show a text as HTML and Markdown render it: runs of
blanks are one blank, and the padding at the end is not seen. A number in a
row or a box (a percentage, a page) stands for any number.
"""

import argparse
import ast
import glob
import html.parser
import os
import re
import sys

# Quoted in the docs, yet no text of the program: names of fault kinds, the
# tests' own failure messages and readings, a section title, a serial string,
# a placeholder.
NOT_PROGRAM_TEXTS = {
    "write fails",
    "write fails at",  # `SetBlockIndex` follows, a code span
    "the window was not closed after the request",
    "the run's end never reached the UI thread",
    "the next run counted as ended",
    "the main window takes input under the About box",
    "the About box is not owned by the main window",
    "after the run: create(main window, ...)",
    "the system close cut the run short",
    "nothing waiting",
    "invariant broken: success reported without the whole image sent",
    "null pointer passed as argument 2",
    "ink",
    "empty",
    "The window tests",
    "What it found",
    "2023",
    "<name>",
    "i",
}

# Quoted in the guide and the docs: what Windows itself shows around the program.
WINDOWS_TEXTS = {
    "Gatewright.exe - System Error",
    "Gatewright.exe - Unable To Locate Component",
    "The code execution cannot proceed because SiUSBXp.dll was not found. Reinstalling the "
    "program may fix this problem.",
    "The program can't start because SiUSBXp.dll is missing from your computer. Try "
    "reinstalling the program to fix this problem.",
    "This application has failed to start because SiUSBXp.dll was not found. Re-installing "
    "the application may fix this problem.",
    "Windows protected your PC",
    "Windows protected your PC \u2013 Microsoft Defender SmartScreen prevented an "
    "unrecognized app from starting. Running this app might put your PC at risk.",
    "Unknown publisher",
    "Open File - Security Warning",
    "The publisher could not be verified",
}

DOCS = ["docs/*.md", "tools/support/recorder/README.md", "tools/support/report/README.md"]


def shown(text):
    """A text as a rendered page shows it."""
    return " ".join(text.split())


def named(caption):
    return '"%s"' % caption if caption else "(blank)"


def kind(text):
    """A shown text with its numbers standing for any number."""
    return re.sub(r"\d+(\.\d+)?", "#", shown(text))


class Program:
    def __init__(self, listing, resources):
        self.boxes = set()      # (caption, text) exactly
        self.rows = {"top": set(), "bottom": set()}
        self.banners = set()
        self.other = set()      # the shutdown reason, the resources' texts
        with open(listing, encoding="utf-8") as f:
            for line in f.read().split("\n"):
                if not line:
                    continue
                what, place, text = line.split("\t")
                if what == "box":
                    self.boxes.add((place, text))
                elif what == "row":
                    self.rows[place].add(text)
                elif what == "banner":
                    self.banners.add(text)
                else:
                    self.other.add(text)
        self.other |= read_resource_texts(resources)
        if not self.boxes or not self.rows["top"] or not self.banners:
            sys.exit("check_texts: the listing %s is incomplete" % listing)

    def all_texts(self):
        texts = set(self.other) | self.banners | self.rows["top"] | self.rows["bottom"]
        for caption, text in self.boxes:
            texts |= {caption, text}
        return texts

    def shown_texts(self):
        """Every text as a page quotes it; a menu item also without its
        access-key marker, as the menu shows it."""
        texts = {shown(t) for t in self.all_texts()}
        return texts | {t.replace("&&", "\0").replace("&", "").replace("\0", "&") for t in texts}

    def text_kinds(self):
        return {kind(t) for t in self.all_texts()}

    def box_kinds(self):
        return {(shown(c), kind(t)) for c, t in self.boxes}

    def row_kinds(self, place):
        return {kind(t) for t in self.rows[place]}


def read_resource_texts(path):
    """The texts of the menus, dialogs and string table, as windres writes them."""
    texts = set()
    pattern = re.compile(r'^\s*(?:POPUP|MENUITEM|CAPTION|LTEXT|RTEXT|CTEXT|CONTROL|'
                         r'DEFPUSHBUTTON|PUSHBUTTON|GROUPBOX|\d+,)\s+"((?:[^"]|"")*)"')
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            match = pattern.match(line)
            if match:
                texts.add(match.group(1).replace('""', '"'))
    if not texts:
        sys.exit("check_texts: no texts in %s" % path)
    return texts


class GuideTables(html.parser.HTMLParser):
    """The body rows of the guide's tables by class: each a list of its cells'
    texts, a cell marked "blank" read as the empty text."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables = {}
        self.table = None
        self.row = None
        self.cell = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "table":
            self.table = self.tables.setdefault(attrs.get("class", ""), [])
        elif tag == "tr" and self.table is not None:
            self.row = []
        elif tag == "td" and self.row is not None:
            self.cell = {"blank": "blank" in attrs.get("class", "").split(), "text": ""}

    def handle_endtag(self, tag):
        if tag == "table":
            self.table = None
        elif tag == "tr" and self.row is not None:
            if self.row:
                self.table.append(self.row)
            self.row = None
        elif tag == "td" and self.cell is not None:
            self.row.append("" if self.cell["blank"] else shown(self.cell["text"]))
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell["text"] += data


def check_guide(program, source, faults):
    path = os.path.join(source, "packaging", "guide.html")
    parser = GuideTables()
    with open(path, encoding="utf-8") as f:
        parser.feed(f.read())
    rows = parser.tables.get("status-rows", [])
    boxes = parser.tables.get("message-boxes", [])
    if not rows or not boxes:
        faults.append("guide.html: no table of class status-rows or message-boxes")
        return

    guide_rows = {"top": set(), "bottom": set()}
    for cells in rows:
        for place, text in zip(("top", "bottom"), cells[:2]):
            if not text:
                continue
            guide_rows[place].add(kind(text))
            if kind(text) not in program.row_kinds(place):
                faults.append("guide.html: the %s row \"%s\" is no row the program draws there"
                              % (place, text))
    for place in ("top", "bottom"):
        for text in sorted(program.row_kinds(place) - guide_rows[place]):
            faults.append("guide.html: the program draws the %s row \"%s\", the guide's rows "
                          "leave it out" % (place, text))

    guide_boxes = set()
    for cells in boxes:
        caption, text = cells[0], cells[1]
        guide_boxes.add((caption, kind(text)))
        if (caption, kind(text)) not in program.box_kinds():
            faults.append("guide.html: the box \"%s\" captioned %s is no box the program "
                          "shows" % (text, named(caption)))
    for caption, text in sorted(program.box_kinds() - guide_boxes):
        faults.append("guide.html: the program shows the box \"%s\" captioned %s, the "
                      "guide's boxes leave it out" % (text, named(caption)))


def quote_is_known(quote, program):
    """A quoted text is one the program shows (with any numbers in it), or
    the beginning of one that goes on with a number ("Flash write:", "ERROR
    writing flash page")."""
    if quote in program.shown_texts() or kind(quote) in program.text_kinds():
        return True
    if quote.endswith("\u2026"):  # "ERROR writing flash page …"
        quote = quote[:-1].rstrip()
    return any(k.startswith(quote + " #") for k in program.text_kinds())


def check_docs(program, source, faults):
    for pattern in DOCS:
        for path in sorted(glob.glob(os.path.join(source, pattern))):
            with open(path, encoding="utf-8") as f:
                content = f.read()
            name = os.path.relpath(path, source)
            if content.count('"') % 2:
                faults.append("%s: an odd number of double quotes" % name)
                continue
            # Code spans quote files and tools, not what the user reads.
            content = re.sub(r"`[^`]*`", "", content)
            for quoted in re.findall(r'"([^"]+)"', content):
                quote = shown(quoted)
                if (quote not in NOT_PROGRAM_TEXTS and quote not in WINDOWS_TEXTS
                        and not quote_is_known(quote, program)):
                    faults.append("%s: \"%s\" is quoted, but the program shows no such text"
                                  % (name, quote))


def check_guide_quotes(program, source, faults):
    with open(os.path.join(source, "packaging", "guide.html"), encoding="utf-8") as f:
        content = f.read()
    for quoted in re.findall(r"&ldquo;(.*?)&rdquo;", content, re.S):
        quote = shown(html.unescape(re.sub(r"<[^>]+>", "", quoted)))
        if quote in NOT_PROGRAM_TEXTS or quote in WINDOWS_TEXTS:
            continue
        if not quote_is_known(quote, program):
            faults.append("guide.html: \"%s\" is quoted, but the program shows no such text"
                          % quote)


def check_e2e_constants(program, source, faults):
    path = os.path.join(source, "tests", "e2e", "e2e_common.py")
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    exact = program.all_texts()
    known = {}  # the module's constants so far, for tuples that name them

    def value_of(node):
        if isinstance(node, ast.Name):
            return known.get(node.id)
        if isinstance(node, ast.Tuple):
            return tuple(value_of(element) for element in node.elts)
        if isinstance(node, ast.Constant):
            return node.value
        return None

    for node in tree.body:
        if not isinstance(node, ast.Assign) or len(node.targets) != 1:
            continue
        target = node.targets[0]
        if not isinstance(target, ast.Name) or not target.id.isupper():
            continue
        value = value_of(node.value)
        known[target.id] = value
        # A scenario is a text of several lines; no text the program shows has two.
        if isinstance(value, str) and "\n" not in value and value not in exact:
            faults.append("e2e_common.py: %s = %r is no text the program shows"
                          % (target.id, value))
        if (isinstance(value, tuple) and len(value) >= 2 and isinstance(value[0], str)
                and isinstance(value[1], str) and value[:2] not in program.boxes):
            faults.append("e2e_common.py: %s = %r is no box the program shows"
                          % (target.id, value[:2]))


def check_window_tests(program, source, faults):
    texts = program.shown_texts() - {""}
    for path in sorted(glob.glob(os.path.join(source, "tests", "win32", "*.*"))):
        if not path.endswith((".cpp", ".h")):
            continue
        with open(path, encoding="utf-8") as f:
            content = f.read()
        for literal in re.findall(r'L"((?:[^"\\]|\\.)*)"', content):
            if shown(literal) in texts:
                faults.append("%s: its own copy of the program's text \"%s\"; use the "
                              "program's" % (os.path.relpath(path, source), literal))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listing", required=True)
    parser.add_argument("--resources", required=True)
    parser.add_argument("--source", required=True)
    options = parser.parse_args()

    program = Program(options.listing, options.resources)
    faults = []
    check_guide(program, options.source, faults)
    check_guide_quotes(program, options.source, faults)
    check_docs(program, options.source, faults)
    check_e2e_constants(program, options.source, faults)
    check_window_tests(program, options.source, faults)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("check_texts: %d boxes, %d rows, %d other texts; the guide, the docs, the "
          "end-to-end constants and the window tests agree with them"
          % (len(program.boxes), len(program.rows["top"]) + len(program.rows["bottom"]),
             len(program.other) + len(program.banners)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
