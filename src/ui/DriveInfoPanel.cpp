/*
 * Shows either the prompt label or a list on two pages of a stack. Describe picks the columns and
 * rows by the kind of drive-tree item, taking the rows from the inventory's row builders, and
 * remembers the described item's label so a logical drive selected again keeps its list. ShowTable
 * shows any given table and forgets that label; SetColumns empties the list before each refill.
 */
#include "ui/DriveInfoPanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>

namespace orvanta::ui {
namespace {

QStringList Texts(const std::vector<std::string>& texts) {
  QStringList out;
  for (const std::string& t : texts) out << QString::fromStdString(t);
  return out;
}

}  // namespace

DriveInfoPanel::DriveInfoPanel(QWidget* parent) : QStackedWidget(parent) {
  setObjectName("driveInfoPanel");
  prompt_ = new QLabel("Select drive to start recovery...", this);
  prompt_->setObjectName("drivePrompt");
  prompt_->setAlignment(Qt::AlignCenter);
  // Without auto-fill the white Window colour of the palette would not be painted behind the
  // label.
  prompt_->setAutoFillBackground(true);
  QPalette palette = prompt_->palette();
  palette.setColor(QPalette::Window, Qt::white);
  prompt_->setPalette(palette);
  QFont font = prompt_->font();
  // The prompt is 1.3 times the default size, e.g. 9 points becomes 11.7.
  font.setPointSizeF(font.pointSizeF() * 1.3);
  prompt_->setFont(font);
  list_ = new QTreeWidget(this);
  list_->setObjectName("driveInfo");
  list_->setRootIsDecorated(false);
  list_->setAlternatingRowColors(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->header()->setStretchLastSection(true);
  addWidget(prompt_);
  addWidget(list_);
  ShowDrivePrompt(true);
}

void DriveInfoPanel::ShowDrivePrompt(bool show) {
  setCurrentWidget(show ? static_cast<QWidget*>(prompt_) : list_);
}

bool DriveInfoPanel::PromptShown() const {
  return currentWidget() == prompt_;
}

// Rows go first because the column layout changes. Columns beyond the widths given keep their
// default width and stay visible.
void DriveInfoPanel::SetColumns(const QStringList& names, const std::vector<int>& widths) {
  list_->clear();
  list_->setColumnCount(static_cast<int>(names.size()));
  list_->setHeaderLabels(names);
  for (int c = 0; c < static_cast<int>(widths.size()); ++c) {
    // A column of width 0 ("No.") only keeps the rows' order.
    list_->setColumnHidden(c, widths[static_cast<std::size_t>(c)] == 0);
    list_->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
  }
}

void DriveInfoPanel::AddRow(const QStringList& texts) {
  auto* row = new QTreeWidgetItem(list_, texts);
  // Each cell's tooltip repeats its text, so values cut off by the column width can still be read.
  for (int c = 0; c < texts.size(); ++c) row->setToolTip(c, texts[c]);
}

void DriveInfoPanel::ShowTable(const QStringList& columns,
                               const std::vector<std::vector<std::string>>& rows) {
  // All columns are 110 wide, so none is hidden.
  SetColumns(columns, std::vector<int>(static_cast<std::size_t>(columns.size()), 110));
  for (const auto& row : rows) AddRow(Texts(row));
  // Forgetting the label makes a later Describe of the same logical drive rebuild its list instead
  // of keeping this table.
  lastLabel_.clear();
  ShowDrivePrompt(false);
}

bool DriveInfoPanel::Describe(const DiskInventory& inventory, DriveTreeItemId id) {
  const DriveTree& tree = inventory.Tree();
  // No item, an id past the tree's end and the root all show the prompt and count as handled.
  if (id == kNoTreeItem || id >= tree.Size() || id == tree.Root()) {
    lastLabel_.clear();
    ShowDrivePrompt(true);
    return true;
  }
  const DriveTreeItem& item = tree.Item(id);
  switch (item.kind) {
    case DriveItemKind::Computer:
      lastLabel_.clear();
      ShowDrivePrompt(true);
      return true;
    case DriveItemKind::PhysicalRoot:
      SetColumns({"No.", "Disk number", "Name", "Value"}, {0, 80, 200, 180});
      for (const auto& row : PhysicalDrivesRows(tree)) AddRow(Texts(row));
      break;
    case DriveItemKind::LogicalRoot:
      SetColumns({"No.", "Volume", "Label", "Size", "Type"}, {0, 80, 100, 100, 100});
      for (const auto& row : LogicalDrivesRows(tree)) AddRow(Texts(row));
      break;
    case DriveItemKind::Disk:
      // A disk without info returns false before SetColumns, so the current list stays.
      if (!item.info) return false;
      SetColumns({"Name", "Value"}, {230, 230});
      for (const DetailRow& row : DiskDetailRows(*item.info)) AddRow(Texts({row.name, row.value}));
      break;
    case DriveItemKind::LogicalDrive:
      if (!item.info) return false;
      // Compared by label, not id, and only while the list page is shown: the prompt never blocks
      // a rebuild.
      if (item.label == lastLabel_ && !PromptShown()) return true;
      SetColumns({"Name", "Value"}, {230, 230});
      for (const DetailRow& row : LogicalDriveDetailRows(*item.info))
        AddRow(Texts({row.name, row.value}));
      break;
    case DriveItemKind::Partition: {
      // Disk number and partition index are both range-checked before the partition table is
      // indexed.
      if (item.diskNumber < 0 || item.diskNumber >= kDiskTableSize) return false;
      const auto& parts = inventory.PartitionTable(item.diskNumber).partitions;
      if (item.partitionIndex < 0 || static_cast<std::size_t>(item.partitionIndex) >= parts.size())
        return false;
      SetColumns({"Name", "Value"}, {230, 230});
      for (const DetailRow& row : PartitionDetailRows(
               item.diskNumber, item.partitionIndex,
               parts[static_cast<std::size_t>(item.partitionIndex)], inventory.Options().modeName))
        AddRow(Texts({row.name, row.value}));
      break;
    }
    case DriveItemKind::Recognised:
      return false;
  }
  // Reached only through the cases that filled the list; the early returns leave lastLabel_ as it
  // was.
  lastLabel_ = item.label;
  ShowDrivePrompt(false);
  return true;
}

}  // namespace orvanta::ui
