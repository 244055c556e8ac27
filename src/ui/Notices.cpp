/*
 * Builds the application's small notice dialogs from a few shared helpers: WrappedLabel and
 * NamedButton make the controls, StyleDialog gives each dialog its icon and grey background, and
 * MakeContactRows adds the e-mail and web-site rows whose links and buttons call back into
 * CKestrelApp. Some dialogs report back through fields set by their owner or through dialog result
 * codes: the no-device notice calls its recheck and cancelled callbacks, and the media-removed
 * question closes with a code that Answer maps to MediaRemovedAnswer. The two wait windows are
 * driven by call order: Start then Stop for the loading bar, and ShowOver then HideAgain for the
 * window that disables others meanwhile.
 */
#include "ui/Notices.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "scan/BasicSearch.h"
#include "ui/Artwork.h"
#include "ui/CKestrelApp.h"

namespace orvanta::ui {
namespace {

// Word-wrapped and selectable with the mouse so a user can copy the text; the bold form is also
// scaled by 1.1, e.g. a 9-point font becomes 9.9 points.
QLabel* WrappedLabel(const QString& text, QWidget* parent, bool bold = false) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.1);
    label->setFont(font);
  }
  return label;
}

}  // namespace

// The object name lets tests find the button; a minimumWidth of 0 or less leaves the width to the
// button's text.
QPushButton* NamedButton(const QString& text, QWidget* parent, const QString& name,
                         int minimumWidth) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  if (minimumWidth > 0) button->setMinimumWidth(minimumWidth);
  return button;
}

// The Window colour only shows because auto-fill is switched on below, which makes the dialog
// paint its own background with the palette.
void StyleDialog(QDialog& dialog) {
  dialog.setWindowIcon(AppIcon());
  QPalette palette = dialog.palette();
  palette.setColor(QPalette::Window, QColor(kBackgroundGrey, kBackgroundGrey, kBackgroundGrey));
  dialog.setPalette(palette);
  dialog.setAutoFillBackground(true);
}

// Lays out a 2-by-4 grid: a caption, a link and two buttons for the e-mail row, then the same for
// the web-site row. Every lambda holds `app` by reference, so the CKestrelApp must outlive the
// returned widget; the connections use `box` as context and end when it is destroyed. The address
// and site are captured by value.
QWidget* MakeContactRows(CKestrelApp& app, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  const QString email = Qs(kBuild.supportEmail);
  const QString site = Qs(kBuild.webSite);
  grid->addWidget(new QLabel("E-mail:", box), 0, 0);
  // Both %1 markers are filled with the same address, once as the link target and once as its
  // visible text.
  auto* emailLink = new QLabel(QString("<a href=\"mailto:%1\">%1</a>").arg(email), box);
  emailLink->setObjectName("emailText");
  grid->addWidget(emailLink, 0, 1);
  auto* copyEmail = NamedButton("Copy Email", box, "copyEmail");
  auto* sendEmail = NamedButton("Send Email", box, "sendEmail");
  grid->addWidget(copyEmail, 0, 2);
  grid->addWidget(sendEmail, 0, 3);
  grid->addWidget(new QLabel("Website:", box), 1, 0);
  auto* siteLink = new QLabel(QString("<a href=\"%1\">%1</a>").arg(site), box);
  siteLink->setObjectName("webSiteText");
  grid->addWidget(siteLink, 1, 1);
  auto* copyUrl = NamedButton("Copy URL", box, "copyUrl");
  auto* openSite = NamedButton("Open Website", box, "openWebsite");
  grid->addWidget(copyUrl, 1, 2);
  grid->addWidget(openSite, 1, 3);
  // Only the link column stretches, so extra dialog width goes to the address text and the buttons
  // keep their size.
  grid->setColumnStretch(1, 1);
  // Enter answers the dialog that holds these rows, not a copy or send button.
  for (QPushButton* button : {copyEmail, sendEmail, copyUrl, openSite})
    button->setAutoDefault(false);
  // Link clicks come in as linkActivated and are sent to app.OpenLink instead of being opened by
  // the label itself.
  for (QLabel* link : {emailLink, siteLink})
    QObject::connect(link, &QLabel::linkActivated, box,
                     [&app](const QString& url) { app.OpenLink(url); });
  QObject::connect(copyEmail, &QPushButton::clicked, box, [&app, email] { app.CopyText(email); });
  QObject::connect(copyUrl, &QPushButton::clicked, box, [&app, site] { app.CopyText(site); });
  // Send Email opens the link from app.SupportMailLink(), not the plain mailto address shown in
  // the label.
  QObject::connect(sendEmail, &QPushButton::clicked, box,
                   [&app] { app.OpenLink(app.SupportMailLink()); });
  QObject::connect(openSite, &QPushButton::clicked, box, [&app, site] { app.OpenLink(site); });
  return box;
}

