/*
 * Runs a carving search in three stages: a drive page where a drive-tree item and its sector range
 * are chosen, an options page with the thorough box and a destination folder, and a results page
 * that shows progress and found files. Next moves forward through the stages: it checks the
 * selected source, the range and the destination, then StartSearch builds a sector reader and a
 * Carver and runs CarveWorker on worker_. The worker hands its result back to the UI thread
 * through a queued call to SearchFinished. While the worker runs, a half-second timer reads the
 * carver's current sector to update the position text and the bar. Observer signals change the
 * screen only while the stage is Searching, and closing the screen stops the worker before
 * exitRequested is emitted.
 */
#include "ui/CCarveSearch.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <charconv>

#include "base/Text.h"
#include "drives/DriveTree.h"
#include "fs/PartitionTable.h"
#include "ui/CKestrelDlg.h"
#include "ui/DrivePane.h"
#include "ui/Notices.h"
#include "ui/RangeRow.h"

namespace orvanta::ui {
namespace {

// How often UpdateProgress polls the carver; with kSizeTextTicks at 5 the byte-size text is
// rebuilt every 2.5 seconds.
constexpr int kProgressIntervalMs = 500;
// The size text of the current position is recomputed every fifth tick.
constexpr int kSizeTextTicks = 5;
// The bar counts in thousandths of the range: 250 of 1000 sectors done shows 250 of kBarRange.
constexpr int kBarRange = 1000;
// How long the clearing notice stays up.
constexpr int kClearingNoticeMs = 1000;

// Video and Signature have their own carve modes; every other Mode, Photo included, carves as
// Photo.
CarveMode CarveModeOf(Mode mode) {
  switch (mode) {
    case Mode::Video:
      return CarveMode::Video;
    case Mode::Signature:
      return CarveMode::Signature;
    default:
      return CarveMode::Photo;
  }
}

// Reads a decimal number after trimming and stops at the first non-digit, so "1234 sectors" gives
// 1234. Text with no leading digit, or a value too large for 64 bits (from_chars reports an
// error), gives `fallback`.
std::uint64_t Number(const std::string& text, std::uint64_t fallback) {
  std::uint64_t value = 0;
  const std::string trimmed = Trim(text);
  const auto [end, error] =
      std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value, 10);
  return error == std::errc() && end != trimmed.data() ? value : fallback;
}

// What a selected drive-tree item searches: the source and its default sectors, Part of the
// drive stage shared with the range row.
struct SelectedSource {
  // The device the reader opens for this item: the physical disk for a partition, else the item's
  // own path.
  std::string devicePath;
  std::uint64_t start = 0;
  // The range is half-open, [start, end), which is the form CheckRange and UpdateProgress expect.
  std::uint64_t end = 0;  // the sector after the last one
};

// Returns nothing for no selection, a disk or partition index outside the tables, an item without
// info, or any other item kind such as the tree roots.
std::optional<SelectedSource> SourceOf(const DiskInventory& inventory, DriveTreeItemId id) {
  if (id == kNoTreeItem) return std::nullopt;
  const DriveTree& tree = inventory.Tree();
  const DriveTreeItem& item = tree.Item(id);
  switch (item.kind) {
    case DriveItemKind::Partition: {
      // The disk number is checked against kDiskTableSize before PartitionTable and
      // PhysicalDrivePath are indexed with it.
      if (item.diskNumber < 0 || item.diskNumber >= kDiskTableSize) return std::nullopt;
      const DiskPartitionTable& table = inventory.PartitionTable(item.diskNumber);
      if (item.partitionIndex < 0 || static_cast<std::size_t>(item.partitionIndex) >= table.count())
        return std::nullopt;
      // The partition's sectors are read through its disk's device path. A GPT end gets +1 (an
      // entry ending at 206847 gives an end of 206848), and other entries' endSector is taken as
      // the end unchanged.
      const PartitionInfo& p = table.partitions[static_cast<std::size_t>(item.partitionIndex)];
      // GPT entries name their last sector; the search range ends after it.
      return SelectedSource{
          .devicePath = inventory.PhysicalDrivePath()[static_cast<std::size_t>(item.diskNumber)],
          .start = p.startSector,
          .end = p.gpt ? p.endSector + 1 : p.endSector};
    }
    // A whole disk starts at its first listed partition, for example sector 2048, so the sectors
    // before it are skipped. It starts at 0 when no partitions are listed. The end is the disk's
    // sector-count text, or 0 when that text has no number.
    case DriveItemKind::Disk: {
      if (!item.info || item.diskNumber < 0 || item.diskNumber >= kDiskTableSize)
        return std::nullopt;
      const DiskPartitionTable& table = inventory.PartitionTable(item.diskNumber);
      return SelectedSource{.devicePath = item.info->devicePath,
                            .start = table.count() > 0 ? table.partitions.front().startSector : 0,
                            .end = Number(item.info->sectors, 0)};
    }
    // A logical drive is searched over its whole volume, from sector 0 up to its sector-count
    // text.
    case DriveItemKind::LogicalDrive:
      if (!item.info) return std::nullopt;
      return SelectedSource{.devicePath = item.info->devicePath,
                            .start = 0,
                            .end = Number(item.info->sectorsText, 0)};
    default:
      return std::nullopt;
  }
}

}  // namespace

