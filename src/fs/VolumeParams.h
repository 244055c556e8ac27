#pragma once
// Volume geometry from boot sectors: where the FATs, the root directory, the data area or the
// MFT lie and how many sectors make a cluster.
#include <cstdint>
#include <stop_token>
#include <string>

#include "base/Bytes.h"
#include "base/Trace.h"
#include "fs/BootSector.h"
#include "storage/SectorReader.h"

namespace orvanta {

class ScanObserver;

// The partition the current operation works on.
struct CurrentPartition {
  FsKind fs = FsKind::Unknown;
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
  FsKind fs = FsKind::Unknown;
};

// Where an exFAT volume's FAT lies, for the chain reader.
struct ExfatLayout {
  std::uint64_t PartitionByteOffset = 0;
  std::uint32_t FatByteOffset = 0;  // relative to the volume
  std::uint32_t HeapOffsetClusters = 0;
};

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
  FsKind scanFs = FsKind::Unknown;  // file system recorded when the current scan started
  std::string selectedItemKind;   // kind of the selected drive item ("Recognised", "Logical", ...)
  bool bareDiskSelected = false;  // a disk with no partitions, and no scanning log loaded
  TraceSink trace;
};

bool ComputeVolumeParams(SectorReader& reader, CurrentPartition& partition, VolumeState& volume,
                         const VolumeParamsContext& context);

// Infers FAT16/FAT32 geometry from the "." / ".." directory sectors found on the volume.
bool SearchFatParams(SectorReader& reader, const CurrentPartition& partition, VolumeState& volume,
                     ScanObserver* observer, std::stop_token stop);

// Corrects the cluster size from the data size of $MFTMirr (which holds four records).
void CorrectSpcFromMftMirr(VolumeState& volume, std::uint64_t mirrorDataSize,
                           const TraceSink& trace);

}  // namespace orvanta
