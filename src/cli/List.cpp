#include "cli/List.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "drives/DiskInventory.h"

namespace orvanta::cli {
namespace {

using Json = nlohmann::ordered_json;

const char* KindName(DriveItemKind kind) {
  switch (kind) {
    case DriveItemKind::Computer:
      return "computer";
    case DriveItemKind::PhysicalRoot:
      return "physicalDrives";
    case DriveItemKind::LogicalRoot:
      return "logicalDrives";
    case DriveItemKind::Disk:
      return "disk";
    case DriveItemKind::Partition:
      return "partition";
    case DriveItemKind::LogicalDrive:
      return "logicalDrive";
    case DriveItemKind::Recognised:
      return "recognised";
  }
  return "";
}

Json ItemJson(const DiskInventory& inventory, DriveTreeItemId id) {
  const DriveTree& tree = inventory.Tree();
  const DriveTreeItem& item = tree.Item(id);
  Json out{
      {"label", item.label}, {"kind", KindName(item.kind)}, {"icon", static_cast<int>(item.icon)}};
  if (item.kind == DriveItemKind::Disk || item.kind == DriveItemKind::Partition)
    out["diskNumber"] = item.diskNumber;
  if (item.kind == DriveItemKind::Disk && item.info) {
    out["mediaClass"] = item.info->kind;
    out["devicePath"] = item.info->devicePath;
  }
  if (item.kind == DriveItemKind::Partition && item.diskNumber >= 0) {
    const auto& parts = inventory.PartitionTable(item.diskNumber).partitions;
    if (item.partitionIndex >= 0 && static_cast<std::size_t>(item.partitionIndex) < parts.size()) {
      const PartitionInfo& part = parts[static_cast<std::size_t>(item.partitionIndex)];
      out["fs"] = part.fsName;
      out["start"] = part.startSector;
      out["end"] = part.endSector;
    }
  }
  if (item.kind == DriveItemKind::LogicalDrive && item.info) {
    out["devicePath"] = item.info->driveName;
    out["dynamic"] = item.info->dynamic;
    out["diskNumber"] = item.info->diskNumber;
    out["firstSector"] = item.info->firstSector;
    out["endSector"] = item.info->endSector;
  }
  if (item.kind == DriveItemKind::PhysicalRoot || item.kind == DriveItemKind::LogicalRoot) {
    const bool disks = item.kind == DriveItemKind::PhysicalRoot;
    out["table"] = Json::array();
    for (const auto& row : disks ? PhysicalDrivesRows(tree) : LogicalDrivesRows(tree))
      out["table"].push_back(row);
  }
  const auto rows = ItemDetailRows(inventory, id, inventory.Options().modeName);
  if (!rows.empty()) {
    out["details"] = Json::array();
    for (const DetailRow& row : rows)
      out["details"].push_back({{"name", row.name}, {"value", row.value}});
  }
  out["children"] = Json::array();
  for (DriveTreeItemId child : item.children) out["children"].push_back(ItemJson(inventory, child));
  return out;
}

void PrintItem(const DiskInventory& inventory, DriveTreeItemId id, int depth) {
  const DriveTreeItem& item = inventory.Tree().Item(id);
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  std::cout << indent << item.label << '\n';
  const auto rows = ItemDetailRows(inventory, id, inventory.Options().modeName);
  std::size_t width = 0;
  for (const DetailRow& row : rows) width = std::max(width, row.name.size());
  for (const DetailRow& row : rows) {
    std::cout << indent << "    " << row.name << std::string(width - row.name.size() + 1, ' ')
              << row.value << '\n';
  }
  for (DriveTreeItemId child : item.children) PrintItem(inventory, child, depth + 1);
}

}  // namespace

int RunList(const ListOptions& options) {
  DiskInventory inventory(
      platform::BlockDevices(),
      {.ListAllDisks = options.allDisks || kListAllDisks, .images = options.images});
  inventory.ListDrives(0);

  // An image the user asked for and did not get is a failure of the command.
  int status = 0;
  const DriveTree& tree = inventory.Tree();
  for (const std::string& image : options.images) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(image, ec);
    const std::string path = ec ? image : absolute.lexically_normal().string();
    const auto& disks = tree.Item(tree.PhysicalRoot()).children;
    if (std::none_of(disks.begin(), disks.end(), [&](DriveTreeItemId id) {
          return tree.Item(id).info && tree.Item(id).info->devicePath == path;
        }))
      status = 2;
  }

  if (options.json) {
    Json out;
    out["tree"] = ItemJson(inventory, inventory.Tree().Root());
    out["diskClassList"] = Json::array();
    for (const auto& [number, mediaClass] : inventory.DiskClassList())
      out["diskClassList"].push_back({{"disk", number}, {"class", mediaClass}});
    out["attachedDiskIdentities"] = inventory.AttachedDiskIdentities();
    out["attachedVolumeKeys"] = inventory.AttachedVolumeKeys();
    out["partitionSearchQueue"] = Json::array();
    for (const smpparam& queued : inventory.QueuedPartitionSearches())
      out["partitionSearchQueue"].push_back({{"devicePath", queued.devicePath},
                                             {"cylinders", queued.cylinders},
                                             {"tracksPerCylinder", queued.tracksPerCylinder},
                                             {"sectorsPerTrack", queued.sectorsPerTrack},
                                             {"totalSectors", queued.totalSectors}});
    out["problems"] = inventory.Problems();
    std::cout << out.dump(2) << std::endl;
  } else {
    PrintItem(inventory, inventory.Tree().Root(), 0);
    std::cout.flush();
  }
  // After the listing, so that the reasons are the last thing a user sees.
  for (const std::string& problem : inventory.Problems())
    std::fprintf(stderr, "%s\n", problem.c_str());
  return status;
}

}  // namespace orvanta::cli
