#include "fs/ExfatDirectory.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/Bytes.h"
#include "base/Text.h"

namespace orvanta {
namespace {

constexpr std::size_t kEntrySize = 32;
constexpr std::uint8_t kInUse = 0x80;
constexpr std::uint8_t kTypeEndOfDirectory = 0x00;
constexpr std::uint8_t kTypeFile = 0x05;      // 0x85 live
constexpr std::uint8_t kTypeStream = 0x40;    // 0xC0 live
constexpr std::uint8_t kTypeFileName = 0x41;  // 0xC1 live
constexpr std::uint8_t kTypeLabel = 0x03;     // 0x83 live
constexpr std::uint8_t kTypeBitmap = 0x81;    // live only: a root directory always holds one
constexpr std::uint8_t kTypeUpcase = 0x82;
constexpr std::size_t kMaxLabelChars = 11;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kFlagNoFatChain = 0x02;
constexpr std::size_t kNameCharsPerEntry = 15;
// A file entry set holds a stream extension and 1 to 17 name entries (255 characters).
constexpr unsigned kMinSecondaries = 2, kMaxSecondaries = 18;
// exFAT directories are at most 256 MiB; nothing sized from disk goes beyond that.
constexpr std::uint64_t kMaxDirectoryBytes = 256ull << 20;
// Bounds a volume's walk however damaged its directories are.
constexpr std::size_t kMaxPendingDirectories = 4'000'000;
// Boot-sector field: cluster count.
constexpr std::size_t kBootClusterCount = 92;

std::uint8_t BaseType(std::uint8_t type) {
  return type & static_cast<std::uint8_t>(~kInUse);
}

struct ParsedSet {
  std::u16string name;
  std::uint8_t attributes = 0;
  std::uint16_t date = 0, time = 0;
  std::uint32_t firstCluster = 0;
  std::uint64_t dataLength = 0;
  bool noFatChain = false;
  bool deleted = false;
};

// Reads the entry set that starts at `entries[0]` (a file entry, live or deleted). Returns the
// number of entries it spans, 0 when it is not a usable set, or -1 when it runs past the end of
// the buffer.
int ParseEntrySet(ByteSpan entries, ParsedSet& out) {
  const ByteSpan file = entries.subspan(0, kEntrySize);
  const unsigned secondaries = U8(file, 1);
  if (secondaries < kMinSecondaries || secondaries > kMaxSecondaries) return 0;
  const std::size_t span = (1 + secondaries) * kEntrySize;
  if (entries.size() < span) return -1;
  const ByteSpan set = entries.subspan(0, span);
  const bool deleted = (U8(file, 0) & kInUse) == 0;
  for (unsigned i = 1; i <= secondaries; ++i) {
    const std::uint8_t type = U8(set, i * kEntrySize);
    const std::uint8_t wanted = i == 1 ? kTypeStream : kTypeFileName;
    if (BaseType(type) != wanted) return 0;
    // A deleted set whose slots were partly taken by a live set is not one set any more.
    if (deleted && (type & kInUse) != 0) return 0;
  }
  // Deletion clears only the in-use bits, so a deleted set still matches its checksum once they
  // are set again; a mismatch means stale or overwritten entries.
  if (deleted) {
    std::array<std::uint8_t, (1 + kMaxSecondaries) * kEntrySize> copy{};
    std::copy(set.begin(), set.end(), copy.begin());
    for (unsigned i = 0; i <= secondaries; ++i) copy[i * kEntrySize] |= kInUse;
    if (ExfatEntrySetChecksum(ByteSpan(copy).subspan(0, span)) != U16(file, 2)) return 0;
  }

  const ByteSpan stream = set.subspan(kEntrySize, kEntrySize);
  const std::size_t nameLength = U8(stream, 3);
  out.deleted = deleted;
  out.attributes = static_cast<std::uint8_t>(U16(file, 4));
  const std::uint32_t modified = U32(file, 12);
  out.date = static_cast<std::uint16_t>(modified >> 16);
  out.time = static_cast<std::uint16_t>(modified & 0xFFFF);
  out.noFatChain = (U8(stream, 1) & kFlagNoFatChain) != 0;
  out.firstCluster = U32(stream, 20);
  out.dataLength = U64(stream, 24);
  out.name.clear();
  for (unsigned i = 2; i <= secondaries && out.name.size() < nameLength; ++i) {
    const ByteSpan nameEntry = set.subspan(i * kEntrySize, kEntrySize);
    for (std::size_t c = 0; c < kNameCharsPerEntry && out.name.size() < nameLength; ++c)
      out.name.push_back(static_cast<char16_t>(U16(nameEntry, 2 + 2 * c)));
  }
  return static_cast<int>(1 + secondaries);
}

// The clusters of one directory, produced one at a time: contiguous for a NoFatChain directory,
// else through the FAT, ending at the end mark, a free or out-of-range entry, a loop or the
// size limit.
class DirectoryClusters {
 public:
  DirectoryClusters(SectorReader& reader, const ExfatGeometry& geometry, std::uint32_t first,
                    ExfatDirectoryFlags flags)
      : reader_(reader), geometry_(geometry), next_(first), flags_(flags) {
    const std::uint64_t clusterBytes = std::uint64_t{geometry.SPC} * kSectorSize;
    maxClusters_ = clusterBytes == 0 ? 0 : kMaxDirectoryBytes / clusterBytes;
    if (flags.noFatChain)
      maxClusters_ = std::min(maxClusters_, (flags.dataLength + clusterBytes - 1) /
                                                std::max<std::uint64_t>(clusterBytes, 1));
  }

