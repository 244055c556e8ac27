/*
 * Builds the modal dialogs of a saving run and of leaving a search screen. Each is a QDialog whose
 * buttons end it through accept, reject or done, and the caller reads the answer afterwards
 * through getters such as Destination, Reply or OpenFolder. CSaveBrowse and CDest_Path_Too_Long
 * open folder choosers through a Prompter they hold by reference. CTotFileSize only reads two
 * atomic counters owned by its creator and redraws them from a timer. The anonymous-namespace
 * helpers build word-wrapped labels and named command links, and BreakablePath prepares long paths
 * for wrapping labels.
 */
#include "ui/SavingDialogs.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCommandLinkButton>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/BuildSettings.h"
#include "ui/Notices.h"
#include "ui/Prompter.h"

namespace orvanta::ui {
namespace {

// The dot timer fires twice a second, so one full cycle of kDotTicks ticks lasts three seconds.
constexpr int kDotIntervalMs = 500;
constexpr int kDotTicks = 6;  // 0..5: the first dot at 0, the second at 3, the third at 5
// BreakablePath returns paths up to this many characters unchanged.
constexpr int kPathBreakLength = 70;

// Every label made here wraps words, so a long message makes the dialog taller rather than wider.
QLabel* Wrapped(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

// The object name lets other code find the link by name rather than by its visible text.
QCommandLinkButton* Link(const QString& text, const QString& note, const QString& name,
                         QWidget* parent) {
  auto* link = new QCommandLinkButton(text, note, parent);
  link->setObjectName(name);
  return link;
}

}  // namespace

QString BreakablePath(const QString& path) {
  // A path of exactly 70 characters is still returned as is. At 71 characters, every '/' gains a
  // following zero-width space, so a path with five separators grows by five characters.
  // Backslashes are left alone.
  if (path.size() <= kPathBreakLength) return path;
  QString out = path;
  // A zero-width space after each separator lets the label wrap there and copies as the path.
  out.replace('/', QStringLiteral("/\u200B"));
  return out;
}

// The Prompter is held by reference for the Browse button, so it must outlive the dialog.
CSaveBrowse::CSaveBrowse(Prompter& prompter, const QString& initial, QWidget* parent)
    : QDialog(parent), prompter_(prompter) {
  setObjectName("CSaveBrowse");
  StyleDialog(*this);
  setWindowTitle("Select Destination");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      Wrapped("Select the destination folder where the recovered data will be saved. Please do "
              "not save the data on the drive from which you are recovering it.",
              this));
  auto* row = new QHBoxLayout;
  // The initial text is shown as given; it is normalised only when it is read through Destination.
  edit_ = new QLineEdit(initial, this);
  edit_->setObjectName("destination");
  edit_->setMinimumWidth(420);
  auto* browse = NamedButton("Browse", this, "browse");
  row->addWidget(edit_, 1);
  row->addWidget(browse);
  layout->addLayout(row);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = NamedButton("OK", this, "ok", 80);
  auto* cancel = NamedButton("Cancel", this, "cancel", 80);
  // OK is drawn as the default, but Enter presses only a focused button (keyPressEvent).
  ok->setDefault(true);
  // With autoDefault off, Browse and Cancel do not take the default role when they get the focus,
  // so OK stays the button drawn as default.
  browse->setAutoDefault(false);
  cancel->setAutoDefault(false);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // ChooseFolder gives an empty optional when the chooser is cancelled, and then the typed text
  // stays. A chosen folder is shown with the platform's native separators.
  connect(browse, &QPushButton::clicked, this, [this] {
    // The chooser opens at the typed folder, or the nearest folder above it that exists.
    if (auto folder =
            prompter_.ChooseFolder(Qs(texts::kSelectDestination), edit_->text().trimmed()))
      edit_->setText(QDir::toNativeSeparators(*folder));
  });
  connect(ok, &QPushButton::clicked, this, &CSaveBrowse::accept);
  connect(cancel, &QPushButton::clicked, this, &CSaveBrowse::reject);
}

// Whitespace is trimmed, and an empty field stays empty, which accept refuses. Any other text is
// made absolute against the current working directory and cleaned. For example, "out/../rec/"
// typed while the working directory is /data gives "/data/rec", with forward slashes.
QString CSaveBrowse::Destination() const {
  const QString text = edit_->text().trimmed();
  return text.isEmpty() ? text : QDir::cleanPath(QDir(text).absolutePath());
}

void CSaveBrowse::accept() {
  // Destination is read again here rather than cached, so the folder that is probed is the one the
  // caller reads after exec returns.
  const QString folder = Destination();
  std::string failedPath;
  // Any non-zero return from ProbeDestination counts as a refusal, just as an empty field does.
  if (folder.isEmpty() || ProbeDestination(folder.toStdString(), failedPath) != 0) {
    prompter_.Message(Qs(texts::kInvalidDestination));
    edit_->setFocus();
    return;  // the dialog stays open for another choice
  }
  // Only a folder that passed the probe closes the dialog with Accepted.
  QDialog::accept();
}

// Returning early skips QDialog's own handling, which would reject on Escape and would press the
// default OK on Enter from the line edit.
void CSaveBrowse::keyPressEvent(QKeyEvent* event) {
  // Escape is ignored; Enter acts only on a focused button.
  if (event->key() == Qt::Key_Escape) return;
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      qobject_cast<QPushButton*>(focusWidget()) == nullptr)
    return;
  QDialog::keyPressEvent(event);
}

