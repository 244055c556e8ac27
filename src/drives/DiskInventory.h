#pragma once
// The drive listing: which disks and logical drives the user can recover from, with their
// details, partitions and the identities by which a scanning log finds its drive again. One
// inventory object holds everything a listing leaves behind; nothing here is global.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Trace.h"
#include "drives/DriveTree.h"
#include "fs/PartitionTable.h"
#include "platform/BlockDevices.h"
#include "storage/DiskInfo.h"
#include "storage/SectorReader.h"

namespace orvanta {

// Build setting: list every disk of the machine, not only removable and external ones. Power
// users turn it on at run time (InventoryOptions::ListAllDisks).
inline constexpr bool kListAllDisks = false;

// Disk numbers index tables of this size; the last number is never probed.
inline constexpr int kDiskTableSize = 26;
inline constexpr int kProbedDiskCount = 25;

// Media classes.
inline constexpr std::string_view kRemovableMedia = "Removable Media";
inline constexpr std::string_view kExternalMedia = "External hard disk media";
inline constexpr std::string_view kFixedMedia = "Fixed hard disk media";
inline constexpr std::string_view kDiskImageMedia = "Disk Image";

// The interface text for a bus-type number ("USB" for 7, "Other Device" beyond the table).
std::string_view BusTypeText(int busType);
// Removable media, else external when the interface is USB, else fixed; empty for other media.
std::string MediaClass(platform::MediaType mediaType, std::string_view interfaceText);

// Receives failures caught while listing: context text, source tag, code tag and what failed.
using ErrorSink = std::function<void(std::string_view context, std::string_view source,
                                     std::string_view code, std::string_view what)>;

struct InventoryOptions {
  bool ListAllDisks = kListAllDisks;
  std::string modeName;  // "Basic Search", ... : the screen the listing is for
  // Image files the user attached; listed as disks of class "Disk Image", always in scope.
  std::vector<std::string> images;
  // The screen is at its drive-selection stage: a disk listing empties the search queue.
  bool atDriveSelection = true;
  // A scanning log waits to be loaded: the queued searches are not started.
  bool logLoadPending = false;
  // Starts the queued cylinder searches after the disks are listed.
  std::function<void(const PartitionSearchQueue&)> startQueuedSearches;
  TraceSink trace;
  ErrorSink reportError;
};

// A volume's place on the disks: the disk, its first sector and the sector after its last one.
struct VolumeDiskMapping {
  bool isDynamic = false;  // may span disks (device-mapper, md, a dynamic-disk layout)
  bool mapped = false;     // the volume was found and lies on a listed disk number
  std::int32_t diskNumber = -1;
  std::uint64_t firstSector = 0;
  std::uint64_t endSector = 0;
};

class DiskInventory {
 public:
  DiskInventory(platform::BlockDevices devices, InventoryOptions options,
                SourceOpener opener = OpenBlockSource);

  // scope 0: disks, their partitions and the logical drives; scope 2: logical drives only; any
  // other value does nothing.
  void ListDrives(int scope);
  void ListDisks();
  void ListLogicalDrives();
  // Appends a volume that the disk's partition table missed as a further partition of that disk.
  void AddVolumeAsPartition(const std::string& fileSystem, const VolumeDiskMapping& volume);
  // The volume's disk is listed as external, and only removable and external media are listed.
  bool IsExternalVolume(const std::string& rootPath);
  VolumeDiskMapping MapVolumeToDisk(const std::string& driveName);
  // The disk number that holds a volume, -1 when unknown.
  std::int32_t VolumeDiskNumber(const std::string& rootPath);

  const DriveTree& Tree() const { return tree_; }
  DriveTree& Tree() { return tree_; }
  const DiskPartitionTable& PartitionTable(int disk) const {
    return tables_.at(static_cast<std::size_t>(disk));
  }
  DiskPartitionTable& PartitionTable(int disk) {
    return tables_.at(static_cast<std::size_t>(disk));
  }
  // Device path (or image path) by disk number; empty for numbers no disk holds.
  const std::array<std::string, kDiskTableSize>& PhysicalDrivePath() const { return drivePaths_; }

  const std::vector<std::pair<std::string, std::string>>& DiskClassList() const {
    return diskClasses_;
  }
  const std::vector<std::string>& AttachedDiskIdentities() const { return diskIdentities_; }
  const std::vector<std::string>& AttachedVolumeKeys() const { return volumeKeys_; }
  const PartitionSearchQueue& QueuedPartitionSearches() const { return searchQueue_; }
  PartitionSearchQueue& QueuedPartitionSearches() { return searchQueue_; }
  DriveTreeItemId FirstPartitionItem() const { return firstPartitionItem_; }

  std::uint64_t DiskSectors() const { return diskSectors_; }
  std::uint64_t DiskSizeMiB() const { return diskSizeMiB_; }
  const std::string& LogicalDrivePath() const { return logicalDrivePath_; }
  std::uint64_t LogicalDriveSectors() const { return logicalDriveSectors_; }
  int CurrentDiskIndex() const { return currentDiskIndex_; }

  bool DriveListingBusy() const { return busy_.load(); }
  bool LogicalDrivesListed() const { return logicalListed_; }
  void ClearLogicalDrivesListed() { logicalListed_ = false; }

  // Devices and images that could not be read, one sentence each naming the path and the reason.
  const std::vector<std::string>& Problems() const { return problems_; }
  const InventoryOptions& Options() const { return options_; }
  // A fresh inventory of the same machine, not yet listed ("Refresh Drive List").
  std::unique_ptr<DiskInventory> Fresh() const {
    return std::make_unique<DiskInventory>(devices_, options_, opener_);
  }

 private:
  struct NumberedDisk {
    int number = -1;
    bool image = false;
    platform::BlockDisk disk;  // devices
    std::string imagePath;     // images
  };

  void NumberDisks();
  int NumberOfDisk(const std::string& diskName);
  void ListOneDisk(const NumberedDisk& entry);
  void ListOneVolume(const platform::BlockVolume& volume);
  bool LayoutIsDynamic(int diskNumber, const std::string& diskName);
  void AddProblem(const std::string& text);
  void Guarded(std::string_view context, std::string_view source, std::string_view code,
               const std::function<void()>& step);

  platform::BlockDevices devices_;
  InventoryOptions options_;
  SourceOpener opener_;

  DriveTree tree_;
  std::array<DiskPartitionTable, kDiskTableSize> tables_;
  std::array<std::string, kDiskTableSize> drivePaths_;
  std::vector<NumberedDisk> numbering_;
  bool numbered_ = false;
  std::vector<std::pair<std::string, std::string>> diskClasses_;
  std::vector<std::string> diskIdentities_;
  std::vector<std::string> volumeKeys_;
  PartitionSearchQueue searchQueue_;
  DriveTreeItemId firstPartitionItem_ = kNoTreeItem;
  std::vector<std::string> problems_;

  std::uint64_t diskSectors_ = 0;
  std::uint64_t diskSizeMiB_ = 0;
  std::string logicalDrivePath_;
  std::uint64_t logicalDriveSectors_ = 0;
  int currentDiskIndex_ = 0;
  std::atomic<bool> busy_{false};
  bool logicalListed_ = false;
};

// The rows that describe a disk, partition or logical drive of the tree (none for other items).
std::vector<DetailRow> ItemDetailRows(const DiskInventory& inventory, DriveTreeItemId id,
                                      std::string_view modeName);

}  // namespace orvanta
