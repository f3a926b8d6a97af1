#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the configurations of
# CMakePresets.json (warnings are errors in all of them), runs the native unit
# tests and the Windows build's tests under wine, the package's among them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

jobs=$(nproc)

echo "== native build and unit tests"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

echo "== native unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== the native suite once under valgrind (uninitialised reads, invalid frees)"
for t in build/native/tests/*_test; do
  valgrind -q --suppressions=tests/valgrind.supp --error-exitcode=9 "$t" --gtest_brief=1 >/dev/null || { echo "valgrind: $t failed"; exit 1; }
done
echo "valgrind: all native test programs clean"

echo "== a bounded fuzz run: a hostile library against the device link and whole updates"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
fuzz_new=$(mktemp -d)
if ! build/fuzz/tests/fuzz/hostile_library_fuzz -max_total_time=45 -timeout=10 -max_len=4096 \
    -print_final_stats=1 "$fuzz_new" tests/fuzz/corpus >"$fuzz_new.log" 2>&1; then
  tail -40 "$fuzz_new.log"
  echo "fuzz run FAILED"
  exit 1
fi
grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$fuzz_new.log"
rm -f "$fuzz_new.log"
rm -rf "$fuzz_new"

echo "== a bounded fuzz run: scenario and recording texts, and the replay of a recording"
fuzz_new=$(mktemp -d)
if ! build/fuzz/tests/fuzz/untrusted_text_fuzz -max_total_time=30 -timeout=10 -max_len=8192 \
    -print_final_stats=1 "$fuzz_new" tests/fuzz/text_corpus >"$fuzz_new.log" 2>&1; then
  tail -40 "$fuzz_new.log"
  echo "fuzz run FAILED"
  exit 1
fi
grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$fuzz_new.log"
rm -f "$fuzz_new.log"
rm -rf "$fuzz_new"

echo "== Windows build (mingw-w64 i686), its package and their tests"
cmake --preset win >/dev/null
cmake --build --preset win -j "$jobs"
ctest --preset win -j "$jobs"
