#pragma once
// What the Basic and Deep Search screens share: the drive pane, a scan of the selected partition
// on the search worker, Search More Partitions, the result browser (tree, file list, opening),
// saving of the checked folders or chosen rows, and the scanning logs. Each screen adds its own
// search and controls (CBasicSearch.h, CDeepSearch.h).
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/SearchWorker.h"
#include "drives/DiskInventory.h"
#include "save/SaveSelection.h"
#include "scan/BasicSearch.h"
#include "scan/CarveUnclaimed.h"
#include "scan/PartitionSearch.h"
#include "scanlog/ScanLog.h"
#include "ui/BuildSettings.h"
#include "ui/CKestrelApp.h"
#include "ui/DrivePane.h"
#include "ui/QtObservers.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace orvanta::ui {

class CPlease_Wail_Modeless;
class CSavingDlg;
class DriveInfoPanel;
struct LogLoadOutcome;
class ResultBrowser;

// What tells one search screen from the other besides its own parts.
struct SearchScreenTexts {
  const char* objectName;  // "CBasicSearch", "CDeepSearch"
  const char* title;       // the window title
  const char* modeLabel;   // "Recovery Mode: ..."
  const char* modeName;    // the partition's mode name in logs and traces
  const char* stopText;    // the text of the Stop button
  const char* errorMode;   // the mode letter of error reports
  const char* traceLabel;  // " [ ... ] :: "
  const char* logLoadedMessage;
  const char* loadingTreeText;  // shown while the found tree is being shown
  Mode mode;                    // the program mode the screen's notices are worded for
  ActiveMode logMode;
};

class SearchScreen : public QDialog {
  Q_OBJECT
 public:
  enum class Stage { DriveSelection, Scanning, Results };
  // The progress bar's range.
  static constexpr int kBarRange = 1000;
  // Drive-tree item data.
  static constexpr int kDriveItemRole = DrivePane::kDriveItemRole;

  ~SearchScreen() override;

  Stage CurrentStage() const { return stage_; }
  const DiskInventory& Inventory() const { return *inventory_; }
  bool HasDevices() const;
  // Lists the drives again; true when a device is listed now.
  bool ReloadDrives();
  // "Refresh Drive List": lists the drives again under the wait window and selects the item that
  // was selected, when it is still there (else the root). False while the screen is busy or has
  // left its drive selection.
  bool RefreshDriveList();
  // Selects the first disk of "Physical Drives" (a device that was just attached).
  void SelectFirstDisk();
  SearchSession* Session() { return session_.get(); }
  bool Saving() const;

  // The handlers of the screen's buttons.
  void ScanNow();
  void StopScan();
  void SaveData();
  // The file list's Save (`all`: Save All).
  void SaveRows(bool all);
  void Back();
  // Loads a scanning log: `path`, or one the user chooses when it is empty. A log of the other
  // search's results is handed over through logForOtherScreen.
  void LoadLog(const QString& path = {});
  // Keeps the results in a scanning log the user names, written on a worker behind the wait
  // window.
  void SaveLog();
  // "Carve Unclaimed Space": after a search, carves the space no found file claims on the worker
  // and lists the carved files under "Carved Files"; carving again replaces them.
  void CarveUnclaimedSpace();
  bool Carving() const { return carving_; }
  // The results are kept in a log (written or loaded): leaving asks nothing about them.
  bool ResultsKept() const { return resultsKept_; }
  bool LoadingLog() const { return loadingLog_; }
  // Search More Partitions on the selected disk: the mode dialog, then the search on the worker.
  void RequestSearchMorePartitions();
  void StopSearchMorePartitions();
  // The cylinder search the listing queued for removable disks on which the partition table gave
  // nothing (the first is selected); nothing when none is queued.
  void RunQueuedSearches();

 signals:
  void scanFinished();
  void logLoaded();
  void logForOtherScreen(const QString& path);
  void partitionSearchFinished(const QString& message);
  void savingDone(const QString& summary);
  void logWritten(bool ok);
  // The carving of the unclaimed space ended; `notice` is what the user was told.
  void carvingFinished(const QString& notice);
  // The user confirmed leaving the program from this screen; the screen's work is stopped.
  void exitRequested();

 protected:
  SearchScreen(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory,
               const SearchScreenTexts& texts, QWidget* parent);

