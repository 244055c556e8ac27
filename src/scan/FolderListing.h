#pragma once
// The files of one found folder, whatever the file system: FAT folders are read again from
// their directory clusters, NTFS and exFAT folders come from the file table. The result list,
// counting, saving and the command line all list folders through here.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "scan/BasicSearch.h"

namespace orvanta {

struct FoundFile {
  std::u16string name;
  std::string shortName;  // FAT: the 8.3 name
  std::uint64_t size = 0;
  std::uint16_t date = 0;  // FAT packed, local
  std::uint16_t time = 0;
  bool deleted = false;
  // FAT: first cluster; NTFS: sector of the file record; exFAT: first sector of the data.
  std::uint64_t start = 0;
  std::uint32_t firstCluster = 0;  // exFAT
  bool noFatChain = false;         // exFAT
  bool noData = false;  // NTFS: known only from its folder's index; where its data lay is unknown
  std::uint64_t ntfsModified = 0;  // NTFS: the full last-write time (100 ns since 1601, UTC), or 0
  // Deleted files: whether the clusters saving reads them from are still free.
  FileCondition condition = FileCondition::Whole;
  // A carved file (`start` is its first sector): what its own structure said of its end.
  std::optional<EndCheck> carved;
};

// The key under which a volume's root-directory files are found.
std::uint64_t RootFolderKey(FsKind fs);

// The files of the folder whose first cluster / record number is `self`. After a Deep Search a
// FAT folder is read through the file system its node's `Cluster0Start` names (0: the first
// file system found).
std::vector<FoundFile> ListFolderFiles(SearchSession& session, std::uint64_t self,
                                       std::stop_token stop = {}, std::uint64_t Cluster0Start = 0);

// A volume that keeps all its files in its root has no folder to place: after a search that
// placed none, "Root" is shown all the same when the root directory lists a file.
void ShowRootOfFiles(SearchSession& session, FsKind fs, std::stop_token stop = {});

// FAT16/FAT32: the sub-folders of the folder whose node is `nodeIndex` take the names stored in
// the folder's directory entries, long names included, instead of the names the scans gave them
// ("DIR_..." for a folder found without its entry); a deleted entry marks its folder deleted.
// Runs once per folder (the node's `namesRefreshed`), not for the lost-folder item nor a folder
// without sub-folders. After a Deep Search a name another sub-folder already shows becomes
// "name_self". Ends at the end of the directory, an unreadable sector or a stop: the names
// changed so far stay. Returns the tree items whose text changed. The caller holds the session
// for itself (no scan runs).
std::vector<TreeItem> RefreshSubfolderNames(SearchSession& session, std::size_t nodeIndex,
                                            std::stop_token stop = {});

// Path of a tree item below "Root", made of safe names and joined by '/' (empty for "Root").
std::string TreePath(const ResultTree& tree, TreeItem item);

// Visits the result tree from "Root" in pre-order: the root's files, then each folder ("/A/B",
// its node; null for an item without one) followed by its files. File paths are the folder's
// path plus the file's safe name.
struct FoundTreeVisitor {
  std::function<void(const std::string& path, const FolderNode* folder)> folder;
  std::function<void(const std::string& path, const FoundFile& file)> file;
};
void WalkFoundTree(SearchSession& session, const FoundTreeVisitor& visit);

}  // namespace orvanta
