/*
 * Runs the main window. It builds the mode buttons and action row, lists the drives for a chosen
 * mode on a background thread, then opens that mode's screen on the UI thread and hides itself
 * until the screen finishes. StartMode, OpenScreen and ScreenClosed form one cycle. Two guards
 * keep a second mode from starting in the middle of that cycle: loader_ being joinable and screen_
 * being non-null. A scanning log reaches a search screen through the shared PendingLogPath option:
 * OpenPendingLog checks the log to pick Basic or Deep, and OpenScreen hands the path on and
 * empties it. Device changes, from a monitor or a polling timer, end in DeviceChanged.
 */
#include "ui/CKestrelDlg.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "scanlog/ScanLogReader.h"
#include "ui/Artwork.h"
#include "ui/CBasicSearch.h"
#include "ui/CDeepSearch.h"
#include "ui/CRawSearch.h"
#include "ui/CSigDuplicate.h"
#include "ui/Notices.h"

namespace orvanta::ui {
namespace {

// Height in pixels of the banner at the top of the window.
constexpr int kBannerHeight = 96;
// Displayed size in pixels of each mode icon; the pixmap itself is rendered at twice this (144)
// and shown at 72.
constexpr int kModePictureSize = 72;
// Interval of the fallback disk-list poll, used only when the block-device monitor cannot be
// started.
constexpr int kDevicePollMs = 2000;

// One mode button: the mode it starts, its short label, and the object name that also prefixes its
// caption label's name (modeBasic gives modeBasicCaption).
struct ModeButton {
  Mode mode;
  const char* buttonText;
  const char* objectName;
};
// The order here is the left-to-right column order of the buttons; Main has no entry, so no button
// can start it.
constexpr ModeButton kModeButtons[] = {{Mode::Basic, "Basic", "modeBasic"},
                                       {Mode::Deep, "Deep", "modeDeep"},
                                       {Mode::Photo, "Photo", "modePhoto"},
                                       {Mode::Video, "Video", "modeVideo"},
                                       {Mode::Signature, "Sig-raw", "modeSignature"}};

}  // namespace

// Caption under each button, also passed as the drive inventory's modeName; Main gives an empty
// string, and the fifth mode's name comes from the build settings.
QString CKestrelDlg::ModeCaption(Mode mode) {
  switch (mode) {
    case Mode::Basic:
      return "Basic Search";
    case Mode::Deep:
      return "Deep Search";
    case Mode::Photo:
      return "Photo Search";
    case Mode::Video:
      return "Video Search";
    case Mode::Signature:
      return Qs(kBuild.fifthModeName) + " Search";
    case Mode::Main:
      break;
  }
  return {};
}

QString CKestrelDlg::CommonDescription() {
  return "Photo, Video and " + Qs(kBuild.fifthModeName) +
         " Search modes are use signature search algorithm to find the various file types "
         "regardless of file system "
         "structure of storage media.";
}

// Order matters: the layout must exist before AdaptToScreen measures the scroll area's content,
// and noDevice_ must exist before WatchDevices can lead to a DeviceChanged that inspects it.
CKestrelDlg::CKestrelDlg(CKestrelApp& app, QWidget* parent) : QDialog(parent), app_(app) {
  setObjectName("CKestrelDlg");
  StyleDialog(*this);
  setWindowTitle(Qs(kBuild.productTitle));
  setWindowFlag(Qt::WindowMinMaxButtonsHint);
  // The main window counts as Main mode until a screen opens.
  app_.SetActiveMode(Mode::Main);
  BuildLayout();
  loading_ = new CModeless1(this);
  noDevice_ = new CNoDevice_Rem_Media(this);
  noDevice_->hide();
  WatchDevices();
  AdaptToScreen();
  // The window is fitted again whenever the work area of its screen changes.
  if (QScreen* s = screen())
    connect(s, &QScreen::availableGeometryChanged, this, &CKestrelDlg::AdaptToScreen);
  // A log given on the command line (a log file opened from the desktop) is loaded once the
  // window is up.
  if (!app_.Options().PendingLogPath.empty())
    QMetaObject::invokeMethod(this, &CKestrelDlg::OpenPendingLog, Qt::QueuedConnection);
}

// Stops device events first, waits for any drive listing still running, then deletes an open mode
// screen; the QPointer gives null when none is open, and deleting null does nothing.
CKestrelDlg::~CKestrelDlg() {
  if (monitor_) monitor_->Stop();
  if (loader_.joinable()) loader_.join();
  delete screen_.data();
}

// Everything sits in a resizable scroll area, so AdaptToScreen can cap the window at the work area
// and the rest scrolls.
void CKestrelDlg::BuildLayout() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll_);
  auto* content = new QWidget(scroll_);
  scroll_->setWidget(content);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 12);

  auto* banner = new BannerWidget(Qs(kBuild.productTitle),
                                  "Recover deleted files and folders, read-only and safely",
                                  kBannerHeight, content);
  banner->setObjectName("banner");
  layout->addWidget(banner);

  auto* heading = new QLabel("Select a recovery mode", content);
  QFont headingFont = heading->font();
  headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
  headingFont.setBold(true);
  heading->setFont(headingFont);
  heading->setContentsMargins(18, 8, 18, 0);
  layout->addWidget(heading);

  auto* modes = new QGridLayout;
  modes->setContentsMargins(18, 6, 18, 6);
  modes->setHorizontalSpacing(14);
  int column = 0;
  // One grid column per entry of kModeButtons: the button in row 0 and its caption in row 1.
  for (const ModeButton& m : kModeButtons) {
    auto* button = new QToolButton(content);
    button->setObjectName(m.objectName);
    button->setText(m.buttonText);
    // Drawn at twice the icon size (144 pixels) and scaled down to 72 for display.
    button->setIcon(QIcon(ModePixmap(m.mode, kModePictureSize * 2)));
    button->setIconSize(QSize(kModePictureSize, kModePictureSize));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setMinimumSize(kModePictureSize + 48, kModePictureSize + 40);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        "QToolButton{background:white;border:1px solid "
        "#c9d3de;border-radius:10px;padding:8px;font-weight:bold}"
        "QToolButton:hover{border:2px solid #1f6fb2}");
    // The mode is captured by value, so each button starts its own mode.
    connect(button, &QToolButton::clicked, this, [this, mode = m.mode] { StartMode(mode); });
    auto* caption = new QLabel(ModeCaption(m.mode), content);
    caption->setObjectName(QString(m.objectName) + "Caption");
    caption->setAlignment(Qt::AlignCenter);
    modes->addWidget(button, 0, column);
    modes->addWidget(caption, 1, column);
    ++column;
  }
  layout->addLayout(modes);

  auto* description = new QLabel(CommonDescription(), content);
  description->setObjectName("commonDescription");
  description->setWordWrap(true);
  description->setContentsMargins(18, 4, 18, 4);
  layout->addWidget(description);

  auto* actions = new QHBoxLayout;
  actions->setContentsMargins(18, 8, 18, 0);
  auto* loadLog = NamedButton("Load Log", content, "loadLog");
  auto* support = NamedButton("Support", content, "support");
  auto* about = NamedButton("About us", content, "aboutUs");
  auto* manual = NamedButton("Help Manual", content, "helpManual");
  auto* review = NamedButton("Review", content, "review");
  auto* errorLog = NamedButton("Open Error Log", content, "openErrorLog");
  errorLog->hide();  // for our support staff, who ask users to click it in a remote session
  // Error Log is added after the stretch, so it sits apart at the right end of the row.
  for (QPushButton* b : {loadLog, support, about, manual, review}) actions->addWidget(b);
  actions->addStretch();
  actions->addWidget(errorLog);
  layout->addLayout(actions);

  auto* contacts = MakeContactRows(app_, content);
  contacts->setContentsMargins(18, 6, 18, 0);
  layout->addWidget(contacts);
  layout->addStretch();

  connect(loadLog, &QPushButton::clicked, this, &CKestrelDlg::LoadLog);
  // Support and About are shown modally through the Prompter; each dialog is destroyed when its
  // lambda returns.
  connect(support, &QPushButton::clicked, this, [this] {
    CHelp dialog(app_, this);
    app_.prompter().Exec(dialog);
  });
  connect(about, &QPushButton::clicked, this, [this] {
    CAbout_Dlg dialog(app_, this);
    app_.prompter().Exec(dialog);
  });
  connect(manual, &QPushButton::clicked, this, [this] { app_.OpenManual(); });
  connect(review, &QPushButton::clicked, this, [this] { app_.OpenLink(Qs(kBuild.reviewPage)); });
  connect(errorLog, &QPushButton::clicked, this,
          [this] { app_.OpenInShell(app_.Diagnostics().ErrorLogPath()); });
}

