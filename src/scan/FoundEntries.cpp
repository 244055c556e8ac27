/*
 * Turns the folder and file records that scans collect into the result tree. Sinks append folder
 * EntryRecords to directories and FileRecords to files. AssembleTree then sorts the files by key,
 * drops placed rows and sorts the folder rows by parent. It places top-level folders, attaches
 * children node by node, and hangs whatever is left below a lost-folder item. InsertFolder is the
 * only entry point for a folder: it adds a tree item, a FolderMap row and a FolderNode, and the
 * item holds the node's index. ResultTree keeps its items in a vector numbered from 1, with a
 * hashed multimap from parent and name to item.
 */
#include "scan/FoundEntries.h"

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "base/ScanObserver.h"
#include "base/Text.h"

namespace orvanta {
namespace {

// Progress is reported at block granularity, not per record.
constexpr std::uint64_t kProgressEvery = 4096;

// e.g. prefix "DIR" and value 42 give "DIR_42".
std::u16string DecimalName(std::u16string_view prefix, std::uint64_t value) {
  std::u16string out(prefix);
  out += FromUtf8(Format("_%llu", static_cast<unsigned long long>(value)));
  return out;
}

// A stop request counts only for cancelable runs.
bool Stopped(const AssemblyOptions& options) {
  return options.cancelable && options.stop.stop_requested();
}

// Reports progress only for non-cancelable runs: 0 at start, then every kProgressEvery steps, and
// on destruction a final position clamped to the range.
class StepBar {
 public:
  StepBar(const AssemblyOptions& options, std::uint64_t range)
      : observer_(options.cancelable ? nullptr : options.observer), range_(range) {
    if (observer_) observer_->StepProgress(0, range_);
  }
  void Step() {
    ++position_;
    if (observer_ && position_ % kProgressEvery == 0) observer_->StepProgress(position_, range_);
  }
  ~StepBar() {
    if (observer_) observer_->StepProgress(std::min(position_, range_), range_);
  }

