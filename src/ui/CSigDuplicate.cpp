/*
 * Builds a carving search screen's file-type picker and its per-type results. EnterOptions fills a
 * checkable type list from the definitions folder into types_, OptionsReady copies the check marks
 * back into types_ and refuses when none are checked, PrepareSearch loads the checked types into
 * the job and creates one count row per type, and ShowFinished lists each recovered file and
 * raises its type's count. The job keeps a pointer to types_, so the destructor stops the worker
 * before types_ goes away. Double-clicking a file or a type row opens it, or its folder, in the
 * shell.
 */
#include "ui/CSigDuplicate.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/Notices.h"

namespace orvanta::ui {
namespace {

constexpr const char* kNoTypeChecked =
    "Please select at least one Extension type to continue recovery process.";
constexpr const char* kClearingText = "Clearing recovered file window...";
constexpr const char* kClearedNotice =
    "To maintain the speed of recovery, recovered file window is cleared after every 2000 files.";
// Every tenth recovered file is scrolled into view.
constexpr int kScrollEvery = 10;
constexpr int kLargeIcon = 48;

// Goes through QString::toStdString, so the path is built from the UTF-8 bytes of the text.
std::filesystem::path PathOf(const QString& text) {
  return std::filesystem::path(text.toStdString());
}

}  // namespace

CSigDuplicate::CSigDuplicate(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory, Mode mode,
                             QWidget* parent)
    : CCarveSearch(app, std::move(inventory), mode, parent) {
  setObjectName("CSigDuplicate");
  typeList_ = new QTreeWidget(this);
  typeList_->setObjectName("typeList");
  typeList_->setHeaderLabels({"Extension", "Description"});
  typeList_->setRootIsDecorated(false);
  typeList_->setAllColumnsShowFocus(true);
  typeList_->setColumnWidth(kExtension, 100);
  typeList_->setColumnWidth(kDescription, 240);
  // Inserted at positions 0 and 1, so the type list and its buttons come before anything already
  // in the options layout.
  OptionsLayout()->insertWidget(0, typeList_, 1);
  typeButtons_ = new QWidget(this);
  auto* buttons = new QHBoxLayout(typeButtons_);
  buttons->setContentsMargins(0, 0, 0, 0);
  auto* checkAll = NamedButton("Check All", typeButtons_, "checkAll", kButtonWidth);
  auto* uncheckAll = NamedButton("Uncheck All", typeButtons_, "uncheckAll", kButtonWidth);
  buttons->addWidget(checkAll);
  buttons->addWidget(uncheckAll);
  buttons->addStretch();
  OptionsLayout()->insertWidget(1, typeButtons_);
  connect(checkAll, &QPushButton::clicked, this, [this] { CheckAll(true); });
  connect(uncheckAll, &QPushButton::clicked, this, [this] { CheckAll(false); });

  // The count table gets one share of the extra width and the recovered-file icons three.
  auto* split = new QSplitter(this);
  perType_ = new QTreeWidget(split);
  perType_->setObjectName("perTypeList");
  perType_->setHeaderLabels({"File Types", "Files Found", ""});
  perType_->setRootIsDecorated(false);
  perType_->setColumnWidth(kFileTypes, 90);
  perType_->setColumnWidth(kFilesFound, 90);
  perType_->setColumnWidth(kFoundMarker, 30);
  perType_->setMinimumWidth(240);
  perType_->headerItem()->setTextAlignment(kFilesFound, Qt::AlignCenter);
  recovered_ = new QListWidget(split);
  recovered_->setObjectName("recoveredFiles");
  recovered_->setViewMode(QListView::IconMode);
  recovered_->setIconSize(QSize(kLargeIcon, kLargeIcon));
  // The grid cell is larger than the icon, which leaves room for the word-wrapped file name under
  // it.
  recovered_->setGridSize(QSize(kLargeIcon + 72, kLargeIcon + 36));
  recovered_->setMovement(QListView::Static);
  recovered_->setResizeMode(QListView::Adjust);
  recovered_->setUniformItemSizes(true);
  recovered_->setWordWrap(true);
  split->addWidget(perType_);
  split->addWidget(recovered_);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 3);
  ResultsLayout()->addWidget(split);
  // Opens the file whose path ShowFinished stored under kPathRole.
  connect(recovered_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    app_.OpenInShell(PathOf(item->data(kPathRole).toString()));
  });
  connect(perType_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* row) { OpenTypeFolder(row); });
}

CSigDuplicate::~CSigDuplicate() {
  StopWorker();  // the worker reads types_ for the Thorough pass
}

// Only the check boxes change here; types_ takes them over in OptionsReady.
void CSigDuplicate::CheckAll(bool checked) {
  for (int i = 0; i < typeList_->topLevelItemCount(); ++i)
    typeList_->topLevelItem(i)->setCheckState(kExtension, checked ? Qt::Checked : Qt::Unchecked);
}

// Each error from FillTypeList is shown as a message and the list is still filled with what
// loaded, so this always returns true. The tree rows are created from types_ after Sort, in the
// same order, which OptionsReady relies on when it copies checks by index.
bool CSigDuplicate::EnterOptions() {
  types_ = {};
  typeList_->clear();
  const SignatureFileSet files = SignatureFiles(carveMode_);
  const std::filesystem::path folder = app_.DefinitionsFolder();
  for (const Error& error : FillTypeList(folder / files.general, folder / files.advance, types_))
    app_.prompter().Message(QString::fromStdString(error.what));
  types_.Sort();
  for (const TypeListRow& row : types_.Rows()) {
    auto* item = new QTreeWidgetItem(
        typeList_, {QString::fromStdString(row.label), QString::fromStdString(row.description)});
    item->setCheckState(kExtension, row.checked ? Qt::Checked : Qt::Unchecked);
  }
  return true;
}

