#pragma once
// The small windows around a saving run and around leaving a search screen: the destination
// chooser, the counting window, the final notice, the name-conflict and over-long-path questions,
// and the exit confirmation. Each is a plain dialog that a Prompter runs, so tests can drive it.
#include <QDialog>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>

#include "save/SavingRun.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace orvanta::ui {

class Prompter;

// The destination folder: typed or browsed. OK creates the folder when missing and tries a probe
// folder and file in it; a folder that cannot take the run is refused and the dialog stays open.
class CSaveBrowse : public QDialog {
  Q_OBJECT
 public:
  CSaveBrowse(Prompter& prompter, const QString& initial, QWidget* parent = nullptr);
  QString Destination() const;
  QLineEdit* Edit() const { return edit_; }

 protected:
  void accept() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Prompter& prompter_;
  QLineEdit* edit_;
};

// "Calculating Total Number of Files": the totals read from the run's counters while the count
// runs, a marquee bar and three dots. Cancel asks the owner to stop the count.
class CTotFileSize : public QDialog {
  Q_OBJECT
 public:
  CTotFileSize(const std::atomic<std::uint64_t>& files, const std::atomic<std::uint64_t>& folders,
               QWidget* parent = nullptr);
  // The tick counter of the dots (0..5) and which dot shows (0..2).
  int Tick() const { return tick_; }
  int VisibleDot() const;

 signals:
  void cancelled();

 protected:
  void reject() override {}  // Escape is ignored; Cancel ends the count
  void closeEvent(QCloseEvent* event) override;

 private:
  void Refresh();
  const std::atomic<std::uint64_t>& files_;
  const std::atomic<std::uint64_t>& folders_;
  QLabel* filesText_;
  QLabel* foldersText_;
  QLabel* dots_[3];
  QPushButton* cancel_;
  QTimer timer_;
  int tick_ = 0;
};

// The end of a saving run: what was saved (and what not), and "Open Containing Folder".
class Open_Export_Folder : public QDialog {
  Q_OBJECT
 public:
  Open_Export_Folder(const QString& text, const QString& details, QWidget* parent = nullptr);
  // OK with the box checked.
  bool OpenFolder() const;

 private:
  QCheckBox* open_;
};

// "Rename, Replace or Skip File Confirmation": the new name can be edited before Rename.
class Replace : public QDialog {
  Q_OBJECT
 public:
  Replace(const QString& existingPath, const QString& suggestedPath, QWidget* parent = nullptr);
  ReplaceReply Reply() const { return reply_; }
  QLineEdit* NewFile() const { return newFile_; }

 protected:
  void reject() override;  // closing the window cancels, as Cancel does

 private:
  void Answer(ReplaceAnswer one, ReplaceAnswer all, bool cancel = false);
  QLineEdit* newFile_;
  QCheckBox* all_;
  ReplaceReply reply_{.cancel = true};
};

// "Destination Path too long": ignore the item, or put it under another folder.
class CDest_Path_Too_Long : public QDialog {
  Q_OBJECT
 public:
  CDest_Path_Too_Long(Prompter& prompter, const QString& path, QWidget* parent = nullptr);
  LongPathReply Reply() const;

 private:
  Prompter& prompter_;
  QCheckBox* all_;
  LongPathReply reply_;
};

// Closing a search screen whose results are not kept in a log.
class CExit_Confirmation : public QDialog {
  Q_OBJECT
 public:
  enum Result { DoNotExit = QDialog::Rejected, SaveBeforeExit = 10, ExitWithoutSaving = 11 };
  explicit CExit_Confirmation(QWidget* parent = nullptr);
};

// The texts of these windows that other code compares with.
namespace saving_texts {
inline constexpr std::string_view kStopSaving = "Do you want to stop saving?";
inline constexpr std::string_view kCounting = "Calculating Total Number of Files, Please Wait";
inline constexpr std::string_view kTotalsLine =
    "( Total selected recovered data to be saved : %1 Files, %2 Folders )";
inline constexpr std::string_view kGatheringClusters =
    "Gathering Clusters Linking Information. This may take a while, Please wait...";
inline constexpr std::string_view kSaveLogQuestion =
    "Do you want to save scanning log file?\n\nYou can use the scanning log to directly load the "
    "recovery results without scanning the drive again.";
inline constexpr std::string_view kExitQuestion =
    "Do you want to save scanning log file before exit from Software?";
inline constexpr std::string_view kExitNote =
    "You can use the scanning log to directly load the recovery results without scanning the "
    "drive again.";
inline constexpr std::string_view kLoadingLog =
    "Please wait, It may take some time to load the tree...";
}  // namespace saving_texts

// A path as the saving window shows it: long paths may break after every folder separator.
QString BreakablePath(const QString& path);

}  // namespace orvanta::ui
