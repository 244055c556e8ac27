/*
 * Turns the source of a finished search into the description a scanning log keeps, and finds that
 * source again when a log is opened. DescribeLogSource keeps a bare volume by absolute path and
 * sector count, and a listed disk by its identity and number. WriteLogOfSearch then adds the Deep
 * Search lists and writes the log. On loading, AttachedDrivesOf flattens the current listing and
 * attached images into key strings, and MatchLogSource compares the logged source against them.
 * OpenScanLog runs these steps in order: load, check the screen, match, open a reader, then move
 * the results into a new session bound to that reader.
 */
#include "scanlog/LogSource.h"

#include <charconv>
#include <filesystem>

#include "base/Text.h"
#include "fs/PartitionTable.h"
#include "platform/BlockDevices.h"
#include "scanlog/ScanLogWriter.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// Falls back to the path as given when no absolute form can be made, so callers always get a
// string. lexically_normal drops "." and ".." parts, so one image named two ways yields one key.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const auto absolute = fs::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// A source read as one volume: its file system starts at sector 0 and it has no partition table.
bool IsBareVolume(SectorReader& reader, const CurrentPartition& partition) {
  // A partition starting past sector 0 sits inside a larger layout, so it cannot be a bare volume.
  if (partition.startSector != 0) return false;
  // A bare volume lists as one entry starting at sector 0; a partitioned source lists entries that
  // start later, or several entries.
  const DiskPartitionTable table = ListSourcePartitions(reader, {});
  return table.count() == 1 && table.partitions[0].startSector == 0;
}

// Only a device whose resolved name the block-device listing reports as a disk counts as whole. A
// partition device, a path that cannot be resolved or an unlisted name returns false, and the
// caller then keeps it as a logical drive.
bool IsWholeDiskDevice(const std::string& source) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(source, ec);
  if (ec) return false;
  return platform::BlockDevices().FindDisk(canonical.filename().string()).has_value();
}

}  // namespace

std::string LogPathWithExtension(const std::string& path) {
  // Tests for any extension on the last path component: "scan.log" is returned unchanged, while
  // "scan" gets "." and kLogExtension appended.
  if (fs::path(path).has_extension()) return path;
  return path + "." + std::string(kLogExtension);
}

std::expected<ScanLogInfo, Error> DescribeLogSource(const std::string& source, int partitionNumber,
                                                    SearchSession& session, ActiveMode mode) {
  const CurrentPartition& part = session.partition;
  ScanLogInfo info;
  std::error_code ec;
  // An error leaves ec set and the result false, so a path that cannot be examined is treated as a
  // device, not an image.
  const bool image = fs::is_regular_file(source, ec);
  info.mode = mode;
  // A negative partition number is clamped to 0, the value for the whole source.
  info.partitionNumber = static_cast<std::uint32_t>(std::max(partitionNumber, 0));
  info.selectedPartitionStart = part.startSector;
  // Device paths are kept as given, to compare with the listing's paths. An image path is made
  // absolute, the same form AttachedDrivesOf builds for images.
  const std::string path = image ? Absolute(source) : source;

  // An image is logical only when it is a bare volume; a device is logical unless the listing
  // knows it as a whole disk.
  const bool logical = image ? IsBareVolume(session.reader, part) : !IsWholeDiskDevice(source);
  if (logical) {
    info.SelectedItemKind = "Logical";
    info.SelectedDriveName = fs::path(path).filename().string();
    info.source = {
        .kind = LogSourceKind::Logical, .devicePath = path, .totalSectors = part.totalSectors};
  } else {
    // For an image, the listing holds only that image; for a device, every disk is listed so that
    // its number can be found.
    DiskInventory inventory(
        platform::BlockDevices(),
        {.ListAllDisks = !image,
         .images = image ? std::vector<std::string>{source} : std::vector<std::string>{}});
    inventory.ListDisks();
    const auto& paths = inventory.PhysicalDrivePath();
    int number = -1;
    // Keeps the last index whose path equals the source path. number stays -1 when none does, for
    // example when the source path is written in a different form from the listing's.
    for (std::size_t n = 0; n < paths.size(); ++n)
      if (!paths[n].empty() && paths[n] == path) number = static_cast<int>(n);
    std::string identity;
    // Identities end in "||" and the disk number, so disk 3 matches "...||3" but not "...||13".
    // The number >= 0 test keeps "||-1" from ever being sought.
    for (const std::string& id : inventory.AttachedDiskIdentities())
      if (number >= 0 && id.ends_with("||" + std::to_string(number))) identity = id;
    // An unlisted source ends the description here, so WriteLogOfSearch writes no log for it.
    if (identity.empty())
      return std::unexpected(Error{.what = "Cannot keep a scanning log: " + source +
                                           " is not among the listed disks"});
    // A positive partition number marks a partition inside the disk; 0 means the whole disk.
    info.SelectedItemKind = partitionNumber > 0 ? "part" : "Hard Disk";
    // The drive name is the identity's first field, the text before the first "||". If there is no
    // "||", the whole identity is used.
    info.SelectedDriveName = identity.substr(0, identity.find("||"));
    info.source = {.kind = LogSourceKind::Physical,
                   .diskIdentity = identity,
                   .diskIndex = static_cast<std::uint16_t>(number)};
    info.diskNumber = static_cast<std::uint16_t>(number);
  }
  // Pairs the drive name with the file-system kind of the session's partition, e.g. "name (kind)".
  info.ResultsCaption =
      FromUtf8(info.SelectedDriveName + " (" + std::string(FsKindText(part.fs)) + ")");
  return info;
}

