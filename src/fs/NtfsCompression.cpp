#include "fs/NtfsCompression.h"

#include <algorithm>
#include <optional>

namespace orvanta {
namespace {

// Chunk header: bit 15 compressed, bits 12-14 the signature 3, bits 0-11 the body size - 1.
constexpr std::uint16_t kChunkCompressed = 0x8000;
constexpr std::uint16_t kChunkSignature = 0x3000;
constexpr std::uint16_t kChunkSignatureMask = 0x7000;
constexpr std::uint16_t kChunkSizeMask = 0x0FFF;
constexpr std::size_t kChunkHeaderBytes = 2;
constexpr std::size_t kMinMatch = 3;

// Decodes one compressed chunk into `out` (at most 4 KiB); the bytes produced, or nothing when
// the chunk is damaged.
std::optional<std::size_t> DecodeChunk(ByteSpan chunk, std::span<std::uint8_t> out) {
  std::size_t in = 0, at = 0;
  while (in < chunk.size()) {
    std::uint8_t flags = chunk[in++];
    for (int token = 0; token < 8 && in < chunk.size(); ++token, flags >>= 1) {
      if ((flags & 1) == 0) {  // a literal byte
        if (at >= out.size()) return std::nullopt;
        out[at++] = chunk[in++];
        continue;
      }
      // A back-reference: the more output the chunk has, the more bits the offset takes.
      if (chunk.size() - in < 2 || at == 0) return std::nullopt;
      const std::uint16_t pair = U16(chunk, in);
      in += 2;
      unsigned lengthBits = 12;
      for (std::size_t p = at - 1; p >= 0x10; p >>= 1) --lengthBits;
      const std::size_t offset = (std::size_t{pair} >> lengthBits) + 1;
      const std::size_t length = (pair & ((1u << lengthBits) - 1)) + kMinMatch;
      if (offset > at || length > out.size() - at) return std::nullopt;
      // Byte by byte: a reference may overlap what it produces (a run of one pattern).
      for (std::size_t k = 0; k < length; ++k, ++at) out[at] = out[at - offset];
    }
  }
  return at;
}

}  // namespace

bool DecompressLznt1(ByteSpan input, std::span<std::uint8_t> output) {
  std::size_t in = 0, at = 0;
  bool ok = true;
  while (at < output.size() && input.size() - in >= kChunkHeaderBytes) {
    const std::uint16_t header = U16(input, in);
    if (header == 0) break;  // the end of the unit's data
    const std::size_t body = static_cast<std::size_t>(header & kChunkSizeMask) + 1;
    in += kChunkHeaderBytes;
    const std::span<std::uint8_t> chunkOut =
        output.subspan(at, std::min(kLznt1ChunkBytes, output.size() - at));
    std::optional<std::size_t> produced;
    if ((header & kChunkSignatureMask) == kChunkSignature && body <= input.size() - in) {
      const ByteSpan chunk = input.subspan(in, body);
      if (header & kChunkCompressed) {
        produced = DecodeChunk(chunk, chunkOut);
      } else if (body <= chunkOut.size()) {
        std::copy(chunk.begin(), chunk.end(), chunkOut.begin());
        produced = body;
      }
    }
    if (!produced) {
      ok = false;
      break;
    }
    std::fill(chunkOut.begin() + static_cast<std::ptrdiff_t>(*produced), chunkOut.end(), 0);
    in += body;
    at += chunkOut.size();
  }
  std::fill(output.begin() + static_cast<std::ptrdiff_t>(at), output.end(), 0);
  return ok;
}

CompressionUnit DescribeCompressionUnit(const std::vector<NtfsRun>& runs, std::uint64_t firstVcn,
                                        std::uint64_t unitClusters) {
  CompressionUnit unit;
  const std::uint64_t endVcn = firstVcn + unitClusters;
  // The first run that ends after the unit's start.
  auto it = std::upper_bound(runs.begin(), runs.end(), firstVcn,
                             [](std::uint64_t vcn, const NtfsRun& r) { return vcn < r.vcn; });
  if (it != runs.begin() && std::prev(it)->vcn + std::prev(it)->length > firstVcn) --it;
  std::uint64_t allocated = 0, vcn = firstVcn;
  bool holeSeen = false;
  for (; it != runs.end() && it->vcn < endVcn; ++it) {
    const std::uint64_t from = std::max(it->vcn, vcn);
    const std::uint64_t to = std::min(it->vcn + it->length, endVcn);
    if (from >= to) continue;
    if (from > vcn) holeSeen = true;  // clusters no run covers
    vcn = to;
    if (it->sparse) {
      holeSeen = true;
      continue;
    }
    if (holeSeen) {
      unit.kind = CompressionUnitKind::Damaged;
      unit.stretches.clear();
      return unit;
    }
    const std::uint64_t lcn = it->lcn + (from - it->vcn);
    if (!unit.stretches.empty() &&
        unit.stretches.back().lcn + unit.stretches.back().clusters == lcn) {
      unit.stretches.back().clusters += to - from;
    } else {
      unit.stretches.push_back({.lcn = lcn, .clusters = to - from});
    }
    allocated += to - from;
  }
  if (allocated == 0)
    unit.kind = CompressionUnitKind::Zeros;
  else if (allocated == unitClusters)
    unit.kind = CompressionUnitKind::Stored;
  else
    unit.kind = CompressionUnitKind::Compressed;
  return unit;
}

}  // namespace orvanta
