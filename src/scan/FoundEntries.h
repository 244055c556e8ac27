#pragma once
// The folders and files a file-system scan finds, and the folder tree assembled from them.
//
// A scan first collects folders without knowing how they hang together (`DirectoryTable`), then
// `AssembleTree` places them under a top item "Root"; folders whose parent never turns up go
// under one extra folder "OVT_Miscellaneous". Files of NTFS and exFAT volumes are kept in the
// `FileTable`; files of FAT16/FAT32 folders are read again from the folder's clusters whenever
// the folder is listed.
//
// Numbers shared by every reader: parent 0 is the FAT/exFAT root directory, parent 5 the NTFS
// root (MFT record 5), self 0x0FFFFFFF the lost-folder item.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fs/EntrySink.h"
#include "fs/FatDirectory.h"
#include "scan/FileEnds.h"
#include "scan/Recoverability.h"

namespace orvanta {

class ScanObserver;

inline constexpr std::uint64_t kFatRootParent = 0;
inline constexpr std::uint64_t kNtfsRootParent = 5;
inline constexpr std::uint64_t kLostFolderSelf = 0x0FFFFFFF;
inline constexpr std::u16string_view kLostFolderName = u"OVT_Miscellaneous";
inline constexpr std::u16string_view kRootItemName = u"Root";

// The working set of the assembly, in the order the scan found the folders.
struct DirectoryTable {
  std::vector<EntryRecord> rows;
  bool empty() const { return rows.empty(); }
  std::size_t size() const { return rows.size(); }
  void clear() { rows.clear(); }
};

using TreeItem = std::uint32_t;  // handle of an item of the result tree; 0 = none

// One row per placed folder: first cluster / record number → its tree item. Looked up by exact
// `self`; when two placed folders share a number the first placed one wins.
struct FolderMapRow {
  std::uint64_t Self_Clu = 0;
  TreeItem treeItem = 0;
  std::uint64_t File_Count = 0;
};

class FolderMap {
 public:
  // Adds a row unless `self` is already mapped (first match wins).
  void Add(std::uint64_t self, TreeItem item, std::uint64_t fileCount = 0);
  std::optional<TreeItem> Find(std::uint64_t self) const;
  bool Contains(std::uint64_t self) const { return rows_.contains(self); }
  std::size_t size() const { return rows_.size(); }
  void clear() { rows_.clear(); }

 private:
  std::unordered_map<std::uint64_t, FolderMapRow> rows_;
};

// The record kept for each placed folder; what the scanning log stores and saving walks.
struct FolderNode {
  std::u16string name;  // as shown in the tree, after the naming rules
  TreeItem treeItem = 0;
  std::uint32_t self = 0;    // low 32 bits of the record's self
  std::uint32_t parent = 0;  // low 32 bits of the record's parent, after the root-number rule
  std::uint64_t date = 0;
  std::uint64_t time = 0;
  std::uint32_t deleted = 0;  // 1 when deleted
  std::uint64_t Cluster0Start = 0;
  std::uint64_t File_Count = 0;  // 0 when placed; set when the folder is listed
  bool namesRefreshed = false;   // FAT: the sub-folders carry their entries' names
  // The list's next link is the following index in `FolderNodes::nodes` (placement order).
};

// The singly linked list of placed folders in placement order, with its count. Appends only, so
// a walk by index also reaches nodes appended while it runs.
struct FolderNodes {
  std::vector<FolderNode> nodes;
  std::uint64_t placedCount = 0;
  void clear() {
    nodes.clear();
    placedCount = 0;
  }
};

enum class CheckState : std::uint8_t { Unchecked, Checked, PartiallyChecked };

// The result tree: items with text, ordered children, a check state and, for folders, the index
// of their `FolderNode`. Item handles start at 1; item 0 is "no item".
class ResultTree {
 public:
  struct Item {
    std::u16string text;
    TreeItem parent = 0;
    std::vector<TreeItem> children;
    std::optional<std::size_t> node;  // index into FolderNodes::nodes; none for "Root"
    CheckState check = CheckState::Unchecked;
    bool expanded = false;
  };

