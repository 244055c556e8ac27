/*
 * Drives the results screen: a folder tree model copied from the session's ResultTree, a flat file
 * list model behind a sorting proxy, and ResultBrowser wiring both to their views. Choosing a
 * folder starts a worker thread that gathers sub-folder and file rows and queues them in batches
 * to the UI thread, where Deliver appends them; a generation number drops batches of a listing
 * that was replaced, and a sent/delivered count caps how many batches wait at once. Opening a file
 * runs a SavingRun on another worker that copies it into the temporary folder, then hands the copy
 * to the shell. Check marks go through the session's tree under its mutex and are copied back into
 * the model.
 */
#include "ui/ResultBrowser.h"

#include <QApplication>
#include <QDateTime>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "base/Text.h"
#include "fs/FatDirectory.h"
#include "fs/PartitionTable.h"
#include "scan/FileEnds.h"
#include "ui/CKestrelApp.h"
#include "ui/Notices.h"

namespace orvanta::ui {
namespace {

// Rows travel from the population worker in batches, at least this often.
constexpr std::size_t kBatchRows = 256;
// A smaller batch still goes out once this long has passed since the last one, so a slow folder
// shows rows as they come.
constexpr auto kBatchInterval = std::chrono::milliseconds(50);
// Batches sent and not yet shown: the worker waits beyond this, so the rows of a large folder
// reach the list a few batches per turn of the event loop instead of all in one turn.
constexpr std::uint64_t kBatchesInFlight = 2;
constexpr int kDotIntervalMs = 500;
// Longest folder name shown in the caption before it is cut.
constexpr int kCaptionCut = 50;
// Longest file name shown in the opening dialog before it is cut.
constexpr int kOpenNameCut = 45;
// The opening bar runs 0..1000, so it moves in thousandths of the file.
constexpr int kBarScale = 1000;

// Numbers the temporary copies of opened files for the whole program run.
std::atomic<std::uint32_t> tempFileNumber{0};

// Uses the explicit length, so the string need not be zero-terminated.
QString U16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The extension as written, dot included; empty without one.
QString RawExtension(const QString& name) {
  // The last dot decides: "a.b.txt" gives ".txt", "README" gives an empty string; trimming drops
  // trailing spaces.
  const qsizetype dot = name.lastIndexOf('.');
  return dot < 0 ? QString() : name.mid(dot).trimmed();
}

// Upper case, so ".jpg" and ".JPG" match the same table entry and share one cached icon.
QString Extension(const QString& name) {
  return RawExtension(name).toUpper();
}

// The answers of an opening run: it writes into the temporary folder under a name of its own,
// so there is nothing to ask.
class OpeningDecisions : public SaveDecisions {
 public:
  // Overwrite lets the copy replace whatever sits at the numbered temporary path.
  ReplaceReply AskReplace(const std::string&, const std::string&) override {
    return {.answer = ReplaceAnswer::Overwrite};
  }
  // A default long-path reply, and messages are dropped, so no dialog is ever raised from the
  // opening worker.
  LongPathReply AskLongPath(const std::string&) override { return {}; }
  void ShowMessage(MessageKind, const std::string&) override {}
};

}  // namespace

// A linear search over the table by upper-case extension. Examples: "a.c" gives "C++ file";
// "notes.xyz" falls through to "XYZ File"; a name without a dot gives "File".
QString FileTypeText(const QString& name) {
  const QString ext = Extension(name);
  if (ext.isEmpty()) return "File";
  struct Kind {
    std::initializer_list<const char*> extensions;
    const char* text;
  };
  static const Kind kinds[] = {
      {{".DOC", ".DOCX"}, "Microsoft Word File"},
      {{".PPT", ".PPTX", ".PPSX", ".PPS"}, "Microsoft Power Point File"},
      {{".XLS", ".XLSX"}, "Microsoft Excel File"},
      {{".ICO"}, "Icon file"},
      {{".PDF"}, "PDF file"},
      {{".EXE", ".BAT", ".COM"}, "Executable file"},
      {{".TTF", ".FON", ".FNT", ".OTF"}, "Font file"},
      {{".PS", ".AI", ".BMP", ".GIF", ".PNG", ".PSD", ".PSP", ".THM", ".TIF", ".TIFF", ".DRW",
        ".DXF", ".EPS", ".SVG", ".JPG", ".MNG", ".PCT", ".JPEG", ".JPE"},
       "Image File"},
      {{".ZIP", ".RAR", ".7Z", ".DEB", ".GZ", ".PKG", ".SEA", ".SIT", ".SITX"}, "Winzip File"},
      {{".HTM", ".ASP", ".ASPX", ".CSS", ".JS", ".JSP", ".PHP", ".XHTML"}, "Web file"},
      {{".CHM"}, "Help File"},
      {{".REG"}, "Registry file"},
      {{".WAV", ".AU", ".MP3", ".M4A", ".MID", ".MIDI", ".MPA", ".WMA", ".AMR", ".RA", ".RAM",
        ".M3U", ".IFF", ".AIF", ".AAC"},
       "Sound file"},
      {{".AVI", ".MOV", ".MKV", ".FLV", ".ASX", ".ASF", ".3GP", ".3G2", ".MP4", ".MPG", ".MPEG",
        ".SWF", ".VOB", ".WMV", ".QT", ".RM"},
       "Video File"},
      {{".CPP", ".C"}, "C++ file"},
      {{".BAK", ".BUP", ".GHO", ".OLD", ".ORI"}, "Backup File"},
      {{".VB"}, "Scripting File"},
      {{".LNK", ".SYS"}, "System File"},
      {{".ISO", ".VCD"}, "Disk File"},
      {{".MDBX", ".SQL", ".MDB", ".DB"}, "Database File"},
      {{".JAVA"}, "Java Source Code File"},
      {{".PIF"}, "Program Information File"},
      {{".TORRENT"}, "BitTorrent File"},
      {{".PL"}, "Perl Script File"},
      {{".TMP"}, "Temporary File"},
      {{".H"}, "Header file"},
      {{".MSI"}, "Windows Installer Package File"},
      {{".RTF"}, "Rich Text Format File"},
      {{".MSG"}, "Mail Message File"},
      {{".CSV"}, "Comma Separated Values File"},
      {{".DAT"}, "Data File"},
      {{".DLL"}, "Dynamic Link Library File"},
      {{".XML"}, "XML Document"},
      {{".WKS"}, "Microsoft Works Spreadsheet File"},
      {{".TXT", ".LOG"}, "Text file"},
      {{".VCF"}, "vCard File"},
      {{".CONTACT"}, "Contact File"}};
  for (const Kind& kind : kinds)
    for (const char* e : kind.extensions)
      if (ext == QLatin1String(e)) return kind.text;
  return ext.mid(1) + " File";
}

// Date with the month name in upper case and a 24-hour time; used for folders that have no stored
// date.
std::pair<QString, QString> NowText() {
  const QDateTime now = QDateTime::currentDateTime();
  return {now.toString("dd-MMM-yyyy").toUpper(), now.toString("HH:mm:ss")};
}

// ---- FileListModel ----

int FileListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has rows.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // Header texts follow the column order Name, Type, Size, Date, Time, Condition.
  static const char* headers[] = {"Name", "Type", "Size", "Date", "Time", "Condition"};
  return section >= 0 && section < ColumnCount ? QString(headers[section]) : QVariant();
}

