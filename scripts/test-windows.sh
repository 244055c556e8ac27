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

# Tests that start the command line through a POSIX shell (redirections, exit statuses, a file
# size limit) are run by the Linux build; the Windows command line is compared below instead.
cli_tests='BasicSearchCli.*:DeepSearchCli.*:ScanLogCli.*:PartitionsCommand.*:RecoverabilityCommandLine.*'
cli_tests+=':CarvingFixture.EveryPlacedFileStartsACarvedFileThatHoldsIt:ExfatBackupBootRegion.*'
cli_tests+=':FaultInjection.FileSizeLimitOfTheDestinationLeavesNoTruncatedFile'
cli_tests+=':InfoOnFixtures.UnreadableSourceFailsWithItsName:SearchOnLostTables.StandardListsABareDiskWholeWithTheSizeGuess'
(cd build-windows && wine tests/orvanta-tests.exe --gtest_brief=1 "--gtest_filter=-$cli_tests")

# orvanta-cli.exe saves the same bytes as the Linux build.
linux_cli=build/orvanta-cli
[ -x "$linux_cli" ] || cmake --build --preset default --target orvanta-cli >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for image in recover-fat32 recover-exfat recover-ntfs windows-names; do
  img=build-windows/tests/fixtures/$image.img
  "$linux_cli" basic "$img" --save "$out/linux-$image" >/dev/null
  (cd build-windows && wine ./orvanta-cli.exe basic "tests/fixtures/$image.img" --save "$out/windows-$image" >/dev/null)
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
echo "Windows build: core tests and orvanta-cli.exe saves pass under Wine"