  TreeItem Insert(TreeItem parent, std::u16string text, std::optional<std::size_t> node);
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  TreeItem FirstItem() const { return items_.empty() ? 0 : 1; }
  const Item& At(TreeItem item) const { return items_.at(item - 1); }
  Item& At(TreeItem item) { return items_.at(item - 1); }
  std::span<const TreeItem> Children(TreeItem item) const { return At(item).children; }
  bool HasChildNamed(TreeItem parent, std::u16string_view text) const;
  std::optional<TreeItem> ChildNamed(TreeItem parent, std::u16string_view text) const;
  void Expand(TreeItem item) { At(item).expanded = true; }
  // Orders an item's children by their text (code-unit order).
  void SortChildren(TreeItem item);
  // Removes the items from `first` on, the last ones inserted, with their places among their
  // parents' children.
  void RemoveFrom(TreeItem first);
  // Sets an item's check state, the same state on every descendant, and the matching state on
  // every ancestor (checked when all children are, partially checked when some are).
  void SetCheck(TreeItem item, bool checked);
  void clear();

 private:
  static std::uint64_t NameKey(TreeItem parent, std::u16string_view text);
  std::vector<Item> items_;
  // Children by (parent, name hash), so the duplicate-name test stays cheap for wide folders.
  std::unordered_multimap<std::uint64_t, TreeItem> childNames_;
};

// The files of the current scan; sorted by key once the scan ends so a folder's files form one
// run.
struct FileTable {
  std::vector<FileRecord> rows;
  void SortByKey();  // stable, ascending, unsigned 64-bit
  // The run of files whose key equals `key` (the table must be sorted).
  std::span<const FileRecord> FilesOf(std::uint64_t key) const;
  bool empty() const { return rows.empty(); }
  std::size_t size() const { return rows.size(); }
  void clear() { rows.clear(); }
};

// The files carved from the clusters no found file claims (CarveUnclaimed) hang under one folder
// of their own below "Root", one sub-folder per type. Their folder nodes carry this
// Cluster0Start, where no file system lies, so that they are never read as directories.
inline constexpr std::u16string_view kCarvedFilesFolderName = u"Carved Files";
inline constexpr std::u16string_view kCarvedDamagedFolderName = u"Damaged";
inline constexpr std::uint64_t kCarvedFolderCluster0Start = UINT64_MAX;

// One carved file: consecutive bytes from an absolute sector of the source.
struct CarvedFileRecord {
  std::u16string name;
  std::uint32_t folder = 0;  // `self` of its folder's node
  std::uint64_t sector = 0;
  std::uint64_t size = 0;
  EndCheck check = EndCheck::NotFound;
};

// A root-directory entry of a Basic Search that is left over for the lost-folder step.
struct RootDirectoryRow {
  std::uint64_t cluster = 0;
  std::u16string name;
  std::uint64_t date = 0;
  std::uint64_t time = 0;
};

// The "DIR_%d" running number counts over the whole program run: one counter lives as long as
// the application and every session refers to it.
struct DirNumberCounter {
  int next = 1;
  int Take() { return next++; }
};

enum class AssemblyVariant { FatExfat, Ntfs, Deep };

// Everything one scan finds and the tree built from it (one per search screen session).
struct FoundEntries {
  DirectoryTable directories;
  FolderMap folderMap;
  FolderNodes folderNodes;
  ResultTree tree;
  FileTable files;
  std::vector<CarvedFileRecord> carved;
  // The first tree item the carving added ("Root" when the tree was empty); 0: nothing carved.
  // The carved folders' items and nodes come after everything the search placed.
  TreeItem carvedFrom = 0;
  std::vector<RootDirectoryRow> rootDirectoryRows;
  DirectoryContinuations continuations;
  TreeItem lostFolderItem = 0;             // the "OVT_Miscellaneous" item of this scan
  bool FoldersFoundFlag = false;           // consulted by the result list
  DirNumberCounter* dirNumbers = nullptr;  // null: the session's own counter
  DirNumberCounter ownDirNumbers;