// Icons are cached per upper-case extension, so each extension is looked up once. The MIME type is
// chosen from the name alone, without reading the file. The theme icon falls back to the generic
// icon of the type, then to the platform's plain file icon; names without an extension share the
// plain icon under the empty key.
QIcon FileListModel::IconFor(const QString& name) const {
  const QString ext = Extension(name);
  if (const auto it = icons_.constFind(ext); it != icons_.constEnd()) return *it;
  static const QFileIconProvider provider;
  QIcon icon;
  if (!ext.isEmpty()) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  }
  if (icon.isNull()) icon = provider.icon(QFileIconProvider::File);
  icons_.insert(ext, icon);
  return icon;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const ListRow& r = rows_[static_cast<std::size_t>(index.row())];
  const bool folder = r.row.folder;
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case Name:
          return r.name;
        case Type:
          return r.type;
        case Size:
          // Folders show a size of 0.
          return folder ? QString("0") : QString::number(r.row.file.size);
        case Date:
          return r.date;
        case Time:
          return r.time;
        case Condition:
          // A carved file: whether its format's end was found and checks out.
          if (!folder && r.row.file.carved)
            return QString::fromUtf8(EndCheckText(*r.row.file.carved).data());
          // Only deleted files show a condition; other files leave the column empty.
          return !folder && r.row.file.deleted
                     ? QString::fromUtf8(ConditionText(r.row.file.condition).data())
                     : QString();
        default:
          return {};
      }
    case Qt::DecorationRole:
      if (index.column() != Name) return {};
      if (folder) {
        static const QIcon folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
        return folderIcon;
      }
      return IconFor(r.name);
    case Qt::TextAlignmentRole:
      return index.column() == Size ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::ToolTipRole:
      return !folder && r.row.file.noData ? QString("[data not available]") : QVariant();
    case kSortRole:
      // Size sorts as a number so 9 comes before 10; every other column sorts by its display text,
      // compared without case by the proxy.
      return index.column() == Size ? QVariant(folder ? quint64{0} : r.row.file.size)
                                    : data(index, Qt::DisplayRole);
    case kFolderRole:
      return folder;
    default:
      return {};
  }
}

void FileListModel::Clear() {
  beginResetModel();
  rows_.clear();
  // The counters feed the caption and the folder's tooltip, so they restart with the rows.
  files_ = folders_ = notWhole_ = 0;
  worst_ = FileCondition::Whole;
  endResetModel();
}

// rows_ always holds all folder rows first, then all file rows, with folders_ marking the
// boundary. Example: with 3 folders and 10 files listed, a batch of 2 folders and 5 files inserts
// the folders at rows 3-4 and the files at rows 15-19. The two insertions are announced separately
// because they are separate ranges. Only deleted files that are not whole count towards notWhole_
// and the worst condition.
void FileListModel::Append(std::vector<ListRow> rows) {
  if (rows.empty()) return;
  // Folder rows go after the folder rows listed so far, file rows at the end.
  std::vector<ListRow> folders, files;
  for (ListRow& r : rows) (r.row.folder ? folders : files).push_back(std::move(r));
  if (!folders.empty()) {
    const int at = static_cast<int>(folders_);
    beginInsertRows({}, at, at + static_cast<int>(folders.size()) - 1);
    rows_.insert(rows_.begin() + at, std::make_move_iterator(folders.begin()),
                 std::make_move_iterator(folders.end()));
    folders_ += folders.size();
    endInsertRows();
  }
  if (!files.empty()) {
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at + static_cast<int>(files.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(files.begin()),
                 std::make_move_iterator(files.end()));
    files_ += files.size();
    for (const ListRow& r : files) {
      if (!r.row.file.deleted || r.row.file.condition == FileCondition::Whole) continue;
      ++notWhole_;
      worst_ = WorseCondition(worst_, r.row.file.condition);
    }
    endInsertRows();
  }
}

// Folders come before files in both directions: in descending order the proxy reverses the result,
// so answering with rightFolder there still puts folders on top. Within a kind, sizes compare as
// numbers and other columns as text without case.
bool FileListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const bool leftFolder = left.data(FileListModel::kFolderRole).toBool();
  const bool rightFolder = right.data(FileListModel::kFolderRole).toBool();
  if (leftFolder != rightFolder)
    return sortOrder() == Qt::AscendingOrder ? leftFolder : rightFolder;
  const QVariant a = left.data(FileListModel::kSortRole);
  const QVariant b = right.data(FileListModel::kSortRole);
  if (a.typeId() == QMetaType::ULongLong) return a.toULongLong() < b.toULongLong();
  return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive) < 0;
}

