#pragma once
// The condition of each deleted file: whether the clusters its data would be saved from are still
// free on the volume, or have since been given to other files. Worked out from the volume's own
// allocation state only (the FAT, the exFAT allocation bitmap, NTFS's $Bitmap, and the file's own
// record), read once per volume after a search or a log load; the data itself is not read again.
//
// Free clusters may still have been written and freed again since; allocation cannot tell, so
// "whole" means "nothing on the volume holds these clusters now", not a checksum.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "fs/EntrySink.h"
#include "fs/FatChain.h"
#include "fs/VolumeParams.h"
#include "storage/SectorReader.h"

namespace orvanta {

struct SearchSession;

// "whole", "partly overwritten", "overwritten", "unknown".
std::string_view ConditionText(FileCondition condition);
// The worse of two conditions, for a folder's summary (unknown ranks below overwritten).
FileCondition WorseCondition(FileCondition a, FileCondition b);

// A stretch of consecutive clusters of a file.
struct ClusterRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

// Which clusters of one volume are in use. Built once from the volume's table; no larger than
// the volume's cluster count.
class AllocationMap {
 public:
  // FAT16/FAT32: a cluster is in use when its FAT entry is not 0. `volumeEnd` is the first sector
  // past the volume.
  static AllocationMap ReadFat(SectorReader& reader, FsKind fs, const VolumeParams& params,
                               std::uint64_t volumeEnd, std::stop_token stop = {});
  // exFAT: the allocation bitmap named by the root directory. `partitionStart` is the volume's
  // first sector; `volumeEnd` the first sector past it.
  static AllocationMap ReadExfat(SectorReader& reader, const VolumeParams& params,
                                 std::uint64_t partitionStart, std::uint64_t volumeEnd);
  // NTFS: the $DATA of $Bitmap (MFT record 6), read through `readRecord`.
  static AllocationMap ReadNtfs(SectorReader& reader, const VolumeParams& params,
                                std::uint64_t volumeSectors,
                                const std::vector<std::uint8_t>& bitmapRecord);
  // A map built from known bits (tests): cluster `firstCluster + i` is in use when bits[i].
  static AllocationMap FromBits(std::uint64_t firstCluster, const std::vector<bool>& bits);

  bool Known() const { return known_; }
  // Clusters outside the volume hold none of its data: they count as taken.
  bool InUse(std::uint64_t cluster) const;
  // The condition of a file whose data would be read from `ranges`, in file order.
  FileCondition ConditionOf(std::span<const ClusterRange> ranges) const;

 private:
  // Kept as the volumes keep it: one bit per cluster, the lowest bit of each byte first.
  void Resize(std::uint64_t clusters);
  void Set(std::uint64_t index, bool inUse);

  bool known_ = false;
  std::uint64_t firstCluster_ = 0;
  std::uint64_t count_ = 0;  // clusters the map covers
  std::vector<std::uint8_t> bits_;
};

// FAT16/FAT32: the clusters a deleted file is saved from when none of them is in use: `size`
// bytes' worth of consecutive clusters from its first one. (Saving passes over clusters of live
// files; whether the file was written around them or they were taken after it was deleted
// cannot be told, so a file with such clusters in its stretch is not "whole".)
FileCondition FatDeletedCondition(const AllocationMap& map, const VolumeParams& params,
                                  std::uint32_t firstCluster, std::uint64_t size);

// exFAT: the clusters saving reads for a file, along its FAT chain when the entry uses one and
// the chain ends where the size says, else consecutive from its first cluster.
std::vector<ClusterRange> ExfatFileClusters(SectorReader& reader, const ExfatFatLocation& fat,
                                            const VolumeParams& params, std::uint32_t firstCluster,
                                            std::uint64_t size, bool noFatChain);

// NTFS: the clusters of a file record's unnamed $DATA (extension records read through
// `readRecord`, an NtfsRecordReader), sparse runs left out; empty when the data lies in the record
// itself, nothing when the stream cannot be read.
std::optional<std::vector<ClusterRange>> NtfsDataClusters(
    SectorReader& reader, const VolumeParams& params, ByteSpan record,
    const std::function<bool(std::uint64_t, std::vector<std::uint8_t>&)>& readRecord);

// Works out the condition of every deleted file of a finished search or a loaded log: NTFS and
// exFAT files of the file table get theirs at once; the allocation of the FAT volumes is kept
// for the folder listing, which reads FAT files from their folders. Reads each volume's table
// once.
void AssessDeletedFiles(SearchSession& session, std::stop_token stop = {});

// The condition of a deleted FAT file of the volume whose parameters are `params`; unknown
// when that volume's allocation was not read.
FileCondition FatFileCondition(const SearchSession& session, const VolumeParams& params,
                               std::uint32_t firstCluster, std::uint64_t size);

}  // namespace orvanta
