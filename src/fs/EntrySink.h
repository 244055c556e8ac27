#pragma once
// What the FAT, exFAT and NTFS readers find, one folder or file at a time, and the sink they hand
// it to. The readers know nothing of the search that keeps the records (its tables and tree live
// in scan/FoundEntries.h, which implements the sink).
#include <cstdint>
#include <string>

namespace orvanta {

// Whether the clusters a deleted file would be saved from are still free (scan/Recoverability.h
// works it out after a search).
enum class FileCondition : std::uint8_t {
  Whole,              // every cluster free, claimed by no live file
  PartlyOverwritten,  // some clusters in use by other files
  Overwritten,        // the first cluster, or every cluster, in use
  Unknown,            // the allocation state could not be read
};

// One found folder (a row of the `DirectoryTable`).
struct EntryRecord {
  std::u16string name;       // empty when the scan found no name
  std::uint64_t sector = 0;  // absolute sector of the folder's directory data / file record
  std::uint64_t self = 0;    // FAT/exFAT: first cluster; NTFS: MFT record number
  std::uint64_t parent =
      0;  // FAT/exFAT: parent's first cluster (0 root); NTFS: parent record (5 root)
  std::uint64_t date = 0;   // FAT packed date
  std::uint64_t time = 0;   // FAT packed time
  std::uint64_t size = 0;   // not used for folders
  std::uint8_t attr = 0;    // not used by the assembly
  std::uint32_t sysID = 0;  // not used by the assembly
  std::string Type;         // not used by the assembly
  bool deleted = false;     // the folder's entry (NTFS: record) was marked deleted
  std::uint64_t Cluster0Start =
      0;                         // Deep Search: the file system's Cluster0Start; 0 in Basic Search
  std::uint64_t File_Count = 0;  // files the folder holds when known, else 0
  // The placed mark: the record is in the tree and is never read again; the next purge removes
  // it. (The text tables of older designs wrote "A" into `self` and `parent` for this.)
  bool placed = false;
};

// NTFS: the `sector` of a file known only from its folder's index, whose file record is gone
// (sector 0, where no record can lie).
inline constexpr std::uint64_t kNoFileRecord = 0;

// One file found on an NTFS or exFAT volume.
struct FileRecord {
  std::u16string name;
  std::uint64_t key = 0;     // NTFS: parent's MFT record number; exFAT: parent's first cluster
  std::uint64_t sector = 0;  // NTFS: sector of the file record; exFAT: first sector of the data
  std::uint64_t size = 0;    // exFAT: data length; NTFS: 0 unless the reader knows the data size
  // Dates and times. exFAT: FAT packed forms taken from the modify timestamp. NTFS: the packed
  // local date and time of the $STANDARD_INFORMATION last-write time, and the creation time of
  // the chosen $FILE_NAME in 100-ns units since 1601 (`ntfsTime`, kept for the scanning log).
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint64_t ntfsTime = 0;
  // NTFS: the last-write time that `date` and `time` show, in full (100-ns units since 1601, UTC);
  // 0 when not known (it is not kept in a scanning log).
  std::uint64_t ntfsModified = 0;
  bool deleted = false;
  std::uint8_t attributes = 0;
  // NTFS: the file's own record number (its data runs are read again from `sector`).
  std::uint64_t mftRecord = 0;
  // exFAT: where the data starts in cluster numbers, and whether the FAT is bypassed.
  std::uint32_t firstCluster = 0;
  bool noFatChain = false;
  // Deleted files: whether their clusters are still free (worked out after the search and on
  // loading a log; a scanning log does not keep it).
  FileCondition condition = FileCondition::Unknown;
};

// Where a reader hands each folder and file it reads, in the order read.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual void Folder(EntryRecord record) = 0;
  virtual void File(FileRecord record) = 0;
};

}  // namespace orvanta
