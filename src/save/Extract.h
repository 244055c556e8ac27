#pragma once
// Copies the data of one found file from the source into one destination file. Every extractor
// shares one frame: resolve the destination name, open the destination (creating missing folders
// and rebuilding over-long paths), copy in blocks with progress, honour skip and abort, and
// report what could not be saved.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fs/FatChain.h"
#include "fs/NtfsMft.h"
#include "fs/NtfsRecord.h"
#include "fs/VolumeParams.h"
#include "save/SavingRun.h"
#include "scan/Recoverability.h"
#include "storage/SectorReader.h"

namespace orvanta {

// Recorded against an exFAT file saved as consecutive clusters because no FAT was found.
inline constexpr const char* kUnknownChainNote =
    "its cluster chain is unknown (no FAT was found): saved as consecutive "
    "clusters, which is "
    "right only if the "
    "file was not fragmented";

// Recorded against a file of more than one cluster whose chain does not match its size, saved as
// consecutive clusters: a live FAT file (a damaged table), or an exFAT file whose entry says it
// uses the FAT (deleted and its clusters taken again, or a damaged table).
inline constexpr const char* kBrokenChainNote =
    "its cluster chain is damaged (it does not match the file's size): saved "
    "as consecutive "
    "clusters, which is right "
    "only if the file was not fragmented";

// NTFS: a file known only from its folder's index (`kNoFileRecord`) lost with its record the only
// account of where its data lay.
inline constexpr const char* kNoFileRecordNote =
    "its data is not available: only its folder's index names it, its file "
    "record is gone";

// NTFS: a file record whose update-sequence array is unusable could not be repaired.
inline constexpr const char* kUnrepairedRecordNote =
    "its file record is damaged (its update-sequence array is unusable): two "
    "bytes in every 512 "
    "of the record may be wrong";

struct ExtractRequest {
  std::string destinationPath;
  std::string displayName;
  std::uint64_t size = 0;
  // FAT: start cluster; exFAT: first data sector; NTFS: sector of the file record.
  std::uint64_t start = 0;
  bool announce = true;  // count the file as the next saved one and show it before copying
  bool deleted = false;  // the entry was deleted (FAT16/FAT32: its FAT chain was cleared with it)
  // A deleted file's condition: one not whole is saved all the same, and reported apart.
  FileCondition condition = FileCondition::Whole;
};

// The volume a saving run reads from.
struct SaveVolume {
  FsKind fs = FsKind::Unknown;
  VolumeParams params;
  std::uint64_t partitionStart = 0;  // first sector of the volume
  std::uint64_t partitionEnd = 0;    // sectors past this hold no data of the volume
  bool recognised = false;           // opened as a recognised volume: run lists are volume-relative
  ExfatFatLocation exfatFat;         // exFAT: where the FAT lies
  // NTFS: reads an MFT record by number with its fix-ups applied, for the extension records
  // that an $ATTRIBUTE_LIST names.
  NtfsRecordReader readRecord;
};

// A stretch of consecutive sectors of a file; sparse stretches hold zeros and are not read.
struct Extent {
  std::uint64_t firstSector = 0;
  std::uint64_t sectors = 0;
  bool sparse = false;
};

class Extractor {
 public:
  Extractor(SavingRun& run, SectorReader& reader, SaveVolume volume)
      : run_(run), reader_(reader), volume_(std::move(volume)) {}

  // FAT16/FAT32. A live file whose chain fits its size is copied along its chain; a deleted file
  // from its start over the clusters no live file holds (consecutive ones where the FAT cannot
  // be read); a live one whose chain does not fit (damaged tables) as consecutive clusters.
  void ExtractFatFile(const ExtractRequest& request);
  // exFAT and carved data: consecutive sectors from `request.start`.
  void ExtractContiguous(const ExtractRequest& request);
  // exFAT: along the FAT chain when the entry uses one (deleted or not) and the chain fits the
  // size, else contiguous. A chained file saved contiguous that spans more than one cluster is
  // recorded as possibly wrong: no FAT was found, or its chain no longer fits.
  void ExtractExfatFile(const ExtractRequest& request, std::uint32_t firstCluster, bool noFatChain);
  // NTFS (reads the record at `request.start`); on exFAT forwards to ExtractContiguous.
  void ExtractNtfsFile(const ExtractRequest& request);
  // NTFS with the record already in memory.
  void ExtractNtfsRecord(const ExtractRequest& request, std::span<const std::uint8_t> record);

