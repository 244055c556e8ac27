// Feeds arbitrary bytes as a volume to every file system's geometry calculation and to the
// directory-pair search of the FAT fallback.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/VolumeParams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  auto source = std::make_shared<MemoryBlockSource>(std::vector<std::uint8_t>(data, data + size));
  auto reader = SectorReader::ForSource(source);
  const std::uint64_t sectors = size / kSectorSize;
  for (const char* fs : {"FAT16", "FAT32", "exFAT", "NTFS"}) {
    for (const char* scanFs : {"", "exFAT"}) {
      CurrentPartition part{.fs = FsKindOf(fs), .startSector = 0, .endSector = sectors};
      VolumeState volume;
      ComputeVolumeParams(reader, part, volume, {.scanFs = FsKindOf(scanFs)});
    }
    CurrentPartition part{.fs = FsKindOf(fs), .startSector = 0, .endSector = sectors};
    VolumeState volume;
    SearchFatParams(reader, part, volume, nullptr, {});
  }
  return 0;
}
