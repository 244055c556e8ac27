#include "ui/CBasicSearch.h"

#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <charconv>

#include "base/Text.h"
#include "fs/PartitionTable.h"
#include "scan/DeepSearch.h"
#include "scan/FolderListing.h"
#include "scanlog/LogSource.h"
#include "ui/CKestrelDlg.h"
#include "ui/CLogicalDlg.h"
#include "ui/CSavingDlg.h"
#include "ui/DriveInfoPanel.h"
#include "ui/DrivePane.h"
#include "ui/Notices.h"
#include "ui/RangeRow.h"
#include "ui/ResultBrowser.h"
#include "ui/SavingDialogs.h"
#include "ui/SmpModeDialog.h"

namespace orvanta::ui {
namespace {

constexpr int kElapsedIntervalMs = 1000;
constexpr int kCounterIntervalMs = 500;
constexpr int kBarRange = 1000;

// Status texts of the scans that name the sector progress the screen shows in its own row.
bool IsSectorProgressText(const QString& text) {
  return text.startsWith("sectors  of  total") || text.startsWith("sector scanned of total");
}

}  // namespace

CBasicSearch::CBasicSearch(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory, Mode mode,
                           QWidget* parent)
    : QDialog(parent), app_(app), mode_(mode), inventory_(std::move(inventory)) {
  setObjectName(mode_ == Mode::Deep ? "CDeepSearch" : "CBasicSearch");
  StyleDialog(*this);
  setWindowTitle(mode_ == Mode::Deep ? "Deep Search" : "Basic Search");
  setWindowFlag(Qt::WindowMinMaxButtonsHint);
  BuildLayout();
  resize(1100, 720);  // room for the file list's columns beside the tree
  FillDriveTree();
  SetStage(Stage::DriveSelection);
  // The root is selected and the tree has the focus: the prompt asks for a drive.
  driveTree_->setCurrentItem(driveTree_->topLevelItem(0));
  driveTree_->setFocus();
  DriveSelected();

  elapsedTimer_.setInterval(kElapsedIntervalMs);
  connect(&elapsedTimer_, &QTimer::timeout, this, [this] {
    elapsed_->setText("Time Elapsed:" + QString::fromStdString(PassDuration(started_, "")));
  });
  counterTimer_.setInterval(kCounterIntervalMs);
  connect(&counterTimer_, &QTimer::timeout, this, &CBasicSearch::UpdateCounters);
  connect(&observer_, &QtScanObserver::status, this, [this](const QString& text) {
    if (!IsSectorProgressText(text)) status_->setText(text);
  });
  connect(&observer_, &QtScanObserver::foundName, currentName_, &QLabel::setText);
  // The tree of what was found so far shows while the scan runs.
  connect(&observer_, &QtScanObserver::treeArranged, this, [this] {
    if (stage_ != Stage::Scanning || session_ == nullptr) return;
    browser_->SetSession(session_.get(), true);
    SetStage(stage_);
  });
  connect(&observer_, &QtScanObserver::progress, this,
          [this](quint64 current, quint64 first, quint64 last) {
            sectors_->setText(
                QString("Searching from sectors %1 of total %2 Sectors").arg(current).arg(last));
            const quint64 span = last > first ? last - first : 1;
            bar_->setValue(static_cast<int>((std::min(current, last) - std::min(current, first)) *
                                            kBarRange / span));
          });
  connect(&observer_, &QtScanObserver::stepProgress, this, [this](quint64 position, quint64 range) {
    bar_->setValue(range == 0 ? kBarRange
                              : static_cast<int>(std::min(position, range) * kBarRange / range));
  });
}

CBasicSearch::~CBasicSearch() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
  if (logWorker_.joinable()) logWorker_.join();
  delete saving_.data();
  delete wait_.data();
}

