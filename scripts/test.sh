#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets briefly, and the
# Windows build's core tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/check-format.sh
./scripts/check-layers.sh

./scripts/build.sh default
ctest --test-dir build --output-on-failure -j2

./scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j2

# A short smoke run of every fuzz target; long runs are done by hand with scripts/fuzz.sh 600.
./scripts/fuzz.sh 20

# The Windows command line and core tests, cross-built with mingw-w64 and run under Wine (the
# script installs both).
./scripts/test-windows.sh

# Reached only when everything above passed.
tests() { ctest --test-dir "$1" -N | sed -n 's/^Total Tests: //p'; }
suites() { ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: \([^ .]*\)\..*/\1/p' | sort -u | wc -l; }
echo
echo "Summary: every test passed."
echo "  normal build:    $(tests build) tests in $(suites build) suites"
echo "  sanitizer build: $(tests build-asan) tests in $(suites build-asan) suites"
echo "  fuzz targets run: $(find build-fuzz/fuzz -maxdepth 1 -name 'fuzz_*' -type f -executable | wc -l), no findings"
echo "  Windows build under Wine: $(cat build-windows/tests/summary.txt), and orvanta-cli.exe saves"