std::expected<void, Error> WriteLogOfSearch(const std::string& path, const std::string& source,
                                            int partitionNumber, SearchSession& session,
                                            ActiveMode mode) {
  // Describing comes first, so an unlisted source fails before any Deep Search list is built or
  // any file is created.
  auto info = DescribeLogSource(source, partitionNumber, session, mode);
  if (!info) return std::unexpected(std::move(info.error()));
  // Only Deep Search logs carry the file-system and partition lists; they are taken from the
  // session at this moment.
  if (mode == ActiveMode::Deep) FillDeepLogLists(session, info->SelectedDriveName, *info);
  return WriteScanLog(path, *info, session);
}

AttachedDrives AttachedDrivesOf(const DiskInventory& inventory,
                                const std::vector<std::string>& images) {
  // drivePaths keeps the listing's indexing, so a disk number still selects its device path in
  // MatchLogSource.
  AttachedDrives drives{
      .volumeKeys = inventory.AttachedVolumeKeys(),
      .diskIdentities = inventory.AttachedDiskIdentities(),
      .drivePaths = {inventory.PhysicalDrivePath().begin(), inventory.PhysicalDrivePath().end()}};
  // An attached image can also be read as one volume, like a logical drive.
  for (const std::string& image : images) {
    std::error_code ec;
    const auto bytes = fs::file_size(image, ec);
    // An image whose size cannot be read is left out. Otherwise its key holds the size in whole
    // sectors, rounded down: with 512-byte sectors, a 1,048,576-byte image gives "path|2048".
    if (!ec)
      drives.volumeKeys.push_back(Absolute(image) + "|" + std::to_string(bytes / kSectorSize));
  }
  return drives;
}

// Only Basic and Deep logs can load at all. A log of the screen asked for loads there; a log of
// the other search is handed over to that screen.
LogScreen DecideLogScreen(ActiveMode screen, ActiveMode logMode) {
  if (logMode != ActiveMode::Basic && logMode != ActiveMode::Deep) return LogScreen::Refuse;
  return logMode == screen ? LogScreen::Load : LogScreen::HandOver;
}