// Example: content hinting 900 x 700 asks for 950 x 750; a 1366 x 728 work area caps this at 950 x
// 728. The 820 x 560 floor is applied before the cap, so a smaller work area still wins.
void CKestrelDlg::AdaptToScreen() {
  // The window never grows past the screen's work area; what does not fit scrolls.
  const QScreen* s = screen();
  const QSize wanted = scroll_->widget()->sizeHint() + QSize(50, 50);
  QSize size(std::max(wanted.width(), 820), std::max(wanted.height(), 560));
  if (s != nullptr) size = size.boundedTo(s->availableGeometry().size());
  resize(size);
  // An open mode screen is shrunk to the new size too, but never below its own minimum size and
  // never grown.
  if (screen_ != nullptr)
    screen_->resize(screen_->size().boundedTo(size.expandedTo(screen_->minimumSize())));
}

// While a listing is running (loader_ joinable) or a screen is open, this returns at once, so
// repeated clicks do not start two listings.
void CKestrelDlg::StartMode(Mode mode) {
  if (LoadingDrives() || screen_ != nullptr) return;
  app_.SetActiveMode(mode);
  loading_->Start();
  // Either the start-up option or the build setting widens the listing to all disks.
  InventoryOptions options{.ListAllDisks = app_.Options().allDisks || kBuild.ListAllDisks,
                           .modeName = ModeCaption(mode).toStdString(),
                           .images = app_.Options().images};
  options.trace = [this](std::string_view text) { app_.TraceText(text); };
  options.reportError = [this](std::string_view context, std::string_view source,
                               std::string_view code, std::string_view what) {
    // The callback's argument order differs from ReportError's: code and source pass straight
    // through, and context and what are joined with a space as ReportError's context.
    app_.ReportError(code, source, std::string(context) + " " + std::string(what));
  };
  // ListDrives runs on this thread; the inventory is released into the queued call and rewrapped
  // in OpenScreen. loader_ stays joinable until OpenScreen joins it, and LoadingDrives reports
  // exactly that.
  loader_ = std::jthread([this, mode, options = std::move(options)]() mutable {
    auto inventory = std::make_unique<DiskInventory>(platform::BlockDevices(), std::move(options));
    inventory->ListDrives(0);
    // The screen is a window: it is made on the UI thread once the drives are listed.
    QMetaObject::invokeMethod(
        this,
        [this, mode, inv = inventory.release()] {
          OpenScreen(mode, std::unique_ptr<DiskInventory>(inv));
        },
        Qt::QueuedConnection);
  });
}

