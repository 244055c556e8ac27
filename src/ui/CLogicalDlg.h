#pragma once
// The question before a logical drive is scanned: through the volume itself (logical), or through
// the disk that holds it (physical).
#include <QDialog>

namespace orvanta::ui {

class CLogicalDlg : public QDialog {
  Q_OBJECT
 public:
  enum Answer { Cancel = 0, Logical = 1, Physical = 2 };
  // `drivePath` names the selected drive; empty for the general wording.
  explicit CLogicalDlg(const QString& drivePath, QWidget* parent = nullptr);
  static QString Heading(const QString& drivePath);
  static QString Body();

 protected:
  // Escape counts as the physical scan.
  void reject() override;
};

}  // namespace orvanta::ui