  std::optional<std::uint32_t> Next() {
    if (done_ || produced_ >= maxClusters_ || !Valid(next_)) return std::nullopt;
    const std::uint32_t current = next_;
    if (!seen_.insert(current).second) return std::nullopt;
    ++produced_;
    if (flags_.noFatChain) {
      next_ = current + 1;
    } else if (const auto following = NextExfatCluster(reader_, geometry_.fat, current)) {
      next_ = *following;
    } else {
      done_ = true;  // end of chain
    }
    return current;
  }

 private:
  bool Valid(std::uint32_t cluster) const {
    return cluster >= 2 && (geometry_.clusterCount == 0 || cluster < geometry_.clusterCount + 2);
  }
  SectorReader& reader_;
  const ExfatGeometry& geometry_;
  std::uint32_t next_;
  ExfatDirectoryFlags flags_;
  std::uint64_t maxClusters_ = 0;
  std::uint64_t produced_ = 0;
  bool done_ = false;
  std::unordered_set<std::uint32_t> seen_;
};

void RecordSet(ExfatWalkContext& context, const ParsedSet& set, std::uint64_t parent) {
  const std::uint64_t firstSector =
      set.firstCluster >= 2 ? ExfatClusterToSector(context.geometry, set.firstCluster) : 0;
  if (set.attributes & kAttrDirectory) {
    if (context.counters) ++context.counters->foldersFound;
    context.sink.Folder(EntryRecord{.name = set.name,
                                    .sector = firstSector,
                                    .self = set.firstCluster,
                                    .parent = parent,
                                    .date = set.date,
                                    .time = set.time,
                                    .attr = set.attributes,
                                    .deleted = set.deleted});
    if (context.pending.size() < kMaxPendingDirectories)
      context.pending.push_back(PendingDirectory{.firstCluster = set.firstCluster,
                                                 .attributes = set.attributes,
                                                 .name = set.name,
                                                 .noFatChain = set.noFatChain,
                                                 .dataLength = set.dataLength});
    return;
  }
  if (context.observer) context.observer->FoundFileName(set.name);
  if (context.counters) ++context.counters->filesFound;
  // An empty file has no cluster and is kept so that saving recreates it; a file with data but
  // no first cluster has nowhere its data could be read from.
  if (firstSector == 0 && set.dataLength != 0) return;
  context.sink.File(FileRecord{.name = set.name,
                               .key = parent,
                               .sector = firstSector,
                               .size = firstSector == 0 ? 0 : set.dataLength,
                               .date = set.date,
                               .time = set.time,
                               .deleted = set.deleted,
                               .attributes = set.attributes,
                               .firstCluster = set.firstCluster,
                               .noFatChain = set.noFatChain});
}

}  // namespace

std::uint16_t ExfatEntrySetChecksum(ByteSpan entries) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == 2 || i == 3) continue;
    sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + entries[i]);
  }
  return sum;
}

