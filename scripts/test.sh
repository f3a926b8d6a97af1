#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both configurations, runs
# the native unit tests and the Windows build's tests under wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

jobs=$(nproc)

echo "== native build and unit tests"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native -j "$jobs"
ctest --test-dir build/native --output-on-failure -j "$jobs"

echo "== native unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGATEWRIGHT_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== the native suite once under valgrind (uninitialised reads, invalid frees)"
for t in build/native/tests/*_test; do
  valgrind -q --suppressions=tests/valgrind.supp --error-exitcode=9 "$t" --gtest_brief=1 >/dev/null || { echo "valgrind: $t failed"; exit 1; }
done
echo "valgrind: all native test programs clean"

echo "== a bounded fuzz run: a hostile library against the device link and whole updates"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGATEWRIGHT_FUZZ=ON -DGATEWRIGHT_SANITIZE=ON >/dev/null
cmake --build build/fuzz -j "$jobs"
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

echo "== Windows build (mingw-w64 i686)"
cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/win -j "$jobs"
ctest --test-dir build/win --output-on-failure -j "$jobs"
