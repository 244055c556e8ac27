#include "scanlog/LogSource.h"

#include <filesystem>

#include "base/Text.h"
#include "fs/PartitionTable.h"
#include "platform/BlockDevices.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const auto absolute = fs::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// A source read as one volume: its file system starts at sector 0 and it has no partition table.
bool IsBareVolume(SectorReader& reader, const CurrentPartition& partition) {
  if (partition.startSector != 0) return false;
  const DiskPartitionTable table = ListSourcePartitions(reader, {});
  return table.count() == 1 && table.partitions[0].startSector == 0;
}

bool IsWholeDiskDevice(const std::string& source) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(source, ec);
  if (ec) return false;
  return platform::BlockDevices().FindDisk(canonical.filename().string()).has_value();
}

}  // namespace

std::string LogPathWithExtension(const std::string& path) {
  if (fs::path(path).has_extension()) return path;
  return path + "." + std::string(kLogExtension);
}

bool DescribeLogSource(const std::string& source, int partitionNumber, SearchSession& session,
                       ActiveMode mode, ScanLogInfo& info, std::string& error) {
  const CurrentPartition& part = session.partition;
  std::error_code ec;
  const bool image = fs::is_regular_file(source, ec);
  info.mode = mode;
  info.partitionNumber = static_cast<std::uint32_t>(std::max(partitionNumber, 0));
  info.selectedPartitionStart = part.startSector;
  const std::string path = image ? Absolute(source) : source;

  const bool logical = image ? IsBareVolume(session.reader, part) : !IsWholeDiskDevice(source);
  if (logical) {
    info.SelectedItemKind = "Logical";
    info.SelectedDriveName = fs::path(path).filename().string();
    info.source = {
        .kind = LogSourceKind::Logical, .devicePath = path, .totalSectors = part.totalSectors};
  } else {
    DiskInventory inventory(
        platform::BlockDevices(),
        {.ListAllDisks = !image,
         .images = image ? std::vector<std::string>{source} : std::vector<std::string>{}});
    inventory.ListDisks();
    const auto& paths = inventory.PhysicalDrivePath();
    int number = -1;
    for (std::size_t n = 0; n < paths.size(); ++n)
      if (!paths[n].empty() && paths[n] == path) number = static_cast<int>(n);
    std::string identity;
    for (const std::string& id : inventory.AttachedDiskIdentities())
      if (number >= 0 && id.ends_with("||" + std::to_string(number))) identity = id;
    if (identity.empty()) {
      error = "Cannot keep a scanning log: " + source + " is not among the listed disks";
      return false;
    }
    info.SelectedItemKind = partitionNumber > 0 ? "part" : "Hard Disk";
    info.SelectedDriveName = identity.substr(0, identity.find("||"));
    info.source = {.kind = LogSourceKind::Physical,
                   .diskIdentity = identity,
                   .diskIndex = static_cast<std::uint16_t>(number)};
    info.diskNumber = static_cast<std::uint16_t>(number);
  }
  info.ResultsCaption = FromUtf8(info.SelectedDriveName + " (" + part.fsName + ")");
  return true;
}

bool WriteLogOfSearch(const std::string& path, const std::string& source, int partitionNumber,
                      SearchSession& session, ActiveMode mode, std::string& error) {
  ScanLogInfo info;
  if (!DescribeLogSource(source, partitionNumber, session, mode, info, error)) return false;
  if (mode == ActiveMode::Deep) FillDeepLogLists(session, info.SelectedDriveName, info);
  return WriteScanLog(path, info, session, error);
}

AttachedDrives AttachedDrivesOf(const DiskInventory& inventory,
                                const std::vector<std::string>& images) {
  AttachedDrives drives{
      .volumeKeys = inventory.AttachedVolumeKeys(),
      .diskIdentities = inventory.AttachedDiskIdentities(),
      .drivePaths = {inventory.PhysicalDrivePath().begin(), inventory.PhysicalDrivePath().end()}};
  // An attached image can also be read as one volume, like a logical drive.
  for (const std::string& image : images) {
    std::error_code ec;
    const auto bytes = fs::file_size(image, ec);
    if (!ec)
      drives.volumeKeys.push_back(Absolute(image) + "|" + std::to_string(bytes / kSectorSize));
  }
  return drives;
}

}  // namespace orvanta
