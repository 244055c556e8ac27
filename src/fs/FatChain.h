#pragma once
// Cluster chains of FAT16, FAT32 and exFAT volumes: from a first cluster to the ordered list of
// clusters of a directory or file, and the single-entry lookups of the exFAT reader.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/Trace.h"
#include "fs/VolumeParams.h"
#include "storage/SectorReader.h"

namespace orvanta {

class FatSectors;
class ScanObserver;

// The clusters of one chain in chain order, the first cluster first.
struct ClusterChain {
  std::vector<std::uint32_t> clusters;
  std::size_t count() const { return clusters.size(); }
  bool empty() const { return clusters.empty(); }
};

// What a chain reader polls and consults besides the table itself.
struct ChainContext {
  std::stop_token stop;  // the running operation's stop (scan or saving)
  // Whether a cluster is the first cluster of a folder the search has placed: a chain ends before
  // it. Empty: no cluster is.
  std::function<bool(std::uint32_t cluster)> placed;
  ScanObserver* observer = nullptr;  // progress of ListChainExpecting
  TraceSink trace;
};

// FAT entry values that end a chain.
// FAT16 0xFFF7 and FAT32 0x0FFFFFF7 mark a bad cluster; the values above them end a chain (any of
// them may be written as the end mark), so neither is ever a link.
inline constexpr std::uint32_t kFat16Last = 0xFFF6;         // highest FAT16 value followed
inline constexpr std::uint32_t kFat32NoLink = 0x0FFFFFF7;   // this and above end a FAT32 chain
inline constexpr std::uint32_t kFat32EndMark = 0x0FFFFFFF;  // the end mark FAT32 is written with
inline constexpr std::uint32_t kExfatBadCluster = 0xFFFFFFF7;
inline constexpr std::uint32_t kExfatEndOfChain = 0xFFFFFFFF;
// FAT32 tables are read in blocks of up to 512 sectors (256 KiB) so long chains need few reads.
inline constexpr std::uint32_t kFatBlockSectors = 512;

// The scan/listing chain: root directory of the Basic Search, Deep Search, folder listing for the
// result view. FAT16 reads 16-bit entries; FAT32 and exFAT 32-bit ones. Both widths stop at a
// placed folder's first cluster.
ClusterChain GetFatChain(SectorReader& reader, std::uint32_t start, FsKind fs, std::uint32_t SPF,
                         std::uint32_t firstFAT, const ChainContext& context);

// The folder-listing chain (listing and counting a folder's files, collecting a selection) and
// the saving-walk chain (walking a folder while saving, exFAT traversal): geometry from the
// volume's parameters; their FAT16 path does not check placed folders.
ClusterChain GetFolderListingChain(SectorReader& reader, std::uint32_t start, FsKind fs,
                                   const VolumeParams& params, const ChainContext& context);
ClusterChain GetSavingWalkChain(SectorReader& reader, std::uint32_t start, FsKind fs,
                                const VolumeParams& params, const ChainContext& context);

// The pre-save check of one FAT file: lists at most `expected` + 1 clusters. FAT16 follows the
// links; FAT32 takes the entries of consecutive FAT positions from the start cluster's as the
// successive clusters (a contiguous file). `SPF` bounds the FAT reads when not 0.
ClusterChain ListChainExpecting(SectorReader& reader, std::uint32_t start, FsKind fs,
                                std::uint32_t firstFAT, std::uint64_t expected,
                                const ChainContext& context, std::uint32_t SPF = 0);

// Reads single FAT16/FAT32 entries through a cache of FAT sectors (blocks of up to 512 sectors).
class FatEntries {
 public:
  FatEntries(SectorReader& reader, FsKind fs, const VolumeParams& params);
  ~FatEntries();
  FatEntries(const FatEntries&) = delete;
  FatEntries& operator=(const FatEntries&) = delete;
  // The entry of `cluster` as stored; nothing when the FAT is unknown, the cluster lies past
  // its end or its sector cannot be read.
  std::optional<std::uint32_t> Entry(std::uint32_t cluster);
  // How many entries the FAT holds (0 when it is unknown).
  std::uint64_t Size() const { return size_; }

 private:
  std::unique_ptr<FatSectors> sectors_;
  bool fat16_;
  std::uint64_t size_;
};

// A stretch of consecutive clusters.
struct ClusterRun {
  std::uint32_t first = 0;
  std::uint64_t count = 0;
};

// The clusters a deleted FAT file most likely held: `count` clusters from `first` on, passing
// over the clusters the FAT gives to live files (their data cannot be the deleted file's).
// Nothing when the FAT cannot be read: the caller then takes consecutive clusters.
std::optional<std::vector<ClusterRun>> FreeClusterRuns(SectorReader& reader, std::uint32_t first,
                                                       std::uint64_t count, FsKind fs,
                                                       const VolumeParams& params,
                                                       const ChainContext& context);

// Where an exFAT FAT lies, in 512-byte sectors of the source.
struct ExfatFatLocation {
  std::uint64_t firstSector = 0;    // (PartitionByteOffset + FatByteOffset) / 512
  std::uint32_t lengthSectors = 0;  // FAT length; 0 when unknown (no bound)
  // False when no FAT could be located (a volume rebuilt without its boot sector): chains
  // cannot be followed, and no sector is read as a FAT.
  bool known = true;
};
ExfatFatLocation ExfatFatOf(const VolumeState& volume);

// One exFAT FAT entry: the next cluster, or nothing at an end-of-chain or bad-cluster mark (or
// when the entry cannot be read). 0 is returned as it stands.
std::optional<std::uint32_t> NextExfatCluster(SectorReader& reader, const ExfatFatLocation& fat,
                                              std::uint32_t cluster);

// The exFAT chain of a file of `expected` clusters from `first`, when it ends exactly there with
// an end-of-chain mark; nothing otherwise (the walk never goes past `expected` + 1 clusters).
std::optional<std::vector<std::uint32_t>> ExfatChainOfSize(SectorReader& reader,
                                                           const ExfatFatLocation& fat,
                                                           std::uint32_t first,
                                                           std::uint64_t expected);

// The value of the first non-free exFAT FAT entry at or after entry `position` rounded down to
// a multiple of 4; nothing when an end or bad mark comes first or the FAT ends.
std::optional<std::uint32_t> NextAllocatedExfatEntry(SectorReader& reader,
                                                     const ExfatFatLocation& fat,
                                                     std::uint32_t position);

}  // namespace orvanta
