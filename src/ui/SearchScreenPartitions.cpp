// Search More Partitions on the search screens: the mode dialog, the search on the worker and
// the drive tree rebuilt from what it added.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "base/Text.h"
#include "ui/DriveInfoPanel.h"
#include "ui/Notices.h"
#include "ui/ResultBrowser.h"
#include "ui/SearchScreen.h"
#include "ui/SmpModeDialog.h"

namespace orvanta::ui {

void SearchScreen::RequestSearchMorePartitions() {
  // Only runs in the drive selection stage, and only when nothing else is running.
  if (Busy() || stage_ != Stage::DriveSelection) return;
  const DriveTree& tree = inventory_->Tree();
  DriveTreeItemId id = driveTree_->SelectedItem();
  // When SearchOwnItem reports that it handled the selected item, nothing more happens here.
  if (SearchOwnItem(id)) return;
  // A selected partition stands for its disk: the selection moves up, so the search covers the
  // whole disk.
  if (id != kNoTreeItem && tree.Item(id).kind == DriveItemKind::Partition) {
    id = tree.Item(id).parent;  // a partition's disk
    driveTree_->SelectItem(id);
  }
  // The search needs a disk item with a disk number of 0 or more and drive info; any other item is
  // refused.
  if (id == kNoTreeItem || tree.Item(id).kind != DriveItemKind::Disk ||
      tree.Item(id).diskNumber < 0 || !tree.Item(id).info) {
    app_.prompter().Message(QString::fromLatin1(kSmpNotDiskMessage));
    if (id != kNoTreeItem) {
      const DriveTreeItem& item = tree.Item(id);
      // After a refusal, the selection moves to the item's first child, or to its parent when it
      // has no children.
      driveTree_->SelectItem(!item.children.empty() ? item.children.front() : item.parent);
    }
    return;
  }
  const DriveTreeItem& disk = tree.Item(id);
  auto reader = std::make_unique<SectorReader>(disk.info->devicePath);
  // A device that is not available counts as size 0 and gets the same message as an empty one.
  const std::uint64_t total = reader->IsDeviceAvailable() ? reader->SizeSectors() : 0;
  if (total == 0) {
    app_.prompter().Message(QString::fromStdString(NoPhysicalStorageMessage(disk.diskNumber)));
    return;
  }
  SmpModeDialog dialog(this);
  // A cancelled dialog returns before reader_ or the session are touched.
  if (app_.prompter().Exec(dialog) != QDialog::Accepted) return;

  // Empty or unparsable geometry text falls back to a default. Example: 16065000 sectors with no
  // cylinder count give 16065000 / (255 * 63) = 1000 cylinders.
  const auto number = [](const std::string& text, std::uint64_t fallback) -> std::uint64_t {
    try {
      return text.empty() ? fallback : std::stoull(text);
    } catch (const std::exception&) {
      return fallback;
    }
  };
  PartitionSearchDisk target{
      .diskNumber = disk.diskNumber,
      .totalSectors = total,
      .table = &inventory_->PartitionTable(disk.diskNumber),
      .tree = &inventory_->Tree(),
      .diskItem = id,
      .cylinders = number(disk.info->cylinders, total / (255 * 63)),
      .tracksPerCylinder = static_cast<std::uint32_t>(number(disk.info->heads, 255)),
      .sectorsPerTrack = static_cast<std::uint32_t>(number(disk.info->sectorsPerTrack, 63))};
  // The reader becomes a member so it outlives this call; the worker reads through reader_.
  reader_ = std::move(reader);
  PartitionSearchOptions options = BeginPartitionSearch(total);
  const int mode = static_cast<int>(dialog.Mode());
  // The drive tree and the tables are the worker's until it ends: the tree widget is disabled
  // and rebuilt from them afterwards.
  worker_.Start([this, target, options, mode](std::stop_token stop) mutable {
    PartitionSearchProgress forwarder(observer_);
    options.observer = &forwarder;
    PartitionSearchResult result;
    try {
      result = SearchMorePartitions(*reader_, target, mode, options, stop);
    } catch (const std::exception& e) {
      // On an exception, its text becomes the result's message, so PartitionSearchFinished shows
      // it like a search report.
      app_.ReportError("1TH", "B", std::string("Search More Partitions worker: ") + e.what());
      result.message = e.what();
    }
    QMetaObject::invokeMethod(
        this, [this, result] { PartitionSearchFinished(result); }, Qt::QueuedConnection);
  });
}

void SearchScreen::RunQueuedSearches() {
  // Also refused while a partition search is under way, so a queued run never overlaps one.
  if (Busy() || searchingPartitions_ || stage_ != Stage::DriveSelection) return;
  // Removable disks on which the partition table gave nothing, still without a partition.
  const DriveTree& tree = inventory_->Tree();
  PartitionSearchQueue queue;
  for (const smpparam& queued : inventory_->QueuedPartitionSearches()) {
    // Queued entries whose tree item index lies beyond the current tree are skipped.
    if (queued.treeItem >= tree.Size()) continue;
    const DriveTreeItem& disk = tree.Item(queued.treeItem);
    if (disk.info && disk.info->kind == kRemovableMedia && disk.children.empty())
      queue.push_back(queued);
  }
  if (queue.empty()) return;
  // The selection, the range and the progress all start from the first queued disk and its size.
  driveTree_->SelectItem(queue.front().treeItem);
  PartitionSearchOptions options = BeginPartitionSearch(queue.front().totalSectors);
  // As with the search the user starts, the tree and the tables are the worker's until it ends.
  worker_.Start([this, queue, options](std::stop_token stop) mutable {
    PartitionSearchProgress forwarder(observer_);
    options.observer = &forwarder;
    PartitionSearchResult merged;
    try {
      // Counts are added, and messages are joined with a blank line between them: "A" and "B"
      // become "A", an empty line, then "B".
      for (const PartitionSearchResult& one :
           RunQueuedCylinderSearch(*inventory_, queue, options, stop)) {
        merged.FoundCount += one.FoundCount;
        merged.message += (merged.message.empty() ? "" : "\n\n") + one.message;
      }
    } catch (const std::exception& e) {
      app_.ReportError("1TH", "B", std::string("Queued partition search worker: ") + e.what());
      // An exception replaces the joined messages with its own text, while the counts summed so
      // far stay.
      merged.message = e.what();
    }
    QMetaObject::invokeMethod(
        this, [this, merged] { PartitionSearchFinished(merged); }, Qt::QueuedConnection);
  });
}

PartitionSearchOptions SearchScreen::BeginPartitionSearch(std::uint64_t total) {
  // The browser drops the session before session_ is reset, so it never holds a pointer to a
  // destroyed session.
  browser_->SetSession(nullptr);
  session_.reset();
  searchingPartitions_ = true;
  searchTotal_ = total;
  SetStage(Stage::DriveSelection);
  range_->setText(QString("Search Range : 0 to %1").arg(total));
  bar_->setValue(0);
  started_ = std::chrono::steady_clock::now();
  elapsedTimer_.start();
  PartitionSearchOptions options;
  // Trace texts from the search go to the application's trace.
  options.trace = [this](std::string_view text) { app_.TraceText(text); };
  return options;
}

void SearchScreen::StopSearchMorePartitions() {
  // Only acts while a partition search's worker is still running.
  if (!searchingPartitions_ || !worker_.Running()) return;
  if (!app_.prompter().Question(QString::fromLatin1(kSmpStopQuestion))) return;
  // Disabled so a second stop cannot be requested; PartitionSearchFinished enables it again.
  stopPartitions_->setEnabled(false);
  worker_.RequestStop();  // the partitions added so far stay
}

void SearchScreen::PartitionSearchFinished(const PartitionSearchResult& result) {
  // The worker is joined before the tree is read, because until now it owned the tree and the
  // tables.
  worker_.Wait();
  elapsedTimer_.stop();
  searchingPartitions_ = false;
  stopPartitions_->setEnabled(true);
  // The selection is kept across the rebuild through its item id.
  const DriveTreeItemId selected = driveTree_->SelectedItem();
  FillDriveTree();
  driveTree_->SelectItem(selected);
  SetStage(Stage::DriveSelection);
  status_->clear();
  // The progress texts show where the search ended, not the last value a timer caught.
  sectors_->clear();
  // A full bar marks the end, unless the search covered no sectors.
  bar_->setValue(searchTotal_ == 0 ? 0 : kBarRange);
  DriveSelected();
  // An empty message shows no prompt, but the signal below is still emitted with it.
  if (!result.message.empty()) app_.prompter().Message(QString::fromStdString(result.message));
  emit partitionSearchFinished(QString::fromStdString(result.message));
}

}  // namespace orvanta::ui
