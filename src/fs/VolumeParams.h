#pragma once
// Volume geometry from boot sectors: where the FATs, the root directory, the data area or the
// MFT lie and how many sectors make a cluster.
#include <cstdint>
#include <stop_token>
#include <string>

#include "base/Bytes.h"
#include "base/Trace.h"
#include "storage/SectorReader.h"

namespace orvanta {

class ScanObserver;

// The partition the current operation works on.
struct CurrentPartition {
  std::string fsName;    // "FAT16", "FAT32", "NTFS", "exFAT" or "Unknown"
  std::string modeName;  // e.g. "Basic Search"
  std::uint64_t startSector = 0;
  std::uint64_t endSector = 0;
  std::uint64_t sizeBytes = 0;
  std::uint64_t baseStartSector = 0;
  std::uint64_t totalSectors = 0;
};

struct VolumeParams {
  std::uint32_t SPF = 0;              // sectors per FAT (exFAT: FatLength)
  std::uint32_t SPC = 0;              // sectors per cluster
  std::uint32_t RootSec = 0;          // FAT16 root-directory sectors
  std::uint32_t RootStartSec = 0;     // FAT16 first root sector; FAT32/exFAT root cluster
  std::uint32_t ReserveSecStart = 0;  // reserved sectors
  std::uint64_t Cluster0Start = 0;    // sector where cluster 0 would begin (NTFS: volume start)
  std::uint32_t firstFAT = 0;
  std::uint32_t secondFAT = 0;
  std::uint64_t mftStart = 0;      // NTFS: first sector of $MFT, 0 when not verified
  std::uint64_t mftMirrStart = 0;  // NTFS: first sector of $MFTMirr, 0 when not verified
  std::uint32_t mftSize = 0;       // NTFS: sectors per file record
  std::uint32_t indexSize = 0;     // NTFS: sectors per index record
  bool operator==(const VolumeParams&) const = default;
};

// The copy kept for saving and for the scanning log.
struct SavedVolumeParams {
  VolumeParams params;
  std::string fsName;
};

// Where an exFAT volume's FAT lies, for the chain reader.
struct ExfatLayout {
  std::uint64_t PartitionByteOffset = 0;
  std::uint32_t FatByteOffset = 0;  // relative to the volume
  std::uint32_t HeapOffsetClusters = 0;
};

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

// Everything a geometry calculation produces for one volume.
struct VolumeState {
  VolumeParams params;
  SavedVolumeParams saved;
  ExfatLayout exfat;
  bool BootSectorDamaged = false;
  bool usedBackupBootSector = false;  // the geometry came from the backup boot sector
  // An NTFS boot sector and its backup are both missing on a bare disk: the caller may start a
  // partition search.
  bool partitionSearchWanted = false;
};

// Inputs that change how a calculation reads its boot sector.
struct VolumeParamsContext {
  std::string scanFsName;         // file system recorded when the current scan started
  std::string selectedItemKind;   // kind of the selected drive item ("Recognised", "Logical", ...)
  bool bareDiskSelected = false;  // a disk with no partitions, and no scanning log loaded
  TraceSink trace;
};

// NTFS clusters are 512 bytes to 2 MiB: 1 to 4096 sectors of 512 bytes, a power of two.
constexpr std::uint32_t kNtfsMaxClusterSectors = 4096;
constexpr bool IsNtfsClusterSectors(std::uint64_t spc) {
  return spc >= 1 && spc <= kNtfsMaxClusterSectors && (spc & (spc - 1)) == 0;
}
// 512-byte sectors per cluster of an NTFS boot sector: byte 13 counts the boot sector's own
// sectors (bytes per sector at 11; 512 unless it holds 512 to 4096), or for clusters above
// 64 KiB (values above 0x80) holds 256 - log2 of that count. 0 when the fields give no cluster
// size NTFS allows.
std::uint32_t NtfsClusterSectors(ByteSpan bootSector);

// Boot-sector signature test: "FAT32", "FAT16", "NTFS", "exFAT" or empty.
std::string BootSignatureFs(ByteSpan bootSector);

bool ComputeVolumeParams(SectorReader& reader, CurrentPartition& partition, VolumeState& volume,
                         const VolumeParamsContext& context);

// Infers FAT16/FAT32 geometry from the "." / ".." directory sectors found on the volume.
bool SearchFatParams(SectorReader& reader, const CurrentPartition& partition, VolumeState& volume,
                     ScanObserver* observer, std::stop_token stop);

// Corrects the cluster size from the data size of $MFTMirr (which holds four records).
void CorrectSpcFromMftMirr(VolumeState& volume, std::uint64_t mirrorDataSize,
                           const TraceSink& trace);

}  // namespace orvanta