// The order matters: BuildLayout must come before FillDriveTree, because FillDriveTree calls
// FollowSelection, which uses rangeRow_ and details_. SetStage then shows only the drive page.
CCarveSearch::CCarveSearch(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory, Mode mode,
                           QWidget* parent)
    : QDialog(parent),
      app_(app),
      mode_(mode),
      carveMode_(CarveModeOf(mode)),
      inventory_(std::move(inventory)),
      decider_(app.prompter(), this) {
  StyleDialog(*this);
  setWindowTitle(Qs(kBuild.productTitle));
  setWindowFlag(Qt::WindowMinMaxButtonsHint);
  BuildLayout();
  resize(1100, 720);
  FillDriveTree();
  SetStage(Stage::DriveSelection);

  // The interval is set here, but the timer is only started by StartSearch.
  progressTimer_.setInterval(kProgressIntervalMs);
  connect(&progressTimer_, &QTimer::timeout, this, &CCarveSearch::UpdateProgress);
  connect(&observer_, &QtScanObserver::status, this, [this](const QString& text) {
    // The end of the search has its own guidance, set when the worker has ended.
    if (stage_ == Stage::Searching && text != Qs(kCarveDoneGuidanceText)) passText_->setText(text);
  });
  connect(&observer_, &QtScanObserver::fileFinished, this,
          [this](const QString& name, const QString& path, const QString& label, bool thorough) {
            // Files that end because the search was stopped are on disk but not shown, as the
            // list is about to be left.
            if (stage_ == Stage::Searching) ShowFinished(name, path, label, thorough);
          });
}

// The worker lambda uses this object, carver_ and app_, so it has to be joined before any member
// is destroyed.
CCarveSearch::~CCarveSearch() {
  StopWorker();
}

// Abandon has to come before Wait; a worker blocked on an open question would otherwise never
// return and Wait would hang.
void CCarveSearch::StopWorker() {
  // A media-removed question still open answers Cancel, so the worker can end.
  decider_.Abandon();
  worker_.RequestStop();
  worker_.Wait();
}

QString CCarveSearch::OptionsGuidance() const {
  // ProgramBaseName has fewer than 18 characters: the text starts on a new line.
  return QString(
             "\nThe recovered data is saved in folder: %1  >> %2 Search, in selected location "
             "by user.")
      .arg(Qs(kProgramBaseName), ModeText());
}

