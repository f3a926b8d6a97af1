"""Writes the seed corpus of untrusted_text_fuzz into tests/fuzz/text_corpus:
short slices of the committed recordings (their opening, a wait, the first
failure, their end) and the scenario texts of the end-to-end rows and of the
unit model's guide. Run it again when those change; it rewrites the folder."""

import gzip
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT = ROOT / "tests/fuzz/text_corpus"
SLICE = 40  # lines: a few exchanges, small enough to mutate quickly


def recording_slices(path):
    lines = gzip.decompress(path.read_bytes()).decode("utf-8").splitlines(keepends=True)
    starts = {"head": 0, "tail": max(0, len(lines) - SLICE)}
    for i, line in enumerate(lines):
        if "polls=" in line and "wait" not in starts:
            starts["wait"] = max(0, i - 5)
        refused = re.search(r"ReadDevice .* data=00(?!01)", line)
        if (re.search(r" st=[1-9]", line) or refused) and "failure" not in starts:
            starts["failure"] = max(0, i - SLICE // 2)
    for what, start in starts.items():
        yield what, "".join(lines[start:start + SLICE])


def scenario_texts():
    sys.path.insert(0, str(ROOT / "tests/e2e"))
    import e2e_cases  # noqa: E402  (the rows' module needs its folder on the path)

    texts = sorted({case.scenario for case in e2e_cases.CASES if case.scenario})
    guide = (ROOT / "tools/rigs/unit_model/README.md").read_text(encoding="utf-8")
    texts += re.findall(r"```\n(.*?)```", guide, re.S)
    # The statements and options the rows above do not use.
    texts.append('device "20\\x0023" fill 00 failing\ndevice 2023\nreply-delay 20\n'
                 "fail OpenDevice call 1 carried-out\nfail ReadDevice after page * 3\n"
                 "reply write 7 00 01 02\ndevices none\n")
    return texts


def main():
    OUT.mkdir(exist_ok=True)
    for old in OUT.iterdir():
        old.unlink()
    seeds = {}
    for path in sorted((ROOT / "tests/e2e/recordings").glob("*.txt.gz")):
        name = path.name[: -len(".txt.gz")]
        for what, text in recording_slices(path):
            seeds.setdefault(text, f"recording-{name}-{what}.txt")
    for number, text in enumerate(scenario_texts(), 1):
        seeds.setdefault(text, f"scenario-{number:02}.txt")
    for text, name in seeds.items():
        (OUT / name).write_text(text, encoding="utf-8", newline="")
    print(f"{len(seeds)} seeds in {OUT.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