// Both counters are only read, through atomic loads, so another thread may keep writing them. They
// are held by reference and must outlive the dialog.
CTotFileSize::CTotFileSize(const std::atomic<std::uint64_t>& files,
                           const std::atomic<std::uint64_t>& folders, QWidget* parent)
    : QDialog(parent), files_(files), folders_(folders) {
  setObjectName("CTotFileSize");
  StyleDialog(*this);
  setWindowTitle(kMessageCaption);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QHBoxLayout;
  heading->addWidget(new QLabel(Qs(saving_texts::kCounting), this));
  // Each dot is a separate bold label, so Refresh can show exactly one at a time by switching
  // visibility.
  for (QLabel*& dot : dots_) {
    dot = new QLabel(".", this);
    QFont font = dot->font();
    font.setBold(true);
    dot->setFont(font);
    heading->addWidget(dot);
  }
  heading->addStretch();
  layout->addLayout(heading);
  auto* grid = new QGridLayout;
  filesText_ = new QLabel("0", this);
  filesText_->setObjectName("totalFiles");
  foldersText_ = new QLabel("0", this);
  foldersText_->setObjectName("totalFolders");
  grid->addWidget(new QLabel("Total Files :", this), 0, 0);
  grid->addWidget(filesText_, 0, 1);
  grid->addWidget(new QLabel("Total Folders :", this), 1, 0);
  grid->addWidget(foldersText_, 1, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  auto* marquee = new QProgressBar(this);
  marquee->setRange(0, 0);  // busy: no end is known while counting
  marquee->setTextVisible(false);
  layout->addWidget(marquee);
  cancel_ = NamedButton("Cancel", this, "cancel", 80);
  layout->addWidget(cancel_, 0, Qt::AlignRight);
  // Disabling Cancel before emitting makes the request one-shot: no later click or close can emit
  // cancelled again. The dialog stays open until its owner ends it.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    cancel_->setEnabled(false);
    emit cancelled();
  });
  timer_.setInterval(kDotIntervalMs);
  // Each tick advances the dot cycle and re-reads both counters, so the totals shown are at most
  // one interval behind.
  connect(&timer_, &QTimer::timeout, this, [this] {
    tick_ = (tick_ + 1) % kDotTicks;
    Refresh();
  });
  timer_.start();
  // Refresh runs once at construction, so the first dot and the current totals show before the
  // first tick arrives.
  Refresh();
  setMinimumWidth(420);
}

// Ticks 0 to 2 show dot 0 (1.5 s at 500 ms per tick), ticks 3 and 4 show dot 1 (1 s), and tick 5
// shows dot 2 (0.5 s) before tick_ wraps back to 0.
int CTotFileSize::VisibleDot() const {
  return tick_ >= 5 ? 2 : tick_ >= 3 ? 1 : 0;
}

void CTotFileSize::Refresh() {
  for (int i = 0; i < 3; ++i) dots_[i]->setVisible(i == VisibleDot());
  filesText_->setText(QString::number(files_.load()));
  foldersText_->setText(QString::number(folders_.load()));
}

// The close is always refused. While Cancel is still enabled, the close becomes a Cancel click, so
// closing twice still emits cancelled only once.
void CTotFileSize::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (cancel_->isEnabled()) cancel_->click();
}