// Signature mode shows the build's fifth mode name; every other mode shows the text of its carve
// mode.
QString CCarveSearch::ModeText() const {
  return mode_ == Mode::Signature ? Qs(kBuild.fifthModeName) : Qs(CarveModeText(carveMode_));
}

// The three stage pages sit in one vertical layout, and SetStage shows exactly one of them at a
// time.
void CCarveSearch::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  auto* modeLabel = new QLabel("Recovery Mode: " + ModeText() + " Search", this);
  modeLabel->setObjectName("modeLabel");
  QFont modeFont = modeLabel->font();
  modeFont.setBold(true);
  modeFont.setPointSizeF(modeFont.pointSizeF() * 1.2);
  modeLabel->setFont(modeFont);
  layout->addWidget(modeLabel);
  guidance_ = new QLabel(this);
  guidance_->setObjectName("guidance");
  guidance_->setWordWrap(true);
  layout->addWidget(guidance_);

  // Stage 0: the drive tree and the sectors to search.
  drivePage_ = new QWidget(this);
  auto* driveLayout = new QVBoxLayout(drivePage_);
  driveLayout->setContentsMargins(0, 0, 0, 0);
  driveTree_ = new DrivePane(drivePage_);
  driveLayout->addWidget(driveTree_, 1);
  rangeRow_ = new RangeRow(drivePage_);
  rangeRow_->ShowFsChoice(false);
  driveLayout->addWidget(rangeRow_);
  layout->addWidget(drivePage_, 1);
  connect(driveTree_, &QTreeWidget::currentItemChanged, this, &CCarveSearch::FollowSelection);

  // Stage 1: the selected drive, the options and the destination.
  optionsPage_ = new QWidget(this);
  auto* optionsOuter = new QVBoxLayout(optionsPage_);
  optionsOuter->setContentsMargins(0, 0, 0, 0);
  auto* optionsSplit = new QSplitter(optionsPage_);
  details_ = new QTreeWidget(optionsSplit);
  details_->setObjectName("driveDetails");
  details_->setHeaderLabels({"Name", "Value"});
  details_->setRootIsDecorated(false);
  details_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  auto* optionsBox = new QWidget(optionsSplit);
  optionsLayout_ = new QVBoxLayout(optionsBox);
  optionsLayout_->setContentsMargins(0, 0, 0, 0);
  thorough_ = new QCheckBox(Qs(carve_texts::kThoroughBox), optionsBox);
  thorough_->setObjectName("thorough");
  thorough_->setChecked(true);
  optionsLayout_->addWidget(thorough_);
  optionsSplit->addWidget(details_);
  optionsSplit->addWidget(optionsBox);
  optionsSplit->setStretchFactor(0, 1);
  optionsSplit->setStretchFactor(1, 1);
  optionsSplit->setSizes({450, 550});
  optionsOuter->addWidget(optionsSplit, 1);
  auto* destinationBox = new QGroupBox(optionsPage_);
  auto* destinationLayout = new QVBoxLayout(destinationBox);
  destinationLayout->addWidget(new QLabel(Qs(carve_texts::kDestinationLabel), destinationBox));
  auto* destinationRow = new QHBoxLayout;
  destination_ = new QLineEdit(destinationBox);
  destination_->setObjectName("destination");
  browse_ = NamedButton("Browse", destinationBox, "browse", kButtonWidth);
  destinationRow->addWidget(destination_, 1);
  destinationRow->addWidget(browse_);
  destinationLayout->addLayout(destinationRow);
  optionsOuter->addWidget(destinationBox);
  layout->addWidget(optionsPage_, 1);

  // Stage 2: the subclass's results and the progress of the search.
  resultsPage_ = new QWidget(this);
  auto* resultsOuter = new QVBoxLayout(resultsPage_);
  resultsOuter->setContentsMargins(0, 0, 0, 0);
  resultsLayout_ = new QVBoxLayout;
  resultsOuter->addLayout(resultsLayout_, 1);
  clearedNotice_ = new QLabel(resultsPage_);
  clearedNotice_->setObjectName("clearedNotice");
  clearedNotice_->hide();
  resultsOuter->addWidget(clearedNotice_);
  passText_ = new QLabel(resultsPage_);
  passText_->setObjectName("passText");
  resultsOuter->addWidget(passText_);
  auto* positionRow = new QHBoxLayout;
  position_ = new QLabel(resultsPage_);
  position_->setObjectName("sectorPosition");
  ofTotal_ = new QLabel(resultsPage_);
  ofTotal_->setObjectName("ofTotal");
  positionRow->addWidget(position_);
  positionRow->addWidget(ofTotal_);
  positionRow->addStretch();
  resultsOuter->addLayout(positionRow);
  bar_ = new QProgressBar(resultsPage_);
  bar_->setRange(0, kBarRange);
  bar_->setTextVisible(false);
  resultsOuter->addWidget(bar_);
  layout->addWidget(resultsPage_, 1);

  auto* buttons = new QHBoxLayout;
  back_ = NamedButton("Back", this, "back", kButtonWidth);
  refreshDrives_ = NamedButton("Refresh Drive List", this, "refreshDriveList", kButtonWidth);
  stop_ = NamedButton("Stop Search", this, "stopSearch", kButtonWidth);
  openFolder_ = NamedButton("Open Containing Folder", this, "openContainingFolder", kButtonWidth);
  next_ = NamedButton("Next", this, "next", kButtonWidth);
  // Being the default button, Next is what Enter triggers on either of the first two pages.
  next_->setDefault(true);
  buttons->addWidget(back_);
  buttons->addWidget(refreshDrives_);
  buttons->addStretch();
  for (QPushButton* b : {openFolder_, stop_, next_}) buttons->addWidget(b);
  layout->addLayout(buttons);
  connect(refreshDrives_, &QPushButton::clicked, this, &CCarveSearch::ReloadDrives);

  connect(next_, &QPushButton::clicked, this, &CCarveSearch::Next);
  connect(back_, &QPushButton::clicked, this, &CCarveSearch::Back);
  connect(browse_, &QPushButton::clicked, this, &CCarveSearch::Browse);
  connect(stop_, &QPushButton::clicked, this, &CCarveSearch::StopSearch);
  connect(openFolder_, &QPushButton::clicked, this, &CCarveSearch::OpenContainingFolder);
}

