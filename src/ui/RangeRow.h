#pragma once
// Deep Search's choice of what to scan: the file system to search the selected drive as, and the
// sectors to search, within the drive's limits.
#include <QWidget>

#include "storage/PartitionTable.h"
#include "ui/Prompter.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace orvanta::ui {

class RangeRow : public QWidget {
  Q_OBJECT
 public:
  explicit RangeRow(QWidget* parent);
  // Shows the selected drive's file system and its whole range (nothing selected: empty).
  void Follow(bool selected, const CurrentPartition& partition);
  // Narrows `partition` to the chosen file system and range; false (after telling the user why)
  // when the choice or the range cannot be scanned.
  bool Apply(CurrentPartition& partition, Prompter& prompter) const;
  // The carving searches read any sectors as they are: they hide the file-system choice and
  // check the typed range themselves.
  void ShowFsChoice(bool shown);
  QString StartText() const;
  QString EndText() const;

 private:
  QLabel* fsLabel_;
  QComboBox* fsChoice_;
  QLineEdit* startSector_;
  QLineEdit* endSector_;
  QLabel* rangeLimits_;
};

}  // namespace orvanta::ui