// The loader thread has already queued this call as its last step, so the join only waits for it
// to finish.
void CKestrelDlg::OpenScreen(Mode mode, std::unique_ptr<DiskInventory> inventory) {
  if (loader_.joinable()) loader_.join();
  loading_->Stop();
  QDialog* screen = nullptr;
  // Photo gets the thumbnail screen; Video and Signature share CSigDuplicate, told apart by the
  // mode it is given.
  if (mode == Mode::Photo || mode == Mode::Video || mode == Mode::Signature) {
    CCarveSearch* carving = nullptr;
    if (mode == Mode::Photo)
      carving = new CRawSearch(app_, std::move(inventory));
    else
      carving = new CSigDuplicate(app_, std::move(inventory), mode);
    connect(carving, &CCarveSearch::exitRequested, this, &CKestrelDlg::ExitProgram);
    screen = carving;
  } else {
    SearchScreen* basic =
        mode == Mode::Deep ? static_cast<SearchScreen*>(new CDeepSearch(app_, std::move(inventory)))
                           : new CBasicSearch(app_, std::move(inventory));
    // A search screen can hand its log to the other search. The path is parked in PendingLogPath,
    // the other mode is remembered and the screen is closed; ScreenClosed then starts that mode,
    // and its new screen loads the log.
    connect(basic, &SearchScreen::logForOtherScreen, this,
            [this, mode, basic](const QString& path) {
              app_.Options().PendingLogPath = path.toStdString();
              handOverMode_ = mode == Mode::Deep ? Mode::Basic : Mode::Deep;
              basic->done(QDialog::Accepted);
            });
    connect(basic, &SearchScreen::exitRequested, this, &CKestrelDlg::ExitProgram);
    screen = basic;
  }
  // The screen deletes itself when closed, and the QPointer screen_ then reads null.
  screen->setAttribute(Qt::WA_DeleteOnClose);
  // The screen takes the main window's size and place, and the main window hides behind it.
  screen->resize(size());
  screen->move(pos());
  screen_ = screen;
  connect(screen, &QDialog::finished, this, &CKestrelDlg::ScreenClosed);
  screen->show();
  hide();
  // Only search screens take a pending log; std::exchange empties PendingLogPath as the log is
  // handed over, so it is not loaded a second time.
  auto* basic = qobject_cast<SearchScreen*>(screen);
  if (basic != nullptr && !app_.Options().PendingLogPath.empty())
    basic->LoadLog(QString::fromStdString(std::exchange(app_.Options().PendingLogPath, {})));
  else if (basic != nullptr)
    basic->RunQueuedSearches();  // a log waiting to be loaded leaves the disks as listed
  // With no device listed, the notice is shown over the screen: recheck reloads the screen's
  // drives and, on a search screen, selects the first disk; cancelled closes the screen.
  if (!ScreenHasDevices()) {
    noDevice_->recheck = [this] {
      if (!ReloadScreenDrives()) return false;
      if (auto* basic = qobject_cast<SearchScreen*>(screen_.data()))
        basic->SelectFirstDisk();  // the device that was just attached
      return true;
    };
    // Back to the main window: closing the screen would ask about ending the program.
    noDevice_->cancelled = [this] {
      if (screen_ != nullptr) screen_->done(QDialog::Rejected);
    };
    noDevice_->move(screen->geometry().center() - noDevice_->rect().center());
    noDevice_->show();
    noDevice_->raise();
  }
}

