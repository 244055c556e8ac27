// Feeds arbitrary bytes as a small volume and works out the condition of deleted files from its
// allocation: the FAT, the exFAT bitmap the root names, and NTFS's $Bitmap with the deleted
// files' own records (run lists, attribute lists).
//
// Layout (512-byte sectors): byte 0 picks the file system and the cluster size; sector 1 is the
// FAT; FAT16/FAT32 clusters start at sector 16, exFAT's at sector 2 (cluster 2, the root); NTFS:
// the MFT starts at sector 2 (record 6 is $Bitmap) and the deleted files' records lie at sectors
// 4, 6, ... Bytes 1-16 give the deleted files' sizes and first clusters.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/BasicSearch.h"
#include "scan/Recoverability.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  if (size < 4 * kSectorSize) return 0;
  auto reader = SectorReader::ForSource(
      std::make_shared<MemoryBlockSource>(std::vector<std::uint8_t>(data, data + size)));
  const std::uint64_t sectors = size / kSectorSize;
  const std::uint32_t spc = 1u << (data[0] & 0x03);
  const char* kinds[] = {"FAT16", "FAT32", "exFAT", "NTFS"};
  SearchSession session(reader);
  session.partition = {
      .fs = FsKindOf(kinds[(data[0] >> 2) & 3]), .startSector = 0, .endSector = sectors};
  session.volume.params = {
      .SPF = 1,
      .SPC = spc,
      .RootStartSec = 2,
      .Cluster0Start = session.partition.fs == FsKind::Exfat ? 2u : 16u - 2u * spc,
      .firstFAT = 1,
      .mftStart = 2,
      .mftSize = 2};
  session.volume.exfat = {.FatByteOffset = kSectorSize};
  session.mftRuns.Add({.startSector = 2, .sectors = sectors - 2});
  for (std::uint64_t i = 0; i < 8 && 4 + 2 * i < sectors; ++i)
    session.found.files.rows.push_back({.key = 5,
                                        .sector = 4 + 2 * i,
                                        .size = data[1 + i] * 700u,
                                        .deleted = true,
                                        .firstCluster = static_cast<std::uint32_t>(data[9 + i]),
                                        .noFatChain = (data[1 + i] & 1) != 0});
  AssessDeletedFiles(session);
  for (std::uint32_t first = 0; first < 16; ++first)
    FatFileCondition(session, session.volume.params, first, data[first % 8] * 1000u);
  return 0;
}
