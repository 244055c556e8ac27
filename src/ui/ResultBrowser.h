#pragma once
// The result browser of the Basic and Deep Search screens: the result tree with its check boxes,
// the file list of the selected folder (a model listed on a worker behind the population window),
// the opening of a found file (extracted on a worker into the temporary folder, then handed to
// the desktop), and the context menus that start saving. The UI thread never reads the medium.
#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "save/SaveSelection.h"
#include "scan/BasicSearch.h"
#include "ui/BuildSettings.h"
#include "ui/QtObservers.h"

class QLabel;
class QProgressBar;
class QTreeView;

namespace orvanta::ui {

class CKestrelApp;

// The Type column's text of a file name: "File" without extension, a description for the known
// extensions, else the upper-cased extension followed by " File".
QString FileTypeText(const QString& name);
// The current local date and time as the list's date and time texts (the lost-folder item's).
std::pair<QString, QString> NowText();

// One row of the file list.
struct ListRow {
  ListSelectionRow row;
  QString name;
  QString type;
  QString date;
  QString time;
};

class FileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Condition: whether a deleted file's clusters are still free ("whole", "overwritten", ...).
  enum Column { Name, Type, Size, Date, Time, Condition, ColumnCount };
  // The numeric size (Size column) and whether the row is a folder, for sorting.
  static constexpr int kSortRole = Qt::UserRole + 1;
  static constexpr int kFolderRole = Qt::UserRole + 2;

  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void Clear();
  // Folder rows are kept ahead of file rows, whatever order they come in.
  void Append(std::vector<ListRow> rows);
  const ListRow& Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  quint64 Files() const { return files_; }
  quint64 Folders() const { return folders_; }
  // Deleted files listed whose condition is not "whole".
  quint64 NotWhole() const { return notWhole_; }
  // The worst condition of the deleted files listed (the folder's summary).
  FileCondition Worst() const { return worst_; }

 private:
  QIcon IconFor(const QString& name) const;
  std::deque<ListRow> rows_;  // grows without moving the rows listed so far
  quint64 files_ = 0, folders_ = 0, notWhole_ = 0;
  FileCondition worst_ = FileCondition::Whole;
  mutable QHash<QString, QIcon> icons_;  // by upper-cased extension
};

// The result tree as a model over a copy of the engine's folder tree: one entry per folder (its
// name, parent, place among its siblings, check mark), no widget per folder. The internal id of
// an index is the engine's tree item. Check marks set through the view go to `checkRequested`;
// the browser applies them to the engine's tree and hands the resulting marks back.
class ResultTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  // The engine's tree item of an index.
  static constexpr int kItemRole = Qt::UserRole + 2;

  using QAbstractItemModel::QAbstractItemModel;
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Copies the folders of `found` (its tree and which folders are deleted); the caller holds the
  // session's lock.
  void Reset(const FoundEntries& found);
  void Clear();
  std::size_t size() const { return nodes_.size(); }
  QModelIndex IndexOf(TreeItem item) const;
  static TreeItem ItemOf(const QModelIndex& index);
  // The names from the top item down to `item`, joined by '/': what finds a folder again in a
  // new arrangement.
  QString PathOf(TreeItem item) const;
  void SetText(TreeItem item, const QString& text);
  void SetToolTip(TreeItem item, const QString& text);
  // Takes over the check marks of `tree` (the same arrangement as the last Reset).
  void SetChecks(const ResultTree& tree);

 signals:
  void checkRequested(TreeItem item, bool checked);

 private:
  struct Node {
    QString text;
    QString toolTip;
    TreeItem parent = 0;
    int row = 0;  // place among its parent's children
    std::vector<TreeItem> children;
    Qt::CheckState check = Qt::Unchecked;
    bool deleted = false;
  };
  const Node* NodeAt(TreeItem item) const {
    return item == 0 || item > nodes_.size() ? nullptr : &nodes_[item - 1];
  }
  std::vector<Node> nodes_;  // by engine tree item - 1
  std::vector<TreeItem> top_;
  QIcon folderIcon_;
};

// Sorting by a column header; folders stay ahead of files in either order.
class FileListProxy : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// The window shown while the list is populated: a marquee bar, three running dots and Cancel.
class CPopulate : public QDialog {
  Q_OBJECT
 public:
  explicit CPopulate(QWidget* parent);
  void Start();
  void Finish();

