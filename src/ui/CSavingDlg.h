#pragma once
// The saving window: the counting window first (the selection is counted on a worker and can be
// cancelled), then the files are saved under the destination on a worker, with the current file,
// the files and the folders as bars, Skip, Stop (after a question) and the folder being written;
// at the end the final notice says what was saved and offers to open the destination.
#include <QDialog>
#include <QPointer>
#include <optional>
#include <thread>
#include <vector>

#include "save/SaveSelection.h"
#include "save/SavingRun.h"
#include "scan/BasicSearch.h"
#include "ui/QtObservers.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvanta::ui {

class CKestrelApp;
class CTotFileSize;

class CSavingDlg : public QDialog {
  Q_OBJECT
 public:
  // `screen` is the search screen the run saves from; it owns the counting and saving windows.
  CSavingDlg(CKestrelApp& app, SearchSession& session, QWidget* screen);
  ~CSavingDlg() override;

  // Counts the checked folders of the result tree (or `rows` of the file list when given) with
  // the counting window shown, then saves them; `savingFinished` comes on the UI thread when
  // the run has ended and its final notice was answered, or when the count was cancelled.
  void Start(const std::string& destination,
             std::optional<std::vector<ListSelectionRow>> rows = std::nullopt);
  bool Running() const { return worker_.joinable(); }
  bool Counting() const { return counting_; }
  bool Cancelled() const { return cancelled_; }
  const SavingRun& Run() const { return run_; }
  CTotFileSize* CountingWindow() const { return counter_; }
  // Stop, as the button does: asks first.
  void AskStop();

 signals:
  void savingFinished(const QString& summary, bool allSaved);

 protected:
  void reject() override {}  // Escape is ignored
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CountFinished();
  void SaveFinished();
  void ShowFileCounter(quint64 number, quint64 total);
  void ShowFolderCounter(quint64 number, quint64 total);

  CKestrelApp& app_;
  SearchSession& session_;
  QtSaveObserver observer_;
  PrompterSaveDecisions decisions_;
  SavingRun run_;
  std::optional<std::vector<ListSelectionRow>> rows_;
  std::jthread worker_;
  bool counting_ = false;
  bool cancelled_ = false;
  QPointer<CTotFileSize> counter_;
  QLabel* fileName_;
  QLabel* destination_;
  QLabel* fileText_;
  QLabel* notice_;
  QLabel* filesText_;
  QLabel* foldersText_;
  QLabel* totals_;
  QProgressBar* fileBar_;
  QProgressBar* filesBar_;
  QProgressBar* foldersBar_;
  QString currentPath_;
};

}  // namespace orvanta::ui
