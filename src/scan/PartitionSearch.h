#pragma once
// Search More Partitions: finds the volumes of a disk whose partition table is damaged, deleted
// or incomplete, from their boot sectors and (Advanced mode) from the traces of volumes whose
// boot sector is gone, and adds them to the disk's partition table and drive tree.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/ScanObserver.h"
#include "base/Trace.h"
#include "drives/DriveTree.h"
#include "fs/PartitionTable.h"
#include "fs/VolumeParams.h"
#include "storage/DiskInfo.h"
#include "storage/SectorReader.h"

namespace orvanta {

class DiskInventory;

// The search mode chosen in the mode dialog; any other value runs no search.
enum class SmpMode : int { None = 0, Cylinder = 5, Advanced = 10, Standard = 15 };

// A disk takes new partitions only while it shows fewer partition items than this.
inline constexpr std::size_t kSmpMaxPartitionItems = 26;
// The Standard search reads every sector of the first 5 MiB, then every 512th.
inline constexpr std::uint64_t kSmpDenseSectors = 10240;
inline constexpr std::uint64_t kSmpStride = 512;

inline constexpr const char* kSmpStandardStatus = "Searching Partitions by Standard Mode:";
inline constexpr const char* kSmpAdvancedStatus = "Searching Partitions by Advanced Mode:";
inline constexpr const char* kSmpQueuedStatus = "Search for more partition of listed disk...";
inline constexpr const char* kSmpStopQuestion = "Do you want to stop searching partition?";
inline constexpr const char* kSmpNotDiskMessage =
    "Please select the Physical Drive to search deleted or missing Partitions.";
inline constexpr const char* kSmpNotDriveMessage =
    "Please Select the Physical or Logical Drive to search deleted or missing Partitions.";
inline constexpr const char* kSmpDialogCaption = "Search More Partition";

// "No physical storage area found in Disk(Disk - n)..." for a disk that reports no size.
std::string NoPhysicalStorageMessage(int diskNumber);

// What a running search reports besides status and progress. Called on the worker thread.
class PartitionSearchObserver : public ScanObserver {
 public:
  // A partition was appended to the disk's table; `item` is its new tree item (kNoTreeItem when
  // no tree is attached, or in an automatic run).
  virtual void PartitionAdded(const PartitionInfo& /*partition*/, DriveTreeItemId /*item*/) {}
  // The run ended with no partition item under the disk: the whole disk is listed as one.
  virtual void WholeDiskListed(const PartitionInfo& /*partition*/, DriveTreeItemId /*item*/) {}
};

// Hands a search's status and progress to a screen's or terminal's scan observer.
class PartitionSearchProgress : public PartitionSearchObserver {
 public:
  explicit PartitionSearchProgress(ScanObserver& to) : to_(to) {}
  void Status(std::string_view text) override { to_.Status(text); }
  void Progress(std::uint64_t current, std::uint64_t first, std::uint64_t last) override {
    to_.Progress(current, first, last);
  }

 private:
  ScanObserver& to_;
};

// The disk a search works on.
struct PartitionSearchDisk {
  int diskNumber = 0;
  std::uint64_t totalSectors = 0;  // the size shown in the disk's information list
  DiskPartitionTable* table = nullptr;
  DriveTree* tree = nullptr;  // the active screen's tree, or null
  DriveTreeItemId diskItem = kNoTreeItem;
  // Geometry for the cylinder search.
  std::uint64_t cylinders = 0;
  std::uint32_t tracksPerCylinder = 0;
  std::uint32_t sectorsPerTrack = 0;
  std::string selectionText = "Disk";  // what the closing message calls the selection
  std::string selectionName;           // the selection's name when it is not a disk
};

struct PartitionSearchOptions {
  PartitionSearchObserver* observer = nullptr;
  TraceSink trace;
  // Started by the volume-parameter calculation: no tree items; each partition accepted
  // becomes `current` and its geometry goes to `volume`.
  bool automatic = false;
  CurrentPartition* current = nullptr;
  VolumeState* volume = nullptr;
  // Cylinder-search failures ("Calculate partition value...").
  std::function<void(std::string_view context, std::string_view what)> reportError;
};

struct PartitionSearchResult {
  int FoundCount = 0;
  bool stopped = false;
  bool wholeDiskListed = false;
  std::vector<std::size_t> added;  // table positions of the partitions added
  std::string message;  // "Found %d more partitions ..." or "No more partitions found ..."
  std::chrono::milliseconds elapsed{0};
};

// Runs one search over the disk on the calling thread until it ends or `stop` is requested;
// partitions found before a stop stay, and the closing steps run in either case.
PartitionSearchResult SearchMorePartitions(SectorReader& reader, PartitionSearchDisk& disk,
                                           int smpMode, const PartitionSearchOptions& options,
                                           std::stop_token stop);

// The cylinder search for every queued disk whose tree item is a "Removable Media" disk under
// "Physical Drives" of the inventory's tree.
std::vector<PartitionSearchResult> RunQueuedCylinderSearch(
    DiskInventory& inventory, const PartitionSearchQueue& queue,
    const PartitionSearchOptions& options, std::stop_token stop,
    const SourceOpener& opener = OpenBlockSource);

// One row of the Deep Search screen's recognised-volume list.
struct RecognisedVolume {
  std::string key;   // "Log|<device path>|" or "Phy|<disk and partition texts>|"
  std::string name;  // "Recognised%d"
  std::string fsName;
  std::uint64_t startSector = 0;
  std::uint64_t endSector = 0;
  std::string sizeText;
  VolumeParams params;
  std::uint64_t totalSectors = 0;
  std::string partitionType;
};

// The logical drive search: the Advanced evidence inside [first, end) of the reader's source,
// appended to `rows` (numbered after the rows already there).
struct LogicalDriveSearchResult {
  std::size_t added = 0;
  bool stopped = false;
  std::chrono::milliseconds elapsed{0};
};
LogicalDriveSearchResult SearchLogicalDrive(SectorReader& reader, std::uint64_t first,
                                            std::uint64_t end, const std::string& key,
                                            std::vector<RecognisedVolume>& rows,
                                            const PartitionSearchOptions& options,
                                            std::stop_token stop);

}  // namespace orvanta
