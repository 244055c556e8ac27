/*
 * Runs one search mode's screen through three stages: choosing a drive, scanning it on worker_,
 * and browsing the results in a ResultBrowser. ScanNow builds a SectorReader and a SearchSession
 * for the selected item and passes them to RunSearch on worker_. Observer signals update the
 * labels and bar meanwhile, and the result reaches ScanFinished through a queued call on the UI
 * thread. Log loading and writing run on logWorker_ and report back the same way. SetStage
 * recomputes every control from stage_ and the busy flags, so it is called again whenever a flag
 * changes.
 */
#include "ui/SearchScreen.h"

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

#include "base/Text.h"
#include "fs/PartitionTable.h"
#include "scan/FolderListing.h"
#include "scanlog/LogSource.h"
#include "ui/CKestrelDlg.h"
#include "ui/CLogicalDlg.h"
#include "ui/CSavingDlg.h"
#include "ui/DriveInfoPanel.h"
#include "ui/DrivePane.h"
#include "ui/Notices.h"
#include "ui/ResultBrowser.h"
#include "ui/SavingDialogs.h"

namespace orvanta::ui {
namespace {

// The elapsed time is rewritten once a second; the found counters are redrawn twice a second.
constexpr int kElapsedIntervalMs = 1000;
constexpr int kCounterIntervalMs = 500;

// Status texts of the scans that name the sector progress the screen shows in its own row.
bool IsSectorProgressText(const QString& text) {
  // Only the start of the text is compared. Matching texts are dropped from the status line
  // because the progress handler writes the sectors_ label instead.
  return text.startsWith("sectors  of  total") || text.startsWith("sector scanned of total");
}

// The %1 is filled with this screen's stop button text in SetStage.
constexpr const char* kCarvingGuidance =
    "You can stop carving by clicking on '%1' button; the files carved until then are kept.";

}  // namespace

SearchScreen::SearchScreen(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory,
                           const SearchScreenTexts& texts, QWidget* parent)
    : QDialog(parent), app_(app), texts_(texts), inventory_(std::move(inventory)) {
  setObjectName(texts_.objectName);
  StyleDialog(*this);
  setWindowTitle(texts_.title);
  setWindowFlag(Qt::WindowMinMaxButtonsHint);
  // The widgets must exist before the tree is filled and the stage is set. SetStage must come
  // before DriveSelected, which acts only in the drive-selection stage.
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
  connect(&counterTimer_, &QTimer::timeout, this, &SearchScreen::UpdateCounters);
  // Sector-progress texts are filtered out here; every other status text replaces the status line.
  connect(&observer_, &QtScanObserver::status, this, [this](const QString& text) {
    if (!IsSectorProgressText(text)) status_->setText(text);
  });
  connect(&observer_, &QtScanObserver::foundName, currentName_, &QLabel::setText);
  // The tree of what was found so far shows while the scan runs.
  connect(&observer_, &QtScanObserver::treeArranged, this, [this] {
    // A late signal after the stage changed or the session was reset is ignored. Calling SetStage
    // with the same stage lets treeShown pick up the newly arranged tree and switch the left pane
    // to it.
    if (stage_ != Stage::Scanning || session_ == nullptr) return;
    browser_->SetSession(session_.get(), true);
    SetStage(stage_);
  });
  connect(&observer_, &QtScanObserver::progress, this,
          [this](quint64 current, quint64 first, quint64 last) {
            // The text shows the current and last sectors; the first sector appears only in the
            // bar's arithmetic.
            sectors_->setText((carving_ ? QString("Carved from %1 of %2 unclaimed sectors")
                                        : QString("Searching from sectors %1 of total %2 Sectors"))
                                  .arg(current)
                                  .arg(last));
            // The span falls back to 1 when last is not above first, so the division never divides
            // by zero.
            const quint64 span = last > first ? last - first : 1;
            // The position is clamped to the first..last range. For example, current 150, first
            // 100 and last 300 give (150 - 100) * kBarRange / 200, a quarter of the bar. A current
            // below first gives 0, and a current past last gives the full bar.
            bar_->setValue(static_cast<int>((std::min(current, last) - std::min(current, first)) *
                                            kBarRange / span));
          });
  connect(&observer_, &QtScanObserver::stepProgress, this, [this](quint64 position, quint64 range) {
    // A zero range fills the bar. Otherwise the position is clamped to the range before scaling.
    bar_->setValue(range == 0 ? kBarRange
                              : static_cast<int>(std::min(position, range) * kBarRange / range));
  });
}

SearchScreen::~SearchScreen() {
  // Both threads capture this, so they are stopped and joined before any member they use is
  // destroyed.
  worker_.RequestStop();
  worker_.Wait();
  if (logWorker_.joinable()) logWorker_.join();
  // The saving and wait windows are created with the parent widget as their parent, so they are
  // not destroyed with this screen and are deleted here.
  delete saving_.data();
  delete wait_.data();
}

void SearchScreen::BuildLayout() {
  auto* layout = layout_ = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* mode = new QLabel(texts_.modeLabel, this);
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
  // Each stack holds two pages: the drive tree or the result tree on the left, and the info panel
  // or the file list on the right. SetStage decides which page shows.
  leftStack_ = new QStackedWidget(splitter);
  driveTree_ = new DrivePane(leftStack_);
  browser_ = new ResultBrowser(app_, this);
  leftStack_->addWidget(driveTree_);
  leftStack_->addWidget(browser_->Tree());
  splitter->addWidget(leftStack_);
  rightStack_ = new QStackedWidget(splitter);
  infoPanel_ = new DriveInfoPanel(rightStack_);
  rightStack_->addWidget(infoPanel_);
  rightStack_->addWidget(browser_->ListPane());
  splitter->addWidget(rightStack_);
  // The right pane gets twice the stretch of the left pane, and the initial sizes follow the same
  // 1:2 ratio.
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 2);
  splitter->setSizes({300, 600});
  layout->addWidget(splitter, 1);
  // This records the index just below the splitter, so rows added by AddControlRow appear between
  // the splitter and the status line.
  controlRowAt_ = layout->count();
  connect(driveTree_, &QTreeWidget::currentItemChanged, this, &SearchScreen::DriveSelected);

