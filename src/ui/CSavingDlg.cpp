/*
 * Drives a save run in two passes on a worker thread. Start shows a counting window and counts the
 * selected files and folders, from given list rows or from the tree selection; CountFinished shows
 * this dialog and starts the save; SaveFinished shows the outcome. The worker's SelectionSaver
 * reports through observer_, whose signals update the labels and bars. Skip, Stop and the count's
 * cancel only set flags on run_ that the worker reads, and decisions_ carries the worker's
 * questions to the user.
 */
#include "ui/CSavingDlg.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "fs/PartitionTable.h"
#include "save/SaveSelection.h"
#include "ui/CKestrelApp.h"
#include "ui/Notices.h"
#include "ui/SavingDialogs.h"

namespace orvanta::ui {
namespace {

// Bars take int ranges; byte counts are scaled to per-mille.
constexpr int kBarScale = 1000;
// The final notice lists at most this many saved files.
constexpr std::size_t kMaxListedFiles = 2000;

// Clamps and scales: 3 of 8 gives 375, a value over its total gives 1000, and a zero total counts
// as complete (1000).
int PerMille(quint64 value, quint64 total) {
  return total == 0 ? kBarScale
                    : static_cast<int>(std::min<quint64>(value, total) * kBarScale / total);
}

QString Q8(const std::string& text) {
  return QString::fromStdString(text);
}

// A label that never widens its window: long texts wrap (or are cut) instead.
QLabel* FixedWidthLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  // The Ignored horizontal policy lets the layout give the label any width, whatever its text.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

// run_ is built from decisions_ and observer_, so by declaration order both must already be
// constructed when run_ is.
CSavingDlg::CSavingDlg(CKestrelApp& app, SearchSession& session, QWidget* screen)
    : QDialog(screen),
      app_(app),
      session_(session),
      decisions_(app.prompter(), this),
      run_(decisions_, &observer_) {
  setObjectName("CSavingDlg");
  StyleDialog(*this);
  setWindowTitle("Saving Recovered Data");
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  auto* guidance = new QLabel(Qs(texts::kGuidanceSaving), this);
  guidance->setWordWrap(true);
  layout->addWidget(guidance);
  auto* grid = new QGridLayout;
  fileName_ = FixedWidthLabel(this, "fileName");
  destination_ = FixedWidthLabel(this, "destinationPath");
  // Reserves two lines for the destination path.
  destination_->setMinimumHeight(destination_->fontMetrics().lineSpacing() * 2);
  destination_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  fileText_ = new QLabel(this);
  fileText_->setObjectName("currentFileText");
  notice_ = new QLabel(this);
  notice_->setObjectName("clusterNotice");
  fileBar_ = new QProgressBar(this);
  filesBar_ = new QProgressBar(this);
  foldersBar_ = new QProgressBar(this);
  filesText_ = new QLabel("0 / 0", this);
  filesText_->setObjectName("filesCounter");
  foldersText_ = new QLabel("0 / 0", this);
  foldersText_->setObjectName("foldersCounter");
  // Room for two 9-digit counts: the counters are never cut.
  const int counterWidth = fontMetrics().horizontalAdvance("000000000 / 000000000");
  for (QLabel* counter : {fileText_, filesText_, foldersText_}) {
    counter->setMinimumWidth(counterWidth);
    counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  // Every bar runs from 0 to 1000 and is fed through PerMille.
  for (QProgressBar* bar : {fileBar_, filesBar_, foldersBar_}) {
    bar->setRange(0, kBarScale);
    bar->setValue(0);
  }
  totals_ = new QLabel(this);
  totals_->setObjectName("totalsLine");
  grid->addWidget(new QLabel("File Name :", this), 0, 0, Qt::AlignTop);
  grid->addWidget(fileName_, 0, 1, 1, 2);
  grid->addWidget(new QLabel("Destination :", this), 1, 0, Qt::AlignTop);
  grid->addWidget(destination_, 1, 1, 1, 2);
  grid->addWidget(new QLabel("Current File :", this), 2, 0);
  grid->addWidget(fileBar_, 2, 1);
  grid->addWidget(fileText_, 2, 2);
  grid->addWidget(notice_, 3, 1, 1, 2);
  grid->addWidget(new QLabel("Files :", this), 4, 0);
  grid->addWidget(filesBar_, 4, 1);
  grid->addWidget(filesText_, 4, 2);
  grid->addWidget(new QLabel("Folders :", this), 5, 0);
  grid->addWidget(foldersBar_, 5, 1);
  grid->addWidget(foldersText_, 5, 2);
  grid->addWidget(totals_, 6, 0, 1, 3, Qt::AlignCenter);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  auto* row = new QHBoxLayout;
  auto* open = NamedButton("Open Containing Folder", this, "openContainingFolder");
  auto* skip = NamedButton("Skip", this, "skip", 80);
  auto* stop = NamedButton("Stop", this, "stop", 80);
  for (QPushButton* b : {open, skip, stop}) b->setAutoDefault(false);
  row->addWidget(open);
  row->addStretch();
  row->addWidget(skip);
  row->addWidget(stop);
  layout->addLayout(row);
  // With the label policy above, the fixed width makes long names and paths wrap inside the dialog
  // instead of widening it.
  setFixedWidth(640);

  // Skip only sets a flag for the worker to read; the click does not wait for it.
  connect(skip, &QPushButton::clicked, this, [this] { run_.SkipFlag = true; });
  connect(stop, &QPushButton::clicked, this, &CSavingDlg::AskStop);
  // Opens the folder of the item being saved when it exists, else the destination root. A folder's
  // path is stored with a trailing slash (see folderSaved), so its QFileInfo path is the folder
  // itself.
  connect(open, &QPushButton::clicked, this, [this] {
    const QString folder = QFileInfo(currentPath_).path();
    app_.OpenInShell(!currentPath_.isEmpty() && QFileInfo(folder).isDir() ? folder.toStdString()
                                                                          : run_.DestinationRoot());
  });
  connect(&observer_, &QtSaveObserver::fileStarted, this,
          [this](quint64 number, quint64 total, const QString& name, quint64 size,
                 const QString& path) {
            const QString sizeText = Q8(FormatSize(size));
            fileName_->setText(name + " (" + sizeText + ")");
            currentPath_ = path;
            destination_->setText(BreakablePath(path));
            fileText_->setText(Q8(FormatSize(0)) + " / " + sizeText);
            fileBar_->setValue(0);
            notice_->clear();
            ShowFileCounter(number, total);
          });
  connect(&observer_, &QtSaveObserver::fileProgress, this, [this](quint64 written, quint64 size) {
    notice_->clear();
    fileBar_->setValue(PerMille(written, size));
    fileText_->setText(Q8(FormatSize(written)) + " / " + Q8(FormatSize(size)));
  });
  connect(&observer_, &QtSaveObserver::folderSaved, this,
          [this](quint64 number, quint64 total, const QString& path) {
            currentPath_ = path + "/";
            destination_->setText(BreakablePath(path));
            fileBar_->setValue(0);
            ShowFolderCounter(number, total);
          });
  // Any file start or progress update clears the notice, so a notice stays until the next such
  // update.
  connect(&observer_, &QtSaveObserver::notice, notice_, &QLabel::setText);
}

CSavingDlg::~CSavingDlg() {
  // The worker may be waiting for an answer that this (UI) thread will never give now.
  decisions_.Abandon();
  // AbortFlag stops the worker early, so the join below does not wait for the whole save.
  run_.AbortFlag = true;
  if (worker_.joinable()) worker_.join();
  // The counting window's parent is the screen, not this dialog, so it is deleted here; the
  // QPointer is null if it is already gone.
  delete counter_.data();
}

// Example: 5 files with 4 counted shows 5 / 5 and a full bar, and the totals line stays hidden for
// the rest of the run.
void CSavingDlg::ShowFileCounter(quint64 number, quint64 total) {
  // More files than counted (a folder changed between count and save): the count is its own
  // total, and the totals line no longer holds.
  if (number > total) totals_->hide();
  filesText_->setText(QString("%1 / %2").arg(number).arg(std::max(number, total)));
  filesBar_->setValue(PerMille(number, std::max(number, total)));
}

void CSavingDlg::ShowFolderCounter(quint64 number, quint64 total) {
  if (number > total) totals_->hide();
  foldersText_->setText(QString("%1 / %2").arg(number).arg(std::max(number, total)));
  foldersBar_->setValue(PerMille(number, std::max(number, total)));
}

// Rows given means those list rows are saved; an empty optional means the tree selection. The
// counting window is given run_'s totalFiles and totalFolders.
void CSavingDlg::Start(const std::string& destination,
                       std::optional<std::vector<ListSelectionRow>> rows) {
  run_.SetDestinationRoot(destination);
  rows_ = std::move(rows);
  counting_ = true;
  counter_ = new CTotFileSize(run_.totalFiles, run_.totalFolders, parentWidget());
  counter_->setWindowModality(Qt::WindowModal);
  // A cancel here ends the whole run: CountFinished then reports an empty summary and saves
  // nothing.
  connect(counter_, &CTotFileSize::cancelled, this, [this] {
    cancelled_ = true;
    run_.AbortFlag = true;  // the count stops at its next folder
  });
  counter_->show();
  worker_ = std::jthread([this] {
    {
      // The tree and the tables are read only; the scan that wrote them has ended.
      SelectionSaver saver(run_, session_);
      if (rows_)
        saver.CountRows(*rows_);
      else
        saver.CountSelection();
    }
    // CountFinished is queued only after the worker's SelectionSaver has been destroyed.
    QMetaObject::invokeMethod(this, &CSavingDlg::CountFinished, Qt::QueuedConnection);
  });
}

// worker_ is joined here, so it can carry the save thread next.
void CSavingDlg::CountFinished() {
  if (worker_.joinable()) worker_.join();
  counting_ = false;
  if (counter_ != nullptr) counter_->hide();
  if (cancelled_) {
    emit savingFinished({}, false);
    return;
  }
  const quint64 files = run_.totalFiles, folders = run_.totalFolders;
  // Both counters start at 0 of the counted totals; a zero total shows its bar full, through
  // PerMille.
  ShowFileCounter(0, files);
  ShowFolderCounter(0, folders);
  totals_->setText(Qs(saving_texts::kTotalsLine).arg(files).arg(folders));
  destination_->setText(BreakablePath(Q8(run_.DestinationRoot())));
  setWindowModality(Qt::WindowModal);
  show();
  if (parentWidget() != nullptr) move(parentWidget()->geometry().center() - rect().center());
  worker_ = std::jthread([this] {
    {
      SelectionSaver saver(run_, session_);
      if (rows_)
        saver.SaveListWalk(*rows_);
      else
        saver.SaveTreeWalk();
    }
    QMetaObject::invokeMethod(this, &CSavingDlg::SaveFinished, Qt::QueuedConnection);
  });
}

// The file counter ends at whole files saved against the total, so a partly saved run of 10 files
// can end at 7 / 10.
void CSavingDlg::SaveFinished() {
  if (worker_.joinable()) worker_.join();
  for (const char* name : {"skip", "stop"}) findChild<QPushButton*>(name)->setEnabled(false);
  ShowFileCounter(run_.wholeFiles, run_.totalFiles);
  const QString summary = Q8(run_.Summary());
  // Success is recognised only when the summary is exactly kSavedMessage.
  const bool allSaved = summary == kSavedMessage;
  // The headline, then what went wrong and, when not everything was saved, what was.
  const qsizetype cut = summary.indexOf("\n\n");
  const QString headline = cut < 0 ? summary : summary.left(cut);
  QString details = cut < 0 ? QString() : summary.mid(cut + 2);
  if (!allSaved) {
    const auto saved = run_.SavedPaths();
    if (!details.isEmpty()) details += "\n\n";
    details += saved.empty() ? QString("No file was saved.") : QString("Files saved:");
    // At most 2000 paths are listed, then a count of the rest: 2500 saved files give 2000 lines
    // and "... and 500 more".
    for (std::size_t i = 0; i < saved.size() && i < kMaxListedFiles; ++i)
      details += "\n" + Q8(saved[i]);
    if (saved.size() > kMaxListedFiles)
      details += QString("\n... and %1 more").arg(saved.size() - kMaxListedFiles);
  }
  Open_Export_Folder notice(headline, details, this);
  app_.prompter().Exec(notice);
  // The folder opens only when the user chose that in the notice.
  if (notice.OpenFolder()) app_.OpenInShell(run_.DestinationRoot());
  emit savingFinished(summary, allSaved);
}

// Does nothing when no run is going or a stop is already set; otherwise the stop is set only after
// a yes.
void CSavingDlg::AskStop() {
  if (!Running() || run_.AbortFlag) return;
  if (app_.prompter().Question(Qs(saving_texts::kStopSaving))) run_.AbortFlag = true;
}

void CSavingDlg::closeEvent(QCloseEvent* event) {
  event->ignore();  // the window closes when the run has ended
  AskStop();
}

void CSavingDlg::keyPressEvent(QKeyEvent* event) {
  // Enter and Space act only on the focused Stop or Skip button.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
      event->key() == Qt::Key_Enter)
    return;
  QDialog::keyPressEvent(event);
}

}  // namespace orvanta::ui
