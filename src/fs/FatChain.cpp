#include "fs/FatChain.h"

#include <algorithm>
#include <array>

#include "base/Bytes.h"
#include "base/ScanObserver.h"
#include "base/Text.h"

namespace orvanta {

// Reads FAT sectors through a block buffer: one sector at a time or blocks of up to 512 sectors,
// never past the end of the FAT when its length is known.
class FatSectors {
 public:
  FatSectors(SectorReader& reader, std::uint64_t firstSector, std::uint32_t lengthSectors,
             std::uint32_t blockSectors)
      : reader_(reader),
        first_(firstSector),
        length_(lengthSectors),
        block_(std::max(1u, blockSectors)),
        buffer_(static_cast<std::size_t>(block_) * kSectorSize) {}

  // The sector at `index` within the FAT, or an empty span when it cannot be read.
  ByteSpan Sector(std::uint64_t index) {
    if (loadedCount_ == 0 || index < loadedFirst_ || index >= loadedFirst_ + loadedCount_) {
      std::uint64_t count = block_;
      if (length_ != 0) {
        if (index >= length_) return {};
        count = std::min<std::uint64_t>(count, length_ - index);
      }
      loadedCount_ = 0;
      // A block may run past the end of the medium when the FAT length is damaged; the sector
      // itself may still be readable.
      if (!reader_.ReadSectors(static_cast<std::uint32_t>(count), first_ + index,
                               std::span(buffer_.data(), count * kSectorSize))) {
        if (count == 1 ||
            !reader_.ReadSectors(1, first_ + index, std::span(buffer_.data(), kSectorSize)))
          return {};
        count = 1;
      }
      loadedFirst_ = index;
      loadedCount_ = count;
    }
    return ByteSpan(buffer_).subspan((index - loadedFirst_) * kSectorSize, kSectorSize);
  }

 private:
  SectorReader& reader_;
  std::uint64_t first_;
  std::uint32_t length_;
  std::uint32_t block_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t loadedFirst_ = 0;
  std::uint64_t loadedCount_ = 0;
};

namespace {

constexpr std::uint32_t kFat16EntriesPerSector = 256;
constexpr std::uint32_t kFat32EntriesPerSector = 128;
// Cluster numbers of a FAT32/exFAT chain stay below 0x0FFFFFFF, so a visited bitmap never needs
// more than 2^28 bits (32 MiB); it grows only as far as the largest cluster met.
constexpr std::uint32_t kMaxTrackedCluster = 0x10000000;

// Clusters already in the chain: a link back to one of them is a loop in a damaged table.
// Clusters at or above `limit` are not tracked: their FAT entries lie beyond the table, so the
// chain ends at them anyway (a damaged link such as 0x0FFFFFF0 would otherwise cost a 32 MiB
// bitmap for a chain of two clusters).
class Visited {
 public:
  explicit Visited(std::uint32_t limit = kMaxTrackedCluster)
      : limit_(std::min(limit, kMaxTrackedCluster)) {}
  // True when the cluster was seen before; records it otherwise.
  bool Seen(std::uint32_t cluster) {
    if (cluster >= limit_) return false;
    if (cluster >= bits_.size())
      bits_.resize(std::min<std::size_t>(limit_, std::size_t{cluster} * 2 + 64));
    if (bits_[cluster]) return true;
    bits_[cluster] = true;
    return false;
  }