 private:
  ScanObserver* observer_;
  std::uint64_t range_;
  std::uint64_t position_ = 0;
};

// A step that has no number for this variant yields empty text, and nothing is shown.
void ShowStep(const AssemblyOptions& options, AssemblyStep step) {
  if (!options.observer) return;
  const std::string text = AssemblyStepText(options.variant, options.fs, step);
  if (!text.empty()) options.observer->Status(text);
}

// Parent keys are compared on their low 32 bits only; e.g. 0x100000005 gives 5.
std::uint32_t Low32(std::uint64_t value) {
  return static_cast<std::uint32_t>(value);
}

std::size_t CountUnplaced(const DirectoryTable& table) {
  return static_cast<std::size_t>(std::count_if(table.rows.begin(), table.rows.end(),
                                                [](const EntryRecord& r) { return !r.placed; }));
}

}  // namespace

// ---- FolderMap ----

void FolderMap::Add(std::uint64_t self, TreeItem item, std::uint64_t fileCount) {
  // try_emplace keeps the first row for a self and ignores later Adds, so Find returns the first
  // item placed with that number.
  rows_.try_emplace(self,
                    FolderMapRow{.Self_Clu = self, .treeItem = item, .File_Count = fileCount});
}

std::optional<TreeItem> FolderMap::Find(std::uint64_t self) const {
  const auto it = rows_.find(self);
  if (it == rows_.end()) return std::nullopt;
  return it->second.treeItem;
}

// ---- ResultTree ----

std::uint64_t ResultTree::NameKey(TreeItem parent, std::u16string_view text) {
  // The parent is multiplied and XORed into the text hash. Collisions are harmless, because
  // ChildNamed compares parent and text on every candidate.
  const std::uint64_t h = std::hash<std::u16string_view>{}(text);
  return h ^ (static_cast<std::uint64_t>(parent) * 0x9E3779B97F4A7C15ull);
}

TreeItem ResultTree::Insert(TreeItem parent, std::u16string text, std::optional<std::size_t> node) {
  // Item numbers are the vector index plus one, so 0 can mean "no item". The parent must already
  // exist.
  const auto item = static_cast<TreeItem>(items_.size() + 1);
  childNames_.emplace(NameKey(parent, text), item);
  items_.push_back(Item{.text = std::move(text), .parent = parent, .children = {}, .node = node});
  if (parent != 0) At(parent).children.push_back(item);
  return item;
}

std::optional<TreeItem> ResultTree::ChildNamed(TreeItem parent, std::u16string_view text) const {
  const auto [first, last] = childNames_.equal_range(NameKey(parent, text));
  for (auto it = first; it != last; ++it) {
    const Item& candidate = At(it->second);
    if (candidate.parent == parent && candidate.text == text) return it->second;
  }
  return std::nullopt;
}

bool ResultTree::HasChildNamed(TreeItem parent, std::u16string_view text) const {
  return ChildNamed(parent, text).has_value();
}

void ResultTree::SortChildren(TreeItem item) {
  auto& children = At(item).children;
  std::stable_sort(children.begin(), children.end(),
                   [this](TreeItem a, TreeItem b) { return At(a).text < At(b).text; });
}

// Removes every item numbered first or above, from the back: with 12 items and first 10, items 12,
// 11 and 10 go. Each removed item's name key is deleted. It is detached from its parent only when
// that parent survives, since a parent at or above first is removed too.
void ResultTree::RemoveFrom(TreeItem first) {
  if (first == 0) return;
  while (items_.size() >= first) {
    const auto item = static_cast<TreeItem>(items_.size());
    const Item& last = items_.back();
    const auto [from, to] = childNames_.equal_range(NameKey(last.parent, last.text));
    for (auto it = from; it != to; ++it)
      if (it->second == item) {
        childNames_.erase(it);
        break;
      }
    if (last.parent != 0 && last.parent < first) std::erase(At(last.parent).children, item);
    items_.pop_back();
  }
}

// Sets the item and all its descendants, then recomputes each ancestor upward: Checked when all
// children are checked, Unchecked when none are, otherwise PartiallyChecked.
void ResultTree::SetCheck(TreeItem item, bool checked) {
  const CheckState state = checked ? CheckState::Checked : CheckState::Unchecked;
  std::vector<TreeItem> pending{item};
  while (!pending.empty()) {
    const TreeItem current = pending.back();
    pending.pop_back();
    Item& entry = At(current);
    entry.check = state;
    pending.insert(pending.end(), entry.children.begin(), entry.children.end());
  }
  for (TreeItem up = At(item).parent; up != 0; up = At(up).parent) {
    bool all = true, none = true;
    for (TreeItem child : At(up).children) {
      const CheckState s = At(child).check;
      all = all && s == CheckState::Checked;
      none = none && s == CheckState::Unchecked;
    }
    At(up).check = all    ? CheckState::Checked
                   : none ? CheckState::Unchecked
                          : CheckState::PartiallyChecked;
  }
}

void ResultTree::clear() {
  items_.clear();
  childNames_.clear();
}

// ---- FileTable ----

void FileTable::SortByKey() {
  // Stable, so records with the same key keep their scan order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const FileRecord& a, const FileRecord& b) { return a.key < b.key; });
}

// The comparator accepts both argument orders that equal_range passes. A key with no rows gives an
// empty span.
std::span<const FileRecord> FileTable::FilesOf(std::uint64_t key) const {
  const auto [first, last] =
      std::equal_range(rows.begin(), rows.end(), key, [](const auto& a, const auto& b) {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, FileRecord>)
          return a.key < b;
        else
          return a < b.key;
      });
  return {first, last};
}

// ---- FoundEntries ----

void FoundEntries::Clear() {
  directories.clear();
  folderMap.clear();
  folderNodes.clear();
  tree.clear();
  files.clear();
  carved.clear();
  carvedFrom = 0;
  rootDirectoryRows.clear();
  continuations.clear();
  lostFolderItem = 0;
  FoldersFoundFlag = false;
}

// Null for item 0, an item past the tree's end, an item without a node, or a node index past the
// node list.
FolderNode* FoundEntries::NodeOf(TreeItem item) {
  if (item == 0 || item > tree.size()) return nullptr;
  const auto& node = tree.At(item).node;
  if (!node || *node >= folderNodes.nodes.size()) return nullptr;
  return &folderNodes.nodes[*node];
}

