// LZNT1 decompression of one compression unit and the layout of compression units in a run list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fs/NtfsCompression.h"

namespace orvanta {
namespace {

// A chunk: its header (compressed or stored, signature 3, body size - 1) and its body.
std::vector<std::uint8_t> Chunk(bool compressed, const std::vector<std::uint8_t>& body) {
  const std::uint16_t header =
      static_cast<std::uint16_t>((compressed ? 0x8000 : 0) | 0x3000 | (body.size() - 1));
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(header),
                                static_cast<std::uint8_t>(header >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// "abc" as literals, then a back-reference 3 bytes back for 9 bytes: "abcabcabcabc".
const std::vector<std::uint8_t> kAbcBody = {0x08, 'a', 'b', 'c', 0x06, 0x20};

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Lznt1, CompressedAndStoredChunksFillTheirFourKibibytes) {
  std::vector<std::uint8_t> stored(4096);
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i * 7);
  // A compressed chunk, a stored one, then the end mark: the rest of the unit is zeros.
  const auto input = Join({Chunk(true, kAbcBody), Chunk(false, stored), {0, 0}, {0xFF, 0xFF}});
  std::vector<std::uint8_t> unit(16384, 0xEE);
  ASSERT_TRUE(DecompressLznt1(input, unit));
  const std::string abc(unit.begin(), unit.begin() + 12);
  EXPECT_EQ(abc, "abcabcabcabc");
  EXPECT_TRUE(std::all_of(unit.begin() + 12, unit.begin() + 4096, [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), unit.begin() + 4096));
  EXPECT_TRUE(std::all_of(unit.begin() + 8192, unit.end(), [](auto b) { return b == 0; }));
}

TEST(Lznt1, OffsetBitsGrowWithTheOutput) {
  // 17 literals, then a reference: past 16 bytes of output the offset takes 5 bits and the length
  // 11. Offset 17 (back to "A"), length 5.
  const std::uint16_t pair = (16u << 11) | (5u - 3u);
  const std::vector<std::uint8_t> body = {0x00,
                                          'A',
                                          'B',
                                          'C',
                                          'D',
                                          'E',
                                          'F',
                                          'G',
                                          'H',
                                          0x00,
                                          'I',
                                          'J',
                                          'K',
                                          'L',
                                          'M',
                                          'N',
                                          'O',
                                          'P',
                                          0x02,
                                          'Q',
                                          static_cast<std::uint8_t>(pair),
                                          static_cast<std::uint8_t>(pair >> 8)};
  std::vector<std::uint8_t> unit(4096);
  ASSERT_TRUE(DecompressLznt1(Chunk(true, body), unit));
  EXPECT_EQ(std::string(unit.begin(), unit.begin() + 22), "ABCDEFGHIJKLMNOPQABCDE");
}

TEST(Lznt1, DamagedChunksAreRefusedAndZeroed) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> input;
  };
  const std::vector<Case> cases = {
      {"reference before the chunk's start", Chunk(true, {0x01, 0x00, 0x00})},
      {"reference past 4 KiB", Chunk(true, {0x02, 'a', 0xFF, 0x0F})},
      {"reference cut short", Chunk(true, {0x02, 'a', 0x00})},
      {"body past the input", {0x10, 0xB0, 0x00, 'a'}},
      {"wrong signature", Join({{0x05, 0xA0}, kAbcBody})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A good chunk first: it is kept; the damaged one and everything after it are zeros.
    const auto input = Join({Chunk(true, kAbcBody), c.input, Chunk(true, kAbcBody)});
    std::vector<std::uint8_t> unit(3 * 4096, 0xEE);
    EXPECT_FALSE(DecompressLznt1(input, unit));
    EXPECT_EQ(std::string(unit.begin(), unit.begin() + 12), "abcabcabcabc");
    EXPECT_TRUE(std::all_of(unit.begin() + 12, unit.end(), [](auto b) { return b == 0; }));
  }
}

TEST(CompressionUnits, KindFromTheClustersAllocated) {
  // 16-cluster units over: [0,3) at 100, [3,16) sparse | [16,26) at 200, [26,32) at 300 |
  // [32,48) sparse | [48,50) sparse, [50,52) at 400 | [64,66) at 500, nothing after.
  const std::vector<NtfsRun> runs = {
      {.vcn = 0, .lcn = 100, .length = 3},       {.vcn = 3, .length = 13, .sparse = true},
      {.vcn = 16, .lcn = 200, .length = 10},     {.vcn = 26, .lcn = 300, .length = 6},
      {.vcn = 32, .length = 18, .sparse = true}, {.vcn = 50, .lcn = 400, .length = 2},
      {.vcn = 52, .length = 12, .sparse = true}, {.vcn = 64, .lcn = 500, .length = 2}};
  const auto unit = [&](std::uint64_t vcn) { return DescribeCompressionUnit(runs, vcn, 16); };
  EXPECT_EQ(unit(0).kind, CompressionUnitKind::Compressed);
  EXPECT_EQ(unit(0).stretches.size(), 1u);
  EXPECT_EQ(unit(0).stretches[0].clusters, 3u);
  EXPECT_EQ(unit(16).kind, CompressionUnitKind::Stored);
  ASSERT_EQ(unit(16).stretches.size(), 2u);
  EXPECT_EQ(unit(16).stretches[1].lcn, 300u);
  EXPECT_EQ(unit(32).kind, CompressionUnitKind::Zeros);
  EXPECT_EQ(unit(48).kind, CompressionUnitKind::Damaged) << "clusters after a hole";
  EXPECT_EQ(unit(64).kind, CompressionUnitKind::Compressed) << "the run list ends in the unit";
  EXPECT_EQ(unit(80).kind, CompressionUnitKind::Zeros);
  // A unit that starts inside a run.
  const auto inside = DescribeCompressionUnit(runs, 20, 8);
  ASSERT_EQ(inside.stretches.size(), 2u);
  EXPECT_EQ(inside.stretches[0].lcn, 204u);
  EXPECT_EQ(inside.kind, CompressionUnitKind::Stored);
}

}  // namespace
}  // namespace orvanta