 private:
  std::uint32_t limit_;
  std::vector<bool> bits_;
};

bool IsPlaced(const ChainContext& context, std::uint32_t cluster) {
  return context.placed && context.placed(cluster);
}

ClusterChain Fat16Chain(SectorReader& reader, std::uint32_t start, std::uint32_t SPF,
                        std::uint32_t firstFAT, const ChainContext& context, bool checkPlaced) {
  ClusterChain chain;
  chain.clusters.push_back(start);
  Visited visited;
  visited.Seen(start);
  FatSectors fat(reader, firstFAT, 0, 1);
  std::uint32_t cluster = start;
  while (!context.stop.stop_requested()) {
    if (firstFAT == 0 || cluster / kFat16EntriesPerSector > SPF) break;
    const ByteSpan sector = fat.Sector(cluster / kFat16EntriesPerSector);
    if (sector.empty()) break;
    const std::uint32_t next = U16(sector, (cluster % kFat16EntriesPerSector) * 2);
    if (next < 2 || next > kFat16Last) break;
    if (checkPlaced && IsPlaced(context, next)) break;
    if (visited.Seen(next)) break;
    chain.clusters.push_back(next);
    cluster = next;
  }
  return chain;
}

ClusterChain Fat32Chain(SectorReader& reader, std::uint32_t start, std::uint32_t SPF,
                        std::uint32_t firstFAT, const ChainContext& context) {
  ClusterChain chain;
  chain.clusters.push_back(start);
  const std::uint64_t maxCount = static_cast<std::uint64_t>(SPF) * kFat32EntriesPerSector;
  Visited visited(
      SPF != 0 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(maxCount, kMaxTrackedCluster))
               : kMaxTrackedCluster);
  visited.Seen(start);
  FatSectors fat(reader, firstFAT, SPF, SPF > kFatBlockSectors ? kFatBlockSectors : 1);
  std::uint32_t cluster = start;
  while (!context.stop.stop_requested()) {
    const ByteSpan sector = fat.Sector(cluster / kFat32EntriesPerSector);
    if (sector.empty()) break;
    // Used as stored: the top four bits are not masked, so damaged high bits end the chain.
    const std::uint32_t next = U32(sector, (cluster % kFat32EntriesPerSector) * 4);
    if (next == 0 || next >= kFat32NoLink) break;
    if (IsPlaced(context, next)) break;
    if (visited.Seen(next)) break;
    chain.clusters.push_back(next);
    if (SPF != 0 && chain.count() > maxCount) break;
    cluster = next;
  }
  return chain;
}

ClusterChain VolumeChain(SectorReader& reader, std::uint32_t start, FsKind fs,
                         const VolumeParams& params, const ChainContext& context) {
  if (fs == FsKind::Fat16)
    return Fat16Chain(reader, start, params.SPF, params.firstFAT, context, false);
  return Fat32Chain(reader, start, params.SPF, params.firstFAT, context);
}

}  // namespace

ClusterChain GetFatChain(SectorReader& reader, std::uint32_t start, FsKind fs, std::uint32_t SPF,
                         std::uint32_t firstFAT, const ChainContext& context) {
  if (fs == FsKind::Fat16) return Fat16Chain(reader, start, SPF, firstFAT, context, true);
  return Fat32Chain(reader, start, SPF, firstFAT, context);
}

ClusterChain GetFolderListingChain(SectorReader& reader, std::uint32_t start, FsKind fs,
                                   const VolumeParams& params, const ChainContext& context) {
  return VolumeChain(reader, start, fs, params, context);
}

ClusterChain GetSavingWalkChain(SectorReader& reader, std::uint32_t start, FsKind fs,
                                const VolumeParams& params, const ChainContext& context) {
  return VolumeChain(reader, start, fs, params, context);
}

ClusterChain ListChainExpecting(SectorReader& reader, std::uint32_t start, FsKind fs,
                                std::uint32_t firstFAT, std::uint64_t expected,
                                const ChainContext& context, std::uint32_t SPF) {
  ClusterChain chain;
  chain.clusters.push_back(start);
  if (fs == FsKind::Fat16) {
    FatSectors fat(reader, firstFAT, SPF, 1);
    Visited visited;
    visited.Seen(start);
    std::uint32_t cluster = start;
    while (!context.stop.stop_requested()) {
      const std::uint64_t sectorInFat = firstFAT + cluster / kFat16EntriesPerSector;
      const ByteSpan sector = fat.Sector(cluster / kFat16EntriesPerSector);
      if (sector.empty()) break;
      const std::uint32_t next = U16(sector, (cluster % kFat16EntriesPerSector) * 2);
      if (next < 1 || next > kFat16Last || visited.Seen(next)) break;
      chain.clusters.push_back(next);
      if (chain.count() > expected) {
        TraceText(context.trace,
                  Format("B sectorInFat :: %llu", static_cast<unsigned long long>(sectorInFat)));
        break;
      }
      cluster = next;
    }
    return chain;
  }

  FatSectors fat(reader, firstFAT, SPF, SPF == 0 || SPF > kFatBlockSectors ? kFatBlockSectors : 1);
  for (std::uint64_t position = start; !context.stop.stop_requested(); ++position) {
    const ByteSpan sector = fat.Sector(position / kFat32EntriesPerSector);
    if (sector.empty()) break;
    const std::uint32_t entry = U32(sector, (position % kFat32EntriesPerSector) * 4);
    if (entry == 0 || entry >= kFat32NoLink) break;
    chain.clusters.push_back(entry);
    if (context.observer && chain.count() % 4096 == 0)
      context.observer->StepProgress(chain.count(), expected);
    if (chain.count() > expected) break;
  }
  return chain;
}

FatEntries::FatEntries(SectorReader& reader, FsKind fs, const VolumeParams& params)
    : fat16_(fs == FsKind::Fat16),
      size_(params.firstFAT == 0 ? 0
                                 : std::uint64_t{params.SPF} *
                                       (fat16_ ? kFat16EntriesPerSector : kFat32EntriesPerSector)) {
  if (size_ != 0)
    sectors_ = std::make_unique<FatSectors>(reader, params.firstFAT, params.SPF,
                                            params.SPF > kFatBlockSectors ? kFatBlockSectors : 1);
}

