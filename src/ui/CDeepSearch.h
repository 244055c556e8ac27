#pragma once
// The Deep Search screen: the search screen with the file-system choice and sector range of the
// scan (the range row), the search inside a logical drive for the volumes it holds, and a
// "Root" that lists the root of every file system the scan found.
#include <vector>

#include "scan/PartitionSearch.h"
#include "ui/SearchScreen.h"

namespace orvanta::ui {

class RangeRow;

class CDeepSearch : public SearchScreen {
  Q_OBJECT
 public:
  CDeepSearch(CKestrelApp& app, std::unique_ptr<DiskInventory> inventory,
              QWidget* parent = nullptr);

 protected:
  SearchResult RunSearch(SearchSession& session, ScanObserver* observer, const TraceSink& trace,
                         std::stop_token stop) override;
  bool DescribeOwnItem(DriveTreeItemId id) override;
  void DriveItemShown(DriveTreeItemId id) override;
  bool SelectedOwnItem(const DriveTreeItem& item, std::string& devicePath,
                       CurrentPartition& partition) override;
  bool AdjustScanRange(CurrentPartition& partition, const DriveTreeItem* item,
                       bool throughDisk) override;
  bool SearchOwnItem(DriveTreeItemId id) override;
  void ResultsLoaded() override;
  void StageShown(Stage stage) override;

 private:
  // The search inside a logical drive, and its end: the volumes it recognised become items
  // under the drive.
  void StartLogicalDriveSearch(DriveTreeItemId driveItem);
  void LogicalDriveSearchFinished(DriveTreeItemId driveItem, std::size_t before);

  RangeRow* rangeRow_ = nullptr;
  // The volumes the logical drive searches recognised; tree items point into it.
  std::vector<RecognisedVolume> recognised_;
};

}  // namespace orvanta::ui
