#include "cli/Deep.h"

#include <unistd.h>

#include "cli/LoadLog.h"
#include "scan/DeepSearch.h"

namespace orvanta::cli {

int RunDeep(const DeepOptions& options) {
  const auto onConflict = ParseConflictAnswer(options.onConflict);
  if (!onConflict) return Fail("--on-conflict takes rename, overwrite or skip");
  if (!options.selection.fs.empty() && FsKindOf(options.selection.fs) == FsKind::Unknown)
    return Fail("--fs takes FAT16, FAT32, NTFS or exFAT");
  if (!options.save.empty())
    if (const int status = CheckSaveDestination(options.save); status != 0) return status;
  SectorReader reader(options.source);
  SearchSession session(reader);
  std::string error;
  if (!SelectPartition(reader, options.selection, session.partition, error)) return Fail(error);
  session.partition.modeName = "Deep Search";
  // A range whose boot sector is gone names no file system: FAT32, the most common on cards, is
  // searched for unless --fs says otherwise.
  if (session.partition.fs == FsKind::Unknown) session.partition.fs = FsKind::Fat32;

  TerminalProgress progress(isatty(STDERR_FILENO) != 0);
  DeepSearchResult result;
  RunUntilDoneOrInterrupted([&](std::stop_token stop) {
    result = RunDeepSearch(session, {.observer = &progress}, stop);
  });
  progress.EndLine();
  if (!result.scanned)
    return Fail(result.message.empty() ? "Nothing could be scanned." : result.message);
  if (!result.message.empty()) std::fprintf(stderr, "%s\n", result.message.c_str());
  if (!result.endText.empty()) std::fprintf(stderr, "%s\n", result.endText.c_str());
  if (options.carveRest) {
    if (const int status = CarveRestAfterSearch(session, progress); status != 0) return status;
    if (!options.logOut.empty()) std::fprintf(stderr, "%s\n", kCarvedNotInLogText);
  }
  PrintResults(session, options.json);
  return KeepAndSaveAfterSearch(options.logOut, options.save,
                                {*onConflict, options.skipOverwritten}, options.source,
                                options.selection, session, ActiveMode::Deep, progress);
}

}  // namespace orvanta::cli
