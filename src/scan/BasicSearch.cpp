#include "scan/BasicSearch.h"

#include <map>
#include <vector>

#include "base/Bytes.h"
#include "base/Text.h"
#include "fs/ExfatDirectory.h"
#include "fs/FatDirectory.h"
#include "scan/DirectoryContinuations.h"
#include "scan/FolderListing.h"
#include "scan/VolumeTraces.h"

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kScanBlockSectors = 512;

// A cluster that starts a directory: "." then "..", and "." names this very cluster.
bool IsDirectoryStart(ByteSpan sector, std::uint32_t cluster, bool fat32) {
  if (!HasText(sector, 0, ". ") || !HasText(sector, 32, ".. ")) return false;
  const std::uint32_t self = (fat32 ? std::uint32_t{U16(sector, 20)} << 16 : 0) | U16(sector, 26);
  return self == cluster;
}

class Arranger {
 public:
  Arranger(SearchSession& session, const BasicSearchOptions& options, AssemblyOptions assembly)
      : session_(session),
        every_(options.arrangeEvery),
        observer_(options.observer),
        assembly_(std::move(assembly)),
        last_(Clock::now()) {
    assembly_.cancelable = true;
    assembly_.scanRunning = true;
  }
  // Places the folders found so far, at most once per interval, on the scan's own thread.
  void Tick() {
    if (every_.count() <= 0 || Clock::now() - last_ < every_) return;
    {
      std::lock_guard lock(session_.foundMutex);
      ArrangeDirectories(session_.found, assembly_);
    }
    last_ = Clock::now();
    if (observer_ != nullptr) observer_->TreeArranged();
  }

 private:
  SearchSession& session_;
  std::chrono::milliseconds every_;
  ScanObserver* observer_;
  AssemblyOptions assembly_;
  Clock::time_point last_;
};

// The file entries (live and deleted) among a directory's first entries: the counter a running
// scan shows. Sub-folders, "." and "..", volume labels and long-name parts are not files.
std::uint64_t CountFileEntries(ByteSpan entries) {
  std::uint64_t files = 0;
  for (std::size_t at = 0; at + 32 <= entries.size(); at += 32) {
    const std::uint8_t first = entries[at], attributes = entries[at + 11];
    if (first == 0) break;  // the end of the directory
    if (first == '.' || attributes == 0x0F || (attributes & 0x18) != 0) continue;
    ++files;
  }
  return files;
}

FatListContext ListContext(SearchSession& session, std::stop_token stop) {
  const auto& part = session.partition;
  return {.reader = session.reader,
          .params = session.volume.params,
          .fs = part.fs,
          .stop = std::move(stop),
          .partitionSizeBytes =
              (part.endSector - std::min(part.endSector, part.startSector)) * kSectorSize,
          .mode = FatEntryMode::Folders,
          .continuations = &session.found.continuations};
}

// The sub-folder entries of the folders found, by first cluster: a lost directory's own
// clusters do not hold its name, its parent's entry does (and says whether it was deleted).
std::map<std::uint64_t, FatEntry> SubFolderEntries(SearchSession& session, std::stop_token stop) {
  std::vector<std::uint64_t> folders{0};
  for (const EntryRecord& r : session.found.directories.rows) folders.push_back(r.self);
  return EntriesByCluster(ListContext(session, stop), folders);
}

// Gives the continuation clusters found to the folders whose directories they carry on; the
// others become lost folders.
void AddContinuations(SearchSession& session, std::vector<std::uint32_t> candidates,
                      std::stop_token stop) {
  const auto& p = session.volume.params;
  const auto& part = session.partition;
  std::vector<std::uint32_t> folders;
  for (const EntryRecord& r : session.found.directories.rows)
    folders.push_back(static_cast<std::uint32_t>(r.self));
  if (part.fs == FsKind::Fat32) folders.push_back(p.RootStartSec);
  ContinuationAssignment a = AssignDirectoryContinuations(
      session.reader, p, part.fs, std::move(folders), std::move(candidates),
      (part.endSector - std::min(part.endSector, part.startSector)) * kSectorSize, stop);
  session.found.continuations = std::move(a.attached);
  for (const std::uint32_t c : a.lost) {
    AddFoundFolder(session.found.directories, {.sector = p.Cluster0Start + std::uint64_t{c} * p.SPC,
                                               .self = c,
                                               .parent = kLostFolderSelf});
    ++session.counters.foldersFound;
  }
}

