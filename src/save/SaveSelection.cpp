/*
 * Drives the saving of a selection from a search result: it walks the checked result tree or the
 * chosen list rows, recreates the folders under the destination, and hands each found file to an
 * Extractor suited to its file system. Each walk runs twice through the same code, first counting
 * into the run's totals and then saving, so progress can show a number out of a total. The
 * SavingRun is shared state: its AbortFlag ends every loop, its folder counters number the folders
 * shown, and RootFilesSaved keeps the root directory's files from being saved twice. After a Deep
 * Search, a short-lived Extractor is built for each folder or row, bound to the file system it was
 * found through.
 */
#include "save/SaveSelection.h"

#include "base/FileNames.h"
#include "base/Text.h"
#include "scan/DeepSearch.h"

namespace orvanta {
namespace {

SaveVolume VolumeOf(SearchSession& session) {
  SaveVolume v;
  v.fs = session.partition.fs;
  v.params = session.volume.params;
  v.partitionStart = session.partition.startSector;
  v.partitionEnd = session.partition.endSector;
  v.exfatFat = ExfatFatOf(session.volume);
  // For exFAT the start comes from the volume's own partition byte offset rather than the
  // partition table; for example, 1048576 bytes with 512-byte sectors gives sector 2048.
  if (v.fs == FsKind::Exfat)
    v.partitionStart = session.volume.exfat.PartitionByteOffset / kSectorSize;
  if (v.fs == FsKind::Ntfs) {
    // The lambda holds the session by reference, so the SaveVolume and any Extractor built from it
    // must not outlive the session.
    v.readRecord = [&session](std::uint64_t record, std::vector<std::uint8_t>& bytes) {
      return ReadMftRecord(session.reader, session.mftRuns, record, bytes);
    };
  }
  return v;
}

}  // namespace

SelectionSaver::SelectionSaver(SavingRun& run, SearchSession& session)
    : run_(run), session_(session), extractor_(run, session.reader, VolumeOf(session)) {}

void SelectionSaver::CountSelection() {
  run_.totalFiles = 0;
  run_.totalFolders = 0;
  Walk(session_.found.tree.FirstItem(), true);
}

void SelectionSaver::SaveTreeWalk() {
  // Cleared so that this walk saves the root directory's files once, at the end of Walk.
  run_.RootFilesSaved = false;
  Walk(session_.found.tree.FirstItem(), false);
}

void SelectionSaver::Walk(TreeItem root, bool counting) {
  const ResultTree& tree = session_.found.tree;
  // Stops only when the top item is unchecked; a partly checked top still lets its checked
  // descendants be reached.
  if (root == 0 || tree.At(root).check == CheckState::Unchecked) return;
  // Depth first, children in tree order; an explicit stack keeps deep trees off the call stack.
  std::vector<TreeItem> pending(tree.Children(root).rbegin(), tree.Children(root).rend());
  while (!pending.empty() && !run_.AbortFlag) {
    const TreeItem item = pending.back();
    pending.pop_back();
    const auto& node = tree.At(item);
    if (node.check != CheckState::Unchecked) {
      // Both passes number the folders alike: counting raises totalFolders and saving raises
      // savedFolders, so FolderSaved reports a number out of the total.
      const std::uint64_t number = counting ? ++run_.totalFolders : ++run_.savedFolders;
      // A partly checked folder is counted but neither created nor listed; only a fully checked
      // one with a folder node gets its files. The children are visited either way.
      if (node.check == CheckState::Checked && node.node) {
        const FolderNode& folder = session_.found.folderNodes.nodes[*node.node];
        const std::uint64_t self = folder.self;
        if (counting) {
          run_.totalFiles += ListFolderFiles(session_, self, {}, folder.Cluster0Start).size();
        } else {
          std::string path = run_.DestinationRoot() + TreePath(tree, item);
          // An empty result means either success or failure; a non-empty one is a rebuilt location
          // for an over-long path, and the files then go there.
          const std::string replacement = run_.CreateFolder(path);
          if (!replacement.empty()) path = replacement;
          if (auto* o = run_.Observer()) o->FolderSaved(number, run_.totalFolders, path);
          SaveFolderFiles(self, path, folder.Cluster0Start);
        }
      }
    }
    const auto children = tree.Children(item);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  // Root files are saved only when the top item itself is fully checked, the run has not aborted,
  // and they were not saved already in this run.
  if (!run_.RootFilesSaved && tree.At(root).check == CheckState::Checked && !run_.AbortFlag) {
    const std::uint64_t key = RootFolderKey(session_.partition.fs);
    if (counting) {
      run_.totalFiles += ListFolderFiles(session_, key).size();
    } else {
      run_.RootFilesSaved = true;
      SaveFolderFiles(key, run_.DestinationRoot());
    }
  }
}

Extractor& SelectionSaver::ExtractorFor(std::uint64_t Cluster0Start, std::optional<Extractor>& own,
                                        FsKind& fs) {
  // A Deep Search may have found several file systems: each folder is read through its own.
  fs = session_.partition.fs;
  if (const auto deep = DeepVolumeFor(session_, Cluster0Start)) {
    // Starts from the session's volume, keeping its reader, partition bounds and record reader,
    // and replaces only the file system and its parameters with the deep volume's.
    SaveVolume volume = VolumeOf(session_);
    volume.fs = fs = deep->fs;
    volume.params = deep->params;
    if (fs == FsKind::Exfat) {
      volume.partitionStart = deep->exfat.PartitionByteOffset / kSectorSize;
      volume.exfatFat = ExfatFatOf(VolumeState{.params = deep->params, .exfat = deep->exfat});
    }
    own.emplace(run_, session_.reader, std::move(volume));
    return *own;
  }
  return extractor_;
}

void SelectionSaver::SaveFolderFiles(std::uint64_t self, const std::string& folderPath,
                                     std::uint64_t Cluster0Start) {
  std::optional<Extractor> own;
  FsKind fs = FsKind::Unknown;
  Extractor& extractor = ExtractorFor(Cluster0Start, own, fs);
  // The listing uses the same Cluster0Start as the extractor, so each file is read through the
  // file system it was found on.
  for (const FoundFile& file : ListFolderFiles(session_, self, {}, Cluster0Start)) {
    if (run_.AbortFlag) return;
    SaveFile(file, folderPath, extractor, fs);
  }
}

void SelectionSaver::SaveFile(const FoundFile& file, const std::string& folderPath,
                              Extractor& extractor, FsKind fs) {
  // Only deleted files marked Overwritten are left out; they are counted, but never announced or
  // copied.
  if (skipOverwritten && file.deleted && file.condition == FileCondition::Overwritten) {
    ++run_.skippedOverwritten;
    return;
  }
  // DestinationRoot already ends with '/', so the slash is added only when it is missing and never
  // doubled.
  const std::string folder = folderPath.ends_with('/') ? folderPath : folderPath + "/";
  const std::string name = ShortenLongName(folder, SafeName(file.name), file.shortName);
  Extract(file, {.destinationPath = folder + name}, extractor, fs);
}

void SelectionSaver::Extract(const FoundFile& file, ExtractRequest request, Extractor& extractor,
                             FsKind fs) {
  request.displayName = ToUtf8(file.name);
  request.size = file.size;
  request.start = file.start;
  request.deleted = file.deleted;
  request.condition = file.condition;
  // Carved data has no entry to follow, so it is read as consecutive sectors whatever the file
  // system. Any file system other than FAT16/FAT32 or exFAT is sent to the NTFS path.
  if (file.carved) {
    extractor.ExtractContiguous(request);
  } else if (IsFat1632(fs)) {
    extractor.ExtractFatFile(request);
  } else if (fs == FsKind::Exfat) {
    extractor.ExtractExfatFile(request, file.firstCluster, file.noFatChain);
  } else {
    extractor.ExtractNtfsFile(request);
  }
}

void SelectionSaver::SaveFoundFile(const FoundFile& file, const std::string& path,
                                   std::uint64_t Cluster0Start, bool announce) {
  std::optional<Extractor> own;
  FsKind fs = FsKind::Unknown;
  Extractor& extractor = ExtractorFor(Cluster0Start, own, fs);
  // The path is used as given, with no SafeName and no shortening.
  Extract(file, {.destinationPath = path, .announce = announce}, extractor, fs);
}

void SelectionSaver::CountRows(const std::vector<ListSelectionRow>& rows) {
  run_.totalFiles = 0;
  run_.totalFolders = 0;
  for (const ListSelectionRow& row : rows) {
    if (run_.AbortFlag) return;
    // A folder row is walked in counting mode to add its folders and files, while a file row adds
    // exactly one file.
    if (row.folder)
      SaveFolderRow(row.item, {}, true);
    else
      ++run_.totalFiles;
  }
}

void SelectionSaver::SaveListWalk(const std::vector<ListSelectionRow>& rows) {
  for (const ListSelectionRow& row : rows) {
    if (run_.AbortFlag) return;
    if (row.folder) {
      // Item 0 names no tree item, so such a row is passed over.
      if (row.item == 0) continue;
      SaveFolderRow(row.item,
                    run_.DestinationRoot() + SafeName(session_.found.tree.At(row.item).text),
                    false);
      continue;
    }
    // A fresh Extractor is chosen for each file row, because rows of one list may come from
    // different Deep Search file systems.
    std::optional<Extractor> own;
    FsKind fs = FsKind::Unknown;
    Extractor& extractor = ExtractorFor(row.Cluster0Start, own, fs);
    SaveFile(row.file, run_.DestinationRoot(), extractor, fs);
  }
}

void SelectionSaver::SaveFolderRow(TreeItem top, const std::string& destination, bool counting) {
  const ResultTree& tree = session_.found.tree;
  // Depth first with an explicit stack, each folder into a sub-folder of its own name.
  std::vector<std::pair<TreeItem, std::string>> pending{{top, destination}};
  while (!pending.empty() && !run_.AbortFlag) {
    auto [item, path] = std::move(pending.back());
    pending.pop_back();
    const auto& entry = tree.At(item);
    const FolderNode* folder =
        entry.node ? &session_.found.folderNodes.nodes[*entry.node] : nullptr;
    if (counting) {
      ++run_.totalFolders;
      if (folder != nullptr)
        run_.totalFiles +=
            ListFolderFiles(session_, folder->self, {}, folder->Cluster0Start).size();
    } else {
      const std::uint64_t number = ++run_.savedFolders;
      const std::string replacement = run_.CreateFolder(path);
      // Children are built from the replacement path, so the sub-folders follow a rebuilt
      // location.
      if (!replacement.empty()) path = replacement;
      if (auto* o = run_.Observer()) o->FolderSaved(number, run_.totalFolders, path);
      if (folder != nullptr) SaveFolderFiles(folder->self, path, folder->Cluster0Start);
    }
    const auto children = tree.Children(item);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      pending.emplace_back(*it,
                           counting ? std::string() : path + "/" + SafeName(tree.At(*it).text));
  }
}

}  // namespace orvanta