void CBasicSearch::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* mode = new QLabel(
      mode_ == Mode::Deep ? "Recovery Mode: Deep Search" : "Recovery Mode: Basic Search ", this);
  mode->setObjectName("modeLabel");
  QFont modeFont = mode->font();
  modeFont.setBold(true);
  modeFont.setPointSizeF(modeFont.pointSizeF() * 1.2);
  mode->setFont(modeFont);
  top->addWidget(mode);
  top->addStretch();
  layout->addLayout(top);

  guidance_ = new QLabel(this);
  guidance_->setObjectName("guidance");
  guidance_->setWordWrap(true);
  layout->addWidget(guidance_);

  auto* splitter = new QSplitter(this);
  leftStack_ = new QStackedWidget(splitter);
  driveTree_ = new DrivePane(leftStack_);
  browser_ = new ResultBrowser(app_, mode_, this);
  leftStack_->addWidget(driveTree_);
  leftStack_->addWidget(browser_->Tree());
  splitter->addWidget(leftStack_);
  rightStack_ = new QStackedWidget(splitter);
  infoPanel_ = new DriveInfoPanel(rightStack_);
  rightStack_->addWidget(infoPanel_);
  rightStack_->addWidget(browser_->ListPane());
  splitter->addWidget(rightStack_);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 2);
  splitter->setSizes({300, 600});
  layout->addWidget(splitter, 1);

  if (mode_ == Mode::Deep) {
    rangeRow_ = new RangeRow(this);
    layout->addWidget(rangeRow_);
  }
  connect(driveTree_, &QTreeWidget::currentItemChanged, this, &CBasicSearch::DriveSelected);

  status_ = new QLabel(this);
  status_->setObjectName("status");
  // Long texts (the saving guidance, a path) wrap instead of widening the screen.
  status_->setWordWrap(true);
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  range_ = new QLabel(this);
  sectors_ = new QLabel(this);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, kBarRange);
  bar_->setTextVisible(false);
  elapsed_ = new QLabel("Time Elapsed:0", this);
  counters_ = new QLabel("0", this);
  counters_->setObjectName("counters");
  layout->addWidget(status_);
  auto* progressRow = new QHBoxLayout;
  progressRow->addWidget(range_);
  progressRow->addStretch();
  progressRow->addWidget(sectors_);
  layout->addLayout(progressRow);
  layout->addWidget(bar_);
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(counters_);
  countRow->addStretch();
  countRow->addWidget(elapsed_);
  layout->addLayout(countRow);
  auto* current = new QGroupBox("Current Folder", this);
  auto* currentLayout = new QVBoxLayout(current);
  currentName_ = new QLabel(current);
  currentName_->setObjectName("currentFolder");
  currentLayout->addWidget(currentName_);
  layout->addWidget(current);

  auto* buttons = new QHBoxLayout;
  back_ = NamedButton("Back", this, "back", kButtonWidth);
  searchPartitions_ =
      NamedButton("Search More Partitions", this, "searchMorePartitions", kButtonWidth);
  stopPartitions_ =
      NamedButton("Stop Searching Partitions", this, "stopSearchingPartitions", kButtonWidth);
  scanNow_ = NamedButton("Scan Now", this, "scanNow", kButtonWidth);
  stop_ = NamedButton(mode_ == Mode::Deep ? "Stop Search" : "Stop", this, "stop", kButtonWidth);
  saveData_ = NamedButton("Save Data", this, "saveData", kButtonWidth);
  loadLog_ = NamedButton("Load Log", this, "loadLog", kButtonWidth);
  saveLog_ = NamedButton("Save Log", this, "saveLog", kButtonWidth);
  refreshDrives_ = NamedButton("Refresh Drive List", this, "refreshDriveList", kButtonWidth);
  // Enter in the drive tree or the lists must not press a button (keyPressEvent).
  for (QPushButton* b : {back_, searchPartitions_, stopPartitions_, scanNow_, stop_, saveData_,
                         loadLog_, saveLog_, refreshDrives_})
    b->setAutoDefault(false);
  buttons->addWidget(back_);
  buttons->addWidget(refreshDrives_);
  buttons->addWidget(searchPartitions_);
  buttons->addWidget(stopPartitions_);
  buttons->addStretch();
  for (QPushButton* b : {loadLog_, saveLog_, scanNow_, stop_, saveData_}) buttons->addWidget(b);
  layout->addLayout(buttons);

  connect(refreshDrives_, &QPushButton::clicked, this, &CBasicSearch::RefreshDriveList);
  connect(scanNow_, &QPushButton::clicked, this, &CBasicSearch::ScanNow);
  connect(stop_, &QPushButton::clicked, this, &CBasicSearch::StopScan);
  connect(saveData_, &QPushButton::clicked, this, &CBasicSearch::SaveData);
  connect(back_, &QPushButton::clicked, this, &CBasicSearch::Back);
  connect(loadLog_, &QPushButton::clicked, this, [this] { LoadLog(); });
  connect(saveLog_, &QPushButton::clicked, this, &CBasicSearch::SaveLog);
  connect(searchPartitions_, &QPushButton::clicked, this,
          &CBasicSearch::RequestSearchMorePartitions);
  connect(stopPartitions_, &QPushButton::clicked, this, &CBasicSearch::StopSearchMorePartitions);
  connect(browser_, &ResultBrowser::saveTreeRequested, this, &CBasicSearch::SaveData);
  connect(browser_, &ResultBrowser::saveRowsRequested, this, &CBasicSearch::SaveRows);
  connect(browser_, &ResultBrowser::busyChanged, this, [this] { SetStage(stage_); });
}

bool CBasicSearch::HasDevices() const {
  const DriveTree& tree = inventory_->Tree();
  return tree.ChildCount(tree.PhysicalRoot()) > 0 || tree.ChildCount(tree.LogicalRoot()) > 0;
}

bool CBasicSearch::ReloadDrives() {
  RefreshDriveList();
  return HasDevices();
}

bool CBasicSearch::RefreshDriveList() {
  // A device event while the list loads waits for the next one.
  if (Busy() || searchingPartitions_ || refreshing_ || stage_ != Stage::DriveSelection)
    return false;
  const QScopedValueRollback<bool> refreshing(refreshing_, true);
  const QStringList selected = driveTree_->SelectedPath();
  if (wait_ == nullptr) wait_ = new CPlease_Wail_Modeless(parentWidget());
  wait_->ShowOver(this);
  refreshDrives_->setEnabled(false);
  std::string failure;
  if (auto fresh = DrivePane::ListAgain(*inventory_, failure))
    inventory_ = std::move(fresh);
  else
    app_.ReportError("1F5", mode_ == Mode::Deep ? "D" : "B", "Reload disk... " + failure);
  infoPanel_->Forget();
  FillDriveTree();
  if (!driveTree_->SelectPath(selected)) driveTree_->setCurrentItem(driveTree_->topLevelItem(0));
  DriveSelected();
  refreshDrives_->setEnabled(true);
  wait_->HideAgain();
  driveTree_->setFocus();
  RunQueuedSearches();
  return true;
}

void CBasicSearch::SelectFirstDisk() {
  const DriveTree& tree = inventory_->Tree();
  const auto& disks = tree.Item(tree.PhysicalRoot()).children;
  if (!disks.empty()) driveTree_->SelectItem(disks.front());
}

void CBasicSearch::FillDriveTree() {
  inventory_->Tree().RefreshIcons();
  driveTree_->Fill(inventory_->Tree());
  for (const std::string& problem : inventory_->Problems()) app_.ReportError("LST", "B", problem);
}

