#pragma once
// Scanning logs keep the results of a Basic or Deep Search in a file, so they can be loaded
// again without scanning the medium. A log says which source was scanned and how to find it
// again, the partition and volume geometry, the folder tree (pre-order, depth as leading tabs),
// the NTFS/exFAT file records and the Deep Search side lists. This header holds what the writer
// (ScanLogWriter.h), the reader (ScanLogReader.h) and source matching (LogSource.h) share.
//
// A log is outside input: the loader checks every length against the rest of the file, refuses
// inconsistent nesting and counts, and replaces nothing until the whole file has been read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "fs/VolumeParams.h"
#include "scan/BasicSearch.h"
#include "scan/FoundEntries.h"

namespace orvanta {

// Build setting: the three-letter extension of scanning logs.
inline constexpr std::string_view kLogExtension = "KVX";
inline constexpr std::string_view kLogFileTypeName = "Scanning Log File";

// Every marker of a valid log contains the family text; only the current one carries the
// File_Count of each folder.
inline constexpr std::u16string_view kLogMarkerFamily = u"OVTWIN7SR";
inline constexpr std::u16string_view kLogMarker = u"OVTWIN7SR2015_2023";
inline constexpr std::u16string_view kOldLogMarker = u"OVTWIN7SR2015";
// The characters of the end line cannot occur in a folder name, so no tree line equals it.
inline constexpr std::u16string_view kLogEndLine = u"OVTWIN7SR2015/:*?\"<>|";
inline constexpr std::u16string_view kRootRecordName = u"Root_Item";

// Deeper trees are refused by both the writer and the loader: no file system these logs come
// from nests folders this deep (a 32767-character path holds at most 16384 levels).
inline constexpr std::size_t kMaxLogTreeDepth = 16384;

inline constexpr const char* kInvalidLogMessage =
    "The selected scanning log file is invalid. The recovery cannot continue with this log "
    "file.\n\n"
    "Please select the drive to continue with recovery.";
inline constexpr const char* kMediaMovedMessage =
    "Original Media has been moved or removed.\n\nThe drive from which selected scanning Log file "
    "was saved, "
    "seems to be moved or disconnected. Recovery for selected drive cannot continue with this log "
    "file. Please "
    "select the correct drive from tree and continue with recovery.";
inline constexpr const char* kNothingToLogMessage =
    "To save the scanning Log file of recovery, first you need to scan the drive and recover the "
    "lost data.";
inline constexpr const char* kLogSavedMessage =
    "The Recovery scanning Log has been saved successfully.";
inline constexpr const char* kLogLoadedMessage =
    "The Recovery scanning Log has been loaded successfully.";
inline constexpr const char* kDeepLogLoadedMessage =
    "The Recovery scanning Log  has been loaded successfully.";
inline constexpr const char* kLogLoadingText =
    "Please wait, It may take some time to load the tree...";

// Where the scanned source was: a logical drive (device path and size) or a physical disk (its
// identity "model||capacity||sectors||number" and number).
enum class LogSourceKind { Logical, Physical };  // "LOG", "PHY"

struct LogSource {
  LogSourceKind kind = LogSourceKind::Physical;
  std::string devicePath;          // Logical
  std::uint64_t totalSectors = 0;  // Logical: the partition's total sectors
  std::string diskIdentity;        // Physical
  std::uint16_t diskIndex = 0;     // Physical
  bool operator==(const LogSource&) const = default;
};

// A row of the Deep Search list of found file systems (FAT; exFAT for the further volumes of an
// exFAT search, kept after the partition list). Empty cells are kept empty.
struct DeepFileSystemRow {
  std::optional<std::uint64_t> Sector, SPF, SPC, RootSectors, RootStart, ReserveSectors,
      Cluster0Start, firstFAT, secondFAT, TotalSectors;
  std::string PartType;  // "FAT32", "FAT16" or "exFAT"
  std::optional<std::uint64_t> EndSector;
  bool operator==(const DeepFileSystemRow&) const = default;
};

// Everything a log holds besides the session's partition, geometry and found entries. The Deep
// Search lists are taken from a session by FillDeepLogLists before a Deep Search log is written.
struct ScanLogInfo {
  std::string SelectedItemKind;  // "Hard Disk", "Logical", "Recognised" or a partition kind
  std::u16string marker{kLogMarker};
  std::string SelectedDriveName;
  ActiveMode mode = ActiveMode::Basic;  // Basic or Deep
  LogSource source;
  std::uint16_t diskNumber = 0;       // of the current partition
  std::uint32_t partitionNumber = 0;  // 1-based position in the disk's table; 0 for a whole disk
  std::string volumeFsName;           // the volume's file system; empty: the partition's
  std::vector<DeepFileSystemRow> fileSystems;  // Deep Search: FAT16/FAT32, or further exFAT volumes
  std::uint32_t fileSectionMark = 1;           // kept, never interpreted
  std::vector<DeepPartitionRow> partitions;    // Deep Search (exFAT: one row per volume)
  std::u16string ResultsCaption;
  std::uint64_t selectedPartitionStart = 0;
};

// A log read back: nothing of it reaches a session before the whole file has been read.
struct LoadedScanLog {
  ScanLogInfo info;
  bool withFileCount = true;  // the marker carries File_Count
  CurrentPartition partition;
  SavedVolumeParams saved;
  VolumeParams params;
  FoundEntries found;
  // Deep Search: the found file systems of `info.fileSystems`, checked, through which each folder
  // is listed and saved again (by its node's Cluster0Start).
  std::vector<DeepFileSystem> fileSystems;
};

enum class ScanLogFailure {
  CannotOpen,   // the file cannot be opened or read
  Invalid,      // not a log, or a damaged one
  UnknownMode,  // neither a Basic nor a Deep Search log
  OtherScreen,  // a log of the other search screen, which takes it over
  NotAttached,  // the source it was made from is not attached (moved or removed)
  Unavailable,  // the source is attached but cannot be read
};

// Why a log was not loaded; `mode` is the mode value the log holds, once read.
struct ScanLogError : Error {
  ScanLogFailure failure = ScanLogFailure::Invalid;
  std::uint32_t mode = 0;
};

// One found file system as a row of the Deep Search list, and back. A row that no file system
// can be read through (a cluster size that is not one, a value out of range, an unknown type)
// gives nothing.
DeepFileSystemRow FileSystemRow(const DeepFileSystem& fileSystem);
std::optional<DeepFileSystem> FileSystemOfRow(const DeepFileSystemRow& row);

}  // namespace orvanta
