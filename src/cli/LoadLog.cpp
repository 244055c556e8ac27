#include "cli/LoadLog.h"

#include <unistd.h>

#include <cstdio>

#include "drives/DiskInventory.h"
#include "platform/BlockDevices.h"
#include "scanlog/LogSource.h"

namespace orvanta::cli {
namespace {

constexpr const char* kCliMediaMovedText =
    "Original Media has been moved or removed. The drive this scanning log was saved from is not "
    "attached: it was moved or disconnected. "
    "Attach it, or give its image with --image, and load the log again.";

}  // namespace

int WriteLogAfterSearch(const std::string& logPath, const std::string& source,
                        const SourceSelection& selection, SearchSession& session, ActiveMode mode) {
  std::string error;
  if (!WriteLogOfSearch(LogPathWithExtension(logPath), source, selection.partition.value_or(0),
                        session, mode, error))
    return Fail(error);
  std::fprintf(stderr, "%s\n", kLogSavedMessage);
  return 0;
}

int KeepAndSaveAfterSearch(const std::string& logPath, const std::string& save,
                           const SaveChoices& choices, const std::string& source,
                           const SourceSelection& selection, SearchSession& session,
                           ActiveMode mode, TerminalProgress& progress) {
  const int logged =
      logPath.empty() ? 0 : WriteLogAfterSearch(logPath, source, selection, session, mode);
  if (save.empty()) return logged;
  const int saved = SaveEverything(session, save, choices, progress);
  return saved != 0 ? saved : logged;
}

int RunLoadLog(const LoadLogOptions& options) {
  const auto onConflict = ParseConflictAnswer(options.onConflict);
  if (!onConflict) return Fail("--on-conflict takes rename, overwrite or skip");
  if (!options.save.empty())
    if (const int status = CheckSaveDestination(options.save); status != 0) return status;
  auto loaded = LoadScanLog(options.log);
  if (!loaded) {
    switch (loaded.error().failure) {
      case ScanLogFailure::CannotOpen:
        return Fail("Cannot open the scanning log " + loaded.error().detail);
      case ScanLogFailure::UnknownMode:
        return Fail(kCliMediaMovedText);
      case ScanLogFailure::Invalid:
        return Fail(
            "The selected scanning log file is invalid. The recovery cannot continue with this "
            "log file (" +
            loaded.error().detail + "). Search the drive again with basic or deep.");
    }
  }

  DiskInventory inventory(platform::BlockDevices(),
                          {.ListAllDisks = options.allDisks || kListAllDisks,
                           .images = options.images,
                           .logLoadPending = true});
  inventory.ListDrives(0);
  const auto match =
      MatchLogSource(loaded->info.source, AttachedDrivesOf(inventory, options.images));
  if (!match) return Fail(kCliMediaMovedText);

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
    return SaveEverything(session, options.save, {*onConflict, options.skipOverwritten}, progress);
  }
  return 0;
}

}  // namespace orvanta::cli
