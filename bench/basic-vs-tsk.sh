#!/bin/sh
# Basic Search listing and recovery of `orvanta-cli basic` against The Sleuth Kit (`fls -r -p`
# and `tsk_recover -e`) on generated FAT32 and NTFS images, interleaved round by round. Prints a
# Markdown table: median seconds of each tool, files each recovered, and the time ratio
# (orvanta / tsk; below 1 means orvanta is faster).
#
# Usage (as root: the NTFS image is filled through ntfs-3g): bench/basic-vs-tsk.sh [FILES=4000] [ROUNDS=3] [WORKDIR]
# Needs: a built orvanta-cli (ORVANTA_CLI, default build/orvanta-cli), mtools, dosfstools,
# ntfs-3g, and the Debian package sleuthkit.
set -eu
files=${1:-4000}
rounds=${2:-3}
work=${3:-/tmp/orvanta-bench-basic}
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${ORVANTA_CLI:-$root/build/orvanta-cli}
measure=$root/bench/measure.sh  # also logs time and peak memory when BENCH_LOG is set
for tool in fls tsk_recover mcopy mkfs.vfat mkntfs ntfs-3g; do
  command -v $tool >/dev/null || { echo "missing $tool (apt-get install sleuthkit mtools dosfstools ntfs-3g)"; exit 1; }
done
[ -x "$cli" ] || { echo "missing $cli (build first or set ORVANTA_CLI)"; exit 1; }
mkdir -p "$work"

# A tree of $files files of 1-64 KiB in 40 folders; every 7th file is deleted after copying.
tree=$work/tree
if [ ! -d "$tree" ]; then
  mkdir -p "$tree"
  i=0
  while [ $i -lt "$files" ]; do
    d=$tree/folder$((i % 40))
    mkdir -p "$d"
    head -c $(( (i * 7919 % 64 + 1) * 1024 )) /dev/urandom > "$d/file$i.bin"
    i=$((i + 1))
  done
fi

fat=$work/fat32.img
if [ ! -f "$fat" ]; then
  truncate -s 1G "$fat"
  mkfs.vfat -F 32 -n BENCH "$fat" >/dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "$fat" "$tree"/* ::/
  i=0
  while [ $i -lt "$files" ]; do
    MTOOLS_SKIP_CHECK=1 mdel -i "$fat" "::/folder$((i % 40))/file$i.bin"
    i=$((i + 7))
  done
fi

ntfs=$work/ntfs.img
if [ ! -f "$ntfs" ]; then
  truncate -s 1G "$ntfs"
  mkntfs -q -F -Q "$ntfs" >/dev/null
  mnt=$work/mnt
  mkdir -p "$mnt"
  ntfs-3g "$ntfs" "$mnt"
  cp -r "$tree"/* "$mnt"/
  i=0
  while [ $i -lt "$files" ]; do rm -f "$mnt/folder$((i % 40))/file$i.bin"; i=$((i + 7)); done
  umount "$mnt"
fi

seconds() { # prints the seconds a command took
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
count() { find "$1" -type f | wc -l; }

echo "| image | task | orvanta s | tsk s | orvanta / tsk | files orvanta | files tsk |"
echo "|---|---|---|---|---|---|---|"
for image in "$fat" "$ntfs"; do
  name=$(basename "$image" .img)
  : > "$work/o-list"; : > "$work/t-list"; : > "$work/o-save"; : > "$work/t-save"
  r=0
  while [ $r -lt "$rounds" ]; do
    seconds "$measure" "basic-$name-list-orvanta" "$cli" basic --json "$image" >> "$work/o-list"
    seconds "$measure" "basic-$name-list-tsk" fls -r -p "$image" >> "$work/t-list"
    rm -rf "$work/out-o" "$work/out-t"
    seconds "$measure" "basic-$name-save-orvanta" "$cli" basic "$image" --save "$work/out-o" >> "$work/o-save"
    seconds "$measure" "basic-$name-save-tsk" tsk_recover -e "$image" "$work/out-t" >> "$work/t-save"
    r=$((r + 1))
  done
  ol=$(median < "$work/o-list"); tl=$(median < "$work/t-list")
  os=$(median < "$work/o-save"); ts=$(median < "$work/t-save")
  printf '| %s | list | %.2f | %.2f | %.2f | | |\n' "$name" "$ol" "$tl" "$(echo "$ol / $tl" | bc -l)"
  printf '| %s | recover all | %.2f | %.2f | %.2f | %s | %s |\n' "$name" "$os" "$ts" "$(echo "$os / $ts" | bc -l)" \
    "$(count "$work/out-o")" "$(count "$work/out-t")"
done
rm -rf "$work/out-o" "$work/out-t"
