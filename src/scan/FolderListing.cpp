/*
 * Lists the files of one found folder, from one of three sources picked by the folder's
 * Cluster0Start and the file system: carved records, FAT directory clusters read again through
 * ListFatFolder, or FileTable rows looked up by key. ShowRootOfFiles, RefreshSubfolderNames and
 * WalkFoundTree build on that listing and on the tree and folder nodes kept in session.found.
 * ShowRootOfFiles takes foundMutex around its tree access. RefreshSubfolderNames and WalkFoundTree
 * read and change session.found without taking it.
 */
#include "scan/FolderListing.h"

#include <algorithm>

#include "base/FileNames.h"
#include "base/Text.h"
#include "fs/FatDirectory.h"
#include "scan/DeepSearch.h"

namespace orvanta {

std::uint64_t RootFolderKey(FsKind fs) {
  return fs == FsKind::Ntfs ? kNtfsRootParent : kFatRootParent;
}

std::vector<FoundFile> ListFolderFiles(SearchSession& session, std::uint64_t self,
                                       std::stop_token stop, std::uint64_t Cluster0Start) {
  std::vector<FoundFile> files;
  // Carved folders carry the sentinel Cluster0Start. Their files come only from the carved records
  // whose folder equals self, each with the end check its structure gave.
  if (Cluster0Start == kCarvedFolderCluster0Start) {
    for (const CarvedFileRecord& c : session.found.carved)
      if (c.folder == self)
        files.push_back({.name = c.name, .size = c.size, .start = c.sector, .carved = c.check});
    return files;
  }
  if (self == kLostFolderSelf) return files;  // the lost-folder item holds folders only
  const auto& part = session.partition;
  // A Deep Search volume recorded for this Cluster0Start replaces the session's parameters and
  // file system. The FAT path below is taken for a deep volume that is not exFAT, or, with no deep
  // volume, for a partition IsFat1632 accepts.
  const std::optional<DeepVolume> deep = DeepVolumeFor(session, Cluster0Start);
  const bool exfatDeep = deep && deep->fs == FsKind::Exfat;
  if (!exfatDeep && (deep || IsFat1632(part.fs))) {
    // The partition size is the sector span times kSectorSize, clamped to 0 when startSector lies
    // past endSector; e.g. sectors 2048 to 10240 give 8192 sectors.
    const FatListContext context{
        .reader = session.reader,
        .params = deep ? deep->params : session.volume.params,
        .fs = deep ? deep->fs : part.fs,
        .stop = std::move(stop),
        .partitionSizeBytes =
            (part.endSector - std::min(part.endSector, part.startSector)) * kSectorSize,
        .mode = FatEntryMode::Files,
        .continuations = &session.found.continuations};
    // self is narrowed to a 32-bit cluster number. A live entry is Whole; a deleted one gets its
    // condition from FatFileCondition on its first cluster and size.
    for (const FatEntry& e :
         ListFatFolder(context, static_cast<std::uint32_t>(self), FatListPurpose::Collect).entries)
      files.push_back({.name = e.name,
                       .shortName = e.shortName,
                       .size = e.size,
                       .date = e.date,
                       .time = e.time,
                       .deleted = e.deleted,
                       .start = e.firstCluster,
                       .condition = e.deleted ? FatFileCondition(session, context.params,
                                                                 e.firstCluster, e.size)
                                              : FileCondition::Whole});
    return files;
  }
  // A further exFAT volume of a Deep Search keys its files apart from the first one's; without
  // its row (a scanning log keeps none) they cannot be told from the first volume's.
  if (part.fs == FsKind::Exfat && Cluster0Start != 0 && !exfatDeep) return files;
  // FilesOf finds rows by binary search, so the rows must already be sorted by key. A Deep Search
  // exFAT volume's keys are offset by its fileKeyBase. noData marks NTFS rows whose sector is
  // kNoFileRecord.
  for (const FileRecord& r :
       session.found.files.FilesOf((exfatDeep ? deep->fileKeyBase : 0) + self))
    files.push_back({.name = r.name,
                     .size = r.size,
                     .date = r.date,
                     .time = r.time,
                     .deleted = r.deleted,
                     .start = r.sector,
                     .firstCluster = r.firstCluster,
                     .noFatChain = r.noFatChain,
                     .noData = part.fs == FsKind::Ntfs && r.sector == kNoFileRecord,
                     .ntfsModified = r.ntfsModified,
                     .condition = r.deleted ? r.condition : FileCondition::Whole});
  return files;
}

// Emptiness is checked under the lock, the lock is released for the disk listing, then taken
// again. RootItem inserts only into an empty tree, so a tree filled meanwhile gets no second root.
void ShowRootOfFiles(SearchSession& session, FsKind fs, std::stop_token stop) {
  {
    std::lock_guard lock(session.foundMutex);
    if (!session.found.tree.empty()) return;
  }
  if (ListFolderFiles(session, RootFolderKey(fs), stop).empty()) return;
  std::lock_guard lock(session.foundMutex);
  RootItem(session.found.tree);
}

std::vector<TreeItem> RefreshSubfolderNames(SearchSession& session, std::size_t nodeIndex,
                                            std::stop_token stop) {
  std::vector<TreeItem> renamed;
  auto& nodes = session.found.folderNodes.nodes;
  ResultTree& tree = session.found.tree;
  if (nodeIndex >= nodes.size()) return renamed;
  FolderNode& folder = nodes[nodeIndex];
  // Returns nothing for a folder already refreshed, the lost-folder item, a folder with no tree
  // item, or one with no children in the tree.
  if (folder.namesRefreshed || folder.self == kLostFolderSelf || folder.treeItem == 0 ||
      tree.Children(folder.treeItem).empty())
    return renamed;
  const std::optional<DeepVolume> deep = DeepVolumeFor(session, folder.Cluster0Start);
  const FsKind fs = deep ? deep->fs : session.partition.fs;
  if (!IsFat1632(fs)) return renamed;
  // The folder is marked before listing, so a stopped or failed read is not tried again.
  folder.namesRefreshed = true;
  const auto& part = session.partition;
  const FatListContext context{
      .reader = session.reader,
      .params = deep ? deep->params : session.volume.params,
      .fs = fs,
      .stop = std::move(stop),
      .partitionSizeBytes =
          (part.endSector - std::min(part.endSector, part.startSector)) * kSectorSize,
      .mode = FatEntryMode::Folders};
  const std::uint32_t self = folder.self;
  const TreeItem folderItem = folder.treeItem;
  for (const FatEntry& entry : ListFatFolder(context, self, FatListPurpose::Collect).entries) {
    if (entry.name.empty()) continue;
    // The first cluster joins the entry's high and low words; e.g. high 0x0001 and low 0x0002 give
    // 65538.
    const std::uint32_t cluster = static_cast<std::uint32_t>(entry.highWord) << 16 | entry.lowWord;
    // The first sub-folder node of this folder, in placement order from the folder's own.
    std::size_t at = nodeIndex;
    while (at < nodes.size() && !(nodes[at].self == cluster && nodes[at].parent == self)) ++at;
    // The node search starts at this folder's own index, so a child placed before it is not found.
    // An entry without a matching node is skipped.
    if (at == nodes.size()) continue;
    FolderNode& child = nodes[at];
    std::u16string name = entry.name;
    // After a Deep Search, a name already shown by a sibling gets the child's self appended; e.g.
    // "Photos" with self 1234 becomes "Photos_1234".
    if (deep) {
      const bool taken = std::ranges::any_of(tree.Children(folderItem), [&](TreeItem other) {
        return other != child.treeItem && tree.At(other).text == name;
      });
      if (taken)
        name = FromUtf8(
            Format("%s_%llu", ToUtf8(name).c_str(), static_cast<unsigned long long>(child.self)));
    }
    // This only ever marks a folder deleted; a live entry never clears the mark.
    if (entry.deleted) child.deleted = 1;
    if (child.name == name) continue;
    child.name = name;
    // A node with no tree item takes the new name but is not reported as renamed.
    if (child.treeItem != 0) {
      tree.At(child.treeItem).text = name;
      renamed.push_back(child.treeItem);
    }
  }
  return renamed;
}

// Climbs parents up to the root item or item 0, then joins the names in reverse; C under B under A
// under Root gives "A/B/C".
std::string TreePath(const ResultTree& tree, TreeItem item) {
  std::vector<std::string> parts;
  for (TreeItem at = item; at != 0 && at != tree.FirstItem(); at = tree.At(at).parent)
    parts.push_back(SafeName(tree.At(at).text));
  std::string path;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) path += (path.empty() ? "" : "/") + *it;
  return path;
}

