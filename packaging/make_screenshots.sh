#!/usr/bin/env bash
# Makes the guide's pictures again with the demo of bash scripts/run.sh --demo
# and writes them to packaging/screenshots/, which is committed: the package
# build then needs neither wine nor a display, and stays reproducible. Then
# builds the package and renders its guide as a browser shows it, to
# build/guide/guide.png, for a look before committing.
#
#   bash packaging/make_screenshots.sh
#
# The demo's prefix holds wine's own fonts (tests/e2e/wine_rig.py), so the
# caption buttons are drawn as on Windows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh --guide
build=build/win
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only what the demo runs: the package itself waits for these pictures.
cmake --build "$build" -j "$(nproc)" --target Gatewright simulated_unit window_driver

out="$root/build/screenshots"
rm -rf "$out"
python3 tests/e2e/demo.py prefix --template "$out/prefix"
image="$(sed -n 's/^GATEWRIGHT_FIRMWARE_IMAGE:[A-Z]*=//p' "$build/CMakeCache.txt")"
python3 tests/e2e/demo.py headless --exe "$build/shell/Gatewright.exe" \
  --dll "$build/tools/rigs/simulated_unit/SiUSBXp.dll" \
  --driver "$build/tools/rigs/window_driver/window_driver.exe" \
  --image "$image" --template "$out/prefix" --out "$out"

# The window stands at the screen's top left (250 x 200); the last box is
# centred on the empty screen, so trimming the black around it finds it. No
# dates or other text chunks, so the same picture gives the same bytes.
shots=packaging/screenshots
rm -rf "$shots"
mkdir -p "$shots"
png_out=(-strip -define png:exclude-chunks=date,time)
for name in 1-started 2-preparing 3-updating 4-progress 5-flash-update-ok; do
  convert "$out/$name.png" -crop 250x200+0+0 +repage "${png_out[@]}" "$shots/$name.png"
done
convert "$out/5-flash-update-ok.png" -crop 560x160+0+200 +repage -trim +repage \
  "${png_out[@]}" "$shots/6-success-box.png"
ls -l "$shots"

cmake --build "$build" -j "$(nproc)" --target package
mkdir -p build/guide
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1000,5200 \
  --screenshot="$root/build/guide/guide.png" \
  "file://$root/$build/packaging/contents/Gatewright-guide.html" 2>/dev/null
convert build/guide/guide.png -trim +repage build/guide/guide.png
echo "The guide as a browser shows it: build/guide/guide.png"