void ScanFatDirectories(SearchSession& session, const BasicSearchOptions& options,
                        std::stop_token stop) {
  auto& found = session.found;
  const auto& p = session.volume.params;
  const auto& part = session.partition;
  const bool fat32 = part.fs == FsKind::Fat32;
  const std::uint64_t start = p.Cluster0Start + 2ull * p.SPC;
  const std::uint64_t end = part.endSector;
  auto* observer = options.observer;
  if (observer)
    observer->Status(Format("sectors  of  total %llu", static_cast<unsigned long long>(end)));

  Arranger arranger(
      session, options,
      {.variant = AssemblyVariant::FatExfat, .fs = part.fs, .stop = stop, .observer = observer});

  // The root directory's sub-folders name the lost directories that turn out to be theirs.
  std::vector<FatEntry> rootFolders;
  // Clusters holding nothing but directory entries: the rest of folders whose chain is gone.
  std::vector<std::uint32_t> continuations;
  const DirectoryClusterLimits limits{
      .fat16 = !fat32,
      .clusterLimit = p.SPC == 0 ? 0 : (end - std::min(end, start)) / p.SPC + 2,
      .volumeBytes = (end - std::min(end, part.startSector)) * kSectorSize};
  bool rootRead = false;
  std::uint64_t folderNumber = 0;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kScanBlockSectors) * kSectorSize);
  for (std::uint64_t lba = start; lba < end && p.SPC > 0; lba += kScanBlockSectors) {
    if (stop.stop_requested()) break;
    const auto count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kScanBlockSectors, end - lba));
    // A bad sector costs only itself, not the directories of the rest of its block.
    if (session.reader.ReadSectorsSalvaging(count, lba, block).sourceLost)
      break;  // keep what was found
    if (!rootRead) {
      rootRead = true;
      if (observer) observer->Status("Searching Lost Directories. Please wait...");
      rootFolders = ListFatFolder(ListContext(session, stop), 0, FatListPurpose::Collect).entries;
    }
    // Clusters whose first sector lies in this block.
    const std::uint64_t firstK = 2 + (lba - start + p.SPC - 1) / p.SPC;
    for (std::uint64_t k = firstK;; ++k) {
      const std::uint64_t sector = start + (k - 2) * p.SPC;
      if (sector >= lba + count) break;
      const ByteSpan s(block.data() + (sector - lba) * kSectorSize, kSectorSize);
      if (!IsDirectoryStart(s, static_cast<std::uint32_t>(k), fat32)) {
        if (sector + p.SPC <= lba + count && s[0] != 0 &&
            IsDirectoryContinuation(
                ByteSpan(block.data() + (sector - lba) * kSectorSize, p.SPC * kSectorSize), limits))
          continuations.push_back(static_cast<std::uint32_t>(k));
        continue;
      }
      std::u16string name =
          FromUtf8(Format("DIR%llu", static_cast<unsigned long long>(++folderNumber)));
      bool deleted = false;
      for (auto it = rootFolders.rbegin(); it != rootFolders.rend(); ++it) {
        if (it->firstCluster != k) continue;
        name = it->name;
        deleted = it->deleted;
        rootFolders.erase(std::next(it).base());
        break;
      }
      const std::uint32_t parent = (fat32 ? std::uint32_t{U16(s, 52)} << 16 : 0) | U16(s, 58);
      {
        std::lock_guard lock(session.foundMutex);
        AddFoundFolder(found.directories, {.name = name,
                                           .sector = sector,
                                           .self = k,
                                           .parent = parent,
                                           .date = U16(s, 24),
                                           .time = U16(s, 22),
                                           .deleted = deleted});
      }
      ++session.counters.foldersFound;
      const std::uint64_t inBlock = std::min<std::uint64_t>(p.SPC, lba + count - sector);
      session.counters.filesFound +=
          CountFileEntries(ByteSpan(block.data() + (sector - lba) * kSectorSize,
                                    static_cast<std::size_t>(inBlock) * kSectorSize));
      if (observer) observer->FoundFileName(name);
    }
    if (observer) observer->Progress(lba + count, start, end);
    arranger.Tick();
  }

  std::lock_guard lock(session.foundMutex);
  AddContinuations(session, std::move(continuations), stop);
  // Folders named only by default get the name their parent's entry gives them.
  const auto entries = SubFolderEntries(session, stop);
  for (EntryRecord& r : found.directories.rows) {
    if (r.placed) continue;
    const auto it = entries.find(r.self);
    if (it == entries.end()) continue;
    if (!r.name.starts_with(u"DIR") || r.sector == 0) continue;
    r.name = it->second.name;
    r.deleted = r.deleted || it->second.deleted;
  }
  // Root entries whose folder was never found go under the lost-folder item.
  for (const FatEntry& e : rootFolders)
    AddFoundFolder(found.directories, {.name = e.name,
                                       .sector = e.sector,
                                       .self = e.firstCluster,
                                       .parent = kLostFolderSelf,
                                       .date = e.date,
                                       .time = e.time,
                                       .deleted = e.deleted});
}

BasicSearchResult Finish(SearchSession& session, BasicSearchResult result, Clock::time_point began,
                         const BasicSearchOptions& options) {
  return FinishSearch(session, std::move(result), began,
                      {.traceLabel = "Basic Recovery",
                       .stoppedText = kBasicStoppedText,
                       .nothingText = kBasicNothingText},
                      options.trace);
}

}  // namespace