// Each hint is numbered from 1 in list order, e.g. the second hint starts with "2. ".
CNoDevice_Rem_Media::CNoDevice_Rem_Media(QWidget* parent) : QDialog(parent) {
  StyleDialog(*this);
  setWindowTitle(kMessageCaption);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(WrappedLabel(Qs(notice_texts::kNoDeviceTitle), this, true));
  int number = 1;
  for (std::string_view hint : notice_texts::kNoDeviceHints)
    layout->addWidget(WrappedLabel(QString("%1. ").arg(number++) + Qs(hint), this));
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* retry = NamedButton("Retry", this, "retry");
  auto* cancel = NamedButton("Cancel", this, "cancel");
  row->addWidget(retry);
  row->addWidget(cancel);
  layout->addLayout(row);
  connect(retry, &QPushButton::clicked, this, &CNoDevice_Rem_Media::Retry);
  connect(cancel, &QPushButton::clicked, this, &CNoDevice_Rem_Media::reject);
  // Fixed width of 520 pixels, height taken from what the wrapped labels need at that layout.
  resize(520, sizeHint().height());
}

// The retrying_ flag drops a second Retry (a repeated click or a device arrival) while a check is
// pending, so at most one timer runs at a time. After 2000 ms the flag is cleared and recheck is
// called if set; the notice hides only when recheck answers true and otherwise stays up for
// another try.
void CNoDevice_Rem_Media::Retry() {
  if (retrying_) return;
  retrying_ = true;
  // Devices take a moment to settle after they are plugged in.
  QTimer::singleShot(2000, this, [this] {
    retrying_ = false;
    if (recheck && recheck()) hide();
  });
}

// Covers the Cancel button, Escape and the close button alike: the notice hides first, then the
// owner's cancelled callback runs, if one is set.
void CNoDevice_Rem_Media::reject() {
  hide();
  if (cancelled) cancelled();
}

