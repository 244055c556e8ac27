#include "cli/LoadLog.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/Text.h"
#include "platform/BlockDevices.h"
#include "storage/DiskInventory.h"
#include "storage/PartitionTable.h"

namespace orvanta::cli {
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

bool DescribeLogSource(const std::string& source, const SourceSelection& selection, SearchSession& session,
                       ActiveMode mode, ScanLogInfo& info, std::string& error) {
  const CurrentPartition& part = session.partition;
  std::error_code ec;
  const bool image = fs::is_regular_file(source, ec);
  info.mode = mode;
  info.partitionNumber = static_cast<std::uint32_t>(std::max(selection.partition, 0));
  info.selectedPartitionStart = part.startSector;
  const std::string path = image ? Absolute(source) : source;

  const bool logical = image ? IsBareVolume(session.reader, part) : !IsWholeDiskDevice(source);
  if (logical) {
    info.SelectedItemKind = "Logical";
    info.SelectedDriveName = fs::path(path).filename().string();
    info.source = {.kind = LogSourceKind::Logical, .devicePath = path, .totalSectors = part.totalSectors};
  } else {
    DiskInventory inventory(platform::BlockDevices(),
                            {.ListAllDisks = !image, .images = image ? std::vector<std::string>{source}
                                                                     : std::vector<std::string>{}});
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
    info.SelectedItemKind = selection.partition > 0 ? "part" : "Hard Disk";
    info.SelectedDriveName = identity.substr(0, identity.find("||"));
    info.source = {.kind = LogSourceKind::Physical, .diskIdentity = identity,
                   .diskIndex = static_cast<std::uint16_t>(number)};
    info.diskNumber = static_cast<std::uint16_t>(number);
  }
  info.ResultsCaption = FromUtf8(info.SelectedDriveName + " (" + part.fsName + ")");
  return true;
}

int WriteLogAfterSearch(const std::string& logPath, const std::string& source, const SourceSelection& selection,
                        SearchSession& session, ActiveMode mode) {
  ScanLogInfo info;
  std::string error;
  if (!DescribeLogSource(source, selection, session, mode, info, error)) return Fail(error);
  if (mode == ActiveMode::Deep) FillDeepLogLists(session, info.SelectedDriveName, info);
  const std::string path = LogPathWithExtension(logPath);
  if (!WriteScanLog(path, info, session, error)) return Fail(error);
  std::fprintf(stderr, "%s\n", kLogSavedMessage);
  return 0;
}

int KeepAndSaveAfterSearch(const std::string& logPath, const std::string& save, ReplaceAnswer onConflict,
                           const std::string& source, const SourceSelection& selection, SearchSession& session,
                           ActiveMode mode, TerminalProgress& progress) {
  const int logged = logPath.empty() ? 0 : WriteLogAfterSearch(logPath, source, selection, session, mode);
  if (save.empty()) return logged;
  const int saved = SaveEverything(session, save, onConflict, progress);
  return saved != 0 ? saved : logged;
}

int RunLoadLog(const LoadLogOptions& options) {
  const auto onConflict = ParseConflictAnswer(options.onConflict);
  if (!onConflict) return Fail("--on-conflict takes rename, overwrite or skip");
  auto loaded = LoadScanLog(options.log);
  if (!loaded) {
    switch (loaded.error().failure) {
      case ScanLogFailure::CannotOpen: return Fail("Cannot open the scanning log " + loaded.error().detail);
      case ScanLogFailure::UnknownMode: return Fail(kMediaMovedMessage);
      case ScanLogFailure::Invalid: return Fail(std::string(kInvalidLogMessage) + "\n(" + loaded.error().detail + ")");
    }
  }

  DiskInventory inventory(platform::BlockDevices(), {.ListAllDisks = options.allDisks || kListAllDisks,
                                                     .images = options.images,
                                                     .logLoadPending = true});
  inventory.ListDrives(0);
  AttachedDrives drives{.volumeKeys = inventory.AttachedVolumeKeys(),
                        .diskIdentities = inventory.AttachedDiskIdentities(),
                        .drivePaths = {inventory.PhysicalDrivePath().begin(), inventory.PhysicalDrivePath().end()}};
  // An attached image can also be read as one volume, like a logical drive.
  for (const std::string& image : options.images) {
    std::error_code ec;
    const auto bytes = fs::file_size(image, ec);
    if (!ec) drives.volumeKeys.push_back(Absolute(image) + "|" + std::to_string(bytes / kSectorSize));
  }
  const auto match = MatchLogSource(loaded->info.source, drives);
  if (!match) return Fail(kMediaMovedMessage);

  SectorReader reader(match->devicePath);
  if (!reader.IsDeviceAvailable()) return Fail(reader.LastError());
  SearchSession session(reader);
  const ActiveMode mode = loaded->info.mode;
  ApplyScanLog(std::move(*loaded), session);
  std::fprintf(stderr, "%s\n", mode == ActiveMode::Deep ? kDeepLogLoadedMessage : kLogLoadedMessage);
  PrintResults(session, options.json);
  if (!options.save.empty()) {
    TerminalProgress progress(isatty(STDERR_FILENO) != 0);
    return SaveEverything(session, options.save, *onConflict, progress);
  }
  return 0;
}

}  // namespace orvanta::cli
