#pragma once
// The information list beside a drive tree: what the selected tree item is (the disks or logical
// drives as a table, or the detail rows of one disk, partition or logical drive), or the prompt to
// select a drive while nothing is chosen.
#include <QStackedWidget>
#include <string>

#include "drives/DiskInventory.h"

class QLabel;
class QTreeWidget;

namespace orvanta::ui {

class DriveInfoPanel : public QStackedWidget {
  Q_OBJECT
 public:
  explicit DriveInfoPanel(QWidget* parent);
  // Describes the tree item `id`: the root (or nothing) shows the prompt. A logical drive selected
  // twice in a row keeps its list. False when the item has nothing to show (the list is left as
  // it was).
  bool Describe(const DiskInventory& inventory, DriveTreeItemId id);
  // Any table (the recognised volumes of a logical drive).
  void ShowTable(const QStringList& columns, const std::vector<std::vector<std::string>>& rows);
  // The prompt "Select drive to start recovery..." instead of the list, or the reverse.
  void ShowDrivePrompt(bool show);
  bool PromptShown() const;
  // Forgets the item last described (after the tree was listed again).
  void Forget() { lastLabel_.clear(); }
  QTreeWidget* List() const { return list_; }

 private:
  void SetColumns(const QStringList& names, const std::vector<int>& widths);
  void AddRow(const QStringList& texts);

  QLabel* prompt_;
  QTreeWidget* list_;
  std::string lastLabel_;
};

}  // namespace orvanta::ui
