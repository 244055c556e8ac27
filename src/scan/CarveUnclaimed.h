#pragma once
// Named and carved in one result: after a Basic or Deep Search, the sectors that no found file
// and no file-system structure claims are carved (with ends found from the format), and the
// carved files join the result tree under "Carved Files", one folder per type, so that every
// file that still has a name is listed once with it and everything else that can be carved is
// listed beside. Nothing is written: the carved files are saved like found ones, as consecutive
// bytes of the source.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "scan/BasicSearch.h"
#include "scan/Definitions.h"

namespace orvanta {

class ScanObserver;

// Consecutive sectors of the searched range. Inside a volume's cluster area a run begins on a
// cluster and files are looked for at cluster starts only (`step` sectors apart); elsewhere at
// every sector.
struct SectorRun {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::uint32_t step = 1;
};

// The sectors of the session's range that nothing found claims, in order: not the reserved
// area, the FATs, the FAT16 root directory or any other sector before a volume's first cluster,
// not a cluster its table gives out (live files, directories, the MFT), and not the clusters a
// found deleted file or folder would be saved from. Reads the volumes' tables and lists the
// found folders again; a stop returns what was worked out so far claimed as a whole (nothing).
std::vector<SectorRun> UnclaimedRuns(SearchSession& session, std::stop_token stop = {});

// The types carved: the General lists of the Photo, Video and Signature searches in `folder`.
std::expected<TypeList, Error> LoadCarveRestTypes(const std::filesystem::path& folder);

struct CarveRestResult {
  std::uint64_t files = 0;       // carved files added to the result
  std::uint64_t wholeFiles = 0;  // of them, ending at their real end
  std::uint64_t damagedFiles = 0;
  std::uint64_t unverifiedFiles = 0;
  std::uint64_t sectors = 0;  // unclaimed sectors examined
  std::uint64_t unreadableBlocks = 0;
  bool stopped = false;
};

// Carves the unclaimed runs and adds what it finds to `session.found` (under the session's
// foundMutex). A file whose end is found ends there; otherwise it runs to the next file's start,
// the end of its run or its type's maximum size, and files whose structure is broken go under
// "Carved Files/Damaged". Files found before a stop are kept. Calling it again replaces the
// earlier carved files (a run stopped before it began carving leaves them).
CarveRestResult CarveUnclaimed(SearchSession& session, const TypeList& types,
                               ScanObserver* observer = nullptr, std::stop_token stop = {});

}  // namespace orvanta