  // Sectors per copy block: 64 for files over 64 KiB, else 8.
  static std::uint32_t BlockSectors(std::uint64_t size);
  static bool CreateEmptyFile(const std::string& path);

 private:
  // Announces the file, opens the destination and writes `size` bytes of `extents` into it;
  // bytes from `zeroFrom` on (past an NTFS stream's initialized size) are written as zeros.
  // `doubt`, when given, is recorded against the saved file: its content may not be right.
  void Save(const ExtractRequest& request, const std::vector<Extent>& extents, std::uint64_t size,
            std::uint64_t zeroFrom = UINT64_MAX, const char* doubt = nullptr);
  std::uint64_t ClusterSector(std::uint32_t cluster, bool exfat) const;
  // The file's clusters along its chain, or nothing when the chain does not fit its size.
  // `linked` (when given) receives how many clusters the chain holds.
  std::optional<std::vector<Extent>> FatChainExtents(std::uint32_t firstCluster, std::uint64_t size,
                                                     bool exfat, std::size_t* linked = nullptr);
  std::vector<Extent> ContiguousExtents(std::uint64_t firstSector, std::uint64_t size) const;
  // A deleted FAT file's clusters from its first one on, passing over those of live files;
  // nothing when the FAT cannot be read.
  std::optional<std::vector<Extent>> FreeClusterExtents(std::uint32_t first, std::uint64_t size);
  // Writes the file's content into the open destination; false when the destination failed
  // (the reason is recorded and the incomplete file removed).
  using CopyStep = std::function<bool(int fd, const std::string& path)>;
  // Counts the file as the next one handled and shows it.
  void Announce(const ExtractRequest& request, std::uint64_t size, const std::string& path);
  void SaveWith(const ExtractRequest& request, std::uint64_t size, const CopyStep& copy);
  int OpenDestination(std::string& path);

  // One file's copy in progress.
  struct CopyProgress {
    std::uint64_t written = 0;
    std::uint64_t size = 0;   // the size the entry claims
    std::uint64_t limit = 0;  // how much of it may be written (no more than the volume holds)
    std::uint64_t zeroFrom = UINT64_MAX;
    std::uint64_t unreadable = 0;    // sectors written as zeros
    std::uint64_t damagedUnits = 0;  // compression units written as zeros
    bool stopped = false;
  };
  // A compressed NTFS stream: its runs by VCN and the clusters per unit (2^unitShift).
  struct CompressedStream {
    std::vector<NtfsRun> runs;
    std::uint8_t unitShift = 0;
  };
  bool Copy(int fd, const std::string& path, const std::vector<Extent>& extents, std::uint64_t size,
            std::uint64_t zeroFrom);
  bool CopyCompressed(int fd, const std::string& path, const CompressedStream& stream,
                      std::uint64_t size, std::uint64_t limit, std::uint64_t zeroFrom);
  // Skip or abort seen: clears the skip request.
  bool StopRequested();
  // Reads `block` from `lba`, unreadable sectors as zeros; false when the source is gone (the
  // run is aborted and the file reported).
  bool ReadInto(std::uint64_t lba, std::span<std::uint8_t> block, const std::string& path,
                CopyProgress& progress);
  // Writes the block up to the file's limit, bytes past `zeroFrom` as zeros; false when the
  // destination failed.
  bool WriteBlock(int fd, const std::string& path, std::span<std::uint8_t> block,
                  CopyProgress& progress);
  // Records a file that was not written whole, or whose content is partly zeros.
  void ReportIncomplete(const std::string& path, const CopyProgress& progress);
  // NTFS: the sectors of a run list, cut where a run leaves the volume and at the volume's size.
  std::vector<Extent> NtfsExtents(const std::vector<NtfsRun>& runs, std::uint64_t volumeSectors,
                                  bool impossible) const;
  // The first sector of `clusters` clusters from `lcn`, when all of them lie on the volume.
  std::optional<std::uint64_t> VolumeSector(std::uint64_t lcn, std::uint64_t clusters) const;
  std::uint64_t VolumeEnd() const;  // the first sector past the volume
  std::uint64_t NtfsBase() const;   // the sector of cluster 0
  // `doubt`, when given, is recorded against the saved file.
  void ExtractNtfsRecord(const ExtractRequest& request, std::span<const std::uint8_t> record,
                         const char* doubt);

  SavingRun& run_;
  SectorReader& reader_;
  SaveVolume volume_;
};

}  // namespace orvanta
