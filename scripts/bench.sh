#!/usr/bin/env bash
# The bench entry: what Gatewright adds to an update, measured on this machine
# and printed as one table (the one in docs/performance.md).
#
#   bash scripts/bench.sh
#
# 1. native Release build (build/bench-native): Google Benchmark of the
#    exchange, the whole flash write and the progress row against a quiet
#    stand-in platform, and the heap allocations of one flash write;
# 2. Windows Release build (build/bench-win): under wine on a virtual display,
#    five launches timed to the banners, the last one carrying out a full
#    update against the simulated unit, timed from the unit's trace; then
#    wine_costs.exe, what wine's waits and drawing and the simulated unit cost
#    on their own.
# Takes about two minutes. Nothing here is a test: no figure fails the run,
# only a step that could not be carried out (or an allocation in the flash
# write) does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
# The bench reads PE files with Debian's pefile, which only the system's
# interpreter sees when another python3 comes first on the PATH.
py=python3
"$py" -c "import pefile" 2>/dev/null || py=/usr/bin/python3

native=build/bench-native
win=build/bench-win
results="$win/bench"
mkdir -p "$results"
log="$results/build.log"
: >"$log"

step() { echo "== $*" >&2; }
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    tail -30 "$log" >&2
    echo "bench: failed: $*" >&2
    exit 1
  fi
}

step "native Release build ($native)"
quietly cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release
quietly cmake --build "$native" -j 2 --target gatewright_bench

step "native benchmarks"
bench="$native/tests/bench/gatewright_bench"
if ! "$bench" --check-allocations >"$results/allocations.txt"; then
  cat "$results/allocations.txt" >&2
  echo "bench: the flash write allocated, or the quiet unit refused it" >&2
  exit 1
fi
quietly "$bench" --benchmark_out="$results/native.json" --benchmark_out_format=json \
  --benchmark_min_time=0.5

step "Windows Release build ($win)"
quietly cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release
quietly cmake --build "$win" -j 2 --target release simulated_unit window_driver wine_costs

step "under wine: start-up, one full update, wine's own costs (about 90 s)"
image="$(sed -n 's/^GATEWRIGHT_FIRMWARE_IMAGE:[A-Z]*=//p' "$win/CMakeCache.txt")"
"$py" tests/bench/wine_update_timing.py \
  --exe "$win/release/Gatewright.exe" \
  --dll "$win/tools/rigs/simulated_unit/SiUSBXp.dll" \
  --driver "$win/tools/rigs/window_driver/window_driver.exe" \
  --costs "$win/tests/bench/wine_costs.exe" \
  --image "$image" \
  --template "$root/$results/prefix-template" \
  --work "$root/$results/runs" \
  --out "$results/wine.json"

echo
"$py" tests/bench/bench_table.py --native "$results/native.json" \
  --allocations "$results/allocations.txt" --wine "$results/wine.json"