// ---- CPopulate ----

CPopulate::CPopulate(QWidget* parent) : QDialog(parent) {
  setObjectName("CPopulate");
  StyleDialog(*this);
  setWindowTitle("Populating List Items");
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel("Populating List Items\n\nIt may take a while, Please wait...", this);
  text->setObjectName("populateText");
  layout->addWidget(text);
  auto* bar = new QProgressBar(this);
  bar->setRange(0, 0);  // marquee
  bar->setTextVisible(false);
  layout->addWidget(bar);
  auto* row = new QHBoxLayout;
  for (QLabel*& dot : dotLabels_) {
    // Three dots, one shown at a time by the timer, as a sign that the listing is still running.
    dot = new QLabel(QString(QChar(0x25CF)), this);
    row->addWidget(dot);
  }
  row->addStretch();
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("cancel");
  row->addWidget(cancel);
  layout->addLayout(row);
  resize(360, sizeHint().height());
  dots_.setInterval(kDotIntervalMs);
  connect(&dots_, &QTimer::timeout, this, [this] {
    // After the first tick only the first dot shows, after the third the second, after the
    // fifth the third; after the sixth the count starts again.
    ++tick_;
    if (tick_ == 1 || tick_ == 3 || tick_ == 5)
      for (int i = 0; i < 3; ++i)
        dotLabels_[static_cast<std::size_t>(i)]->setVisible(i == tick_ / 2);
    if (tick_ >= 6) tick_ = 0;
  });
  // The dialog hides itself before announcing the cancel; ResultBrowser only asks the worker to
  // stop, and PopulateEnded cleans up once it has.
  connect(cancel, &QPushButton::clicked, this, [this] {
    Finish();
    emit cancelled();
  });
}

// Each start begins with only the first dot shown, and the dialog is centred over its parent
// before it shows.
void CPopulate::Start() {
  tick_ = 0;
  for (QLabel* dot : dotLabels_) dot->setVisible(dot == dotLabels_[0]);
  dots_.start();
  if (parentWidget() != nullptr) move(parentWidget()->geometry().center() - rect().center());
  show();
  raise();
}

void CPopulate::Finish() {
  dots_.stop();
  hide();
}

// ---- COpenSingleFile ----

COpenSingleFile::COpenSingleFile(QWidget* parent, const QString& name, quint64 size)
    : QDialog(parent) {
  setObjectName("COpenSingleFile");
  StyleDialog(*this);
  setWindowTitle("Opening File");
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  QString shown = name;
  // Example: a 60-character name ending in ".jpg" shows its first 45 characters followed by " . .
  // .jpg".
  if (shown.size() > kOpenNameCut) {
    shown = name.left(kOpenNameCut) + " . . ." + RawExtension(name).mid(1);
  }
  auto* fileName = new QLabel(shown, this);
  fileName->setObjectName("openFileName");
  QFont bold = fileName->font();
  bold.setBold(true);
  fileName->setFont(bold);
  layout->addWidget(fileName);
  layout->addWidget(new QLabel("Opening File : " + QString::fromStdString(FormatSize(size)), this));
  layout->addWidget(new QLabel("This may take a while, Please wait...", this));
  bar_ = new QProgressBar(this);
  bar_->setRange(0, kBarScale);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  auto* row = new QHBoxLayout;
  counter_ = new QLabel("0 / 0", this);
  counter_->setObjectName("openProgress");
  row->addWidget(counter_);
  row->addStretch();
  auto* stop = new QPushButton("Stop", this);
  stop->setObjectName("stop");
  row->addWidget(stop);
  layout->addLayout(row);
  resize(420, sizeHint().height());
  // The button disables itself so a second click does not repeat the request; the dialog stays
  // open until OpenEnded deletes it.
  connect(stop, &QPushButton::clicked, this, [this, stop] {
    stop->setEnabled(false);
    emit stopRequested();
  });
}

// Written is capped at the size, and a zero size shows a full bar. Example: 250 bytes of 1000 sets
// the bar to 250 of 1000.
void COpenSingleFile::Progress(quint64 written, quint64 size) {
  counter_->setText(QString::fromStdString(FormatSize(written)) + " / " +
                    QString::fromStdString(FormatSize(size)));
  bar_->setValue(size == 0 ? kBarScale
                           : static_cast<int>(std::min(written, size) * kBarScale / size));
}

// ---- ResultTreeModel ----

void ResultTreeModel::Reset(const FoundEntries& found) {
  beginResetModel();
  if (folderIcon_.isNull()) folderIcon_ = QFileIconProvider().icon(QFileIconProvider::Folder);
  const ResultTree& tree = found.tree;
  nodes_.assign(tree.size(), {});
  top_.clear();
  for (TreeItem id = 1; id <= tree.size(); ++id) {
    const ResultTree::Item& source = tree.At(id);
    Node& node = nodes_[id - 1];
    node.text = U16(source.text);
    node.parent = source.parent;
    node.children.assign(source.children.begin(), source.children.end());
    node.deleted = source.node && *source.node < found.folderNodes.nodes.size() &&
                   found.folderNodes.nodes[*source.node].deleted != 0;
    if (source.parent == 0) top_.push_back(id);
  }
  for (std::size_t i = 0; i < top_.size(); ++i) nodes_[top_[i] - 1].row = static_cast<int>(i);
  for (const Node& node : nodes_)
    for (std::size_t i = 0; i < node.children.size(); ++i)
      nodes_[node.children[i] - 1].row = static_cast<int>(i);
  endResetModel();
  SetChecks(tree);
}

void ResultTreeModel::Clear() {
  beginResetModel();
  nodes_.clear();
  top_.clear();
  endResetModel();
}

