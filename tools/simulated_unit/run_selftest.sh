#!/usr/bin/env bash
# Runs the simulated unit's self-test under wine in a prefix of its own,
# every step bounded so that a hang fails the test instead of the run.
# Usage: run_selftest.sh <sim_selftest.exe> <wine prefix folder>
set -uo pipefail
exe="$1"
export WINEPREFIX="$2"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The self-test is a console program: it needs no display.
unset DISPLAY

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  mkdir -p "$WINEPREFIX"
  if ! timeout 180 wineboot -i; then
    echo "wineboot of $WINEPREFIX failed or timed out" >&2
    wineserver -k 2>/dev/null
    exit 1
  fi
fi

timeout 120 wine "$exe"
status=$?
(( status == 124 )) && echo "self-test timed out" >&2
# End this prefix's server and whatever a hang left behind in it.
wineserver -k 2>/dev/null
exit "$status"