std::optional<MatchedSource> MatchLogSource(const LogSource& source, const AttachedDrives& drives) {
  if (source.kind == LogSourceKind::Logical) {
    // The sector count is compared as decimal text, the form in which the keys store it.
    const std::string sectors = std::to_string(source.totalSectors);
    const std::string key = source.devicePath + "|" + sectors;
    for (const std::string& k : drives.volumeKeys)
      if (k == key) return MatchedSource{.devicePath = source.devicePath};
    // Moved: another device path, the same size.
    for (const std::string& k : drives.volumeKeys) {
      // rfind takes the last "|", so a path that itself holds "|" still splits just before the
      // count. bar > 0 skips keys that have no path before the bar.
      const std::size_t bar = k.rfind('|');
      // The first key with an equal sector count wins, and its path replaces the logged one.
      if (bar != std::string::npos && bar > 0 && k.substr(bar + 1) == sectors)
        return MatchedSource{.devicePath = k.substr(0, bar)};
    }
    return std::nullopt;
  }
  // Resolves a disk number to its current device path. A number past the list, or a free slot,
  // gives nothing rather than another device.
  auto pathOf = [&](std::size_t number) -> std::optional<MatchedSource> {
    if (number >= drives.drivePaths.size() || drives.drivePaths[number].empty())
      return std::nullopt;
    return MatchedSource{.devicePath = drives.drivePaths[number],
                         .diskIndex = static_cast<int>(number)};
  };
  // An exact identity already ends in the same number, so the logged disk index is used as it
  // stands.
  for (const std::string& identity : drives.diskIdentities)
    if (identity == source.diskIdentity) return pathOf(source.diskIndex);
  // Renumbered: the same disk without its number (the last field and the "|" before it).
  auto withoutNumber = [](const std::string& identity) -> std::optional<std::string> {
    // For "model||capacity||sectors||3" this yields "model||capacity||sectors|": only the last "|"
    // and what follows it are dropped.
    const std::size_t bar = identity.rfind('|');
    if (bar == std::string::npos) return std::nullopt;
    return identity.substr(0, bar);
  };
  const auto wanted = withoutNumber(source.diskIdentity);
  // A logged identity with no "|" has no number to drop, so it cannot match a renumbered disk.
  if (!wanted) return std::nullopt;
  for (const std::string& identity : drives.diskIdentities) {
    if (withoutNumber(identity) != wanted) continue;
    // Reads the attached disk's own number from its last field. Text that is not wholly digits
    // skips this identity.
    const std::string numberText = identity.substr(identity.rfind('|') + 1);
    std::uint64_t number = 0;
    const auto [end, ec] =
        std::from_chars(numberText.data(), numberText.data() + numberText.size(), number);
    if (ec != std::errc() || end != numberText.data() + numberText.size()) continue;
    // Values beyond size_t are capped at SIZE_MAX, which pathOf then rejects as out of range.
    return pathOf(static_cast<std::size_t>(std::min<std::uint64_t>(number, SIZE_MAX)));
  }
  return std::nullopt;
}

std::expected<OpenedScanLog, ScanLogError> OpenScanLog(const std::string& path,
                                                       const AttachedDrives& attached,
                                                       const OpenLogOptions& options) {
  // Builds every failure in one place; mode stays 0 for failures that have no log mode to report.
  auto fail = [](ScanLogFailure failure, std::string what, std::string where,
                 std::uint32_t mode = 0) {
    ScanLogError error;
    error.failure = failure;
    error.what = std::move(what);
    error.where = std::move(where);
    error.mode = mode;
    return std::unexpected(std::move(error));
  };
  auto loaded = LoadScanLog(path, options.progress);
  // Open and format failures from LoadScanLog pass through unchanged.
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const ActiveMode mode = loaded->info.mode;
  // With no screen given, any mode that LoadScanLog accepted is loaded.
  if (options.screen) {
    const LogScreen screen = DecideLogScreen(*options.screen, mode);
    // A hand-over and a refusal both stop here with the log's raw mode attached, so the caller can
    // pass the log to the other screen or report the mode.
    if (screen != LogScreen::Load)
      return fail(
          screen == LogScreen::HandOver ? ScanLogFailure::OtherScreen : ScanLogFailure::UnknownMode,
          "the log holds the results of the other search", path, static_cast<std::uint32_t>(mode));
  }
  const auto match = MatchLogSource(loaded->info.source, attached);
  if (!match)
    return fail(ScanLogFailure::NotAttached, "the drive the log was made from is not attached",
                path);
  // The reader opens the matched path, which differs from the logged one after a move or a
  // renumbering.
  OpenedScanLog opened{.reader = std::make_unique<SectorReader>(match->devicePath),
                       .devicePath = match->devicePath,
                       .mode = mode,
                       .partitionNumber = loaded->info.partitionNumber};
  // Checked before a session exists, so no session is ever built on a device that cannot be read.
  if (!opened.reader->IsDeviceAvailable())
    return fail(ScanLogFailure::Unavailable, opened.reader->LastError(), match->devicePath);
  // The session refers to the reader that the same struct owns. session is declared after reader,
  // so it is destroyed first.
  opened.session = std::make_unique<SearchSession>(*opened.reader);
  // When the front end shares its DIR number counter, the session's folders continue that count;
  // ApplyScanLog keeps this pointer across the move.
  if (options.dirNumbers != nullptr) opened.session->found.dirNumbers = options.dirNumbers;
  // The loaded log is moved from and is not used after this call.
  ApplyScanLog(std::move(*loaded), *opened.session, options.trace);
  return opened;
}

}  // namespace orvanta
