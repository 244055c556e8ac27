#!/bin/sh
# Every comparison in one run, interleaved round by round so that all tools share the same cache
# and machine load: carving against PhotoRec, foremost and scalpel (carve-throughput.sh), Basic
# Search against The Sleuth Kit (basic-vs-tsk.sh), Deep Search against the raw read speed
# (deep_throughput.sh), with the wall time and peak memory of every run (/usr/bin/time).
# The benchmark images are generated on first use into WORKDIR (never into the repository) and
# kept there for the next run. Prints one Markdown table of medians and ratios (ours / theirs:
# below 1 means orvanta is faster or smaller).
#
# Usage: bench/run-all.sh [SIZE_GIB=2] [ROUNDS=3] [WORKDIR=/tmp/orvanta-bench-all]
#        bench/run-all.sh --prepare [SIZE_GIB] [WORKDIR]   (only generate the images)
# Needs: a release build of orvanta-cli (ORVANTA_CLI, default build/orvanta-cli), the tools each
# script lists, and root for the NTFS image of basic-vs-tsk.sh (ntfs-3g); without root that
# comparison is left out. BENCH_FILES sets the file count of the Basic Search images (2000).
# Run it on an otherwise idle machine, not niced.
set -eu
prepare=0
if [ "${1:-}" = "--prepare" ]; then
  prepare=1
  shift
  size_gib=${1:-2}
  rounds=0
  work=${2:-/tmp/orvanta-bench-all}
else
  size_gib=${1:-2}
  rounds=${2:-3}
  work=${3:-/tmp/orvanta-bench-all}
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
export ORVANTA_CLI="${ORVANTA_CLI:-$root/build/orvanta-cli}"
files=${BENCH_FILES:-2000}
[ -x "$ORVANTA_CLI" ] || { echo "missing $ORVANTA_CLI (build first or set ORVANTA_CLI)"; exit 1; }
command -v python3 >/dev/null || { echo "missing python3"; exit 1; }
mkdir -p "$work"
with_tsk=1
[ "$(id -u)" -eq 0 ] || { with_tsk=0; echo "not root: Basic Search against The Sleuth Kit is left out" >&2; }

if [ $prepare -eq 1 ]; then
  "$here/carve-throughput.sh" "$size_gib" 0 "$work/carve" >/dev/null 2>&1 || true
  [ $with_tsk -eq 0 ] || "$here/basic-vs-tsk.sh" "$files" 0 "$work/basic" >/dev/null 2>&1 || true
  "$here/deep_throughput.sh" $((size_gib * 1024)) 0 "$work/deep" >/dev/null 2>&1 || true
  ls -la "$work"/carve/*.img "$work"/basic/*.img "$work"/deep/*.img 2>/dev/null || true
  exit 0
fi

export BENCH_LOG="$work/runs.log"
: > "$BENCH_LOG"
r=1
while [ $r -le "$rounds" ]; do
  echo "round $r of $rounds" >&2
  "$here/carve-throughput.sh" "$size_gib" 1 "$work/carve" > "$work/carve-round$r.txt"
  [ $with_tsk -eq 0 ] || "$here/basic-vs-tsk.sh" "$files" 1 "$work/basic" > "$work/basic-round$r.txt"
  "$here/deep_throughput.sh" $((size_gib * 1024)) 1 "$work/deep" > "$work/deep-round$r.txt"
  r=$((r + 1))
done

echo "Machine: $(nproc) CPUs, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), \
$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Images: carving and Deep Search $size_gib GiB, Basic Search 1 GiB with $files files; $rounds rounds; $(date -u +%Y-%m-%d)"
echo
python3 - "$BENCH_LOG" "$size_gib" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) < 3:
        continue
    try:
        runs.setdefault(parts[0], []).append((float(parts[1]), int(parts[2])))
    except ValueError:
        continue
mib = int(sys.argv[2]) * 1024

def stat(label):
    if label not in runs:
        return None
    return statistics.median(t for t, _ in runs[label]), max(m for _, m in runs[label]) / 1024

print("| comparison | ours | theirs | ours s | theirs s | time ours / theirs | ours peak MiB | theirs peak MiB | memory ours / theirs |")
print("|---|---|---|---|---|---|---|---|---|")
rows = [("carving %d GiB (3 searches / all types)" % (mib // 1024), "carve-orvanta", "carve-" + peer, peer)
        for peer in ("photorec", "foremost", "scalpel")]
for image in ("fat32", "ntfs"):
    rows.append(("Basic Search %s, list" % image.upper(), "basic-%s-list-orvanta" % image, "basic-%s-list-tsk" % image, "fls -r -p"))
    rows.append(("Basic Search %s, recover all" % image.upper(), "basic-%s-save-orvanta" % image, "basic-%s-save-tsk" % image, "tsk_recover -e"))
for fs in ("FAT32", "exFAT"):
    rows.append(("Deep Search %s %d GiB vs reading it" % (fs, mib // 1024), "deep-orvanta-" + fs, "deep-cat-" + fs, "cat"))
for name, ours, theirs, peer in rows:
    a, b = stat(ours), stat(theirs)
    if a is None or b is None:
        continue
    print("| %s | orvanta | %s | %.2f | %.2f | %.2f | %.0f | %.0f | %.2f |" % (
        name, peer, a[0], b[0], a[0] / b[0], a[1], b[1], a[1] / b[1] if b[1] else float("nan")))
PY