  status_ = new QLabel(this);
  status_->setObjectName("status");
  // Long texts (the saving guidance, a path) wrap instead of widening the screen.
  status_->setWordWrap(true);
  // With an Ignored horizontal policy, the label's size hint cannot force the screen wider.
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
  stop_ = NamedButton(texts_.stopText, this, "stop", kButtonWidth);
  saveData_ = NamedButton("Save Data", this, "saveData", kButtonWidth);
  loadLog_ = NamedButton("Load Log", this, "loadLog", kButtonWidth);
  saveLog_ = NamedButton("Save Log", this, "saveLog", kButtonWidth);
  carve_ = NamedButton("Carve Unclaimed Space", this, "carveUnclaimed", kButtonWidth);
  carve_->setToolTip(
      "Looks for files by their contents in the space that no file found here uses, and lists "
      "them under \"Carved Files\"");
  refreshDrives_ = NamedButton("Refresh Drive List", this, "refreshDriveList", kButtonWidth);
  // Enter in the drive tree or the lists must not press a button (keyPressEvent).
  for (QPushButton* b : {back_, searchPartitions_, stopPartitions_, scanNow_, stop_, saveData_,
                         loadLog_, saveLog_, carve_, refreshDrives_})
    b->setAutoDefault(false);
  buttons->addWidget(back_);
  buttons->addWidget(refreshDrives_);
  buttons->addWidget(searchPartitions_);
  buttons->addWidget(stopPartitions_);
  buttons->addStretch();
  for (QPushButton* b : {loadLog_, saveLog_, carve_, scanNow_, stop_, saveData_})
    buttons->addWidget(b);
  layout->addLayout(buttons);

