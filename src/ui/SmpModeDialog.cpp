/*
 * Builds a modal choice between the modes of Search More Partitions and reports the one chosen.
 * The three radio buttons share this dialog as their parent, so Qt keeps them mutually exclusive.
 * Standard starts checked, and the third button is hidden, so the user can pick only Standard or
 * Advanced. Continue accepts the dialog and Cancel rejects it; Mode is read after Exec returns.
 */
#include "ui/SmpModeDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/Notices.h"

namespace orvanta::ui {

SmpModeDialog::SmpModeDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("smpModeDialog");
  setWindowTitle(kSmpDialogCaption);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel("Please select the Search Mode to find lost partitions.", this);
  auto* explanation = new QLabel(
      "The 'Standard Mode' is quick and searches the lost partitions in the drive on the basis "
      "of fundamental "
      "partition parameters.\n\nThe 'Advanced Mode' thoroughly scans even the omitted locations "
      "of  storage to find "
      "missing partitions.\n'Advanced Mode' search may be slower than 'Standard Mode' search but "
      "recovers missing "
      "partitions even in exceptional cases of data loss.",
      this);
  explanation->setWordWrap(true);
  standard_ = new QRadioButton("Standard Mode", this);
  standard_->setObjectName("standardMode");
  advanced_ = new QRadioButton("Advanced Mode", this);
  advanced_->setObjectName("advancedMode");
  cylinder_ = new QRadioButton("Standard Mode", this);
  cylinder_->setObjectName("cylinderMode");
  // Hidden, so the user cannot select it; Mode reports Cylinder only when this button is checked
  // from code.
  cylinder_->setVisible(false);
  standard_->setChecked(true);
  auto* buttons = new QHBoxLayout;
  auto* proceed = NamedButton("Continue", this, "continue", kButtonWidth);
  auto* cancel = NamedButton("Cancel", this, "cancel", kButtonWidth);
  buttons->addStretch();
  buttons->addWidget(proceed);
  buttons->addWidget(cancel);
  for (QWidget* w :
       std::initializer_list<QWidget*>{heading, explanation, standard_, advanced_, cylinder_})
    layout->addWidget(w);
  layout->addLayout(buttons);
  connect(proceed, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

SmpMode SmpModeDialog::Mode() const {
  // Advanced is tested first, then cylinder_; with neither checked, the result is Standard.
  return advanced_->isChecked()   ? SmpMode::Advanced
         : cylinder_->isChecked() ? SmpMode::Cylinder
                                  : SmpMode::Standard;
}

}  // namespace orvanta::ui