ExfatGeometry ExfatGeometryOf(const VolumeState& volume, std::uint32_t clusterCount) {
  return ExfatGeometry{
      .volumeStart = volume.exfat.PartitionByteOffset / kSectorSize,
      .heapStart = volume.exfat.PartitionByteOffset / kSectorSize + volume.params.Cluster0Start,
      .SPC = volume.params.SPC,
      .rootCluster = volume.params.RootStartSec,
      .clusterCount = clusterCount,
      .fat = ExfatFatOf(volume)};
}

std::uint64_t ExfatClusterToSector(const ExfatGeometry& geometry, std::uint32_t cluster) {
  if (cluster < 2) return geometry.heapStart;
  return geometry.heapStart + std::uint64_t{cluster - 2} * geometry.SPC;
}

void WalkExfatDirectory(ExfatWalkContext& context, std::uint32_t firstCluster, std::uint64_t parent,
                        ExfatDirectoryFlags flags) {
  const ExfatGeometry& g = context.geometry;
  if (g.SPC == 0) return;
  const std::size_t clusterBytes = std::size_t{g.SPC} * kSectorSize;
  DirectoryClusters clusters(context.reader, g, firstCluster, flags);
  // Entry sets may cross cluster boundaries: an unfinished set is carried into the next cluster.
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> cluster(clusterBytes);
  bool more = true;
  while (more && !context.stop.stop_requested()) {
    const auto c = clusters.Next();
    more = c.has_value();
    if (more) {
      context.clustersRead.insert(*c);
      if (!context.reader.ReadSectors(g.SPC, ExfatClusterToSector(g, *c), cluster)) {
        TraceText(context.trace, Format("exFAT directory cluster %u cannot be read", *c));
        buffer.clear();
        continue;
      }
      buffer.insert(buffer.end(), cluster.begin(), cluster.end());
    }
    std::size_t at = 0;
    while (at + kEntrySize <= buffer.size()) {
      const ByteSpan rest = ByteSpan(buffer).subspan(at);
      const std::uint8_t type = rest[0];
      if (type == kTypeEndOfDirectory) return;
      if (BaseType(type) == kTypeFile) {
        ParsedSet set;
        const int span = ParseEntrySet(rest, set);
        if (span < 0 && more) break;  // finish the set with the next cluster
        if (span > 0) {
          RecordSet(context, set, parent);
          at += static_cast<std::size_t>(span) * kEntrySize;
          continue;
        }
      }
      at += kEntrySize;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  }
}

void BasicExfatTraversal(ExfatWalkContext& context) {
  if (context.geometry.clusterCount == 0) {
    std::array<std::uint8_t, kSectorSize> boot{};
    if (context.reader.ReadSectors(1, context.geometry.volumeStart, boot) &&
        HasText(boot, 3, "EXFAT"))
      context.geometry.clusterCount = U32(boot, kBootClusterCount);
  }
  context.pending.clear();
  context.nextPending = 0;
  context.walked.clear();
  WalkExfatDirectory(context, context.geometry.rootCluster, 0);
  context.walked.insert(context.geometry.rootCluster);
  WalkPendingExfatDirectories(context);
}

void WalkPendingExfatDirectories(ExfatWalkContext& context) {
  // Each folder is walked once, even when damaged entries point several sets at it.
  for (; context.nextPending < context.pending.size() && !context.stop.stop_requested();
       ++context.nextPending) {
    const PendingDirectory folder = context.pending[context.nextPending];
    if (folder.firstCluster == 0 || !context.walked.insert(folder.firstCluster).second) continue;
    WalkExfatDirectory(context, folder.firstCluster, folder.firstCluster,
                       {.noFatChain = folder.noFatChain, .dataLength = folder.dataLength});
  }
}

ExfatSectorStart ClassifyExfatSector(ByteSpan bytes) {
  if (bytes.size() < 2 * kEntrySize) return ExfatSectorStart::None;
  const std::uint8_t type = bytes[0];
  const std::uint8_t next = bytes[kEntrySize];
  switch (type) {
    case kTypeFile:
    case kTypeFile | kInUse: {
      // A secondary count of 2 to 18 and a stream extension next; a set that lies whole in
      // `bytes` must pass every test of the walk, and its checksum too.
      const unsigned secondaries = U8(bytes, 1);
      if (secondaries < kMinSecondaries || secondaries > kMaxSecondaries ||
          BaseType(next) != kTypeStream)
        return ExfatSectorStart::None;
      ParsedSet set;
      const int span = ParseEntrySet(bytes, set);
      if (span == 0) return ExfatSectorStart::None;
      if (span > 0 && !set.deleted &&
          ExfatEntrySetChecksum(bytes.first(static_cast<std::size_t>(span) * kEntrySize)) !=
              U16(bytes, 2))
        return ExfatSectorStart::None;
      return ExfatSectorStart::SetStart;
    }
    case kTypeStream:
    case kTypeStream | kInUse:
      // Its reserved byte is 0 and a name entry follows.
      return U8(bytes, 2) == 0 && BaseType(next) == kTypeFileName ? ExfatSectorStart::WithinSet
                                                                  : ExfatSectorStart::None;
    case kTypeFileName:
    case kTypeFileName | kInUse:
      // Its flags are 0, and more name entries or a new file entry follow.
      return U8(bytes, 1) == 0 && (BaseType(next) == kTypeFileName || BaseType(next) == kTypeFile)
                 ? ExfatSectorStart::WithinSet
                 : ExfatSectorStart::None;
    case kTypeLabel:
    case kTypeLabel | kInUse:
      // A label of at most 11 characters, then the root's other entries (or its end).
      return U8(bytes, 1) <= kMaxLabelChars &&
                     (next == kTypeBitmap || next == kTypeUpcase || BaseType(next) == kTypeFile ||
                      next == kTypeEndOfDirectory)
                 ? ExfatSectorStart::SetStart
                 : ExfatSectorStart::None;
    case kTypeBitmap:
      return ExfatRootBitmapCluster(bytes) ? ExfatSectorStart::SetStart : ExfatSectorStart::None;
    default:
      return ExfatSectorStart::None;
  }
}

std::vector<std::uint32_t> ExfatFolderClustersIn(ByteSpan bytes) {
  std::vector<std::uint32_t> clusters;
  for (std::size_t at = 0; at < kSectorSize && at + kEntrySize <= bytes.size();) {
    const ByteSpan rest = bytes.subspan(at);
    if (rest[0] == kTypeEndOfDirectory) break;
    ParsedSet set;
    const int span = BaseType(rest[0]) == kTypeFile ? ParseEntrySet(rest, set) : 0;
    if (span <= 0) {
      at += kEntrySize;
      continue;
    }
    if ((set.attributes & kAttrDirectory) && set.firstCluster >= 2)
      clusters.push_back(set.firstCluster);
    at += static_cast<std::size_t>(span) * kEntrySize;
  }
  return clusters;
}

std::optional<std::uint32_t> ExfatRootBitmapCluster(ByteSpan sector) {
  // The bitmap entry: flags 0 or 1 (which of two FATs it serves), a first cluster and a length;
  // the up-case table entry follows within the first entries of the root.
  std::optional<std::uint32_t> bitmap;
  bool upcase = false;
  for (std::size_t at = 0; at + kEntrySize <= std::min<std::size_t>(sector.size(), kSectorSize);
       at += kEntrySize) {
    const std::uint8_t type = sector[at];
    if (type == kTypeEndOfDirectory) break;
    if (type == kTypeBitmap && !bitmap && U8(sector, at + 1) <= 1 && U32(sector, at + 20) >= 2 &&
        U64(sector, at + 24) != 0)
      bitmap = U32(sector, at + 20);
    else if (type == kTypeUpcase && U32(sector, at + 20) >= 2 && U64(sector, at + 24) != 0)
      upcase = true;
  }
  return bitmap && upcase ? bitmap : std::nullopt;
}

}  // namespace orvanta
