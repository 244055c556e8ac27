#include "scan/VolumeTraces.h"

#include <array>
#include <vector>

#include "base/Text.h"
#include "fs/BootSector.h"
#include "fs/NtfsMft.h"
#include "fs/NtfsRecord.h"

namespace orvanta {
namespace {

constexpr std::size_t kDirEntry = 32;
constexpr std::uint32_t kTraceBlockSectors = 512;

// MFT records 0 to 7: $MFT, $MFTMirr, $LogFile, $Volume, $AttrDef, the root, $Bitmap, $Boot.
constexpr std::uint64_t kMftMirrRecord = 1, kBitmapRecord = 6, kBootRecord = 7;
constexpr std::uint64_t kSystemRecordsRead = 8;
constexpr std::uint32_t kDefaultIndexSectors = 8;  // 4 KiB index records, whatever the cluster size

bool IsOneOf(std::uint8_t value, std::initializer_list<std::uint8_t> set) {
  for (std::uint8_t v : set)
    if (v == value) return true;
  return false;
}

bool FileEntryHoldsTogether(ByteSpan s, std::size_t at, bool haveNext) {
  const std::uint8_t secondary = U8(s, at + 1);
  if (secondary < 2 || secondary > 18) return false;
  if (U16(s, at + 4) > 0x50 || U16(s, at + 6) != 0) return false;
  return !haveNext || IsOneOf(U8(s, at + kDirEntry), {0xC0, 0x40});
}

bool StreamEntryHoldsTogether(ByteSpan s, std::size_t at, bool haveNext, const TraceSink& trace) {
  TraceText(trace, Format("res1 = %d , Reserved2 :: %d == Reserved3 %lu", U8(s, at + 2),
                          U16(s, at + 6), static_cast<unsigned long>(U32(s, at + 16))));
  if (U8(s, at + 2) != 0 || U16(s, at + 6) != 0 || U32(s, at + 16) != 0) return false;
  if (haveNext && !IsOneOf(U8(s, at + kDirEntry), {0xC1, 0x41})) return false;
  TraceText(trace, "C0_40");
  return true;
}

std::optional<std::u16string> RecordName(ByteSpan record) {
  for (std::uint8_t ns : kNtfsNamespaceOrder)
    if (auto hit = FindFileName(record, ns)) return hit->name;
  return std::nullopt;
}

// The unnamed non-resident $DATA of a record with its runs; nullopt when there is none.
struct NonResidentData {
  NtfsAttribute attribute;
  std::vector<NtfsRun> runs;
};
std::optional<NonResidentData> DataOf(ByteSpan record) {
  for (NtfsAttribute& a : ListAttributes(record)) {
    if (a.type != kNtfsAttrData || !a.name.empty() || !a.nonResident) continue;
    NonResidentData out{.attribute = a};
    if (!ParseDataRuns(record, a.offset, out.runs) || out.runs.empty() || out.runs.front().sparse)
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<BootCandidate> TestBootCandidate(ByteSpan s, bool checkExfatShift) {
  if (s.size() < kSectorSize) return std::nullopt;
  if (!HasBootSignature(s)) return std::nullopt;
  BootCandidate c;
  if (HasText(s, 85, "32")) {  // the end of "FAT32" at 82
    c = {FsKind::Fat32, U32(s, bpb::kTotalSectors32)};
  } else if (HasText(s, 57, "16")) {  // the end of "FAT16" at 54
    c = {FsKind::Fat16, U32(s, bpb::kTotalSectors32)};
  } else if (HasText(s, 3, "NTFS")) {
    c = {FsKind::Ntfs, U64(s, ntfsboot::kTotalSectors)};
  } else if (HasText(s, 3, "EXFAT") && (!checkExfatShift || U8(s, 109) != 0)) {
    c = {FsKind::Exfat, U64(s, 72)};
  } else {
    return std::nullopt;
  }
  if (c.sizeSectors == 0) return std::nullopt;
  return c;
}

bool IsFatDirectoryStart(ByteSpan s, std::uint32_t& cluster) {
  if (!HasText(s, 0, ". ") || !HasText(s, kDirEntry, ".. ")) return false;
  cluster = (static_cast<std::uint32_t>(U16(s, 20)) << 16) | U16(s, 26);
  return true;
}

bool IsFatTableStart(ByteSpan s) {
  // Entry 0 is the media byte with the rest set (F8 FF FF 0F); entry 1 is all ones in its 28
  // bits, and formatters differ on the top four (0F or FF). Entry 2 (the root directory) never
  // ends in FF.
  return s.size() >= kSectorSize && U8(s, 0) == 0xF8 && U8(s, 1) == 0xFF && U8(s, 2) == 0xFF &&
         U8(s, 3) != 0xFF && U8(s, 4) == 0xFF && U8(s, 5) == 0xFF && U8(s, 6) == 0xFF &&
         (U8(s, 7) == 0xFF || U8(s, 7) == 0x0F) && U8(s, 11) != 0xFF;
}

bool IsFsInfoSector(ByteSpan s) {
  return HasText(s, 0, "RRaA") && HasText(s, 484, "rrAa") && HasBootSignature(s);
}

bool HasExfatEntryType(ByteSpan s) {
  return IsOneOf(U8(s, 0), {0x85, 0x05, 0x83, 0x03, 0xC0, 0x40, 0xC1, 0x41});
}

bool IsExfatDirectoryRun(ByteSpan s, const TraceSink& trace) {
  if (s.size() < kSectorSize || !HasExfatEntryType(s) || U8(s, 32) == 0 || U8(s, 64) == 0)
    return false;
  int nameRun = 0;
  for (std::size_t at = 0; at + kDirEntry <= kSectorSize; at += kDirEntry) {
    const std::uint8_t type = U8(s, at);
    const bool haveNext = at + 2 * kDirEntry <= kSectorSize;
    const std::uint8_t next = haveNext ? U8(s, at + kDirEntry) : 0;
    switch (type) {
      case 0x83:
      case 0x03:
        if (haveNext && !IsOneOf(next, {0x85, 0x05, 0x81, 0x82})) return false;
        if (U64(s, at + 24) != 0) return false;
        break;
      case 0x85:
      case 0x05:
        if (!FileEntryHoldsTogether(s, at, haveNext)) return false;
        break;
      case 0xC0:
      case 0x40:
        if (!StreamEntryHoldsTogether(s, at, haveNext, trace)) return false;
        break;
      case 0xC1:
      case 0x41:
        if (U8(s, at + 1) != 0) return false;
        if (haveNext && !IsOneOf(next, {0xC1, 0x41, 0x85, 0x05})) return false;
        ++nameRun;
        if (nameRun >= 2 && nameRun <= 5)
          TraceText(trace, Format("%d [C1/41]", 32 * (nameRun + 1)));
        if (!IsOneOf(next, {0xC1, 0x41})) TraceText(trace, "C1_41");
        break;
      default:
        return true;  // the run of file-set entries ended well
    }
    if (!IsOneOf(type, {0xC1, 0x41})) nameRun = 0;
  }
  return true;
}

bool IsMftMirrRecord(ByteSpan s) {
  static constexpr std::array<std::uint8_t, 10> kName = {'$', 0, 'M', 0, 'F', 0, 'T', 0, 'M', 0};
  return HasText(s, 0, "FILE") && Fits(s, 242, kName.size()) &&
         std::equal(kName.begin(), kName.end(), s.begin() + 242);
}

std::optional<TracedVolume> NtfsVolumeFromMftMirr(SectorReader& reader, std::uint64_t x,
                                                  const TraceSink& trace) {
  // The record's own header says how large records are (1, 2 or 4 KiB).
  std::array<std::uint8_t, kSectorSize> first{};
  if (!reader.ReadSectors(1, x, first)) return std::nullopt;
  const std::uint32_t recordBytes = U32(first, 28);
  if (recordBytes != 1024 && recordBytes != 2048 && recordBytes != 4096) return std::nullopt;
  const std::uint64_t recordSectors = recordBytes / kSectorSize;
  if (x < kMftMirrRecord * recordSectors) return std::nullopt;
  const std::uint64_t mftSector = x - kMftMirrRecord * recordSectors;

  std::vector<std::uint8_t> records(kSystemRecordsRead * recordBytes);
  if (!reader.ReadSectors(static_cast<std::uint32_t>(kSystemRecordsRead * recordSectors), mftSector,
                          records))
    return std::nullopt;
  auto record = [&](std::uint64_t n) {
    return std::span<std::uint8_t>(records.data() + n * recordBytes, recordBytes);
  };
  const std::pair<std::uint64_t, std::u16string_view> expected[] = {{0, u"$MFT"},
                                                                    {kMftMirrRecord, u"$MFTMirr"},
                                                                    {kBitmapRecord, u"$Bitmap"},
                                                                    {kBootRecord, u"$Boot"}};
  for (const auto& [n, name] : expected) {
    const auto rec = record(n);
    if (!IsNtfsFileRecord(rec) || ApplyFixups(rec) == FixupResult::Invalid) return std::nullopt;
    // In the mirror, which holds four records, $Boot is not where it would be in the MFT.
    if (RecordName(rec) != name) return std::nullopt;
  }
  const auto boot = DataOf(record(kBootRecord));
  const auto mft = DataOf(record(0));
  const auto mirror = DataOf(record(kMftMirrRecord));
  if (!boot || !mft || !mirror) return std::nullopt;
  TraceText(trace, Format("NTFS BOOT File :: %llu",
                          static_cast<unsigned long long>(boot->runs.front().lcn)));
  TraceText(trace, Format("mirr size :: %llu",
                          static_cast<unsigned long long>(mirror->attribute.dataSize)));

  // $Boot covers whole clusters from cluster 0: its allocated size over its clusters is the
  // cluster size.
  std::uint64_t bootClusters = 0;
  for (const NtfsRun& r : boot->runs) bootClusters += r.length;
  if (bootClusters == 0 || boot->attribute.allocatedSize % bootClusters != 0) return std::nullopt;
  const std::uint64_t clusterBytes = boot->attribute.allocatedSize / bootClusters;
  if (clusterBytes % kSectorSize != 0 || !IsNtfsClusterSectors(clusterBytes / kSectorSize))
    return std::nullopt;
  const std::uint64_t spc = clusterBytes / kSectorSize;
  if (boot->runs.front().lcn != 0) return std::nullopt;  // $Boot is the volume's first cluster

  std::uint64_t offset = 0;
  if (__builtin_mul_overflow(mft->runs.front().lcn, spc, &offset) || offset > mftSector)
    return std::nullopt;
  TracedVolume v{.fs = FsKind::Ntfs, .startSector = mftSector - offset};
  auto& p = v.params;
  p.SPC = static_cast<std::uint32_t>(spc);
  p.Cluster0Start = v.startSector;
  p.mftStart = mftSector;
  p.mftSize = static_cast<std::uint32_t>(recordSectors);
  p.indexSize = kDefaultIndexSectors;
  std::uint64_t mirrorSector = 0;
  if (!__builtin_mul_overflow(mirror->runs.front().lcn, spc, &offset) &&
      !__builtin_add_overflow(v.startSector, offset, &mirrorSector)) {
    std::array<std::uint8_t, kSectorSize> copy{};
    if (reader.ReadSectors(1, mirrorSector, copy) && HasText(copy, 0, "FILE"))
      p.mftMirrStart = mirrorSector;
  }
  // $Bitmap holds a bit per cluster, so its size bounds the volume.
  const auto bitmap = DataOf(record(kBitmapRecord));
  std::uint64_t sectors = 0;
  if (!bitmap || __builtin_mul_overflow(bitmap->attribute.dataSize, 8 * spc, &sectors) ||
      __builtin_add_overflow(v.startSector, sectors, &v.endSector))
    v.endSector = 0;
  return v;
}

std::optional<VolumeParams> NtfsParamsFromTraces(SectorReader& reader,
                                                 const CurrentPartition& partition,
                                                 const TraceSink& trace, std::stop_token stop) {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kTraceBlockSectors) * kSectorSize);
  const std::uint64_t end = partition.endSector;
  for (std::uint64_t lba = partition.startSector; lba < end; lba += kTraceBlockSectors) {
    if (stop.stop_requested()) return std::nullopt;
    const auto count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kTraceBlockSectors, end - lba));
    if (!reader.ReadSectors(count, lba, block)) continue;
    for (std::uint32_t i = 0; i < count; ++i) {
      const ByteSpan s(block.data() + static_cast<std::size_t>(i) * kSectorSize, kSectorSize);
      if (!IsMftMirrRecord(s)) continue;
      const auto v = NtfsVolumeFromMftMirr(reader, lba + i, trace);
      if (v && v->startSector == partition.startSector) return v->params;
    }
  }
  return std::nullopt;
}

}  // namespace orvanta
