#include "scan/Recoverability.h"

#include <algorithm>

#include "base/Bytes.h"
#include "fs/ExfatDirectory.h"
#include "fs/NtfsMft.h"
#include "fs/NtfsRecord.h"
#include "scan/BasicSearch.h"
#include "scan/DeepSearch.h"

namespace orvanta {
namespace {

// FAT32 and exFAT cluster numbers stay below 2^28 and 2^32; NTFS volumes this program reads have
// fewer than 2^32 clusters. A map never holds more bits than the volume has clusters.
constexpr std::uint64_t kMaxClusters = std::uint64_t{1} << 32;
constexpr std::uint32_t kFatFirstCluster = 2;

std::uint64_t ClustersBetween(std::uint64_t firstSector, std::uint64_t endSector,
                              std::uint32_t spc) {
  if (spc == 0 || endSector <= firstSector) return 0;
  return std::min(kMaxClusters, (endSector - firstSector) / spc);
}

std::uint64_t ClustersFor(std::uint64_t bytes, std::uint32_t spc) {
  const std::uint64_t clusterBytes = std::uint64_t{spc} * kSectorSize;
  return clusterBytes == 0 ? 0 : bytes / clusterBytes + (bytes % clusterBytes ? 1 : 0);
}

// Adds a cluster to ranges in file order, extending the last range when it follows it.
void AppendCluster(std::vector<ClusterRange>& ranges, std::uint64_t cluster) {
  if (!ranges.empty() && ranges.back().first + ranges.back().count == cluster)
    ++ranges.back().count;
  else
    ranges.push_back({.first = cluster, .count = 1});
}

// The sector of an exFAT cluster, as saving places it.
std::uint64_t ExfatSector(const VolumeParams& params, std::uint64_t partitionStart,
                          std::uint64_t cluster) {
  return partitionStart + params.Cluster0Start + (cluster - kFatFirstCluster) * params.SPC;
}

// Reads records through a block of consecutive sectors, so that records read in the order they
// lie cost one read per block.
class RecordBlocks {
 public:
  explicit RecordBlocks(SectorReader& reader)
      : reader_(reader), block_(kBlockSectors * kSectorSize) {}
  bool Read(std::uint64_t sector, std::uint32_t sectors, std::span<std::uint8_t> out) {
    if (sector < first_ || sector + sectors > first_ + loaded_) {
      loaded_ = 0;
      first_ = sector;
      if (reader_.ReadSectors(kBlockSectors, sector, block_))
        loaded_ = kBlockSectors;
      else if (reader_.ReadSectors(sectors, sector, block_))  // near the end of the medium
        loaded_ = sectors;
      else
        return false;
    }
    const auto from = static_cast<std::size_t>((sector - first_) * kSectorSize);
    std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(from), out.size(), out.begin());
    return true;
  }

 private:
  static constexpr std::uint32_t kBlockSectors = 128;
  SectorReader& reader_;
  std::vector<std::uint8_t> block_;
  std::uint64_t first_ = 0;
  std::uint64_t loaded_ = 0;
};

}  // namespace

std::string_view ConditionText(FileCondition condition) {
  switch (condition) {
    case FileCondition::Whole:
      return "whole";
    case FileCondition::PartlyOverwritten:
      return "partly overwritten";
    case FileCondition::Overwritten:
      return "overwritten";
    case FileCondition::Unknown:
      break;
  }
  return "unknown";
}

FileCondition WorseCondition(FileCondition a, FileCondition b) {
  const auto rank = [](FileCondition c) {
    switch (c) {
      case FileCondition::Whole:
        return 0;
      case FileCondition::Unknown:
        return 1;
      case FileCondition::PartlyOverwritten:
        return 2;
      case FileCondition::Overwritten:
        return 3;
    }
    return 1;
  };
  return rank(a) >= rank(b) ? a : b;
}

AllocationMap AllocationMap::FromBits(std::uint64_t firstCluster, const std::vector<bool>& bits) {
  AllocationMap map;
  map.known_ = true;
  map.firstCluster_ = firstCluster;
  map.Resize(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) map.Set(i, bits[i]);
  return map;
}

void AllocationMap::Resize(std::uint64_t clusters) {
  count_ = clusters;
  bits_.assign(static_cast<std::size_t>((clusters + 7) / 8), 0);
}

