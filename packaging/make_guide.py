#!/usr/bin/env python3
"""Makes the guide that goes into the package: one HTML file that opens by
double-click, its pictures inside it as data URIs.

Fills in the release's version and the embedded firmware image's SHA-256 and
size, and replaces every src="screenshots/NAME.png" of the template (which
thus shows its pictures when opened from the source tree) by the picture's
bytes. The output depends only on the inputs.

Usage: make_guide.py TEMPLATE OUTPUT VERSION FIRMWARE_IMAGE SCREENSHOT_DIR
"""

import base64
import hashlib
import os
import re
import sys


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    template, output, version, image_path, shots = sys.argv[1:]
    with open(template, encoding="utf-8") as f:
        text = f.read()
    with open(image_path, "rb") as f:
        image = f.read()

    def inline(match):
        with open(os.path.join(shots, match.group(1)), "rb") as f:
            data = base64.b64encode(f.read()).decode("ascii")
        return 'src="data:image/png;base64,%s"' % data

    text, pictures = re.subn(r'src="screenshots/([\w.-]+\.png)"', inline, text)
    text = (text.replace("@VERSION@", version)
                .replace("@IMAGE_SHA256@", hashlib.sha256(image).hexdigest())
                .replace("@IMAGE_BYTES@", "{:,}".format(len(image))))
    left = re.findall(r"@[A-Z0-9_]+@|screenshots/", text)
    if left:
        sys.exit("make_guide.py: not filled in: %s" % sorted(set(left)))
    os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
    with open(output, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)
    print("guide: %s (%d pictures inside)" % (output, pictures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