CMediaRemoved::CMediaRemoved(QWidget* parent) : QDialog(parent) {
  StyleDialog(*this);
  setWindowTitle(kMessageCaption);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(WrappedLabel(Qs(kMediaRemovedTitleText), this, true));
  layout->addWidget(WrappedLabel(Qs(kMediaRemovedReasonText), this));
  layout->addWidget(WrappedLabel(Qs(kMediaRemovedAdviceText), this));
  // The checkbox is read only when Retry is pressed and decides between a single retry and one for
  // the rest of the pass.
  applyAll_ = new QCheckBox("Apply this action until the searching completes", this);
  layout->addWidget(applyAll_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* cancel = NamedButton("Cancel Searching", this, "cancelSearching");
  auto* retry = NamedButton("Retry and Continue...", this, "retryContinue");
  row->addWidget(cancel);
  row->addWidget(retry);
  layout->addLayout(row);
  // The result codes start at 2 so they stay apart from Rejected (0) and Accepted (1).
  connect(cancel, &QPushButton::clicked, this, [this] {
    cancel_ = true;
    done(kCancelSearching);
  });
  connect(retry, &QPushButton::clicked, this, [this] {
    // Retry_ is set before done() so Retry() tells the same answer as the result code, e.g.
    // checked gives ForRestOfPass and kRetryForRest.
    retry_ = applyAll_->isChecked() ? RetryMode::ForRestOfPass : RetryMode::Once;
    done(retry_ == RetryMode::ForRestOfPass ? kRetryForRest : kRetryOnce);
  });
}

// Any result other than the three button codes, such as Rejected from Escape or the close button,
// becomes Dismiss.
MediaRemovedAnswer CMediaRemoved::Answer(int result) {
  switch (result) {
    case kCancelSearching:
      return MediaRemovedAnswer::Cancel;
    case kRetryOnce:
      return MediaRemovedAnswer::Retry;
    case kRetryForRest:
      return MediaRemovedAnswer::RetryForAll;
    default:
      return MediaRemovedAnswer::Dismiss;
  }
}

// For Basic and Deep modes, not stopped gives the "not possible" text, while stopped gives
// "stopped" or "completed" by scanReportedStop. For example, Deep, stopped and no reported stop
// gives "Recovery is completed in Deep Search Mode, ...". Every other mode only picks between the
// two sector-search sentences by `stopped`.
QString CMsgStand::MainText(Mode mode, bool stopped, bool scanReportedStop) {
  if (mode == Mode::Basic || mode == Mode::Deep) {
    const QString name = mode == Mode::Basic ? "Basic Search Mode" : "Deep Search Mode";
    if (!stopped)
      return QString("Recovery is not possible in %1, use other search modes to recover your data.")
          .arg(name);
    return QString(
               "Recovery is %1 in %2, If your data is not recovered, use other search modes to "
               "recover your data.")
        .arg(scanReportedStop ? "stopped" : "completed", name);
  }
  return stopped ? "Searching of files in specified disk sectors is stopped."
                 : "Searching of files in specified disk sectors is completed.";
}

CMsgStand::CMsgStand(CKestrelApp& app, Mode mode, bool stopped, bool scanReportedStop,
                     QWidget* parent)
    : QDialog(parent) {
  StyleDialog(*this);
  setObjectName("CMsgStand");
  setWindowTitle(kMessageCaption);
  auto* layout = new QVBoxLayout(this);
  // The object name lets tests read the chosen main text.
  auto* main = WrappedLabel(MainText(mode, stopped, scanReportedStop), this, true);
  main->setObjectName("mainText");
  layout->addWidget(main);
  // Each tip becomes its own wrapped label that starts with a bullet character.
  for (const char* tip :
       {"All recovery modes of Orvanta use different techniques and algorithm to recover data in "
        "different data loss "
        "cases. Go to main screen of the software and try using other recovery modes of Orvanta.",
        "Please allow every process of the software to be completed up to 100 percent.",
        "Make sure that your storage media is connected properly to your system and you have "
        "sufficient user access "
        "permissions to run the software."})
    layout->addWidget(WrappedLabel(QString("\u2022 ") + tip, this));
  layout->addWidget(MakeContactRows(app, this));
  auto* ok = NamedButton("OK", this, "ok");
  // Enter presses OK, since the contact-row buttons have auto-default switched off.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
  resize(560, sizeHint().height());
}

// Modeless, so the caller keeps running while the bar moves; the percentage text is hidden because
// the bar only shows activity, not real progress.
CModeless1::CModeless1(QWidget* parent) : QDialog(parent) {
  StyleDialog(*this);
  setWindowTitle(kMessageCaption);
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(Qs(notice_texts::kLoading), this));
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  timer_.setInterval(80);
  // Adds 2 and wraps with modulo 102, so the values run 0, 2, ..., 100 and 100 goes to 0, never
  // leaving the 0..100 range.
  connect(&timer_, &QTimer::timeout, this, [this] { bar_->setValue((bar_->value() + 2) % 102); });
  resize(380, sizeHint().height());
}

// The bar is reset before the window is shown, and the timer starts last, so each run starts from
// an empty bar.
void CModeless1::Start() {
  bar_->setValue(0);
  // Centres the window on its parent's geometry; with no parent it stays where the window system
  // puts it.
  if (parentWidget() != nullptr) move(parentWidget()->geometry().center() - rect().center());
  show();
  timer_.start();
}

// Stopping the timer leaves the bar's value as it was, so Position() still reports where it
// stopped.
void CModeless1::Stop() {
  timer_.stop();
  hide();
}