bool CBasicSearch::SelectedPartition(std::string& devicePath, CurrentPartition& partition,
                                     int* partitionNumber, bool throughDisk) {
  if (partitionNumber != nullptr) *partitionNumber = 0;
  const DriveTreeItemId id = driveTree_->SelectedItem();
  if (id == kNoTreeItem) return false;
  const DriveTreeItem& item = inventory_->Tree().Item(id);
  if (item.kind == DriveItemKind::Partition && item.diskNumber >= 0 &&
      item.diskNumber < kDiskTableSize) {
    const DiskPartitionTable& table = inventory_->PartitionTable(item.diskNumber);
    if (item.partitionIndex < 0 || static_cast<std::size_t>(item.partitionIndex) >= table.count())
      return false;
    const PartitionInfo& p = table.partitions[static_cast<std::size_t>(item.partitionIndex)];
    devicePath = inventory_->PhysicalDrivePath()[static_cast<std::size_t>(item.diskNumber)];
    partition = p.SearchRange();
    if (partitionNumber != nullptr) *partitionNumber = item.partitionIndex + 1;
  } else if (item.kind == DriveItemKind::LogicalDrive && item.info) {
    // The volume through its own device from its sector 0, or through its disk where it lies.
    const DiskInfo& drive = *item.info;
    const std::string fsName = drive.fileSystem == "FAT" ? "FAT16" : drive.fileSystem;
    if (throughDisk && PhysicalScanOffered(drive)) {
      devicePath = inventory_->PhysicalDrivePath()[static_cast<std::size_t>(drive.diskNumber)];
      partition = {.fsName = fsName,
                   .startSector = drive.firstSector,
                   .endSector = drive.endSector,
                   .baseStartSector = drive.firstSector};
    } else {
      devicePath = drive.driveName;
      partition = {.fsName = fsName, .endSector = drive.totalBytes / kSectorSize};
    }
  } else if (item.kind == DriveItemKind::Recognised &&
             static_cast<std::size_t>(item.partitionIndex) < recognised_.size() &&
             inventory_->Tree().Item(item.parent).info) {
    // A volume a logical drive search recognised, read through that drive.
    const RecognisedVolume& row = recognised_[static_cast<std::size_t>(item.partitionIndex)];
    devicePath = inventory_->Tree().Item(item.parent).info->driveName;
    partition = {.fsName = row.fsName,
                 .startSector = row.startSector,
                 .endSector = row.endSector,
                 .baseStartSector = row.startSector};
  } else if (item.kind == DriveItemKind::Disk && item.info) {
    // A whole disk: the volume itself when it has no table, else where a search of the whole
    // disk begins.
    devicePath = item.info->devicePath;
    SectorReader reader(devicePath);
    const std::uint64_t total = reader.SizeSectors();
    const DiskPartitionTable table = ListSourcePartitions(reader, {});
    if (table.count() == 1 && table.partitions[0].startSector == 0) {
      partition = {.fsName = table.partitions[0].fsName, .endSector = total};
    } else {
      partition = ChooseWholeDiskStart(table, total, {});
    }
    partition.baseStartSector = partition.startSector;
  } else {
    return false;
  }
  if (devicePath.empty()) return false;
  partition.modeName = mode_ == Mode::Deep ? "Deep Search" : "Basic Search";
  partition.totalSectors =
      partition.endSector > partition.startSector ? partition.endSector - partition.startSector : 0;
  partition.sizeBytes = partition.totalSectors * kSectorSize;
  return true;
}

bool CBasicSearch::PhysicalScanOffered(const DiskInfo& drive) const {
  return drive.diskNumber >= 0 && drive.diskNumber < kDiskTableSize && !drive.dynamic &&
         drive.endSector > drive.firstSector &&
         !inventory_->PhysicalDrivePath()[static_cast<std::size_t>(drive.diskNumber)].empty();
}

