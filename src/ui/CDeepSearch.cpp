/*
 * Fills in the Deep Search screen's hooks on the shared search screen: the scan runs
 * RunDeepSearch, the range row follows the selected drive tree item, and a logical drive can be
 * searched for the volumes it holds. That logical drive search runs on worker_ and appends to
 * recognised_. When it returns, it queues LogicalDriveSearchFinished back onto the screen's
 * thread, which turns the new rows into Recognised tree items whose partitionIndex is their index
 * in recognised_. Those items are then described, selected and scanned through their parent
 * drive's device. AdjustScanRange applies the range chosen in the row to the scan's partition.
 */
#include "ui/CDeepSearch.h"

#include <charconv>

#include "base/Text.h"
#include "scan/DeepSearch.h"
#include "ui/DriveInfoPanel.h"
#include "ui/RangeRow.h"

namespace orvanta::ui {
namespace {

// The captions, error and trace labels and modes that the constructor hands to SearchScreen for
// this screen.
constexpr SearchScreenTexts kDeepTexts{.objectName = "CDeepSearch",
                                       .title = "Deep Search",
                                       .modeLabel = "Recovery Mode: Deep Search",
                                       .modeName = "Deep Search",
                                       .stopText = "Stop Search",
                                       .errorMode = "D",
                                       .traceLabel = " [ Deep Search ] :: ",
                                       .logLoadedMessage = kDeepLogLoadedMessage,
                                       .loadingTreeText = "Loading tree, Please wait...",
                                       .mode = Mode::Deep,
                                       .logMode = ActiveMode::Deep};

// Parses a decimal sector count. from_chars leaves value untouched when the text does not start
// with a digit or overflows 64 bits, so such text gives 0. Text after the digits is ignored, so
// "1024 sectors" gives 1024.
std::uint64_t Number(const std::string& text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

CDeepSearch::CDeepSearch(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory,
                         QWidget* parent)
    : SearchScreen(app, std::move(inventory), kDeepTexts, parent) {
  // The range row is made before SetStage and DriveSelected run again. StageShown and
  // DriveItemShown return early while rangeRow_ is null, so these calls are what first show the
  // stage and the selection in the row.
  rangeRow_ = new RangeRow(this);
  AddControlRow(rangeRow_);
  SetStage(stage_);
  DriveSelected();
}

SearchResult CDeepSearch::RunSearch(SearchSession& session, ScanObserver* observer,
                                    const TraceSink& trace, std::stop_token stop) {
  // Only the observer and the trace are passed on; the stop token is what lets Stop Search end the
  // scan.
  return RunDeepSearch(session, {.observer = observer, .trace = trace}, stop);
}

// Returns false for any item that is not a Recognised volume.
bool CDeepSearch::DescribeOwnItem(DriveTreeItemId id) {
  const DriveTree& tree = inventory_->Tree();
  if (id == kNoTreeItem || tree.Item(id).kind != DriveItemKind::Recognised) return false;
  // The recognised volumes of the logical drive, one row each.
  const std::string key = "Log|" + tree.Item(tree.Item(id).parent).info->driveName + "|";
  std::vector<std::vector<std::string>> rows;
  for (const RecognisedVolume& r : recognised_)
    if (r.key == key)
      rows.push_back({r.name, r.fsName, std::to_string(r.startSector), std::to_string(r.endSector),
                      r.sizeText, std::to_string(r.params.SPC),
                      std::to_string(r.params.Cluster0Start), r.partitionType});
  infoPanel_->ShowTable({"Name", "File System", "Start Sector", "End Sector", "Size", "SPC",
                         "Cluster0Start", "Partition Type"},
                        rows);
  return true;
}

// Sets the row from the selected item: a disk, a partition, a recognised volume or a logical
// drive. Any other item, or none, hides the row.
void CDeepSearch::DriveItemShown(DriveTreeItemId id) {
  if (rangeRow_ == nullptr) return;  // still being made
  const DriveTree& tree = inventory_->Tree();
  const DriveTreeItem* item = id == kNoTreeItem ? nullptr : &tree.Item(id);
  bool shown = true;
  if (item != nullptr && item->kind == DriveItemKind::Disk && item->info) {
    // From the first partition, as a search of the whole disk reads it, to the disk's end.
    const std::uint64_t total = Number(item->info->sectors);
    std::uint64_t first = 0;
    QString fs = "Unknown";
    if (!item->children.empty()) {
      const std::string& label = tree.Item(item->children.front()).label;
      // The file system name is the text between the first '(' and the last ')' of the first
      // child's label. A label without both brackets in that order keeps "Unknown".
      const auto open = label.find('('), close = label.rfind(')');
      if (open != std::string::npos && close != std::string::npos && close > open)
        fs = QString::fromStdString(label.substr(open + 1, close - open - 1)).trimmed();
      const auto& parts = inventory_->PartitionTable(item->diskNumber).partitions;
      // min keeps the start from passing the disk's count when the size text parses as 0 or is
      // smaller than the partition table's start.
      if (!parts.empty()) first = std::min(parts.front().startSector, total);
    }
    rangeRow_->SetFsChoice(fs);
    rangeRow_->SetSectorRange(first, total, 0, total);
  } else if (item != nullptr && item->kind == DriveItemKind::Partition && item->diskNumber >= 0 &&
             item->diskNumber < kDiskTableSize &&
             static_cast<std::size_t>(item->partitionIndex) <
                 inventory_->PartitionTable(item->diskNumber).partitions.size()) {
    const PartitionInfo& p = inventory_->PartitionTable(item->diskNumber)
                                 .partitions[static_cast<std::size_t>(item->partitionIndex)];
    const auto disk = SelectDiskContext(tree, item->diskNumber);
    // The bound is at least the partition's end, so the range fits even when no disk context is
    // found and the disk's count is taken as 0.
    const std::uint64_t total = std::max(disk ? disk->sectors : 0, p.endSector);
    rangeRow_->SetFsChoice(QString::fromStdString(p.fsName));
    rangeRow_->SetSectorRange(p.startSector, p.endSector, 0, total);
  } else if (item != nullptr && item->kind == DriveItemKind::Recognised &&
             static_cast<std::size_t>(item->partitionIndex) < recognised_.size()) {
    const RecognisedVolume& row = recognised_[static_cast<std::size_t>(item->partitionIndex)];
    const DriveTreeItem& drive = tree.Item(item->parent);
    // Without drive info the bound falls back to the volume's own end; the max below keeps it no
    // smaller than that end.
    const std::uint64_t total = drive.info ? Number(drive.info->sectorsText) : row.endSector;
    rangeRow_->SetFsChoice(QString::fromStdString(row.fsName));
    rangeRow_->SetSectorRange(row.startSector, row.endSector, 0, std::max(total, row.endSector));
  } else if (item != nullptr && item->kind == DriveItemKind::LogicalDrive && item->info) {
    const std::uint64_t total = Number(item->info->sectorsText);
    rangeRow_->SetFsChoice(QString::fromStdString(item->info->fileSystem));
    rangeRow_->SetSectorRange(0, total, 0, total);
  } else {
    shown = false;
  }
  rangeRow_->setVisible(shown);
}

bool CDeepSearch::SelectedOwnItem(const DriveTreeItem& item, std::string& devicePath,
                                  CurrentPartition& partition) {
  // Any other item, an index past recognised_, or a parent without info is left to the shared
  // selection by returning false.
  if (item.kind != DriveItemKind::Recognised ||
      static_cast<std::size_t>(item.partitionIndex) >= recognised_.size() ||
      !inventory_->Tree().Item(item.parent).info)
    return false;
  // A volume a logical drive search recognised, read through that drive.
  const RecognisedVolume& row = recognised_[static_cast<std::size_t>(item.partitionIndex)];
  // The volume is read through the logical drive it was found in. Its start also becomes the base
  // start sector.
  devicePath = inventory_->Tree().Item(item.parent).info->driveName;
  partition = {.fs = FsKindOf(row.fsName),
               .startSector = row.startSector,
               .endSector = row.endSector,
               .baseStartSector = row.startSector};
  return true;
}

bool CDeepSearch::AdjustScanRange(CurrentPartition& partition, const DriveTreeItem* item,
                                  bool throughDisk) {
  // When the row's values are not accepted, the scan does not start.
  if (!rangeRow_->Apply(partition, app_.prompter())) return false;
  // The range of a logical drive counts from the volume's start; read through the disk, its
  // sectors are the disk's.
  if (throughDisk) {
    partition.startSector += item->info->firstSector;
    partition.endSector += item->info->firstSector;
  }
  return true;
}

bool CDeepSearch::SearchOwnItem(DriveTreeItemId id) {
  // Deep Search looks inside a logical drive for the volumes it holds.
  const DriveTree& tree = inventory_->Tree();
  // Only a logical drive with info starts a search; for other items the call returns false.
  if (id == kNoTreeItem || tree.Item(id).kind != DriveItemKind::LogicalDrive || !tree.Item(id).info)
    return false;
  StartLogicalDriveSearch(id);
  return true;
}

void CDeepSearch::ResultsLoaded() {
  // The loaded search's file system and range, as its scan had them.
  const CurrentPartition& loadedRange = session_->partition;
  // The loaded range is shown with its bounds equal to itself, so the row offers no room beyond
  // what was scanned.
  rangeRow_->SetFsChoice(QString::fromUtf8(FsKindText(loadedRange.fs)));
  rangeRow_->SetSectorRange(loadedRange.startSector, loadedRange.endSector, loadedRange.startSector,
                            loadedRange.endSector);
}

void CDeepSearch::StageShown(Stage stage) {
  // The range belongs to the drive being chosen; a scan's range shows in "Search Range", and the
  // result tree and list take the room.
  if (rangeRow_ == nullptr) return;
  rangeRow_->setEnabled(stage == Stage::DriveSelection);
  if (stage != Stage::DriveSelection)
    rangeRow_->hide();
  else if (!Busy())  // a partition search changes the drive tree until it ends
    DriveItemShown(driveTree_->SelectedItem());
}

void CDeepSearch::StartLogicalDriveSearch(DriveTreeItemId id) {
  // The drive's info is copied, so the worker does not read a tree item.
  const DiskInfo drive = *inventory_->Tree().Item(id).info;
  auto reader = std::make_unique<SectorReader>(drive.driveName);
  // A device that is unavailable or reports 0 sectors gets a message, and reader_ and the worker
  // are left untouched.
  const std::uint64_t total = reader->IsDeviceAvailable() ? reader->SizeSectors() : 0;
  if (total == 0) {
    app_.prompter().Message(QString::fromStdString(
        "No physical storage area found in Drive(Drive - " + drive.driveName +
        " ).\n\nIf you have connected your storage using any usb hub or "
        "extension, check storage connections or connect the storage "
        "media directly to your system."));
    return;
  }
  // reader_ is a member so that the worker's lambda, which captures this, reads the source through
  // it.
  reader_ = std::move(reader);
  PartitionSearchOptions options = BeginPartitionSearch(total);
  const std::string key = "Log|" + drive.driveName + "|";
  // before marks where this search's rows begin, so that the finish handler adds only these rows
  // as items.
  const std::size_t before = recognised_.size();
  // The rows are the worker's until it ends; the tree items are made afterwards.
  worker_.Start([this, options, key, total, id, before](std::stop_token stop) mutable {
    // The forwarder lives on the worker's stack, so options.observer points at it only while
    // SearchLogicalDrive runs.
    PartitionSearchProgress forwarder(observer_);
    options.observer = &forwarder;
    // An exception is reported rather than ending the worker. Rows appended before it are kept,
    // and the finish handler is still queued.
    try {
      SearchLogicalDrive(*reader_, 0, total, key, recognised_, options, stop);
    } catch (const std::exception& e) {
      app_.ReportError("1TH", "D", std::string("Logical drive search worker: ") + e.what());
    }
    // The queued call runs LogicalDriveSearchFinished on this object's thread after the worker
    // body, so the tree is changed only there.
    QMetaObject::invokeMethod(
        this, [this, id, before] { LogicalDriveSearchFinished(id, before); }, Qt::QueuedConnection);
  });
}

void CDeepSearch::LogicalDriveSearchFinished(DriveTreeItemId driveItem, std::size_t before) {
  DriveTree& tree = inventory_->Tree();
  const std::string driveName = tree.Item(driveItem).info->driveName;
  // Each new row becomes an item labelled "name - size - file system". Its partitionIndex is its
  // index in recognised_, which later lookups check against the vector's size.
  for (std::size_t i = before; i < recognised_.size(); ++i) {
    const RecognisedVolume& row = recognised_[i];
    const DriveTreeItemId item = tree.Insert(driveItem, DriveItemKind::Recognised,
                                             row.name + " - " + row.sizeText + " - " + row.fsName);
    tree.Item(item).partitionIndex = static_cast<int>(i);
  }
  const std::size_t found = recognised_.size() - before;
  const std::string message =
      found > 0
          ? Format("Found %zu more partitions in selected Drive ( Drive - %s )", found,
                   driveName.c_str())
          : Format("No more partitions found in selected Drive ( Drive - %s )", driveName.c_str());
  PartitionSearchFinished({.FoundCount = static_cast<int>(found), .message = message});
  const auto& children = tree.Item(driveItem).children;
  // The new items are taken as the last found children of the drive item, and the first of them is
  // selected.
  if (found > 0) driveTree_->SelectItem(children[children.size() - found]);
  // Traces the time since started_ under the logical drive search label.
  app_.TraceText(PassDuration(started_, " [ Logical Drive Search More Partitions ] :: "));
}

}  // namespace orvanta::ui
