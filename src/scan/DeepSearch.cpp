#include "scan/DeepSearch.h"

#include <algorithm>
#include <vector>

#include "base/Bytes.h"
#include "base/Text.h"
#include "scan/DeepSearchInternal.h"
#include "scan/FolderListing.h"

namespace orvanta {

using deep_search::ArrangeExfat;
using deep_search::ArrangeFat;
using deep_search::AssembleNtfs;
using deep_search::ExfatDeepVolume;
using deep_search::kDeepBlockSectors;
using deep_search::ParamsOf;
using deep_search::ShowStep;
using deep_search::TestExfatSector;
using deep_search::TestFatSector;

namespace {

using Clock = std::chrono::steady_clock;

std::u16string NumberedName(std::u16string_view name, std::uint64_t self) {
  return std::u16string(name) + u"_" + FromUtf8(std::to_string(self));
}

// Arranges what the sector scan has found so far into the shown tree, at most once per
// interval, on the scan's own thread and without step texts. An arrangement that took long
// pushes the next one out, so that arranging takes at most a fifth of the scan's time (an
// interval of 0 arranges after every block).
class InterimArranger {
 public:
  InterimArranger(SearchSession& session, const DeepSearchOptions& options, const VolumeState& boot)
      : session_(session),
        every_(options.arrangeEvery),
        observer_(options.observer),
        boot_(boot),
        next_(Clock::now() + every_.value_or(std::chrono::milliseconds(0))) {}
  void Tick() {
    if (!every_) return;
    const auto began = Clock::now();
    if (began < next_) return;
    ArrangeDeepFindings(session_, {}, boot_, false);
    if (observer_ != nullptr) observer_->TreeArranged();
    if (every_->count() == 0) return;
    const auto took = Clock::now() - began;
    next_ = Clock::now() + std::max<Clock::duration>(*every_, 4 * took);
  }

 private:
  SearchSession& session_;
  std::optional<std::chrono::milliseconds> every_;
  ScanObserver* observer_;
  const VolumeState& boot_;
  Clock::time_point next_;
};

}  // namespace

// Copies the folders of `from` (assembled for one file system) under the top item of `to`; the
// lost-folder items of both become one.
void deep_search::Graft(FoundEntries& to, const FoundEntries& from) {
  if (from.tree.empty()) return;
  ResultTree& tree = to.tree;
  RootItem(tree);
  std::vector<std::pair<TreeItem, TreeItem>> pending;  // (item of `from`, parent in `to`)
  for (const TreeItem child : from.tree.Children(from.tree.FirstItem()))
    pending.emplace_back(child, tree.FirstItem());
  while (!pending.empty()) {
    const auto [item, parent] = pending.back();
    pending.pop_back();
    const ResultTree::Item& source = from.tree.At(item);
    TreeItem target = 0;
    if (item == from.lostFolderItem && to.lostFolderItem != 0) {
      target = to.lostFolderItem;
    } else {
      FolderNode node = source.node ? from.folderNodes.nodes[*source.node] : FolderNode{};
      std::u16string name = source.text;
      if (tree.HasChildNamed(parent, name)) name = NumberedName(name, node.self);
      target = tree.Insert(parent, name, to.folderNodes.nodes.size());
      node.name = name;
      node.treeItem = target;
      to.folderMap.Add(node.self, target);
      to.folderNodes.nodes.push_back(std::move(node));
      ++to.folderNodes.placedCount;
      if (source.expanded) tree.Expand(target);
      if (item == from.lostFolderItem) to.lostFolderItem = target;
    }
    const auto children = from.tree.Children(item);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      pending.emplace_back(*it, target);
  }
  to.FoldersFoundFlag = to.FoldersFoundFlag || from.FoldersFoundFlag;
}

void deep_search::ShowStep(ScanObserver* observer, FsKind fs, AssemblyStep step, int index,
                           int count) {
  if (observer) observer->Status(AssemblyStepText(AssemblyVariant::Deep, fs, step, index, count));
}

std::uint64_t deep_search::RangeBytes(const CurrentPartition& part) {
  return (part.endSector - std::min(part.endSector, part.startSector)) * kSectorSize;
}

// ---- Phases ----

void DeepFatSectorScan(SearchSession& session, const DeepSearchOptions& options,
                       std::stop_token stop, const std::function<void()>& afterBlock) {
  const CurrentPartition& part = session.partition;
  ScanObserver* observer = options.observer;
  const std::uint64_t start = part.startSector;
  const std::uint64_t end = part.endSector;
  const bool exfat = part.fs == FsKind::Exfat;
  if (observer) {
    if (exfat) observer->Status("Reading exFAT drive ...");
    observer->Status(Format(exfat ? "sector scanned of total %llu" : "sectors  of  total %llu",
                            static_cast<unsigned long long>(end)));
  }
  std::vector<std::uint8_t> block(std::size_t{kDeepBlockSectors} * kSectorSize);
  for (std::uint64_t lba = start; lba < end; lba += kDeepBlockSectors) {
    if (stop.stop_requested()) break;
    const auto count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kDeepBlockSectors, end - lba));
    // A bad sector costs only itself, not the structures of the rest of its block.
    if (session.reader.ReadSectorsSalvaging(count, lba, block).sourceLost)
      break;  // keep what was found
    const ByteSpan read(block.data(), std::size_t{count} * kSectorSize);
    for (std::uint32_t i = 0; i < count; ++i) {
      // exFAT entry sets may cross the end of a sector: its tests see the rest of the block.
      if (exfat)
        TestExfatSector(session, read.subspan(std::size_t{i} * kSectorSize), lba + i);
      else
        TestFatSector(session, read.subspan(std::size_t{i} * kSectorSize, kSectorSize), lba + i);
    }
    if (observer) observer->Progress(lba + count, start, end);
    if (afterBlock) afterBlock();
  }
}

