// Feeds arbitrary bytes as FAT directory sectors: every 32-byte entry through the entry tests in
// both modes (long names crossing sector boundaries read earlier sectors through the reader),
// then the bytes as a small FAT16 or FAT32 volume whose root folder and sub-folders are listed
// through the three chain readers, and whose files' chains are followed by every chain reader and
// width (FAT16, FAT32, exFAT) and by the exFAT single-entry lookups. Chains must end however the
// table loops or points outside.
//
// Volume layout (512-byte sectors): sector 0 byte 0 picks the file system and cluster size,
// sector 1 is the FAT, FAT16 keeps its root directory in sectors 2 to 2 + 2 × SPC, and cluster c
// starts at sector 2 + c × SPC.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "fs/FatChain.h"
#include "fs/FatDirectory.h"

namespace {

constexpr std::size_t kMaxFolders = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  if (size < kSectorSize) return 0;
  std::vector<std::uint8_t> image(data, data + size);
  auto reader = SectorReader::ForSource(std::make_shared<MemoryBlockSource>(image));
  const std::uint64_t sectors = size / kSectorSize;

  // Every entry of every sector, as the scans test them. The previous sector comes from the
  // reader for half of the sectors and from the caller for the other half.
  for (std::uint64_t s = 0; s < sectors; ++s) {
    const ByteSpan sector(image.data() + s * kSectorSize, kSectorSize);
    FatEntryContext context{.reader = &reader, .partitionSizeBytes = size, .currentYear = 2025};
    if (s > 0 && s % 2 == 1)
      context.previousSector = ByteSpan(image.data() + (s - 1) * kSectorSize, kSectorSize);
    for (unsigned i = 0; i < kFatEntriesPerSector; ++i)
      for (FatEntryMode mode : {FatEntryMode::Files, FatEntryMode::Folders})
        (void)ReadFatEntry(sector, i, s, mode, context);
  }

  const bool fat16 = (data[0] & 0x80) != 0;
  const std::uint32_t spc = 1u << (data[0] & 0x03);
  VolumeParams params;
  params.SPC = spc;
  params.SPF = 1;
  params.firstFAT = 1;
  params.secondFAT = 1;
  params.Cluster0Start = 2;
  if (fat16) {
    params.RootStartSec = 2;
    params.RootSec = 2 * spc;
  } else {
    params.RootStartSec = 2;  // the root cluster
  }
  std::set<std::uint32_t> starts{2, params.RootStartSec};
  const char* fsName = fat16 ? "FAT16" : "FAT32";
  for (FatListPurpose purpose :
       {FatListPurpose::List, FatListPurpose::Count, FatListPurpose::Collect}) {
    // The root folder, then each sub-folder found (each once, a bounded number).
    std::vector<std::uint32_t> folders{0};
    std::set<std::uint32_t> seen{0};
    for (std::size_t f = 0; f < folders.size() && f < kMaxFolders; ++f) {
      FatListContext context{.reader = reader,
                             .params = params,
                             .fs = FsKindOf(fsName),
                             .partitionSizeBytes = size,
                             .currentYear = 2025,
                             .mode = FatEntryMode::Folders};
      const FatFolderListing subFolders = ListFatFolder(context, folders[f], purpose);
      for (const FatEntry& e : subFolders.entries)
        if (e.firstCluster != 0 && seen.insert(e.firstCluster).second)
          folders.push_back(e.firstCluster);
      context.mode = FatEntryMode::Files;
      for (const FatEntry& e : ListFatFolder(context, folders[f], purpose).entries)
        if (starts.size() < kMaxFolders) starts.insert(e.firstCluster);
    }
  }

  const ChainContext chainContext{};
  for (const FsKind fs : {FsKind::Fat16, FsKind::Fat32, FsKind::Exfat}) {
    for (std::uint32_t start : starts) {
      (void)GetFatChain(reader, start, fs, params.SPF, params.firstFAT, chainContext);
      (void)ListChainExpecting(reader, start, fs, params.firstFAT, data[1], chainContext,
                               params.SPF);
      (void)ListChainExpecting(reader, start, fs, params.firstFAT, 1u << 20, chainContext);
    }
  }
  for (std::uint32_t length : {1u, 0u}) {
    const ExfatFatLocation fat{.firstSector = 1, .lengthSectors = length};
    for (std::uint32_t start : starts) {
      std::uint32_t cluster = start;
      for (int step = 0; step < 64; ++step) {
        const auto next = NextExfatCluster(reader, fat, cluster);
        if (!next) break;
        cluster = *next;
      }
      (void)NextAllocatedExfatEntry(reader, fat, start);
    }
  }
  return 0;
}