// Carved items are numbered from carvedFrom and carved nodes sit at the end of the node list, so
// both are trimmed from the back, and placedCount drops by one per node.
void FoundEntries::ForgetCarved() {
  if (carvedFrom == 0) return;
  tree.RemoveFrom(carvedFrom);
  while (!folderNodes.nodes.empty() &&
         folderNodes.nodes.back().Cluster0Start == kCarvedFolderCluster0Start) {
    folderNodes.nodes.pop_back();
    --folderNodes.placedCount;
  }
  carved.clear();
  carvedFrom = 0;
}

// Placed folders minus carved ones; carved nodes are found by their sentinel Cluster0Start.
std::uint64_t FoundEntries::NamedFolderCount() const {
  std::uint64_t carvedFolders = 0;
  for (const FolderNode& n : folderNodes.nodes)
    if (n.Cluster0Start == kCarvedFolderCluster0Start) ++carvedFolders;
  return folderNodes.placedCount - carvedFolders;
}

// ---- Steps ----

void AddFoundFolder(DirectoryTable& table, EntryRecord record) {
  // An unnamed record is named DIR_self, and every added record starts unplaced.
  if (record.name.empty()) record.name = DecimalName(u"DIR", record.self);
  record.placed = false;
  table.rows.push_back(std::move(record));
}

void FoundEntriesSink::Folder(EntryRecord record) {
  AddFoundFolder(found_.directories, std::move(record));
}

void FoundEntriesSink::File(FileRecord record) {
  found_.files.rows.push_back(std::move(record));
}

// Compacts in place, keeping the order of the unplaced rows.
void PurgePlaced(DirectoryTable& table, const AssemblyOptions& options) {
  StepBar bar(options, table.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    bar.Step();
    if (table.rows[i].placed) continue;
    if (kept != i) table.rows[kept] = std::move(table.rows[i]);
    ++kept;
  }
  table.rows.resize(kept);
}

// Sorted on the low 32 bits of parent, which AttachChildren's lower_bound relies on. Stable, so
// rows keep their order within each parent.
void SortByParent(DirectoryTable& table) {
  std::stable_sort(
      table.rows.begin(), table.rows.end(),
      [](const EntryRecord& a, const EntryRecord& b) { return Low32(a.parent) < Low32(b.parent); });
}

TreeItem RootItem(ResultTree& tree) {
  // Inserts "Root" only into an empty tree, and expands it.
  if (tree.empty()) tree.Expand(tree.Insert(0, std::u16string(kRootItemName), std::nullopt));
  return tree.FirstItem();
}

TreeItem InsertFolder(FoundEntries& found, TreeItem parentItem, const EntryRecord& record,
                      const AssemblyOptions& options) {
  std::u16string name = record.name.empty() ? DecimalName(u"DIR", record.self) : record.name;

  std::uint64_t parent = record.parent;
  // The root key is normalized to the file system: FAT16/32 maps the NTFS root key to the FAT one,
  // and other systems map the reverse way.
  if (IsFat1632(options.fs)) {
    if (parent == kNtfsRootParent) parent = kFatRootParent;
  } else if (parent == kFatRootParent) {
    parent = kNtfsRootParent;
  }

  // The lost-folder name is reserved. A record of that name is refused unless it carries the
  // sentinel self, and a second lost-folder record returns the existing item.
  if (name == kLostFolderName) {
    if (record.self != kLostFolderSelf) return 0;  // a folder of that name on the medium
    if (found.lostFolderItem != 0) return found.lostFolderItem;
  }

  ResultTree& tree = found.tree;
  if (tree.empty()) parentItem = RootItem(tree);
  if (parentItem == 0 || parentItem > tree.size()) parentItem = tree.FirstItem();

  // A sibling with the same name adds the self; e.g. "Docs" with self 77 becomes "Docs_77". The
  // new name is not checked again.
  if (tree.HasChildNamed(parentItem, name)) name = DecimalName(name, record.self);

  const std::size_t nodeIndex = found.folderNodes.nodes.size();
  const TreeItem item = tree.Insert(parentItem, name, nodeIndex);
  found.folderMap.Add(record.self, item);
  found.folderNodes.nodes.push_back(FolderNode{.name = std::move(name),
                                               .treeItem = item,
                                               .self = Low32(record.self),
                                               .parent = Low32(parent),
                                               .date = record.date,
                                               .time = record.time,
                                               .deleted = record.deleted ? 1u : 0u,
                                               .Cluster0Start = record.Cluster0Start,
                                               .File_Count = 0});
  ++found.folderNodes.placedCount;
  // Two items means this is the first folder below Root, so Root is expanded.
  if (tree.size() == 2) tree.Expand(tree.FirstItem());
  // lostFolderItem is recorded only when the node keeps the reserved name, i.e. it was not renamed
  // by a clash.
  if (record.self == kLostFolderSelf && found.folderNodes.nodes.back().name == kLostFolderName)
    found.lostFolderItem = item;

  // The callback runs only for FAT16/32 while a scan runs, and for records whose File_Count is 0.
  if (IsFat1632(options.fs) && options.scanRunning && record.File_Count == 0 &&
      options.onFatFolderPlaced)
    options.onFatFolderPlaced(found, found.folderNodes.nodes[nodeIndex]);
  return item;
}

