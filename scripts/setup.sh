#!/usr/bin/env bash
# Installs every missing prerequisite from Debian's packages (run as root).
# Called by both README commands; does nothing when all is in place.
#   bash scripts/setup.sh [--guide]
set -euo pipefail

packages=(
  cmake ninja-build g++ python3 python3-pefile
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386 wine64 xvfb x11-utils imagemagick fonts-wine
  clang libclang-rt-14-dev valgrind linux-perf
  osslsigncode openssl
  zlib1g-dev libz-mingw-w64-dev
  e2fsprogs  # chattr: an app folder that refuses writes even to root
)
# With --guide also what renders the package's guide for a look at it
# (packaging/make_screenshots.sh); no test needs it.
if [[ "${1:-}" == "--guide" ]]; then
  packages+=(chromium)
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})) || [[ -n "${need_update:-}" ]]; then
  echo "setup: installing ${missing[*]:-(package lists only)}"
  apt-get update -qq
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi
