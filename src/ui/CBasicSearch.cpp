#include "ui/CBasicSearch.h"

#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "base/Text.h"
#include "scan/DeepSearch.h"
#include "scan/FolderListing.h"
#include "scanlog/LogSource.h"
#include "storage/PartitionTable.h"
#include "ui/CKestrelDlg.h"
#include "ui/CSavingDlg.h"
#include "ui/DrivePane.h"
#include "ui/Notices.h"
#include "ui/RangeRow.h"
#include "ui/ResultBrowser.h"
#include "ui/SmpModeDialog.h"

namespace orvanta::ui {
namespace {

constexpr int kElapsedIntervalMs = 1000;
constexpr int kCounterIntervalMs = 500;
constexpr int kBarRange = 1000;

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

  elapsedTimer_.setInterval(kElapsedIntervalMs);
  connect(&elapsedTimer_, &QTimer::timeout, this, [this] {
    elapsed_->setText("Time Elapsed:" + QString::fromStdString(PassDuration(started_, "")));
  });
  counterTimer_.setInterval(kCounterIntervalMs);
  connect(&counterTimer_, &QTimer::timeout, this, &CBasicSearch::UpdateCounters);
  connect(&observer_, &QtScanObserver::status, status_, &QLabel::setText);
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
  delete saving_.data();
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
  splitter->addWidget(browser_->ListPane());
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 2);
  splitter->setSizes({300, 600});
  layout->addWidget(splitter, 1);

  if (mode_ == Mode::Deep) {
    rangeRow_ = new RangeRow(this);
    layout->addWidget(rangeRow_);
    connect(driveTree_, &QTreeWidget::currentItemChanged, this, [this] { SetFsChoice(); });
  }

  status_ = new QLabel(this);
  status_->setObjectName("status");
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
  scanNow_->setDefault(true);
  buttons->addWidget(back_);
  buttons->addWidget(searchPartitions_);
  buttons->addWidget(stopPartitions_);
  buttons->addStretch();
  for (QPushButton* b : {loadLog_, saveLog_, scanNow_, stop_, saveData_}) buttons->addWidget(b);
  layout->addLayout(buttons);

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
  if (Busy()) return HasDevices();
  auto fresh = std::make_unique<DiskInventory>(platform::BlockDevices(), inventory_->Options());
  fresh->ListDrives(0);
  inventory_ = std::move(fresh);
  FillDriveTree();
  return HasDevices();
}

void CBasicSearch::FillDriveTree() {
  driveTree_->Fill(inventory_->Tree());
  for (const std::string& problem : inventory_->Problems()) app_.ReportError("LST", "B", problem);
}

bool CBasicSearch::SelectedPartition(std::string& devicePath, CurrentPartition& partition,
                                     int* partitionNumber) {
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
    partition = {.fsName = p.fsName,
                 .startSector = p.startSector,
                 .endSector = p.endSector,
                 .baseStartSector = p.startSector};
    if (partitionNumber != nullptr) *partitionNumber = item.partitionIndex + 1;
  } else if ((item.kind == DriveItemKind::Disk || item.kind == DriveItemKind::LogicalDrive) &&
             item.info) {
    // A whole disk or a volume: the volume itself when it has no table, else where a search of
    // the whole disk begins.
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

void CBasicSearch::SetFsChoice() {
  if (rangeRow_ == nullptr || Busy()) return;
  std::string devicePath;
  CurrentPartition partition;
  const bool selected = SelectedPartition(devicePath, partition);
  rangeRow_->Follow(selected, partition);
}

void CBasicSearch::ScanNow() {
  if (Busy()) return;
  std::string devicePath;
  CurrentPartition partition;
  int partitionNumber = 0;
  if (!SelectedPartition(devicePath, partition, &partitionNumber)) {
    app_.prompter().Message(Qs(texts::kNoDriveSelected));
    return;
  }
  if (rangeRow_ != nullptr && !rangeRow_->Apply(partition, app_.prompter())) return;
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
  app_.prompter().Message(QString::fromStdString(result.message));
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
  browser_->SetSession(session_.get());
  if (!result.endText.empty()) status_->setText(QString::fromStdString(result.endText));
  if (result.stopped || result.nothingRecovered) {
    CMsgStand notice(app_, mode_, result.stopped, result.stopped, this);
    app_.prompter().Exec(notice);
  }
  emit scanFinished();
}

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
  auto loaded = LoadScanLog(chosen.toStdString());
  if (!loaded) {
    switch (loaded.error().failure) {
      case ScanLogFailure::CannotOpen:
        prompter.Message("The scanning log " + chosen + " cannot be opened.", PromptIcon::Warning);
        return;
      case ScanLogFailure::UnknownMode:
        prompter.Message(kMediaMovedMessage);
        return;
      case ScanLogFailure::Invalid:
        prompter.Message(kInvalidLogMessage);
        return;
    }
  }
  const ActiveMode screenMode = mode_ == Mode::Deep ? ActiveMode::Deep : ActiveMode::Basic;
  switch (DecideLogScreen(screenMode, loaded->info.mode)) {
    case LogScreen::Load:
      break;
    case LogScreen::HandOver:
      emit logForOtherScreen(chosen);
      return;
    case LogScreen::Refuse:
      prompter.Message(kMediaMovedMessage);
      return;
  }
  const auto match =
      MatchLogSource(loaded->info.source, AttachedDrivesOf(*inventory_, app_.Options().images));
  if (!match) {
    prompter.Message(kMediaMovedMessage);
    return;
  }
  auto reader = std::make_unique<SectorReader>(match->devicePath);
  if (!reader->IsDeviceAvailable()) {
    prompter.Message(Qs(texts::kDriveUnavailable) + "\n\n" +
                     QString::fromStdString(reader->LastError()));
    return;
  }
  browser_->SetSession(nullptr);
  session_.reset();
  reader_ = std::move(reader);
  session_ = std::make_unique<SearchSession>(*reader_);
  session_->found.dirNumbers = &app_.DirNumbers();
  sourcePath_ = match->devicePath;
  sourcePartitionNumber_ = static_cast<int>(loaded->info.partitionNumber);
  status_->setText("Please wait, It may take some time to load the tree...");
  ApplyScanLog(std::move(*loaded), *session_,
               [this](std::string_view text) { app_.TraceText(text); });
  SetStage(Stage::Results);
  browser_->SetSession(session_.get());
  status_->setText(Qs(texts::kGuidanceResults).trimmed());
  prompter.Message(mode_ == Mode::Deep ? kDeepLogLoadedMessage : kLogLoadedMessage);
  emit logLoaded();
}

