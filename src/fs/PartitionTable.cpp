/*
 * Lists the volumes of a disk through a SectorReader. It reads the MBR, names each primary entry's
 * file system from its boot sector (or an exFAT backup boot region) and falls back to the table
 * type byte, then follows an extended chain of boot records; a primary whose first sector begins
 * with "EFI" hands the listing to the GPT entry array instead. Each recognised volume passes
 * through Append, which numbers and labels it, caps the list, computes FAT parameters and may
 * update options.current. ListSourcePartitions treats the whole disk as one volume when no table
 * yields anything, and the remaining helpers turn names and sizes into text or pick a start sector
 * for whole-disk work.
 */
#include "fs/PartitionTable.h"

#include <array>
#include <optional>
#include <set>

#include "base/Bytes.h"
#include "base/Text.h"

namespace orvanta {
namespace {

using Sector = std::array<std::uint8_t, kSectorSize>;

constexpr std::size_t kMbrEntriesOffset = 446;
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::uint64_t kMinPrimaryTailSectors =
    0x6000;  // a primary this close to the end is bogus
// Both bounds are inclusive, so 32 sectors are read, each holding kSectorSize / kGptEntrySize
// entries.
constexpr std::uint64_t kGptEntryArrayFirst = 2, kGptEntryArrayLast = 33;
constexpr std::size_t kGptEntrySize = 128;
// Microsoft reserved partition {E3C9E316-0B5C-4DB8-817D-F92DF00215AE} as stored on disk.
constexpr std::array<std::uint8_t, 16> kMsReservedType = {
    0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D, 0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
// Extended boot records visited in one chain; also bounds a chain that never repeats.
constexpr std::size_t kMaxExtendedRecords = kMaxPartitionsPerDisk;

struct MbrEntry {
  std::uint8_t type;
  std::uint32_t start, sectors;
};

// i counts from 0: entry 2 sits at 446 + 32 = 478, with its type at 482, its start at 486 and its
// count at 490.
MbrEntry EntryAt(const Sector& s, int i) {
  const std::size_t at = kMbrEntriesOffset + static_cast<std::size_t>(i) * kMbrEntrySize;
  return {U8(s, at + 4), U32(s, at + 8), U32(s, at + 12)};
}

// Only these two type bytes are followed as containers; any other type is examined as a volume.
bool IsExtendedType(std::uint8_t type) {
  return type == 0x05 || type == 0x0F;
}

// File system of a partition without a boot-sector signature, by its table type byte.
FsKind FsFromType(std::uint8_t type, const Sector& first, bool logical) {
  // Only reached when the boot sector named nothing. Type 0x01 counts as FAT16 only inside an
  // extended chain, and 0x07 becomes exFAT when "EXFAT" appears at byte 3 of the first sector,
  // otherwise NTFS.
  switch (type) {
    case 0x01:
      return logical ? FsKind::Fat16 : FsKind::Unknown;
    case 0x04:
    case 0x06:
    case 0x0E:
      return FsKind::Fat16;
    case 0x0B:
    case 0x0C:
      return FsKind::Fat32;
    case 0x07:
      return HasText(first, 3, "EXFAT") ? FsKind::Exfat : FsKind::Ntfs;
    default:
      return FsKind::Unknown;
  }
}

// Zero-filling first means a failed read leaves an all-zero sector, which most callers do not
// check and simply treat as unrecognised.
bool Read(SectorReader& reader, std::uint64_t lba, Sector& out) {
  out.fill(0);
  return reader.ReadSectors(1, lba, out, false);
}

// The file system a volume's boot sector names; an exFAT volume whose main boot sector is gone is
// still known by its backup boot region, 12 of its sectors (512 to 4096 bytes) further on.
FsKind VolumeFs(SectorReader& reader, std::uint64_t start, const Sector& first) {
  const FsKind fs = BootSignatureFs(first);
  if (fs != FsKind::Unknown) return fs;
  // unit takes 1, 2, 4 and 8, so the backup is sought 12, 24, 48 and 96 sectors on; a candidate
  // counts only if its own fields are valid and its Unit() equals the stride it was found at.
  for (std::uint64_t unit = 1; unit <= 8; unit *= 2) {
    Sector backup{};
    if (Read(reader, start + 12 * unit, backup) && BootSignatureFs(backup) == FsKind::Exfat &&
        ReadExfatBootFields(backup).ShiftsValid() && ReadExfatBootFields(backup).Unit() == unit)
      return FsKind::Exfat;
  }
  return FsKind::Unknown;
}

// Appends one recognised partition; false when the table is full.
bool Append(SectorReader& reader, DiskPartitionTable& table, const PartitionListingOptions& options,
            PartitionInfo info) {
  // A false return makes every caller stop its walk.
  if (table.partitions.size() >= kMaxPartitionsPerDisk) {
    TraceText(options.trace, "Partition list is full; further partitions are not listed");
    return false;
  }
  // index is 0-based, the label 1-based: the third volume gets index 2 and "Partition - 3 ( <fs
  // name> )".
  info.index = static_cast<std::int32_t>(table.partitions.size());
  info.label = Format("Partition - %d ( %s )", info.index + 1, info.fsName.c_str());
  // Only MBR FAT16/FAT32 volumes get parameters; options.current is overwritten by each such
  // volume whether or not ComputeVolumeParams succeeds, so it ends at the last one appended.
  if (!info.gpt && IsFat1632(FsKindOf(info.fsName))) {
    CurrentPartition part;
    part.fs = FsKindOf(info.fsName);
    part.startSector = info.startSector;
    part.endSector = info.endSector;
    VolumeState volume;
    if (ComputeVolumeParams(reader, part, volume, {.trace = options.trace}))
      info.params = volume.params;
    if (options.current) {
      options.current->fs = part.fs;
      options.current->startSector = part.startSector;
      options.current->endSector = part.endSector;
    }
  }
  table.partitions.push_back(std::move(info));
  return true;
}

void MakeCurrent(const PartitionInfo& info, const PartitionListingOptions& options) {
  if (!options.current) return;
  options.current->fs = FsKindOf(info.fsName);
  options.current->startSector = info.startSector;
  options.current->endSector = info.endSector;
}

void WalkExtendedChain(SectorReader& reader, std::uint64_t diskSectors, std::uint64_t base,
                       DiskPartitionTable& table, const PartitionListingOptions& options) {
  // Remembers every boot record read so a link pointing back to an earlier one ends the walk
  // instead of looping.
  std::set<std::uint64_t> visited;
  // Link entries hold the next record's start relative to base, while volume entries are relative
  // to their own record: with base 2048 and a link of 1000000 the next record is at 1002048, and a
  // volume entry of 63 there starts at 1002111.
  std::uint64_t offset = 0;
  while (true) {
    const std::uint64_t record = base + offset;
    if (!visited.insert(record).second) {
      TraceText(options.trace, Format("Loop in extended partition chain at sector %llu",
                                      static_cast<unsigned long long>(record)));
      return;
    }
    // The check follows the insertion, so at most kMaxExtendedRecords records are ever read.
    if (visited.size() > kMaxExtendedRecords) return;
    Sector ebr{};
    Read(reader, record, ebr);
    bool linked = false;
    // Only the first two entries of each record are used; if both are links, the later one wins.
    for (int i = 0; i < 2; ++i) {
      const MbrEntry e = EntryAt(ebr, i);
      if (e.start > diskSectors || e.type == 0 || e.sectors == 0) continue;
      if (IsExtendedType(e.type)) {
        offset = e.start;
        linked = true;
        continue;
      }
      Sector first{};
      const std::uint64_t start = record + e.start;
      Read(reader, start, first);
      FsKind fs = VolumeFs(reader, start, first);
      if (fs == FsKind::Unknown) fs = FsFromType(e.type, first, true);
      if (fs == FsKind::Unknown) continue;
      if (!Append(reader, table, options,
                  {.startSector = start,
                   .endSector = start + e.sectors,
                   .fsName = std::string(FsKindText(fs)),
                   .logical = true}))
        return;
    }
    // A record without a link ends the chain, including an all-zero record left by a failed read.
    if (!linked) return;
  }
}

}  // namespace

void ReadPartitionTable(SectorReader& reader, std::uint64_t diskSectors, DiskPartitionTable& table,
                        const PartitionListingOptions& options) {
  Sector mbr{};
  Read(reader, 0, mbr);
  // Either half of the 0x55 0xAA signature is accepted.
  if (mbr[510] != 0x55 && mbr[511] != 0xAA) return;
  bool haveExtended = false;
  std::uint64_t extendedBase = 0;
  for (int i = 0; i < 4; ++i) {
    const MbrEntry e = EntryAt(mbr, i);
    if (e.type == 0 || e.sectors == 0) continue;
    // This breaks rather than skips: on a 100000-sector disk an entry at 80000 leaves 20000
    // sectors, under 0x6000 (24576), and stops all later primaries; an extended entry seen earlier
    // is still walked.
    if (e.start > diskSectors || diskSectors - e.start < kMinPrimaryTailSectors) break;
    Sector first{};
    Read(reader, e.start, first);
    FsKind fs = VolumeFs(reader, e.start, first);
    // GPT takes over and the MBR scan stops.
    if (fs == FsKind::Unknown && HasText(first, 0, "EFI")) {
      ReadGptPartitions(reader, table, options);
      break;
    }
    // Extended entries are taken only when the boot sector names nothing, and only the last one's
    // start is kept.
    if (fs == FsKind::Unknown) {
      if (IsExtendedType(e.type)) {
        haveExtended = true;
        extendedBase = e.start;
        continue;
      }
      fs = FsFromType(e.type, first, false);
      if (fs == FsKind::Unknown) continue;
    }
    // The start is widened before adding, so start + sectors cannot wrap at 32 bits.
    PartitionInfo info{.startSector = e.start,
                       .endSector = std::uint64_t{e.start} + e.sectors,
                       .fsName = std::string(FsKindText(fs))};
    if (!Append(reader, table, options, info)) return;
    // Points options.current at the first listed volume and stops scanning primaries.
    if (options.firstVolumeOnly) {
      MakeCurrent(table.partitions.back(), options);
      break;
    }
  }
  if (haveExtended) WalkExtendedChain(reader, diskSectors, extendedBase, table, options);
}

void ReadGptPartitions(SectorReader& reader, DiskPartitionTable& table,
                       const PartitionListingOptions& options) {
  for (std::uint64_t lba = kGptEntryArrayFirst; lba <= kGptEntryArrayLast; ++lba) {
    Sector entries{};
    Read(reader, lba, entries);
    // Microsoft reserved entries are skipped before the empty test; an entry whose last LBA is 0
    // ends the whole listing. The first and last LBAs sit at bytes 32 and 40.
    for (std::size_t at = 0; at < kSectorSize; at += kGptEntrySize) {
      const ByteSpan entry(entries.data() + at, kGptEntrySize);
      if (std::equal(kMsReservedType.begin(), kMsReservedType.end(), entry.begin())) continue;
      const std::uint64_t first = U64(entry, 32), last = U64(entry, 40);
      if (last == 0) return;  // the first empty entry ends the list
      Sector boot{};
      Read(reader, first, boot);
      const FsKind fs = VolumeFs(reader, first, boot);
      // No type-GUID fallback: an entry is listed only when its boot sector names a file system.
      if (fs == FsKind::Unknown) continue;
      if (!Append(reader, table, options,
                  {.startSector = first,
                   .endSector = last,
                   .fsName = std::string(FsKindText(fs)),
                   .gpt = true}))
        return;
      if (options.firstVolumeOnly) {
        MakeCurrent(table.partitions.back(), options);
        return;
      }
    }
  }
}

DiskPartitionTable ListSourcePartitions(SectorReader& reader,
                                        const PartitionListingOptions& options) {
  DiskPartitionTable table;
  const std::uint64_t sectors = reader.SizeSectors();
  ReadPartitionTable(reader, sectors, table, options);
  // With no table entries, sector 0 is tried as a volume covering the whole disk.
  if (table.partitions.empty()) {
    Sector boot{};
    Read(reader, 0, boot);
    const FsKind fs = VolumeFs(reader, 0, boot);
    if (fs != FsKind::Unknown)
      Append(reader, table, options,
             {.startSector = 0, .endSector = sectors, .fsName = std::string(FsKindText(fs))});
  }
  return table;
}

// Matching is case-sensitive and ordered: a "FAT16" substring or exactly "FAT" gives FAT16, and
// "exFAT" reaches its own test because it contains neither "FAT16" nor "FAT32".
FsKind NormaliseFsName(std::string_view text) {
  const std::string t = Trim(text);
  if (t.find("FAT16") != std::string::npos || t == "FAT") return FsKind::Fat16;
  if (t.find("FAT32") != std::string::npos) return FsKind::Fat32;
  if (t.find("NTFS") != std::string::npos) return FsKind::Ntfs;
  if (t.find("exFAT") != std::string::npos) return FsKind::Exfat;
  return FsKind::Unknown;
}

// A non-empty name at the index wins; otherwise the sector count decides: under 2048 Unknown,
// under 35 * 2^21 = 73,400,320 FAT32, else NTFS.
std::string GuessFsName(const DiskPartitionTable& table, std::uint64_t start, std::uint64_t end,
                        std::int32_t partitionIndex) {
  if (partitionIndex >= 0 && static_cast<std::size_t>(partitionIndex) < table.partitions.size()) {
    const std::string named =
        Trim(table.partitions[static_cast<std::size_t>(partitionIndex)].fsName);
    if (!named.empty()) return named;
  }
  const std::uint64_t sectors = end > start ? end - start : 0;
  if (sectors < 2048) return std::string(FsKindText(FsKind::Unknown));
  if (sectors < 35ull * (1ull << 21)) return std::string(FsKindText(FsKind::Fat32));
  return std::string(FsKindText(FsKind::Ntfs));
}

std::string FormatSize(std::uint64_t v) {
  if (v < 1024) return Format("%u Byte", static_cast<unsigned>(v));
  // Each pass prints v / 1024 in the current letter while v stays under 1048576, otherwise rounds
  // v down to that unit: 1536 gives "  1.50 KB", and 1572864 becomes 1536 and prints "  1.50 MB".
  for (char unit : std::string_view("KMGTPEZY")) {
    if (v < 1048576) return Format("%6.2f %cB", static_cast<double>(v) / 1024.0, unit);
    v = v / 1024 + (v % 1024 >= 512 ? 1 : 0);  // round to the nearest unit without overflow
  }
  return "Unknown Size";
}

CurrentPartition ChooseWholeDiskStart(const DiskPartitionTable& table, std::uint64_t total,
                                      const TraceSink& trace) {
  CurrentPartition choice;
  choice.endSector = total;
  choice.totalSectors = total;
  const auto& parts = table.partitions;
  if (parts.empty() || total == 0) {
    choice.fs = FsKindOf(GuessFsName(table, 63, total, 0));
    return choice;
  }
  const std::uint64_t lastEnd = parts.back().endSector;
  // The first partition's end as a whole percentage of the disk; total is nonzero here because
  // that case returned above. Ending at 1,000,000 of 40,000,000 sectors gives 2.
  const std::uint64_t p = parts.front().endSector * 100 / total;
  TraceText(trace, Format("last_part_end_sec : %llu", static_cast<unsigned long long>(lastEnd)));
  TraceText(trace,
            Format("FIRST PART Percent Diffrence : %llu", static_cast<unsigned long long>(p)));
  if (lastEnd > total)
    TraceText(trace, "ok part end sec greater than main disk sector");
  else
    TraceText(trace, Format("Percent Diffrence : %llu",
                            static_cast<unsigned long long>(lastEnd * 100 / total)));

  choice.startSector = parts.front().startSector;
  if (parts.size() == 1) {
    choice.fs = NormaliseFsName(parts.front().fsName);
    return choice;
  }
  // Starts from the first partition's kind and is cleared by any partition that differs; once
  // cleared it stays cleared, so the kind is kept only when all agree.
  std::optional<FsKind> common = NormaliseFsName(parts.front().fsName);
  for (const auto& part : parts)
    if (NormaliseFsName(part.fsName) != common) common.reset();
  choice.fs = common ? *common : FsKindOf(GuessFsName(table, 63, total, 0));
  // A first partition under 5 % of the disk is a small utility partition: start at the second.
  if (p < 5) {
    choice.startSector = parts[1].startSector;
    choice.fs = FsKindOf(GuessFsName(table, parts[1].startSector, total, 1));
  }
  return choice;
}

}  // namespace orvanta