  connect(refreshDrives_, &QPushButton::clicked, this, &SearchScreen::RefreshDriveList);
  connect(scanNow_, &QPushButton::clicked, this, &SearchScreen::ScanNow);
  connect(stop_, &QPushButton::clicked, this, &SearchScreen::StopScan);
  connect(saveData_, &QPushButton::clicked, this, &SearchScreen::SaveData);
  connect(back_, &QPushButton::clicked, this, &SearchScreen::Back);
  // The lambda calls LoadLog with an empty path, which makes it ask for a file.
  connect(loadLog_, &QPushButton::clicked, this, [this] { LoadLog(); });
  connect(saveLog_, &QPushButton::clicked, this, &SearchScreen::SaveLog);
  connect(carve_, &QPushButton::clicked, this, &SearchScreen::CarveUnclaimedSpace);
  connect(searchPartitions_, &QPushButton::clicked, this,
          &SearchScreen::RequestSearchMorePartitions);
  connect(stopPartitions_, &QPushButton::clicked, this, &SearchScreen::StopSearchMorePartitions);
  connect(browser_, &ResultBrowser::saveTreeRequested, this, &SearchScreen::SaveData);
  connect(browser_, &ResultBrowser::saveRowsRequested, this, &SearchScreen::SaveRows);
  // Any change in the browser's busy state re-evaluates every control through SetStage.
  connect(browser_, &ResultBrowser::busyChanged, this, [this] { SetStage(stage_); });
}

void SearchScreen::AddControlRow(QWidget* row) {
  // Each insertion moves the index down by one, so added rows keep the order in which they were
  // added.
  layout_->insertWidget(controlRowAt_++, row);
}

bool SearchScreen::HasDevices() const {
  const DriveTree& tree = inventory_->Tree();
  // Returns true when at least one physical disk or one logical drive is listed.
  return tree.ChildCount(tree.PhysicalRoot()) > 0 || tree.ChildCount(tree.LogicalRoot()) > 0;
}

bool SearchScreen::ReloadDrives() {
  RefreshDriveList();
  // This returns the device check even when the refresh was refused, so the caller learns whether
  // the current list has devices.
  return HasDevices();
}

bool SearchScreen::RefreshDriveList() {
  // A device event while the list loads waits for the next one.
  if (Busy() || searchingPartitions_ || refreshing_ || stage_ != Stage::DriveSelection)
    return false;
  // The rollback resets refreshing_ on every return, so a second refresh that starts while this
  // one is showing the wait window is refused instead of nesting.
  const QScopedValueRollback<bool> refreshing(refreshing_, true);
  const QStringList selected = driveTree_->SelectedPath();
  // The wait window is created once, as a child of the parent widget, and reused for later
  // refreshes and log writes.
  if (wait_ == nullptr) wait_ = new CPlease_Wail_Modeless(parentWidget());
  wait_->ShowOver(this);
  refreshDrives_->setEnabled(false);
  std::string failure;
  // When listing fails, the old inventory is kept and refilled into the tree, and the failure is
  // reported.
  if (auto fresh = DrivePane::ListAgain(*inventory_, failure))
    inventory_ = std::move(fresh);
  else
    app_.ReportError("1F5", texts_.errorMode, "Reload disk... " + failure);
  infoPanel_->Forget();
  FillDriveTree();
  // The previous selection is looked up again by its path. If it is gone, the top item is selected
  // instead.
  if (!driveTree_->SelectPath(selected)) driveTree_->setCurrentItem(driveTree_->topLevelItem(0));
  DriveSelected();
  refreshDrives_->setEnabled(true);
  wait_->HideAgain();
  driveTree_->setFocus();
  RunQueuedSearches();
  return true;
}

void SearchScreen::SelectFirstDisk() {
  const DriveTree& tree = inventory_->Tree();
  const auto& disks = tree.Item(tree.PhysicalRoot()).children;
  // Selects the first child of the physical root; with no disks listed, nothing changes.
  if (!disks.empty()) driveTree_->SelectItem(disks.front());
}

void SearchScreen::FillDriveTree() {
  inventory_->Tree().RefreshIcons();
  driveTree_->Fill(inventory_->Tree());
  // Each problem from listing is reported separately.
  for (const std::string& problem : inventory_->Problems()) app_.ReportError("LST", "B", problem);
}