void CBasicSearch::DriveSelected() {
  if (Busy() || searchingPartitions_ || stage_ != Stage::DriveSelection) return;
  const DriveTree& tree = inventory_->Tree();
  const DriveTreeItemId id = driveTree_->SelectedItem();
  if (id != kNoTreeItem && tree.Item(id).kind == DriveItemKind::Recognised) {
    // The recognised volumes of the logical drive, one row each.
    const std::string key = "Log|" + tree.Item(tree.Item(id).parent).info->driveName + "|";
    std::vector<std::vector<std::string>> rows;
    for (const RecognisedVolume& r : recognised_)
      if (r.key == key)
        rows.push_back({r.name, r.fsName, std::to_string(r.startSector),
                        std::to_string(r.endSector), r.sizeText, std::to_string(r.params.SPC),
                        std::to_string(r.params.Cluster0Start), r.partitionType});
    infoPanel_->ShowTable({"Name", "File System", "Start Sector", "End Sector", "Size", "SPC",
                           "Cluster0Start", "Partition Type"},
                          rows);
  } else {
    infoPanel_->Describe(*inventory_, id);
  }
  if (rangeRow_ == nullptr) return;
  const DriveTreeItem* item = id == kNoTreeItem ? nullptr : &tree.Item(id);
  const auto number = [](const std::string& text) -> std::uint64_t {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  };
  bool shown = true;
  if (item != nullptr && item->kind == DriveItemKind::Disk && item->info) {
    // From the first partition, as a search of the whole disk reads it, to the disk's end.
    const std::uint64_t total = number(item->info->sectors);
    std::uint64_t first = 0;
    QString fs = "Unknown";
    if (!item->children.empty()) {
      const std::string& label = tree.Item(item->children.front()).label;
      const auto open = label.find('('), close = label.rfind(')');
      if (open != std::string::npos && close != std::string::npos && close > open)
        fs = QString::fromStdString(label.substr(open + 1, close - open - 1)).trimmed();
      const auto& parts = inventory_->PartitionTable(item->diskNumber).partitions;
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
    const std::uint64_t total = std::max(disk ? disk->sectors : 0, p.endSector);
    rangeRow_->SetFsChoice(QString::fromStdString(p.fsName));
    rangeRow_->SetSectorRange(p.startSector, p.endSector, 0, total);
  } else if (item != nullptr && item->kind == DriveItemKind::Recognised &&
             static_cast<std::size_t>(item->partitionIndex) < recognised_.size()) {
    const RecognisedVolume& row = recognised_[static_cast<std::size_t>(item->partitionIndex)];
    const DriveTreeItem& drive = tree.Item(item->parent);
    const std::uint64_t total = drive.info ? number(drive.info->sectorsText) : row.endSector;
    rangeRow_->SetFsChoice(QString::fromStdString(row.fsName));
    rangeRow_->SetSectorRange(row.startSector, row.endSector, 0, std::max(total, row.endSector));
  } else if (item != nullptr && item->kind == DriveItemKind::LogicalDrive && item->info) {
    const std::uint64_t total = number(item->info->sectorsText);
    rangeRow_->SetFsChoice(QString::fromStdString(item->info->fileSystem));
    rangeRow_->SetSectorRange(0, total, 0, total);
  } else {
    shown = false;
  }
  rangeRow_->setVisible(shown);
}

void CBasicSearch::ScanNow() {
  if (Busy()) return;
  std::string devicePath;
  CurrentPartition partition;
  int partitionNumber = 0;
  status_->setText("Validating Partition ...");
  // A logical drive that also lies on a listed disk can be read either way: the user says which.
  bool throughDisk = false;
  const DriveTreeItemId selected = driveTree_->SelectedItem();
  const DriveTreeItem* item =
      selected == kNoTreeItem ? nullptr : &inventory_->Tree().Item(selected);
  if (item != nullptr && item->kind == DriveItemKind::LogicalDrive && item->info &&
      PhysicalScanOffered(*item->info)) {
    CLogicalDlg question(QString::fromStdString(item->info->driveName), this);
    const int answer = app_.prompter().Exec(question);
    if (answer == CLogicalDlg::Cancel) {
      status_->clear();
      return;
    }
    throughDisk = answer == CLogicalDlg::Physical;
  }
  if (!SelectedPartition(devicePath, partition, &partitionNumber, throughDisk)) {
    status_->clear();
    app_.prompter().Message(Qs(texts::kNoDriveSelected));
    return;
  }
  if (rangeRow_ != nullptr) {
    if (!rangeRow_->Apply(partition, app_.prompter())) {
      status_->clear();
      return;
    }
    // The range of a logical drive counts from the volume's start; read through the disk, its
    // sectors are the disk's.
    if (throughDisk) {
      partition.startSector += item->info->firstSector;
      partition.endSector += item->info->firstSector;
    }
  }
  auto reader = std::make_unique<SectorReader>(devicePath);
  if (!reader->IsDeviceAvailable()) {
    app_.prompter().Message(Qs(texts::kDriveUnavailable) + "\n\n" +
                            QString::fromStdString(reader->LastError()));
    return;
  }
  browser_->SetSession(nullptr);
  session_.reset();
  reader_ = std::move(reader);
  session_ = std::make_unique<SearchSession>(*reader_);
  session_->partition = partition;
  sourcePath_ = devicePath;
  sourcePartitionNumber_ = partitionNumber;
  resultsKept_ = false;
  session_->found.dirNumbers = &app_.DirNumbers();
  range_->setText(
      QString("Search Range : %1 to %2").arg(partition.startSector).arg(partition.endSector));
  currentName_->clear();
  bar_->setValue(0);
  started_ = std::chrono::steady_clock::now();
  SetStage(Stage::Scanning);
  elapsedTimer_.start();
  counterTimer_.start();
  const TraceSink trace = [this](std::string_view text) { app_.TraceText(text); };
  worker_ = std::jthread([this, trace](std::stop_token stop) {
    SearchResult result;
    try {
      result = mode_ == Mode::Deep
                   ? RunDeepSearch(*session_, {.observer = &observer_, .trace = trace}, stop)
                   : RunBasicSearch(*session_, {.observer = &observer_, .trace = trace}, stop);
    } catch (const std::exception& e) {
      app_.ReportError("1TH", mode_ == Mode::Deep ? "D" : "B",
                       std::string("Search worker: ") + e.what());
      result.message = e.what();
    }
    QMetaObject::invokeMethod(
        this, [this, result] { ScanFinished(result); }, Qt::QueuedConnection);
  });
}

void CBasicSearch::RequestSearchMorePartitions() {
  if (Busy() || stage_ != Stage::DriveSelection) return;
  const DriveTree& tree = inventory_->Tree();
  DriveTreeItemId id = driveTree_->SelectedItem();
  // Deep Search looks inside a logical drive for the volumes it holds.
  if (mode_ == Mode::Deep && id != kNoTreeItem &&
      tree.Item(id).kind == DriveItemKind::LogicalDrive && tree.Item(id).info) {
    StartLogicalDriveSearch(id);
    return;
  }
  if (id != kNoTreeItem && tree.Item(id).kind == DriveItemKind::Partition) {
    id = tree.Item(id).parent;  // a partition's disk
    driveTree_->SelectItem(id);
  }
  if (id == kNoTreeItem || tree.Item(id).kind != DriveItemKind::Disk ||
      tree.Item(id).diskNumber < 0 || !tree.Item(id).info) {
    app_.prompter().Message(QString::fromLatin1(kSmpNotDiskMessage));
    if (id != kNoTreeItem) {
      const DriveTreeItem& item = tree.Item(id);
      driveTree_->SelectItem(!item.children.empty() ? item.children.front() : item.parent);
    }
    return;
  }
  const DriveTreeItem& disk = tree.Item(id);
  auto reader = std::make_unique<SectorReader>(disk.info->devicePath);
  const std::uint64_t total = reader->IsDeviceAvailable() ? reader->SizeSectors() : 0;
  if (total == 0) {
    app_.prompter().Message(QString::fromStdString(NoPhysicalStorageMessage(disk.diskNumber)));
    return;
  }
  SmpModeDialog dialog(this);
  if (app_.prompter().Exec(dialog) != QDialog::Accepted) return;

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
  browser_->SetSession(nullptr);
  session_.reset();
  reader_ = std::move(reader);
  searchingPartitions_ = true;
  SetStage(Stage::DriveSelection);
  range_->setText(QString("Search Range : 0 to %1").arg(total));
  searchTotal_ = total;
  bar_->setValue(0);
  started_ = std::chrono::steady_clock::now();
  elapsedTimer_.start();
  PartitionSearchOptions options;
  options.trace = [this](std::string_view text) { app_.TraceText(text); };
  const int mode = static_cast<int>(dialog.Mode());
  // The drive tree and the tables are the worker's until it ends: the tree widget is disabled
  // and rebuilt from them afterwards.
  worker_ = std::jthread([this, target, options, mode](std::stop_token stop) mutable {
    PartitionSearchProgress forwarder(observer_);
    options.observer = &forwarder;
    PartitionSearchResult result;
    try {
      result = SearchMorePartitions(*reader_, target, mode, options, stop);
    } catch (const std::exception& e) {
      app_.ReportError("1TH", "B", std::string("Search More Partitions worker: ") + e.what());
      result.message = e.what();
    }
    QMetaObject::invokeMethod(
        this, [this, result] { PartitionSearchFinished(result); }, Qt::QueuedConnection);
  });
}

void CBasicSearch::StartLogicalDriveSearch(DriveTreeItemId id) {
  const DiskInfo drive = *inventory_->Tree().Item(id).info;
  auto reader = std::make_unique<SectorReader>(drive.driveName);
  const std::uint64_t total = reader->IsDeviceAvailable() ? reader->SizeSectors() : 0;
  if (total == 0) {
    app_.prompter().Message(QString::fromStdString(
        "No physical storage area found in Drive(Drive - " + drive.driveName +
        " ).\n\nIf you have connected your storage using any usb hub or "
        "extension, check storage connections or connect the storage "
        "media directly to your system."));
    return;
  }
  browser_->SetSession(nullptr);
  session_.reset();
  reader_ = std::move(reader);
  searchingPartitions_ = true;
  searchTotal_ = total;
  SetStage(Stage::DriveSelection);
  range_->setText(QString("Search Range : 0 to %1").arg(total));
  bar_->setValue(0);
  started_ = std::chrono::steady_clock::now();
  elapsedTimer_.start();
  PartitionSearchOptions options;
  options.trace = [this](std::string_view text) { app_.TraceText(text); };
  const std::string key = "Log|" + drive.driveName + "|";
  const std::size_t before = recognised_.size();
  // The rows are the worker's until it ends; the tree items are made afterwards.
  worker_ = std::jthread([this, options, key, total, id, before](std::stop_token stop) mutable {
    PartitionSearchProgress forwarder(observer_);
    options.observer = &forwarder;
    try {
      SearchLogicalDrive(*reader_, 0, total, key, recognised_, options, stop);
    } catch (const std::exception& e) {
      app_.ReportError("1TH", "D", std::string("Logical drive search worker: ") + e.what());
    }
    QMetaObject::invokeMethod(
        this, [this, id, before] { LogicalDriveSearchFinished(id, before); }, Qt::QueuedConnection);
  });
}

void CBasicSearch::LogicalDriveSearchFinished(DriveTreeItemId driveItem, std::size_t before) {
  DriveTree& tree = inventory_->Tree();
  const std::string driveName = tree.Item(driveItem).info->driveName;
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
  if (found > 0) driveTree_->SelectItem(children[children.size() - found]);
  app_.TraceText(PassDuration(started_, " [ Logical Drive Search More Partitions ] :: "));
}

void CBasicSearch::RunQueuedSearches() {
  if (Busy() || searchingPartitions_ || stage_ != Stage::DriveSelection) return;
  // Removable disks on which the partition table gave nothing, still without a partition.
  const DriveTree& tree = inventory_->Tree();
  PartitionSearchQueue queue;
  for (const smpparam& queued : inventory_->QueuedPartitionSearches()) {
    if (queued.treeItem >= tree.Size()) continue;
    const DriveTreeItem& disk = tree.Item(queued.treeItem);
    if (disk.info && disk.info->kind == kRemovableMedia && disk.children.empty())
      queue.push_back(queued);
  }
  if (queue.empty()) return;
  driveTree_->SelectItem(queue.front().treeItem);
  browser_->SetSession(nullptr);
  session_.reset();
  searchingPartitions_ = true;
  searchTotal_ = queue.front().totalSectors;
  SetStage(Stage::DriveSelection);
  range_->setText(QString("Search Range : 0 to %1").arg(searchTotal_));
  bar_->setValue(0);
  started_ = std::chrono::steady_clock::now();
  elapsedTimer_.start();
  PartitionSearchOptions options;
  options.trace = [this](std::string_view text) { app_.TraceText(text); };
  // As with the search the user starts, the tree and the tables are the worker's until it ends.
  worker_ = std::jthread([this, queue, options](std::stop_token stop) mutable {
    PartitionSearchProgress forwarder(observer_);
    options.observer = &forwarder;
    PartitionSearchResult merged;
    try {
      for (const PartitionSearchResult& one :
           RunQueuedCylinderSearch(*inventory_, queue, options, stop)) {
        merged.FoundCount += one.FoundCount;
        merged.message += (merged.message.empty() ? "" : "\n\n") + one.message;
      }
    } catch (const std::exception& e) {
      app_.ReportError("1TH", "B", std::string("Queued partition search worker: ") + e.what());
      merged.message = e.what();
    }
    QMetaObject::invokeMethod(
        this, [this, merged] { PartitionSearchFinished(merged); }, Qt::QueuedConnection);
  });
}

void CBasicSearch::StopSearchMorePartitions() {
  if (!searchingPartitions_ || !worker_.joinable()) return;
  if (!app_.prompter().Question(QString::fromLatin1(kSmpStopQuestion))) return;
  stopPartitions_->setEnabled(false);
  worker_.request_stop();  // the partitions added so far stay
}

void CBasicSearch::PartitionSearchFinished(const PartitionSearchResult& result) {
  if (worker_.joinable()) worker_.join();
  elapsedTimer_.stop();
  searchingPartitions_ = false;
  stopPartitions_->setEnabled(true);
  const DriveTreeItemId selected = driveTree_->SelectedItem();
  FillDriveTree();
  driveTree_->SelectItem(selected);
  SetStage(Stage::DriveSelection);
  status_->clear();
  // The progress texts show where the search ended, not the last value a timer caught.
  sectors_->clear();
  bar_->setValue(searchTotal_ == 0 ? 0 : kBarRange);
  DriveSelected();
  if (!result.message.empty()) app_.prompter().Message(QString::fromStdString(result.message));
  emit partitionSearchFinished(QString::fromStdString(result.message));
}

void CBasicSearch::StopScan() {
  if (!worker_.joinable()) return;
  if (!app_.prompter().Question(Qs(texts::kStopConfirmation))) return;
  // The worker assembles what it found and then reports as usual.
  browser_->Tree()->setEnabled(false);
  stop_->setEnabled(false);
  worker_.request_stop();
}

void CBasicSearch::ScanFinished(SearchResult result) {
  if (worker_.joinable()) worker_.join();
  elapsedTimer_.stop();
  counterTimer_.stop();
  UpdateCounters();
  elapsed_->setText("Time Elapsed:" + QString::fromStdString(PassDuration(started_, "")));
  sectors_->clear();
  status_->clear();
  bar_->setValue(kBarRange);
  app_.TraceText(PassDuration(
      started_, mode_ == Mode::Deep ? " [ Deep Search ] :: " : " [ Basic Search ] :: "));
  if (!result.scanned) {
    SetStage(Stage::DriveSelection);
    app_.prompter().Message(result.message.empty() ? Qs(texts::kDriveUnavailable)
                                                   : QString::fromStdString(result.message));
    emit scanFinished();
    return;
  }
  SetStage(Stage::Results);
  if (mode_ == Mode::Deep) status_->setText("Loading tree, Please wait...");
  browser_->SetSession(session_.get());
  status_->setText(QString::fromStdString(result.endText));
  // A run that found something ends with "completed", a stopped one with "stopped", one that
  // found nothing with "not possible".
  const bool ended = result.stopped || !result.nothingRecovered;
  CMsgStand notice(app_, mode_, ended, result.stopped, this);
  app_.prompter().Exec(notice);
  emit scanFinished();
}

// What the log-loading worker hands back to the screen.
struct LogLoadOutcome {
  QString message;       // shown, and nothing loaded
  QString handOverPath;  // a log of the other search screen's results
  bool invalid = false;  // the invalid-log message: PendingLogPath is emptied
  std::unique_ptr<SectorReader> reader;
  std::unique_ptr<SearchSession> session;
  std::string sourcePath;
  int partitionNumber = 0;
};

void CBasicSearch::LoadLog(const QString& path) {
  Prompter& prompter = app_.prompter();
  if (Busy()) {
    prompter.Message(
        "The Disk scanning process is still going on.\n\nIf you want to load the recovery results "
        "from "
        "scanning log file, you can cancel the scanning by clicking on 'Stop Search' button.");
    return;
  }
  if (stage_ == Stage::Results) {
    prompter.Message(
        "Recovery log cannot be loaded at this stage.\n\nTo load the recovery results from "
        "scanning "
        "log file, click on 'Back' button and Load Log from previous screen.");
    return;
  }
  QString chosen = path;
  if (chosen.isEmpty()) {
    const auto file = prompter.ChooseOpenFile("Load Log", app_.LogFilter());
    if (!file) return;
    chosen = *file;
  }
  const ActiveMode screenMode = mode_ == Mode::Deep ? ActiveMode::Deep : ActiveMode::Basic;
  const AttachedDrives attached = AttachedDrivesOf(*inventory_, app_.Options().images);
  loadingLog_ = true;
  browser_->SetSession(nullptr);
  session_.reset();
  status_->setText(Qs(saving_texts::kLoadingLog));
  bar_->setValue(0);
  SetStage(Stage::DriveSelection);
  const TraceSink trace = [this](std::string_view text) { app_.TraceText(text); };
  // Reading the log, matching its source and opening it all happen off the UI thread.
  logWorker_ = std::jthread([this, chosen, screenMode, attached, trace] {
    auto outcome = std::make_shared<LogLoadOutcome>();
    try {
      auto loaded =
          LoadScanLog(chosen.toStdString(), [this](std::uint64_t done, std::uint64_t total) {
            const int value = total == 0 ? kBarRange : static_cast<int>(done * kBarRange / total);
            QMetaObject::invokeMethod(
                bar_, [this, value] { bar_->setValue(value); }, Qt::QueuedConnection);
          });
      if (!loaded) {
        if (loaded.error().failure == ScanLogFailure::CannotOpen)
          outcome->message = "The scanning log " + chosen + " cannot be opened.";
        else if (loaded.error().failure == ScanLogFailure::UnknownMode)
          outcome->message = kMediaMovedMessage;
        else
          outcome->invalid = true;
      } else if (const LogScreen screen = DecideLogScreen(screenMode, loaded->info.mode);
                 screen != LogScreen::Load) {
        if (screen == LogScreen::HandOver)
          outcome->handOverPath = chosen;
        else
          outcome->message = kMediaMovedMessage;
      } else if (const auto match = MatchLogSource(loaded->info.source, attached); !match) {
        outcome->message = kMediaMovedMessage;
      } else if (auto reader = std::make_unique<SectorReader>(match->devicePath);
                 !reader->IsDeviceAvailable()) {
        outcome->message =
            Qs(texts::kDriveUnavailable) + "\n\n" + QString::fromStdString(reader->LastError());
      } else {
        outcome->session = std::make_unique<SearchSession>(*reader);
        outcome->session->found.dirNumbers = &app_.DirNumbers();
        outcome->sourcePath = match->devicePath;
        outcome->partitionNumber = static_cast<int>(loaded->info.partitionNumber);
        ApplyScanLog(std::move(*loaded), *outcome->session, trace);
        outcome->reader = std::move(reader);
      }
    } catch (const std::exception& e) {
      app_.ReportError("LOG", mode_ == Mode::Deep ? "D" : "B",
                       std::string("Load recovered data log file...: ") + e.what());
      outcome = std::make_shared<LogLoadOutcome>();
      outcome->invalid = true;
    }
    QMetaObject::invokeMethod(
        this, [this, outcome] { LogLoaded(outcome); }, Qt::QueuedConnection);
  });
}

void CBasicSearch::LogLoaded(std::shared_ptr<LogLoadOutcome> outcome) {
  if (logWorker_.joinable()) logWorker_.join();
  loadingLog_ = false;
  status_->clear();
  bar_->setValue(0);
  Prompter& prompter = app_.prompter();
  if (!outcome->handOverPath.isEmpty()) {
    SetStage(Stage::DriveSelection);
    emit logForOtherScreen(outcome->handOverPath);
    return;
  }
  if (outcome->session == nullptr) {
    SetStage(Stage::DriveSelection);
    if (outcome->invalid) app_.Options().PendingLogPath.clear();
    prompter.Message(outcome->invalid ? QString(kInvalidLogMessage) : outcome->message);
    return;
  }
  reader_ = std::move(outcome->reader);
  session_ = std::move(outcome->session);
  sourcePath_ = outcome->sourcePath;
  sourcePartitionNumber_ = outcome->partitionNumber;
  resultsKept_ = true;
  if (rangeRow_ != nullptr) {
    // The loaded search's file system and range, as its scan had them.
    const CurrentPartition& loadedRange = session_->partition;
    rangeRow_->SetFsChoice(QString::fromStdString(loadedRange.fsName));
    rangeRow_->SetSectorRange(loadedRange.startSector, loadedRange.endSector,
                              loadedRange.startSector, loadedRange.endSector);
  }
  SetStage(Stage::Results);
  browser_->SetSession(session_.get());
  status_->clear();  // the guidance above says what to do next
  UpdateCounters();
  prompter.Message(mode_ == Mode::Deep ? kDeepLogLoadedMessage : kLogLoadedMessage);
  // The top item is open and selected; the lost folders are shown too.
  QTreeWidget* tree = browser_->Tree();
  if (QTreeWidgetItem* top = tree->topLevelItem(0)) {
    top->setExpanded(true);
    tree->setCurrentItem(top);
    for (int i = 0; i < top->childCount(); ++i)
      if (top->child(i)->text(0) == "OVT_Miscellaneous") top->child(i)->setExpanded(true);
  }
  emit logLoaded();
}

void CBasicSearch::SaveLog() {
  Prompter& prompter = app_.prompter();
  if (worker_.joinable() || browser_->Populating()) {
    prompter.Message(
        "The Disk scanning process is still going on.\n\nTo save the scanning log file of "
        "recovery, "
        "please allow the scanning process to be completed.");
    return;
  }
  if (session_ == nullptr || stage_ != Stage::Results || session_->found.tree.empty()) {
    prompter.Message(
        "To save the scanning Log file of recovery, first you need to scan the drive and recover "
        "the "
        "lost data.");
    return;
  }
  if (logWorker_.joinable() || Saving()) return;
  WriteLogThen([](bool) {});
}

void CBasicSearch::WriteLogThen(std::function<void(bool)> then) {
  Prompter& prompter = app_.prompter();
  const auto file = prompter.ChooseSaveFile("Save Log", app_.LogFilter());
  if (!file) {
    then(false);
    return;
  }
  const std::string path = LogPathWithExtension(file->toStdString());
  if (wait_ == nullptr) wait_ = new CPlease_Wail_Modeless(parentWidget());
  wait_->ShowOver(this);
  SetStage(stage_);
  const ActiveMode mode = mode_ == Mode::Deep ? ActiveMode::Deep : ActiveMode::Basic;
  // The results are read only while the log is written: every control that changes them is
  // disabled until it ends.
  logWorker_ = std::jthread([this, path, mode, then = std::move(then)] {
    auto error = std::make_shared<std::string>();
    const bool ok =
        WriteLogOfSearch(path, sourcePath_, sourcePartitionNumber_, *session_, mode, *error);
    QMetaObject::invokeMethod(
        this,
        [this, ok, error, then] {
          if (logWorker_.joinable()) logWorker_.join();
          wait_->HideAgain();
          SetStage(stage_);
          if (ok) resultsKept_ = true;
          app_.prompter().Message(ok ? QString(kLogSavedMessage) : QString::fromStdString(*error),
                                  ok ? PromptIcon::Information : PromptIcon::Warning);
          emit logWritten(ok);
          then(ok);
        },
        Qt::QueuedConnection);
  });
}

bool CBasicSearch::Saving() const {
  return saving_ != nullptr;
}

bool CBasicSearch::Busy() const {
  return worker_.joinable() || logWorker_.joinable() || Saving() || browser_->Busy();
}

bool CBasicSearch::HasUnkeptResults() const {
  return session_ != nullptr && stage_ == Stage::Results && !resultsKept_ &&
         !session_->found.tree.empty();
}

void CBasicSearch::SaveData() {
  StartSaving(std::nullopt);
}

void CBasicSearch::SaveRows(bool all) {
  StartSaving(browser_->SelectedRows(all));
}

void CBasicSearch::StartSaving(std::optional<std::vector<ListSelectionRow>> rows) {
  Prompter& prompter = app_.prompter();
  if (session_ == nullptr || stage_ == Stage::DriveSelection || session_->found.tree.empty()) {
    prompter.Message(Qs(texts::kSavingNotYet));
    return;
  }
  if (worker_.joinable() || browser_->Populating()) {
    prompter.Message(Qs(texts::kScanRunningSave));
    return;
  }
  if (Saving() || browser_->Opening() || logWorker_.joinable()) return;
  if (rows ? rows->empty()
           : session_->found.tree.At(session_->found.tree.FirstItem()).check ==
                 CheckState::Unchecked) {
    prompter.Message(Qs(texts::kNothingSelected));
    return;
  }
  CSaveBrowse browse(prompter, app_.lastDestination, this);
  if (prompter.Exec(browse) != QDialog::Accepted) return;
  const QString destination = browse.Destination();
  app_.lastDestination = destination;
  status_->setText(Qs(texts::kGuidanceSaving));
  auto* dialog = new CSavingDlg(app_, *session_, this);
  saving_ = dialog;
  connect(dialog, &CSavingDlg::savingFinished, this, [this, dialog](const QString& summary, bool) {
    dialog->hide();
    dialog->deleteLater();
    saving_ = nullptr;
    status_->clear();  // the guidance above says what to do next
    SetStage(Stage::Results);
    if (!dialog->Cancelled()) emit savingDone(summary);
  });
  SetStage(Stage::Results);  // the buttons follow Busy()
  dialog->Start(destination.toStdString(), std::move(rows));
}

void CBasicSearch::Back() {
  Prompter& prompter = app_.prompter();
  if (Busy()) {
    prompter.Message(Qs(texts::kScanRunning));
    return;
  }
  const auto leave = [this] {
    browser_->RemoveOpenedCopies();
    app_.Options().PendingLogPath.clear();
    done(QDialog::Accepted);
  };
  if (!HasUnkeptResults()) return leave();
  switch (prompter.QuestionWithCancel(Qs(saving_texts::kSaveLogQuestion))) {
    case PromptAnswer::Cancel:
      return;
    case PromptAnswer::No:
      return leave();
    case PromptAnswer::Yes:
      // A log that was not written keeps the screen.
      WriteLogThen([leave](bool ok) {
        if (ok) leave();
      });
      return;
  }
}

void CBasicSearch::ExitProgram() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
  browser_->RemoveOpenedCopies();
  emit exitRequested();
}