FatEntries::~FatEntries() = default;

std::optional<std::uint32_t> FatEntries::Entry(std::uint32_t cluster) {
  if (cluster >= size_) return std::nullopt;
  const std::uint32_t perSector = fat16_ ? kFat16EntriesPerSector : kFat32EntriesPerSector;
  const ByteSpan sector = sectors_->Sector(cluster / perSector);
  if (sector.empty()) return std::nullopt;
  const std::uint32_t at = cluster % perSector;
  return fat16_ ? std::uint32_t{U16(sector, at * 2)} : U32(sector, at * 4);
}

std::optional<std::vector<ClusterRun>> FreeClusterRuns(SectorReader& reader, std::uint32_t first,
                                                       std::uint64_t count, FsKind fs,
                                                       const VolumeParams& params,
                                                       const ChainContext& context) {
  FatEntries fat(reader, fs, params);
  if (fat.Size() == 0 || count == 0) return std::nullopt;
  std::vector<ClusterRun> runs{{.first = first, .count = 1}};
  std::uint64_t taken = 1;
  // The first cluster is the file's whatever the FAT says of it now.
  for (std::uint64_t c = std::uint64_t{first} + 1; taken < count; ++c) {
    if (context.stop.stop_requested()) return std::nullopt;
    if (c >= fat.Size()) {
      // Past the FAT's last entry the volume ends: the rest is taken as it follows.
      runs.push_back({.first = static_cast<std::uint32_t>(std::min<std::uint64_t>(c, UINT32_MAX)),
                      .count = count - taken});
      break;
    }
    const auto entry = fat.Entry(static_cast<std::uint32_t>(c));
    if (!entry) return std::nullopt;
    if (*entry != 0) continue;  // a live file's cluster
    ClusterRun& last = runs.back();
    if (std::uint64_t{last.first} + last.count == c)
      ++last.count;
    else
      runs.push_back({.first = static_cast<std::uint32_t>(c), .count = 1});
    ++taken;
  }
  return runs;
}

ExfatFatLocation ExfatFatOf(const VolumeState& volume) {
  // A FAT always lies after the boot region, so an offset of 0 means it was not located.
  return {
      .firstSector = (volume.exfat.PartitionByteOffset + volume.exfat.FatByteOffset) / kSectorSize,
      .lengthSectors = volume.params.SPF,
      .known = volume.exfat.FatByteOffset != 0};
}

std::optional<std::uint32_t> NextExfatCluster(SectorReader& reader, const ExfatFatLocation& fat,
                                              std::uint32_t cluster) {
  const std::uint64_t byte = std::uint64_t{cluster} * 4;
  const std::uint64_t index = byte / kSectorSize;
  if (!fat.known || (fat.lengthSectors != 0 && index >= fat.lengthSectors)) return std::nullopt;
  std::array<std::uint8_t, kSectorSize> sector{};
  if (!reader.ReadSectors(1, fat.firstSector + index, sector)) return std::nullopt;
  const std::uint32_t next = U32(sector, byte % kSectorSize);
  if (next == kFat32EndMark || next == kExfatBadCluster || next == kExfatEndOfChain)
    return std::nullopt;
  return next;
}

std::optional<std::vector<std::uint32_t>> ExfatChainOfSize(SectorReader& reader,
                                                           const ExfatFatLocation& fat,
                                                           std::uint32_t first,
                                                           std::uint64_t expected) {
  std::vector<std::uint32_t> clusters{first};
  std::optional<std::uint32_t> next = first;
  while (clusters.size() <= expected) {
    next = NextExfatCluster(reader, fat, clusters.back());
    if (!next || *next < 2) break;
    clusters.push_back(*next);
  }
  // No end-of-chain mark where the file ends: the chain is not the file's.
  if (next || clusters.size() != expected) return std::nullopt;
  return clusters;
}

std::optional<std::uint32_t> NextAllocatedExfatEntry(SectorReader& reader,
                                                     const ExfatFatLocation& fat,
                                                     std::uint32_t position) {
  const std::uint32_t first = position & ~3u;
  if (!fat.known) return std::nullopt;
  std::array<std::uint8_t, kSectorSize> sector{};
  for (std::uint64_t index = first / kFat32EntriesPerSector; index < fat.lengthSectors; ++index) {
    if (!reader.ReadSectors(1, fat.firstSector + index, sector)) return std::nullopt;
    const std::uint32_t from =
        index == first / kFat32EntriesPerSector ? first % kFat32EntriesPerSector : 0;
    for (std::uint32_t i = from; i < kFat32EntriesPerSector; ++i) {
      const std::uint32_t value = U32(sector, i * 4);
      if (value == 0) continue;
      if (value == kExfatBadCluster || value == kExfatEndOfChain) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace orvanta
