#pragma once
// The main window: the five recovery modes, Load Log, help and support. Every mode's screen is
// opened from here after its drives are listed, and comes back here when it closes.
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <thread>

#include "drives/DiskInventory.h"
#include "platform/DeviceMonitor.h"
#include "ui/CKestrelApp.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace orvanta::ui {

class CModeless1;
class CNoDevice_Rem_Media;

class CKestrelDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CKestrelDlg(CKestrelApp& app, QWidget* parent = nullptr);
  ~CKestrelDlg() override;

  // Starts a mode: ignored while drives are loading or a screen is open. The screen loads the
  // scanning log waiting in the options' PendingLogPath, if any.
  void StartMode(Mode mode);
  // Opens the search screen of the log waiting in PendingLogPath (from the command line or Load
  // Log), which then loads it; an unreadable log is refused with a message.
  void OpenPendingLog();
  // The open mode screen, if any.
  QDialog* ActiveScreen() const { return screen_.data(); }
  bool LoadingDrives() const { return loader_.joinable(); }
  CModeless1* LoadingWindow() const { return loading_; }
  CNoDevice_Rem_Media* NoDeviceNotice() const { return noDevice_; }
  // Called on the UI thread when block devices come or go.
  void DeviceChanged();
  static QString ModeCaption(Mode mode);
  static QString CommonDescription();
  // Ends the program (code 0) after the review prompt; the question was asked already.
  void ExitProgram();

 signals:
  // The user confirmed leaving the program.
  void exitRequested(int code);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void BuildLayout();
  void ScreenClosed();
  void OpenScreen(Mode mode, std::unique_ptr<DiskInventory> inventory);
  // The open screen's drive list: whether it shows a device, and listing it again.
  bool ScreenHasDevices() const;
  bool ReloadScreenDrives();
  void LoadLog();
  // A search screen passed a log of the other search's results on.
  Mode handOverMode_ = Mode::Main;
  void AdaptToScreen();
  void WatchDevices();
  std::vector<std::string> ListedDiskNames() const;

  CKestrelApp& app_;
  QScrollArea* scroll_ = nullptr;
  CModeless1* loading_ = nullptr;
  CNoDevice_Rem_Media* noDevice_ = nullptr;
  QPointer<QDialog> screen_;
  std::jthread loader_;
  std::unique_ptr<platform::BlockDeviceMonitor> monitor_;
  QTimer devicePoll_;
  std::vector<std::string> lastDiskNames_;
};

}  // namespace orvanta::ui