std::optional<DeepVolume> DeepVolumeFor(const SearchSession& session, std::uint64_t Cluster0Start) {
  const auto& systems = session.deep.fileSystems;
  if (systems.empty()) return std::nullopt;
  if (Cluster0Start == 0) {
    // exFAT: the volume that explains the most folders is the session's own and has no row.
    if (session.partition.fs == FsKind::Exfat) return std::nullopt;
    return DeepVolume{ParamsOf(systems.front()), systems.front().PartType};
  }
  for (std::size_t i = 0; i < systems.size(); ++i) {
    const DeepFileSystem& f = systems[i];
    if (f.Cluster0Start != Cluster0Start) continue;
    if (f.PartType == FsKind::Exfat) return ExfatDeepVolume(f, i);
    return DeepVolume{ParamsOf(f), f.PartType};
  }
  return std::nullopt;
}

void ArrangeDeepFindings(SearchSession& session, const DeepSearchOptions& options,
                         const VolumeState& boot, bool scanEnded) {
  SearchSession scratch(session.reader);
  scratch.partition = session.partition;
  scratch.volume = boot;
  if (scanEnded)
    scratch.deep = std::move(session.deep);
  else
    scratch.deep = session.deep;
  // What an earlier arrangement worked out is worked out again from all the findings.
  scratch.deep.fileSystems.clear();
  scratch.deep.exfatVolume.reset();
  scratch.deep.moreExfatVolumes.clear();
  scratch.deep.pairEstimateMade = false;
  scratch.counters.foldersFound = session.counters.foldersFound.load();
  scratch.counters.filesFound = session.counters.filesFound.load();
  {
    // An arrangement while the scan runs numbers its folders on a copy of the running number.
    std::lock_guard lock(session.foundMutex);
    if (scanEnded)
      scratch.found.dirNumbers = &session.found.DirNumbers();
    else
      scratch.found.ownDirNumbers = session.found.DirNumbers();
  }

  const FsKind fs = session.partition.fs;
  if (fs == FsKind::Ntfs)
    AssembleNtfs(scratch, options);
  else if (fs == FsKind::Exfat)
    ArrangeExfat(scratch, options);
  else
    ArrangeFat(scratch, options);

  std::lock_guard lock(session.foundMutex);
  DirNumberCounter* const counter = session.found.dirNumbers;
  const DirNumberCounter own = session.found.ownDirNumbers;
  session.found = std::move(scratch.found);
  session.found.dirNumbers = counter;
  session.found.ownDirNumbers = own;
  session.volume = scratch.volume;
  session.mftRuns = std::move(scratch.mftRuns);
  if (scanEnded) {
    session.deep = std::move(scratch.deep);
    session.counters.foldersFound = scratch.counters.foldersFound.load();
    session.counters.filesFound = scratch.counters.filesFound.load();
  } else {
    session.deep.fileSystems = scratch.deep.fileSystems;
    session.deep.exfatVolume = scratch.deep.exfatVolume;
    session.deep.moreExfatVolumes = scratch.deep.moreExfatVolumes;
  }
}

DeepSearchResult RunDeepSearch(SearchSession& session, const DeepSearchOptions& options,
                               std::stop_token stop) {
  const auto began = Clock::now();
  DeepSearchResult result;
  SectorReader& reader = session.reader;
  CurrentPartition& part = session.partition;
  ScanObserver* observer = options.observer;
  {
    std::lock_guard lock(session.foundMutex);
    session.found.Clear();
    session.deep.clear();
    session.mftRuns.clear();
  }
  session.counters.foldersFound = 0;
  session.counters.filesFound = 0;
  reader.activeMode = ActiveMode::Deep;
  reader.CloseSharedHandle();
  const auto finish = [&]() {
    result.stopped = stop.stop_requested();
    result = FinishSearch(session, std::move(result), began,
                          {.traceLabel = "Deep Recovery",
                           .stoppedText = kDeepStoppedText,
                           .nothingText = kDeepNothingText},
                          options.trace);
    reader.CloseSharedHandle();
    return result;
  };
  if (!reader.OpenSharedHandle()) {
    result.message = reader.LastError();
    return finish();
  }

  const FsKind fs = part.fs;
  if (fs == FsKind::Unknown) return finish();
  // The selection's own geometry, when its boot sector still gives one.
  if (!ComputeVolumeParams(reader, part, session.volume, {.scanFs = fs, .trace = options.trace}))
    session.volume.params = {};
  session.volume.saved.params = session.volume.params;
  session.volume.saved.fs = fs;
  result.scanned = true;
  const VolumeState boot = session.volume;

  InterimArranger arranger(session, options, boot);
  const std::function<void()> afterBlock = [&arranger] { arranger.Tick(); };
  if (fs == FsKind::Ntfs) {
    ShowStep(observer, fs, AssemblyStep::Searching);
    DeepNtfsScan(session, options, stop, afterBlock);
  } else {
    DeepFatSectorScan(session, options, stop, afterBlock);
  }
  // The phases after the scan run to their end after a stop: stopping keeps what was found.
  ArrangeDeepFindings(session, options, boot, true);
  ShowRootOfFiles(session, fs, stop);
  return finish();
}

}  // namespace orvanta