// One pass over the parent-sorted rows. It places top-level folders and folders whose parent is
// already in folderMap; a child whose parent appears later is left for the sub-directory step.
void ArrangeDirectories(FoundEntries& found, const AssemblyOptions& options) {
  auto& rows = found.directories.rows;
  StepBar bar(options, rows.size());
  const bool fatRules = options.variant == AssemblyVariant::FatExfat;
  // On FAT and exFAT, parent 5 also counts as the root, but cluster 5 is an ordinary cluster
  // there: when a folder starts at it, its sub-folders stay its own.
  const bool folderAtFive =
      fatRules && (found.folderMap.Contains(kNtfsRootParent) ||
                   std::any_of(rows.begin(), rows.end(), [](const EntryRecord& r) {
                     return !r.placed && r.self == kNtfsRootParent;
                   }));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (Stopped(options)) break;
    bar.Step();
    EntryRecord& record = rows[i];
    if (record.placed) continue;

    bool topLevel = false;
    if (fatRules) {
      topLevel =
          record.parent == kFatRootParent || (record.parent == kNtfsRootParent && !folderAtFive);
    } else {
      // The lost-folder record is hung under the NTFS root, and the root record itself is never
      // placed as top level.
      if (record.parent == kLostFolderSelf && record.self == kLostFolderSelf)
        record.parent = kNtfsRootParent;
      topLevel = record.parent == kNtfsRootParent && record.self != kNtfsRootParent;
    }

    TreeItem item = 0;
    if (topLevel) {
      item = InsertFolder(found, found.tree.FirstItem(), record, options);
      // A top-level folder sets FoldersFoundFlag only when its row index is above 1.
      if (item != 0 && i > 1) found.FoldersFoundFlag = true;
    } else if (const auto parentItem = found.folderMap.Find(record.parent)) {
      item = InsertFolder(found, *parentItem, record, options);
    }
    // A refused insert returns 0 and leaves the record unplaced.
    if (item != 0) record.placed = true;
  }
}

// Binary-searches the first row whose parent equals this node's self, then walks that run. Each
// unplaced row is marked placed, even when InsertFolder refuses it. Unnamed rows get DIR_ and a
// number from DirNumbers. Returns how many rows were taken.
std::size_t AttachChildren(FoundEntries& found, std::size_t nodeIndex,
                           const AssemblyOptions& options) {
  auto& rows = found.directories.rows;
  if (nodeIndex >= found.folderNodes.nodes.size()) return 0;
  std::size_t taken = 0;
  const std::uint32_t self = found.folderNodes.nodes[nodeIndex].self;
  const TreeItem parentItem = found.folderNodes.nodes[nodeIndex].treeItem;

  // The table is sorted by parent (32-bit); placed records keep their position and are passed
  // over, so no record is moved while the walk runs.
  const auto first =
      std::lower_bound(rows.begin(), rows.end(), self,
                       [](const EntryRecord& r, std::uint32_t v) { return Low32(r.parent) < v; });
  const std::size_t begin = static_cast<std::size_t>(first - rows.begin());
  for (std::size_t i = begin; i < rows.size() && Low32(rows[i].parent) == self; ++i) {
    if (rows[i].placed) continue;
    EntryRecord record = rows[i];
    if (record.name.empty()) record.name = FromUtf8(Format("DIR_%d", found.DirNumbers().Take()));
    // Placed or refused, the record leaves the table.
    rows[i].placed = true;
    ++taken;
    if (InsertFolder(found, parentItem, record, options) != 0) found.FoldersFoundFlag = true;
  }
  return taken;
}