bool SearchScreen::SelectedPartition(std::string& devicePath, CurrentPartition& partition,
                                     int* partitionNumber, bool throughDisk) {
  // Reset first, so every failing return leaves the number at 0. A selected partition later sets
  // it 1-based.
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
    // The exact name "FAT" is read as FAT16; every other name goes through FsKindOf.
    const FsKind fs = drive.fileSystem == "FAT" ? FsKind::Fat16 : FsKindOf(drive.fileSystem);
    if (throughDisk && PhysicalScanOffered(drive)) {
      devicePath = inventory_->PhysicalDrivePath()[static_cast<std::size_t>(drive.diskNumber)];
      // Read through the disk, the range is the volume's own sectors on that disk, and the base
      // start is set to its first sector.
      partition = {.fs = fs,
                   .startSector = drive.firstSector,
                   .endSector = drive.endSector,
                   .baseStartSector = drive.firstSector};
    } else {
      devicePath = drive.driveName;
      // Read through its own device, the volume starts at sector 0. Integer division leaves out
      // any trailing partial sector of totalBytes.
      partition = {.fs = fs, .endSector = drive.totalBytes / kSectorSize};
    }
  } else if (SelectedOwnItem(item, devicePath, partition)) {
  } else if (item.kind == DriveItemKind::Disk && item.info) {
    // A whole disk: the volume itself when it has no table, else where a search of the whole
    // disk begins.
    devicePath = item.info->devicePath;
    SectorReader reader(devicePath);
    const std::uint64_t total = reader.SizeSectors();
    const DiskPartitionTable table = ListSourcePartitions(reader, {});
    // A single partition that starts at sector 0 is treated as an unpartitioned volume spanning
    // the whole disk.
    if (table.count() == 1 && table.partitions[0].startSector == 0) {
      partition = {.fs = FsKindOf(table.partitions[0].fsName), .endSector = total};
    } else {
      partition = ChooseWholeDiskStart(table, total, {});
    }
    // In both whole-disk cases, the base start is the chosen start sector.
    partition.baseStartSector = partition.startSector;
  } else {
    return false;
  }
  if (devicePath.empty()) return false;
  partition.modeName = texts_.modeName;
  // An end at or before the start gives zero sectors. For example, start 2048 and end 1050624 give
  // 1048576 sectors, and sizeBytes is that count times kSectorSize.
  partition.totalSectors =
      partition.endSector > partition.startSector ? partition.endSector - partition.startSector : 0;
  partition.sizeBytes = partition.totalSectors * kSectorSize;
  return true;
}

bool SearchScreen::PhysicalScanOffered(const DiskInfo& drive) const {
  // Reading through the disk is offered only for a non-dynamic volume with a valid disk number, a
  // non-empty sector range, and a known path for its disk.
  return drive.diskNumber >= 0 && drive.diskNumber < kDiskTableSize && !drive.dynamic &&
         drive.endSector > drive.firstSector &&
         !inventory_->PhysicalDrivePath()[static_cast<std::size_t>(drive.diskNumber)].empty();
}

void SearchScreen::DriveSelected() {
  // While anything runs, or outside drive selection, the info panel keeps what it shows.
  if (Busy() || searchingPartitions_ || stage_ != Stage::DriveSelection) return;
  const DriveTreeItemId id = driveTree_->SelectedItem();
  // The own-item description is tried first; the generic info panel describes the item only when
  // that returns false.
  if (!DescribeOwnItem(id)) infoPanel_->Describe(*inventory_, id);
  DriveItemShown(id);
}

