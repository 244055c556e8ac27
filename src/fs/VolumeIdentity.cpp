/*
 * Reads a volume's boot sector, decides its file system, then fills in its serial and label from
 * wherever that system keeps them: FAT from the boot sector's extended fields, exFAT from a label
 * entry in the root directory cluster, NTFS from the volume-name attribute of the $Volume file
 * record. Each reader returns early and leaves fields unset when a value fails its range checks.
 * Every label goes through Printable, since it comes from the medium.
 */
#include "fs/VolumeIdentity.h"

#include <array>
#include <vector>

#include "base/Bytes.h"
#include "base/Text.h"
#include "fs/NtfsRecord.h"
#include "fs/VolumeParams.h"

namespace orvanta {
namespace {

// Both values mean the serial is present; only the full form also carries a label.
constexpr std::uint8_t kExtSignatureSerialOnly = 0x28, kExtSignatureFull = 0x29;

constexpr std::uint8_t kExfatLabelEntry = 0x83, kExfatEndOfDirectory = 0x00;
constexpr std::size_t kExfatEntrySize = 32, kExfatLabelChars = 11;
// The label entry sits among the first entries of the root; a few kilobytes are plenty and keep
// a hostile cluster size from deciding how much is read.
constexpr std::size_t kExfatRootBytesRead = 32 * 1024;

constexpr std::uint64_t kNtfsVolumeRecord = 3;  // $Volume
constexpr std::uint32_t kAttrVolumeName = 0x60;
constexpr std::size_t kMaxRecordBytes = 4096;  // larger records are not produced by any formatter
constexpr std::uint64_t kMaxClusterBytes = 2 * 1024 * 1024;

using Sector = std::array<std::uint8_t, kSectorSize>;

// Replaces what a terminal or a tree label must not receive.
std::string Printable(std::string text) {
  // Control bytes and DEL become '?'; bytes at or above 0x80 are kept so UTF-8 survives.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// An 8-bit label from a BPB: trailing blanks go, bytes above ASCII are taken as Latin-1.
std::string OemLabel(ByteSpan bytes) {
  std::u16string wide;
  // Widening each byte to one char16_t maps 0x80–0xFF to the same code points, which is Latin-1.
  for (std::uint8_t b : bytes) wide += static_cast<char16_t>(b);
  std::string label = Trim(ToUtf8(wide));
  if (label == "NO NAME") label.clear();  // what formatters write when no label was given
  return Printable(label);
}

std::string Utf16Label(ByteSpan bytes, std::size_t offset, std::size_t chars) {
  std::u16string wide;
  // Stops at `chars` units, at the first zero unit, or where the span ends.
  for (std::size_t i = 0; i < chars && Fits(bytes, offset + 2 * i, 2); ++i) {
    const char16_t c = U16(bytes, offset + 2 * i);
    if (c == 0) break;
    wide += c;
  }
  return Printable(Trim(ToUtf8(wide)));
}

void ReadFat(const Sector& boot, VolumeIdentity& id, bool fat32) {
  const std::size_t sig = fat32 ? bpb::kFat32ExtSignature : bpb::kFat16ExtSignature;
  const std::uint8_t extended = U8(boot, sig);
  // Any other value leaves both serial and label unset.
  if (extended != kExtSignatureSerialOnly && extended != kExtSignatureFull) return;
  id.serial = U32(boot, fat32 ? bpb::kFat32Serial : bpb::kFat16Serial);
  if (extended == kExtSignatureFull)
    id.label = OemLabel(
        ByteSpan(boot).subspan(fat32 ? bpb::kFat32Label : bpb::kFat16Label, bpb::kLabelLength));
}

void ReadExfat(BlockSource& volume, const Sector& boot, VolumeIdentity& id) {
  const ExfatBootFields fields = ReadExfatBootFields(boot);
  id.serial = fields.serial;
  const unsigned bpsShift = fields.bytesPerSectorShift;
  const unsigned spcShift = fields.sectorsPerClusterShift;
  const std::uint32_t heap = fields.heapOffset;
  const std::uint32_t root = fields.rootCluster;
  if (!fields.ShiftsValid() || root < 2) return;
  // Cluster numbering starts at 2. For example, heap 2048, root 4 and spcShift 3 give sector 2048
  // + (2 << 3) = 2064.
  const std::uint64_t sector = heap + (std::uint64_t{root - 2} << spcShift);
  // The byte offset is sector << bpsShift; this guard keeps that shift from overflowing.
  if (sector > (UINT64_MAX >> bpsShift)) return;
  const std::size_t clusterBytes = std::size_t{1} << (bpsShift + spcShift);
  std::vector<std::uint8_t> dir(std::min(clusterBytes, kExfatRootBytesRead));
  if (!volume.ReadAt(sector << bpsShift, dir)) {
    dir.resize(std::size_t{1} << bpsShift);  // a truncated volume may still hold the first sector
    if (!volume.ReadAt(sector << bpsShift, dir)) return;
  }
  for (std::size_t at = 0; at + kExfatEntrySize <= dir.size(); at += kExfatEntrySize) {
    const std::uint8_t type = dir[at];
    // An end-of-directory entry before any label entry means the volume has no label.
    if (type == kExfatEndOfDirectory) return;
    if (type != kExfatLabelEntry) continue;
    // The byte after the type is the label's length in UTF-16 units, capped at 11.
    const std::size_t chars = std::min<std::size_t>(dir[at + 1], kExfatLabelChars);
    id.label = Utf16Label(dir, at + 2, chars);
    return;
  }
}

void ReadNtfs(BlockSource& volume, const Sector& boot, VolumeIdentity& id) {
  // The low half is what is shown.
  id.serial = static_cast<std::uint32_t>(U64(boot, ntfsboot::kSerial));
  const std::uint32_t bytesPerSector = U16(boot, bpb::kBytesPerSector);
  // Accepts only a power of two from 256 to 4096.
  if (bytesPerSector < 256 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1)) != 0)
    return;
  const std::uint8_t rawSpc = U8(boot, bpb::kSectorsPerCluster);
  // Values above 0x80 encode 2^(256 - value) sectors (clusters of 64 KiB and more).
  std::uint64_t spc = rawSpc;
  if (rawSpc > 0x80) {
    // For example, 0xF4 gives shift 12, which is 4096 sectors. That is 2 MiB with 512-byte
    // sectors, the largest cluster accepted.
    const unsigned shift = 256u - rawSpc;
    if (shift > 12) return;
    spc = std::uint64_t{1} << shift;
  }
  const std::uint64_t clusterBytes = spc * bytesPerSector;
  if (clusterBytes == 0 || clusterBytes > kMaxClusterBytes) return;
  const std::int8_t perRecord = S8(boot, ntfsboot::kClustersPerRecord);
  std::uint64_t recordBytes = 0;
  // A positive value counts clusters per record. A negative one is a power of two in bytes, so -10
  // gives 1024.
  if (perRecord > 0)
    recordBytes = static_cast<std::uint64_t>(perRecord) * clusterBytes;
  else if (perRecord < 0 && perRecord >= -12)
    recordBytes = std::uint64_t{1} << -perRecord;
  if (recordBytes < kNtfsFixupStride || recordBytes > kMaxRecordBytes) return;
  const std::uint64_t mftCluster = U64(boot, ntfsboot::kMftCluster);
  // Rejects any MFT cluster whose byte offset, plus three records, would overflow 64 bits.
  if (mftCluster > (UINT64_MAX - kNtfsVolumeRecord * recordBytes) / clusterBytes) return;
  // For example, cluster 786432 with 4096-byte clusters and 1024-byte records gives 3221225472 +
  // 3072.
  const std::uint64_t offset = mftCluster * clusterBytes + kNtfsVolumeRecord * recordBytes;

