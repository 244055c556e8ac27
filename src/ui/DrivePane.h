#pragma once
// The drive pane of the search screens: the computer's disks, their partitions and the logical
// drives as a tree, each item carrying its drive-tree id.
#include <QTreeWidget>

#include "storage/DriveTree.h"

namespace orvanta::ui {

class DrivePane : public QTreeWidget {
  Q_OBJECT
 public:
  static constexpr int kDriveItemRole = Qt::UserRole + 1;

  explicit DrivePane(QWidget* parent);
  void Fill(const DriveTree& tree);
  // The selected item's id; kNoTreeItem when nothing is selected.
  DriveTreeItemId SelectedItem() const;
  void SelectItem(DriveTreeItemId id);

 private:
  void AddItem(const DriveTree& tree, QTreeWidgetItem* parent, DriveTreeItemId id);
};

}  // namespace orvanta::ui
