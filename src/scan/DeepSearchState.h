#pragma once
// What a Deep Search collects while it reads every sector, kept as plain rows so the scanning
// log can store them and a later arrangement can work from them again.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fs/NtfsMft.h"

namespace orvanta {

// A sector ending in 0x55 0xAA whose type text names FAT16 or FAT32, with the geometry it gives.
struct DeepBootCandidate {
  std::uint64_t sector = 0;
  std::uint32_t SPF = 0;
  std::uint32_t SPC = 0;
  std::uint32_t RootSec = 0;    // FAT16: root-directory sectors
  std::uint32_t RootStart = 0;  // FAT32: root cluster; FAT16: first root sector (absolute)
  std::uint32_t ReserveSec = 0;
  std::uint64_t Cluster0Start = 0;  // sector + reserve + 2 × SPF − 2 × SPC
  std::uint64_t firstFAT = 0;
  std::uint64_t secondFAT = 0;
  std::uint64_t TotalSectors = 0;     // absolute end of the file system: sector + total sectors
  FsKind PartType = FsKind::Unknown;  // FAT16 or FAT32
};

inline constexpr std::uint32_t kDeepNoFileSystem = 0xFFFFFFFF;

// A sector that starts a directory: "." and ".." (live) or three deleted entries (deleted).
struct DeepDirectoryCandidate {
  std::uint64_t sector = 0;
  std::uint64_t selfCluster = 0;
  std::uint64_t parentCluster = 0;
  std::uint32_t fileSystem = 0;  // 1-based row of the found file systems; 0 unassigned
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::u16string name;
  bool deleted = false;
  std::uint64_t Cluster0Start = 0;
};

// One file system worked out from the candidates.
struct DeepFileSystem {
  std::uint64_t sector = 0;  // its boot sector; 0 when found from directory pairs
  std::uint32_t SPF = 0;
  std::uint32_t SPC = 0;
  std::uint32_t RootSec = 0;
  std::uint32_t RootStart = 0;
  std::uint32_t ReserveSec = 0;
  std::uint64_t Cluster0Start = 0;
  std::uint64_t firstFAT = 0;
  std::uint64_t secondFAT = 0;
  std::uint64_t TotalSectors = 0;
  FsKind PartType = FsKind::Unknown;
  std::uint64_t EndSector = 0;
  bool Read_4_fat_0 = false;  // its FATs were looked for by a sector search
};

// An NTFS index record ("INDX") whose first entry names a folder other than the system ones.
struct DeepIndexRow {
  std::uint64_t sector = 0;
  std::uint64_t mftReference = 0;  // the parent folder named by the first entry
  std::uint64_t vcn = 0;
  std::uint32_t fsNumber = 0;
};

// An NTFS file record ("FILE") found by the sector scan, with what it says.
struct DeepRecordRow {
  std::uint64_t sector = 0;
  std::uint64_t mftNumber = 0;  // the record's own number (offset 44)
  bool directory = false;
  bool inUse = false;
  std::optional<FileNameHit> name;
  std::optional<std::uint64_t> dataSize;
  FatDateTime stamp;
  std::uint8_t attributes = 0;
  // $DATA's first run, for records 0 and 1 (where the MFT and its mirror lie).
  std::optional<std::uint64_t> firstLcn;
};

// A row of the Deep Search partition list: the volume a Deep Search of NTFS or exFAT rebuilt,
// with the drive it lies on. Kept as the scanning log carries it; an empty cell stays empty.
struct DeepPartitionRow {
  std::string Drive;
  std::string Part;
  std::optional<std::uint64_t> St_Sec, End_Sec, Clus0, Drive_E_Sec;
  bool operator==(const DeepPartitionRow&) const = default;
};

// exFAT: a sector whose first entry may lie in a directory.
struct DeepExfatSector {
  std::uint64_t sector = 0;
  bool setStart = false;  // it may begin a directory (else it carries on an entry set)
  std::uint32_t rootBitmapCluster = 0;  // not 0: it begins a root directory (its bitmap's cluster)
};

// exFAT: a boot sector ("EXFAT   " and 0x55 0xAA) found by the sector scan, its values in
// 512-byte sectors. The backup boot sector 12 sectors on looks the same.
struct DeepExfatBoot {
  std::uint64_t sector = 0;
  std::uint64_t fatOffset = 0;  // from the volume start
  std::uint32_t fatSectors = 0;
  std::uint64_t heapOffset = 0;  // from the volume start
  std::uint32_t SPC = 0;
  std::uint32_t clusterCount = 0;
  std::uint32_t rootCluster = 0;
  std::uint32_t serial = 0;
};

// exFAT: the geometry worked out from the directories found, with no boot sector needed.
struct DeepExfatVolume {
  std::uint64_t heapStart = 0;  // first sector of cluster 2
  std::uint32_t SPC = 0;
  std::uint32_t rootCluster = 0;  // 0: no root directory was found
  std::uint64_t firstFAT = 0;     // 0: no FAT was found (chains cannot be followed)
  std::uint32_t fatSectors = 0;
  std::uint32_t clusterCount = 0;  // clusters the range can hold from the heap on
  std::uint32_t matches = 0;       // folder entries whose directory lies where this geometry says
  bool fromBootSector = false;     // a boot sector gave it (the selection's or one the scan found)
  std::optional<std::uint64_t> volumeStart;  // where its boot sector lies, when one was found
};

struct DeepSearchState {
  std::vector<DeepBootCandidate> bootCandidates;
  std::vector<DeepDirectoryCandidate> directoryCandidates;
  // FAT16/FAT32: sectors holding nothing but directory entries, which may carry a directory on
  // past its first cluster.
  std::vector<std::uint64_t> continuationSectors;
  std::vector<DeepFileSystem> fileSystems;
  std::vector<DeepIndexRow> indexRows;
  std::vector<DeepRecordRow> recordRows;
  std::vector<DeepPartitionRow> partitions;  // filled when a scanning log is loaded
  std::vector<DeepExfatSector> exfatSectors;
  std::vector<std::uint32_t> exfatFolderClusters;  // first clusters named by folder entry sets
  std::vector<std::uint64_t> exfatFatStarts;       // sectors that begin like an exFAT FAT
  std::vector<DeepExfatBoot> exfatBoots;           // exFAT boot sectors (main or backup)
  std::optional<DeepExfatVolume> exfatVolume;      // the volume that explains the most folders
  // Further exFAT volumes of the range (another partition, an older format), each with its row
  // in `fileSystems`.
  std::vector<DeepExfatVolume> moreExfatVolumes;
  bool pairEstimateMade = false;  // the early two-candidate estimate runs once per scan
  void clear() { *this = DeepSearchState{}; }
};

}  // namespace orvanta
