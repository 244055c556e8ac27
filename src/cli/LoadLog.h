#pragma once
// Scanning logs from the command line: writing one after a search, and `load-log`, which finds
// the log's source among the drives and images attached now and lists or saves its results
// without scanning.
#include <string>
#include <vector>

#include "cli/Results.h"
#include "scanlog/ScanLog.h"

namespace orvanta::cli {

// Writes the log of a finished search; returns the exit status (0 when written).
int WriteLogAfterSearch(const std::string& logPath, const std::string& source,
                        const SourceSelection& selection, SearchSession& session, ActiveMode mode);

// After a search: keeps the results in the log `logPath` (when given), then saves everything
// under `save` (when given). The exit status: the saving's failure first, else the log's.
int KeepAndSaveAfterSearch(const std::string& logPath, const std::string& save,
                           const SaveChoices& choices, const std::string& source,
                           const SourceSelection& selection, SearchSession& session,
                           ActiveMode mode, TerminalProgress& progress);

struct LoadLogOptions {
  std::string log;
  bool json = false;
  std::string save;
  std::string onConflict = "rename";
  bool skipOverwritten = false;
  std::vector<std::string> images;
  bool allDisks = false;
};
int RunLoadLog(const LoadLogOptions& options);

}  // namespace orvanta::cli
