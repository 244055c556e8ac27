#!/usr/bin/env bash
# Installs what is missing, builds what running needs, and runs Orvanta on the bundled sample
# card: the desktop application when a display is available, else the command-line demo, which
# searches the card, lists what it finds and saves it into a folder.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

display=""
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && display=yes
targets=(orvanta-cli)
[ -n "$display" ] && targets+=(orvanta)

echo "Building ${targets[*]} (the first build takes a while: about 15 minutes on a small"
echo "two-core machine, seconds afterwards). Progress is shown as [done/total] steps."
cmake --preset default >/dev/null
cmake --build --preset default --target "${targets[@]}"

card=build/data/sample-card.img
mkdir -p build/data
if [ ! -f "$card" ] || [ data/sample-card.img.zst -nt "$card" ]; then
  zstd -q -d -f --long=31 data/sample-card.img.zst -o "$card"
fi

if [ -n "$display" ]; then
  exec build/orvanta --image "$card" "$@"
fi

out=build/recovered-sample-card
cat <<EOF

No display found, so here is the command-line demo.

The sample card is a small camera memory card (FAT32) on which some photos were deleted. It is
unpacked from data/sample-card.img.zst to $card; Orvanta only reads it, never writes to it.

Step 1 of 2: Basic Search reads the card's file system and lists every folder and file it can
find, deleted ones included (marked [deleted]). On FAT cards a deleted file's short name loses
its first letter on the card itself, so Orvanta shows it as "_" (IMG_0003.JPG becomes
_MG_0003.JPG).

EOF
build/orvanta-cli basic "$card"

cat <<EOF

Step 2 of 2: saving everything found, deleted photos included, into the folder
$(pwd)/$out (files already there from an earlier demo are replaced).

EOF
status=0
build/orvanta-cli basic "$card" --save "$out" --on-conflict overwrite >/dev/null || status=$?
if [ "$status" -ne 0 ]; then
  echo "Saving did not complete (exit status $status); see the messages above." >&2
  exit "$status"
fi
cat <<EOF

Done. The recovered files are in $(pwd)/$out, in the card's own folders.
Open them with any image viewer, e.g.: ls -R $out

To recover from a real card, attach it and run as root (devices need read permission):
  build/orvanta-cli list                          # find the card, e.g. /dev/sdb
  build/orvanta-cli basic /dev/sdb --save ~/recovered
EOF
