#pragma once
// FAT16/FAT32 directories: reading one 32-byte entry (deleted entries and long names included),
// the plausibility tests that also recognise directory sectors during a scan, date and time
// texts, and listing one folder.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/Bytes.h"
#include "fs/VolumeParams.h"
#include "storage/SectorReader.h"

namespace orvanta {

// Directory clusters found past the end of a FAT folder's chain (gone with a quick format or a
// deletion), by the volume's Cluster0Start and the folder's first cluster: listing the folder
// reads them after its chain.
using DirectoryContinuations =
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::vector<std::uint32_t>>;

inline constexpr std::size_t kFatEntrySize = 32;
inline constexpr unsigned kFatEntriesPerSector = kSectorSize / kFatEntrySize;
inline constexpr std::uint8_t kFatAttrLongName = 0x0F;
inline constexpr std::uint8_t kFatAttrDirectory = 0x10;
inline constexpr std::uint8_t kFatDeletedMark = 0xE5;
inline constexpr std::size_t kMaxLongNameChars = 256;

// One accepted directory entry.
struct FatEntry {
  std::u16string name;    // long name when present (extension reconciled), else the 8.3 name
  std::string shortName;  // 8.3 as stored ("_" for the deleted mark)
  std::uint8_t attributes = 0;
  std::uint32_t firstCluster = 0;  // FAT32: high << 16 | low (estimated for some deleted entries)
  std::uint16_t highWord = 0;      // as stored
  std::uint16_t lowWord = 0;
  std::uint32_t size = 0;
  std::uint16_t date = 0;  // packed
  std::uint16_t time = 0;  // packed
  bool deleted = false;
  bool clusterEstimated = false;  // the high cluster word was estimated, not read
  std::uint64_t sector = 0;       // sector holding the entry
  unsigned index = 0;             // entry index (0-15) in that sector
  bool IsDirectory() const { return (attributes & kFatAttrDirectory) != 0; }
};

enum class FatEntryMode {
  Folders,  // only directory entries (scanning for lost directories, root-directory table)
  Files,    // only non-directory entries (the file list)
};

struct FatEntryResult {
  bool endOfDirectory = false;
  std::optional<FatEntry> entry;
};

// What the entry tests need beyond the sector.
struct FatEntryContext {
  SectorReader* reader = nullptr;  // reads earlier sectors for long names crossing sectors
  // The sector before this one in directory order (a long name's first parts may lie there).
  // Empty: the reader reads sector − 1.
  ByteSpan previousSector;
  std::uint64_t partitionSizeBytes = 0;  // files larger than the partition are implausible
  int currentYear = 0;                   // entries dated later are implausible; 0 = this year
};

FatEntryResult ReadFatEntry(ByteSpan sector, unsigned index, std::uint64_t sectorNumber,
                            FatEntryMode mode, const FatEntryContext& context);

// "DD-MMM-YYYY" ("ERR" for a month outside 1-12); date 0 gives today's date.
std::string FatDateText(std::uint16_t date);
// "HH:MM:SS"; time 0 gives the current time.
std::string FatTimeText(std::uint16_t time);

// The checksum a long-name entry carries of its 8.3 entry's eleven name bytes.
std::uint8_t LongNameChecksum(ByteSpan elevenBytes);

// What a cluster's entries may hold to count as directory entries.
struct DirectoryClusterLimits {
  bool fat16 = false;              // first clusters have no high word
  std::uint64_t clusterLimit = 0;  // first clusters lie below this (cluster count + 2)
  std::uint64_t volumeBytes = 0;   // file sizes do not exceed this (0: no bound)
  int currentYear = 0;             // entries dated later are implausible; 0 = this year
};

// A cluster (or sector) that carries a directory on past its first cluster: only well-formed
// entries (valid attributes, plausible names and dates, first clusters inside the volume,
// long-name parts in sequence with the checksum of their short entry), at least one short
// entry, no "." entry, and nothing but zeros after an end-of-directory entry.
bool IsDirectoryContinuation(ByteSpan cluster, const DirectoryClusterLimits& limits);

// The directory goes on past this cluster: it holds no end-of-directory entry.
bool DirectoryClusterFull(ByteSpan cluster);

// The clusters the entries of a directory cluster were written after: each entry's first
// cluster and, for files, their last one if stored consecutively (ascending, no duplicates).
std::vector<std::uint64_t> DirectoryClusterActivity(ByteSpan cluster, std::uint64_t clusterBytes,
                                                    bool fat16);

enum class FatListPurpose { List, Count, Collect };

struct FatFolderListing {
  std::vector<FatEntry> entries;  // list and collect (count keeps only the totals)
  std::uint64_t count = 0;
  std::uint64_t totalSize = 0;
};

struct FatListContext {
  SectorReader& reader;
  const VolumeParams& params;
  FsKind fs = FsKind::Unknown;  // FAT16 or FAT32
  std::stop_token stop;
  std::uint64_t partitionSizeBytes = 0;
  int currentYear = 0;
  FatEntryMode mode = FatEntryMode::Files;                // Folders lists the sub-folders instead
  const DirectoryContinuations* continuations = nullptr;  // clusters read after the chain
  std::function<void(const FatEntry&)> onEntry;           // called for each accepted entry
};

// Lists one folder: `firstCluster` 0 is the root directory (the FAT16 root area, or the FAT32
// root cluster). Ends at the first end-of-directory entry, at the end of the chain or at a stop.
FatFolderListing ListFatFolder(const FatListContext& context, std::uint32_t firstCluster,
                               FatListPurpose purpose);

// The entries the given folders hold, by first cluster (the first entry naming a cluster wins):
// what a folder found by its clusters alone is called, and whether it was deleted.
std::map<std::uint64_t, FatEntry> EntriesByCluster(const FatListContext& context,
                                                   const std::vector<std::uint64_t>& folders);

}  // namespace orvanta