void CBasicSearch::closeEvent(QCloseEvent* event) {
  event->ignore();  // the screen stays unless the program ends
  Prompter& prompter = app_.prompter();
  if (Saving() || (logWorker_.joinable() && !loadingLog_)) return;  // their own windows are up
  if (!HasUnkeptResults() || worker_.joinable() || loadingLog_ || browser_->Busy()) {
    if (prompter.Question("Do you want to exit from " + Qs(kBuild.productTitle) + "?"))
      ExitProgram();
    return;
  }
  CExit_Confirmation confirm(this);
  switch (prompter.Exec(confirm)) {
    case CExit_Confirmation::SaveBeforeExit:
      WriteLogThen([this](bool ok) {
        if (ok) ExitProgram();
      });
      return;
    case CExit_Confirmation::ExitWithoutSaving:
      ExitProgram();
      return;
    default:
      return;
  }
}

void CBasicSearch::keyPressEvent(QKeyEvent* event) {
  // Escape never leaves the screen; Enter presses only a button that has the focus.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget());
        button != nullptr && button->isEnabled())
      button->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CBasicSearch::reject() {
  // Escape must not leave the screen; the close box goes through closeEvent.
  if (!isVisible()) QDialog::reject();
}

void CBasicSearch::SetStage(Stage stage) {
  stage_ = stage;
  const bool scanning = stage == Stage::Scanning;
  const bool results = stage == Stage::Results;
  const bool treeShown = results || loadingLog_ || (scanning && browser_->HasTree());
  leftStack_->setCurrentWidget(treeShown ? static_cast<QWidget*>(browser_->Tree()) : driveTree_);
  rightStack_->setCurrentWidget(stage == Stage::DriveSelection ? static_cast<QWidget*>(infoPanel_)
                                                               : browser_->ListPane());
  refreshDrives_->setVisible(stage == Stage::DriveSelection);
  // The range belongs to the drive being chosen; a scan's range shows in "Search Range".
  if (rangeRow_ != nullptr) rangeRow_->setEnabled(stage == Stage::DriveSelection);
  refreshDrives_->setEnabled(!searchingPartitions_);
  const bool writingLog = logWorker_.joinable() && !loadingLog_;
  browser_->Tree()->setEnabled(treeShown && !Saving() && !loadingLog_ && !writingLog);
  browser_->List()->setEnabled(results && !Saving() && !writingLog);
  scanNow_->setVisible(stage == Stage::DriveSelection);
  searchPartitions_->setVisible(stage == Stage::DriveSelection);
  searchPartitions_->setEnabled(!searchingPartitions_);
  stopPartitions_->setVisible(searchingPartitions_);
  driveTree_->setEnabled(!scanning && !searchingPartitions_);
  stop_->setVisible(scanning);
  stop_->setEnabled(scanning);
  saveData_->setVisible(results);
  saveData_->setEnabled(!Saving());
  loadLog_->setVisible(stage == Stage::DriveSelection);
  loadLog_->setEnabled(!searchingPartitions_ && !loadingLog_);
  saveLog_->setVisible(results);
  saveLog_->setEnabled(!Saving() && !logWorker_.joinable());
  back_->setEnabled(!scanning && !Saving() && !logWorker_.joinable());
  scanNow_->setEnabled(!searchingPartitions_ && !loadingLog_);
  QString running = Qs(texts::kGuidanceRunning);
  // The guidance names the button as it reads on this screen.
  if (mode_ != Mode::Deep) running.replace("'Stop Search'", "'Stop'");
  guidance_->setText(scanning  ? running
                     : results ? Qs(texts::kGuidanceResults).trimmed()
                               : Qs(texts::kGuidanceDriveStage));
}

void CBasicSearch::UpdateCounters() {
  if (session_ == nullptr) return;
  counters_->setText(QString::fromStdString(
      Format("Folder Entries: %llu && File Entries: %llu ",
             static_cast<unsigned long long>(session_->counters.foldersFound.load()),
             static_cast<unsigned long long>(session_->counters.filesFound.load()))));
}

}  // namespace orvanta::ui
