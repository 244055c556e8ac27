// Feeds arbitrary bytes as a whole disk to the partition search: every sector goes through the
// boot-sector candidate test and the trace tests of the Advanced and cylinder searches, and
// volumes found are rebuilt from their traces.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/PartitionSearch.h"
#include "scan/VolumeTraces.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  auto source = std::make_shared<MemoryBlockSource>(std::vector<std::uint8_t>(data, data + size));
  auto reader = SectorReader::ForSource(source);
  for (const SmpMode mode : {SmpMode::Advanced, SmpMode::Cylinder}) {
    DiskPartitionTable table = ListSourcePartitions(reader, {});
    PartitionSearchDisk disk{.totalSectors = reader.SizeSectors(),
                             .table = &table,
                             .cylinders = reader.SizeSectors() / (16 * 63),
                             .tracksPerCylinder = 16,
                             .sectorsPerTrack = 63};
    SearchMorePartitions(reader, disk, static_cast<int>(mode), {}, {});
  }
  CurrentPartition partition{
      .fs = FsKind::Ntfs, .startSector = 0, .endSector = reader.SizeSectors()};
  NtfsParamsFromTraces(reader, partition, {}, {});
  return 0;
}