void CSigDuplicate::LeaveOptions() {
  typeList_->clear();
  types_ = {};
}

// Copies every row's check into types_ by index, even after a checked one is found; with none
// checked the user is told and false keeps the screen on the options.
bool CSigDuplicate::OptionsReady() {
  bool any = false;
  for (int i = 0; i < typeList_->topLevelItemCount(); ++i) {
    const bool checked = typeList_->topLevelItem(i)->checkState(kExtension) == Qt::Checked;
    types_.Rows()[static_cast<std::size_t>(i)].checked = checked;
    any = any || checked;
  }
  if (!any) app_.prompter().Message(kNoTypeChecked);
  return any;
}

// LoadCheckedTypes reads the general file using the checked rows of types_ and fills
// job.passTypes; its error text becomes the failure. job.typeList points at types_, so types_ must
// stay unchanged and alive while the worker runs. Each row from naming gets a count row starting
// at "0".
std::expected<void, QString> CSigDuplicate::PrepareSearch(CarveJob& job, CarveNaming& naming) {
  const SignatureFileSet files = SignatureFiles(carveMode_);
  const std::filesystem::path folder = app_.DefinitionsFolder();
  if (auto loaded = LoadCheckedTypes(folder / files.general, types_, job.passTypes); !loaded)
    return std::unexpected(QString::fromStdString(loaded.error().what));
  naming.BuildCheckedRows(types_);
  job.typeList = &types_;
  job.advanceFile = folder / files.advance;
  const QFileIconProvider icons;
  for (const CarveTypeRow& type : naming.Rows()) {
    const QString label = QString::fromStdString(type.label);
    auto* row = new QTreeWidgetItem(perType_, {label, "0", ""});
    // The icon is looked up for a made-up file name with the type's label as extension, e.g. label
    // "mp4" asks for "Sample.mp4".
    const QIcon icon = icons.icon(QFileInfo("Sample." + label));
    // Desktops without an icon theme have no icon for the type: the plain file icon stands in.
    row->setIcon(kFileTypes,
                 icon.pixmap(16).isNull() ? style()->standardIcon(QStyle::SP_FileIcon) : icon);
    row->setTextAlignment(kFilesFound, Qt::AlignCenter);
  }
  return {};
}

void CSigDuplicate::ClearResults() {
  perType_->clear();
  recovered_->clear();
  // Restarts the every-tenth scroll count for the next search.
  inserted_ = 0;
}

// Linear, case-insensitive scan that returns the first matching row, or nullptr when no row has
// that label.
QTreeWidgetItem* CSigDuplicate::RowOf(const QString& label) const {
  for (int i = 0; i < perType_->topLevelItemCount(); ++i)
    if (perType_->topLevelItem(i)->text(kFileTypes).compare(label, Qt::CaseInsensitive) == 0)
      return perType_->topLevelItem(i);
  return nullptr;
}

void CSigDuplicate::ShowFinished(const QString& fileName, const QString& path, const QString& label,
                                 bool) {
  // The list is emptied before the new file is added once it holds kClearAfter items; the count
  // table is kept.
  if (recovered_->count() >= carve_texts::kClearAfter) {
    ShowClearing(kClearingText, kClearedNotice);
    recovered_->clear();
  }
  QIcon icon;
  if (QTreeWidgetItem* row = RowOf(label)) {
    // The count is kept only as the cell's text: "4" becomes 5. The row also remembers the latest
    // file's path for OpenTypeFolder, and its first file adds the found marker.
    const int found = row->text(kFilesFound).toInt() + 1;
    row->setText(kFilesFound, QString::number(found));
    row->setData(kFileTypes, kPathRole, path);
    if (found == 1) row->setIcon(kFoundMarker, style()->standardIcon(QStyle::SP_DialogApplyButton));
    icon = row->icon(kFileTypes);
  }
  // A label without a count row still lists the file, with an empty icon.
  auto* item = new QListWidgetItem(icon, fileName, recovered_);
  item->setData(kPathRole, path);
  item->setToolTip(path);
  // inserted_ is not reset by the clearing above, so scrolling stays on the 10th, 20th, 30th file
  // and so on.
  if (++inserted_ % kScrollEvery == 0) recovered_->scrollToItem(item);
}

void CSigDuplicate::OpenTypeFolder(QTreeWidgetItem* row) {
  const QString path = row->data(kFileTypes, kPathRole).toString();
  if (path.isEmpty()) return;
  const std::filesystem::path folder = PathOf(path).parent_path();
  app_.OpenInShell(folder);
  // The Thorough pass's folder of the type: its General folder holds the first pass's files.
  if (Running() || folder.parent_path().filename() != kThoroughPassFolder) return;
  const std::filesystem::path general =
      folder.parent_path().parent_path() / kGeneralPassFolder / folder.filename();
  // The error_code form turns a missing or unreadable folder into false instead of an exception.
  std::error_code ec;
  if (std::filesystem::is_directory(general, ec)) app_.OpenInShell(general);
}

}  // namespace orvanta::ui
