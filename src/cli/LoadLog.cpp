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
  if (const auto written = WriteLogOfSearch(LogPathWithExtension(logPath), source,
                                            selection.partition.value_or(0), session, mode);
      !written)
    return Fail(written.error().what);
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
  DiskInventory inventory(platform::BlockDevices(),
                          {.ListAllDisks = options.allDisks || kListAllDisks,
                           .images = options.images,
                           .logLoadPending = true});
  inventory.ListDrives(0);
  auto opened = OpenScanLog(options.log, AttachedDrivesOf(inventory, options.images));
  if (!opened) {
    const ScanLogError& error = opened.error();
    switch (error.failure) {
      case ScanLogFailure::CannotOpen:
        return Fail("Cannot open the scanning log " + error.Text());
      case ScanLogFailure::Invalid:
        return Fail(
            "The selected scanning log file is invalid. The recovery cannot continue with this "
            "log file (" +
            error.Text() + "). Search the drive again with basic or deep.");
      case ScanLogFailure::Unavailable:
        return Fail(error.what);
      case ScanLogFailure::UnknownMode:
      case ScanLogFailure::OtherScreen:
      case ScanLogFailure::NotAttached:
        return Fail(kCliMediaMovedText);
    }
  }
  SearchSession& session = *opened->session;
  std::fprintf(stderr, "%s\n",
               opened->mode == ActiveMode::Deep ? kDeepLogLoadedMessage : kLogLoadedMessage);
  PrintResults(session, options.json);
  if (!options.save.empty()) {
    TerminalProgress progress(isatty(STDERR_FILENO) != 0);
    return SaveEverything(session, options.save, {*onConflict, options.skipOverwritten}, progress);
  }
  return 0;
}

}  // namespace orvanta::cli
