/*
 * Builds and queries the drive tree: a flat vector of items, each holding its parent id and its
 * children's ids, under a computer root with one physical-drives and one logical-drives child.
 * Insert appends an item and links it to its parent. Disk lookups search label text for "(DiskN -
 * ", so labels also serve as keys. The free functions turn disk, partition and logical-drive info
 * into numbered detail rows, table rows, or a DiskContext for one disk.
 */
#include "drives/DriveTree.h"

#include <algorithm>
#include <charconv>

#include "base/Text.h"

namespace orvanta {

// The root is inserted first, so it gets id 0 and its two children become ids 1 and 2.
DriveTree::DriveTree() {
  root_ = Insert(kNoTreeItem, DriveItemKind::Computer, std::string(kComputerLabel));
  physical_ = Insert(root_, DriveItemKind::PhysicalRoot, std::string(kPhysicalDrivesLabel));
  logical_ = Insert(root_, DriveItemKind::LogicalRoot, std::string(kLogicalDrivesLabel));
  RefreshIcons();
}

DriveTreeItemId DriveTree::Insert(DriveTreeItemId parent, DriveItemKind kind, std::string label) {
  // An id is the item's index in items_, so it stays valid because items are only ever appended.
  const DriveTreeItemId id = items_.size();
  DriveTreeItem item;
  item.kind = kind;
  item.label = std::move(label);
  item.parent = parent;
  switch (kind) {
    case DriveItemKind::Computer:
      item.icon = DriveIcon::Computer;
      break;
    case DriveItemKind::LogicalRoot:
      item.icon = DriveIcon::LogicalDrives;
      break;
    case DriveItemKind::PhysicalRoot:
    case DriveItemKind::Disk:
      item.icon = DriveIcon::Disk;
      break;
    case DriveItemKind::Partition:
    case DriveItemKind::Recognised:
      item.icon = DriveIcon::Partition;
      break;
    case DriveItemKind::LogicalDrive:
      item.icon = DriveIcon::LogicalDrive;
      break;
  }
  items_.push_back(std::move(item));
  // at() throws std::out_of_range when the parent id has not been inserted yet.
  if (parent != kNoTreeItem) items_.at(parent).children.push_back(id);
  return id;
}

void DriveTree::SortChildrenByLabel(DriveTreeItemId parent) {
  auto& children = Item(parent).children;
  // Labels compare byte by byte, and stable_sort keeps insertion order among equal labels.
  std::stable_sort(children.begin(), children.end(), [this](DriveTreeItemId a, DriveTreeItemId b) {
    return items_[a].label < items_[b].label;
  });
}

// Counts ancestors up to the root: the root is 0, the physical-drives item 1, a disk under it 2.
int DriveTree::Depth(DriveTreeItemId id) const {
  int depth = 0;
  for (DriveTreeItemId at = Item(id).parent; at != kNoTreeItem; at = Item(at).parent) ++depth;
  return depth;
}

DriveTreeItemId DriveTree::FindDiskItem(int diskNumber) const {
  // The spaces and dash around the number keep disk 1 from matching disk 12: " (Disk1 - " is not a
  // substring of " (Disk12 - ". Only direct children of the physical-drives item are searched, and
  // the first match wins.
  const std::string key = Format(" (Disk%d - ", diskNumber);
  for (DriveTreeItemId child : Item(physical_).children)
    if (Item(child).label.find(key) != std::string::npos) return child;
  return kNoTreeItem;
}

void DriveTree::RefreshIcons() {
  for (DriveTreeItemId id = 0; id < items_.size(); ++id) {
    DriveTreeItem& item = items_[id];
    const std::string& l = item.label;
    // Icons follow the label's text, and the first test that matches wins, so a label holding both
    // "Media (" and "Partition" gets the disk icon. An item matching none keeps the icon it has.
    if (l == kComputerLabel)
      item.icon = DriveIcon::Computer;
    else if (l == kLogicalDrivesLabel)
      item.icon = DriveIcon::LogicalDrives;
    else if (l == kPhysicalDrivesLabel)
      item.icon = DriveIcon::Disk;
    else if (l.find("Recognised") != std::string::npos)
      item.icon = DriveIcon::Partition;
    else if (l.find("Media (") != std::string::npos)
      item.icon = DriveIcon::Disk;
    else if (l.find("Partition") != std::string::npos)
      item.icon = DriveIcon::Partition;
    else if (item.parent == logical_)
      item.icon = DriveIcon::LogicalDrive;
  }
}

// Takes the text between "(Disk" and the next '-' and trims it. "A (Disk3 - B" gives "3", so the
// result is 3. Without a '-', the rest of the label is used. Any leftover non-digit text, or no
// number at all, gives -1.
int DiskNumberFromLabel(std::string_view label) {
  const auto open = label.find("(Disk");
  if (open == std::string_view::npos) return -1;
  const std::string_view rest = label.substr(open + 5);
  const std::string number = Trim(rest.substr(0, rest.find('-')));
  int value = -1;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return -1;
  return value;
}

std::vector<DetailRow> DiskDetailRows(const DiskInfo& d) {
  return {{"1. Model :", d.model},
          {"2. MediaType :", d.mediaType},
          {"3. Interface Type :", d.interfaceType},
          {"4. Capacity(size) :", d.capacity},
          {"5. Cylinders :", d.cylinders},
          {"6. Heads :", d.heads},
          {"7. Sectors :", d.sectors},
          {"8. Bytes per Sector :", d.bytesPerSector},
          {"9. Sector per Track :", d.sectorsPerTrack},
          {"10. Firmware Revision ID :", d.firmwareRevision},
          {"11. Serial Number :", d.serialNumber},
          {"12. System Name :", d.systemName},
          {"13. Physical Device ID :", d.devicePath}};
}

std::vector<DetailRow> PartitionDetailRows(int diskNumber, int partitionIndex,
                                           const PartitionInfo& p, std::string_view modeName) {
  // Clamps to zero when the end is not past the start, so the unsigned subtraction cannot wrap.
  const std::uint64_t sectors = p.endSector > p.startSector ? p.endSector - p.startSector : 0;
  return {{"1. Disk Number : ", std::to_string(diskNumber)},
          {"2. Partition Number : ", std::to_string(partitionIndex + 1)},
          {"3. Partition Type : ", p.fsName},
          {"4. Search Mode : ", std::string(modeName)},
          {"5. Start Sector : ", std::to_string(p.startSector)},
          {"6. End Sector : ", std::to_string(p.endSector)},
          {"7. Size : ", Trim(FormatSize(sectors * kSectorSize))}};
}

std::vector<DetailRow> LogicalDriveDetailRows(const DiskInfo& d) {
  return {{"1. Start Sector :", d.startText},     {"2. End Sector : ", d.sectorsText},
          {"3. Partition Type : ", d.fileSystem}, {"4. Volume : ", d.driveName},
          {"5. Label : ", d.volumeLabel},         {"6. Size : ", d.sizeText},
          {"7. Free Space : ", d.freeText},       {"8. Search Mode : ", d.modeName},
          {"9. Serial Number : ", d.serialText}};
}

std::vector<std::vector<std::string>> PhysicalDrivesRows(const DriveTree& tree) {
  std::vector<std::vector<std::string>> rows;
  for (DriveTreeItemId id : tree.Item(tree.PhysicalRoot()).children) {
    const DriveTreeItem& item = tree.Item(id);
    if (!item.info) continue;
    // Numbers come from the row's place in child order before the sort by disk name. Items without
    // info are skipped and use no number.
    rows.push_back({std::to_string(rows.size() + 1), item.info->diskName, item.info->modelName,
                    item.info->capacityClass});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a[1] < b[1]; });
  return rows;
}

