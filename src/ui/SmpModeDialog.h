#pragma once
// The mode dialog of Search More Partitions: Standard or Advanced (the hidden third choice is the
// cylinder search).
#include <QDialog>

#include "scan/PartitionSearch.h"

class QRadioButton;

namespace orvanta::ui {

class SmpModeDialog : public QDialog {
  Q_OBJECT
 public:
  explicit SmpModeDialog(QWidget* parent);
  SmpMode Mode() const;

 private:
  QRadioButton* standard_;
  QRadioButton* advanced_;
  QRadioButton* cylinder_;
};

}  // namespace orvanta::ui