// Each index carries its TreeItem as the internal id, which parent, data and setData read back
// through ItemOf.
QModelIndex ResultTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const std::vector<TreeItem>* children = &top_;
  if (parent.isValid()) {
    const Node* node = NodeAt(ItemOf(parent));
    if (node == nullptr) return {};
    children = &node->children;
  }
  if (static_cast<std::size_t>(row) >= children->size()) return {};
  return createIndex(row, 0, static_cast<quintptr>((*children)[static_cast<std::size_t>(row)]));
}

QModelIndex ResultTreeModel::parent(const QModelIndex& child) const {
  const Node* node = NodeAt(ItemOf(child));
  // A top-level item has parent 0, and IndexOf(0) gives an invalid index, which Qt reads as the
  // root.
  return node == nullptr ? QModelIndex() : IndexOf(node->parent);
}

int ResultTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(top_.size());
  const Node* node = NodeAt(ItemOf(parent));
  return node == nullptr ? 0 : static_cast<int>(node->children.size());
}

int ResultTreeModel::columnCount(const QModelIndex&) const {
  return 1;
}

QVariant ResultTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
    return QString("Recovered Folders");
  return {};
}

Qt::ItemFlags ResultTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

QVariant ResultTreeModel::data(const QModelIndex& index, int role) const {
  const Node* node = NodeAt(ItemOf(index));
  if (node == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      return node->text;
    case Qt::DecorationRole:
      return folderIcon_;
    case Qt::ForegroundRole:
      return node->deleted ? QVariant(QColor(0xb0, 0x30, 0x30)) : QVariant();
    case Qt::CheckStateRole:
      return node->check;
    case Qt::ToolTipRole:
      return node->toolTip.isEmpty() ? QVariant() : QVariant(node->toolTip);
    case kItemRole:
      return QVariant::fromValue<quint32>(ItemOf(index));
    default:
      return {};
  }
}

// The check state is not stored here: the request goes to ResultBrowser, which changes the
// session's tree (where a mark can reach other folders) and copies every node's state back through
// SetChecks.
bool ResultTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  const TreeItem item = ItemOf(index);
  if (role != Qt::CheckStateRole || NodeAt(item) == nullptr) return false;
  emit checkRequested(item, value.toInt() != Qt::Unchecked);
  return true;
}

QModelIndex ResultTreeModel::IndexOf(TreeItem item) const {
  const Node* node = NodeAt(item);
  return node == nullptr ? QModelIndex() : createIndex(node->row, 0, static_cast<quintptr>(item));
}

// An invalid index, the root, maps to item 0.
TreeItem ResultTreeModel::ItemOf(const QModelIndex& index) {
  return index.isValid() ? static_cast<TreeItem>(index.internalId()) : 0;
}

// Builds the path from the item up through its parents: a folder "Docs" under "Root" gives
// "Root/Docs/", the same form RefreshTree builds when it restores the view state.
QString ResultTreeModel::PathOf(TreeItem item) const {
  QString path;
  for (const Node* node = NodeAt(item); node != nullptr; node = NodeAt(node->parent))
    path.prepend(node->text + QChar('/'));
  return path;
}

void ResultTreeModel::SetText(TreeItem item, const QString& text) {
  // Ids outside 1..size are ignored.
  if (item == 0 || item > nodes_.size()) return;
  nodes_[item - 1].text = text;
  const QModelIndex index = IndexOf(item);
  emit dataChanged(index, index, {Qt::DisplayRole});
}

void ResultTreeModel::SetToolTip(TreeItem item, const QString& text) {
  if (item == 0 || item > nodes_.size()) return;
  nodes_[item - 1].toolTip = text;
  const QModelIndex index = IndexOf(item);
  emit dataChanged(index, index, {Qt::ToolTipRole});
}

void ResultTreeModel::SetChecks(const ResultTree& tree) {
  // One change notice per parent over the rows that changed: checking the top of 100,000
  // folders is one notice per folder with sub-folders, not one per folder.
  std::unordered_map<TreeItem, std::pair<int, int>> changed;  // parent -> first and last row
  // Only ids present in both the model and the tree are compared, in case the tree grew after the
  // last Reset.
  const TreeItem count = static_cast<TreeItem>(std::min(nodes_.size(), tree.size()));
  for (TreeItem id = 1; id <= count; ++id) {
    const CheckState state = tree.At(id).check;
    const Qt::CheckState check = state == CheckState::Checked            ? Qt::Checked
                                 : state == CheckState::PartiallyChecked ? Qt::PartiallyChecked
                                                                         : Qt::Unchecked;
    Node& node = nodes_[id - 1];
    if (node.check == check) continue;
    node.check = check;
    // The first change under a parent starts its range; later ones widen it. Example: rows 2 and 7
    // changing under one folder give one notice for rows 2..7, repainting the unchanged rows
    // between them too.
    auto& rows = changed.try_emplace(node.parent, node.row, node.row).first->second;
    rows.first = std::min(rows.first, node.row);
    rows.second = std::max(rows.second, node.row);
  }
  for (const auto& [parent, rows] : changed) {
    const QModelIndex under = IndexOf(parent);
    emit dataChanged(index(rows.first, 0, under), index(rows.second, 0, under),
                     {Qt::CheckStateRole});
  }
}

// ---- ResultBrowser ----

namespace {

// The file list view: Enter opens the current row.
class FileListView : public QTreeView {
 public:
  using QTreeView::QTreeView;
  // Set by ResultBrowser; while empty, Enter behaves as in a plain tree view.
  std::function<void()> open;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && open) {
      open();
      return;
    }
    QTreeView::keyPressEvent(event);
  }
};

}  // namespace

