#pragma once
// NTFS compression: LZNT1, the only method NTFS writes, and the compression units of a
// compressed attribute. A compressed stream is cut into units of 2^n clusters (16 clusters of at
// most 4 KiB each); a unit is stored as it is when all its clusters are allocated, compressed
// when only its first clusters are (the rest are sparse), and all zeros when none is.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/Bytes.h"
#include "fs/NtfsRecord.h"

namespace orvanta {

// LZNT1 decodes to chunks of 4 KiB.
constexpr std::size_t kLznt1ChunkBytes = 4096;
// The largest compression unit read: 16 clusters of 4 KiB, what NTFS uses; anything larger is
// not NTFS compression and would let one on-disk byte decide a large buffer.
constexpr std::size_t kNtfsMaxCompressionUnitBytes = 64 * 1024;

// Decompresses one compression unit: `input` holds the unit's stored clusters, `output` is the
// unit's whole size. Chunks are decoded until a zero chunk header, the end of the input or a
// full output; whatever no chunk reached is zeros, as is the tail of a chunk that decodes to
// less than 4 KiB. False when a chunk cannot be decoded (it runs past the input, its signature
// is wrong, a back-reference reaches before the chunk or its output passes 4 KiB): the chunks
// before it are kept and everything from it on is zeros.
bool DecompressLznt1(ByteSpan input, std::span<std::uint8_t> output);

// How one compression unit is stored.
enum class CompressionUnitKind {
  Zeros,       // no cluster allocated
  Stored,      // every cluster allocated: the bytes as they are
  Compressed,  // the first clusters allocated, the rest sparse: LZNT1
  Damaged,     // allocated clusters after a sparse one: no NTFS writer leaves that
};

// A stretch of a unit's allocated clusters on the volume, in the unit's order.
struct ClusterStretch {
  std::uint64_t lcn = 0;
  std::uint64_t clusters = 0;
};

struct CompressionUnit {
  CompressionUnitKind kind = CompressionUnitKind::Zeros;
  std::vector<ClusterStretch> stretches;  // Stored and Compressed units
};

// The unit that begins at virtual cluster `firstVcn` and spans `unitClusters`, from a run list
// sorted by VCN (clusters no run covers count as sparse).
CompressionUnit DescribeCompressionUnit(const std::vector<NtfsRun>& runs, std::uint64_t firstVcn,
                                        std::uint64_t unitClusters);

}  // namespace orvanta
