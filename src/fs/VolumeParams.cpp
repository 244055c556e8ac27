#include "fs/VolumeParams.h"

#include <array>
#include <optional>
#include <vector>

#include "base/Bytes.h"
#include "base/ScanObserver.h"
#include "base/Text.h"

namespace orvanta {
namespace {

using Sector = std::array<std::uint8_t, kSectorSize>;

constexpr std::uint8_t kMediaDescriptorFixed = 0xF8;  // first byte of every FAT on fixed media
constexpr std::uint32_t kFat32BackupBootOffset = 6;
constexpr std::uint32_t kParamSearchBlockSectors = 512;

bool ReadOne(SectorReader& reader, std::uint64_t lba, Sector& out) {
  out.fill(0);
  return reader.ReadSectors(1, lba, out);
}

std::uint8_t FirstByteAt(SectorReader& reader, std::uint64_t lba) {
  Sector s{};
  ReadOne(reader, lba, s);
  return s[0];
}

struct FatFields {
  std::uint32_t spf, reserved, spc, root;
};

FatFields Fat32Fields(const Sector& b) {
  return {U32(b, bpb::kSectorsPerFat32), U16(b, bpb::kReservedSectors),
          U8(b, bpb::kSectorsPerCluster), U32(b, bpb::kRootCluster32)};
}

// FAT32 layout from the fields in hand; false when the fields cannot describe a volume.
bool FillFat32(VolumeParams& p, std::uint64_t start, const FatFields& f) {
  if (!IsFatClusterSectors(f.spc) || f.spf == 0) return false;
  const std::uint64_t dataStart = start + f.reserved + 2ull * f.spf;
  if (dataStart < 2ull * f.spc) return false;
  p.SPF = f.spf;
  p.SPC = f.spc;
  p.RootSec = 0;
  p.RootStartSec = f.root;
  p.ReserveSecStart = f.reserved;
  p.firstFAT = static_cast<std::uint32_t>(start + f.reserved);
  p.secondFAT = p.firstFAT + p.SPF;
  p.Cluster0Start = dataStart - 2ull * f.spc;
  return true;
}

bool FillFat16(VolumeParams& p, std::uint64_t start, const Sector& b) {
  const std::uint32_t spf = U16(b, bpb::kSectorsPerFat16), spc = U8(b, bpb::kSectorsPerCluster),
                      reserved = U16(b, bpb::kReservedSectors);
  const std::uint32_t rootSec = U16(b, bpb::kRootEntries) / 16;
  if (!IsFatClusterSectors(spc) || spf == 0) return false;
  const std::uint64_t rootStart = start + reserved + 2ull * spf;
  if (rootStart + rootSec < 2ull * spc) return false;
  p.SPF = spf;
  p.SPC = spc;
  p.RootSec = rootSec;
  p.ReserveSecStart = reserved;
  p.firstFAT = static_cast<std::uint32_t>(start + reserved);
  p.secondFAT = p.firstFAT + spf;
  p.RootStartSec = static_cast<std::uint32_t>(rootStart);
  p.Cluster0Start = rootStart + rootSec - 2ull * spc;
  return true;
}

void SaveCopy(VolumeState& volume, FsKind fs) {
  volume.saved.params = volume.params;
  volume.saved.fs = fs;
}

// A volume with fewer clusters than this is FAT12 to every driver, with more FAT32.
constexpr std::uint64_t kFat16MinClusters = 4085, kFat16MaxClusters = 65524;
constexpr std::uint32_t kFat16EntriesPerFatSector = kSectorSize / 2;
// Sub-folders of the root looked at to confirm where the data area lies.
constexpr unsigned kRootFoldersChecked = 4;

// The boot sector's values must describe one volume: its data area and clusters inside the
// volume (and the partition), a FAT16 cluster count, and FATs large enough for the clusters.
bool Fat16FieldsConsistent(const CurrentPartition& part, const Sector& b, const VolumeParams& p) {
  const std::uint64_t total = U16(b, bpb::kTotalSectors16) != 0 ? U16(b, bpb::kTotalSectors16)
                                                                : U32(b, bpb::kTotalSectors32);
  const std::uint64_t dataStart = p.Cluster0Start + 2ull * p.SPC;  // absolute
  const std::uint64_t volumeEnd = part.startSector + total;
  if (total == 0 || dataStart >= volumeEnd) return false;
  if (part.endSector > part.startSector && dataStart >= part.endSector) return false;
  const std::uint64_t clusters = (volumeEnd - dataStart) / p.SPC;
  if (clusters < kFat16MinClusters || clusters > kFat16MaxClusters) return false;
  return std::uint64_t{p.SPF} * kFat16EntriesPerFatSector >= clusters + 2;
}

// The root directory's live sub-folders must begin where the geometry puts their clusters: a
// "." entry naming the folder's own cluster. A root with no such folder cannot tell.
bool RootFoldersWhereExpected(SectorReader& reader, const VolumeParams& p) {
  unsigned checked = 0;
  for (std::uint32_t i = 0; i < p.RootSec && checked < kRootFoldersChecked; ++i) {
    Sector s{};
    if (!ReadOne(reader, std::uint64_t{p.RootStartSec} + i, s)) continue;
    for (std::size_t e = 0; e < kSectorSize && checked < kRootFoldersChecked; e += 32) {
      const std::uint8_t first = s[e];
      if (first == 0) return checked == 0;
      const std::uint8_t attr = s[e + 11];
      if (first == 0xE5 || first == '.' || attr == 0x0F || (attr & 0xD8) != 0x10) continue;
      const std::uint32_t cluster = U16(s, e + 26);
      if (cluster < 2) continue;
      ++checked;
      Sector dir{};
      if (ReadOne(reader, p.Cluster0Start + std::uint64_t{cluster} * p.SPC, dir) &&
          HasText(dir, 0, ".          ") && (dir[11] & 0x10) != 0 && U16(dir, 26) == cluster)
        return true;
    }
  }
  return checked == 0;
}

bool ComputeFat16(SectorReader& reader, const CurrentPartition& part, VolumeState& volume,
                  const TraceSink& trace) {
  Sector boot{};
  ReadOne(reader, part.startSector, boot);
  if (!HasBootSignature(boot)) return false;
  const std::uint64_t fat2 = part.startSector + U16(boot, 14) + U16(boot, 22);
  if (FirstByteAt(reader, fat2) != kMediaDescriptorFixed) return false;
  VolumeParams p = volume.params;
  if (!FillFat16(p, part.startSector, boot)) return false;
  // A boot sector whose values contradict each other or the volume would have every file read
  // from the wrong sectors: it is unusable, and the caller infers the geometry instead.
  if (!Fat16FieldsConsistent(part, boot, p) || !RootFoldersWhereExpected(reader, p)) {
    TraceText(trace, "FAT16 boot sector values are inconsistent");
    return false;
  }
  volume.params = p;
  return true;
}

bool ComputeFat32(SectorReader& reader, CurrentPartition& part, VolumeState& volume,
                  const VolumeParamsContext& ctx, std::uint64_t start, Sector& boot) {
  auto fields = [&](const Sector& b) {
    FatFields f = Fat32Fields(b);
    if (ctx.scanFs == FsKind::Exfat) {
      const std::uint8_t shift = U8(b, 109);
      f.spc = shift < 8 ? (1u << shift) : 0;
      TraceText(ctx.trace, Format("SectorsPerClusterShift = Sectors Per "
                                  "Cluster: 2 to the %02X power is: %d",
                                  shift, static_cast<int>(f.spc)));
    }
    return f;
  };
  FatFields f = fields(boot);
  if (FirstByteAt(reader, start + f.reserved + f.spf) != kMediaDescriptorFixed) {
    Sector backup{};
    ReadOne(reader, start + kFat32BackupBootOffset, backup);
    if (HasText(backup, 82, "FAT32") || HasText(backup, 54, "FAT16")) {
      boot = backup;
    } else if (start > kFat32BackupBootOffset) {
      // The listed start pointed at the backup boot sector: the volume begins 6 sectors earlier.
      start -= kFat32BackupBootOffset;
      part.startSector = start;
      ReadOne(reader, start, boot);
    }
    f = fields(boot);
    if (FirstByteAt(reader, start + f.reserved + f.spf) != kMediaDescriptorFixed) {
      volume.params.SPC = f.spc;
      TraceText(ctx.trace, "return not fat");
      return false;
    }
  }
  return FillFat32(volume.params, start, f);
}

}  // namespace

namespace {

bool ComputeExfat(SectorReader& reader, CurrentPartition& part, VolumeState& volume,
                  const VolumeParamsContext& ctx, std::uint64_t start, const Sector& boot) {
  const auto& t = ctx.trace;
  TraceText(t, "Its a EXFAT Partition");
  const ExfatBootFields fields = ReadExfatBootFields(boot);
  const auto [partitionOffset, volumeLength, fatOffset, fatLength, heapOffset, clusterCount,
              rootCluster, serial, bpsShift, spcShift] = fields;
  TraceText(t, Format("part_offset :: %llu", static_cast<unsigned long long>(partitionOffset)));
  TraceText(t, Format("part_vol_len :: %llu", static_cast<unsigned long long>(volumeLength)));
  TraceText(t, Format("FatOffset :: %lu", static_cast<unsigned long>(fatOffset)));
  TraceText(t, Format("FatLength :: %lu", static_cast<unsigned long>(fatLength)));
  TraceText(t, Format("ClusterHeapOffset :: %lu", static_cast<unsigned long>(heapOffset)));
  TraceText(t, Format("ClusterCount :: %lu", static_cast<unsigned long>(clusterCount)));
  TraceText(t, Format("first_cluster :: %lu", static_cast<unsigned long>(rootCluster)));
  TraceText(t,
            Format("Volume Serial Number (%lu): %08X", static_cast<unsigned long>(serial), serial));
  TraceText(t, Format("FS_Rev_NO :: %lu", static_cast<unsigned long>(U16(boot, 104))));
  TraceText(t, Format("VolumeFlags :: %lu", static_cast<unsigned long>(U16(boot, 106))));
  if (!fields.ShiftsValid()) return false;
  const std::uint32_t bps = 1u << bpsShift, spc = 1u << spcShift;
  TraceText(t, Format("BytesPerSectorShift = Bytes Per Sector: 2 to the %02X power is:  %d",
                      bpsShift, bps));
  TraceText(t, Format("SectorsPerClusterShift = Sectors Per Cluster: 2 to the "
                      "%02X power is: %d",
                      spcShift, spc));
  TraceText(t, Format("Bytes per Cluster (BPS*SPC): %d", bps * spc));
  TraceText(t, Format("NumberOfFats :: %d", U8(boot, 110)));
  TraceText(t, Format("DriveSelect :: %d - (%02X)", U8(boot, 111), U8(boot, 111)));
  TraceText(t, Format("PercentInUse :: %d", U8(boot, 112)));
  if (fatLength == 0 || heapOffset == 0 || rootCluster < 2) return false;

  // The boot sector's PartitionOffset is where the volume sat on the disk it was made on. It
  // is followed only when the volume's boot sector is really there: read through a partition's
  // own device node, or after the disk was imaged elsewhere, it points outside this source.
  if (partitionOffset != 0 && partitionOffset != start) {
    Sector there{};
    if (ReadOne(reader, partitionOffset, there) && HasText(there, 3, "EXFAT") &&
        U32(there, 100) == serial) {
      start = partitionOffset;
      part.startSector = start;
    }
  }
  const std::uint32_t unit = bps / kSectorSize;  // boot-sector values count bps-byte sectors
  auto& p = volume.params;
  p.SPF = fatLength * unit;
  p.SPC = spc * unit;
  p.RootSec = 0;
  p.RootStartSec = rootCluster;
  p.ReserveSecStart = U16(boot, 14);
  p.Cluster0Start = static_cast<std::uint64_t>(heapOffset) * unit;
  p.firstFAT = fatOffset * unit;
  p.secondFAT = p.firstFAT + p.SPF;
  volume.exfat.PartitionByteOffset = start * kSectorSize;
  volume.exfat.FatByteOffset = fatOffset * bps;
  volume.exfat.HeapOffsetClusters = heapOffset / spc;
  TraceText(t, Format("Partition_Offset = %llu (sector = %llu)",
                      static_cast<unsigned long long>(volume.exfat.PartitionByteOffset),
                      static_cast<unsigned long long>(start)));
  SaveCopy(volume, FsKind::Exfat);
  return true;
}

// An exFAT partition whose boot sector lost its "EXFAT" name: approximate values from the FAT
// fields so that the chain reader has something to work with, and report failure.
bool ComputeDamagedExfat(VolumeState& volume, const VolumeParamsContext& ctx, std::uint64_t start,
                         const Sector& boot) {
  auto& p = volume.params;
  if (ctx.scanFs == FsKind::Fat16) {
    FillFat16(p, start, boot);
  } else {
    FillFat32(p, start, Fat32Fields(boot));
  }
  p.RootStartSec = 0;
  if (p.SPC == 0) p.SPC = 1;
  volume.BootSectorDamaged = true;
  volume.exfat.PartitionByteOffset = start * kSectorSize;
  volume.exfat.FatByteOffset = p.firstFAT * kSectorSize;
  SaveCopy(volume, FsKind::Exfat);
  return false;
}

// exFAT keeps its boot region twice: the main one from the volume's first sector and a backup
// 12 sectors (of the volume's own sector size) further on, each ending with a checksum sector.
constexpr std::uint32_t kExfatBackupRegionSectors = 12;
constexpr std::uint32_t kExfatChecksumSector = 11;

enum class ExfatRegion { Unusable, ChecksumWrong, Sound };

// Judges the boot region whose boot sector is at `first`: its boot sector must name EXFAT,
// carry the signature and describe a volume; its checksum sector must agree with sectors 0-10.
ExfatRegion CheckExfatRegion(SectorReader& reader, std::uint64_t first, Sector& boot) {
  ReadOne(reader, first, boot);
  if (!HasBootSignature(boot) || !HasText(boot, 3, "EXFAT")) return ExfatRegion::Unusable;
  const ExfatBootFields f = ReadExfatBootFields(boot);
  if (!f.ShiftsValid() || f.fatLength == 0 || f.heapOffset == 0 || f.rootCluster < 2)
    return ExfatRegion::Unusable;
  const std::size_t bps = std::size_t{kSectorSize} * f.Unit();
  std::vector<std::uint8_t> region(bps * (kExfatChecksumSector + 1));
  if (!reader.ReadSectors(static_cast<std::uint32_t>(region.size() / kSectorSize), first, region))
    return ExfatRegion::ChecksumWrong;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bps * kExfatChecksumSector; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;  // VolumeFlags and PercentInUse change
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  return U32(ByteSpan(region), bps * kExfatChecksumSector) == sum ? ExfatRegion::Sound
                                                                  : ExfatRegion::ChecksumWrong;
}

// The boot sector to take an exFAT volume's geometry from: the main one when its region is
// sound, else the backup's, as Windows does; a region whose only fault is its checksum comes
// after a sound one. Nothing when neither region describes a volume.
std::optional<Sector> ChooseExfatBootSector(SectorReader& reader, std::uint64_t start,
                                            VolumeState& volume, const TraceSink& trace) {
  Sector main{};
  const ExfatRegion mainState = CheckExfatRegion(reader, start, main);
  if (mainState == ExfatRegion::Sound) return main;
  std::optional<Sector> fallback;
  if (mainState == ExfatRegion::ChecksumWrong) fallback = main;
  // The backup's place depends on the sector size, which only the backup itself tells now.
  for (std::uint32_t unit = 1; unit <= 8; unit *= 2) {
    Sector backup{};
    const ExfatRegion state =
        CheckExfatRegion(reader, start + kExfatBackupRegionSectors * unit, backup);
    if (state == ExfatRegion::Unusable || ReadExfatBootFields(backup).Unit() != unit) continue;
    if (state == ExfatRegion::Sound || !fallback) {
      TraceText(trace, "exFAT main boot region unusable: the backup boot region is read");
      volume.usedBackupBootSector = true;
      return backup;
    }
  }
  return fallback;
}

bool ComputeFatFamily(SectorReader& reader, CurrentPartition& part, VolumeState& volume,
                      const VolumeParamsContext& ctx) {
  std::uint64_t start = part.startSector;
  if (ctx.selectedItemKind != "Recognised" && ctx.scanFs != FsKind::Unknown &&
      (ctx.scanFs == FsKind::Exfat || part.fs == FsKind::Exfat)) {
    start = part.baseStartSector;
  }
  if (part.fs == FsKind::Exfat)
    if (const auto boot = ChooseExfatBootSector(reader, start, volume, ctx.trace))
      return ComputeExfat(reader, part, volume, ctx, start, *boot);
  Sector boot{};
  ReadOne(reader, start, boot);
  if (!HasBootSignature(boot)) {
    ReadOne(reader, start + kFat32BackupBootOffset, boot);
    if (!HasBootSignature(boot)) {
      volume.BootSectorDamaged = true;
      return false;
    }
    volume.usedBackupBootSector = true;
  }
  if (part.fs != FsKind::Exfat) return ComputeFat32(reader, part, volume, ctx, start, boot);
  if (HasText(boot, 3, "EXFAT")) return ComputeExfat(reader, part, volume, ctx, start, boot);
  return ComputeDamagedExfat(volume, ctx, start, boot);
}

// NTFS encodes record sizes of a cluster or more as a cluster count, smaller ones as a negative
// power of two in bytes (0xF6 = 1024 bytes = 2 sectors).
std::uint32_t NtfsRecordSectors(std::int8_t value, std::uint32_t spc) {
  if (value >= 0) return static_cast<std::uint32_t>(value) * spc;
  if (value < -30) return 0;
  return (1u << -value) / kSectorSize;
}

bool ComputeNtfs(SectorReader& reader, CurrentPartition& part, VolumeState& volume,
                 const VolumeParamsContext& ctx) {
  const auto& t = ctx.trace;
  const std::uint64_t start = part.startSector;
  // The backup boot sector is the partition's last sector: end - 1 for table entries that
  // store the sector after the partition, end itself for those that store the last sector.
  std::vector<std::uint64_t> backups;
  if (part.endSector > start + 1) backups.push_back(part.endSector - 1);
  if (part.endSector > start) backups.push_back(part.endSector);

  Sector boot{};
  bool fromPrimary = true;
  ReadOne(reader, start, boot);
  if (!HasBootSignature(boot)) {
    bool found = false;
    for (std::uint64_t lba : backups) {
      if (ReadOne(reader, lba, boot) && HasBootSignature(boot) && HasText(boot, 3, "NTFS")) {
        found = true;
        break;
      }
    }
    if (!found) {
      volume.partitionSearchWanted = ctx.bareDiskSelected;
      return false;
    }
    fromPrimary = false;
    volume.usedBackupBootSector = true;
  }
  // Switches to the other copy of the boot sector; false when it holds no boot sector.
  auto readOther = [&]() {
    Sector other{};
    bool ok = false;
    if (fromPrimary) {
      for (std::uint64_t lba : backups)
        if (ReadOne(reader, lba, other) && HasBootSignature(other)) {
          ok = true;
          break;
        }
    } else {
      ok = ReadOne(reader, start, other) && HasBootSignature(other);
    }
    if (!ok) return false;
    boot = other;
    fromPrimary = !fromPrimary;
    volume.usedBackupBootSector = !fromPrimary;
    return true;
  };

  auto& p = volume.params;
  auto clusterAndRecord = [&]() {
    p.SPC = NtfsClusterSectors(boot);
    TraceText(t, Format("SPC = %lu", static_cast<unsigned long>(p.SPC)));
    if (p.SPC == 0) {
      if (!readOther()) return false;
      p.SPC = NtfsClusterSectors(boot);
      TraceText(t, Format("SPC2 = %lu", static_cast<unsigned long>(p.SPC)));
      if (p.SPC == 0) return false;
    }
    const std::uint32_t raw = U32(boot, 64);
    p.mftSize = NtfsRecordSectors(S8(boot, 64), p.SPC);
    TraceText(t, Format("mftSize = %lu", static_cast<unsigned long>(raw)));
    TraceText(t, Format("mftSize = %lu", static_cast<unsigned long>(p.mftSize)));
    return p.mftSize == 2 || p.mftSize == 4 || p.mftSize == 6 || p.mftSize == 8;
  };
  if (!clusterAndRecord()) {
    if (!readOther() || !clusterAndRecord()) return false;
  }

  auto verifiedRecordStart = [&](std::size_t lcnOffset) -> std::uint64_t {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::uint64_t lcn = U64(boot, lcnOffset);
      TraceText(t, Format("mftStart = %lu", static_cast<unsigned long>(lcn)));
      if (lcn <= (UINT64_MAX - start) / p.SPC) {
        const std::uint64_t lba = lcn * p.SPC + start;
        TraceText(t, Format("mftStart = %lu", static_cast<unsigned long>(lba)));
        Sector rec{};
        if (ReadOne(reader, lba, rec) && HasText(rec, 0, "FILE")) return lba;
      }
      const Sector keep = boot;
      const bool keepPrimary = fromPrimary;
      if (attempt == 1 || !readOther() || NtfsClusterSectors(boot) != p.SPC) {
        boot = keep;
        fromPrimary = keepPrimary;
        break;
      }
    }
    return 0;
  };
  p.mftStart = verifiedRecordStart(48);
  p.mftMirrStart = verifiedRecordStart(56);
  if (p.mftStart == 0 && p.mftMirrStart == 0) return false;
  p.indexSize = U8(boot, 68) == 0xF4 ? 8 : NtfsRecordSectors(S8(boot, 68), p.SPC);
  p.Cluster0Start = start;
  return true;
}

}  // namespace