void SearchScreen::ScanNow() {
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
    // Cancelling the question leaves the screen unchanged apart from clearing the status text.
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
  if (!AdjustScanRange(partition, item, throughDisk)) {
    status_->clear();
    return;
  }
  auto reader = std::make_unique<SectorReader>(devicePath);
  if (!reader->IsDeviceAvailable()) {
    app_.prompter().Message(Qs(texts::kDriveUnavailable) + "\n\n" +
                            QString::fromStdString(reader->LastError()));
    return;
  }
  // The browser lets go of the old session before it is destroyed. The session is reset before
  // reader_ is replaced because the new session is built on *reader_.
  browser_->SetSession(nullptr);
  session_.reset();
  reader_ = std::move(reader);
  session_ = std::make_unique<SearchSession>(*reader_);
  session_->partition = partition;
  sourcePath_ = devicePath;
  sourcePartitionNumber_ = partitionNumber;
  resultsKept_ = false;
  // The session records folder numbers into the application's shared table.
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
  // The worker converts any exception into the result's message. ScanFinished then runs on the UI
  // thread through a queued call, never on the worker.
  worker_.Start([this, trace](std::stop_token stop) {
    SearchResult result;
    try {
      result = RunSearch(*session_, &observer_, trace, stop);
    } catch (const std::exception& e) {
      app_.ReportError("1TH", texts_.errorMode, std::string("Search worker: ") + e.what());
      result.message = e.what();
    }
    QMetaObject::invokeMethod(
        this, [this, result] { ScanFinished(result); }, Qt::QueuedConnection);
  });
}

void SearchScreen::StopScan() {
  // Nothing happens when no scan runs or when the confirmation is declined.
  if (!worker_.Running()) return;
  if (!app_.prompter().Question(Qs(texts::kStopConfirmation))) return;
  // The run may have ended while the question was open: nothing is left to stop.
  if (!worker_.Running()) return;
  // The worker assembles what it found and then reports as usual.
  browser_->Tree()->setEnabled(false);
  stop_->setEnabled(false);
  worker_.RequestStop();
}

void SearchScreen::ScanFinished(SearchResult result) {
  // The thread is joined before any state the worker wrote is read.
  worker_.Wait();
  elapsedTimer_.stop();
  counterTimer_.stop();
  // The counters and elapsed time are redrawn one last time, because their timers have just
  // stopped.
  UpdateCounters();
  elapsed_->setText("Time Elapsed:" + QString::fromStdString(PassDuration(started_, "")));
  sectors_->clear();
  status_->clear();
  bar_->setValue(kBarRange);
  app_.TraceText(PassDuration(started_, texts_.traceLabel));
  if (!result.scanned) {
    // A scan that did not run returns to drive selection and shows the worker's message, or the
    // unavailable-drive text when there is none.
    SetStage(Stage::DriveSelection);
    app_.prompter().Message(result.message.empty() ? Qs(texts::kDriveUnavailable)
                                                   : QString::fromStdString(result.message));
    emit scanFinished();
    return;
  }
  SetStage(Stage::Results);
  // The loading text shows while SetSession fills the browser and is then replaced by the run's
  // end text.
  status_->setText(texts_.loadingTreeText);
  browser_->SetSession(session_.get());
  status_->setText(QString::fromStdString(result.endText));
  // A run that found something ends with "completed", a stopped one with "stopped", one that
  // found nothing with "not possible".
  const bool ended = result.stopped || !result.nothingRecovered;
  CMsgStand notice(app_, texts_.mode, ended, result.stopped, this);
  app_.prompter().Exec(notice);
  emit scanFinished();
}

// What the log-loading worker hands back to the screen.
struct LogLoadOutcome {
  QString message;       // shown, and nothing loaded
  QString handOverPath;  // a log of the other search screen's results
  bool invalid = false;  // the invalid-log message: PendingLogPath is emptied
  OpenedScanLog opened;  // the log's results, when it loaded
};