// Only the two screen families are asked; any other screen, or none, counts as having no devices.
bool CKestrelDlg::ScreenHasDevices() const {
  if (auto* basic = qobject_cast<SearchScreen*>(screen_.data())) return basic->HasDevices();
  if (auto* carving = qobject_cast<CCarveSearch*>(screen_.data())) return carving->HasDevices();
  return false;
}

bool CKestrelDlg::ReloadScreenDrives() {
  if (auto* basic = qobject_cast<SearchScreen*>(screen_.data())) return basic->ReloadDrives();
  if (auto* carving = qobject_cast<CCarveSearch*>(screen_.data())) return carving->ReloadDrives();
  return false;
}

// Runs however the screen was closed. A pending hand-over starts the other mode at once, with
// PendingLogPath still holding the log; otherwise any leftover path is dropped, so the next mode
// started from a button does not load it.
void CKestrelDlg::ScreenClosed() {
  noDevice_->hide();
  screen_ = nullptr;
  app_.SetActiveMode(Mode::Main);
  show();
  raise();
  activateWindow();
  if (handOverMode_ != Mode::Main) {
    const Mode next = std::exchange(handOverMode_, Mode::Main);
    StartMode(next);
  } else {
    app_.Options().PendingLogPath.clear();
  }
}

// The path is copied because the failure branch clears the option while the message still uses it;
// when busy, it returns without clearing the path.
void CKestrelDlg::OpenPendingLog() {
  const std::string path = app_.Options().PendingLogPath;
  if (path.empty() || LoadingDrives() || screen_ != nullptr) return;
  // PeekScanLog decides the mode: ActiveMode::Deep opens Deep Search, and any other readable log
  // opens Basic Search. A failure clears the path and shows either a message naming the file that
  // cannot be opened or the invalid-log message.
  const auto mode = PeekScanLog(path);
  if (!mode) {
    app_.Options().PendingLogPath.clear();
    app_.prompter().Message(mode.error().failure == ScanLogFailure::CannotOpen
                                ? "The scanning log " + QString::fromStdString(path) +
                                      " cannot be opened."
                                : QString(kInvalidLogMessage));
    return;
  }
  StartMode(*mode == ActiveMode::Deep ? Mode::Deep : Mode::Basic);
}