bool ComputeVolumeParams(SectorReader& reader, CurrentPartition& partition, VolumeState& volume,
                         const VolumeParamsContext& context) {
  volume.BootSectorDamaged = false;
  volume.usedBackupBootSector = false;
  volume.partitionSearchWanted = false;
  if (partition.fs == FsKind::Fat16) {
    Sector boot{};
    ReadOne(reader, partition.startSector, boot);
    if (HasText(boot, 82, "FAT32")) partition.fs = FsKind::Fat32;
  }
  if (partition.fs == FsKind::Fat16) return ComputeFat16(reader, partition, volume, context.trace);
  if (partition.fs == FsKind::Fat32 || partition.fs == FsKind::Exfat)
    return ComputeFatFamily(reader, partition, volume, context);
  if (partition.fs == FsKind::Ntfs) return ComputeNtfs(reader, partition, volume, context);
  return false;
}

bool SearchFatParams(SectorReader& reader, const CurrentPartition& partition, VolumeState& volume,
                     ScanObserver* observer, std::stop_token stop) {
  if (!reader.IsDeviceAvailable()) return false;
  const bool fat16 = partition.fs == FsKind::Fat16;
  const std::uint64_t start = partition.startSector, end = partition.endSector;
  auto& p = volume.params;

  // The first FAT starts with the media byte 0xF8 followed by 0xFF.
  p.ReserveSecStart = fat16 ? 1 : 32;
  const std::uint64_t firstProbe = fat16 ? 0 : 30, lastProbe = fat16 ? 9 : 59;
  for (std::uint64_t k = firstProbe; k <= lastProbe; ++k) {
    Sector s{};
    if (ReadOne(reader, start + k, s) && s[0] == 0xF8 && s[1] == 0xFF)
      p.ReserveSecStart = static_cast<std::uint32_t>(k);
  }
  if (fat16) {
    p.RootSec = 32;
  } else {
    p.RootStartSec = 2;
    p.RootSec = 0;
  }
  if (observer)
    observer->Status(Format("/ %llu [ Calculating Partition Parameters ] ...",
                            static_cast<unsigned long long>(end)));

  constexpr std::uint32_t kEntry = 32;
  auto isDirectoryStart = [](ByteSpan s) {
    return HasText(s, 0, ". ") && HasText(s, kEntry, ".. ");
  };
  bool haveReference = false;
  std::int64_t t = 0, r = 0;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kParamSearchBlockSectors) * kSectorSize);
  for (std::uint64_t lba = start; lba < end; lba += kParamSearchBlockSectors) {
    if (stop.stop_requested()) return false;
    const auto count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kParamSearchBlockSectors, end - lba));
    if (observer) observer->Progress(lba, start, end);
    if (!reader.ReadSectors(count, lba, block)) {
      if (!reader.IsDeviceAvailable()) return false;
      continue;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const ByteSpan s(block.data() + static_cast<std::size_t>(i) * kSectorSize, kSectorSize);
      if (!isDirectoryStart(s)) continue;
      const std::uint32_t c = (static_cast<std::uint32_t>(U16(s, 20)) << 16) | U16(s, 26);
      const auto z = static_cast<std::int64_t>(lba + i);
      if (!haveReference) {
        if (c != 0 && c != 1 && c != 0xFFFFFFFF) {
          haveReference = true;
          t = z;
          r = c;
        }
        continue;
      }
      const std::int64_t h = c;
      bool accepted = false;
      if (r > 1 && c != 0xFFFFFFFF && h != r && (z - t) % (h - r) == 0) {
        const std::int64_t s2 = (z - t) / (h - r);
        const bool power = s2 >= 1 && IsFatClusterSectors(static_cast<std::uint64_t>(s2));
        if (z > h && t > h && power && t - r * s2 == z - h * s2) {
          const std::int64_t reservedEnd = static_cast<std::int64_t>(start) + p.ReserveSecStart;
          std::int64_t twoSpf = t - s2 * (r - 2) - reservedEnd;
          if (fat16) twoSpf -= p.RootSec;
          if (twoSpf > 0 && t - r * s2 > 0) {
            accepted = true;
            p.Cluster0Start = static_cast<std::uint64_t>(t - r * s2);
            p.SPC = static_cast<std::uint32_t>(s2);
            p.SPF = static_cast<std::uint32_t>(twoSpf / 2);
            p.firstFAT = static_cast<std::uint32_t>(reservedEnd);
            p.secondFAT = p.firstFAT + p.SPF;
            if (fat16) p.RootStartSec = static_cast<std::uint32_t>(reservedEnd + 2ll * p.SPF);
          }
        }
      }
      if (accepted) return true;
      t = z;
      r = h;
    }
  }
  return false;
}

void CorrectSpcFromMftMirr(VolumeState& volume, std::uint64_t d, const TraceSink& trace) {
  // $MFTMirr holds four 1 KiB records, or one cluster when clusters are larger than that: only a
  // mirror larger than 4 KiB tells the cluster size (a 4 KiB mirror fits 512 B to 4 KiB clusters).
  if (d <= 4096) return;
  TraceText(trace, Format("3 mirr size :: %llu", static_cast<unsigned long long>(d)));
  std::uint64_t v = d / kSectorSize;
  if (v == 0xF4) v = 4096;
  TraceText(trace, Format("new_spc_val from mft mirr size :: %lu", static_cast<unsigned long>(v)));
  if (IsNtfsClusterSectors(v) && v != volume.saved.params.SPC) {
    TraceText(trace, Format("new_spc_val :: %lu :<=>: OLD (%lu)", static_cast<unsigned long>(v),
                            static_cast<unsigned long>(volume.saved.params.SPC)));
    volume.params.SPC = static_cast<std::uint32_t>(v);
    volume.saved.params.SPC = static_cast<std::uint32_t>(v);
  }
}

}  // namespace orvanta
