#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Orvanta need, skipping
# those already present. Needs root (or sudo). With --windows: also the mingw-w64 cross compiler
# and Wine, which build and run the Windows command line and its tests (GoogleTest is built for
# it from libgtest-dev's sources in /usr/src/googletest).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config zstd
  qt6-base-dev qt6-image-formats-plugins libgl-dev
  libudev-dev libcli11-dev nlohmann-json3-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev git
  xvfb xauth
)
if [ "${1:-}" = --windows ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
