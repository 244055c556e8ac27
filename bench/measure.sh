#!/bin/sh
# Runs one benchmarked command and, when BENCH_LOG is set, appends "LABEL SECONDS PEAK_KIB" to it
# (wall time and peak resident memory from /usr/bin/time). Without BENCH_LOG it only runs the
# command. The command's own output is discarded; its exit status is passed on.
#
# Usage: bench/measure.sh LABEL COMMAND [ARGS...]
label=$1
shift
if [ -z "${BENCH_LOG:-}" ]; then
  "$@" >/dev/null 2>&1
  exit $?
fi
stats=$(mktemp)
status=0
/usr/bin/time -f '%e %M' -o "$stats" "$@" >/dev/null 2>&1 || status=$?
# A command killed by a signal leaves a "Command terminated" line before the numbers.
echo "$label $(tail -1 "$stats")" >> "$BENCH_LOG"
rm -f "$stats"
exit $status