ResultBrowser::ResultBrowser(CKestrelApp& app, QWidget* screen)
    : QObject(screen), app_(app), screen_(screen) {
  setObjectName("resultBrowser");
  tree_ = new QTreeView(screen);
  tree_->setObjectName("resultTree");
  tree_->setAccessibleName("CTreeClass");
  tree_->setUniformRowHeights(true);  // a tree of 100,000 folders lays out without measuring rows
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setModel(&treeModel_);

  listPane_ = new QWidget(screen);
  auto* layout = new QVBoxLayout(listPane_);
  layout->setContentsMargins(0, 0, 0, 0);
  caption_ = new QLabel(listPane_);
  caption_->setObjectName("listCaption");
  layout->addWidget(caption_);
  auto* view = new FileListView(listPane_);
  list_ = view;
  list_->setObjectName("fileList");
  list_->setAccessibleName("CColorListCtrl");
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);  // a folder of 100,000 files scrolls without measuring rows
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  proxy_.setSourceModel(&model_);
  proxy_.setSortRole(FileListModel::kSortRole);
  list_->setModel(&proxy_);
  // No sort column at first: rows show in the order they arrive until a header is clicked.
  list_->header()->setSortIndicator(-1, Qt::AscendingOrder);
  list_->setSortingEnabled(true);
  // Room for common type texts, sizes, dates and conditions; the name takes what is left (at the
  // screen's first size it would otherwise get under 100 px and cut most names).
  // The date column fits the widest date text ("28-DEC-2026") in the list's own font.
  const int dateWidth = list_->fontMetrics().horizontalAdvance(QStringLiteral("28-DEC-2026")) + 16;
  // Widths in column order Name, Type, Size, Date, Time, Condition; Name then stretches over what
  // is left.
  const int widths[] = {220, 80, 60, std::max(85, dateWidth), 65, 115};
  list_->header()->setStretchLastSection(false);
  for (int c = 0; c < FileListModel::ColumnCount; ++c) list_->header()->resizeSection(c, widths[c]);
  list_->header()->setSectionResizeMode(FileListModel::Name, QHeaderView::Stretch);
  list_->header()->setMinimumSectionSize(60);
  layout->addWidget(list_, 1);
  view->open = [this] { OpenSelected(); };

  populateWindow_ = new CPopulate(screen);
  // Cancelling only asks the worker to stop; its queued PopulateEnded finishes the rest.
  connect(populateWindow_, &CPopulate::cancelled, this, [this] {
    if (populate_.joinable()) populate_.request_stop();
  });

  connect(&treeModel_, &ResultTreeModel::checkRequested, this, &ResultBrowser::CheckRequested);
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { Populate(current); });
  connect(tree_, &QTreeView::customContextMenuRequested, this, &ResultBrowser::TreeMenu);
  connect(list_, &QTreeView::customContextMenuRequested, this, &ResultBrowser::ListMenu);
  // Rows with an empty type are not opened.
  connect(list_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid() &&
        !proxy_.data(proxy_.index(index.row(), FileListModel::Type)).toString().trimmed().isEmpty())
      OpenSelected();
  });
  // The caption follows the counts as batches arrive and when the list empties.
  connect(&model_, &QAbstractItemModel::rowsInserted, this, &ResultBrowser::UpdateCaption);
  connect(&model_, &QAbstractItemModel::modelReset, this, &ResultBrowser::UpdateCaption);
}

// The listing worker is stopped and joined, a running opening is told to stop and joined, so
// neither worker outlives the members it uses; then the temporary copies are deleted.
ResultBrowser::~ResultBrowser() {
  StopPopulating();
  if (openRun_) {
    openRun_->AbortFlag = true;
    openRun_->SkipFlag = true;
  }
  if (open_.joinable()) open_.join();
  RemoveOpenedCopies();
}

// Clearing pendingPopulate_ first keeps a later PopulateEnded from starting another listing. The
// join blocks the UI thread until the worker sees the stop; its wait on the batch limit ends on
// the stop request, so it cannot wait for a Deliver that cannot run meanwhile.
void ResultBrowser::StopPopulating() {
  pendingPopulate_ = 0;
  if (!populate_.joinable()) return;
  populate_.request_stop();
  populate_.join();
  populate_ = {};
}

void ResultBrowser::SetSession(SearchSession* session, bool scanRunning) {
  StopPopulating();
  if (session != session_) {
    session_ = session;
    lastPopulated_ = 0;
    ClearList();
    // syncing_ keeps the selection change caused by clearing the tree from starting a listing.
    syncing_ = true;
    treeModel_.Clear();
    syncing_ = false;
  }
  scanRunning_ = scanRunning;
  RefreshTree();
}

void ResultBrowser::ClearList() {
  // A new generation makes every batch still queued for the old list drop itself in Deliver.
  ++generation_;
  model_.Clear();
  captionItem_.clear();
  UpdateCaption();
}

