#pragma once
// Boot sectors of FAT16/FAT32, exFAT and NTFS volumes: the 0x55 0xAA signature, the fields every
// reader takes from them (by their offsets), and the one test of a cluster size. Whoever reads a
// boot sector (volume geometry, volume identity, partition tables, Deep Search, volume traces)
// reads it through these.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Bytes.h"
#include "fs/FsKind.h"
#include "storage/BlockSource.h"

namespace orvanta {

// The signature 0x55 0xAA ends every boot sector (and an MBR, and an FSInfo sector).
inline constexpr std::size_t kBootSignatureOffset = 510;
bool HasBootSignature(ByteSpan sector);

// The BIOS parameter block of FAT16/FAT32 (and the fields NTFS shares with it).
namespace bpb {
inline constexpr std::size_t kOemName = 3;  // "NTFS    ", "EXFAT   ", or a formatter's name
inline constexpr std::size_t kBytesPerSector = 11;
inline constexpr std::size_t kSectorsPerCluster = 13;
inline constexpr std::size_t kReservedSectors = 14;
inline constexpr std::size_t kFatCount = 16;
inline constexpr std::size_t kRootEntries = 17;
inline constexpr std::size_t kTotalSectors16 = 19;
inline constexpr std::size_t kSectorsPerFat16 = 22;
inline constexpr std::size_t kTotalSectors32 = 32;
inline constexpr std::size_t kSectorsPerFat32 = 36;
inline constexpr std::size_t kRootCluster32 = 44;
inline constexpr std::size_t kFat16ExtSignature = 38, kFat16Serial = 39, kFat16Label = 43;
inline constexpr std::size_t kFat16TypeText = 54;  // "FAT16   " (or "FAT12   ")
inline constexpr std::size_t kFat32ExtSignature = 66, kFat32Serial = 67, kFat32Label = 71;
inline constexpr std::size_t kFat32TypeText = 82;  // "FAT32   "
inline constexpr std::size_t kLabelLength = 11;
}  // namespace bpb

// The NTFS boot sector's own fields.
namespace ntfsboot {
inline constexpr std::size_t kTotalSectors = 40;
inline constexpr std::size_t kMftCluster = 48;
inline constexpr std::size_t kMftMirrCluster = 56;
inline constexpr std::size_t kClustersPerRecord = 64;
inline constexpr std::size_t kClustersPerIndex = 68;
inline constexpr std::size_t kSerial = 72;
}  // namespace ntfsboot

// The one test of a cluster size: 1 to `maxSectors` 512-byte sectors, a power of two.
constexpr bool IsClusterSectors(std::uint64_t spc, std::uint64_t maxSectors) {
  return spc >= 1 && spc <= maxSectors && (spc & (spc - 1)) == 0;
}
// FAT clusters are 1 to 128 sectors.
inline constexpr std::uint32_t kFatMaxClusterSectors = 128;
constexpr bool IsFatClusterSectors(std::uint64_t spc) {
  return IsClusterSectors(spc, kFatMaxClusterSectors);
}
// NTFS clusters are 512 bytes to 2 MiB: 1 to 4096 sectors of 512 bytes, a power of two.
constexpr std::uint32_t kNtfsMaxClusterSectors = 4096;
constexpr bool IsNtfsClusterSectors(std::uint64_t spc) {
  return IsClusterSectors(spc, kNtfsMaxClusterSectors);
}
// exFAT clusters are 512 bytes to 32 MiB.
inline constexpr std::uint32_t kExfatMaxClusterSectors = 65536;
constexpr bool IsExfatClusterSectors(std::uint64_t spc) {
  return IsClusterSectors(spc, kExfatMaxClusterSectors);
}
// 512-byte sectors per cluster of an NTFS boot sector: byte 13 counts the boot sector's own
// sectors (bytes per sector at 11; 512 unless it holds 512 to 4096), or for clusters above
// 64 KiB (values above 0x80) holds 256 - log2 of that count. 0 when the fields give no cluster
// size NTFS allows.
std::uint32_t NtfsClusterSectors(ByteSpan bootSector);

// Boot-sector signature test: FAT32, FAT16, NTFS, exFAT or Unknown.
FsKind BootSignatureFs(ByteSpan bootSector);

// The fields of an exFAT boot sector as stored: offsets and lengths count the boot sector's own
// sectors (2^bytesPerSectorShift bytes), not 512-byte ones.
struct ExfatBootFields {
  std::uint64_t partitionOffset = 0, volumeLength = 0;
  std::uint32_t fatOffset = 0, fatLength = 0, heapOffset = 0, clusterCount = 0, rootCluster = 0,
                serial = 0;
  std::uint8_t bytesPerSectorShift = 0, sectorsPerClusterShift = 0;
  // Sectors are 512 to 4096 bytes and clusters at most 32 MiB; other shifts are no exFAT boot
  // sector, and would overflow.
  bool ShiftsValid() const {
    return bytesPerSectorShift >= 9 && bytesPerSectorShift <= 12 &&
           bytesPerSectorShift + sectorsPerClusterShift <= 25;
  }
  // 512-byte sectors in one of the boot sector's sectors (ShiftsValid() first).
  std::uint32_t Unit() const { return 1u << (bytesPerSectorShift - 9); }
};
ExfatBootFields ReadExfatBootFields(ByteSpan bootSector);

}  // namespace orvanta
