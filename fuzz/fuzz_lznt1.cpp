// Feeds arbitrary bytes to the NTFS decompression: LZNT1 over one compression unit of every size a
// volume can have (the first byte picks it), and the unit layout read from a run list decoded from
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/NtfsCompression.h"
#include "fs/NtfsRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  if (size == 0) return 0;
  // Units of 16 clusters of 512 bytes to 4 KiB, and one that is not a whole number of chunks.
  constexpr std::size_t kUnitBytes[] = {8192, 16384, 32768, 65536, 5000};
  const std::size_t unitBytes = kUnitBytes[data[0] % std::size(kUnitBytes)];
  const ByteSpan input(data + 1, size - 1);
  std::vector<std::uint8_t> unit(unitBytes, 0xCC);
  DecompressLznt1(input, unit);

  std::vector<NtfsRun> runs;
  DecodeRunList(input, 0, runs);
  std::vector<NtfsRun> joined;
  if (JoinRunSegments({runs}, joined)) {
    const std::uint64_t unitClusters = 1ull << (data[0] & 7);
    for (std::uint64_t vcn = 0, n = 0; n < 64 && !joined.empty(); ++n, vcn += unitClusters)
      DescribeCompressionUnit(joined, vcn, unitClusters);
  }
  return 0;
}
