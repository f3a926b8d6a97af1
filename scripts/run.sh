#!/usr/bin/env bash
# The README's run command: installs what is missing, builds the Windows
# configuration and starts Gatewright.exe under wine against the simulated
# unit (a stand-in SiUSBXp.dll), in a folder of its own.
#
#   bash scripts/run.sh           with a display: the window opens, and the
#                                 user updates the simulated unit
#   bash scripts/run.sh --demo    (also without a display) a virtual display,
#                                 one full update carried out by the window
#                                 driver, screenshots in build/demo/
#
# GW_SIM_SCENARIO may name a scenario file for the simulated unit
# (tools/rigs/simulated_unit/README.md); by default it accepts everything.
# GW_SIM_REPLAY may name a recording for it to answer from instead
# (tools/support/recorder/README.md); the summary then says where the program left it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

demo=0
for arg in "$@"; do
  case "$arg" in
    --demo) demo=1 ;;
    *) echo "usage: bash scripts/run.sh [--demo]" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh

build="${GATEWRIGHT_BUILD_DIR:-build/win}"
out="${GATEWRIGHT_DEMO_DIR:-build/demo}"
echo "== Windows build ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"

exe="$build/release/Gatewright.exe"
dll="$build/tools/rigs/simulated_unit/SiUSBXp.dll"
driver="$build/tools/rigs/window_driver/window_driver.exe"
image="$(sed -n 's/^GATEWRIGHT_FIRMWARE_IMAGE:[A-Z]*=//p' "$build/CMakeCache.txt")"
prefix="$root/$out/prefix"
demo_py="$root/tests/e2e/demo.py"

if [[ $demo == 0 ]] && [[ -n "${DISPLAY:-}" ]] && ! xdpyinfo >/dev/null 2>&1; then
  echo "DISPLAY=$DISPLAY cannot be opened: running the demo on a virtual display"
  demo=1
fi
if [[ $demo == 1 || -z "${DISPLAY:-}" ]]; then
  echo "== Demo: one full update of the simulated unit on a virtual display"
  exec python3 "$demo_py" headless --exe "$exe" --dll "$dll" --driver "$driver" \
    --image "$image" --template "$prefix" --out "$root/$out"
fi

echo "== Preparing the wine prefix ($prefix)"
python3 "$demo_py" prefix --template "$prefix"
app="$(mktemp -d /tmp/gatewright-XXXXXX)"
cp "$exe" "$dll" "$app/"
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export GW_SIM_TRACE="$app/trace.txt" GW_SIM_FLASH="$app/flash.bin"
echo "== Gatewright in $app, against the simulated unit"
echo "   Choose Update > Update Firmware; the update takes about 25 s."
set +e
wine "$app/Gatewright.exe"
code=$?
set -e
echo
python3 "$demo_py" summary --trace "$app/trace.txt" --flash "$app/flash.bin" \
  --image "$image" --exit-code "$code" || true
echo "The unit's trace and flash dump: $app"
