#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the configurations of
# CMakePresets.json (warnings are errors in all of them), runs the native unit
# tests and the Windows build's tests under wine, the package's among them.
#
# The Windows tests spend most of their time in the program's own waits (10 s
# before every update, 50 ms after every block), so they run many at a time
# and alongside the native phases; those run at a lower priority while the
# Windows tests run, so the program under wine gets the processor when its
# waits end, and at the normal one once they are done, so that on a machine
# busy with other work the rest of the run is not starved (README, "On a
# slower or busier machine").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

started=$SECONDS
phase() { printf '== [%4ds] %s\n' $((SECONDS - started)) "$*"; }

bash scripts/setup.sh

jobs=$(nproc)
# Enough Windows tests at once to fill their idle time. Four per core was
# measured to leave the rows' real-time margins nearly whole (the worst pause
# of a program in its reply wait is printed at the end of every run), and
# twice as many still passes; more only adds to the time.
wine_jobs=${GATEWRIGHT_WINE_JOBS:-$((jobs * 4))}

phase "Windows build (mingw-w64 i686) and its package"
cmake --preset win >/dev/null
cmake --build --preset win -j "$jobs"

phase "Windows tests under wine, $wine_jobs at a time, in the background"
wine_log=$(mktemp)
ctest --preset win -j "$wine_jobs" >"$wine_log" 2>&1 &
wine_pid=$!
# Once the Windows tests have ended, whatever of this run still runs at the
# lower priority goes back to the normal one (only root may raise it).
script_pid=$$
(
  while kill -0 "$wine_pid" 2>/dev/null; do sleep 1; done
  ps -e -o pid=,ppid=,ni= | awk -v root="$script_pid" '
    { parent[$1] = $2; nice[$1] = $3 }
    END { for (p in parent) { for (q = p; q in parent && q != root; q = parent[q]) {}
                              if (q == root && nice[p] == 10) print p } }' |
    xargs -r renice -n 0 -p >/dev/null 2>&1 || true
) &
renice_pid=$!
# Whatever ends this script ends the background suite too.
trap 'kill "$wine_pid" "$renice_pid" 2>/dev/null || true; rm -f "$wine_log"' EXIT

# A phase started while the Windows tests run yields to them.
low() {
  if kill -0 "$wine_pid" 2>/dev/null; then nice -n 10 "$@"; else "$@"; fi
}

phase "native build and unit tests"
cmake --preset native >/dev/null
low cmake --build --preset native -j "$jobs"
low ctest --preset native -j "$jobs"

phase "native unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
low cmake --build --preset asan -j "$jobs"
low ctest --preset asan -j "$jobs"

phase "the native suite once under valgrind (uninitialised reads, invalid frees), a program per core"
# Each program prints its own name when valgrind finds something in it. A
# test that brings its own operator new (to run the machine short of memory)
# keeps it: valgrind checks it through malloc and free underneath.
if ! printf '%s\n' build/native/tests/*_test | low xargs -P "$jobs" -I{} \
    sh -c 'valgrind -q --soname-synonyms=somalloc=nouserintercepts --suppressions=tests/valgrind.supp --error-exitcode=9 "$1" --gtest_brief=1 >/dev/null || { echo "valgrind: $1 failed"; exit 1; }' _ {}; then
  exit 1
fi
echo "valgrind: all native test programs clean"

phase "bounded fuzz runs, side by side: a hostile library against the device link and whole updates; scenario and recording texts, the replay and the report of a recording, the report's page"
cmake --preset fuzz >/dev/null
low cmake --build --preset fuzz -j "$jobs"
# fuzz_run NAME SECONDS MAX_LEN CORPUS: a fresh folder for what it finds new,
# the committed corpus as seeds; its log kept for the verdict.
fuzz_run() {
  local out
  out=$(mktemp -d)
  local status=0
  low "build/fuzz/tests/fuzz/$1" -max_total_time="$2" -timeout=10 -max_len="$3" \
      -print_final_stats=1 "$out" "$4" >"$out.log" 2>&1 || status=$?
  rm -rf "$out"
  mv "$out.log" "$fuzz_logs/$1.log"
  return "$status"
}
fuzz_logs=$(mktemp -d)
fuzz_run hostile_library_fuzz 45 4096 tests/fuzz/corpus & hostile_pid=$!
# The texts, then the report's page of any file, in the hostile run's time.
{ fuzz_run untrusted_text_fuzz 30 8192 tests/fuzz/text_corpus &&
    fuzz_run report_page_fuzz 15 8192 tests/fuzz/text_corpus; } & text_pid=$!
fuzz_failed=0
wait "$hostile_pid" || fuzz_failed=1
wait "$text_pid" || fuzz_failed=1
for log in "$fuzz_logs"/*.log; do
  echo "$(basename "$log" .log):"
  grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$log" || tail -40 "$log"
done
if ((fuzz_failed)); then
  for log in "$fuzz_logs"/*.log; do tail -40 "$log"; done
  echo "fuzz run FAILED"
  exit 1
fi
rm -rf "$fuzz_logs"

phase "waiting for the Windows tests"
if ! wait "$wine_pid"; then
  cat "$wine_log"
  echo "Windows tests FAILED"
  exit 1
fi
cat "$wine_log"
# How much of the rows' real-time margins this machine took: the longest
# pause of the program while it polled for a reply, and the latest it saw a
# reply that was ready. The rows keep 800 ms and more.
python3 tests/e2e/margins_taken.py build/win/Testing/Temporary/LastTest.log
phase "all tests passed"
