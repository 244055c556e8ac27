#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds (default 20),
# seeded from the committed seeds in fuzz/seeds/<target>. Usage:
#   scripts/fuzz.sh [SECONDS] [TARGET...]      (no TARGET: every fuzz_* target, one after another)
# Every target runs even after a finding; any finding fails the run at the end. Crash inputs stay
# in build-fuzz/findings/, each target's log in build-fuzz/<target>.log, the grown corpus in
# build-fuzz/corpus/<target>. Set ORVANTA_FUZZ_NO_BUILD=1 to run the binaries as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
shift || true
[ "${ORVANTA_FUZZ_NO_BUILD:-0}" = 1 ] || ./scripts/build.sh fuzz
mkdir -p build-fuzz/findings
targets=()
if [ $# -gt 0 ]; then
  for name in "$@"; do targets+=("build-fuzz/fuzz/$name"); done
else
  targets=(build-fuzz/fuzz/fuzz_*)
fi
failed=()
for target in "${targets[@]}"; do
  [ -x "$target" ] || { echo "No fuzz target $target" >&2; failed+=("$target"); continue; }
  name=$(basename "$target")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/$name"
  echo "== $name (${seconds}s)"
  args=(-max_total_time="$seconds" -rss_limit_mb=2048 -max_len=1048576
        -artifact_prefix="build-fuzz/findings/$name-" -print_final_stats=1)
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  "$target" "${args[@]}" "${dirs[@]}" > "build-fuzz/$name.log" 2>&1 || true
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^SUMMARY' "build-fuzz/$name.log" || true
  echo "corpus: $(find "$corpus" -type f | wc -l) inputs"
  # Crashes, leaks, timeouts and out-of-memory inputs fail the run. Slow units are listed only:
  # on a loaded machine (or under nice) a fast input can take longer than the 10 s threshold.
  if ls "build-fuzz/findings/$name-"{crash,leak,timeout,oom}-* >/dev/null 2>&1; then
    echo "Finding in $name: $(ls build-fuzz/findings/$name-{crash,leak,timeout,oom}-* 2>/dev/null)" >&2
    failed+=("$name")
  fi
  if ls "build-fuzz/findings/$name-slow-unit-"* >/dev/null 2>&1; then
    echo "Slow inputs of $name (check with the target alone): $(ls build-fuzz/findings/$name-slow-unit-*)"
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "Fuzzing failed: ${failed[*]}" >&2; exit 1; }