// An empty details string leaves out the read-only list, so the dialog shows only the summary, the
// box and the buttons.
Open_Export_Folder::Open_Export_Folder(const QString& text, const QString& details, QWidget* parent)
    : QDialog(parent) {
  setObjectName("Open_Export_Folder");
  StyleDialog(*this);
  setWindowTitle(kMessageCaption);
  auto* layout = new QVBoxLayout(this);
  auto* main = Wrapped(text, this);
  main->setObjectName("summary");
  // The summary can be selected with the mouse, so a reported path can be copied.
  main->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(main);
  if (!details.isEmpty()) {
    auto* list = new QPlainTextEdit(details, this);
    list->setObjectName("details");
    list->setReadOnly(true);
    list->setMinimumSize(520, 160);
    layout->addWidget(list, 1);
  }
  open_ = new QCheckBox("Open Containing Folder", this);
  open_->setObjectName("openContainingFolder");
  open_->setChecked(true);
  layout->addWidget(open_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = NamedButton("OK", this, "ok", 80);
  auto* cancel = NamedButton("Cancel", this, "cancel", 80);
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  setMinimumWidth(420);
}

// Before exec, and after Cancel or a close, result() is not Accepted, so this returns false
// whatever the box shows.
bool Open_Export_Folder::OpenFolder() const {
  return result() == QDialog::Accepted && open_->isChecked();
}

// Both paths are shown as given. Only the New File field can be edited, and its text is read only
// for a Rename answer.
Replace::Replace(const QString& existingPath, const QString& suggestedPath, QWidget* parent)
    : QDialog(parent) {
  setObjectName("Replace");
  StyleDialog(*this);
  setWindowTitle("Rename, Replace or Skip File Confirmation");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      Wrapped("A file with the same name is already exists in destination path.", this));
  auto* grid = new QGridLayout;
  auto* existing = new QLineEdit(existingPath, this);
  existing->setObjectName("file");
  existing->setReadOnly(true);
  newFile_ = new QLineEdit(suggestedPath, this);
  newFile_->setObjectName("newFile");
  grid->addWidget(new QLabel("File :", this), 0, 0);
  grid->addWidget(existing, 0, 1);
  grid->addWidget(new QLabel("New File :", this), 1, 0);
  grid->addWidget(newFile_, 1, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  auto* rename = Link("Rename", "The new file will be renamed.", "rename", this);
  auto* overwrite =
      Link("Overwrite", "Replace the existing file in the destination path with the new file.",
           "overwrite", this);
  auto* skip = Link("Skip", "This file will not be saved.", "skip", this);
  auto* cancel = Link("Cancel", "Stop the process of saving the recovered data.", "cancel", this);
  for (QCommandLinkButton* link : {rename, overwrite, skip, cancel}) layout->addWidget(link);
  rename->setDefault(true);
  all_ = new QCheckBox("Apply the answer to all the files", this);
  all_->setObjectName("applyToAll");
  layout->addWidget(all_);
  // Each link passes its single answer and its all-files counterpart. Answer picks between them by
  // the checkbox state at the moment of the click.
  connect(rename, &QPushButton::clicked, this,
          [this] { Answer(ReplaceAnswer::Rename, ReplaceAnswer::RenameAll); });
  connect(overwrite, &QPushButton::clicked, this,
          [this] { Answer(ReplaceAnswer::Overwrite, ReplaceAnswer::OverwriteAll); });
  connect(skip, &QPushButton::clicked, this,
          [this] { Answer(ReplaceAnswer::Skip, ReplaceAnswer::SkipAll); });
  // Cancel passes SkipAll for both, so it gives SkipAll with cancel set whether or not the box is
  // checked.
  connect(cancel, &QPushButton::clicked, this,
          [this] { Answer(ReplaceAnswer::SkipAll, ReplaceAnswer::SkipAll, true); });
  setMinimumWidth(560);
}

// Designated initialisation resets every other field, so newPath stays empty unless the answer is
// Rename. For example, Rename with the box checked gives RenameAll, cancel false and the trimmed
// New File text. Overwrite with the box unchecked gives Overwrite and an empty newPath.
void Replace::Answer(ReplaceAnswer one, ReplaceAnswer all, bool cancel) {
  reply_ = {.answer = all_->isChecked() ? all : one, .cancel = cancel};
  if (one == ReplaceAnswer::Rename) reply_.newPath = newFile_->text().trimmed().toStdString();
  // Every link, Cancel included, ends the dialog as Accepted, so callers must check reply_.cancel
  // rather than the exec result.
  QDialog::accept();
}

void Replace::reject() {
  // The reply is the same as the Cancel link's, but exec returns Rejected here and Accepted there.
  reply_ = {.answer = ReplaceAnswer::SkipAll, .cancel = true};
  QDialog::reject();
}

// The Prompter is held by reference for the Browse link's folder chooser, so it must outlive the
// dialog.
CDest_Path_Too_Long::CDest_Path_Too_Long(Prompter& prompter, const QString& path, QWidget* parent)
    : QDialog(parent), prompter_(prompter) {
  setObjectName("CDest_Path_Too_Long");
  StyleDialog(*this);
  setWindowTitle("Destination Path too long");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Wrapped(
      "Destination Path is too long.\nThe file system cannot save a file or folder on that long "
      "path.",
      this));
  auto* box = new QLineEdit(path, this);
  box->setObjectName("path");
  box->setReadOnly(true);
  layout->addWidget(box);
  auto* ignore = Link("Ignore", "Files and Folders on long Path will be ignored.", "ignore", this);
  auto* browse = Link("Browse another Path",
                      "You can browse another location to save Files and Folders having long "
                      "destination path. Rest of the recovered data will be saved to the same path "
                      "as selected by you earlier.",
                      "browseAnotherPath", this);
  auto* misc = Link("Move to OVT_Miscellaneous Folder",
                    "Files and Folders having long destination path will be saved in "
                    "\u201COVT_Miscellaneous\u201D folder instead.",
                    "moveToMiscellaneous", this);
  misc->hide();
  for (QCommandLinkButton* link : {ignore, browse, misc}) layout->addWidget(link);
  all_ = new QCheckBox("Do this for all next conflicts.", this);
  all_->setObjectName("forAll");
  layout->addWidget(all_);
  connect(ignore, &QPushButton::clicked, this, [this] {
    reply_ = {.choice = LongPathChoice::Ignore};
    accept();
  });
  connect(browse, &QPushButton::clicked, this, [this] {
    // The chooser opens with no start folder.
    auto folder = prompter_.ChooseFolder(Qs(texts::kSelectDestination), {});
    if (!folder) return;  // the question stays
    reply_ = {.choice = LongPathChoice::Browse, .folder = folder->toStdString()};
    accept();
  });
  connect(misc, &QPushButton::clicked, this, [this] {
    reply_ = {.choice = LongPathChoice::MoveToMiscellaneous};
    accept();
  });
  setMinimumWidth(560);
}

