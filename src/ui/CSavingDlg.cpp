#include "ui/CSavingDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "save/SaveSelection.h"
#include "ui/Notices.h"

namespace orvanta::ui {
namespace {

// Bars take int ranges; byte counts are scaled to per-mille.
constexpr int kBarScale = 1000;

int PerMille(quint64 value, quint64 total) {
  return total == 0 ? kBarScale
                    : static_cast<int>(std::min<quint64>(value, total) * kBarScale / total);
}

}  // namespace

CSavingDlg::CSavingDlg(Prompter& prompter, SearchSession& session, QWidget* parent)
    : QDialog(parent), session_(session), decisions_(prompter, this), run_(decisions_, &observer_) {
  setObjectName("CSavingDlg");
  StyleDialog(*this);
  setWindowTitle("Saving Recovered Data");
  auto* layout = new QVBoxLayout(this);
  auto* guidance = new QLabel(Qs(texts::kGuidanceSaving), this);
  guidance->setWordWrap(true);
  layout->addWidget(guidance);
  auto* grid = new QGridLayout;
  fileName_ = new QLabel(this);
  destination_ = new QLabel(this);
  destination_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  fileBar_ = new QProgressBar(this);
  filesBar_ = new QProgressBar(this);
  foldersBar_ = new QProgressBar(this);
  filesText_ = new QLabel("0 / 0", this);
  foldersText_ = new QLabel("0 / 0", this);
  for (QProgressBar* bar : {fileBar_, filesBar_, foldersBar_}) bar->setRange(0, kBarScale);
  grid->addWidget(new QLabel("File Name :", this), 0, 0);
  grid->addWidget(fileName_, 0, 1, 1, 2);
  grid->addWidget(new QLabel("Destination :", this), 1, 0);
  grid->addWidget(destination_, 1, 1, 1, 2);
  grid->addWidget(new QLabel("Current File :", this), 2, 0);
  grid->addWidget(fileBar_, 2, 1, 1, 2);
  grid->addWidget(new QLabel("Files :", this), 3, 0);
  grid->addWidget(filesBar_, 3, 1);
  grid->addWidget(filesText_, 3, 2);
  grid->addWidget(new QLabel("Folders :", this), 4, 0);
  grid->addWidget(foldersBar_, 4, 1);
  grid->addWidget(foldersText_, 4, 2);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* skip = new QPushButton("Skip", this);
  skip->setObjectName("skip");
  auto* stop = new QPushButton("Stop", this);
  stop->setObjectName("stop");
  row->addWidget(skip);
  row->addWidget(stop);
  layout->addLayout(row);
  resize(560, sizeHint().height());

  connect(skip, &QPushButton::clicked, this, [this] { run_.SkipFlag = true; });
  connect(stop, &QPushButton::clicked, this, [this] { run_.AbortFlag = true; });
  connect(&observer_, &QtSaveObserver::fileStarted, this,
          [this](quint64 number, quint64 total, const QString& name, quint64, const QString& path) {
            fileName_->setText(name);
            destination_->setText(path);
            fileBar_->setValue(0);
            filesText_->setText(QString("%1 / %2").arg(number).arg(std::max(number, total)));
            filesBar_->setValue(PerMille(number, total));
          });
  connect(&observer_, &QtSaveObserver::fileProgress, this,
          [this](quint64 written, quint64 size) { fileBar_->setValue(PerMille(written, size)); });
  connect(&observer_, &QtSaveObserver::folderSaved, this,
          [this](quint64 number, quint64 total, const QString&) {
            foldersText_->setText(QString("%1 / %2").arg(number).arg(std::max(number, total)));
            foldersBar_->setValue(PerMille(number, total));
          });
}

CSavingDlg::~CSavingDlg() {
  // The worker may be waiting for an answer that this (UI) thread will never give now.
  decisions_.Abandon();
  run_.AbortFlag = true;
  if (worker_.joinable()) worker_.join();
}

void CSavingDlg::Start(const std::string& destination,
                       std::optional<std::vector<ListSelectionRow>> rows) {
  run_.SetDestinationRoot(destination);
  destination_->setText(QString::fromStdString(run_.DestinationRoot()));
  worker_ = std::jthread([this, rows = std::move(rows)] {
    {
      // The tree and the tables are read only; the scan that wrote them has ended.
      SelectionSaver saver(run_, session_);
      if (rows) {
        saver.CountRows(*rows);
        if (!run_.AbortFlag) saver.SaveListWalk(*rows);
      } else {
        saver.CountSelection();
        if (!run_.AbortFlag) saver.SaveTreeWalk();
      }
    }
    QMetaObject::invokeMethod(this, &CSavingDlg::Finished, Qt::QueuedConnection);
  });
}

void CSavingDlg::Finished() {
  if (worker_.joinable()) worker_.join();
  emit savingFinished(QString::fromStdString(run_.Summary()),
                      run_.Failures().empty() && run_.NotWholeFiles().empty() && !run_.AbortFlag);
}

void CSavingDlg::reject() {
  // Closing the window stops the run; the worker ends after its current file.
  run_.AbortFlag = true;
}

}  // namespace orvanta::ui