SearchResult FinishSearch(SearchSession& session, SearchResult result, Clock::time_point began,
                          const SearchEndTexts& texts, const TraceSink& trace) {
  {
    // Part of the search: the allocation tables are read once, while the volume is at hand.
    std::lock_guard lock(session.foundMutex);
    if (result.scanned) AssessDeletedFiles(session);
    result.nothingRecovered = session.found.tree.empty();
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  if (result.stopped)
    result.endText = texts.stoppedText;
  else if (result.nothingRecovered)
    result.endText = texts.nothingText;
  // A source that went away ended the scan early: what was found is kept, and the result says
  // why it may be incomplete.
  if (result.scanned && result.message.empty() && !session.reader.IsDeviceAvailable())
    result.message = kSourceLostText;
  TraceText(trace, Format(" [ %s ] :: Folder Entries: %llu && File Entries: %llu  %lld ms",
                          texts.traceLabel,
                          static_cast<unsigned long long>(session.counters.foldersFound.load()),
                          static_cast<unsigned long long>(session.counters.filesFound.load()),
                          static_cast<long long>(result.elapsed.count())));
  return result;
}

BasicSearchResult RunBasicSearch(SearchSession& session, const BasicSearchOptions& options,
                                 std::stop_token stop) {
  const auto began = Clock::now();
  BasicSearchResult result;
  auto& reader = session.reader;
  auto& part = session.partition;
  auto* observer = options.observer;
  {
    std::lock_guard lock(session.foundMutex);
    session.found.Clear();
  }
  session.counters.foldersFound = 0;
  session.counters.filesFound = 0;
  reader.activeMode = ActiveMode::Basic;
  reader.CloseSharedHandle();
  if (!reader.OpenSharedHandle()) {
    result.message = reader.LastError();
    return Finish(session, result, began, options);
  }

  const FsKind fs = part.fs;
  VolumeParamsContext context{.scanFs = fs, .trace = options.trace};
  bool computed = false;
  if (IsFat1632(fs) || fs == FsKind::Exfat) {
    computed = ComputeVolumeParams(reader, part, session.volume, context);
    if (!computed && part.fs == FsKind::Exfat) {
      // Walking directories from a made-up geometry finds nothing and would look like an empty
      // volume; Deep Search needs no boot sector.
      result.message = kExfatBootUnusableMessage;
      reader.CloseSharedHandle();
      return Finish(session, result, began, options);
    }
    if (!computed && IsFat1632(part.fs)) {
      computed = SearchFatParams(reader, part, session.volume, observer, stop);
      if (!computed && !stop.stop_requested()) result.message = kParamsFailMessage;
    }
  } else if (fs == FsKind::Ntfs) {
    computed = ComputeVolumeParams(reader, part, session.volume, context);
    if (!computed && !stop.stop_requested()) {
      // Both boot sectors are gone: the volume's own MFT records still tell its geometry.
      if (const auto traced = NtfsParamsFromTraces(reader, part, options.trace, stop)) {
        session.volume.params = *traced;
        computed = true;
      }
    }
  } else {
    reader.CloseSharedHandle();
    return Finish(session, result, began, options);
  }
  session.volume.saved.params = session.volume.params;
  session.volume.saved.fs = part.fs;

  // The assembly runs to its end even after a stop: stopping keeps what was found.
  AssemblyOptions assembly{.fs = part.fs, .observer = observer};
  if (part.fs == FsKind::Ntfs) {
    if (computed) {
      result.scanned = true;
      if (observer) observer->Status("Searching for lost ntfs directories...");
      {
        std::lock_guard lock(session.foundMutex);
        FoundEntriesSink sink(session.found);
        ScanMft(reader, session.volume, sink,
                {.counters = &session.counters,
                 .observer = observer,
                 .stop = stop,
                 .trace = options.trace});
        session.found.files.SortByKey();
      }
      ReadMftRunList(reader, session.volume.params, session.mftRuns, options.trace);
    }
    assembly.variant = AssemblyVariant::Ntfs;
  } else if (part.fs == FsKind::Exfat) {
    result.scanned = true;
    if (observer) {
      observer->Status("Reading exFAT drive ...");
      observer->Status("Searching basic exFAT directories...");
    }
    {
      std::lock_guard lock(session.foundMutex);
      FoundEntriesSink sink(session.found);
      ExfatWalkContext walk{.reader = reader,
                            .geometry = ExfatGeometryOf(session.volume),
                            .sink = sink,
                            .counters = &session.counters,
                            .observer = observer,
                            .stop = stop,
                            .trace = options.trace};
      BasicExfatTraversal(walk);
      session.found.files.SortByKey();
    }
  } else if (computed) {
    result.scanned = true;
    ScanFatDirectories(session, options, stop);
  }
  result.stopped = stop.stop_requested();
  if (observer) observer->Status("Searching Lost Directories. Please wait...");
  {
    std::lock_guard lock(session.foundMutex);
    AssembleTree(session.found, assembly);
  }
  if (result.scanned) ShowRootOfFiles(session, part.fs, stop);
  reader.CloseSharedHandle();
  return Finish(session, result, began, options);
}

}  // namespace orvanta