// Reset loses which folders were open, checked and current, so these are saved first as paths of
// names and matched to the new items afterwards. Only items that are open, checked or current get
// a path built, which keeps a large tree cheap to scan.
void ResultBrowser::RefreshTree() {
  // What the user opened and checked is kept by the folders' paths of names.
  QSet<QString> expanded;
  QSet<QString> checked;
  QString current;
  const bool hadTree = HasTree();
  const TreeItem currentItem = ResultTreeModel::ItemOf(tree_->currentIndex());
  for (TreeItem id = 1; id <= treeModel_.size(); ++id) {
    const QModelIndex index = treeModel_.IndexOf(id);
    const bool open = tree_->isExpanded(index);
    const bool marked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    if (!open && !marked && id != currentItem) continue;
    const QString path = treeModel_.PathOf(id);
    if (open) expanded.insert(path);
    if (marked) checked.insert(path);
    if (id == currentItem) current = path;
  }

  syncing_ = true;
  if (session_ == nullptr) {
    treeModel_.Clear();
    syncing_ = false;
    return;
  }
  TreeItem select = 0;
  {
    // The session's tree is read and its check marks changed under foundMutex, which the other
    // users of the found entries also take.
    const std::scoped_lock lock(session_->foundMutex);
    FoundEntries& found = session_->found;
    treeModel_.Reset(found);
    if (hadTree && (!expanded.isEmpty() || !checked.isEmpty() || !current.isEmpty())) {
      ResultTree& tree = found.tree;
      // A parent comes before its children, so each path grows from its parent's.
      std::vector<QString> paths(treeModel_.size() + 1);
      for (TreeItem id = 1; id <= treeModel_.size(); ++id) {
        const QModelIndex index = treeModel_.IndexOf(id);
        QString& path = paths[id];
        // paths[0] stays empty, so a top-level item's path is just its own name followed by "/".
        path = paths[ResultTreeModel::ItemOf(index.parent())] + index.data().toString() + '/';
        // A check mark the user gave a folder that is still there goes back into the tree.
        if (checked.contains(path) && tree.At(id).check == CheckState::Unchecked)
          tree.SetCheck(id, true);
        if (expanded.contains(path)) tree_->expand(index);
        if (path == current) select = id;
      }
      treeModel_.SetChecks(tree);
    }
  }
  syncing_ = false;
  // A first tree opens its top item.
  if (!hadTree && HasTree()) tree_->expand(treeModel_.IndexOf(1));
  if (scanRunning_) return;  // nothing is listed while the scan runs
  // With nothing to restore, the first item is chosen.
  if (select == 0 && HasTree()) select = 1;
  if (select != 0) {
    // Zero keeps Populate from skipping the first item as already listed.
    lastPopulated_ = 0;
    tree_->setCurrentIndex(treeModel_.IndexOf(select));
  }
}

void ResultBrowser::CheckRequested(TreeItem item, bool checked) {
  // Check requests made while the model is being rebuilt are ignored.
  if (syncing_ || session_ == nullptr) return;
  const std::scoped_lock lock(session_->foundMutex);
  session_->found.tree.SetCheck(item, checked);
  treeModel_.SetChecks(session_->found.tree);
}

// Example: "( Docs )    12 Files, 3 Folders"; a folder name of 50 or more characters shows its
// first 50 followed by "...".
QString ResultBrowser::Caption() const {
  QString text = QString("%1 Files, %2 Folders").arg(model_.Files()).arg(model_.Folders());
  if (captionItem_.isEmpty()) return text;
  const QString item =
      captionItem_.size() >= kCaptionCut ? captionItem_.left(kCaptionCut) + "..." : captionItem_;
  return "( " + item + " )    " + text;
}

void ResultBrowser::UpdateCaption() {
  caption_->setText(session_ == nullptr ? QString() : Caption());
}

void ResultBrowser::Populate(const QModelIndex& index) {
  if (!index.isValid() || session_ == nullptr || syncing_) return;
  if (scanRunning_) {
    tree_->setCurrentIndex({});  // nothing is listed while the scan runs
    return;
  }
  const TreeItem id = ResultTreeModel::ItemOf(index);
  if (Populating()) {
    // The folder chosen last is the one listed: the running listing stops, this one follows.
    pendingPopulate_ = id;
    populate_.request_stop();
    return;
  }
  // Only the first item is skipped when chosen again; any other folder is listed anew each time.
  if (id == session_->found.tree.FirstItem() && lastPopulated_ == id) return;
  lastPopulated_ = id;
  StopPopulating();
  ClearList();
  captionItem_ = index.data().toString();
  UpdateCaption();
  populateWindow_->Start();
  // The worker gets the current generation, so its queued calls can tell whether the list is still
  // theirs.
  const std::uint64_t generation = generation_;
  {
    const std::scoped_lock lock(flowMutex_);
    // delivered_ is reset under the lock, and the new worker counts its sent batches from 0.
    delivered_ = 0;
  }
  populate_ = std::jthread(
      [this, id, generation](std::stop_token stop) { PopulateWork(id, generation, stop); });
  emit busyChanged();
}