void SearchScreen::LoadLog(const QString& path) {
  Prompter& prompter = app_.prompter();
  // Loading is refused while anything runs or while results are shown, so the results on screen
  // are never replaced by a log.
  if (Busy()) {
    prompter.Message(
        "The Disk scanning process is still going on.\n\nIf you "
        "want to load the recovery results "
        "from "
        "scanning log file, you can cancel the scanning by "
        "clicking on 'Stop Search' button.");
    return;
  }
  if (stage_ == Stage::Results) {
    prompter.Message(
        "Recovery log cannot be loaded at this stage.\n\nTo load the recovery "
        "results from "
        "scanning "
        "log file, click on 'Back' button and Load Log from previous screen.");
    return;
  }
  QString chosen = path;
  if (chosen.isEmpty()) {
    const auto file = prompter.ChooseOpenFile("Load Log", app_.LogFilter());
    // Cancelling the file chooser leaves everything as it was.
    if (!file) return;
    chosen = *file;
  }
  // The mode and the attached drives are worked out on the UI thread and copied into the worker,
  // so the worker never touches inventory_.
  const ActiveMode screenMode = texts_.logMode;
  const AttachedDrives attached = AttachedDrivesOf(*inventory_, app_.Options().images);
  // loadingLog_ is set and the old session cleared before SetStage, so the empty result tree shows
  // and the load buttons are disabled during the load.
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
      const OpenLogOptions options{
          .screen = screenMode,
          .progress =
              [this](std::uint64_t done, std::uint64_t total) {
                // This runs on the worker, so the value is posted to bar_ through a queued call. A
                // zero total fills the bar. For example, done 50 of total 200 sets a quarter of
                // the bar.
                const int value =
                    total == 0 ? kBarRange : static_cast<int>(done * kBarRange / total);
                QMetaObject::invokeMethod(
                    bar_, [this, value] { bar_->setValue(value); }, Qt::QueuedConnection);
              },
          .trace = trace,
          .dirNumbers = &app_.DirNumbers()};
      auto opened = OpenScanLog(chosen.toStdString(), attached, options);
      if (opened) {
        outcome->opened = std::move(*opened);
      } else {
        // Each failure sets exactly one outcome field. An unknown mode and an unattached source
        // share the moved-media message.
        switch (opened.error().failure) {
          case ScanLogFailure::CannotOpen:
            outcome->message = "The scanning log " + chosen + " cannot be opened.";
            break;
          case ScanLogFailure::Invalid:
            outcome->invalid = true;
            break;
          case ScanLogFailure::OtherScreen:
            outcome->handOverPath = chosen;
            break;
          case ScanLogFailure::Unavailable:
            outcome->message =
                Qs(texts::kDriveUnavailable) + "\n\n" + QString::fromStdString(opened.error().what);
            break;
          case ScanLogFailure::UnknownMode:
          case ScanLogFailure::NotAttached:
            outcome->message = kMediaMovedMessage;
            break;
        }
      }
    } catch (const std::exception& e) {
      app_.ReportError("LOG", texts_.errorMode,
                       std::string("Load recovered data log file...: ") + e.what());
      // A fresh outcome replaces anything set before the exception, so only invalid is reported.
      outcome = std::make_shared<LogLoadOutcome>();
      outcome->invalid = true;
    }
    QMetaObject::invokeMethod(
        this, [this, outcome] { LogLoaded(outcome); }, Qt::QueuedConnection);
  });
}

void SearchScreen::LogLoaded(std::shared_ptr<LogLoadOutcome> outcome) {
  // The finished thread is joined so that logWorker_ is no longer joinable, which Busy and
  // SetStage rely on.
  if (logWorker_.joinable()) logWorker_.join();
  loadingLog_ = false;
  status_->clear();
  bar_->setValue(0);
  Prompter& prompter = app_.prompter();
  // A log of the other screen is handed over by signal and nothing is loaded here.
  if (!outcome->handOverPath.isEmpty()) {
    SetStage(Stage::DriveSelection);
    emit logForOtherScreen(outcome->handOverPath);
    return;
  }
  if (outcome->opened.session == nullptr) {
    SetStage(Stage::DriveSelection);
    // Only an invalid log clears the pending log path; other failures keep it.
    if (outcome->invalid) app_.Options().PendingLogPath.clear();
    prompter.Message(outcome->invalid ? QString(kInvalidLogMessage) : outcome->message);
    return;
  }
  // The reader is moved before the session, which was built on it, and both replace the screen's
  // own.
  reader_ = std::move(outcome->opened.reader);
  session_ = std::move(outcome->opened.session);
  sourcePath_ = outcome->opened.devicePath;
  sourcePartitionNumber_ = static_cast<int>(outcome->opened.partitionNumber);
  // Results that came from a log already exist in a log, so leaving does not ask to save one.
  resultsKept_ = true;
  ResultsLoaded();
  SetStage(Stage::Results);
  browser_->SetSession(session_.get());
  status_->clear();  // the guidance above says what to do next
  UpdateCounters();
  prompter.Message(texts_.logLoadedMessage);
  // The top item is open and selected; the lost folders are shown too.
  QTreeView* tree = browser_->Tree();
  if (const QModelIndex top = tree->model()->index(0, 0); top.isValid()) {
    tree->expand(top);
    tree->setCurrentIndex(top);
    for (int i = 0; i < tree->model()->rowCount(top); ++i)
      if (const QModelIndex child = tree->model()->index(i, 0, top);
          child.data().toString() == "OVT_Miscellaneous")
        tree->expand(child);
  }
  emit logLoaded();
}

