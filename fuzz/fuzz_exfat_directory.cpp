// Feeds arbitrary bytes as a small exFAT volume and walks its directory tree from the root:
// entry sets (live and deleted, checksums, names), sets crossing clusters, contiguous and chained
// folders, loops through the FAT.
//
// Layout (512-byte sectors): sector 0 byte 0 picks the cluster size and whether the cluster count
// is known, sector 1 is the FAT, cluster c starts at sector 2 + (c − 2) × SPC, the root is
// cluster 2.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/ExfatDirectory.h"
#include "scan/FoundEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  if (size < 2 * kSectorSize) return 0;
  auto reader = SectorReader::ForSource(
      std::make_shared<MemoryBlockSource>(std::vector<std::uint8_t>(data, data + size)));
  const std::uint32_t spc = 1u << (data[0] & 0x03);
  const bool countKnown = (data[0] & 0x80) != 0;
  const std::uint64_t heapSectors = size / kSectorSize - 2;
  ExfatGeometry geometry{
      .volumeStart = 0,
      .heapStart = 2,
      .SPC = spc,
      .rootCluster = 2,
      .clusterCount = countKnown ? static_cast<std::uint32_t>(heapSectors / spc) : 0,
      .fat = {.firstSector = 1, .lengthSectors = 1}};
  FoundEntries found;
  FoundEntriesSink sink(found);
  ExfatWalkContext context{.reader = reader, .geometry = geometry, .sink = sink};
  BasicExfatTraversal(context);
  // The walk of a single directory as the Deep Search starts it, contiguous and chained.
  FoundEntries again;
  FoundEntriesSink againSink(again);
  ExfatWalkContext single{.reader = reader, .geometry = geometry, .sink = againSink};
  WalkExfatDirectory(single, 2, 2, {.noFatChain = true, .dataLength = heapSectors * kSectorSize});
  WalkExfatDirectory(single, 3, 3);
  return 0;
}
