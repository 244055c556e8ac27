/*
 * Builds the drive tree used for choosing a source. Physical disks (numbered block devices, then
 * attached images) go under the physical root, each with its partitions read from the disk's
 * table. Logical volumes go under the logical root, and some are added back as partitions the
 * table missed. ListDrives sets the order: a full refresh (scope 0) clears the state, lists the
 * disks and then the volumes, while scope 2 only lists volumes. Disk numbers are shared state:
 * NumberDisks assigns them, drivePaths_ and tables_ are indexed by them, and volume mapping turns
 * a volume's underlying disk name back into a number. Each step runs inside Guarded, so an
 * exception is reported and that step skipped, except bad_alloc, which propagates.
 */
#include "drives/DiskInventory.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <new>

#include "base/Bytes.h"
#include "base/Text.h"
#include "fs/VolumeIdentity.h"
#include "fs/VolumeParams.h"

namespace orvanta {
namespace {

// Indexed by the numeric bus type; BusTypeText refuses any index outside the 23 entries.
constexpr std::array<std::string_view, 23> kBusTypeTexts = {
    "UNKNOWN", "SCSI",  "ATAPI", "ATA",  "IEEE 1394", "SSA",      "FIBRE",   "USB",
    "RAID",    "iSCSI", "SAS",   "SATA", "SD",        "MMC",      "VIRTUAL", "FILEBACKEDVIRTUAL",
    "SPACES",  "NVME",  "SCM",   "UFS",  "MAX",       "Reserved", ""};

constexpr std::string_view kDynamicVolumeNotice = "\n\nDynamic Partition is Selected.";
constexpr std::string_view kUnknownSizeText = "Unknown Size ";  // trailing blank as shown elsewhere
// A volume that ends more than this many sectors past a listed partition is a partition the
// table missed (one track of slack is normal between a partition entry and its volume).
constexpr std::uint64_t kVolumeEndSlack = 63;
// Image geometry is not reported by anything; the conventional translation is shown.
constexpr std::uint32_t kImageHeads = 255, kImageSectorsPerTrack = 63;

// MBR type of a dynamic-disk (LDM) partition, and the GPT type of LDM data partitions
// {AF9B60A0-1431-4F62-BC68-3311714A69AD} as stored on disk.
constexpr std::uint8_t kLdmMbrType = 0x42;
constexpr std::uint8_t kProtectiveMbrType = 0xEE;
constexpr std::array<std::uint8_t, 16> kLdmDataGuid = {
    0xA0, 0x60, 0x9B, 0xAF, 0x31, 0x14, 0x62, 0x4F, 0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD};
// Byte offset of the first MBR partition entry and the size of one entry; the type byte sits 4
// bytes into each entry.
constexpr std::size_t kMbrEntries = 446, kMbrEntrySize = 16;
// Byte offsets, within the GPT header sector, of the entries' starting LBA, the entry count and
// the entry size.
constexpr std::size_t kGptEntriesLba = 72, kGptEntryCount = 80, kGptEntrySizeField = 84;
constexpr std::uint32_t kMaxGptEntries = 256;  // generous: formatters write 128
// Upper bound on an entry size; LayoutIsDynamic refuses anything larger.
constexpr std::uint32_t kMaxGptEntrySize = 1024;

std::string U64Text(std::uint64_t v) {
  return std::to_string(v);
}

// Falls back to the path as given when it cannot be made absolute.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// Saturates at the largest uint64_t instead of wrapping when sectors * kSectorSize would overflow.
std::uint64_t SaturatingBytes(std::uint64_t sectors) {
  return sectors > std::numeric_limits<std::uint64_t>::max() / kSectorSize
             ? std::numeric_limits<std::uint64_t>::max()
             : sectors * kSectorSize;
}

// Values above 32 bits become UINT32_MAX rather than being truncated.
std::uint32_t ClampU32(std::uint64_t v) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// The vendor is put before the model, and the interface and "Device" are appended. With no vendor
// and no model the result is only "<interface> Device".
std::string ModelText(const platform::BlockDisk& disk, std::string_view interfaceText) {
  std::string model = Trim(disk.model);
  const std::string vendor = Trim(disk.vendor);
  if (!vendor.empty()) model = vendor + " " + model;
  model = Trim(model);
  return model.empty() ? std::string(interfaceText) + " Device"
                       : model + " " + std::string(interfaceText) + " Device";
}

// Names read from a disk or from udev end up in labels; keep them printable.
std::string Printable(std::string text) {
  // Control bytes and DEL become '?'; bytes of 0x80 and above are kept, so UTF-8 names survive.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

}  // namespace

// Negative or too-large bus types read as "Other Device" instead of indexing past the table.
std::string_view BusTypeText(int busType) {
  if (busType < 0 || static_cast<std::size_t>(busType) >= kBusTypeTexts.size())
    return "Other Device";
  return kBusTypeTexts[static_cast<std::size_t>(busType)];
}

// A fixed disk on USB counts as external media; an unknown media type gives an empty class.
std::string MediaClass(platform::MediaType mediaType, std::string_view interfaceText) {
  switch (mediaType) {
    case platform::MediaType::Removable:
      return std::string(kRemovableMedia);
    case platform::MediaType::Fixed:
      return std::string(interfaceText == "USB" ? kExternalMedia : kFixedMedia);
    case platform::MediaType::Unknown:
      break;
  }
  return {};
}

DiskInventory::DiskInventory(platform::BlockDevices devices, InventoryOptions options,
                             SourceOpener opener)
    : devices_(std::move(devices)), options_(std::move(options)), opener_(std::move(opener)) {}

// Any exception other than bad_alloc is passed to reportError when one is set, and otherwise
// dropped; either way the caller goes on after the step.
void DiskInventory::Guarded(std::string_view context, std::string_view source,
                            std::string_view code, const std::function<void()>& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    throw;  // ends the program with the memory message at the top
  } catch (const std::exception& e) {
    if (options_.reportError) options_.reportError(context, source, code, e.what());
  }
}

// A linear search keeps problems_ in first-seen order without duplicates.
void DiskInventory::AddProblem(const std::string& text) {
  // A disk and its whole-disk volume fail for the same reason; say it once.
  if (std::find(problems_.begin(), problems_.end(), text) == problems_.end())
    problems_.push_back(text);
}

// Scopes other than 0 and 2 are ignored. Scope 0 rebuilds everything; scope 2 only lists volumes.
void DiskInventory::ListDrives(int scope) {
  if (scope != 0 && scope != 2) return;
  busy_ = true;
  if (scope == 0) {
    // The partitions of every table are emptied, but the tables themselves are kept.
    for (auto& table : tables_) table.partitions.clear();
    volumeKeys_.clear();
    diskIdentities_.clear();
    diskClasses_.clear();
    problems_.clear();
    tree_ = DriveTree();
    firstPartitionItem_ = kNoTreeItem;
    Guarded("Fetching drive details...", "LD", "1D", [this] { ListDisks(); });
    // ListDisks clears busy_ when it ends, so it is set again for the queued-search callback and
    // the volume listing that follow.
    busy_ = true;
    // The queue is handed on only when no log is waiting to be loaded.
    if (!options_.logLoadPending && options_.startQueuedSearches)
      options_.startQueuedSearches(searchQueue_);
  }
  Guarded("Fetching drive details...", "LD", "1DA", [this] { ListLogicalDrives(); });
  busy_ = false;
}

// Block devices are numbered first and images after them, consecutively; with two disks and one
// image the image is number 2. Only numbers below kDiskTableSize get a drivePaths_ entry, and
// images get absolute paths.
void DiskInventory::NumberDisks() {
  numbering_.clear();
  drivePaths_.fill({});
  int next = 0;
  for (platform::BlockDisk& disk : devices_.ListDisks(options_.ListAllDisks)) {
    NumberedDisk entry{.number = next++, .disk = std::move(disk)};
    if (entry.number < kDiskTableSize)
      drivePaths_[static_cast<std::size_t>(entry.number)] = entry.disk.devicePath;
    numbering_.push_back(std::move(entry));
  }
  for (const std::string& image : options_.images) {
    NumberedDisk entry{.number = next++, .image = true, .imagePath = image};
    if (entry.number < kDiskTableSize)
      drivePaths_[static_cast<std::size_t>(entry.number)] = AbsolutePath(image);
    numbering_.push_back(std::move(entry));
  }
  // Marks the numbering as done, so NumberOfDisk does not number the disks again on each lookup.
  numbered_ = true;
}

// Numbers the disks on first use. Images never match a disk name, and an unknown name gives -1.
int DiskInventory::NumberOfDisk(const std::string& diskName) {
  if (!numbered_) NumberDisks();
  for (const NumberedDisk& entry : numbering_)
    if (!entry.image && entry.disk.name == diskName) return entry.number;
  return -1;
}

void DiskInventory::ListDisks() {
  diskSizeMiB_ = 0;
  diskIdentities_.clear();
  busy_ = true;
  // The search queue is cleared only when the inventory serves a drive selection.
  if (options_.atDriveSelection) searchQueue_.clear();
  Guarded("List all connected disk", "LD", "1E", [this] {
    NumberDisks();
    for (const NumberedDisk& entry : numbering_) {
      // Entries at or past kProbedDiskCount are skipped; only images among them are reported as
      // problems.
      if (entry.number >= kProbedDiskCount) {
        // The table has room for one more number, but that one is never probed.
        if (entry.image)
          AddProblem("Cannot attach " + entry.imagePath + ": all " +
                     std::to_string(kProbedDiskCount) + " disk numbers are taken");
        continue;
      }
      // Each disk is guarded separately, so one failing disk does not stop the others from being
      // listed.
      Guarded("List info of all connected disk", "LD", "1E_A", [&] { ListOneDisk(entry); });
    }
  });
  busy_ = false;
}

void DiskInventory::ListOneDisk(const NumberedDisk& entry) {
  const int n = entry.number;
  std::shared_ptr<BlockSource> source;
  std::string devicePath, interfaceText, mediaClass, modelText, firmware, serial;
  std::uint64_t bytes = 0;
  platform::DiskGeometry geometry;

  // An image that cannot be opened is recorded as a problem and not listed.
  if (entry.image) {
    devicePath = AbsolutePath(entry.imagePath);
    std::string error;
    source = opener_(entry.imagePath, error);
    if (!source) {
      AddProblem(error);
      return;
    }
    bytes = source->SizeBytes();
    interfaceText = BusTypeText(static_cast<int>(platform::BusType::FileBackedVirtual));
    mediaClass = kDiskImageMedia;
    modelText = Printable(std::filesystem::path(entry.imagePath).filename().string());
    geometry = {.tracksPerCylinder = kImageHeads,
                .sectorsPerTrack = kImageSectorsPerTrack,
                .bytesPerSector = kSectorSize};
    // Integer division: any remainder smaller than one 255-head, 63-sector cylinder is dropped
    // from the cylinder count.
    geometry.cylinders = bytes / (std::uint64_t{kImageHeads} * kImageSectorsPerTrack * kSectorSize);
    // The class is recorded before any filtering, so IsExternalVolume can later find the disk's
    // class by its number.
    diskClasses_.emplace_back(std::to_string(n), mediaClass);
    currentDiskIndex_ = n;
  } else {
    const platform::BlockDisk& disk = entry.disk;
    devicePath = disk.devicePath;
    // A drive that reports no size (a card reader without a card) has no geometry.
    if (disk.sizeSectors == 0) return;
    bytes = SaturatingBytes(disk.sizeSectors);
    interfaceText = BusTypeText(static_cast<int>(disk.bus));
    mediaClass = MediaClass(disk.mediaType, interfaceText);
    diskClasses_.emplace_back(std::to_string(n), mediaClass);
    currentDiskIndex_ = DiskNumberFromLabel(mediaClass + " (Disk" + std::to_string(n) + " - ");
    // Unless every disk is listed, only disks whose class names removable or external media go on
    // to be shown.
    if (!options_.ListAllDisks && mediaClass.find("Removable") == std::string::npos &&
        mediaClass.find("External") == std::string::npos)
      return;
    // The details come from sysfs and need no rights; reading the partition table does. A disk
    // that cannot be opened is still listed, and the user learns which one and why.
    std::string error;
    source = opener_(devicePath, error);
    // The error is kept as a problem and the disk is still listed; reportError is also called, but
    // only for disk 0.
    if (!source) {
      AddProblem(error);
      if (n == 0 && options_.reportError)
        options_.reportError("List info of all connected disk", "LD", "1E_AB_1", error);
    }
    geometry = devices_.Geometry(disk);
    modelText = Printable(ModelText(disk, interfaceText));
    firmware = Printable(Trim(disk.revision));
    serial = Printable(Trim(disk.serial));
  }
  currentDiskIndex_ = n;
  // The size is derived from bytes, which for block disks is already saturated by SaturatingBytes.
  diskSectors_ = bytes / kSectorSize;
  diskSizeMiB_ = bytes >> 20;

  const std::string prefix = mediaClass + " (Disk" + std::to_string(n) + " - ";
  const std::string capacity = Trim(FormatSize(bytes));
  DiskInfo info;
  info.label = prefix + capacity + ")";
  info.kind = mediaClass;
  info.modeName = options_.modeName;
  info.diskNumberText = std::to_string(n);
  info.diskName = "Disk" + std::to_string(n);
  info.modelName = modelText;
  // Falls back to the media class alone when the size text is empty.
  info.capacityClass = capacity.empty() ? mediaClass : capacity + " - " + mediaClass;
  info.model = modelText;
  info.mediaType = mediaClass;
  info.interfaceType = interfaceText;
  info.capacity = capacity;
  info.cylinders = U64Text(geometry.cylinders);
  info.heads = std::to_string(geometry.tracksPerCylinder);
  info.sectors = U64Text(diskSectors_);
  info.bytesPerSector = std::to_string(geometry.bytesPerSector);
  info.sectorsPerTrack = std::to_string(geometry.sectorsPerTrack);
  info.firmwareRevision = firmware;
  info.serialNumber = serial;
  info.systemName = Printable(platform::SystemName());
  info.devicePath = devicePath;
  info.diskSizeMiB = diskSizeMiB_;

  // The physical root's children are sorted by label after each insertion.
  const DriveTreeItemId item = tree_.Insert(tree_.PhysicalRoot(), DriveItemKind::Disk, info.label);
  tree_.SortChildrenByLabel(tree_.PhysicalRoot());
  info.treeItem = item;
  tree_.Item(item).diskNumber = n;
  tree_.Item(item).info = info;

  DiskPartitionTable& table = tables_[static_cast<std::size_t>(n)];
  // Partitions are read only from a disk that opened. Each partition becomes a child item that
  // carries its partition index, and the item of index 0 is remembered in firstPartitionItem_.
  if (source)
    Guarded("List info of all connected disk", "LD", "1E_E", [&] {
      SectorReader reader = SectorReader::ForSource(source, devicePath);
      table = ListSourcePartitions(reader, {.trace = options_.trace});
      for (const PartitionInfo& part : table.partitions) {
        const DriveTreeItemId child = tree_.Insert(item, DriveItemKind::Partition, part.label);
        tree_.Item(child).diskNumber = n;
        tree_.Item(child).partitionIndex = part.index;
        if (part.index == 0) firstPartitionItem_ = child;
      }
    });

  // A search needs the disk it could not open either; it is queued only for a readable disk.
  if (source && tree_.ChildCount(item) == 0) {
    // A readable disk with no listed partition is queued for a search, with its cylinders clamped
    // to 32 bits and its path taken from drivePaths_.
    searchQueue_.push_back({.cylinders = ClampU32(geometry.cylinders),
                            .tracksPerCylinder = geometry.tracksPerCylinder,
                            .sectorsPerTrack = geometry.sectorsPerTrack,
                            .treeItem = item,
                            .totalSectors = diskSectors_,
                            .devicePath = drivePaths_[static_cast<std::size_t>(n)]});
  }
  // A single partition that runs past the reported size tells the true size of the medium.
  if (table.partitions.size() == 1 && table.partitions.front().endSector > diskSectors_)
    diskSectors_ = table.partitions.front().endSector;
  // The sectors text is written again because diskSectors_ may have grown above; a reported size
  // of 1000000 with a single partition ending at 1000448 shows 1000448.
  tree_.Item(item).info->sectors = U64Text(diskSectors_);
  // The identity joins model, capacity, sectors and disk number with "||".
  diskIdentities_.push_back(modelText + "||" + capacity + "||" + U64Text(diskSectors_) + "||" +
                            std::to_string(n));
}

void DiskInventory::ListLogicalDrives() {
  diskSizeMiB_ = 0;
  busy_ = true;
  // Volumes are listed only while logicalListed_ is unset, and it is set once they have been.
  if (!logicalListed_) {
    Guarded("Getting drive details...", "LD", "1DA", [this] {
      for (const platform::BlockVolume& volume : devices_.ListVolumes(options_.ListAllDisks))
        Guarded("Getting drive details...", "LD", "1DA", [&] { ListOneVolume(volume); });
    });
    logicalListed_ = true;
  }
  busy_ = false;
}

void DiskInventory::ListOneVolume(const platform::BlockVolume& volume) {
  // Device-mapper and md volumes lie on top of other devices; they count as dynamic and are never
  // added as partitions.
  const bool stacked = volume.kind == platform::BlockVolume::Kind::DeviceMapper ||
                       volume.kind == platform::BlockVolume::Kind::Md;
  // Unless every disk is listed, only removable volumes and volumes on an external disk are shown.
  if (!options_.ListAllDisks && volume.mediaType != platform::MediaType::Removable &&
      !IsExternalVolume(volume.devicePath))
    return;

  const std::optional<platform::MountInfo> mount = devices_.FindMount(volume.devNumbers);
  VolumeIdentity identity;
  std::string error;
  // A volume that cannot be opened is still listed; its identity stays empty and the udev
  // properties fill in the name and label.
  if (auto source = opener_(volume.devicePath, error))
    identity = ReadVolumeIdentity(*source);
  else
    AddProblem(error);  // named, not silently left out
  const platform::DeviceProperties props = devices_.Properties(volume.sysPath);

  // The file system name comes first from the volume's own identity, then from udev's ID_FS_TYPE,
  // then from the mount's type.
  std::string fsName = identity.fsName;
  if (fsName.empty())
    if (auto it = props.find("ID_FS_TYPE"); it != props.end()) fsName = Printable(it->second);
  // A FUSE mount names its driver, not the file system.
  if (fsName.empty() && mount && mount->fsType != "fuseblk") fsName = Printable(mount->fsType);
  // A volume without a file system anyone recognises and without a mount has no root.
  if (options_.ListAllDisks && fsName.empty() && !mount) return;
  if (fsName.empty()) fsName = "Unknown";
  // Same renaming as in AddVolumeAsPartition.
  if (fsName == "FAT") fsName = "FAT16";
  std::string volumeLabel = identity.label;
  if (volumeLabel.empty())
    if (auto it = props.find("ID_FS_LABEL"); it != props.end()) volumeLabel = Printable(it->second);
  // The serial is shown in uppercase hexadecimal, or as an empty string when there is none.
  const std::string serialText = identity.serial ? Format("%X", *identity.serial) : std::string();

  const std::uint64_t totalBytes = SaturatingBytes(volume.sizeSectors);
  std::string freeText(kUnknownSizeText);
  diskSizeMiB_ = totalBytes >> 20;
  // The free space stays "Unknown Size " when the volume is not mounted or the query returns
  // nothing, and becomes empty when it reports zero free bytes.
  if (const auto space = mount ? platform::QuerySpace(mount->mountPoint) : std::nullopt)
    freeText = space->freeBytes != 0 ? Trim(FormatSize(space->freeBytes)) : std::string();

  logicalDrivePath_ = volume.devicePath;
  logicalDriveSectors_ = totalBytes / kSectorSize;
  // Each volume's key is its device path and its sector count, joined by "|".
  volumeKeys_.push_back(logicalDrivePath_ + "|" + U64Text(logicalDriveSectors_));
  const std::string sizeText =
      totalBytes != 0 ? Trim(FormatSize(totalBytes)) : std::string(kUnknownSizeText);
  const std::string label =
      volume.devicePath + " (" + sizeText + " - " + volumeLabel + " - " + fsName + ")";

  // The mapping supplies the disk number and the extent stored in the item's info.
  const VolumeDiskMapping mapping = MapVolumeToDisk(volume.devicePath);
  if (mapping.isDynamic)
    TraceText(options_.trace, volume.devicePath + std::string(kDynamicVolumeNotice));

  DiskInfo info;
  info.label = label;
  info.kind = kLogicalDrivesLabel;
  info.modeName = options_.modeName;
  info.startText = "0";
  info.sectorsText = U64Text(logicalDriveSectors_);
  info.fileSystem = fsName;
  info.driveName = volume.devicePath;
  info.volumeLabel = volumeLabel;
  info.sizeText = sizeText;
  info.freeText = freeText;
  info.serialText = serialText;
  info.sizeMiB = diskSizeMiB_;
  info.totalBytes = totalBytes;
  info.diskNumber = mapping.diskNumber;
  info.dynamic = mapping.isDynamic;
  info.firstSector = mapping.firstSector;
  info.endSector = mapping.endSector;
  // Logical drives are inserted without sorting, unlike disks, so they keep the order of the
  // listing.
  const DriveTreeItemId item =
      tree_.Insert(tree_.LogicalRoot(), DriveItemKind::LogicalDrive, label);
  info.treeItem = item;
  tree_.Item(item).diskNumber = mapping.diskNumber;
  tree_.Item(item).info = std::move(info);
  // The extent of a stacked volume is a whole device underneath it, not the volume's own start:
  // adding it as a partition would point a search at the wrong sectors.
  if (!stacked) AddVolumeAsPartition(fsName, mapping);
}

// Adds a volume only when it lies on a listed disk and its extent is not already in that disk's
// table. An empty table never gets a volume added.
void DiskInventory::AddVolumeAsPartition(const std::string& fileSystem,
                                         const VolumeDiskMapping& volume) {
  if (!volume.mapped || volume.diskNumber < 0 || volume.diskNumber >= kDiskTableSize) return;
  const std::string fsName = fileSystem == "FAT" ? "FAT16" : fileSystem;
  DiskPartitionTable& table = tables_[static_cast<std::size_t>(volume.diskNumber)];
  const std::uint64_t vs = volume.firstSector, ve = volume.endSector;
  bool add = false;
  for (const PartitionInfo& part : table.partitions) {
    const std::uint64_t s = part.startSector, e = part.endSector;
    // An exact match of start and end means the volume is already listed, and nothing is added.
    if (s == vs && e == ve) return;  // already listed
    if (e == ve)
      add = true;
    else
      add = e + kVolumeEndSlack < ve;  // ends more than one track past this partition
  }
  // For a partition 2048-1026048, a volume ending at 1026112 is added, since 1026048 + 63 <
  // 1026112, while one ending at 1026100 is not.
  if (!add) return;
  const DriveTreeItemId disk = tree_.FindDiskItem(volume.diskNumber);
  // Only a listed disk can have a non-empty table, so its item exists.
  if (disk == kNoTreeItem || table.partitions.size() >= kMaxPartitionsPerDisk) return;
  // The new item's label number is one past the disk's current child count, while its
  // partitionIndex is its position in the table.
  const std::size_t k = tree_.ChildCount(disk);
  PartitionInfo part;
  part.startSector = vs;
  part.endSector = ve;
  part.index = static_cast<std::int32_t>(k);
  part.fsName = fsName;
  part.label = "Partition - " + std::to_string(k + 1) + " ( " + fsName + " )";
  const DriveTreeItemId child = tree_.Insert(disk, DriveItemKind::Partition, part.label);
  tree_.Item(child).diskNumber = volume.diskNumber;
  tree_.Item(child).partitionIndex = static_cast<int>(table.partitions.size());
  table.partitions.push_back(std::move(part));
}

// Always false when every disk is listed. Otherwise true only when the volume's disk was recorded
// with a class containing "External".
bool DiskInventory::IsExternalVolume(const std::string& rootPath) {
  if (options_.ListAllDisks) return false;
  const std::int32_t disk = VolumeDiskNumber(rootPath);
  if (disk < 0) return false;
  const std::string key = std::to_string(disk);
  return std::any_of(diskClasses_.begin(), diskClasses_.end(), [&](const auto& entry) {
    return entry.first == key && entry.second.find("External") != std::string::npos;
  });
}

// Trailing slashes are trimmed, but a lone "/" is kept. The disk comes from the volume's extent
// and is looked up by name in the numbering.
std::int32_t DiskInventory::VolumeDiskNumber(const std::string& rootPath) {
  std::string path = Trim(rootPath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto volume = devices_.FindVolume(path);
  if (!volume) return -1;
  const auto extents = devices_.Extents(*volume, 1);
  if (extents.empty()) return -1;
  const int disk = NumberOfDisk(extents.back().diskName);
  if (disk < 0) return -1;
  TraceText(options_.trace,
            Format("for Logical drive %s  :: disk num is :: %d", path.c_str(), disk));
  return disk;
}

// Up to two extents are read. Each one overwrites the mapping, so a two-extent volume ends up
// mapped to its second extent unless the first is found dynamic, which stops the loop.
VolumeDiskMapping DiskInventory::MapVolumeToDisk(const std::string& driveName) {
  VolumeDiskMapping out;
  const auto volume = devices_.FindVolume(driveName);
  if (!volume) return out;
  const bool stacked = volume->kind == platform::BlockVolume::Kind::DeviceMapper ||
                       volume->kind == platform::BlockVolume::Kind::Md;
  // Room for two extents, as a volume spanning two disks needs.
  for (const platform::VolumeExtent& extent : devices_.Extents(*volume, 2)) {
    out.diskNumber = NumberOfDisk(extent.diskName);
    out.mapped = out.diskNumber >= 0;
    out.firstSector = extent.firstSector;
    out.endSector = extent.endSector;
    TraceText(options_.trace, Format("DBR start sector: %llu\r\n",
                                     static_cast<unsigned long long>(out.firstSector)));
    TraceText(options_.trace,
              Format("DBR End sector: %llu\r\n", static_cast<unsigned long long>(out.endSector)));
    // A stacked volume is dynamic without its disk being read.
    out.isDynamic = stacked || LayoutIsDynamic(out.diskNumber, extent.diskName);
    if (out.isDynamic) break;
  }
  return out;
}

// The disk is opened by its numbered path, or under the device root by name when it has no
// numbered path.
bool DiskInventory::LayoutIsDynamic(int diskNumber, const std::string& diskName) {
  std::string path = diskNumber >= 0 && diskNumber < kDiskTableSize
                         ? drivePaths_[static_cast<std::size_t>(diskNumber)]
                         : std::string();
  if (path.empty()) path = (devices_.Paths().devRoot / diskName).string();
  std::string error;
  const auto source = opener_(path, error);
  if (!source) return true;  // a layout that cannot be read counts as dynamic
  std::array<std::uint8_t, kSectorSize> mbr{};
  // A first sector that cannot be read also counts as dynamic.
  if (!source->ReadAt(0, mbr)) return true;
  if (!HasBootSignature(mbr)) return false;                   // no table: a plain, raw disk
  if (BootSignatureFs(mbr) != FsKind::Unknown) return false;  // a volume without a table
  bool gpt = false;
  // Looks through the four primary entries: any LDM entry makes the disk dynamic, and a protective
  // entry marks a GPT disk to check further.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint8_t type = U8(mbr, kMbrEntries + i * kMbrEntrySize + 4);
    if (type == kLdmMbrType) return true;
    gpt = gpt || type == kProtectiveMbrType;
  }
  if (!gpt) return false;
  std::array<std::uint8_t, kSectorSize> header{};
  // The GPT header is read from the second sector and must begin with the "EFI PART" signature.
  if (!source->ReadAt(kSectorSize, header) || !HasText(header, 0, "EFI PART")) return false;
  const std::uint64_t entriesLba = U64(header, kGptEntriesLba);
  const std::uint32_t count = std::min(U32(header, kGptEntryCount), kMaxGptEntries);
  const std::uint32_t size = U32(header, kGptEntrySizeField);
  // The entry size must be between 128 and the cap, and a multiple of 8. entriesLba is bounded
  // before it is turned into a byte offset.
  if (size < 128 || size > kMaxGptEntrySize || size % 8 != 0 || entriesLba > (UINT64_MAX >> 9))
    return false;
  // A count of 0 gives an empty buffer, which is answered as not dynamic without a read.
  std::vector<std::uint8_t> entries(std::size_t{count} * size);
  if (entries.empty() || !source->ReadAt(entriesLba * kSectorSize, entries)) return false;
  // Compares the first 16 bytes of each entry, its type GUID, with the stored LDM data GUID.
  for (std::size_t at = 0; at + size <= entries.size(); at += size)
    if (std::equal(kLdmDataGuid.begin(), kLdmDataGuid.end(),
                   entries.begin() + static_cast<std::ptrdiff_t>(at)))
      return true;
  return false;
}

// A missing id, a missing info or a partition index outside the disk's table yields no rows.
std::vector<DetailRow> ItemDetailRows(const DiskInventory& inventory, DriveTreeItemId id,
                                      std::string_view modeName) {
  if (id == kNoTreeItem) return {};
  const DriveTreeItem& item = inventory.Tree().Item(id);
  switch (item.kind) {
    case DriveItemKind::Disk:
      return item.info ? DiskDetailRows(*item.info) : std::vector<DetailRow>{};
    case DriveItemKind::LogicalDrive:
      return item.info ? LogicalDriveDetailRows(*item.info) : std::vector<DetailRow>{};
    case DriveItemKind::Partition: {
      const auto& parts = inventory.PartitionTable(item.diskNumber).partitions;
      if (item.partitionIndex < 0 || static_cast<std::size_t>(item.partitionIndex) >= parts.size())
        return {};
      return PartitionDetailRows(item.diskNumber, item.partitionIndex,
                                 parts[static_cast<std::size_t>(item.partitionIndex)], modeName);
    }
    default:
      return {};
  }
}

}  // namespace orvanta
