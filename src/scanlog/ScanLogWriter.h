#pragma once
// Writing a scanning log of a search session's results.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/Error.h"
#include "scanlog/ScanLog.h"

namespace orvanta {

// Writes the log of `session`'s results. Fails when the file cannot be created or written, when
// there are no results, or when the tree is deeper than a log keeps.
std::expected<void, Error> WriteScanLog(const std::string& path, const ScanLogInfo& info,
                                        const SearchSession& session);
// The same bytes, in memory.
std::expected<std::vector<std::uint8_t>, Error> ScanLogBytes(const ScanLogInfo& info,
                                                             const SearchSession& session);

// The Deep Search lists of `session` as a log keeps them: its found FAT file systems, and its
// partition list (a rebuilt NTFS or exFAT volume: one row naming the range searched on the
// drive `driveName`; a list loaded from a log is kept as it was).
void FillDeepLogLists(SearchSession& session, const std::string& driveName, ScanLogInfo& info);

}  // namespace orvanta