void WalkFoundTree(SearchSession& session, const FoundTreeVisitor& visit) {
  const ResultTree& tree = session.found.tree;
  if (tree.FirstItem() == 0) return;
  const auto files = [&](std::uint64_t self, const std::string& folder,
                         std::uint64_t cluster0Start) {
    for (const FoundFile& f : ListFolderFiles(session, self, {}, cluster0Start))
      visit.file(folder + "/" + SafeName(f.name), f);
  };
  // Root files are listed with an empty folder path, so their paths come out as "/name".
  files(RootFolderKey(session.partition.fs), "", 0);
  // Depth first with an explicit stack: trees from damaged media can be deep.
  std::vector<TreeItem> pending(tree.Children(tree.FirstItem()).rbegin(),
                                tree.Children(tree.FirstItem()).rend());
  while (!pending.empty()) {
    const TreeItem item = pending.back();
    pending.pop_back();
    const std::string path = "/" + TreePath(tree, item);
    const auto& node = tree.At(item);
    // An item without a node is visited with a null folder, and no files are listed for it.
    const FolderNode* folder = node.node ? &session.found.folderNodes.nodes[*node.node] : nullptr;
    visit.folder(path, folder);
    if (folder) files(folder->self, path, folder->Cluster0Start);
    pending.insert(pending.end(), tree.Children(item).rbegin(), tree.Children(item).rend());
  }
}

}  // namespace orvanta