  // A new scan starts from nothing (the running DIR number is kept).
  void Clear();
  DirNumberCounter& DirNumbers() { return dirNumbers ? *dirNumbers : ownDirNumbers; }
  // The node attached to a tree item, if any.
  FolderNode* NodeOf(TreeItem item);
  // Removes the carved files, their folders' nodes and their tree items.
  void ForgetCarved();
  // The placed folders that are not carved folders.
  std::uint64_t NamedFolderCount() const;
};

// How one assembly runs.
struct AssemblyOptions {
  AssemblyVariant variant = AssemblyVariant::FatExfat;
  FsKind fs = FsKind::Unknown;  // selects the root-number rule
  bool cancelable = false;   // assembling after the user stopped: no per-step bar, stop ends steps
  bool scanRunning = false;  // the scan's clock is still shown (FAT folders are listed at once)
  std::stop_token stop;      // the screen's stop state
  ScanObserver* observer = nullptr;
  std::uint64_t Cluster0Start = 0;  // Deep Search: the file system's, for root-directory rows
  // Called for a FAT16/FAT32 folder placed while the scan runs and whose File_Count is 0, so
  // its directory clusters are read at once (the caller binds the FAT directory reader).
  std::function<void(FoundEntries&, FolderNode&)> onFatFolderPlaced;
};

// Appends a found folder. An empty name becomes "DIR_<self>". The folder's deleted mark,
// File_Count and Cluster0Start are kept too, so the tree can show deleted folders.
void AddFoundFolder(DirectoryTable& table, EntryRecord record);

// The tree's top item "Root", made and opened when the tree is still empty.
TreeItem RootItem(ResultTree& tree);

// What the file-system readers hand over during a search, kept in `found`: folders in its
// `directories` (through AddFoundFolder), files in its `files`.
class FoundEntriesSink final : public EntrySink {
 public:
  explicit FoundEntriesSink(FoundEntries& found) : found_(found) {}
  void Folder(EntryRecord record) override;
  void File(FileRecord record) override;

 private:
  FoundEntries& found_;
};

// Removes every record that carries the placed mark, last to first.
void PurgePlaced(DirectoryTable& table, const AssemblyOptions& options = {});

// Sorts ascending by parent compared as a 32-bit number (stable: found order within a parent).
void SortByParent(DirectoryTable& table);

// Places one folder under `parentItem`; returns its item, or 0 when refused.
TreeItem InsertFolder(FoundEntries& found, TreeItem parentItem, const EntryRecord& record,
                      const AssemblyOptions& options);

// Places the folders whose parent equals the node's self (the table must be sorted by parent);
// returns how many records it took from the table.
std::size_t AttachChildren(FoundEntries& found, std::size_t nodeIndex,
                           const AssemblyOptions& options);

// Puts the records still unplaced under their placed parent or under "OVT_Miscellaneous".
void PlaceLostFolders(FoundEntries& found, const AssemblyOptions& options);

// The placing pass alone: top-level folders and folders whose parent is already placed. The
// intermediate arrangement during a scan runs it in its cancelable form.
void ArrangeDirectories(FoundEntries& found, const AssemblyOptions& options);

// Runs the purge/sort, placing, sub-folder and lost-folder steps on `found.directories`.
void AssembleTree(FoundEntries& found, const AssemblyOptions& options);

enum class AssemblyStep {
  Searching,     // the scan's own search
  Sorting,       // purge and sort
  AssigningMft,  // Deep Search, NTFS
  MultipleFs,    // Deep Search, FAT/exFAT
  Arranging,     // top-level and anchored folders
  ArrangingSub,  // sub-folders
  ManageLost,    // lost folders
  ListAllLost,   // Deep Search
};

// The status text of one step: "[ Step i of n ] ... Please wait...". `multipleFs` gives the
// "( %d / %d )" counts of the Deep Search's multiple-file-system step.
std::string AssemblyStepText(AssemblyVariant variant, FsKind fs, AssemblyStep step,
                             int multipleFsIndex = 0, int multipleFsCount = 0);

// FAT packed time of the current local time as hour × 2048 + minute × 32 + second (seconds not
// halved, as the lost-folder records have always been stamped).
std::uint64_t LostFolderTimeNow();

}  // namespace orvanta
