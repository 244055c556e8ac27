#pragma once
// Scanning logs from the command line: writing one after a search, and `load-log`, which finds
// the log's source among the drives and images attached now and lists or saves its results
// without scanning.
#include <string>
#include <vector>

#include "cli/Results.h"
#include "scanlog/ScanLog.h"

namespace orvanta::cli {

// The log path as the user gave it, with the extension "KVX" added when it has none.
std::string LogPathWithExtension(const std::string& path);

// Fills what a log says about its source: a bare volume (an image or device without a partition
// table, or a partition device) is kept as a logical drive, by path and size; anything else as
// a disk, by its identity from the drive listing.
bool DescribeLogSource(const std::string& source, const SourceSelection& selection, SearchSession& session,
                       ActiveMode mode, ScanLogInfo& info, std::string& error);

// Writes the log of a finished search; returns the exit status (0 when written).
int WriteLogAfterSearch(const std::string& logPath, const std::string& source, const SourceSelection& selection,
                        SearchSession& session, ActiveMode mode);

// After a search: keeps the results in the log `logPath` (when given), then saves everything
// under `save` (when given). The exit status: the saving's failure first, else the log's.
int KeepAndSaveAfterSearch(const std::string& logPath, const std::string& save, ReplaceAnswer onConflict,
                           const std::string& source, const SourceSelection& selection, SearchSession& session,
                           ActiveMode mode, TerminalProgress& progress);

struct LoadLogOptions {
  std::string log;
  bool json = false;
  std::string save;
  std::string onConflict = "rename";
  std::vector<std::string> images;
  bool allDisks = false;
};
int RunLoadLog(const LoadLogOptions& options);

}  // namespace orvanta::cli
