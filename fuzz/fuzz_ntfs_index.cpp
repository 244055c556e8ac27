// Feeds arbitrary bytes as the sectors of an NTFS volume to the Deep Search's record pass and its
// numbering step, with the first sector marked as an index record ("INDX"): the record size from
// its header, its fix-ups, the parent reference of its first entry and the walk of its entries
// (lengths, key lengths, $FILE_NAME keys) that names folders whose own records are gone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scan/DeepSearch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  if (size < kSectorSize) return 0;
  std::vector<std::uint8_t> image(data, data + size);
  std::memcpy(image.data(), "INDX", 4);
  const std::uint64_t sectors = size / kSectorSize;
  auto reader = SectorReader::ForSource(std::make_shared<MemoryBlockSource>(std::move(image)));
  SearchSession session(reader);
  session.partition = CurrentPartition{.fs = FsKind::Ntfs, .startSector = 0, .endSector = sectors};
  // A known geometry, so the pass reads no run list from the (fuzzed) MFT.
  session.volume.params.SPC = 8;
  session.volume.params.mftStart = 0;
  DeepNtfsScan(session, {}, {});
  ArrangeDeepFindings(session, {}, session.volume, true);
  return 0;
}