std::vector<std::vector<std::string>> LogicalDrivesRows(const DriveTree& tree) {
  std::vector<std::vector<std::string>> rows;
  for (DriveTreeItemId id : tree.Item(tree.LogicalRoot()).children) {
    const DriveTreeItem& item = tree.Item(id);
    if (!item.info) continue;
    rows.push_back({std::to_string(rows.size() + 1), item.info->driveName, item.info->volumeLabel,
                    item.info->sizeText, item.info->fileSystem});
  }
  return rows;
}

std::optional<DiskContext> SelectDiskContext(const DriveTree& tree, int diskNumber) {
  const DriveTreeItemId id = tree.FindDiskItem(diskNumber);
  if (id == kNoTreeItem || !tree.Item(id).info) return std::nullopt;
  const DiskInfo& d = *tree.Item(id).info;
  DiskContext context;
  // A failed parse leaves 0. The end pointer is not checked, so "512 x" still yields 512.
  const auto [end, ec] =
      std::from_chars(d.sectors.data(), d.sectors.data() + d.sectors.size(), context.sectors);
  if (ec != std::errc()) context.sectors = 0;
  context.sizeMiB = d.diskSizeMiB;
  context.name = d.modelName;
  // The identity joins model, capacity, the sector text and the disk number with "||".
  context.identity =
      d.modelName + "||" + d.capacity + "||" + d.sectors + "||" + std::to_string(diskNumber);
  return context;
}

}  // namespace orvanta
