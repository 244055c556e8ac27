#pragma once
// The drive pane of the search screens: the computer's disks, their partitions and the logical
// drives as a tree, each item carrying its drive-tree id.
#include <QTreeWidget>
#include <memory>
#include <string>

#include "drives/DiskInventory.h"
#include "drives/DriveTree.h"

namespace orvanta::ui {

class DrivePane : public QTreeWidget {
  Q_OBJECT
 public:
  static constexpr int kDriveItemRole = Qt::UserRole + 1;
  // Partitions a partition search added are drawn in this colour.
  static inline const QColor kFoundPartitionColour{0, 128, 0};

  explicit DrivePane(QWidget* parent);
  void Fill(const DriveTree& tree);
  // The selected item's id; kNoTreeItem when nothing is selected.
  DriveTreeItemId SelectedItem() const;
  void SelectItem(DriveTreeItemId id);
  // The labels from the root down to the selected item; selecting by them finds the same drive
  // in a tree that was listed again. False when no item has that path.
  QStringList SelectedPath() const;
  bool SelectPath(const QStringList& path);

  // Lists the drives of `current` again. The listing reads every disk, so it runs on a worker
  // while the UI thread goes on processing events; returns when it has ended. Null, with
  // `failure` saying why, when it failed.
  static std::unique_ptr<DiskInventory> ListAgain(const DiskInventory& current,
                                                  std::string& failure);

 private:
  QIcon IconOf(DriveIcon icon) const;
  void AddItem(const DriveTree& tree, QTreeWidgetItem* parent, DriveTreeItemId id);
};

}  // namespace orvanta::ui
