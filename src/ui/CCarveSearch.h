#pragma once
// What the Photo, Video and Signature Search screens share: three stages (the drive and the
// sectors to search, the options and the destination, the search and its results), the carving
// search on a worker with its progress, Stop Search and completion notice, the media-removed
// question, and Open Containing Folder. CRawSearch and CSigDuplicate add their options and the
// way they show finished files.
#include <QDialog>
#include <QTimer>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "base/SearchWorker.h"
#include "drives/DiskInventory.h"
#include "scan/CarveNaming.h"
#include "scan/Carver.h"
#include "storage/SectorReader.h"
#include "ui/BuildSettings.h"
#include "ui/CKestrelApp.h"
#include "ui/QtObservers.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

namespace orvanta::ui {

class DrivePane;
class RangeRow;

namespace carve_texts {
inline constexpr std::string_view kEnterStartSector =
    "Please enter the 'Start Sector' of the Drive.";
inline constexpr std::string_view kThoroughBox = "Also perform Thorough Scanning Algorithm Search";
inline constexpr std::string_view kDestinationLabel =
    "Browse path where the recovered data will be saved by Orvanta";
inline constexpr std::string_view kGuidanceDrive =
    "Please select the Drive from which you want to recover data.\nIn case of Deleted or missing "
    "Partitions, click on 'Search More Partitions' button to find lost drives.\nSelect the Drive "
    "and click on 'Next' button to continue...";
inline constexpr std::string_view kGuidanceSearching =
    "\nTo Stop recovery, click on 'Stop Search' button or please wait for the process to be "
    "completed.";
inline constexpr std::string_view kOfTotal = "sectors  of  total %1";
// Lists that grow by one row per finished file are emptied at this size to stay fast.
inline constexpr int kClearAfter = 2000;
}  // namespace carve_texts

class CCarveSearch : public QDialog {
  Q_OBJECT
 public:
  enum class Stage { DriveSelection = 0, Options = 1, Searching = 2 };
  ~CCarveSearch() override;

  Stage CurrentStage() const { return stage_; }
  const DiskInventory& Inventory() const { return *inventory_; }
  bool HasDevices() const;
  // Lists the drives again; true when a device is listed now.
  bool ReloadDrives();
  bool Running() const { return worker_.Running(); }
  // The folder the last search wrote into (empty before the first search).
  const std::filesystem::path& CarveRoot() const { return carveRoot_; }
  // How the search opens its source (tests: a source that fails on purpose).
  void SetSourceOpener(SourceOpener opener) { opener_ = std::move(opener); }
  // "Photo", "Video" or the fifth mode's name.
  QString ModeText() const;

  // The handlers of the screen's buttons.
  void Next();
  void Back();
  void Browse();
  void StopSearch();
  void OpenContainingFolder();

 signals:
  void searchFinished(bool stopped);
  // The user confirmed leaving the program from this screen.
  void exitRequested();

 protected:
  CCarveSearch(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory, Mode mode,
               QWidget* parent);
  // The subclass's panes: shown in stage 1 above the destination, and in stage 2.
  QVBoxLayout* OptionsLayout() const { return optionsLayout_; }
  QVBoxLayout* ResultsLayout() const { return resultsLayout_; }
  // Stage 0 -> 1: fills the options (false: stay in stage 0).
  virtual bool EnterOptions() { return true; }
  // Stage 1 -> 0.
  virtual void LeaveOptions() {}
  // Stage 1 -> 2 checks of the subclass's options (after telling the user why).
  virtual bool OptionsReady() { return true; }
  // Sets up the types and type rows of the search that is about to start.
  virtual std::expected<void, QString> PrepareSearch(CarveJob& job, CarveNaming& naming) = 0;
  // Empties the results of the previous search.
  virtual void ClearResults() = 0;
  // A file the worker finished.
  virtual void ShowFinished(const QString& fileName, const QString& path, const QString& label,
                            bool thorough) = 0;
  // Ends a running search and waits for its worker. Subclasses whose state the worker reads call
  // it in their destructor, before that state goes.
  void StopWorker();
  // The notice shown while a growing list is emptied, and the label kept visible afterwards.
  void ShowClearing(const QString& clearingText, const QString& noticeText);

  CKestrelApp& app_;
  const Mode mode_;
  const CarveMode carveMode_;
  QCheckBox* thorough_;
  QLineEdit* destination_;
  QPushButton* browse_;

  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void BuildLayout();
  QString OptionsGuidance() const;
  void FillDriveTree();
  void FollowSelection();
  // The selected drive's source and its sectors; false (after telling why) when none is chosen.
  bool CheckDriveStage();
  // Reads the range edits into start_/end_; false (after telling why) when they do not hold a
  // range that can be searched.
  bool CheckRange();
  void StartSearch();
  void UpdateProgress();
  void SearchFinished(CarveResult result);
  void SetStage(Stage stage);

  std::unique_ptr<DiskInventory> inventory_;
  SourceOpener opener_ = OpenBlockSource;
  std::string devicePath_;
  std::uint64_t sourceSectors_ = 0;
  std::uint64_t start_ = 0, end_ = 0;
  std::filesystem::path carveRoot_;
  Stage stage_ = Stage::DriveSelection;

  QtScanObserver observer_;
  PrompterMediaRemoved decider_;
  std::unique_ptr<SectorReader> reader_;
  std::unique_ptr<CarveNaming> naming_;
  std::unique_ptr<Carver> carver_;
  SearchWorker worker_;
  bool stopRequested_ = false;
  bool refreshing_ = false;  // the drive list is being loaded again
  QTimer progressTimer_;     // twice a second: the sector the search is at
  int ticks_ = 0;
  QString sizeText_;

  QLabel* guidance_;
  DrivePane* driveTree_;
  RangeRow* rangeRow_;
  QWidget* drivePage_;
  QWidget* optionsPage_;
  QWidget* resultsPage_;
  QTreeWidget* details_;
  QVBoxLayout* optionsLayout_;
  QVBoxLayout* resultsLayout_;
  QLabel* passText_;
  QLabel* position_;
  QLabel* ofTotal_;
  QProgressBar* bar_;
  QLabel* clearedNotice_;
  QPushButton* back_;
  QPushButton* refreshDrives_;
  QPushButton* next_;
  QPushButton* stop_;
  QPushButton* openFolder_;
};

}  // namespace orvanta::ui
