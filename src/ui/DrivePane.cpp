/*
 * Mirrors a DriveTree as a tree widget. Each item keeps its DriveTreeItemId under kDriveItemRole,
 * which SelectedItem and SelectItem read back; SelectedPath and SelectPath name an item by the
 * labels from the top down, so a selection can be found again after the tree is refilled.
 * ListAgain lists a fresh inventory on a worker thread while a local event loop keeps the window
 * responsive.
 */
#include "ui/DrivePane.h"

#include <QEventLoop>
#include <QIcon>
#include <QStyle>
#include <thread>

#include "drives/DiskInventory.h"

namespace orvanta::ui {

DrivePane::DrivePane(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("driveTree");
  setHeaderLabel("Select drive to start recovery...");
}

// The whole tree is rebuilt from the root and every item is expanded.
void DrivePane::Fill(const DriveTree& tree) {
  clear();
  AddItem(tree, nullptr, tree.Root());
  expandAll();
}

// Recurses once per level of the tree; the root's item, with no parent, becomes the top-level
// item.
void DrivePane::AddItem(const DriveTree& tree, QTreeWidgetItem* parent, DriveTreeItemId id) {
  const DriveTreeItem& source = tree.Item(id);
  auto* item = parent == nullptr ? new QTreeWidgetItem(this) : new QTreeWidgetItem(parent);
  item->setText(0, QString::fromStdString(source.label));
  item->setData(0, kDriveItemRole, QVariant::fromValue<qulonglong>(id));
  item->setIcon(0, IconOf(source.icon));
  // A disk's label tells only its number: the device or image file tells disks apart.
  if (source.info && !source.info->devicePath.empty())
    item->setToolTip(0, QString::fromStdString(source.info->devicePath));
  if (source.foundPartition) item->setForeground(0, kFoundPartitionColour);
  for (DriveTreeItemId child : source.children) AddItem(tree, item, child);
}

QIcon DrivePane::IconOf(DriveIcon icon) const {
  // The desktop's icon theme where it has one, the style's own pictures otherwise.
  switch (icon) {
    case DriveIcon::Computer:
      return QIcon::fromTheme("computer", style()->standardIcon(QStyle::SP_ComputerIcon));
    case DriveIcon::LogicalDrives:
      return QIcon::fromTheme("folder", style()->standardIcon(QStyle::SP_DirIcon));
    case DriveIcon::Partition:
      return QIcon::fromTheme("drive-partition", style()->standardIcon(QStyle::SP_DriveFDIcon));
    case DriveIcon::Disk:
      return QIcon::fromTheme("drive-harddisk", style()->standardIcon(QStyle::SP_DriveHDIcon));
    case DriveIcon::LogicalDrive:
      return QIcon::fromTheme("drive-removable-media",
                              style()->standardIcon(QStyle::SP_DriveNetIcon));
  }
  return {};
}

// Labels from the top-level item down to the current one; empty when nothing is current.
QStringList DrivePane::SelectedPath() const {
  QStringList path;
  for (const QTreeWidgetItem* at = currentItem(); at != nullptr; at = at->parent())
    path.prepend(at->text(0));
  return path;
}

// Each step takes the first child whose label matches exactly. An empty path or any missing step
// returns false and leaves the current item as it was.
bool DrivePane::SelectPath(const QStringList& path) {
  QTreeWidgetItem* found = nullptr;
  for (int i = 0; i < topLevelItemCount() && found == nullptr; ++i)
    if (!path.isEmpty() && topLevelItem(i)->text(0) == path.front()) found = topLevelItem(i);
  for (qsizetype depth = 1; depth < path.size() && found != nullptr; ++depth) {
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < found->childCount() && next == nullptr; ++i)
      if (found->child(i)->text(0) == path[depth]) next = found->child(i);
    found = next;
  }
  if (found == nullptr) return false;
  setCurrentItem(found);
  return true;
}

DriveTreeItemId DrivePane::SelectedItem() const {
  const QTreeWidgetItem* current = currentItem();
  return current == nullptr
             ? kNoTreeItem
             : static_cast<DriveTreeItemId>(current->data(0, kDriveItemRole).toULongLong());
}

// Depth-first search with an explicit stack; when no item carries `id`, the selection does not
// change.
void DrivePane::SelectItem(DriveTreeItemId id) {
  std::vector<QTreeWidgetItem*> pending;
  for (int i = 0; i < topLevelItemCount(); ++i) pending.push_back(topLevelItem(i));
  while (!pending.empty()) {
    QTreeWidgetItem* item = pending.back();
    pending.pop_back();
    if (static_cast<DriveTreeItemId>(item->data(0, kDriveItemRole).toULongLong()) == id) {
      setCurrentItem(item);
      return;
    }
    for (int i = 0; i < item->childCount(); ++i) pending.push_back(item->child(i));
  }
}

// The fresh inventory lists its drives on the lister thread while the local loop runs events here.
// An exception's message goes into `failure`, which is read only after join, and a failure returns
// null instead of a half-listed inventory.
std::unique_ptr<DiskInventory> DrivePane::ListAgain(const DiskInventory& current,
                                                    std::string& failure) {
  std::unique_ptr<DiskInventory> fresh = current.Fresh();
  QEventLoop loop;
  failure.clear();
  std::jthread lister([&] {
    try {
      fresh->ListDrives(0);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Queued, the quit waits in the loop's event queue until exec runs, so a lister that finishes
    // first cannot make exec wait forever.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  lister.join();
  if (!failure.empty()) fresh.reset();
  return fresh;
}

}  // namespace orvanta::ui
