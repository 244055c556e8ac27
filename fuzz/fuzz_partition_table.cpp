// Feeds arbitrary bytes as a small disk: partition table (MBR, extended chain, GPT), boot-sector
// recognition and the geometry of every listed volume.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/PartitionTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  auto source = std::make_shared<MemoryBlockSource>(std::vector<std::uint8_t>(data, data + size));
  auto reader = SectorReader::ForSource(source);
  const DiskPartitionTable table = ListSourcePartitions(reader, {});
  for (const PartitionInfo& part : table.partitions) {
    CurrentPartition current{.fs = FsKindOf(part.fsName),
                             .startSector = part.startSector,
                             .endSector = part.endSector,
                             .baseStartSector = part.startSector};
    VolumeState volume;
    ComputeVolumeParams(reader, current, volume, {});
  }
  return 0;
}