void CBasicSearch::SaveLog() {
  Prompter& prompter = app_.prompter();
  if (worker_.joinable()) {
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
  const auto file = prompter.ChooseSaveFile("Save Log", app_.LogFilter());
  if (!file) return;
  const std::string path = LogPathWithExtension(file->toStdString());
  std::string error;
  if (!WriteLogOfSearch(path, sourcePath_, sourcePartitionNumber_, *session_,
                        mode_ == Mode::Deep ? ActiveMode::Deep : ActiveMode::Basic, error)) {
    prompter.Message(QString::fromStdString(error), PromptIcon::Warning);
    return;
  }
  prompter.Message(kLogSavedMessage);
}

bool CBasicSearch::Saving() const {
  return saving_ != nullptr && saving_->Running();
}

bool CBasicSearch::Busy() const {
  return worker_.joinable() || Saving() || browser_->Busy();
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
  if (Saving() || browser_->Opening()) return;
  if (rows ? rows->empty()
           : session_->found.tree.At(session_->found.tree.FirstItem()).check ==
                 CheckState::Unchecked) {
    prompter.Message(Qs(texts::kNothingSelected));
    return;
  }
  const auto folder = prompter.ChooseFolder(Qs(texts::kSelectDestination));
  if (!folder) return;
  if (!QDir().mkpath(*folder)) {
    prompter.Message(Qs(texts::kInvalidDestination));
    return;
  }
  status_->setText(Qs(texts::kGuidanceSaving));
  auto* dialog = new CSavingDlg(prompter, *session_, this);
  dialog->setWindowModality(Qt::WindowModal);
  saving_ = dialog;
  connect(dialog, &CSavingDlg::savingFinished, this, [this, dialog](const QString& summary, bool) {
    const SavingRun& run = dialog->Run();
    QString text = summary;
    if (run.AbortFlag)
      text = QString("Saving was stopped: %1 of %2 files saved.")
                 .arg(run.wholeFiles.load())
                 .arg(run.totalFiles.load()) +
             (run.Failures().empty() && run.NotWholeFiles().empty() ? QString() : "\n\n" + summary);
    dialog->hide();
    dialog->deleteLater();
    status_->setText(Qs(texts::kGuidanceResults));
    SetStage(Stage::Results);
    app_.prompter().Message(text);
    emit savingDone(text);
  });
  SetStage(Stage::Results);  // the buttons follow Busy()
  dialog->show();
  dialog->Start(QDir(*folder).absolutePath().toStdString(), std::move(rows));
  SetStage(Stage::Results);
}

void CBasicSearch::Back() {
  if (Busy()) {
    app_.prompter().Message(Qs(texts::kScanRunning));
    return;
  }
  browser_->RemoveOpenedCopies();
  done(QDialog::Accepted);
}

void CBasicSearch::closeEvent(QCloseEvent* event) {
  if (Busy()) {
    app_.prompter().Message(Qs(texts::kScanRunning));
    event->ignore();
    return;
  }
  browser_->RemoveOpenedCopies();
  QDialog::closeEvent(event);
}

void CBasicSearch::reject() {
  // Escape must not leave the screen; the close box goes through closeEvent.
  if (!isVisible()) QDialog::reject();
}

void CBasicSearch::SetStage(Stage stage) {
  stage_ = stage;
  const bool scanning = stage == Stage::Scanning;
  const bool results = stage == Stage::Results;
  const bool treeShown = results || (scanning && browser_->HasTree());
  leftStack_->setCurrentWidget(treeShown ? static_cast<QWidget*>(browser_->Tree()) : driveTree_);
  browser_->Tree()->setEnabled(treeShown && !Saving());
  browser_->List()->setEnabled(results && !Saving());
  scanNow_->setVisible(stage == Stage::DriveSelection);
  scanNow_->setEnabled(!searchingPartitions_);
  searchPartitions_->setVisible(stage == Stage::DriveSelection);
  searchPartitions_->setEnabled(!searchingPartitions_);
  stopPartitions_->setVisible(searchingPartitions_);
  driveTree_->setEnabled(!scanning && !searchingPartitions_);
  stop_->setVisible(scanning);
  stop_->setEnabled(scanning);
  saveData_->setVisible(results);
  saveData_->setEnabled(!Saving());
  loadLog_->setVisible(stage == Stage::DriveSelection);
  loadLog_->setEnabled(!searchingPartitions_);
  saveLog_->setVisible(results);
  saveLog_->setEnabled(!Saving());
  back_->setEnabled(!scanning && !Saving());
  guidance_->setText(scanning  ? Qs(texts::kGuidanceRunning)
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
