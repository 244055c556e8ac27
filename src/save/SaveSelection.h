#pragma once
// Saving the checked folders of a result tree: the folder structure is recreated under the
// destination, each folder's files are copied into it, the root directory's files go into the
// destination itself.
#include <cstdint>
#include <stop_token>
#include <string>

#include "save/Extract.h"
#include "save/SavingRun.h"
#include "scan/BasicSearch.h"
#include "scan/FolderListing.h"

namespace orvanta {

class SelectionSaver {
 public:
  SelectionSaver(SavingRun& run, SearchSession& session);

  // Counts the folders and files the tree walk would save into the run's totals.
  void CountSelection();
  // Saves the checked folders below the tree's top item, then the root directory's files when
  // the top item is checked.
  void SaveTreeWalk();
  // Saves the files of one folder into `folderPath`; after a Deep Search through the file
  // system that `Cluster0Start` names.
  void SaveFolderFiles(std::uint64_t self, const std::string& folderPath,
                       std::uint64_t Cluster0Start = 0);

 private:
  void Walk(TreeItem item, bool counting);
  void SaveFile(const FoundFile& file, const std::string& folderPath, Extractor& extractor,
                const std::string& fs);

  SavingRun& run_;
  SearchSession& session_;
  Extractor extractor_;
};

}  // namespace orvanta
