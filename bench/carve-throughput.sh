#!/bin/sh
# Carving throughput of `orvanta-cli carve` against PhotoRec, foremost and scalpel on one
# generated multi-GiB image, the tools interleaved round by round so that cache and machine load
# are shared fairly. Prints a Markdown table (median MiB/s per tool and the ratio to orvanta).
#
# Usage: bench/carve-throughput.sh [SIZE_GIB=2] [ROUNDS=3] [WORKDIR=/tmp/orvanta-bench]
# Needs: a built orvanta-cli (ORVANTA_CLI, default build/orvanta-cli), the committed carving fixture,
# zstd, and the Debian packages testdisk (PhotoRec), foremost and scalpel.
#
# The image is the carving fixture (190 real files of 73 types, 3 MiB) repeated once per 32 MiB,
# the rest of each 32 MiB filled with zeros and a little random data, as on a used card.
# Every tool searches all the types it knows, General pass only: "orvanta" runs the Photo, Video
# and Signature searches in turn (three reads of the image), "orvanta-once" runs the three in one
# read with ends found from the format. Output goes to WORKDIR and is removed after each run; the
# table gives the bytes each tool wrote beside the bytes of the files placed in the image.
set -eu
size_gib=${1:-2}
rounds=${2:-3}
work=${3:-/tmp/orvanta-bench}
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${ORVANTA_CLI:-$root/build/orvanta-cli}
measure=$root/bench/measure.sh
for tool in photorec foremost scalpel zstd; do
  command -v $tool >/dev/null || { echo "missing $tool (apt-get install testdisk foremost scalpel zstd)"; exit 1; }
done
[ -x "$cli" ] || { echo "missing $cli (build first or set ORVANTA_CLI)"; exit 1; }

mkdir -p "$work"
image=$work/bench-${size_gib}g.img
if [ ! -f "$image" ]; then
  zstd -q -d -f "$root/tests/fixtures/carving.img.zst" -o "$work/fixture.img"
  chunk=$((32 * 1024 * 1024))
  fixture_bytes=$(stat -c %s "$work/fixture.img")
  : > "$image"
  i=0
  while [ $i -lt $((size_gib * 32)) ]; do
    cat "$work/fixture.img" >> "$image"
    head -c 1048576 /dev/urandom >> "$image"
    head -c $((chunk - fixture_bytes - 1048576)) /dev/zero >> "$image"
    i=$((i + 1))
  done
fi
bytes=$(stat -c %s "$image")

# scalpel ships every rule commented out: enable the common picture, video, audio and document rules.
conf=$work/scalpel.conf
sed -E 's/^#([[:space:]]*(gif|jpg|png|bmp|tif|avi|mov|mpg|wav|mp3|doc|pdf|zip|rar|htm)[[:space:]])/\1/' \
  /etc/scalpel/scalpel.conf > "$conf"

run() {
  out=$work/out-$1
  rm -rf "$out"
  mkdir -p "$out"
  start=$(date +%s.%N)
  # measure.sh also logs time and peak memory when BENCH_LOG is set (bench/run-all.sh).
  case $1 in
    orvanta)
      "$measure" carve-orvanta sh -c 'for mode in photo video signature; do
        "$0" carve "$1" --mode $mode --dest "$2" --json || exit 1; done' "$cli" "$image" "$out" ;;
    orvanta-once)
      "$measure" carve-orvanta-once "$cli" carve "$image" --mode photo,video,signature --find-ends \
        --dest "$out" --json > /dev/null ;;
    photorec)
      "$measure" carve-photorec photorec /d "$out/recup" /cmd "$image" \
        partition_none,fileopt,everything,enable,wholespace,search || true ;;
    foremost)
      "$measure" carve-foremost foremost -Q -t all -i "$image" -o "$out/f" || true ;;
    scalpel)
      # Preview mode: scalpel searches and logs what it would carve but writes no files. Its stock
      # rules carve every header up to the rule's maximum size (200 MB per TIFF header, 50 MB per
      # MPEG one), tens of GiB here, which would fill the disk; its time is therefore a lower bound.
      "$measure" carve-scalpel scalpel -p -c "$conf" -o "$out/s" "$image" || true ;;
  esac
  end=$(date +%s.%N)
  files=$(find "$out" -type f | wc -l)
  written=$(du -sb "$out" | cut -f1)
  # Exact: written files whose bytes are those of a placed file, nothing more or less.
  exact=$(find "$out" -type f -print0 | xargs -0 -r md5sum | awk '{print $1}' | grep -cxFf "$placed_md5" || true)
  rm -rf "$out"
  echo "$1 $(echo "$end - $start" | bc) $files $written $exact"
}

placed_md5=$work/placed.md5
python3 -c 'import json,sys; print("\n".join(sorted({f["md5"] for f in json.load(open(sys.argv[1]))["files"]})))' \
  "$root/tests/fixtures/carving.carving.json" > "$placed_md5"
results=$work/results.txt
: > "$results"
r=1
while [ $r -le "$rounds" ]; do
  for tool in orvanta orvanta-once photorec foremost scalpel; do run $tool | tee -a "$results"; done
  r=$((r + 1))
done

echo
echo "Image: $((bytes / 1048576)) MiB, $rounds rounds, $(nproc) CPUs, $(date -u +%Y-%m-%d)"
echo
placed=$(( $(python3 -c 'import json,sys; print(sum(f["size"] for f in json.load(open(sys.argv[1]))["files"]))' "$root/tests/fixtures/carving.carving.json") * size_gib * 32 ))
echo "Files placed: $((size_gib * 32)) copies of the fixture's files, $((placed / 1048576)) MiB"
echo
echo "| tool | median seconds | MiB/s | files | exact files | MiB written | written / placed | orvanta is x times as fast |"
echo "|---|---|---|---|---|---|---|---|"
median() { grep "^$1 " "$results" | awk '{print $2}' | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
base=$(median orvanta)
for tool in orvanta orvanta-once photorec foremost scalpel; do
  m=$(median $tool)
  files=$(grep "^$tool " "$results" | tail -1 | awk '{print $3}')
  written=$(grep "^$tool " "$results" | tail -1 | awk '{print $4}')
  exact=$(grep "^$tool " "$results" | tail -1 | awk '{print $5}')
  echo "| $tool | $m | $(echo "scale=1; $bytes / 1048576 / $m" | bc) | $files | $exact | $((written / 1048576)) | $(echo "scale=2; $written / $placed" | bc) | $(echo "scale=2; $m / $base" | bc) |"
done