namespace {

// The lost-folder item, made on first use: a scan where nothing was lost shows none.
TreeItem LostFolderItem(FoundEntries& found, const AssemblyOptions& options) {
  // Inserting gives the item a folder node with the sentinel self, and InsertFolder records it as
  // lostFolderItem. The time is the local time of day.
  if (found.lostFolderItem == 0) {
    EntryRecord lost{.name = std::u16string(kLostFolderName),
                     .self = kLostFolderSelf,
                     .parent = kNtfsRootParent,
                     .date = 0,
                     .time = LostFolderTimeNow()};
    InsertFolder(found, found.tree.FirstItem(), lost, options);
  }
  return found.lostFolderItem;
}

}  // namespace

// Nodes appended during the walk are reached later, because the size is re-read on each pass. The
// walk ends once no unplaced rows remain.
void ArrangeSubDirectories(FoundEntries& found, const AssemblyOptions& options) {
  if (found.tree.FirstItem() != 0) found.tree.Expand(found.tree.FirstItem());
  std::size_t unplaced = CountUnplaced(found.directories);
  StepBar bar(options, found.folderNodes.placedCount + found.directories.size());
  // All records with a given parent are taken the first time a node with that self is met, so
  // a later node with the same number has nothing left to attach.
  std::unordered_set<std::uint32_t> attached;
  for (std::size_t i = 0; i < found.folderNodes.nodes.size() && unplaced > 0; ++i) {
    if (Stopped(options)) break;
    bar.Step();
    if (!attached.insert(found.folderNodes.nodes[i].self).second) continue;
    // min keeps the count from wrapping when more rows are taken than were counted.
    unplaced -= std::min(unplaced, AttachChildren(found, i, options));
  }
}

void PlaceLostFolders(FoundEntries& found, const AssemblyOptions& options) {
  PurgePlaced(found.directories, options);
  const auto lostItem = [&found, &options]() { return LostFolderItem(found, options); };

  auto& rows = found.directories.rows;
  {
    StepBar bar(options, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (Stopped(options)) break;
      bar.Step();
      EntryRecord& record = rows[i];
      // Rows under the FAT root are skipped. Rows under the NTFS root are skipped unless this is
      // the FAT/exFAT variant and a folder starts at that cluster.
      if (record.placed || record.parent == kFatRootParent) continue;
      if (record.parent == kNtfsRootParent && (options.variant != AssemblyVariant::FatExfat ||
                                               !found.folderMap.Contains(kNtfsRootParent)))
        continue;
      // A folder of that name on the medium is refused anyway: it makes no lost-folder item.
      if (record.name == kLostFolderName && record.self != kLostFolderSelf) continue;
      // A known parent takes the row. Otherwise the row is re-parented to the lost-folder key and
      // placed below that item, which is created on first need.
      if (const auto parentItem = found.folderMap.Find(record.parent)) {
        InsertFolder(found, *parentItem, record, options);
      } else {
        record.parent = kLostFolderSelf;
        InsertFolder(found, lostItem(), record, options);
      }
    }
  }
  // All remaining rows are dropped; refused ones are not kept.
  found.directories.clear();

  // Root directory rows become deleted folders below the lost-folder item. They take options'
  // Cluster0Start only in the Deep variant.
  for (const RootDirectoryRow& row : found.rootDirectoryRows) {
    EntryRecord record{
        .name = row.name,
        .self = row.cluster,
        .parent = kLostFolderSelf,
        .date = row.date,
        .time = row.time,
        .deleted = true,
        .Cluster0Start = options.variant == AssemblyVariant::Deep ? options.Cluster0Start : 0};
    if (record.name == kLostFolderName) continue;
    InsertFolder(found, lostItem(), record, options);
  }
  found.rootDirectoryRows.clear();
}

