#pragma once
// The Basic Search screen: the drive tree, a scan of the selected partition on a worker, the
// result browser (tree, file list, opening) and saving of the checked folders or chosen rows. The
// Deep Search screen is the same screen with the file-system choice and the sector range of the
// scan, running Deep Search.
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "drives/DiskInventory.h"
#include "save/SaveSelection.h"
#include "scan/BasicSearch.h"
#include "scan/PartitionSearch.h"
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

namespace orvanta::ui {

class CPlease_Wail_Modeless;
class CSavingDlg;
class DriveInfoPanel;
class RangeRow;
struct LogLoadOutcome;
class ResultBrowser;

class CBasicSearch : public QDialog {
  Q_OBJECT
 public:
  enum class Stage { DriveSelection, Scanning, Results };
  // Drive-tree item data.
  static constexpr int kDriveItemRole = DrivePane::kDriveItemRole;

  CBasicSearch(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory,
               QWidget* parent = nullptr)
      : CBasicSearch(app, std::move(inventory), Mode::Basic, parent) {}
  ~CBasicSearch() override;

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
  // The user confirmed leaving the program from this screen; the screen's work is stopped.
  void exitRequested();

 protected:
  // `mode` is Mode::Basic or Mode::Deep.
  CBasicSearch(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory, Mode mode,
               QWidget* parent);
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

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
  // The selection handler of the drive tree: the information list, and on the Deep screen the
  // file-system choice and the sector range, follow the selected item.
  void DriveSelected();
  void ScanFinished(SearchResult result);
  void PartitionSearchFinished(const PartitionSearchResult& result);
  // Deep Search's search inside a logical drive, and its end: the volumes it recognised become
  // items under the drive.
  void StartLogicalDriveSearch(DriveTreeItemId driveItem);
  void LogicalDriveSearchFinished(DriveTreeItemId driveItem, std::size_t before);
  // Saving the checked folders (no rows) or chosen rows of the file list.
  void StartSaving(std::optional<std::vector<ListSelectionRow>> rows);
  void SetStage(Stage stage);
  void UpdateCounters();
  bool Busy() const;
  // Results that a log does not keep yet.
  bool HasUnkeptResults() const;
  // Asks for a log file and writes it on the log worker; `then(ok)` runs on the UI thread after.
  void WriteLogThen(std::function<void(bool)> then);
  void LogLoaded(std::shared_ptr<LogLoadOutcome> outcome);
  // Stops the screen's work and asks the program to end.
  void ExitProgram();

  CKestrelApp& app_;
  const Mode mode_;
  std::unique_ptr<DiskInventory> inventory_;
  std::unique_ptr<SectorReader> reader_;
  std::unique_ptr<SearchSession> session_;
  // Where the results in `session_` were read from, for their scanning log.
  std::string sourcePath_;
  int sourcePartitionNumber_ = 0;
  QtScanObserver observer_;
  std::jthread worker_;
  std::jthread logWorker_;  // writing or loading a scanning log
  bool resultsKept_ = false;
  bool loadingLog_ = false;
  std::chrono::steady_clock::time_point started_;
  QTimer elapsedTimer_;  // once a second: the elapsed time
  QTimer counterTimer_;  // twice a second: the folder and file counters
  Stage stage_ = Stage::DriveSelection;
  QPointer<CSavingDlg> saving_;
  QPointer<CPlease_Wail_Modeless> wait_;  // made on first use and kept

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
  DriveInfoPanel* infoPanel_;
  QPushButton* refreshDrives_;
  bool refreshing_ = false;  // the drive list is being loaded again
  DrivePane* driveTree_;
  ResultBrowser* browser_;
  QPushButton* scanNow_;
  QPushButton* stop_;
  QPushButton* saveData_;
  QPushButton* loadLog_;
  QPushButton* saveLog_;
  QPushButton* back_;
  QPushButton* searchPartitions_;
  QPushButton* stopPartitions_;
  bool searchingPartitions_ = false;
  std::uint64_t searchTotal_ = 0;  // the sectors the partition search covers
  RangeRow* rangeRow_ = nullptr;   // Deep Search only
  // The volumes the logical drive searches recognised (Deep Search); tree items point into it.
  std::vector<RecognisedVolume> recognised_;
};

class CDeepSearch : public CBasicSearch {
  Q_OBJECT
 public:
  CDeepSearch(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory, QWidget* parent = nullptr)
      : CBasicSearch(app, std::move(inventory), Mode::Deep, parent) {}
};

}  // namespace orvanta::ui