void AllocationMap::Set(std::uint64_t index, bool inUse) {
  if (inUse) bits_[static_cast<std::size_t>(index / 8)] |= std::uint8_t(1u << (index % 8));
}

bool AllocationMap::InUse(std::uint64_t cluster) const {
  if (cluster < firstCluster_ || cluster - firstCluster_ >= count_) return true;
  const std::uint64_t i = cluster - firstCluster_;
  return (bits_[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
}

FileCondition AllocationMap::ConditionOf(std::span<const ClusterRange> ranges) const {
  if (!known_) return FileCondition::Unknown;
  std::uint64_t total = 0, used = 0;
  bool firstUsed = false;
  for (const ClusterRange& r : ranges) {
    for (std::uint64_t i = 0; i < r.count; ++i) {
      const bool inUse = InUse(r.first + i);
      if (total == 0) firstUsed = inUse;
      ++total;
      used += inUse ? 1 : 0;
      // Past the volume's end every cluster counts as taken: no need to count them one by one.
      if (r.first + i >= firstCluster_ + count_) {
        used += r.count - i - 1;
        total += r.count - i - 1;
        break;
      }
    }
  }
  if (used == 0) return FileCondition::Whole;
  if (firstUsed || used == total) return FileCondition::Overwritten;
  return FileCondition::PartlyOverwritten;
}

AllocationMap AllocationMap::ReadFat(SectorReader& reader, FsKind fs, const VolumeParams& params,
                                     std::uint64_t volumeEnd, std::stop_token stop) {
  AllocationMap map;
  FatEntries fat(reader, fs, params);
  // The FAT may list more entries than the volume has clusters: its last sector is padding.
  const std::uint64_t count =
      std::min(fat.Size(), ClustersBetween(params.Cluster0Start, volumeEnd, params.SPC));
  if (count <= kFatFirstCluster) return map;
  map.firstCluster_ = kFatFirstCluster;
  map.Resize(count - kFatFirstCluster);
  for (std::uint64_t c = kFatFirstCluster; c < count; ++c) {
    if (stop.stop_requested()) return {};
    const auto entry = fat.Entry(static_cast<std::uint32_t>(c));
    if (!entry) return {};
    map.Set(c - kFatFirstCluster, *entry != 0);
  }
  map.known_ = true;
  return map;
}

AllocationMap AllocationMap::ReadExfat(SectorReader& reader, const VolumeParams& params,
                                       std::uint64_t partitionStart, std::uint64_t volumeEnd) {
  AllocationMap map;
  if (params.SPC == 0 || params.RootStartSec < kFatFirstCluster) return map;
  const std::uint64_t heap = partitionStart + params.Cluster0Start;
  const std::uint64_t clusters = ClustersBetween(heap, volumeEnd, params.SPC);
  std::vector<std::uint8_t> root(kSectorSize);
  if (clusters == 0 ||
      !reader.ReadSectors(1, ExfatSector(params, partitionStart, params.RootStartSec), root))
    return map;
  const auto bitmapCluster = ExfatRootBitmapCluster(root);
  if (!bitmapCluster || *bitmapCluster - kFatFirstCluster >= clusters) return map;
  // The bitmap lies in consecutive clusters (the format never fragments it).
  const std::uint64_t bytes = (clusters + 7) / 8;
  const std::uint64_t sectors = (bytes + kSectorSize - 1) / kSectorSize;
  const std::uint64_t first = ExfatSector(params, partitionStart, *bitmapCluster);
  if (first + sectors > volumeEnd) return map;
  std::vector<std::uint8_t> bitmap(static_cast<std::size_t>(sectors * kSectorSize));
  constexpr std::uint64_t kBlock = 512;
  for (std::uint64_t at = 0; at < sectors; at += kBlock) {
    const auto n = static_cast<std::uint32_t>(std::min(kBlock, sectors - at));
    if (!reader.ReadSectors(n, first + at,
                            std::span(bitmap).subspan(static_cast<std::size_t>(at * kSectorSize),
                                                      std::size_t{n} * kSectorSize)))
      return map;
  }
  map.firstCluster_ = kFatFirstCluster;
  map.count_ = clusters;
  bitmap.resize(static_cast<std::size_t>(bytes));
  map.bits_ = std::move(bitmap);
  map.known_ = true;
  return map;
}

AllocationMap AllocationMap::ReadNtfs(SectorReader& reader, const VolumeParams& params,
                                      std::uint64_t volumeSectors,
                                      const std::vector<std::uint8_t>& bitmapRecord) {
  AllocationMap map;
  if (params.SPC == 0) return map;
  const std::uint64_t clusters = std::min(kMaxClusters, volumeSectors / params.SPC);
  const std::size_t bytes = static_cast<std::size_t>((clusters + 7) / 8);
  for (const NtfsAttribute& a : ListAttributes(bitmapRecord)) {
    if (a.type != kNtfsAttrData || a.nameLength != 0) continue;
    std::vector<std::uint8_t> value;
    if (a.nonResident) {
      if (!ReadNonResidentValue(reader, params, a, bytes, value)) return map;
    } else if (a.valueValid) {
      value.assign(a.value.begin(), a.value.begin() + std::min(a.value.size(), bytes));
    }
    const std::uint64_t known = std::min<std::uint64_t>(clusters, std::uint64_t{value.size()} * 8);
    if (known == 0) return map;
    map.count_ = known;
    map.bits_ = std::move(value);
    map.known_ = true;
    return map;
  }
  return map;
}

FileCondition FatDeletedCondition(const AllocationMap& map, const VolumeParams& params,
                                  std::uint32_t firstCluster, std::uint64_t size) {
  if (!map.Known()) return FileCondition::Unknown;
  if (size == 0) return FileCondition::Whole;
  // Without a first cluster the entry no longer says where the data lay.
  if (firstCluster < kFatFirstCluster) return FileCondition::Unknown;
  const ClusterRange range{.first = firstCluster, .count = ClustersFor(size, params.SPC)};
  return map.ConditionOf(std::span(&range, 1));
}

std::vector<ClusterRange> ExfatFileClusters(SectorReader& reader, const ExfatFatLocation& fat,
                                            const VolumeParams& params, std::uint32_t firstCluster,
                                            std::uint64_t size, bool noFatChain) {
  const std::uint64_t expected = ClustersFor(size, params.SPC);
  if (expected == 0 || firstCluster < kFatFirstCluster) return {};
  if (!noFatChain && fat.known) {
    if (const auto chain = ExfatChainOfSize(reader, fat, firstCluster, expected)) {
      std::vector<ClusterRange> ranges;
      for (std::uint32_t c : *chain) AppendCluster(ranges, c);
      return ranges;
    }
  }
  return {{.first = firstCluster, .count = expected}};
}

std::optional<std::vector<ClusterRange>> NtfsDataClusters(
    SectorReader& reader, const VolumeParams& params, ByteSpan record,
    const std::function<bool(std::uint64_t, std::vector<std::uint8_t>&)>& readRecord) {
  const NtfsDataStream stream = CollectDataStream(reader, params, record, readRecord);
  if (!stream.first) return std::nullopt;
  std::vector<ClusterRange> ranges;
  if (!stream.first->nonResident) return ranges;
  std::vector<NtfsRun> runs;
  if (!JoinRunSegments(stream.segments, runs)) return std::nullopt;
  for (const NtfsRun& run : runs)
    if (!run.sparse && run.length != 0) ranges.push_back({.first = run.lcn, .count = run.length});
  return ranges;
}

void AssessDeletedFiles(SearchSession& session, std::stop_token stop) {
  SectorReader& reader = session.reader;
  const CurrentPartition& part = session.partition;
  const std::uint64_t volumeEnd = part.endSector != 0 ? part.endSector : reader.SizeSectors();
  session.fatAllocation.clear();
  // Many small reads follow: one open handle for all of them, not one per read.
  const bool opened = !reader.HasSharedHandle() && reader.OpenSharedHandle();
  struct CloseAfter {
    SectorReader& reader;
    bool opened;
    ~CloseAfter() {
      if (opened) reader.CloseSharedHandle();
    }
  } closeAfter{reader, opened};
  const auto keepFat = [&](FsKind fs, const VolumeParams& params) {
    for (const auto& [p, map] : session.fatAllocation)
      if (p == params) return;
    session.fatAllocation.emplace_back(params,
                                       AllocationMap::ReadFat(reader, fs, params, volumeEnd, stop));
  };
  if (IsFat1632(part.fs)) keepFat(part.fs, session.volume.params);
  for (const DeepFileSystem& f : session.deep.fileSystems) {
    if (!IsFat1632(f.PartType)) continue;
    if (const auto deep = DeepVolumeFor(session, f.Cluster0Start)) keepFat(deep->fs, deep->params);
  }

  if (part.fs == FsKind::Exfat) {
    // Files of further volumes of a Deep Search are keyed above 2^32 by their volume's row.
    std::vector<std::pair<std::uint64_t, AllocationMap>> maps;
    for (FileRecord& r : session.found.files.rows) {
      if (stop.stop_requested()) return;
      if (!r.deleted) continue;
      const std::uint64_t row = r.key >> 32;
      std::optional<DeepVolume> deep;
      if (row != 0) {
        if (row > session.deep.fileSystems.size()) {
          r.condition = FileCondition::Unknown;
          continue;
        }
        deep = DeepVolumeFor(session, session.deep.fileSystems[row - 1].Cluster0Start);
      }
      const VolumeParams& params = deep ? deep->params : session.volume.params;
      const ExfatLayout& layout = deep ? deep->exfat : session.volume.exfat;
      const std::uint64_t partitionStart = layout.PartitionByteOffset / kSectorSize;
      auto it =
          std::find_if(maps.begin(), maps.end(), [&](const auto& m) { return m.first == row; });
      if (it == maps.end()) {
        maps.emplace_back(row, AllocationMap::ReadExfat(reader, params, partitionStart, volumeEnd));
        it = std::prev(maps.end());
      }
      const ExfatFatLocation fat = ExfatFatOf(VolumeState{.params = params, .exfat = layout});
      const auto ranges =
          ExfatFileClusters(reader, fat, params, r.firstCluster, r.size, r.noFatChain);
      r.condition =
          ranges.empty() && r.size != 0 ? FileCondition::Unknown : it->second.ConditionOf(ranges);
    }
  }

  if (part.fs == FsKind::Ntfs) {
    std::vector<std::uint8_t> bitmapRecord;
    constexpr std::uint64_t kBitmapRecord = 6;
    AllocationMap map;
    const std::uint64_t volumeSectors = volumeEnd - std::min(volumeEnd, part.startSector);
    if (ReadMftRecord(reader, session.mftRuns, kBitmapRecord, bitmapRecord))
      map = AllocationMap::ReadNtfs(reader, session.volume.params, volumeSectors, bitmapRecord);
    const std::uint32_t recordSectors = MftRecordSectors(session.volume.params);
    const NtfsRecordReader readRecord = [&](std::uint64_t n, std::vector<std::uint8_t>& bytes) {
      return ReadMftRecord(reader, session.mftRuns, n, bytes);
    };
    // The deleted files' records in the order they lie, read a block at a time: the MFT holds
    // them close together, and one read per record would cost more than the search itself.
    std::vector<FileRecord*> deleted;
    for (FileRecord& r : session.found.files.rows)
      if (r.deleted) deleted.push_back(&r);
    std::ranges::sort(deleted, {}, &FileRecord::sector);
    std::vector<std::uint8_t> record(std::size_t{recordSectors} * kSectorSize);
    RecordBlocks blocks(reader);
    for (FileRecord* at : deleted) {
      FileRecord& r = *at;
      if (stop.stop_requested()) return;
      r.condition = FileCondition::Unknown;
      if (r.sector == 0 || !blocks.Read(r.sector, recordSectors, record)) continue;
      if (ApplyFixups(record) == FixupResult::Invalid) continue;
      const auto header = ParseRecordHeader(record);
      if (!header) continue;
      // A record in use again belongs to another file now.
      if (header->InUse()) {
        r.condition = FileCondition::Overwritten;
        continue;
      }
      const auto ranges = NtfsDataClusters(reader, session.volume.params, record, readRecord);
      if (!ranges) continue;
      // Empty: the data lies in the record itself.
      r.condition = ranges->empty() ? FileCondition::Whole : map.ConditionOf(*ranges);
    }
  }
}

FileCondition FatFileCondition(const SearchSession& session, const VolumeParams& params,
                               std::uint32_t firstCluster, std::uint64_t size) {
  for (const auto& [p, map] : session.fatAllocation)
    if (p == params) return FatDeletedCondition(map, params, firstCluster, size);
  return FileCondition::Unknown;
}

}  // namespace orvanta
