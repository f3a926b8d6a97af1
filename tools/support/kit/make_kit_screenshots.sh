#!/usr/bin/env bash
# Makes the pictures of the support kit's page again: runs the kit's cases
# that show its boxes under wine on Xvfb (tests/kit/run_kit.py --shots) and
# writes the boxes, cropped to their frames, to tools/support/kit/screenshots/,
# which is committed: the kit's build then needs neither wine nor a display.
# Then builds the kit and renders its page as a browser shows it, to
# build/kit-page/kit-page.png, for a look before committing.
#
#   bash tools/support/kit/make_kit_screenshots.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
cd "$root"

bash scripts/setup.sh --guide
build="$root/build/win"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" \
  --target Gatewright simulated_unit window_driver support_kit_zip

template="$build/tests/e2e/prefix-template"
python3 tests/e2e/run_e2e.py template --template "$template"
image="$(sed -n 's/^GATEWRIGHT_FIRMWARE_IMAGE:[A-Z]*=//p' "$build/CMakeCache.txt")"
shots=tools/support/kit/screenshots
for case in full_update_from_unicode_folder refuses_while_gatewright_runs; do
  python3 tests/kit/run_kit.py case "$case" \
    --kit "$(ls "$build"/Gatewright-support-kit-*.zip)" --exe "$build/shell/Gatewright.exe" \
    --dll "$build/tools/rigs/simulated_unit/SiUSBXp.dll" \
    --driver "$build/tools/rigs/window_driver/window_driver.exe" \
    --image "$image" --template "$template" --work "$build/tests/kit/shots" \
    --shots "$root/$shots"
done
ls -l "$shots"

cmake --build "$build" -j "$(nproc)" --target support_kit_zip
mkdir -p build/kit-page
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1000,3000 \
  --screenshot="$root/build/kit-page/kit-page.png" \
  "file://$build/packaging/support-kit/Gatewright-support-kit.html" 2>/dev/null
convert build/kit-page/kit-page.png -trim +repage build/kit-page/kit-page.png
echo "The kit's page as a browser shows it: build/kit-page/kit-page.png"
