// Feeds arbitrary bytes to the carving end rules. Layout: byte 0 picks the rule (every rule in
// turn), byte 1 cuts the limit (0: the whole input, else input size * byte / 256), the rest is the
// candidate file. Every verdict must lie within the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "scan/FileEnds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  if (size < 2) return 0;
  constexpr int kRules = static_cast<int>(kLastEndRule);
  const auto rule = static_cast<EndRule>(1 + data[0] % kRules);
  std::vector<std::uint8_t> bytes(data + 2, data + size);
  const std::uint64_t limit = data[1] == 0 ? bytes.size() : bytes.size() * data[1] / 256;
  MemoryBlockSource source(std::move(bytes));
  FileBytes view(source, 0, limit);
  const FileEnd end = FindFileEnd(rule, view);
  if (end.check == EndCheck::Whole && end.length > limit) std::abort();
  return 0;
}