void ResultBrowser::PopulateWork(TreeItem id, std::uint64_t generation, std::stop_token stop) {
  std::vector<ListRow> batch;
  auto lastSent = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  // Sends a batch once it is full or old enough, or at once when forced. With two batches shown
  // late, a third waits until Deliver has shown one. A stop request ends the wait, and the batch
  // is then dropped.
  const auto send = [&](bool force) {
    if (batch.empty()) return;
    if (!force && batch.size() < kBatchRows &&
        std::chrono::steady_clock::now() - lastSent < kBatchInterval)
      return;
    {
      std::unique_lock lock(flowMutex_);
      if (!flow_.wait(lock, stop, [&] { return sent - delivered_ < kBatchesInFlight; })) return;
    }
    ++sent;
    // The rows move into the queued call; clearing afterwards leaves batch empty for the next
    // rows.
    QMetaObject::invokeMethod(
        this,
        [this, generation, rows = std::move(batch)]() mutable {
          Deliver(generation, std::move(rows));
        },
        Qt::QueuedConnection);
    batch.clear();
    lastSent = std::chrono::steady_clock::now();
  };
  try {
    SearchSession& session = *session_;
    const ResultTree& tree = session.found.tree;
    const FsKind fs = session.partition.fs;
    const bool ntfs = fs == FsKind::Ntfs;
    // FAT: the sub-folders take the names the folder's own entries give them, once per folder.
    if (const ResultTree::Item& folder = tree.At(id); folder.node) {
      std::vector<std::pair<TreeItem, QString>> names;
      for (TreeItem item : RefreshSubfolderNames(session, *folder.node, stop))
        names.emplace_back(item, U16(tree.At(item).text));
      if (!names.empty())
        QMetaObject::invokeMethod(
            this,
            [this, generation, names] {
              if (generation != generation_) return;
              for (const auto& [item, name] : names) treeModel_.SetText(item, name);
            },
            Qt::QueuedConnection);
    }
    // Sub-folder rows, from the tree in memory.
    for (TreeItem child : tree.Children(id)) {
      if (stop.stop_requested()) break;
      const ResultTree::Item& entry = tree.At(child);
      ListRow row{
          .row = {.folder = true, .item = child}, .name = U16(entry.text), .type = "FOLDER"};
      if (entry.node) {
        const FolderNode& node = session.found.folderNodes.nodes[*entry.node];
        row.row.Cluster0Start = node.Cluster0Start;
        // Carved files' folders have no date; lost folders show the current date, with the time
        // only for NTFS; other folders show their stored FAT date and time.
        if (node.Cluster0Start == kCarvedFolderCluster0Start) {
          // Carved files' folders have no date.
        } else if (node.self == kLostFolderSelf) {
          std::tie(row.date, row.time) = NowText();
          if (!ntfs) row.time.clear();
        } else {  // NTFS folders too keep their time as a local FAT date and time
          row.date = QString::fromStdString(FatDateText(static_cast<std::uint16_t>(node.date)));
          row.time = QString::fromStdString(FatTimeText(static_cast<std::uint16_t>(node.time)));
        }
      }
      batch.push_back(std::move(row));
      send(false);
    }
    send(true);  // the folder rows show before the medium is read
    // File rows: the folder's own, or for "Root" the root directory of every file system found.
    std::vector<std::uint64_t> systems;  // Cluster0Start of each listing
    // A selected folder with a node is listed by its own key in its own file system. The root of a
    // FAT16/32 drive with several file systems found by Deep Search lists the root of each FAT
    // one. Otherwise there is one listing with Cluster0Start 0.
    std::uint64_t key = RootFolderKey(fs);
    const ResultTree::Item& selected = tree.At(id);
    if (selected.node) {
      const FolderNode& node = session.found.folderNodes.nodes[*selected.node];
      key = node.self;
      systems.push_back(node.Cluster0Start);
    } else if (IsFat1632(fs) && session.deep.fileSystems.size() > 1) {
      // Only Deep Search finds several file systems.
      for (const DeepFileSystem& system : session.deep.fileSystems)
        if (IsFat1632(system.PartType)) systems.push_back(system.Cluster0Start);
    }
    if (systems.empty()) systems.push_back(0);
    for (std::uint64_t cluster0 : systems) {
      if (stop.stop_requested()) break;
      for (FoundFile& file : ListFolderFiles(session, key, stop, cluster0)) {
        ListRow row{.name = U16(file.name), .type = FileTypeText(U16(file.name))};
        if (!file.carved) {  // a carved file has no date
          row.date = QString::fromStdString(FatDateText(file.date));
          row.time = QString::fromStdString(FatTimeText(file.time));
        }
        row.row = {.file = std::move(file), .Cluster0Start = cluster0};
        batch.push_back(std::move(row));
        send(false);
      }
    }
  } catch (const std::exception& e) {
    // After an error the rows gathered so far are still sent and PopulateEnded is still queued, so
    // the dialog closes.
    app_.ReportError("13A", "TL", std::string("Populate select item: ") + e.what());
  }
  send(true);
  QMetaObject::invokeMethod(
      this, [this, generation] { PopulateEnded(generation); }, Qt::QueuedConnection);
}

// Each delivery counts against the limit and wakes the worker so it can send its next batch.
void ResultBrowser::Deliver(std::uint64_t generation, std::vector<ListRow> rows) {
  if (generation != generation_) return;
  model_.Append(std::move(rows));
  {
    const std::scoped_lock lock(flowMutex_);
    ++delivered_;
  }
  flow_.notify_all();
}

void ResultBrowser::PopulateEnded(std::uint64_t generation) {
  // The worker has queued this call as its last step, so the join returns as soon as its thread
  // ends.
  if (populate_.joinable()) populate_.join();
  populate_ = {};
  populateWindow_->Finish();
  // A listing cut short for another folder tells nothing about its own.
  const TreeItem next = std::exchange(pendingPopulate_, 0);
  // Only a listing that finished for the folder still shown updates that folder: its file count is
  // raised to the number listed, and its tooltip reads, for example, "3 of 40 files not whole
  // (worst: …)", or is cleared when every file is whole.
  if (next == 0 && generation == generation_ && session_ != nullptr && lastPopulated_ != 0) {
    if (FolderNode* node = session_->found.NodeOf(lastPopulated_);
        node != nullptr && model_.Files() > node->File_Count)
      node->File_Count = model_.Files();
    // The tree says of a listed folder how many of its files are not whole.
    treeModel_.SetToolTip(lastPopulated_,
                          model_.NotWhole() == 0
                              ? QString()
                              : QString("%1 of %2 files not whole (worst: %3)")
                                    .arg(model_.NotWhole())
                                    .arg(model_.Files())
                                    .arg(QString::fromUtf8(ConditionText(model_.Worst()).data())));
  }
  UpdateCaption();
  // A folder chosen while listing is listed now if it is still the current one; busyChanged then
  // comes from that listing.
  if (next != 0) {
    if (const QModelIndex index = treeModel_.IndexOf(next);
        index.isValid() && index == tree_->currentIndex()) {
      lastPopulated_ = 0;
      Populate(index);
      return;
    }
  }
  emit busyChanged();
  emit populated();
}

// With all set, every row is selected first. Proxy rows are sorted, so the rows come in the order
// shown, then mapped to the model's rows.
std::vector<ListSelectionRow> ResultBrowser::SelectedRows(bool all) {
  if (all) list_->selectAll();
  std::vector<int> rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows())
    rows.push_back(index.row());
  std::ranges::sort(rows);  // in the order the list shows them
  std::vector<ListSelectionRow> chosen;
  for (int row : rows)
    chosen.push_back(model_.Row(proxy_.mapToSource(proxy_.index(row, 0)).row()).row);
  return chosen;
}

void ResultBrowser::TreeMenu(const QPoint& at) {
  // The right click has just chosen the folder, so its listing has begun: the menu still opens,
  // and saving says so if the listing is still running when Save is chosen.
  if (session_ == nullptr || scanRunning_ || Opening() ||
      treeModel_.rowCount(treeModel_.IndexOf(1)) == 0)
    return;
  QMenu menu(tree_);
  QAction* save = menu.addAction("Save");
  // Save is the menu's only action; the screen answers saveTreeRequested.
  if (menu.exec(tree_->viewport()->mapToGlobal(at)) == save) emit saveTreeRequested();
}

