#!/usr/bin/env bash
# deep_throughput.sh - Deep Search speed against the read speed of the same image.
#
#     bench/deep_throughput.sh [SIZE_MIB] [ROUNDS] [WORKDIR]
#
# Makes a SIZE_MIB (default 2048) FAT32 image (mkfs.vfat on a sparse file, no root needed), puts a
# few hundred folders and files on it with mtools and zeroes its boot sector and backup, so Deep
# Search has to work the geometry out. Then, round by round, times `cat image > /dev/null` (the
# physical limit: the same bytes read sequentially) and `orvanta-cli deep image --fs FAT32 --json`.
# The image is read once first so both see the same page cache; on an idle machine with the image
# on disk rather than in cache, both numbers fall towards the disk's own speed.
# As root with FUSE, the same folders also go onto an exFAT image of the same size (mkfs.exfat,
# written through exfat-fuse over a loop device), whose boot sector and backup are zeroed, and `deep --fs exFAT` is
# timed the same way; without root the exFAT run is skipped.
set -euo pipefail
SIZE_MIB=${1:-2048}
ROUNDS=${2:-3}
WORK=${3:-$(mktemp -d /tmp/orvanta-deep-bench.XXXXXX)}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CLI=${ORVANTA_CLI:-$HERE/../build/orvanta-cli}
[[ -x $CLI ]] || { echo "orvanta-cli not found (set ORVANTA_CLI)" >&2; exit 1; }
for t in mkfs.vfat mcopy mmd python3; do command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }; done

mkdir -p "$WORK"
IMG=$WORK/deep-bench-${SIZE_MIB}m.img
MEASURE=$HERE/measure.sh  # also logs time and peak memory when BENCH_LOG is set
export MTOOLS_SKIP_CHECK=1
# A kept work folder keeps its image: bench/run-all.sh calls this script once per round.
if [[ ! -f $IMG ]]; then
truncate -s $((SIZE_MIB * 1024 * 1024)) "$IMG"
mkfs.vfat -F 32 -s 8 -n DEEPBENCH -i 0dee0001 "$IMG" >/dev/null
python3 - "$WORK/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
for d in range(40):
    for s in range(3):
        path = os.path.join(root, 'DIR%02d' % d, 'SUB%d' % s)
        os.makedirs(path, exist_ok=True)
        for f in range(5):
            with open(os.path.join(path, 'file%d.bin' % f), 'wb') as out:
                out.write(rng.randbytes(rng.randint(1024, 256 * 1024)))
PY
mcopy -s -i "$IMG" "$WORK/src"/* ::/
dd if=/dev/zero of="$IMG" bs=512 seek=0 count=1 conv=notrunc status=none
dd if=/dev/zero of="$IMG" bs=512 seek=6 count=1 conv=notrunc status=none
fi

secs() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# run_deep IMAGE FS: times cat and the Deep Search of IMAGE searched as FS, round by round.
run_deep() {
    local img=$1 fs=$2 cat_times=() deep_times=() folders cat_s deep_s r
    cat "$img" >/dev/null  # same page cache for both
    for ((r = 1; r <= ROUNDS; r++)); do
        cat_times+=("$(secs "$MEASURE" "deep-cat-$fs" sh -c "cat '$img' > /dev/null")")
        deep_times+=("$(secs "$MEASURE" "deep-orvanta-$fs" "$CLI" deep "$img" --fs "$fs" --json)")
    done
    folders=$("$CLI" deep "$img" --fs "$fs" --json 2>/dev/null | python3 -c 'import json,sys; t=sys.stdin.read(); print(len(json.loads(t[:t.rfind("}")+1])["folders"]))')
    cat_s=$(printf '%s\n' "${cat_times[@]}" | median)
    deep_s=$(printf '%s\n' "${deep_times[@]}" | median)
    printf '%s image %d MiB, %d rounds, %s folders rebuilt\n' "$fs" "$SIZE_MIB" "$ROUNDS" "$folders"
    printf 'cat          %8.2f s  %8.1f MiB/s\n' "$cat_s" "$(echo "$SIZE_MIB / $cat_s" | bc -l)"
    printf 'deep search  %8.2f s  %8.1f MiB/s  (%.0f%% of the read speed)\n' "$deep_s" \
        "$(echo "$SIZE_MIB / $deep_s" | bc -l)" "$(echo "100 * $cat_s / $deep_s" | bc -l)"
}
run_deep "$IMG" FAT32

if [[ $(id -u) -eq 0 && -e /dev/fuse ]] && command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null &&
   command -v losetup >/dev/null; then
    XIMG=$WORK/deep-bench-exfat-${SIZE_MIB}m.img
    if [[ ! -f $XIMG ]]; then
    truncate -s $((SIZE_MIB * 1024 * 1024)) "$XIMG"
    mkfs.exfat -c 4K -L DEEPBENCH "$XIMG" >/dev/null
    mkdir -p "$WORK/mnt"
    # exfat-fuse wants a block device: the image goes through a loop device of its own.
    LOOP=$(losetup -f --show "$XIMG")
    mount.exfat-fuse "$LOOP" "$WORK/mnt" >/dev/null 2>&1
    cp -r "$WORK/src"/* "$WORK/mnt"/
    umount "$WORK/mnt"
    losetup -d "$LOOP"
    dd if=/dev/zero of="$XIMG" bs=512 seek=0 count=1 conv=notrunc status=none   # main boot sector
    dd if=/dev/zero of="$XIMG" bs=512 seek=12 count=1 conv=notrunc status=none  # backup boot sector
    fi
    run_deep "$XIMG" exFAT
else
    echo "exFAT run skipped (needs root, FUSE, mkfs.exfat and exfat-fuse)"
fi
[[ $# -ge 3 ]] || rm -rf "$WORK"
