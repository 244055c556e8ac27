#pragma once
// Where a scanning log says its results came from, and finding that source again among the
// drives and images attached now. Shared by the command line and the desktop screens.
#include <string>
#include <vector>

#include "drives/DiskInventory.h"
#include "scanlog/ScanLog.h"

namespace orvanta {

// The log path as the user gave it, with the extension "KVX" added when it has none.
std::string LogPathWithExtension(const std::string& path);

// Fills what a log says about the source of `session`'s results (read from `source`, a device
// or an image file): a bare volume (an image or device without a partition table, or a
// partition device) is kept as a logical drive, by path and size; anything else as a disk, by
// its identity from the drive listing. `partitionNumber` is the partition's 1-based place in the
// source's list, 0 for the whole source. False with `error` set when the source is not listed.
bool DescribeLogSource(const std::string& source, int partitionNumber, SearchSession& session,
                       ActiveMode mode, ScanLogInfo& info, std::string& error);

// Describes the source, fills the Deep Search lists and writes the log; false with `error` set.
bool WriteLogOfSearch(const std::string& path, const std::string& source, int partitionNumber,
                      SearchSession& session, ActiveMode mode, std::string& error);

// The drives the listing `inventory` holds, and the attached images read as whole volumes too.
AttachedDrives AttachedDrivesOf(const DiskInventory& inventory,
                                const std::vector<std::string>& images);

}  // namespace orvanta