// True when either the physical root or the logical root has at least one child item.
bool CCarveSearch::HasDevices() const {
  const DriveTree& tree = inventory_->Tree();
  return tree.ChildCount(tree.PhysicalRoot()) > 0 || tree.ChildCount(tree.LogicalRoot()) > 0;
}

// Refused while a search runs, while a reload is already under way, or when the screen is not on
// the drive page; in those cases it only reports the current devices.
bool CCarveSearch::ReloadDrives() {
  if (Running() || refreshing_ || stage_ != Stage::DriveSelection) return HasDevices();
  // The rollback resets refreshing_ on every path out of this function.
  const QScopedValueRollback<bool> refreshing(refreshing_, true);
  const QStringList selected = driveTree_->SelectedPath();
  refreshDrives_->setEnabled(false);
  std::string failure;
  // If the new listing fails, the old inventory is kept, the error is reported, and the tree is
  // refilled from the old inventory.
  if (auto fresh = DrivePane::ListAgain(*inventory_, failure))
    inventory_ = std::move(fresh);
  else
    app_.ReportError("1F5", "P", "Reload disk... " + failure);
  FillDriveTree();
  // The previous selection is looked up by its path in the new tree; if it is gone, the first
  // top-level item is selected.
  if (!driveTree_->SelectPath(selected)) driveTree_->setCurrentItem(driveTree_->topLevelItem(0));
  FollowSelection();
  refreshDrives_->setEnabled(true);
  return HasDevices();
}

