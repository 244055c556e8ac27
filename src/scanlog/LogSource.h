#pragma once
// Where a scanning log says its results came from, finding that source again among the drives
// and images attached now, and opening a log on it. Shared by the command line and the desktop
// screens.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "drives/DiskInventory.h"
#include "scanlog/ScanLogReader.h"

namespace orvanta {

// The log path as the user gave it, with the extension "KVX" added when it has none.
std::string LogPathWithExtension(const std::string& path);

// What a log says about the source of `session`'s results (read from `source`, a device or an
// image file): a bare volume (an image or device without a partition table, or a partition
// device) is kept as a logical drive, by path and size; anything else as a disk, by its identity
// from the drive listing. `partitionNumber` is the partition's 1-based place in the source's
// list, 0 for the whole source. Fails when the source is not listed.
std::expected<ScanLogInfo, Error> DescribeLogSource(const std::string& source, int partitionNumber,
                                                    SearchSession& session, ActiveMode mode);

// Describes the source, fills the Deep Search lists and writes the log.
std::expected<void, Error> WriteLogOfSearch(const std::string& path, const std::string& source,
                                            int partitionNumber, SearchSession& session,
                                            ActiveMode mode);

// Which screen loads a log: the one asked, the other search screen (it takes the log over), or
// none (an unknown mode: the media-moved message).
enum class LogScreen { Load, HandOver, Refuse };
LogScreen DecideLogScreen(ActiveMode screen, ActiveMode logMode);

// The drives attached now, as the last listing left them.
struct AttachedDrives {
  std::vector<std::string> volumeKeys;      // "device path|total sectors"
  std::vector<std::string> diskIdentities;  // "model||capacity||sectors||number"
  std::vector<std::string> drivePaths;      // device path by disk number; empty for free numbers
};

// The drives the listing `inventory` holds, and the attached images read as whole volumes too.
AttachedDrives AttachedDrivesOf(const DiskInventory& inventory,
                                const std::vector<std::string>& images);

struct MatchedSource {
  std::string devicePath;
  int diskIndex = -1;  // physical disks: the (possibly renumbered) disk number
};

// Finds the log's source among the attached drives: a logical drive by the same device path and
// size, else by the same size alone; a disk by the same identity, else by the same identity
// without its disk number (the attached disk's number is then used). Nothing when not attached.
std::optional<MatchedSource> MatchLogSource(const LogSource& source, const AttachedDrives& drives);

// A log opened on its source: the source read again, and a session holding the log's results.
struct OpenedScanLog {
  std::unique_ptr<SectorReader> reader;
  std::unique_ptr<SearchSession> session;  // reads through `reader`
  std::string devicePath;
  ActiveMode mode = ActiveMode::Basic;
  std::uint32_t partitionNumber = 0;  // of the log's partition in its source's list
};

struct OpenLogOptions {
  // The search screen that loads the log; a log of the other one fails with OtherScreen.
  // Unset: a log of either search loads.
  std::optional<ActiveMode> screen;
  LogProgress progress;
  TraceSink trace;
  // The program-wide DIR numbers the session's folders continue, when the front end keeps them.
  DirNumberCounter* dirNumbers = nullptr;
};

// Reads the log, finds its source among `attached`, opens it and moves the results into a new
// session: the one way both front ends load a log.
std::expected<OpenedScanLog, ScanLogError> OpenScanLog(const std::string& path,
                                                       const AttachedDrives& attached,
                                                       const OpenLogOptions& options = {});

}  // namespace orvanta
