#!/bin/sh
# Listing a folder of 100,000 files in the window: makes an NTFS image (mkntfs, files created
# through ntfs-3g) with one folder "BIG" holding FILES empty files, then runs
# orvanta-bench-list-folder on it (built with -DORVANTA_BUILD_BENCH=ON). A FAT folder cannot
# hold 100,000 entries (65,536 at most), hence NTFS.
#
# Usage (as root: the image is filled through ntfs-3g): bench/list-folder-100k.sh [FILES=100000] [WORKDIR]
set -eu
files=${1:-100000}
work=${2:-/tmp/orvanta-bench-list}
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${ORVANTA_BENCH_LIST:-$root/build/bench/orvanta-bench-list-folder}
for tool in mkntfs ntfs-3g; do
  command -v $tool >/dev/null || { echo "missing $tool (apt-get install ntfs-3g)"; exit 1; }
done
[ -x "$bench" ] || { echo "missing $bench (build with -DORVANTA_BUILD_BENCH=ON)"; exit 1; }
mkdir -p "$work"
image=$work/ntfs-$files.img
if [ ! -f "$image" ]; then
  truncate -s 1G "$image.part"
  mkntfs -q -F -Q "$image.part" >/dev/null
  mnt=$work/mnt
  mkdir -p "$mnt"
  ntfs-3g "$image.part" "$mnt"
  mkdir "$mnt/BIG"
  (cd "$mnt/BIG" && seq -f 'file%06.0f.txt' 1 "$files" | xargs touch)
  umount "$mnt"
  mv "$image.part" "$image"
fi
"$bench" "$image" BIG "$files"