  // The screen's own search, run on the worker.
  virtual SearchResult RunSearch(SearchSession& session, ScanObserver* observer,
                                 const TraceSink& trace, std::stop_token stop) = 0;
  // What the screen's own parts show for the selected drive item, and the scan of an item only
  // the screen knows (`partition` and `devicePath` are filled in then).
  virtual bool DescribeOwnItem(DriveTreeItemId /*id*/) { return false; }
  virtual void DriveItemShown(DriveTreeItemId /*id*/) {}
  virtual bool SelectedOwnItem(const DriveTreeItem& /*item*/, std::string& /*devicePath*/,
                               CurrentPartition& /*partition*/) {
    return false;
  }
  // The screen's own changes to the range a scan reads; false: the user cancelled it.
  virtual bool AdjustScanRange(CurrentPartition& /*partition*/, const DriveTreeItem* /*item*/,
                               bool /*throughDisk*/) {
    return true;
  }
  // Search More Partitions on an item the screen searches its own way; false: not such an item.
  virtual bool SearchOwnItem(DriveTreeItemId /*id*/) { return false; }
  // The screen's own parts after a log was loaded, and at each stage.
  virtual void ResultsLoaded() {}
  virtual void StageShown(Stage /*stage*/) {}
  // Adds a row of the screen's own below the drive and result panes.
  void AddControlRow(QWidget* row);
  // The selection handler of the drive tree: the information list and the screen's own parts
  // follow the selected item.
  void DriveSelected();
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;
  // A partition search of `total` sectors begins: the results go, the progress row shows it.
  PartitionSearchOptions BeginPartitionSearch(std::uint64_t total);
  void PartitionSearchFinished(const PartitionSearchResult& result);
  void SetStage(Stage stage);
  bool Busy() const;

  CKestrelApp& app_;
  const SearchScreenTexts& texts_;
  std::unique_ptr<DiskInventory> inventory_;
  std::unique_ptr<SectorReader> reader_;
  std::unique_ptr<SearchSession> session_;
  QtScanObserver observer_;
  SearchWorker worker_;
  std::chrono::steady_clock::time_point started_;
  Stage stage_ = Stage::DriveSelection;
  DriveInfoPanel* infoPanel_;
  DrivePane* driveTree_;

 private:
  void BuildLayout();
  void FillDriveTree();
  // The selected drive or partition; `partitionNumber` is its 1-based place in its disk's list
  // (0 for a whole disk or drive).
  // A logical drive is read through its disk when `throughDisk` and the listing maps it onto one.
  bool SelectedPartition(std::string& devicePath, CurrentPartition& partition,
                         int* partitionNumber = nullptr, bool throughDisk = false);
  // The logical drive lies on a listed disk, where its sectors can be read directly.
  bool PhysicalScanOffered(const DiskInfo& drive) const;
  void ScanFinished(SearchResult result);
  void CarvingFinished(const CarveRestResult& result, const QString& failure);
  // Saving the checked folders (no rows) or chosen rows of the file list.
  void StartSaving(std::optional<std::vector<ListSelectionRow>> rows);
  void UpdateCounters();
  // Results that a log does not keep yet.
  bool HasUnkeptResults() const;
  // Asks for a log file and writes it on the log worker; `then(ok)` runs on the UI thread after.
  void WriteLogThen(std::function<void(bool)> then);
  void LogLoaded(std::shared_ptr<LogLoadOutcome> outcome);
  // Stops the screen's work and asks the program to end.
  void ExitProgram();

  // Where the results in `session_` were read from, for their scanning log.
  std::string sourcePath_;
  int sourcePartitionNumber_ = 0;
  std::jthread logWorker_;  // writing or loading a scanning log
  bool resultsKept_ = false;
  bool loadingLog_ = false;
  bool carving_ = false;  // the worker carves the unclaimed space
  QTimer counterTimer_;   // twice a second: the folder and file counters
  QPointer<CSavingDlg> saving_;
  QPointer<CPlease_Wail_Modeless> wait_;  // made on first use and kept
  QTimer elapsedTimer_;                   // once a second: the elapsed time
  bool searchingPartitions_ = false;
  std::uint64_t searchTotal_ = 0;  // the sectors the partition search covers

  QVBoxLayout* layout_;
  int controlRowAt_ = 0;  // where AddControlRow puts a row
  QLabel* guidance_;
  QLabel* status_;
  QLabel* range_;
  QLabel* sectors_;
  QLabel* elapsed_;
  QLabel* counters_;
  QLabel* currentName_;
  QProgressBar* bar_;
  QStackedWidget* leftStack_;
  QStackedWidget* rightStack_;
  QPushButton* refreshDrives_;
  bool refreshing_ = false;  // the drive list is being loaded again
  ResultBrowser* browser_;
  QPushButton* scanNow_;
  QPushButton* stop_;
  QPushButton* saveData_;
  QPushButton* loadLog_;
  QPushButton* saveLog_;
  QPushButton* carve_;
  QPushButton* back_;
  QPushButton* searchPartitions_;
  QPushButton* stopPartitions_;
};

}  // namespace orvanta::ui