int CModeless1::Position() const {
  return bar_->value();
}

// Built with no parent, so disabling the main window does not also disable this window;
// mainWindow_ is kept only to switch it off and on.
CPlease_Wail_Modeless::CPlease_Wail_Modeless(QWidget* mainWindow)
    : QDialog(nullptr), mainWindow_(mainWindow) {
  StyleDialog(*this);
  setWindowTitle(kMessageCaption);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(Qs(notice_texts::kWait), this));
}

// The window given is stored so HideAgain can enable it again, and it may be null. The main window
// is disabled as well, whether or not a window is given.
void CPlease_Wail_Modeless::ShowOver(QWidget* window) {
  over_ = window;
  if (over_ != nullptr) {
    over_->setEnabled(false);
    move(over_->geometry().center() - rect().center());
  }
  if (mainWindow_ != nullptr) mainWindow_->setEnabled(false);
  show();
}

// Enables both windows again and clears over_, so a second HideAgain does not touch that window
// again.
void CPlease_Wail_Modeless::HideAgain() {
  hide();
  if (over_ != nullptr) over_->setEnabled(true);
  if (mainWindow_ != nullptr) mainWindow_->setEnabled(true);
  over_ = nullptr;
}

CHelp::CHelp(CKestrelApp& app, QWidget* parent) : QDialog(parent) {
  StyleDialog(*this);
  setWindowTitle("Support");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(WrappedLabel(Qs(notice_texts::kSupport), this, true));
  layout->addWidget(MakeContactRows(app, this));
  auto* ok = NamedButton("OK", this, "ok");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignRight);
}

// The banner is drawn at 480 by 90 pixels; the stretch puts the manual button at the left and OK
// at the right.
CAbout_Dlg::CAbout_Dlg(CKestrelApp& app, QWidget* parent) : QDialog(parent) {
  StyleDialog(*this);
  setWindowTitle("About us");
  auto* layout = new QVBoxLayout(this);
  auto* banner = new QLabel(this);
  banner->setPixmap(
      BannerPixmap(480, 90, Qs(kBuild.productTitle), "Read-only recovery of deleted files"));
  layout->addWidget(banner);
  auto* name = WrappedLabel(Qs(kBuild.productTitle), this, true);
  name->setObjectName("productName");
  layout->addWidget(name);
  layout->addWidget(new QLabel("Version " + Qs(kBuild.version), this));
  layout->addWidget(
      WrappedLabel("Recovers deleted and lost files and folders from memory cards, USB drives and "
                   "external disks. The medium is only ever read, never written.",
                   this));
  layout->addWidget(MakeContactRows(app, this));
  auto* row = new QHBoxLayout;
  auto* manual = NamedButton("Launch Software Help Manual", this, "launchManual");
  auto* ok = NamedButton("OK", this, "ok");
  ok->setDefault(true);
  row->addWidget(manual);
  row->addStretch();
  row->addWidget(ok);
  layout->addLayout(row);
  connect(manual, &QPushButton::clicked, this, [&app] { app.OpenManual(); });
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

CReview_Form::CReview_Form(CKestrelApp& app, QWidget* parent) : QDialog(parent) {
  StyleDialog(*this);
  setWindowTitle("Review us on Google");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(WrappedLabel("Did Orvanta bring your files back?", this, true));
  layout->addWidget(
      WrappedLabel("A short review helps other people with a failed card find a tool that reads it "
                   "safely. If something did not work, write to us instead: we read every message.",
                   this));
  layout->addWidget(MakeContactRows(app, this));
  auto* row = new QHBoxLayout;
  auto* review = NamedButton("Write a Review", this, "writeReview");
  auto* later = NamedButton("Not Now", this, "notNow");
  row->addStretch();
  row->addWidget(review);
  row->addWidget(later);
  layout->addLayout(row);
  // The review page is opened first, then the dialog closes as Accepted; Not Now closes it as
  // Rejected.
  connect(review, &QPushButton::clicked, this, [this, &app] {
    app.OpenLink(Qs(kBuild.reviewPage));
    accept();
  });
  connect(later, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace orvanta::ui
