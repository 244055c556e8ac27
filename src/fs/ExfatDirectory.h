#pragma once
// exFAT directories: walks a volume's directory tree from the root, reading live and deleted
// entry sets; folders become `EntryRecord`s, files `FileRecord`s.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/ScanObserver.h"
#include "base/Trace.h"
#include "fs/EntrySink.h"
#include "fs/FatChain.h"
#include "fs/VolumeParams.h"
#include "storage/SectorReader.h"

namespace orvanta {

// Where an exFAT volume's clusters lie, in 512-byte sectors of the source.
struct ExfatGeometry {
  std::uint64_t volumeStart = 0;  // the boot sector
  std::uint64_t heapStart = 0;    // first sector of cluster 2
  std::uint32_t SPC = 0;          // sectors per cluster
  std::uint32_t rootCluster = 0;
  std::uint32_t clusterCount = 0;  // 0 when unknown (no upper bound on cluster numbers)
  ExfatFatLocation fat;
};

// The geometry of the volume of `volume` (its exFAT layout and parameters). `clusterCount`
// comes from the boot sector when the caller has read it (the traversal reads it otherwise).
ExfatGeometry ExfatGeometryOf(const VolumeState& volume, std::uint32_t clusterCount = 0);

// First sector of cluster `cluster` (≥ 2): heap start + (cluster − 2) × SPC.
std::uint64_t ExfatClusterToSector(const ExfatGeometry& geometry, std::uint32_t cluster);

// A folder waiting for its own walk.
struct PendingDirectory {
  std::uint32_t firstCluster = 0;
  std::uint8_t attributes = 0;
  std::u16string name;
  bool noFatChain = false;       // its clusters are contiguous; the FAT is not used
  std::uint64_t dataLength = 0;  // bytes, for contiguous folders
};

// How a directory's clusters are found.
struct ExfatDirectoryFlags {
  bool noFatChain = false;
  std::uint64_t dataLength = 0;
};

struct ExfatWalkContext {
  SectorReader& reader;
  ExfatGeometry geometry;
  EntrySink& sink;
  ScanCounters* counters = nullptr;
  ScanObserver* observer = nullptr;
  std::stop_token stop;
  TraceSink trace;
  // Folders found and waiting for their walk, in the order found (grows as needed).
  std::vector<PendingDirectory> pending;
  std::size_t nextPending = 0;               // the first pending folder not looked at yet
  std::unordered_set<std::uint32_t> walked;  // first clusters already walked (each folder once)
  // Every directory cluster the walks read: a Deep Search takes the directory clusters it found
  // and no walk reached for lost folders.
  std::unordered_set<std::uint32_t> clustersRead;
};

// Reads one directory and hands what it holds to the sink: folders (also kept in the pending
// table), files with a first cluster, keyed by `parent`.
void WalkExfatDirectory(ExfatWalkContext& context, std::uint32_t firstCluster, std::uint64_t parent,
                        ExfatDirectoryFlags flags = {});

// The Basic Search's walk of a whole volume: the root directory, then
// every pending folder (each with its own first cluster as parent), once each. The pending
// table grows as needed; a folder met again (damaged entries pointing at it) is walked once.
void BasicExfatTraversal(ExfatWalkContext& context);

// Walks the pending folders not walked yet, each with its own first cluster as parent, until
// none is left (folders found on the way are walked too) or the stop is set.
void WalkPendingExfatDirectories(ExfatWalkContext& context);

// What the first entry of a sector says about an exFAT directory there (sector scans of a
// Deep Search). `bytes` starts at the sector and may run on past it, for entry sets that cross
// its end.
enum class ExfatSectorStart {
  None,
  SetStart,   // a file entry set, a volume label or an allocation bitmap: may begin a directory
  WithinSet,  // a stream extension or file name entry: the rest of a set begun before
};
ExfatSectorStart ClassifyExfatSector(ByteSpan bytes);

// The first clusters of the folder entry sets that begin in the first sector of `bytes`
// (live and deleted; sets that fail their tests are left out).
std::vector<std::uint32_t> ExfatFolderClustersIn(ByteSpan bytes);

// When the sector begins a root directory (it holds the allocation bitmap and up-case table
// entries, which no other directory has): the bitmap's first cluster.
std::optional<std::uint32_t> ExfatRootBitmapCluster(ByteSpan sector);

// The entry-set checksum (over every entry of the set, skipping the checksum field itself).
std::uint16_t ExfatEntrySetChecksum(ByteSpan entries);

}  // namespace orvanta
