#!/usr/bin/env python3
"""Writes the sample firmware image that Gatewright embeds when no real image
is supplied.

The image is a test pattern, not a configuration for any unit. It is made so
that a page sent to the wrong place, twice or not at all shows in a comparison:
every page starts with its block and page number, followed by 14 bytes derived
from them, so no two pages are alike. A few pages are all FF and a few all 00,
as in a real image with unused space; those are the only pages that repeat.

The output is the same on every run and every machine (standard library only).

    make_sample_image.py                  rewrite sample_image.bin beside this script
    make_sample_image.py --output FILE    write the image to FILE
    make_sample_image.py --check FILE     exit 1 unless FILE holds exactly this image
"""

import argparse
import hashlib
import os
import sys

BLOCKS = 248
PAGES_PER_BLOCK = 32
PAGE_BYTES = 16
IMAGE_BYTES = BLOCKS * PAGES_PER_BLOCK * PAGE_BYTES  # 126976

# (block, page) of the erased-looking pages; the last page of the image is one.
ALL_FF_PAGES = {(3, 31), (120, 0), (247, 31)}
ALL_00_PAGES = {(0, 1), (64, 16), (199, 7)}


def page_bytes(block, page):
    if (block, page) in ALL_FF_PAGES:
        return b"\xff" * PAGE_BYTES
    if (block, page) in ALL_00_PAGES:
        return b"\x00" * PAGE_BYTES
    digest = hashlib.sha256(b"gatewright sample page %d.%d" % (block, page)).digest()
    return bytes([block, page]) + digest[: PAGE_BYTES - 2]


def sample_image():
    image = b"".join(
        page_bytes(block, page)
        for block in range(BLOCKS)
        for page in range(PAGES_PER_BLOCK)
    )
    assert len(image) == IMAGE_BYTES
    return image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=os.path.join(here, "sample_image.bin"))
    parser.add_argument("--check", metavar="FILE")
    args = parser.parse_args()

    image = sample_image()
    if args.check:
        with open(args.check, "rb") as f:
            found = f.read()
        if found == image:
            print("%s matches the generated sample image" % args.check)
            return 0
        if len(found) != len(image):
            print("%s is %d bytes, the sample image %d" % (args.check, len(found), len(image)))
        else:
            first = next(i for i in range(len(image)) if found[i] != image[i])
            print("%s differs from the generated sample image first at byte %d "
                  "(block %d, page %d)" % (args.check, first, first // 512, first % 512 // 16))
        return 1

    with open(args.output, "wb") as f:
        f.write(image)
    print("wrote %s, %d bytes, SHA-256 %s" % (args.output, len(image),
                                              hashlib.sha256(image).hexdigest()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
