/*
 * Reads volume boot sectors without keeping any state. It tests the 0x55 0xAA signature, copies
 * exFAT fields from their fixed offsets, turns the NTFS sectors-per-cluster byte into 512-byte
 * sectors, and names the file system from its type or OEM text.
 */
#include "fs/BootSector.h"

#include "base/Text.h"

namespace orvanta {

bool HasBootSignature(ByteSpan s) {
  return Fits(s, kBootSignatureOffset, 2) && s[kBootSignatureOffset] == 0x55 &&
         s[kBootSignatureOffset + 1] == 0xAA;
}

ExfatBootFields ReadExfatBootFields(ByteSpan boot) {
  return {.partitionOffset = U64(boot, 64),
          .volumeLength = U64(boot, 72),
          .fatOffset = U32(boot, 80),
          .fatLength = U32(boot, 84),
          .heapOffset = U32(boot, 88),
          .clusterCount = U32(boot, 92),
          .rootCluster = U32(boot, 96),
          .serial = U32(boot, 100),
          .bytesPerSectorShift = U8(boot, 108),
          .sectorsPerClusterShift = U8(boot, 109)};
}

std::uint32_t NtfsClusterSectors(ByteSpan b) {
  constexpr std::uint8_t kLargestCount = 0x80;
  // A sector size NTFS does not know (none at all, say) is taken as 512 bytes.
  std::uint32_t bytesPerSector = U16(b, bpb::kBytesPerSector);
  // Sector sizes below 512, above 4096 or not a power of two fall back to 512.
  if (bytesPerSector < kSectorSize || bytesPerSector > 4096 ||
      (bytesPerSector & (bytesPerSector - 1)) != 0)
    bytesPerSector = kSectorSize;
  const std::uint8_t value = U8(b, bpb::kSectorsPerCluster);
  if (value == 0) return 0;
  // Example: 0xF4 gives 1 << 12 = 4096 sectors, while 0x81 to 0xDF give 0, which the check below
  // rejects.
  const std::uint64_t sectors =
      value <= kLargestCount ? value : (value >= 0xE0 ? std::uint64_t{1} << (256 - value) : 0);
  // Example: 8 sectors of 4096 bytes become 8 * 8 = 64 sectors of 512 bytes.
  const std::uint64_t spc = sectors * (bytesPerSector / kSectorSize);
  return IsNtfsClusterSectors(spc) ? static_cast<std::uint32_t>(spc) : 0;
}

FsKind BootSignatureFs(ByteSpan b) {
  // FAT type text is tested before the OEM name, so a FAT boot sector is named by its type field.
  if (HasText(b, bpb::kFat32TypeText, "FAT32")) return FsKind::Fat32;
  if (HasText(b, bpb::kFat16TypeText, "FAT16")) return FsKind::Fat16;
  // An OEM name starting with 'N' gives NTFS or Unknown and never reaches the exFAT test.
  if (U8(b, bpb::kOemName) == 'N')
    return HasText(b, bpb::kOemName + 1, "TFS") ? FsKind::Ntfs : FsKind::Unknown;
  if (HasText(b, bpb::kOemName, "EXFAT")) return FsKind::Exfat;
  return FsKind::Unknown;
}

}  // namespace orvanta
