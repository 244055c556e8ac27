#include "ui/RangeRow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace orvanta::ui {
namespace {

constexpr const char* kChooseFileSystem = "Select file system type for recovery of selected drive.";
constexpr const char* kUnknownFileSystem = "Unknown";

}  // namespace

RangeRow::RangeRow(QWidget* parent) : QWidget(parent) {
  setObjectName("CRangeSlider");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* choiceRow = new QHBoxLayout;
  fsLabel_ = new QLabel("Search selected Drive's file system as:", this);
  choiceRow->addWidget(fsLabel_);
  fsChoice_ = new QComboBox(this);
  fsChoice_->setObjectName("fsChoice");
  fsChoice_->addItems({"FAT16", "FAT32", "NTFS", "exFAT", kUnknownFileSystem});
  choiceRow->addWidget(fsChoice_);
  choiceRow->addStretch();
  layout->addLayout(choiceRow);
  layout->addWidget(new QLabel(
      "You can change the range of sectors for recovery by moving the edges of slider:", this));
  auto* rangeRow = new QHBoxLayout;
  const auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]{1,20}"), this);
  startSector_ = new QLineEdit(this);
  startSector_->setObjectName("startSector");
  endSector_ = new QLineEdit(this);
  endSector_->setObjectName("endSector");
  rangeLimits_ = new QLabel(this);
  rangeLimits_->setObjectName("rangeLimits");
  for (QLineEdit* edit : {startSector_, endSector_}) edit->setValidator(digits);
  rangeRow->addWidget(new QLabel("Start Sector", this));
  rangeRow->addWidget(startSector_);
  rangeRow->addWidget(new QLabel("End Sector", this));
  rangeRow->addWidget(endSector_);
  rangeRow->addWidget(rangeLimits_);
  rangeRow->addStretch();
  layout->addLayout(rangeRow);
}

void RangeRow::Follow(bool selected, const CurrentPartition& partition) {
  const int known = fsChoice_->findText(QString::fromStdString(partition.fsName));
  fsChoice_->setCurrentIndex(known >= 0 ? known : fsChoice_->findText(kUnknownFileSystem));
  startSector_->setText(selected ? QString::number(partition.startSector) : QString());
  endSector_->setText(selected ? QString::number(partition.endSector) : QString());
  rangeLimits_->setText(
      selected ? QString("Min %1  Max %2").arg(partition.startSector).arg(partition.endSector)
               : QString());
}

bool RangeRow::Apply(CurrentPartition& partition, Prompter& prompter) const {
  const QString fs = fsChoice_->currentText();
  if (fs == kUnknownFileSystem) {
    prompter.Message(kChooseFileSystem);
    return false;
  }
  bool startRead = false, endRead = false;
  const std::uint64_t start = startSector_->text().toULongLong(&startRead);
  const std::uint64_t end = endSector_->text().toULongLong(&endRead);
  if (!startRead || !endRead || start < partition.startSector || end > partition.endSector ||
      start >= end) {
    prompter.Message(
        QString("The sectors to search must lie within the selected drive, from sector %1 to "
                "sector %2, and the start must come before the end.")
            .arg(partition.startSector)
            .arg(partition.endSector));
    return false;
  }
  partition.fsName = fs.toStdString();
  partition.startSector = start;
  partition.endSector = end;
  partition.totalSectors = end - start;
  partition.sizeBytes = partition.totalSectors * kSectorSize;
  return true;
}

void RangeRow::ShowFsChoice(bool shown) {
  fsLabel_->setVisible(shown);
  fsChoice_->setVisible(shown);
}

QString RangeRow::StartText() const {
  return startSector_->text().trimmed();
}

QString RangeRow::EndText() const {
  return endSector_->text().trimmed();
}

}  // namespace orvanta::ui