// The checkbox is read at call time, so forAll is set even when the window was closed without a
// choice.
LongPathReply CDest_Path_Too_Long::Reply() const {
  LongPathReply reply = reply_;  // closing the window ignores the item
  reply.forAll = all_->isChecked();
  return reply;
}

// Each button ends the dialog through done with its own code. DoNotExit equals Rejected, so
// closing the window returns the same value as the Do not Exit button.
CExit_Confirmation::CExit_Confirmation(QWidget* parent) : QDialog(parent) {
  setObjectName("CExit_Confirmation");
  StyleDialog(*this);
  setWindowTitle("Confirm");
  auto* layout = new QVBoxLayout(this);
  auto* question = Wrapped(Qs(saving_texts::kExitQuestion), this);
  QFont font = question->font();
  font.setBold(true);
  question->setFont(font);
  layout->addWidget(question);
  layout->addWidget(Wrapped(Qs(saving_texts::kExitNote), this));
  auto* buttons = new QHBoxLayout;
  auto* save = NamedButton("Save before Exit", this, "saveBeforeExit");
  auto* exit = NamedButton("Exit without Saving", this, "exitWithoutSaving");
  auto* stay = NamedButton("Do not Exit", this, "doNotExit");
  save->setDefault(true);
  buttons->addStretch();
  for (QPushButton* b : {save, exit, stay}) buttons->addWidget(b);
  layout->addLayout(buttons);
  connect(save, &QPushButton::clicked, this, [this] { done(SaveBeforeExit); });
  connect(exit, &QPushButton::clicked, this, [this] { done(ExitWithoutSaving); });
  connect(stay, &QPushButton::clicked, this, [this] { done(DoNotExit); });
  setMinimumWidth(460);
}

}  // namespace orvanta::ui
