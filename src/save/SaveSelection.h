#pragma once
// Saving the checked folders of a result tree: the folder structure is recreated under the
// destination, each folder's files are copied into it, the root directory's files go into the
// destination itself.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "save/Extract.h"
#include "save/SavingRun.h"
#include "scan/BasicSearch.h"
#include "scan/FolderListing.h"

namespace orvanta {

// A row of a result list chosen for saving or opening: a sub-folder (its result-tree item) or a
// file of the listed folder.
struct ListSelectionRow {
  bool folder = false;
  TreeItem item = 0;  // folder rows
  FoundFile file;     // file rows
  // Deep Search: the file system the row was listed through (0: the first one found).
  std::uint64_t Cluster0Start = 0;
};

class SelectionSaver {
 public:
  SelectionSaver(SavingRun& run, SearchSession& session);

  // Leave out deleted files whose data is overwritten (counted in the run's skippedOverwritten).
  bool skipOverwritten = false;

  // Counts the folders and files the tree walk would save into the run's totals.
  void CountSelection();
  // Saves the checked folders below the tree's top item, then the root directory's files when
  // the top item is checked.
  void SaveTreeWalk();
  // Saves the files of one folder into `folderPath`; after a Deep Search through the file
  // system that `Cluster0Start` names.
  void SaveFolderFiles(std::uint64_t self, const std::string& folderPath,
                       std::uint64_t Cluster0Start = 0);

  // The list walk: counts, then saves, the chosen rows. Files go side by side into the
  // destination; a folder row becomes a folder of its name holding its files and, recursively,
  // its sub-folders.
  void CountRows(const std::vector<ListSelectionRow>& rows);
  void SaveListWalk(const std::vector<ListSelectionRow>& rows);
  // Copies one found file to `path` exactly (no name shortening); `announce` counts and shows it
  // as the next saved file.
  void SaveFoundFile(const FoundFile& file, const std::string& path, std::uint64_t Cluster0Start,
                     bool announce);

 private:
  void Walk(TreeItem item, bool counting);
  void SaveFile(const FoundFile& file, const std::string& folderPath, Extractor& extractor,
                FsKind fs);
  void Extract(const FoundFile& file, ExtractRequest request, Extractor& extractor, FsKind fs);
  // The extractor and file-system name for a folder of the file system `Cluster0Start` names.
  Extractor& ExtractorFor(std::uint64_t Cluster0Start, std::optional<Extractor>& own, FsKind& fs);
  // A folder row of the list walk: its folder, its files, then its sub-folders.
  void SaveFolderRow(TreeItem item, const std::string& destination, bool counting);

  SavingRun& run_;
  SearchSession& session_;
  Extractor extractor_;
};

}  // namespace orvanta