void CCarveSearch::FillDriveTree() {
  driveTree_->Fill(inventory_->Tree());
  // Each problem the inventory recorded is reported separately. FollowSelection afterwards brings
  // the range row and the details list in line with the refilled tree.
  for (const std::string& problem : inventory_->Problems()) app_.ReportError("LST", "P", problem);
  FollowSelection();
}

// With no source, the range row gets a default CurrentPartition and is told that nothing
// searchable is selected. The details list is rebuilt from scratch on every selection change.
void CCarveSearch::FollowSelection() {
  const DriveTreeItemId id = driveTree_->SelectedItem();
  const auto source = SourceOf(*inventory_, id);
  CurrentPartition range;
  if (source) {
    range.startSector = source->start;
    range.endSector = source->end;
  }
  rangeRow_->Follow(source.has_value(), range);
  details_->clear();
  for (const DetailRow& row :
       ItemDetailRows(*inventory_, id, CKestrelDlg::ModeCaption(mode_).toStdString()))
    new QTreeWidgetItem(details_,
                        {QString::fromStdString(row.name), QString::fromStdString(row.value)});
}

// start_ and end_ are only written when every check passes. Start 0 with end 1 is refused because
// 0 + 1 >= 1, while start 0 with end 2 is accepted. An empty or non-numeric end fails to parse and
// is refused.
bool CCarveSearch::CheckRange() {
  const QString startText = rangeRow_->StartText();
  const QString endText = rangeRow_->EndText();
  if (startText.isEmpty()) {
    app_.prompter().Message(Qs(carve_texts::kEnterStartSector));
    return false;
  }
  bool startRead = false, endRead = false;
  const std::uint64_t start = startText.toULongLong(&startRead);
  const std::uint64_t end = endText.toULongLong(&endRead);
  // The range needs two sectors at least: the start must lie below end - 1.
  if (!startRead || !endRead || end == 0 || start + 1 >= end) {
    app_.prompter().Message(Qs(kRangeRefusedText));
    return false;
  }
  // Sectors past the end of the source cannot be read: the search would stop on every block
  // beyond it to ask whether the drive was removed.
  if (sourceSectors_ > 0 && end > sourceSectors_) {
    app_.prompter().Message(
        QString("The value of 'End Sector' cannot be greater than the number of sectors of the "
                "Drive (%1).")
            .arg(sourceSectors_));
    return false;
  }
  start_ = start;
  end_ = end;
  return true;
}

// The reader is opened here only to test that the device is available and to read its size.
// sourceSectors_ has to be set before CheckRange, which uses it as the limit.
bool CCarveSearch::CheckDriveStage() {
  const auto source = SourceOf(*inventory_, driveTree_->SelectedItem());
  if (!source || source->devicePath.empty()) {
    app_.prompter().Message(Qs(texts::kNoDriveSelected));
    return false;
  }
  SectorReader reader(source->devicePath, opener_);
  const bool available = reader.IsDeviceAvailable();
  sourceSectors_ = available ? reader.SizeSectors() : 0;
  // The range is checked before availability, so range messages come first; for an unavailable
  // device the limit is 0 and is therefore skipped.
  if (!CheckRange()) return false;
  if (!available) {
    app_.prompter().Message(Qs(texts::kDriveUnavailable) + "\n\n" +
                            QString::fromStdString(reader.LastError()));
    return false;
  }
  // devicePath_ only changes when the whole drive stage passes its checks.
  devicePath_ = source->devicePath;
  return true;
}