// A cancelled file dialog changes nothing; a chosen path takes the same route as one given on the
// command line.
void CKestrelDlg::LoadLog() {
  if (auto path =
          app_.prompter().ChooseOpenFile("Load Log", app_.LogFilter() + ";;All Files (*)")) {
    app_.Options().PendingLogPath = path->toStdString();
    OpenPendingLog();
  }
}

// Names of the disks as listed now; the polling fallback compares them with the previous listing.
std::vector<std::string> CKestrelDlg::ListedDiskNames() const {
  std::vector<std::string> names;
  for (const auto& disk : platform::BlockDevices().ListDisks(app_.Options().allDisks))
    names.push_back(disk.name);
  return names;
}

// The monitor's callback only queues DeviceChanged onto this dialog's thread, whatever thread it
// runs on.
void CKestrelDlg::WatchDevices() {
  auto monitor =
      platform::BlockDeviceMonitor::Start([this](const platform::BlockDeviceEvent& event) {
        (void)event;  // arrival and removal both change the drive list
        QMetaObject::invokeMethod(this, &CKestrelDlg::DeviceChanged, Qt::QueuedConnection);
      });
  if (monitor) {
    monitor_ = std::move(*monitor);
    return;
  }
  // Without netlink (some containers) the disk list is compared every few seconds instead.
  app_.ReportError("DEV", "M", "Can't register device notification: " + monitor.error());
  // The first listing is the baseline; a tick reports a change only when the names, in listed
  // order, differ from the previous tick's.
  lastDiskNames_ = ListedDiskNames();
  devicePoll_.setInterval(kDevicePollMs);
  connect(&devicePoll_, &QTimer::timeout, this, [this] {
    auto names = ListedDiskNames();
    const bool changed = names != lastDiskNames_;
    lastDiskNames_ = std::move(names);
    if (changed) DeviceChanged();
  });
  devicePoll_.start();
}

// The notice comes first: while it shows, any change reruns its check and nothing else is
// refreshed.
void CKestrelDlg::DeviceChanged() {
  if (noDevice_->isVisible()) {
    noDevice_->Retry();
    return;
  }
  // An open screen still choosing its drive shows the devices as they are now.
  if (auto* screen = qobject_cast<SearchScreen*>(screen_.data()))
    if (screen->CurrentStage() == SearchScreen::Stage::DriveSelection) screen->RefreshDriveList();
}

// The main window is shown before asking, in case it is hidden behind a mode screen.
void CKestrelDlg::closeEvent(QCloseEvent* event) {
  show();
  if (!app_.prompter().Question("Do you want to exit from " + Qs(kBuild.productTitle) + "?")) {
    event->ignore();
    return;
  }
  event->accept();
  ExitProgram();
}

// Reached from the close question and from a screen's exitRequested; it shows the review form and
// then emits exitRequested(0) for the dialog's owner.
void CKestrelDlg::ExitProgram() {
  loading_->Stop();
  CReview_Form review(app_, this);
  app_.prompter().Exec(review);
  emit exitRequested(0);
}

// Escape goes through close(), so it asks the same exit question as the window's close button.
void CKestrelDlg::reject() {
  close();
}

}  // namespace orvanta::ui