void AssembleTree(FoundEntries& found, const AssemblyOptions& options) {
  // Sorts only when needed; FilesOf depends on this order.
  if (!std::is_sorted(found.files.rows.begin(), found.files.rows.end(),
                      [](const FileRecord& a, const FileRecord& b) { return a.key < b.key; }))
    found.files.SortByKey();

  ShowStep(options, AssemblyStep::Sorting);
  PurgePlaced(found.directories, options);
  SortByParent(found.directories);

  ShowStep(options, AssemblyStep::Arranging);
  ArrangeDirectories(found, options);

  // Folders a scan already knows to be lost hang below the lost-folder item with what they hold.
  if (std::any_of(found.directories.rows.begin(), found.directories.rows.end(),
                  [](const EntryRecord& r) {
                    // Creating the item before the sub-directory step gives it a node whose self
                    // is the lost-folder key, so AttachChildren places these rows beneath it.
                    return !r.placed && r.parent == kLostFolderSelf && r.self != kLostFolderSelf &&
                           r.name != kLostFolderName;
                  }))
    LostFolderItem(found, options);

  ShowStep(options, AssemblyStep::ArrangingSub);
  ArrangeSubDirectories(found, options);

  ShowStep(options, AssemblyStep::ManageLost);
  PlaceLostFolders(found, options);

  // Root's children are sorted by name in every variant except FatExfat.
  if (found.tree.FirstItem() != 0 && options.variant != AssemblyVariant::FatExfat)
    found.tree.SortChildren(found.tree.FirstItem());
  if (found.lostFolderItem != 0) found.tree.Expand(found.lostFolderItem);
}

// Steps unused by a variant get 0 and empty text. The total is 5, or 6 for deep NTFS, or 7 for
// other deep variants; e.g. Deep on FAT with Arranging gives "[ Step 4 of 7 ] Arranging Directory
// Information. Please wait...".
std::string AssemblyStepText(AssemblyVariant variant, FsKind fs, AssemblyStep step,
                             int multipleFsIndex, int multipleFsCount) {
  int number = 0;
  int total = 5;
  const bool deep = variant == AssemblyVariant::Deep;
  const bool deepNtfs = deep && fs == FsKind::Ntfs;
  switch (step) {
    case AssemblyStep::Searching:
      number = 1;
      break;
    case AssemblyStep::Sorting:
      number = deepNtfs ? 0 : 2;
      break;
    case AssemblyStep::AssigningMft:
      number = deepNtfs ? 2 : 0;
      break;
    case AssemblyStep::MultipleFs:
      number = deep && !deepNtfs ? 3 : 0;
      break;
    case AssemblyStep::Arranging:
      number = deep && !deepNtfs ? 4 : 3;
      break;
    case AssemblyStep::ArrangingSub:
      number = deep && !deepNtfs ? 5 : 4;
      break;
    case AssemblyStep::ManageLost:
      number = deep && !deepNtfs ? 6 : 5;
      break;
    case AssemblyStep::ListAllLost:
      number = deep ? (deepNtfs ? 6 : 7) : 0;
      break;
  }
  if (number == 0) return {};
  if (deep) total = deepNtfs ? 6 : 7;

  std::string what;
  switch (step) {
    case AssemblyStep::Searching:
      what = "Searching Lost Directories";
      break;
    case AssemblyStep::Sorting:
      what = "Shorting Directory Information";
      break;
    case AssemblyStep::AssigningMft:
      what = "Assigning MFT Number";
      break;
    case AssemblyStep::MultipleFs:
      what = "Arranging Multiple File System " +
             Format("( %d / %d )", multipleFsIndex, multipleFsCount) + " Directory Information";
      break;
    case AssemblyStep::Arranging:
      what = "Arranging Directory Information";
      break;
    case AssemblyStep::ArrangingSub:
      what = "Arranging Sub Directory Information";
      break;
    case AssemblyStep::ManageLost:
      what = "Manage Lost Directory Information";
      break;
    case AssemblyStep::ListAllLost:
      what = "List All Lost Directory Information";
      break;
  }
  return Format("[ Step %d of %d ] %s. Please wait...", number, total, what.c_str());
}

std::uint64_t LostFolderTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Packs hour, minute and second as hour*2048 + minute*32 + second; e.g. 13:05:20 gives 26624 +
  // 160 + 20 = 26804.
  return static_cast<std::uint64_t>(local.tm_hour) * 2048 +
         static_cast<std::uint64_t>(local.tm_min) * 32 + static_cast<std::uint64_t>(local.tm_sec);
}

}  // namespace orvanta