void CCarveSearch::Next() {
  // While a search runs Next does nothing, which covers the Enter key as well.
  if (Running()) return;
  switch (stage_) {
    case Stage::DriveSelection: {
      if (!CheckDriveStage() || !EnterOptions()) return;
      // Photo Search keeps the user's choice; the type-choosing screens start from the default.
      if (mode_ != Mode::Photo) thorough_->setChecked(true);
      guidance_->setText(OptionsGuidance());
      SetStage(Stage::Options);
      browse_->setFocus();
      return;
    }
    case Stage::Options: {
      // The range is checked again against the sourceSectors_ found in the drive stage before any
      // folder is created.
      if (!CheckRange() || !OptionsReady()) return;
      const QString destination = destination_->text().trimmed();
      // The error_code overload of is_directory makes a filesystem error count as "not a folder"
      // instead of throwing.
      std::error_code ec;
      if (destination.isEmpty() || !std::filesystem::is_directory(destination.toStdString(), ec)) {
        app_.prompter().Message(Qs(kNoDestinationText));
        browse_->setFocus();
        return;
      }
      // A new carving folder is made for every search; when that fails, its error text is shown
      // and the options page stays.
      auto root = MakeFreshCarveRoot(destination.toStdString(), carveMode_);
      if (!root) {
        app_.prompter().Message(QString::fromStdString(root.error()));
        return;
      }
      carveRoot_ = *root;
      StartSearch();
      return;
    }
    case Stage::Searching:
      return;
  }
}

// The carver keeps references to reader_, naming_, observer_ and decider_, so they must outlive
// it. SearchFinished releases carver_ and reader_ only after the worker has been joined.
void CCarveSearch::StartSearch() {
  naming_ = std::make_unique<CarveNaming>(carveMode_);
  CarveJob job{.mode = carveMode_,
               .startSector = start_,
               .endSector = end_,
               .carveRoot = carveRoot_,
               .thorough = thorough_->isChecked()};
  ClearResults();
  // When preparation fails, no reader or carver is created, no worker is started, and the stage
  // stays on Options.
  if (auto prepared = PrepareSearch(job, *naming_); !prepared) {
    app_.prompter().Message(prepared.error());
    return;
  }
  reader_ = std::make_unique<SectorReader>(devicePath_, opener_);
  carver_ = std::make_unique<Carver>(*reader_, std::move(job), *naming_, observer_, decider_);
  // The stop flag and the decider are reset before the worker starts, so a stop or an answer from
  // an earlier run cannot affect this one.
  stopRequested_ = false;
  decider_.Reset();
  clearedNotice_->hide();
  passText_->clear();
  position_->setText(QString::number(start_));
  ofTotal_->setText(Qs(carve_texts::kOfTotal).arg(end_));
  bar_->setValue(0);
  sizeText_.clear();
  ticks_ = 0;
  guidance_->setText(Qs(carve_texts::kGuidanceSearching));
  app_.TraceText(Format(
      "Carving %s: sectors %llu..%llu of %s into %s",
      std::string(CarveModeText(carveMode_)).c_str(), static_cast<unsigned long long>(start_),
      static_cast<unsigned long long>(end_), devicePath_.c_str(), carveRoot_.c_str()));
  const auto started = std::chrono::steady_clock::now();
  // Any exception from CarveWorker becomes a Failed result. The result is captured by value into
  // the queued lambda, so SearchFinished runs on the UI thread with its own copy.
  worker_.Start([this, started](std::stop_token stop) {
    CarveResult result;
    try {
      result = carver_->CarveWorker(stop);
    } catch (const std::exception& e) {
      result.outcome = CarveOutcome::Failed;
      result.message = e.what();
    }
    app_.TraceText(PassDuration(started, "[ " + ModeText().toStdString() + " Search ] :: "));
    QMetaObject::invokeMethod(
        this, [this, result] { SearchFinished(result); }, Qt::QueuedConnection);
  });
  // SetStage comes after worker_.Start because it sets the Stop and Back buttons from Running().
  SetStage(Stage::Searching);
  stop_->setFocus();
  progressTimer_.start();
}