void SearchScreen::SaveLog() {
  Prompter& prompter = app_.prompter();
  // Writing is refused while the scan runs or the browser is still filling, and when there are no
  // shown results to write.
  if (worker_.Running() || browser_->Populating()) {
    prompter.Message(
        "The Disk scanning process is still going on.\n\nTo save "
        "the scanning log file of "
        "recovery, "
        "please allow the scanning process to be completed.");
    return;
  }
  if (session_ == nullptr || stage_ != Stage::Results || session_->found.tree.empty()) {
    prompter.Message(
        "To save the scanning Log file of recovery, first you "
        "need to scan the drive and recover "
        "the "
        "lost data.");
    return;
  }
  // A log load or write already under way, or a saving run, makes the request do nothing.
  if (logWorker_.joinable() || Saving()) return;
  WriteLogThen([](bool) {});
}

void SearchScreen::WriteLogThen(std::function<void(bool)> then) {
  Prompter& prompter = app_.prompter();
  const auto file = prompter.ChooseSaveFile("Save Log", app_.LogFilter());
  // A cancelled chooser calls the continuation with false at once, before anything is shown.
  if (!file) {
    then(false);
    return;
  }
  const std::string path = LogPathWithExtension(file->toStdString());
  if (wait_ == nullptr) wait_ = new CPlease_Wail_Modeless(parentWidget());
  wait_->ShowOver(this);
  SetStage(stage_);
  const ActiveMode mode = texts_.logMode;
  // The results are read only while the log is written: every control that changes them is
  // disabled until it ends.
  logWorker_ = std::jthread([this, path, mode, then = std::move(then)] {
    const auto written =
        WriteLogOfSearch(path, sourcePath_, sourcePartitionNumber_, *session_, mode);
    const bool ok = written.has_value();
    const QString error = ok ? QString() : QString::fromStdString(written.error().what);
    QMetaObject::invokeMethod(
        this,
        [this, ok, error, then] {
          // The thread is joined before SetStage, so the log controls are enabled again.
          if (logWorker_.joinable()) logWorker_.join();
          wait_->HideAgain();
          SetStage(stage_);
          if (ok) resultsKept_ = true;
          app_.prompter().Message(ok ? QString(kLogSavedMessage) : error,
                                  ok ? PromptIcon::Information : PromptIcon::Warning);
          emit logWritten(ok);
          // The continuation runs last, after the wait window has closed and the message was
          // shown, so a continuation that leaves or exits sees the final state.
          then(ok);
        },
        Qt::QueuedConnection);
  });
}

bool SearchScreen::Saving() const {
  // True while saving_ points to a saving window.
  return saving_ != nullptr;
}

bool SearchScreen::Busy() const {
  // True when any of the four is running: the scan, a log thread, a saving run or the browser's
  // own work.
  return worker_.Running() || logWorker_.joinable() || Saving() || browser_->Busy();
}

bool SearchScreen::HasUnkeptResults() const {
  // True only for shown, non-empty results from a scan that was neither loaded from a log nor
  // written to one since.
  return session_ != nullptr && stage_ == Stage::Results && !resultsKept_ &&
         !session_->found.tree.empty();
}