 signals:
  void cancelled();

 protected:
  void reject() override {}  // Escape does not close it

 private:
  QTimer dots_;
  int tick_ = 0;
  std::array<QLabel*, 3> dotLabels_{};
};

// The window shown while a found file is extracted for opening: its name and size, the bytes
// copied, and Stop.
class COpenSingleFile : public QDialog {
  Q_OBJECT
 public:
  COpenSingleFile(QWidget* parent, const QString& name, quint64 size);
  void Progress(quint64 written, quint64 size);

 signals:
  void stopRequested();

 protected:
  void reject() override {}

 private:
  QLabel* counter_;
  QProgressBar* bar_;
};

class ResultBrowser : public QObject {
  Q_OBJECT
 public:
  ResultBrowser(CKestrelApp& app, QWidget* screen);
  ~ResultBrowser() override;

  // The widgets, placed by the screen.
  QTreeView* Tree() const { return tree_; }
  ResultTreeModel& TreeModel() { return treeModel_; }
  QWidget* ListPane() const { return listPane_; }
  QTreeView* List() const { return list_; }
  FileListModel& Model() { return model_; }

  // Shows the result tree of `session` (null: none). Shown again for the same session (a scan
  // arranged its findings anew, or ended), the tree keeps the expanded folders and the check
  // marks of the folders that are still there. While `scanRunning` nothing is listed.
  void SetSession(SearchSession* session, bool scanRunning = false);
  bool HasTree() const { return treeModel_.size() > 0; }
  void ClearList();
  // The rows the user selected, in list order; all rows when `all`.
  std::vector<ListSelectionRow> SelectedRows(bool all);

  bool Populating() const { return populate_.joinable(); }
  bool Opening() const { return open_.joinable(); }
  bool Busy() const { return Populating() || Opening(); }
  // The caption over the list: "( item )    N Files, M Folders".
  QString Caption() const;

  // Opens the first selected row: a folder row selects its folder, a file row is extracted into
  // the temporary folder (once) and handed to the desktop.
  void OpenSelected();
  // Removes the temporary copies made for opening.
  void RemoveOpenedCopies();

 signals:
  void populated();
  void opened(const QString& path);
  void saveTreeRequested();
  void saveRowsRequested(bool all);
  void busyChanged();

 private:
  struct Opened {
    QString path;
    std::uint64_t start = 0;
    std::uint64_t Cluster0Start = 0;
  };
  void RefreshTree();
  void Populate(const QModelIndex& index);
  void PopulateWork(TreeItem item, std::uint64_t generation, std::stop_token stop);
  void Deliver(std::uint64_t generation, std::vector<ListRow> rows);
  void PopulateEnded(std::uint64_t generation);
  void StopPopulating();
  void OpenFile(const ListRow& row);
  void OpenEnded(const QString& path);
  void CheckRequested(TreeItem item, bool checked);
  void UpdateCaption();
  void TreeMenu(const QPoint& at);
  void ListMenu(const QPoint& at);

  CKestrelApp& app_;
  QWidget* screen_;
  SearchSession* session_ = nullptr;
  bool scanRunning_ = false;
  bool syncing_ = false;
  QTreeView* tree_;
  ResultTreeModel treeModel_;
  QWidget* listPane_;
  QLabel* caption_;
  QTreeView* list_;
  FileListModel model_;
  FileListProxy proxy_;
  // Population.
  CPopulate* populateWindow_;
  std::jthread populate_;
  std::uint64_t generation_ = 0;
  // Batches of the running listing shown so far (the worker keeps a few ahead at most).
  std::mutex flowMutex_;
  std::condition_variable_any flow_;
  std::uint64_t delivered_ = 0;
  TreeItem lastPopulated_ = 0;
  // A folder chosen while another was being listed: it is listed when that listing has stopped.
  TreeItem pendingPopulate_ = 0;
  QString captionItem_;
  // Opening.
  std::jthread open_;
  QPointer<COpenSingleFile> openWindow_;
  std::unique_ptr<QtSaveObserver> openObserver_;
  std::unique_ptr<SaveDecisions> openDecisions_;
  std::unique_ptr<SavingRun> openRun_;
  std::vector<Opened> opened_;
};

}  // namespace orvanta::ui