void CCarveSearch::UpdateProgress() {
  // Once the search is no longer running, the timer stops itself, so a tick that was already
  // queued does no work.
  if (!Running() || carver_ == nullptr) {
    progressTimer_.stop();
    return;
  }
  const std::uint64_t current = carver_->CurrentSector();
  // The size text is rebuilt on ticks 0, 5, 10 and so on, from the byte position current *
  // kSectorSize. The ticks in between reuse the cached text.
  if (ticks_++ % kSizeTextTicks == 0)
    sizeText_ = QString::fromStdString(Trim(FormatSize(current * kSectorSize)));
  position_->setText(sizeText_.isEmpty() ? QString::number(current)
                                         : QString("(%1) %2").arg(sizeText_).arg(current));
  // Take start 1000, end 3000 and current 2000: span is 2000, done is 1000, and the bar shows 500.
  // A current past the end is clamped to the end, and an empty range divides by 1.
  const std::uint64_t span = end_ > start_ ? end_ - start_ : 1;
  const std::uint64_t done = current > start_ ? std::min(current, end_) - start_ : 0;
  bar_->setValue(static_cast<int>(done * kBarRange / span));
}

void CCarveSearch::StopSearch() {
  // A second click while a stop is pending, or a click when nothing runs, is ignored. The stop
  // also needs the user's confirmation.
  if (!Running() || stopRequested_) return;
  if (!app_.prompter().Question(Qs(texts::kStopConfirmation))) return;
  // The worker ends the files it has started and reports as usual.
  stopRequested_ = true;
  // The timer is stopped here, so the position on screen stays where it was while the worker
  // finishes its open files.
  stop_->setEnabled(false);
  progressTimer_.stop();
  worker_.RequestStop();
}

void CCarveSearch::SearchFinished(CarveResult result) {
  // The worker is joined before carver_ and reader_ are reset, since it may still be using them.
  worker_.Wait();
  progressTimer_.stop();
  UpdateProgress();
  bar_->setValue(kBarRange);
  position_->clear();
  ofTotal_->clear();
  passText_->clear();
  carver_.reset();
  reader_.reset();
  guidance_->setText(Qs(kCarveDoneGuidanceText));
  // SetStage is run again for the same stage so that it refreshes the buttons and hides the
  // progress widgets now that nothing is running.
  SetStage(Stage::Searching);
  // Every outcome other than Completed counts as stopped, failures included, for the closing
  // notice and for searchFinished.
  const bool stopped = result.outcome != CarveOutcome::Completed;
  switch (result.outcome) {
    case CarveOutcome::OutputFailed:
    case CarveOutcome::DefinitionsMissing:
    case CarveOutcome::RangeRefused:
      app_.prompter().Message(QString::fromStdString(result.message));
      break;
    case CarveOutcome::Failed:
      app_.ReportError("2TH", "R",
                       (carveMode_ == CarveMode::Photo ? "searching for image data... "
                                                       : "Searching for data... ") +
                           result.message);
      break;
    case CarveOutcome::Completed:
    case CarveOutcome::Stopped:
      break;
  }
  if (result.incompleteFiles > 0)
    app_.prompter().Message(
        QString("%1 of the recovered files hold zeros in place of sectors that could not be read, "
                "or could not be written completely.")
            .arg(result.incompleteFiles));
  // The window is brought to the front before the modal end notice opens. stopRequested_ is
  // cleared only after that notice is closed.
  raise();
  CMsgStand notice(app_, mode_, stopped, stopped, this);
  app_.prompter().Exec(notice);
  stopRequested_ = false;
  emit searchFinished(stopped);
}

// Opens the folder of the last search; if there has been none, it opens the folder a search into
// the typed destination would create, destination/program name/mode folder.
void CCarveSearch::OpenContainingFolder() {
  const QString destination = destination_->text().trimmed();
  // The folder of the last search, else where a search into the typed destination would go.
  std::filesystem::path folder = carveRoot_;
  if (folder.empty())
    folder = std::filesystem::path(destination.toStdString()) / kProgramBaseName /
             ModeFolderName(carveMode_);
  app_.OpenInShell(folder);
}

