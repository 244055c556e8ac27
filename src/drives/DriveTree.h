#pragma once
// The drive tree that every search screen shows and the command line prints: the machine's
// disks with their partitions, and the logical drives, each item with its label, icon and the
// record behind it, plus the detail rows shown for a selected item.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/PartitionTable.h"
#include "storage/DiskInfo.h"

namespace orvanta {

enum class DriveItemKind {
  Computer,
  PhysicalRoot,
  LogicalRoot,
  Disk,
  Partition,
  LogicalDrive,
  Recognised
};

// Indices into the tree's image list.
enum class DriveIcon { Computer = 0, LogicalDrives = 1, Partition = 2, Disk = 3, LogicalDrive = 4 };

inline constexpr std::string_view kComputerLabel = "My Computer";
inline constexpr std::string_view kPhysicalDrivesLabel = "Physical Drives";
inline constexpr std::string_view kLogicalDrivesLabel = "Logical Drives";

struct DriveTreeItem {
  DriveItemKind kind = DriveItemKind::Computer;
  std::string label;
  DriveTreeItemId parent = kNoTreeItem;
  std::vector<DriveTreeItemId> children;
  DriveIcon icon = DriveIcon::Computer;
  std::optional<DiskInfo> info;  // disk and logical-drive items
  int diskNumber = -1;           // disk and partition items
  int partitionIndex = -1;       // partition items: the entry in the disk's partition table
  bool foundPartition = false;   // added by a partition search: drawn in the found colour
};

class DriveTree {
 public:
  // Starts with "My Computer" and, under it, "Physical Drives" and "Logical Drives".
  DriveTree();

  DriveTreeItemId Root() const { return root_; }
  DriveTreeItemId PhysicalRoot() const { return physical_; }
  DriveTreeItemId LogicalRoot() const { return logical_; }

  // Appends an item as the last child of `parent`.
  DriveTreeItemId Insert(DriveTreeItemId parent, DriveItemKind kind, std::string label);
  void SortChildrenByLabel(DriveTreeItemId parent);

  const DriveTreeItem& Item(DriveTreeItemId id) const { return items_.at(id); }
  DriveTreeItem& Item(DriveTreeItemId id) { return items_.at(id); }
  std::size_t Size() const { return items_.size(); }
  std::size_t ChildCount(DriveTreeItemId id) const { return Item(id).children.size(); }
  // Steps from the item up to the root.
  int Depth(DriveTreeItemId id) const;

  // The disk item under "Physical Drives" whose label contains " (Disk<n> - ", or kNoTreeItem.
  DriveTreeItemId FindDiskItem(int diskNumber) const;

  // Sets every item's icon from its label (items whose label says nothing keep theirs).
  void RefreshIcons();

 private:
  std::vector<DriveTreeItem> items_;
  DriveTreeItemId root_, physical_, logical_;
};

// The number between "(Disk" and the following "-" of a disk label; -1 when there is none.
int DiskNumberFromLabel(std::string_view label);

struct DetailRow {
  std::string name;
  std::string value;
};

// The thirteen rows of a selected disk.
std::vector<DetailRow> DiskDetailRows(const DiskInfo& disk);
// The seven rows of a selected partition (`partitionIndex` counts from 0).
std::vector<DetailRow> PartitionDetailRows(int diskNumber, int partitionIndex,
                                           const PartitionInfo& partition,
                                           std::string_view modeName);
// The nine rows of a selected logical drive.
std::vector<DetailRow> LogicalDriveDetailRows(const DiskInfo& drive);

// The tables shown for "Physical Drives" (No., Disk number, Name, Value; ordered by the disk
// number as text) and "Logical Drives" (No., Volume, Label, Size, Type).
std::vector<std::vector<std::string>> PhysicalDrivesRows(const DriveTree& tree);
std::vector<std::vector<std::string>> LogicalDrivesRows(const DriveTree& tree);

// What selecting a disk (or one of its partitions) makes current: its size in sectors and MiB,
// its model text and its identity (model||capacity||sectors||number).
struct DiskContext {
  std::uint64_t sectors = 0;
  std::uint64_t sizeMiB = 0;
  std::string name;
  std::string identity;
};
// The context of the disk item whose label contains " (Disk<n> - "; empty when there is none.
std::optional<DiskContext> SelectDiskContext(const DriveTree& tree, int diskNumber);

}  // namespace orvanta