  std::vector<std::uint8_t> record(recordBytes);
  // Fixups must be applied before the walker parses attributes.
  if (!volume.ReadAt(offset, record) || !IsNtfsFileRecord(record) ||
      ApplyFixups(record) != FixupResult::Applied)
    return;
  NtfsAttributeWalker walker(record);
  while (const auto a = walker.Next()) {
    // The first resident volume-name attribute ends the walk. An invalid value leaves the label
    // empty.
    if (a->type != kAttrVolumeName || a->nonResident) continue;
    if (a->valueValid) id.label = Utf16Label(a->value, 0, a->value.size() / 2);
    return;
  }
}

}  // namespace

VolumeIdentity ReadVolumeIdentity(BlockSource& volume) {
  VolumeIdentity id;
  Sector boot{};
  // If sector 0 cannot be read, the identity comes back empty.
  if (!volume.ReadAt(0, boot)) return id;
  const FsKind fs = BootSignatureFs(boot);
  if (fs != FsKind::Unknown) id.fsName = FsKindText(fs);
  // FAT12 has no kind of its own, so it is recognised by its type text. Its BPB uses the FAT16
  // layout, which is why it goes to ReadFat with fat32 false.
  const bool fat12 = fs == FsKind::Unknown && HasText(boot, bpb::kFat16TypeText, "FAT12");
  if (fat12) id.fsName = "FAT";
  if (fs == FsKind::Fat32)
    ReadFat(boot, id, true);
  else if (fs == FsKind::Fat16 || fat12)
    ReadFat(boot, id, false);
  else if (fs == FsKind::Exfat)
    ReadExfat(volume, boot, id);
  else if (fs == FsKind::Ntfs)
    ReadNtfs(volume, boot, id);
  return id;
}

}  // namespace orvanta