// Works only on the options page. A chosen folder is created if it does not exist, and Next is
// then called, so choosing a folder also checks everything and starts the search.
void CCarveSearch::Browse() {
  if (Running() || stage_ != Stage::Options) return;
  const auto folder = app_.prompter().ChooseFolder(Qs(texts::kSelectDestination));
  if (!folder) return;
  if (!QDir().mkpath(*folder)) {
    app_.prompter().Message(Qs(texts::kInvalidDestination));
    return;
  }
  destination_->setText(QDir::toNativeSeparators(*folder));
  Next();
}

// Going back from the results clears them and returns to the options page. From the options page,
// LeaveOptions runs and the destination is emptied. From the drive page, the dialog is accepted,
// which leaves the screen.
void CCarveSearch::Back() {
  if (Running() || !back_->isEnabled()) return;
  switch (stage_) {
    case Stage::Searching:
      ClearResults();
      clearedNotice_->hide();
      guidance_->setText(OptionsGuidance());
      SetStage(Stage::Options);
      return;
    case Stage::Options:
      LeaveOptions();
      destination_->clear();
      SetStage(Stage::DriveSelection);
      return;
    case Stage::DriveSelection:
      done(QDialog::Accepted);
      return;
  }
}

// The inline notice stays on the results page. The popup is centred on the screen and closes after
// kClearingNoticeMs; WA_DeleteOnClose frees it, and the timer is tied to the popup, so it is
// dropped if the popup goes first.
void CCarveSearch::ShowClearing(const QString& clearingText, const QString& noticeText) {
  clearedNotice_->setText(noticeText);
  clearedNotice_->show();
  auto* notice = new QDialog(this);
  notice->setObjectName("CRawDlg");
  notice->setWindowTitle(kMessageCaption);
  auto* layout = new QVBoxLayout(notice);
  layout->addWidget(new QLabel(clearingText, notice));
  auto* text = new QLabel(noticeText, notice);
  text->setWordWrap(true);
  layout->addWidget(text);
  notice->setAttribute(Qt::WA_DeleteOnClose);
  notice->adjustSize();
  notice->move(geometry().center() - notice->rect().center());
  notice->show();
  QTimer::singleShot(kClearingNoticeMs, notice, &QDialog::close);
}

// The close is always ignored, so the window never closes by itself. On a yes, the worker is
// stopped first, and then exitRequested leaves the program's ending to whoever receives it.
void CCarveSearch::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (!app_.prompter().Question("Do you want to exit from " + Qs(kBuild.productTitle) + "?"))
    return;
  StopWorker();
  emit exitRequested();
}

void CCarveSearch::reject() {
  // Escape does not leave the screen; the close box goes through closeEvent.
}

// Exactly one page is visible at a time. The progress widgets show only while the worker runs, so
// a finished search leaves just its results and guidance on screen.
void CCarveSearch::SetStage(Stage stage) {
  stage_ = stage;
  const bool running = Running();
  drivePage_->setVisible(stage == Stage::DriveSelection);
  optionsPage_->setVisible(stage == Stage::Options);
  resultsPage_->setVisible(stage == Stage::Searching);
  next_->setVisible(stage != Stage::Searching);
  refreshDrives_->setVisible(stage == Stage::DriveSelection);
  stop_->setVisible(stage == Stage::Searching);
  stop_->setEnabled(running && !stopRequested_);
  openFolder_->setVisible(stage == Stage::Searching);
  back_->setEnabled(!running);
  for (QWidget* progress : {static_cast<QWidget*>(passText_), static_cast<QWidget*>(position_),
                            static_cast<QWidget*>(ofTotal_), static_cast<QWidget*>(bar_)})
    progress->setVisible(running);
  // Returning to the drive page always resets the guidance text, whichever stage the screen came
  // from.
  if (stage == Stage::DriveSelection) guidance_->setText(Qs(carve_texts::kGuidanceDrive));
}

}  // namespace orvanta::ui
