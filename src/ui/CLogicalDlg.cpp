/*
 * Builds the logical-or-physical question for a selected drive: two wrapped text labels and three
 * buttons, each ending the dialog with its Answer value as the result. Escape and the title-bar
 * close go through reject and give Physical; only the Cancel button gives 0.
 */
#include "ui/CLogicalDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Notices.h"
#include "ui/Prompter.h"

namespace orvanta::ui {

// An empty path gives the general wording with example drive letters; any other path goes between
// spaced parentheses, so "/dev/sdb1" gives "( /dev/sdb1 )".
QString CLogicalDlg::Heading(const QString& drivePath) {
  if (drivePath.isEmpty())
    return "You have selected a Logical Partition (e.g. Drive letter C:, D: or E: etc) to recover "
           "data.";
  return "You have selected a Logical Partition ( " + drivePath + " ) to recover data.";
}

QString CLogicalDlg::Body() {
  return "When a disk partition is scanned for data recovery on the basis of logical drive, few "
         "additional drive parameters are also required to scan. This may take some additional "
         "time to complete the scanning. Scanning the Logical Drive of a disk or Partition is best "
         "when you need to recover data from dynamic Partition volumes (such as spanned, striped, "
         "mirrored, and RAID volumes etc.). However, Dynamic Drives are Rarely used in General "
         "purpose Computers.\n\nIf your disk is not partitioned for Dynamic Drives, you can save "
         "scanning time by selecting the Same Drive as Physical Partition under Physical Drives "
         "list.\n\nTo continue scanning the selected Logical Drive click 'Perform Logical Scan' or "
         "to scan the Physical Partition area of the selected logical Drive, click on 'Perform "
         "Physical Scan'.";
}

CLogicalDlg::CLogicalDlg(const QString& drivePath, QWidget* parent) : QDialog(parent) {
  setObjectName("CLogicalDlg");
  StyleDialog(*this);
  setWindowTitle(kMessageCaption);
  auto* layout = new QVBoxLayout(this);
  for (const QString& text : {Heading(drivePath), Body()}) {
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    label->setStyleSheet("color: black; background: rgb(242, 242, 242);");
    layout->addWidget(label);
  }
  // Item 0 is the heading label, added first by the loop above; its object name sets it apart from
  // the body.
  layout->itemAt(0)->widget()->setObjectName("heading");
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* logical = NamedButton("Perform Logical Scan", this, "logicalScan");
  auto* physical = NamedButton("Perform Physical Scan", this, "physicalScan");
  auto* cancel = NamedButton("Cancel", this, "cancel");
  for (QPushButton* b : {logical, physical, cancel}) {
    // No button becomes the default, so Enter does not pick a scan unless a button has focus.
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  layout->addLayout(row);
  connect(logical, &QPushButton::clicked, this, [this] { done(Logical); });
  connect(physical, &QPushButton::clicked, this, [this] { done(Physical); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(Cancel); });
  // Starts 560 pixels wide, at the height the layout asks for.
  resize(560, sizeHint().height());
}

void CLogicalDlg::reject() {
  done(Physical);
}

}  // namespace orvanta::ui
