#pragma once
// The small windows every screen uses: the no-device notice, the media-removed question, the
// completion notice, the two wait windows, and the support, about and review dialogs.
#include <QDialog>
#include <QTimer>
#include <functional>

#include "scan/Carver.h"
#include "ui/BuildSettings.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace orvanta::ui {

class CKestrelApp;

// The support e-mail address and the web site with their four buttons.
QWidget* MakeContactRows(CKestrelApp& app, QWidget* parent);
void StyleDialog(QDialog& dialog);
// A push button with an object name (tests find controls by it); 0: the text's own width.
inline constexpr int kButtonWidth = 110;
QPushButton* NamedButton(const QString& text, QWidget* parent, const QString& name,
                         int minimumWidth = 0);

// Shown when no removable storage is listed. Retry waits 2 s and asks the owner to look again.
class CNoDevice_Rem_Media : public QDialog {
  Q_OBJECT
 public:
  explicit CNoDevice_Rem_Media(QWidget* parent = nullptr);
  // Reloads the drive list and answers whether a device is listed now.
  std::function<bool()> recheck;
  // Cancel / close: the active screen is closed and the main window comes back.
  std::function<void()> cancelled;
  // Retry, and a device arrival while the notice is visible.
  void Retry();
  bool RetryRunning() const { return retrying_; }

 protected:
  void reject() override;

 private:
  bool retrying_ = false;
};

// A storage device vanished during a carving pass.
class CMediaRemoved : public QDialog {
  Q_OBJECT
 public:
  enum class RetryMode { None, Once, ForRestOfPass };
  // The dialog's result carries the answer (closing it any other way gives Rejected).
  static constexpr int kCancelSearching = 2;
  static constexpr int kRetryOnce = 3;
  static constexpr int kRetryForRest = 4;
  explicit CMediaRemoved(QWidget* parent = nullptr);
  bool CancelRequested() const { return cancel_; }
  RetryMode Retry() const { return retry_; }
  // What the carving pass does with a result of exec().
  static MediaRemovedAnswer Answer(int result);

 private:
  QCheckBox* applyAll_;
  bool cancel_ = false;
  RetryMode retry_ = RetryMode::None;
};

// The notice at the end of a search.
class CMsgStand : public QDialog {
  Q_OBJECT
 public:
  CMsgStand(CKestrelApp& app, Mode mode, bool stopped, bool scanReportedStop,
            QWidget* parent = nullptr);
  static QString MainText(Mode mode, bool stopped, bool scanReportedStop);
};

// Shown while the drive list loads: the bar runs 0..100 in steps of 2 every 80 ms.
class CModeless1 : public QDialog {
  Q_OBJECT
 public:
  explicit CModeless1(QWidget* parent = nullptr);
  void Start();
  void Stop();
  int Position() const;

 private:
  QProgressBar* bar_;
  QTimer timer_;
};

// "It may take a while, Please wait..." over a window, which is disabled with the main window
// until the wait window is hidden again.
class CPlease_Wail_Modeless : public QDialog {
  Q_OBJECT
 public:
  explicit CPlease_Wail_Modeless(QWidget* mainWindow);
  void ShowOver(QWidget* window);
  void HideAgain();

 private:
  QWidget* mainWindow_;
  QWidget* over_ = nullptr;
};

class CHelp : public QDialog {
  Q_OBJECT
 public:
  CHelp(CKestrelApp& app, QWidget* parent = nullptr);
};

class CAbout_Dlg : public QDialog {
  Q_OBJECT
 public:
  CAbout_Dlg(CKestrelApp& app, QWidget* parent = nullptr);
};

class CReview_Form : public QDialog {
  Q_OBJECT
 public:
  CReview_Form(CKestrelApp& app, QWidget* parent = nullptr);
};

namespace notice_texts {
inline constexpr std::string_view kNoDeviceTitle =
    "Could not find any USB Removable Media connected to your System.";
inline constexpr std::string_view kNoDeviceHints[] = {
    "Unplug your storage media and plug it again. Once you have connected your media, click on "
    "'Retry' button to "
    "continue.",
    "If you are using a USB HUB to connect multiple USB Devices to your PC, Please remove the USB "
    "HUB from your PC "
    "and try connecting your storage media directly to the usb port of your System.",
    "If you are trying to recover data from the storage of a digital device such (e.g. Media "
    "Players, Gaming Devices "
    "or Compatible Mobiles). You may need to disable the bundle application of such device.",
    "Please enable USB Mass Storage mode (or File Transfer mode) of your device and connect on USB "
    "port of your "
    "System."};
inline constexpr std::string_view kLoading = "Loading required information. Please wait...";
inline constexpr std::string_view kWait = "It may take a while, Please wait...";
inline constexpr std::string_view kSupport =
    "If you are facing any difficulty, please contact us with the details of your data loss case :";
}  // namespace notice_texts

}  // namespace orvanta::ui