void SearchScreen::Back() {
  Prompter& prompter = app_.prompter();
  if (Busy()) {
    prompter.Message(Qs(texts::kScanRunning));
    return;
  }
  // Leaving removes the browser's opened copies and the pending log path, then closes the screen
  // as Accepted.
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

void SearchScreen::ExitProgram() {
  // The scan worker is stopped and joined before the copies are removed and the exit signal goes
  // out.
  worker_.RequestStop();
  worker_.Wait();
  browser_->RemoveOpenedCopies();
  emit exitRequested();
}

void SearchScreen::closeEvent(QCloseEvent* event) {
  // The screen ends the program only through exitRequested.
  event->ignore();  // the screen stays unless the program ends
  Prompter& prompter = app_.prompter();
  // While a saving run or a log write is under way, the close is dropped without any question.
  if (Saving() || (logWorker_.joinable() && !loadingLog_)) return;  // their own windows are up
  // When no unkept results exist, or something is still running or loading, a plain yes/no
  // question decides the exit.
  if (!HasUnkeptResults() || worker_.Running() || loadingLog_ || browser_->Busy()) {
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
    // This covers Do not Exit and also closing the confirmation, since both return Rejected.
    default:
      return;
  }
}

void SearchScreen::keyPressEvent(QKeyEvent* event) {
  // Escape never leaves the screen; Enter presses only a button that has the focus.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // A focused button is clicked directly, and only when it is enabled. The event is accepted
    // either way, so QDialog never presses a default button.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget());
        button != nullptr && button->isEnabled())
      button->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void SearchScreen::reject() {
  // Escape must not leave the screen; the close box goes through closeEvent.
  if (!isVisible()) QDialog::reject();
}

void SearchScreen::SetStage(Stage stage) {
  stage_ = stage;
  const bool scanning = stage == Stage::Scanning;
  const bool results = stage == Stage::Results;
  // The result tree shows for results, during a log load, and during a scan once a tree has been
  // arranged; otherwise the drive tree shows.
  const bool treeShown = results || loadingLog_ || (scanning && browser_->HasTree());
  leftStack_->setCurrentWidget(treeShown ? static_cast<QWidget*>(browser_->Tree()) : driveTree_);
  rightStack_->setCurrentWidget(stage == Stage::DriveSelection ? static_cast<QWidget*>(infoPanel_)
                                                               : browser_->ListPane());
  refreshDrives_->setVisible(stage == Stage::DriveSelection);
  StageShown(stage);
  refreshDrives_->setEnabled(!searchingPartitions_);
  const bool writingLog = logWorker_.joinable() && !loadingLog_;
  // The result tree can be used only while it is shown and no saving run, log load, log write or
  // carving is under way.
  browser_->Tree()->setEnabled(treeShown && !Saving() && !loadingLog_ && !writingLog && !carving_);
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
  carve_->setVisible(results);
  // Carving can start only when nothing at all is busy.
  carve_->setEnabled(!Busy());
  back_->setEnabled(!scanning && !Saving() && !logWorker_.joinable());
  scanNow_->setEnabled(!searchingPartitions_ && !loadingLog_);
  QString running = Qs(texts::kGuidanceRunning);
  // The guidance names the button as it reads on this screen.
  running.replace("'Stop Search'", QString("'%1'").arg(texts_.stopText));
  // Carving guidance wins over scanning, scanning over results, and results over the drive stage.
  guidance_->setText(carving_   ? QString(kCarvingGuidance).arg(texts_.stopText)
                     : scanning ? running
                     : results  ? Qs(texts::kGuidanceResults).trimmed()
                                : Qs(texts::kGuidanceDriveStage));
}

void SearchScreen::UpdateCounters() {
  // Without a session there is nothing to count, and the label keeps its last text.
  if (session_ == nullptr) return;
  counters_->setText(QString::fromStdString(
      Format("Folder Entries: %llu && File Entries: %llu ",
             static_cast<unsigned long long>(session_->counters.foldersFound.load()),
             static_cast<unsigned long long>(session_->counters.filesFound.load()))));
}

}  // namespace orvanta::ui
