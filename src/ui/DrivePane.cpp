#include "ui/DrivePane.h"

#include <QStyle>

namespace orvanta::ui {

DrivePane::DrivePane(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("driveTree");
  setHeaderLabel("Select drive to start recovery...");
}

void DrivePane::Fill(const DriveTree& tree) {
  clear();
  AddItem(tree, nullptr, tree.Root());
  expandAll();
}

void DrivePane::AddItem(const DriveTree& tree, QTreeWidgetItem* parent, DriveTreeItemId id) {
  const DriveTreeItem& source = tree.Item(id);
  auto* item = parent == nullptr ? new QTreeWidgetItem(this) : new QTreeWidgetItem(parent);
  item->setText(0, QString::fromStdString(source.label));
  item->setData(0, kDriveItemRole, QVariant::fromValue<qulonglong>(id));
  QStyle::StandardPixmap icon = QStyle::SP_DriveHDIcon;
  switch (source.kind) {
    case DriveItemKind::Computer:
      icon = QStyle::SP_ComputerIcon;
      break;
    case DriveItemKind::PhysicalRoot:
    case DriveItemKind::LogicalRoot:
      icon = QStyle::SP_DirIcon;
      break;
    case DriveItemKind::Partition:
    case DriveItemKind::LogicalDrive:
    case DriveItemKind::Recognised:
      icon = QStyle::SP_DriveFDIcon;
      break;
    case DriveItemKind::Disk:
      icon = QStyle::SP_DriveHDIcon;
      break;
  }
  item->setIcon(0, style()->standardIcon(icon));
  if (source.foundPartition) item->setForeground(0, QColor(0x1f, 0x8a, 0x70));
  for (DriveTreeItemId child : source.children) AddItem(tree, item, child);
}

DriveTreeItemId DrivePane::SelectedItem() const {
  const QTreeWidgetItem* current = currentItem();
  return current == nullptr
             ? kNoTreeItem
             : static_cast<DriveTreeItemId>(current->data(0, kDriveItemRole).toULongLong());
}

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

}  // namespace orvanta::ui
