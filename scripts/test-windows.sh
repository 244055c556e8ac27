#!/usr/bin/env bash
# Cross-builds the Windows command line and core tests (mingw-w64) and runs them under Wine: the
# fixture tests through the Windows block source and saving, then a Basic Search saved by
# orvanta-cli.exe, compared file by file with the Linux build's save of the same image.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --windows
./scripts/build.sh windows
cmake --build --preset windows --target orvanta-tests >/dev/null

# A private Wine prefix under the build tree, made once; no debug chatter, no Mono or Gecko.
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
wineserver --persistent=60 2>/dev/null || true

# Every core test but those that drive Linux itself (left out of this build: see
# tests/CMakeLists.txt); the command line they start is orvanta-cli.exe, through cmd.exe.
(cd build-windows && wine tests/orvanta-tests.exe --gtest_brief=1)
(cd build-windows && wine tests/orvanta-tests.exe --gtest_list_tests) | tr -d '\r' >build-windows/tests/list.txt
echo "$(grep -c '^  ' build-windows/tests/list.txt) tests in $(grep -c '^[^ ]' build-windows/tests/list.txt) suites" \
  >build-windows/tests/summary.txt

# orvanta-cli.exe saves the same bytes as the Linux build.
linux_cli=build/orvanta-cli
[ -x "$linux_cli" ] || cmake --build --preset default --target orvanta-cli >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for image in recover-fat32 recover-exfat recover-ntfs windows-names; do
  img=build-windows/tests/fixtures/$image.img
  # Both say the same about the run (a status other than 0 where deleted files were overwritten).
  linux_status=0 windows_status=0
  "$linux_cli" basic "$img" --save "$out/linux-$image" >/dev/null || linux_status=$?
  (cd build-windows && wine ./orvanta-cli.exe basic "tests/fixtures/$image.img" --save "$out/windows-$image" >/dev/null) ||
    windows_status=$?
  [ "$linux_status" = "$windows_status" ] ||
    { echo "orvanta-cli.exe exited with $windows_status on $image, the Linux build with $linux_status"; exit 1; }
  if [ "$image" = windows-names ]; then
    # Names Windows cannot create are saved under safe names, inside the destination.
    (cd "$out/windows-$image" && find . -type f | sort) > "$out/names"
    for name in ./_CON.txt ./a_b.txt ./trail__ ./_lpt1; do
      grep -qx "$name" "$out/names" || { echo "$name not saved:"; cat "$out/names"; exit 1; }
    done
    # Beyond MAX_PATH the file takes its short form, in its own folder, reached through "\\?\".
    grep -q '/folder5_0*/DEEP-F~(1).BIN$' "$out/names" || { echo "deep file missing"; exit 1; }
    (cd "$out/linux-$image" && find . -type f -exec md5sum {} + | awk '{print $1}' | sort) > "$out/l"
    (cd "$out/windows-$image" && find . -type f -exec md5sum {} + | awk '{print $1}' | sort) > "$out/w"
  else
    (cd "$out/linux-$image" && find . -type f -exec md5sum {} + | sort -k2) > "$out/l"
    (cd "$out/windows-$image" && find . -type f -exec md5sum {} + | sort -k2) > "$out/w"
  fi
  diff "$out/l" "$out/w" || { echo "orvanta-cli.exe saved $image differently"; exit 1; }
done
# A destination named beyond ASCII is reached as named: the arguments are read as UTF-8.
(cd build-windows && wine ./orvanta-cli.exe basic tests/fixtures/recover-fat32.img --save "$out/Récupéré" >/dev/null) || true
(cd "$out/Récupéré" && find . -type f -exec md5sum {} + | sort -k2) > "$out/w"
(cd "$out/linux-recover-fat32" && find . -type f -exec md5sum {} + | sort -k2) > "$out/l"
diff "$out/l" "$out/w" || { echo "orvanta-cli.exe did not save under a non-ASCII destination"; exit 1; }
echo "Windows build: core tests and orvanta-cli.exe saves pass under Wine"