void ResultBrowser::ListMenu(const QPoint& at) {
  // No menu opens while the browser is busy or nothing is selected.
  if (session_ == nullptr || Busy() || !list_->selectionModel()->hasSelection()) return;
  QMenu menu(list_);
  menu.setObjectName("listMenu");
  QAction* open = menu.addAction("Open");
  menu.addSeparator();
  QAction* save = menu.addAction("Save");
  QAction* saveAll = menu.addAction("Save All");
  QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(at));
  if (chosen == open) OpenSelected();
  if (chosen == save) emit saveRowsRequested(false);
  if (chosen == saveAll) emit saveRowsRequested(true);
}

// The current row is opened if it is selected, otherwise the first selected one. A folder row
// selects its tree item, which lists that folder; rows with an empty type do nothing.
void ResultBrowser::OpenSelected() {
  if (session_ == nullptr || Busy()) return;
  const QModelIndexList selected = list_->selectionModel()->selectedRows();
  QModelIndex first = list_->currentIndex();
  if (!selected.contains(first.siblingAtColumn(0)))
    first = selected.isEmpty() ? QModelIndex() : selected.front();
  if (!first.isValid()) return;
  const ListRow& row = model_.Row(proxy_.mapToSource(first).row());
  if (row.type.trimmed().isEmpty()) return;
  if (row.row.folder) {
    if (const QModelIndex index = treeModel_.IndexOf(row.row.item); index.isValid())
      tree_->setCurrentIndex(index);
    return;
  }
  OpenFile(row);
}

// Nothing opens when the volume has no sectors-per-cluster value, is not NTFS and Deep Search
// found no file system. A file is known by its start and its file system's Cluster0Start. An
// earlier copy at least as large as the file opens again at once; a shorter one is deleted and
// copied anew to the same path. A new copy gets a numbered name with the original extension, so
// the shell picks a program by type: "report.pdf" with counter 3 becomes "OVTC3.pdf".
void ResultBrowser::OpenFile(const ListRow& row) {
  const FoundFile& file = row.row.file;
  if (session_->volume.params.SPC == 0 && session_->partition.fs != FsKind::Ntfs &&
      session_->deep.fileSystems.empty())
    return;
  // An earlier copy of the same file is used again when it is complete.
  const auto known = std::ranges::find_if(opened_, [&](const Opened& o) {
    return o.start == file.start && o.Cluster0Start == row.row.Cluster0Start;
  });
  QString path;
  if (known != opened_.end()) {
    path = known->path;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path.toStdString(), ec);
    if (!ec && size >= file.size) {
      app_.OpenInShell(path.toStdString());
      emit opened(path);
      return;
    }
    std::filesystem::remove(path.toStdString(), ec);
  } else {
    const QString ext = RawExtension(row.name).mid(1);
    const QString name =
        QString("OVTC%1").arg(tempFileNumber++) + (ext.isEmpty() ? QString() : "." + ext);
    path = QString::fromStdString((app_.TempFolder() / name.toStdString()).string());
    opened_.push_back({path, file.start, row.row.Cluster0Start});
  }

  // The dialog, observer, decisions and run are made fresh for each opening and released in
  // OpenEnded.
  openWindow_ = new COpenSingleFile(screen_, row.name, file.size);
  openWindow_->move(screen_->geometry().center() - openWindow_->rect().center());
  openObserver_ = std::make_unique<QtSaveObserver>();
  openDecisions_ = std::make_unique<OpeningDecisions>();
  openRun_ = std::make_unique<SavingRun>(*openDecisions_, openObserver_.get());
  openRun_->OpeningMode = true;
  connect(openObserver_.get(), &QtSaveObserver::fileProgress, openWindow_.data(),
          &COpenSingleFile::Progress);
  // Stop sets both flags on the run.
  connect(openWindow_.data(), &COpenSingleFile::stopRequested, this, [this] {
    openRun_->AbortFlag = true;
    openRun_->SkipFlag = true;
  });
  openWindow_->show();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const auto started = std::chrono::steady_clock::now();
  // The file is copied into the worker's lambda, so the list can be cleared while the copy runs.
  open_ = std::jthread([this, file, cluster0 = row.row.Cluster0Start, path, started] {
    try {
      SelectionSaver saver(*openRun_, *session_);
      saver.SaveFoundFile(file, path.toStdString(), cluster0, false);
    } catch (const std::exception& e) {
      app_.ReportError("6A", "OF",
                       std::string("Trying to open selected recovered file...: ") + e.what());
    }
    app_.TraceText(PassDuration(started, " [ File open ] :: "));
    // The end of the copy, stopped or not, is handed to the UI thread.
    QMetaObject::invokeMethod(
        this, [this, path] { OpenEnded(path); }, Qt::QueuedConnection);
  });
  emit busyChanged();
}

void ResultBrowser::OpenEnded(const QString& path) {
  // The worker is joined before the run, decisions and observer it used are released.
  if (open_.joinable()) open_.join();
  open_ = {};
  QApplication::restoreOverrideCursor();
  delete openWindow_.data();
  openRun_.reset();
  openDecisions_.reset();
  openObserver_.reset();
  emit busyChanged();
  // A stopped copy is still handed over; it is made again at the next opening.
  app_.OpenInShell(path.toStdString());
  emit opened(path);
}

// Removal errors are ignored, as a copy may already be gone or still be open in another program.
void ResultBrowser::RemoveOpenedCopies() {
  for (const Opened& o : opened_) {
    std::error_code ec;
    std::filesystem::remove(o.path.toStdString(), ec);
  }
  opened_.clear();
}

}  // namespace orvanta::ui
