#pragma once
// Partition tables (MBR with its extended chain, GPT), file-system names and size texts.
#include <cstdint>
#include <string>
#include <vector>

#include "base/Trace.h"
#include "fs/VolumeParams.h"
#include "storage/SectorReader.h"

namespace orvanta {

struct PartitionInfo {
  std::uint64_t startSector = 0;
  // MBR and extended entries: the sector after the partition; GPT entries: its last sector.
  std::uint64_t endSector = 0;
  std::int32_t index = 0;
  VolumeParams params;  // FAT16/FAT32 partitions of an MBR table, when the geometry was found
  // As listed and shown: "FAT16", "FAT32", "NTFS", "exFAT", or the name the system gives a file
  // system the engine does not read (FsKindOf turns it into the engine's kind).
  std::string fsName;
  std::string label;     // "Partition - 2 ( NTFS )"
  bool logical = false;  // a logical drive of the extended chain
  bool gpt = false;

  // The search range of this partition: its file system and its sectors.
  CurrentPartition SearchRange(std::string modeName = {}) const {
    return {.fs = FsKindOf(fsName),
            .modeName = std::move(modeName),
            .startSector = startSector,
            .endSector = endSector,
            .baseStartSector = startSector};
  }
};

// A disk lists at most this many partitions. A full GPT array (128 entries) fits; an extended
// chain longer than the rest is cut here so that a crafted table cannot grow the list without end.
constexpr std::size_t kMaxPartitionsPerDisk = 256;

struct DiskPartitionTable {
  std::vector<PartitionInfo> partitions;
  std::size_t count() const { return partitions.size(); }
};

struct PartitionListingOptions {
  // Stop at the first listed volume and make it the current partition (the caller only wants
  // the first volume of the source).
  bool firstVolumeOnly = false;
  CurrentPartition* current = nullptr;  // receives the partitions the listing works on
  TraceSink trace;
};

// Appends the partitions of the source's table to `table`.
void ReadPartitionTable(SectorReader& reader, std::uint64_t diskSectors, DiskPartitionTable& table,
                        const PartitionListingOptions& options);
void ReadGptPartitions(SectorReader& reader, DiskPartitionTable& table,
                       const PartitionListingOptions& options);

// The partitions of a source; a source without a table whose sector 0 holds a boot sector (a
// superfloppy or a volume image) is listed as one volume starting at sector 0.
DiskPartitionTable ListSourcePartitions(SectorReader& reader,
                                        const PartitionListingOptions& options);

FsKind NormaliseFsName(std::string_view text);
// The listed name of a partition's file system, else a guess from the range's size ("Unknown",
// "FAT32" or "NTFS").
std::string GuessFsName(const DiskPartitionTable& table, std::uint64_t start, std::uint64_t end,
                        std::int32_t partitionIndex);
std::string FormatSize(std::uint64_t bytes);

// Where a Basic Search of a whole disk begins, and with which file system.
CurrentPartition ChooseWholeDiskStart(const DiskPartitionTable& table, std::uint64_t totalSectors,
                                      const TraceSink& trace);

}  // namespace orvanta
