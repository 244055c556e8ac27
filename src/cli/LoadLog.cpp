#include "cli/LoadLog.h"

#include <unistd.h>

#include <cstdio>

#include "platform/BlockDevices.h"
#include "scanlog/LogSource.h"
#include "storage/DiskInventory.h"

namespace orvanta::cli {

int WriteLogAfterSearch(const std::string& logPath, const std::string& source,
                        const SourceSelection& selection, SearchSession& session, ActiveMode mode) {
  std::string error;
  if (!WriteLogOfSearch(LogPathWithExtension(logPath), source, selection.partition, session, mode,
                        error))
    return Fail(error);
  std::fprintf(stderr, "%s\n", kLogSavedMessage);
  return 0;
}

int KeepAndSaveAfterSearch(const std::string& logPath, const std::string& save,
                           ReplaceAnswer onConflict, const std::string& source,
                           const SourceSelection& selection, SearchSession& session,
                           ActiveMode mode, TerminalProgress& progress) {
  const int logged =
      logPath.empty() ? 0 : WriteLogAfterSearch(logPath, source, selection, session, mode);
  if (save.empty()) return logged;
  const int saved = SaveEverything(session, save, onConflict, progress);
  return saved != 0 ? saved : logged;
}

int RunLoadLog(const LoadLogOptions& options) {
  const auto onConflict = ParseConflictAnswer(options.onConflict);
  if (!onConflict) return Fail("--on-conflict takes rename, overwrite or skip");
  auto loaded = LoadScanLog(options.log);
  if (!loaded) {
    switch (loaded.error().failure) {
      case ScanLogFailure::CannotOpen:
        return Fail("Cannot open the scanning log " + loaded.error().detail);
      case ScanLogFailure::UnknownMode:
        return Fail(kMediaMovedMessage);
      case ScanLogFailure::Invalid:
        return Fail(std::string(kInvalidLogMessage) + "\n(" + loaded.error().detail + ")");
    }
  }

  DiskInventory inventory(platform::BlockDevices(),
                          {.ListAllDisks = options.allDisks || kListAllDisks,
                           .images = options.images,
                           .logLoadPending = true});
  inventory.ListDrives(0);
  const auto match =
      MatchLogSource(loaded->info.source, AttachedDrivesOf(inventory, options.images));
  if (!match) return Fail(kMediaMovedMessage);

  SectorReader reader(match->devicePath);
  if (!reader.IsDeviceAvailable()) return Fail(reader.LastError());
  SearchSession session(reader);
  const ActiveMode mode = loaded->info.mode;
  ApplyScanLog(std::move(*loaded), session);
  std::fprintf(stderr, "%s\n",
               mode == ActiveMode::Deep ? kDeepLogLoadedMessage : kLogLoadedMessage);
  PrintResults(session, options.json);
  if (!options.save.empty()) {
    TerminalProgress progress(isatty(STDERR_FILENO) != 0);
    return SaveEverything(session, options.save, *onConflict, progress);
  }
  return 0;
}

}  // namespace orvanta::cli
