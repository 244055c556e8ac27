#!/usr/bin/env bash
# smp-vs-testdisk.sh - Search More Partitions against TestDisk's partition search.
#
#     bench/smp-vs-testdisk.sh [BIG_MIB] [WORKDIR]
#
# Runs `orvanta-cli partitions --search standard` and `--search advanced` and
# `testdisk /log /cmd IMAGE <table>,analyze,search` (quick search, then the
# deeper search) on the partition-search fixtures (tables gone: smp-lost,
# smp-traces) and on two intact ones (mbr-extended, gpt-mixed), then on a
# BIG_MIB image (default 2048) that holds smp-lost at its start and zeros
# after it. Prints, per image, the partitions each found (start sector and
# file system) side by side with the manifest, and the time each took. For
# TestDisk every volume its deeper search lists is shown, "(backup)" where it
# found the volume from a backup boot sector.
# Needs: a build in build/ (orvanta-cli), testdisk, zstd, python3. No root.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BIG_MIB=${1:-2048}
WORK=${2:-$(mktemp -d /tmp/orvanta-smp-bench.XXXXXX)}
CLI=$ROOT/build/orvanta-cli
FIX=$ROOT/tests/fixtures

[[ -x $CLI ]] || { echo "build orvanta-cli first (build/orvanta-cli)" >&2; exit 1; }
command -v testdisk >/dev/null || { echo "testdisk is not installed" >&2; exit 1; }
mkdir -p "$WORK"
trap 'rm -f "$WORK"/*.img "$WORK"/testdisk.log' EXIT

for name in smp-lost smp-traces mbr-extended gpt-mixed; do
    zstd -q -d -f --long=31 "$FIX/$name.img.zst" -o "$WORK/$name.img"
done
# The big image: smp-lost at the start, zeros (sparse) to BIG_MIB.
cp --sparse=always "$WORK/smp-lost.img" "$WORK/big.img"
truncate -s $((BIG_MIB * 1024 * 1024)) "$WORK/big.img"

# run_timed OUT CMD... : runs CMD with stdout to OUT, prints the seconds it took
run_timed() {
    local out=$1 t0 t1
    shift
    t0=$(date +%s.%N)
    "$@" >"$out" 2>/dev/null || true
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l
}

printf '%-13s %-18s %8s  %s\n' image tool seconds "partitions found (start:fs)"
for name in smp-lost smp-traces mbr-extended gpt-mixed big; do
    img=$WORK/$name.img
    manifest=$FIX/$name.smp.json
    [[ -e $manifest ]] || manifest=$FIX/$name.manifest.json
    [[ $name == big ]] && manifest=$FIX/smp-lost.smp.json
    table=partition_i386
    [[ $name == gpt-mixed ]] && table=partition_gpt
    for mode in standard advanced; do
        s=$(run_timed "$WORK/$name.$mode.json" "$CLI" partitions "$img" --search "$mode" --json)
        found=$(python3 -c '
import json, sys
print(" ".join("%d:%s%s" % (p["start"], p["fs"], "" if p["found"] else "(listed)")
               for p in json.load(open(sys.argv[1]))))' "$WORK/$name.$mode.json")
        printf '%-13s %-18s %8.2f  %s\n' "$name" "orvanta $mode" "$s" "$found"
    done
    rm -f "$WORK/testdisk.log"
    s=$(cd "$WORK" && run_timed /dev/null testdisk /log /cmd "$img" "$table,analyze,search")
    found=$(python3 - "$WORK/testdisk.log" <<'PY'
import re, sys
# The volumes of the last (deeper) search: a line with the partition (CHS on MBR disks, LBA on
# GPT disks), then a line naming the file system it found there.
text = open(sys.argv[1], errors='replace').read()
geo = re.findall(r'CHS (\d+) (\d+) (\d+)', text)
heads, spt = (int(geo[-1][1]), int(geo[-1][2])) if geo else (255, 63)
block = text.split('search_part()')[-1].split('interface_write()')[0].splitlines()
out = []
for i, line in enumerate(block):
    chs = re.match(r' {5}\S.*?\s+(\d+)\s+(\d+)\s+(\d+)\s+\d+\s+\d+\s+\d+\s+\d+(\s|$)', line)
    lba = re.match(r' {5}\S.*?\s+(\d+)\s+\d+\s+\d+(\s|$)', line)
    if not (chs or lba) or i + 1 >= len(block):
        continue
    start = (int(chs.group(1)) * heads + int(chs.group(2))) * spt + int(chs.group(3)) - 1 if chs else int(lba.group(1))
    what = block[i + 1].strip()
    fs = what.split(',')[0].split()[0]
    item = '%d:%s%s' % (start, fs, '(backup)' if 'backup' in what else '')
    if item not in out:
        out.append(item)
print(' '.join(out) or '(none)')
PY
)
    printf '%-13s %-18s %8.2f  %s\n' "$name" "testdisk search" "$s" "$found"
    expected=$(python3 -c '
import json, sys
m = json.load(open(sys.argv[1]))
print(" ".join("%d:%s" % (v["start"], v["fs"]) for v in m["volumes"]))' "$manifest")
    printf '%-13s %-18s %8s  %s\n' "$name" "manifest" "" "$expected"
done
