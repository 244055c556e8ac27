#include "scan/DeepSearch.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/Bytes.h"
#include "base/Text.h"
#include "fs/ExfatDirectory.h"
#include "fs/FatDirectory.h"
#include "fs/NtfsRecord.h"
#include "scan/DirectoryContinuations.h"

namespace orvanta {

// Reads an index record whole (its size from its header) and applies its fix-ups.
bool ReadIndexRecord(SectorReader& reader, std::uint64_t sector, std::vector<std::uint8_t>& record);

namespace {

using Clock = std::chrono::steady_clock;

// The range is read in blocks of 1024 sectors (512 KiB).
constexpr std::uint32_t kDeepBlockSectors = 1024;
// FAT32 cluster numbers stay below this.
constexpr std::uint64_t kFat32FirstReserved = 0x0FFFFFF8;
// Two Cluster0Start values closer than this belong to one file system.
constexpr std::uint64_t kSameFileSystemSectors = 10;
// Cluster numbers from this on need 32-bit FAT entries.
constexpr std::uint64_t kFirstFat32OnlyCluster = 65537;
// How far before a file system's data area its FATs are looked for.
constexpr std::uint64_t kFat16FatWindow = 550;
constexpr std::uint64_t kFat32FatWindow = 30000;
// NTFS index records larger than this are not read (real ones are 4 KiB).
constexpr std::uint32_t kMaxIndexRecordBytes = 65536;
constexpr std::uint32_t kNtfsFileRecordBytes = 1024;
// First records that may be user folders: 0-4 are $MFT, $MFTMirr, $LogFile, $Volume, $AttrDef.
constexpr std::uint64_t kFirstIndexedParent = 5;
// Records 0-15 hold the volume's own metadata files; index entries of user files name 16 on.
constexpr std::uint64_t kFirstUserRecord = 16;
// The 3.1 record header carries the record's own number at offset 44; its update-sequence
// array then starts at 48 or later (older headers put it at 42).
constexpr std::size_t kNtfsRecordNumberOffset = 44;
constexpr std::uint16_t kNtfs31UsaOffset = 48;
constexpr std::uint32_t kNtfsFileNameDirectoryFlag = 0x10000000;
// Index entries: a flag marks the last one; a sane record holds far fewer than this.
constexpr std::uint16_t kIndexEntryLast = 0x02;
constexpr std::size_t kMaxIndexEntries = 4096;

bool IsFat1632(const std::string& fs) {
  return fs == "FAT16" || fs == "FAT32";
}

std::uint32_t Cluster(ByteSpan s, std::size_t entry) {
  return (std::uint32_t{U16(s, entry + 20)} << 16) | U16(s, entry + 26);
}

// ---- FAT candidates ----

std::optional<DeepBootCandidate> BootCandidate(ByteSpan s, std::uint64_t sector) {
  if (!HasBootSignature(s)) return std::nullopt;
  const bool fat32 = HasText(s, bpb::kFat32TypeText, "FAT32");
  if (!fat32 && !HasText(s, bpb::kFat16TypeText, "FAT16")) return std::nullopt;
  DeepBootCandidate b;
  b.sector = sector;
  b.PartType = fat32 ? "FAT32" : "FAT16";
  b.SPC = U8(s, bpb::kSectorsPerCluster);
  b.ReserveSec = U16(s, bpb::kReservedSectors);
  b.SPF = fat32 ? U32(s, bpb::kSectorsPerFat32) : U16(s, bpb::kSectorsPerFat16);
  const std::uint32_t fats = U8(s, bpb::kFatCount);
  if (U16(s, bpb::kBytesPerSector) != kSectorSize || !IsFatClusterSectors(b.SPC) ||
      b.ReserveSec == 0 || b.SPF == 0 || fats == 0 || fats > 2)
    return std::nullopt;
  // FAT16 keeps its root directory between the FATs and cluster 2.
  const std::uint32_t rootEntries = U16(s, bpb::kRootEntries);
  b.RootSec = fat32 ? 0 : (rootEntries * 32 + kSectorSize - 1) / kSectorSize;
  const std::uint64_t total = U16(s, bpb::kTotalSectors16) != 0 ? U16(s, bpb::kTotalSectors16)
                                                                : U32(s, bpb::kTotalSectors32);
  b.firstFAT = sector + b.ReserveSec;
  b.secondFAT = b.firstFAT + b.SPF;
  const std::uint64_t dataStart = b.firstFAT + std::uint64_t{fats} * b.SPF + b.RootSec;
  if (dataStart < 2ull * b.SPC) return std::nullopt;
  b.Cluster0Start = dataStart - 2ull * b.SPC;
  b.RootStart = fat32 ? U32(s, 44) : static_cast<std::uint32_t>(b.firstFAT + 2ull * b.SPF);
  b.TotalSectors = sector + total;
  return b;
}

// "." then "..", both folders: the first sector of a directory.
bool IsLiveDirectoryStart(ByteSpan s) {
  return HasText(s, 0, ". ") && HasText(s, 32, ".. ") && (U8(s, 11) & kFatAttrDirectory) &&
         (U8(s, 43) & kFatAttrDirectory);
}

// The same two entries after the folder's own entries were marked deleted.
bool IsDeletedDirectoryStart(ByteSpan s) {
  return U8(s, 0) == kFatDeletedMark && U8(s, 1) == ' ' && U8(s, 32) == kFatDeletedMark &&
         HasText(s, 33, ". ") && U8(s, 64) == kFatDeletedMark && (U8(s, 11) & kFatAttrDirectory) &&
         (U8(s, 43) & kFatAttrDirectory);
}

void TestFatSector(SearchSession& session, ByteSpan s, std::uint64_t sector) {
  DeepSearchState& deep = session.deep;
  if (auto boot = BootCandidate(s, sector)) {
    deep.bootCandidates.push_back(std::move(*boot));
    return;
  }
  if (IsLiveDirectoryStart(s)) {
    const std::uint32_t self = Cluster(s, 0);
    if (self < 2) return;  // no sub-folder starts at cluster 0 or 1
    deep.directoryCandidates.push_back({.sector = sector,
                                        .selfCluster = self,
                                        .parentCluster = Cluster(s, 32),
                                        .date = U16(s, 24),
                                        .time = U16(s, 22)});
    ++session.counters.foldersFound;
    return;
  }
  // A deleted folder's cluster number follows from a geometry already known here.
  if (!IsDeletedDirectoryStart(s)) {
    if (U8(s, 0) != 0 && IsDirectoryContinuation(s, {.clusterLimit = kFat32FirstReserved}))
      deep.continuationSectors.push_back(sector);
    return;
  }
  for (const DeepBootCandidate& b : deep.bootCandidates) {
    if (sector < b.Cluster0Start + 2ull * b.SPC || sector >= b.TotalSectors) continue;
    if ((sector - b.Cluster0Start) % b.SPC != 0) continue;
    deep.directoryCandidates.push_back({.sector = sector,
                                        .selfCluster = (sector - b.Cluster0Start) / b.SPC,
                                        .parentCluster = Cluster(s, 32),
                                        .date = U16(s, 24),
                                        .time = U16(s, 22),
                                        .deleted = true});
    return;
  }
}

VolumeParams ParamsOf(const DeepFileSystem& f) {
  return {.SPF = f.SPF,
          .SPC = f.SPC,
          .RootSec = f.RootSec,
          .RootStartSec = f.RootStart,
          .ReserveSecStart = f.ReserveSec,
          .Cluster0Start = f.Cluster0Start,
          .firstFAT = static_cast<std::uint32_t>(f.firstFAT),
          .secondFAT = static_cast<std::uint32_t>(f.secondFAT)};
}

DeepFileSystem FromBoot(const DeepBootCandidate& b) {
  return {.sector = b.sector,
          .SPF = b.SPF,
          .SPC = b.SPC,
          .RootSec = b.RootSec,
          .RootStart = b.RootStart,
          .ReserveSec = b.ReserveSec,
          .Cluster0Start = b.Cluster0Start,
          .firstFAT = b.firstFAT,
          .secondFAT = b.secondFAT,
          .TotalSectors = b.TotalSectors,
          .PartType = b.PartType,
          .EndSector = b.TotalSectors};
}

// The 1-based row whose Cluster0Start lies within a few sectors of `c0` (0: none).
std::uint32_t Present(const DeepSearchState& deep, std::uint64_t c0) {
  for (std::size_t i = 0; i < deep.fileSystems.size(); ++i) {
    const std::uint64_t other = deep.fileSystems[i].Cluster0Start;
    if ((other > c0 ? other - c0 : c0 - other) < kSameFileSystemSectors)
      return static_cast<std::uint32_t>(i + 1);
  }
  return 0;
}

std::uint32_t AddFileSystem(DeepSearchState& deep, DeepFileSystem f) {
  if (const std::uint32_t at = Present(deep, f.Cluster0Start)) return at;
  deep.fileSystems.push_back(std::move(f));
  return static_cast<std::uint32_t>(deep.fileSystems.size());
}

bool FitsGeometry(const DeepDirectoryCandidate& d, std::uint64_t c0, std::uint64_t spc) {
  return spc != 0 && d.sector >= c0 && d.sector - c0 == spc * d.selfCluster;
}

void Assign(DeepSearchState& deep, DeepDirectoryCandidate& d, std::uint32_t number) {
  d.fileSystem = number;
  d.Cluster0Start = deep.fileSystems[number - 1].Cluster0Start;
}

// Two directory starts of one file system give its cluster size and Cluster0Start.
struct PairEstimate {
  std::uint64_t spc = 0;
  std::uint64_t c0 = 0;
};
std::optional<PairEstimate> EstimateFromPair(const DeepDirectoryCandidate& s,
                                             const DeepDirectoryCandidate& t) {
  if (t.selfCluster <= s.selfCluster || t.sector <= s.sector) return std::nullopt;
  if (s.sector <= t.selfCluster || t.sector <= t.selfCluster) return std::nullopt;
  const std::uint64_t dc = t.selfCluster - s.selfCluster;
  const std::uint64_t ds = t.sector - s.sector;
  if (ds % dc != 0 || !IsFatClusterSectors(ds / dc)) return std::nullopt;
  const std::uint64_t spc = ds / dc;
  if (s.selfCluster * spc >= s.sector || t.selfCluster * spc >= t.sector) return std::nullopt;
  const std::uint64_t c0 = s.sector - s.selfCluster * spc;
  if (t.sector - t.selfCluster * spc != c0) return std::nullopt;
  return PairEstimate{spc, c0};
}

// A FAT's first sector: the media byte and the end marks of entries 0 and 1.
bool IsFatStart(ByteSpan s, bool fat32) {
  if (U8(s, 0) != 0xF8 || U8(s, 1) != 0xFF || U8(s, 2) != 0xFF) return false;
  if (!fat32) return U8(s, 3) == 0xFF;
  // Entry 1 is written as 0x0FFFFFFF by some systems and 0xFFFFFFFF by others; the root
  // directory's entry 2 is never free.
  return U8(s, 3) == 0x0F && U8(s, 4) == 0xFF && U8(s, 5) == 0xFF && U8(s, 6) == 0xFF &&
         (U8(s, 7) == 0x0F || U8(s, 7) == 0xFF) && U32(s, 8) != 0;
}

// ---- Assembly of the FAT findings ----

std::u16string NumberedName(std::u16string_view name, std::uint64_t self) {
  return std::u16string(name) + u"_" + FromUtf8(std::to_string(self));
}

// Copies the folders of `from` (assembled for one file system) under the top item of `to`; the
// lost-folder items of both become one.
void Graft(FoundEntries& to, const FoundEntries& from) {
  if (from.tree.empty()) return;
  ResultTree& tree = to.tree;
  if (tree.empty()) tree.Expand(tree.Insert(0, std::u16string(kRootItemName), std::nullopt));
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

void ShowStep(ScanObserver* observer, const std::string& fs, AssemblyStep step, int index = 0,
              int count = 0) {
  if (observer) observer->Status(AssemblyStepText(AssemblyVariant::Deep, fs, step, index, count));
}

std::uint64_t RangeBytes(const CurrentPartition& part) {
  return (part.endSector - std::min(part.endSector, part.startSector)) * kSectorSize;
}

// The sub-folder entries of one file system's folders, by first cluster: a directory's own
// clusters do not hold its name, its parent's entry does (and says whether it was deleted).
std::map<std::uint64_t, FatEntry> FolderEntriesOf(SearchSession& session, const DeepFileSystem& f,
                                                  std::uint32_t number, std::stop_token stop) {
  std::map<std::uint64_t, FatEntry> entries;
  const VolumeParams params = ParamsOf(f);
  const FatListContext context{.reader = session.reader,
                               .params = params,
                               .fsName = f.PartType,
                               .stop = stop,
                               .partitionSizeBytes = RangeBytes(session.partition),
                               .mode = FatEntryMode::Folders,
                               .continuations = &session.found.continuations};
  std::vector<std::uint64_t> folders{0};
  for (const DeepDirectoryCandidate& d : session.deep.directoryCandidates)
    if (d.fileSystem == number) folders.push_back(d.selfCluster);
  for (const std::uint64_t folder : folders) {
    if (stop.stop_requested()) break;
    for (FatEntry& e :
         ListFatFolder(context, static_cast<std::uint32_t>(folder), FatListPurpose::Collect)
             .entries)
      entries.try_emplace(e.firstCluster, std::move(e));
  }
  return entries;
}

// Gives the continuation clusters of one file system to the folders whose directories they
// carry on (kept in the session's continuations); returns those that begin lost folders.
std::vector<std::uint32_t> AddContinuations(SearchSession& session, const DeepFileSystem& f,
                                            std::uint32_t number, std::stop_token stop) {
  const DeepSearchState& deep = session.deep;
  if (f.SPC == 0) return {};
  const std::uint64_t dataStart = f.Cluster0Start + 2ull * f.SPC;
  std::vector<std::uint32_t> candidates;
  for (const std::uint64_t s : deep.continuationSectors) {
    if (s < dataStart || (s - f.Cluster0Start) % f.SPC != 0) continue;
    if (f.TotalSectors != 0 && s >= f.TotalSectors) continue;
    const std::uint64_t c = (s - f.Cluster0Start) / f.SPC;
    if (c < kFat32FirstReserved) candidates.push_back(static_cast<std::uint32_t>(c));
  }
  if (candidates.empty()) return {};
  std::vector<std::uint32_t> folders;
  for (const DeepDirectoryCandidate& d : deep.directoryCandidates)
    if (d.fileSystem == number) folders.push_back(static_cast<std::uint32_t>(d.selfCluster));
  if (f.PartType == "FAT32") folders.push_back(f.RootStart);
  ContinuationAssignment a =
      AssignDirectoryContinuations(session.reader, ParamsOf(f), f.PartType, std::move(folders),
                                   std::move(candidates), RangeBytes(session.partition), stop);
  session.found.continuations.merge(a.attached);
  return a.lost;
}

void AssembleFat(SearchSession& session, const DeepSearchOptions& options) {
  DeepSearchState& deep = session.deep;
  ScanObserver* observer = options.observer;
  const std::string& fs = session.partition.fsName;
  ShowStep(observer, fs, AssemblyStep::Searching);
  if (observer)
    observer->Status(Format("Folder Entries: %llu && File Entries: %llu ",
                            static_cast<unsigned long long>(session.counters.foldersFound.load()),
                            0ull));
  std::lock_guard lock(session.foundMutex);
  const int count = static_cast<int>(deep.fileSystems.size());
  for (int i = 1; i <= count; ++i) {
    const DeepFileSystem& f = deep.fileSystems[static_cast<std::size_t>(i - 1)];
    ShowStep(observer, fs, AssemblyStep::MultipleFs, i, count);
    FoundEntries part;
    part.dirNumbers = &session.found.DirNumbers();
    // Stop-independent, as the naming below: a stopped search still reads what it found whole.
    for (const std::uint32_t c : AddContinuations(session, f, static_cast<std::uint32_t>(i), {}))
      AddFoundFolder(part.directories,
                     {.name = FromUtf8(Format("DIR%llu", static_cast<unsigned long long>(c))),
                      .sector = f.Cluster0Start + std::uint64_t{c} * f.SPC,
                      .self = c,
                      .parent = kLostFolderSelf,
                      .Cluster0Start = f.Cluster0Start});
    // Names come from a stop-independent listing: a stopped search still names what it found.
    const auto names = FolderEntriesOf(session, f, static_cast<std::uint32_t>(i), {});
    for (const DeepDirectoryCandidate& d : deep.directoryCandidates) {
      if (d.fileSystem != static_cast<std::uint32_t>(i)) continue;
      EntryRecord r{.name = d.name,
                    .sector = d.sector,
                    .self = d.selfCluster,
                    .parent = d.parentCluster == kFatRootParent ? kNtfsRootParent : d.parentCluster,
                    .date = d.date,
                    .time = d.time,
                    .deleted = d.deleted,
                    .Cluster0Start = f.Cluster0Start};
      if (const auto it = names.find(d.selfCluster); it != names.end() && r.name.empty()) {
        r.name = it->second.name;
        r.deleted = r.deleted || it->second.deleted;
      }
      if (r.name.empty())
        r.name = FromUtf8(Format("DIR%llu", static_cast<unsigned long long>(d.selfCluster)));
      AddFoundFolder(part.directories, std::move(r));
    }
    AssembleTree(part, {.variant = AssemblyVariant::Deep,
                        .fsName = f.PartType,
                        .observer = observer,
                        .Cluster0Start = f.Cluster0Start});
    Graft(session.found, part);
  }
  ShowStep(observer, fs, AssemblyStep::ListAllLost);
  if (!session.found.tree.empty()) session.found.tree.SortChildren(session.found.tree.FirstItem());
}

// ---- exFAT ----

// Folder entries looked at for the first geometry estimate; every folder then checks it.
constexpr std::size_t kExfatVoteSample = 64;
// Bounds what a sector scan of damaged or hostile media keeps.
constexpr std::size_t kMaxExfatFindings = 4'000'000;
constexpr std::size_t kMaxExfatFatStarts = 4096;
constexpr std::size_t kMaxExfatBoots = 256;
// exFAT clusters are 512 bytes to 32 MiB.
constexpr unsigned kMaxExfatSpcShift = 16;
// The boot region (12 sectors) and its backup lie before any FAT.
constexpr std::uint64_t kExfatBootRegionSectors = 12;
constexpr std::uint64_t kExfatMinFatOffset = 2 * kExfatBootRegionSectors;
constexpr std::uint64_t kExfatFatEntryBytes = 4;
constexpr std::uint32_t kExfatMediaEntry = 0xFFFFFFF8;
// Volumes one range is searched for: the partitions of a disk, older formats of a card.
constexpr std::size_t kMaxExfatVolumes = 4;
// The volume label entry of a root directory.
constexpr std::uint8_t kExfatLabelEntry = 0x83;
constexpr std::size_t kExfatMaxLabelChars = 11;

// A FAT's first sector: the media entry, then the end mark of entry 1.
bool IsExfatFatStart(ByteSpan s) {
  return U32(s, 0) == kExfatMediaEntry && U32(s, 4) == kExfatEndOfChain;
}

// A boot sector, main or backup: the name, the signature and values that can describe a volume.
std::optional<DeepExfatBoot> ExfatBootAt(ByteSpan s, std::uint64_t sector) {
  if (!HasText(s, bpb::kOemName, "EXFAT   ") || !HasBootSignature(s)) return std::nullopt;
  const ExfatBootFields f = ReadExfatBootFields(s);
  if (!f.ShiftsValid()) return std::nullopt;
  // The boot sector counts sectors of its own size; here everything is in 512-byte sectors.
  const std::uint64_t unit = f.Unit();
  const std::uint64_t fatOffset = f.fatOffset, fatLength = f.fatLength, heapOffset = f.heapOffset;
  const std::uint32_t clusters = f.clusterCount, root = f.rootCluster;
  if (fatOffset * unit < kExfatMinFatOffset || fatLength == 0 || heapOffset <= fatOffset ||
      clusters == 0 || root < 2 || root - 2 >= clusters)
    return std::nullopt;
  return DeepExfatBoot{
      .sector = sector,
      .fatOffset = fatOffset * unit,
      .fatSectors =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(fatLength * unit, UINT32_MAX)),
      .heapOffset = heapOffset * unit,
      .SPC = static_cast<std::uint32_t>((std::uint64_t{1} << f.sectorsPerClusterShift) * unit),
      .clusterCount = clusters,
      .rootCluster = root,
      .serial = f.serial};
}

void TestExfatSector(SearchSession& session, ByteSpan rest, std::uint64_t sector) {
  DeepSearchState& deep = session.deep;
  if (auto boot = ExfatBootAt(rest.first(kSectorSize), sector)) {
    if (deep.exfatBoots.size() < kMaxExfatBoots) deep.exfatBoots.push_back(*boot);
    return;
  }
  if (IsExfatFatStart(rest)) {
    if (deep.exfatFatStarts.size() < kMaxExfatFatStarts) deep.exfatFatStarts.push_back(sector);
    return;
  }
  const ExfatSectorStart start = ClassifyExfatSector(rest);
  if (start == ExfatSectorStart::None || deep.exfatSectors.size() >= kMaxExfatFindings) return;
  deep.exfatSectors.push_back({.sector = sector,
                               .setStart = start == ExfatSectorStart::SetStart,
                               .rootBitmapCluster = ExfatRootBitmapCluster(rest).value_or(0)});
  if (start != ExfatSectorStart::SetStart) return;
  for (const std::uint32_t cluster : ExfatFolderClustersIn(rest)) {
    if (deep.exfatFolderClusters.size() >= kMaxExfatFindings) break;
    deep.exfatFolderClusters.push_back(cluster);
    ++session.counters.foldersFound;
  }
}

// The FAT entry of `cluster` is in use: a following cluster of the volume or the end mark.
bool ExfatEntryInUse(SectorReader& reader, const ExfatFatLocation& fat, std::uint32_t cluster,
                     std::uint32_t clusterCount) {
  std::array<std::uint8_t, kSectorSize> sector{};
  const std::uint64_t byte = std::uint64_t{cluster} * kExfatFatEntryBytes;
  if (byte / kSectorSize >= fat.lengthSectors ||
      !reader.ReadSectors(1, fat.firstSector + byte / kSectorSize, sector))
    return false;
  const std::uint32_t next = U32(sector, byte % kSectorSize);
  return next == kExfatEndOfChain || (next >= 2 && next < std::uint64_t{clusterCount} + 2);
}

std::uint64_t ClusterStart(std::uint64_t heap, std::uint64_t spc, std::uint32_t cluster) {
  return heap + std::uint64_t{cluster - 2} * spc;
}

// What the geometry estimates work from: the directory starts of the scan and the distinct first
// clusters its folder entries name.
struct ExfatFindings {
  std::vector<std::uint64_t> starts;
  std::unordered_set<std::uint64_t> startSet;
  std::vector<std::uint32_t> folders;
};

ExfatFindings FindingsOf(const DeepSearchState& deep) {
  ExfatFindings f;
  for (const DeepExfatSector& d : deep.exfatSectors)
    if (d.setStart) f.starts.push_back(d.sector);
  f.startSet.insert(f.starts.begin(), f.starts.end());
  std::unordered_set<std::uint32_t> seen;
  for (const std::uint32_t c : deep.exfatFolderClusters)
    if (seen.insert(c).second) f.folders.push_back(c);
  return f;
}

// The folders whose directory lies on a directory start under this geometry.
std::uint32_t PlacedFolders(const ExfatFindings& f, std::uint64_t heap, std::uint64_t spc) {
  std::uint32_t matches = 0;
  for (const std::uint32_t c : f.folders)
    matches += f.startSet.contains(ClusterStart(heap, spc, c)) ? 1 : 0;
  return matches;
}

// Takes out what a found volume explains: its folders that lie on directory starts, and those
// starts, so the next estimate sees only what is left.
void RemoveExplained(ExfatFindings& f, const DeepExfatVolume& v) {
  std::erase_if(f.folders, [&](std::uint32_t c) {
    return f.startSet.erase(ClusterStart(v.heapStart, v.SPC, c)) > 0;
  });
  std::erase_if(f.starts, [&](std::uint64_t s) { return !f.startSet.contains(s); });
}

// Where the heap lies and how large a cluster is: every folder entry names the first cluster of
// a directory, and the directory starts found by the scan are where those clusters lie. The
// pairing that puts the most folders onto directory starts wins; two folders at least must
// agree, since a single pair fits every cluster size.
std::optional<DeepExfatVolume> EstimateExfatGeometry(const ExfatFindings& f) {
  const std::span<const std::uint32_t> sample(f.folders.data(),
                                              std::min(f.folders.size(), kExfatVoteSample));
  std::optional<DeepExfatVolume> best;
  for (unsigned shift = 0; shift <= kMaxExfatSpcShift; ++shift) {
    const std::uint64_t spc = std::uint64_t{1} << shift;
    std::unordered_map<std::uint64_t, std::uint32_t> votes;  // heap start → sample folders placed
    for (const std::uint32_t c : sample) {
      const std::uint64_t offset = std::uint64_t{c - 2} * spc;
      for (const std::uint64_t s : f.starts)
        if (s >= offset) ++votes[s - offset];
    }
    for (const auto& [heap, count] : votes) {
      if (count < 2 || (best && count < best->matches)) continue;
      const std::uint32_t matches = PlacedFolders(f, heap, spc);
      if (matches < 2 || (best && matches <= best->matches)) continue;
      best = DeepExfatVolume{
          .heapStart = heap, .SPC = static_cast<std::uint32_t>(spc), .matches = matches};
    }
  }
  return best;
}

bool SortedHas(const std::vector<std::uint64_t>& sorted, std::uint64_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

// The sector begins a root directory (the scan keeps its findings in sector order).
bool IsRootStart(const DeepSearchState& deep, std::uint64_t sector) {
  const auto it =
      std::lower_bound(deep.exfatSectors.begin(), deep.exfatSectors.end(), sector,
                       [](const DeepExfatSector& d, std::uint64_t s) { return d.sector < s; });
  return it != deep.exfatSectors.end() && it->sector == sector && it->rootBitmapCluster != 0;
}

// How many of its structures lie where a boot sector says when its volume starts at `start`:
// the FAT's first sector and the root directory.
int BootAgreement(const DeepSearchState& deep, const DeepExfatBoot& b, std::uint64_t start) {
  return (SortedHas(deep.exfatFatStarts, start + b.fatOffset) ? 1 : 0) +
         (IsRootStart(deep, start + b.heapOffset + std::uint64_t{b.rootCluster - 2} * b.SPC) ? 1
                                                                                             : 0);
}

bool SameVolume(const DeepExfatBoot& a, const DeepExfatBoot& b) {
  return a.fatOffset == b.fatOffset && a.fatSectors == b.fatSectors &&
         a.heapOffset == b.heapOffset && a.SPC == b.SPC && a.clusterCount == b.clusterCount &&
         a.rootCluster == b.rootCluster && a.serial == b.serial;
}

// The volumes the boot sectors found describe. A main boot sector and its backup twelve sectors
// on make one volume; one found alone is read as the backup when its FAT and root directory lie
// where it says from twelve sectors before it. A boot sector whose FAT and root directory are
// both elsewhere belongs to a volume that is gone, and is left out.
std::vector<DeepExfatVolume> BootVolumes(const DeepSearchState& deep, std::uint64_t end) {
  std::vector<DeepExfatVolume> volumes;
  const auto& boots = deep.exfatBoots;
  for (const DeepExfatBoot& b : boots) {
    const auto copyAt = [&](std::uint64_t sector) {
      return std::any_of(boots.begin(), boots.end(), [&](const DeepExfatBoot& o) {
        return o.sector == sector && SameVolume(o, b);
      });
    };
    if (b.sector >= kExfatBootRegionSectors && copyAt(b.sector - kExfatBootRegionSectors)) continue;
    std::uint64_t start = b.sector;
    if (!copyAt(b.sector + kExfatBootRegionSectors) && b.sector >= kExfatBootRegionSectors &&
        BootAgreement(deep, b, b.sector - kExfatBootRegionSectors) >
            BootAgreement(deep, b, b.sector))
      start = b.sector - kExfatBootRegionSectors;
    if (BootAgreement(deep, b, start) == 0) continue;
    DeepExfatVolume v{.heapStart = start + b.heapOffset,
                      .SPC = b.SPC,
                      .rootCluster = b.rootCluster,
                      .fromBootSector = true,
                      .volumeStart = start};
    if (v.heapStart >= end) continue;
    v.clusterCount = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(b.clusterCount, (end - v.heapStart) / b.SPC));
    // A FAT whose first sector is not there is not trusted: no chain is followed through it.
    if (SortedHas(deep.exfatFatStarts, start + b.fatOffset)) {
      v.firstFAT = start + b.fatOffset;
      v.fatSectors = b.fatSectors;
    }
    volumes.push_back(v);
  }
  return volumes;
}

// The root directory is the directory start holding the bitmap and up-case entries that lies on
// a cluster boundary (and is no other volume's root); its FAT is the FAT start before the heap
// whose entries for the root and the bitmap are in use.
void LocateExfatRootAndFat(SectorReader& reader, const DeepSearchState& deep, std::uint64_t end,
                           DeepExfatVolume& v, const std::set<std::uint64_t>& otherRoots = {}) {
  const std::uint64_t clusters = end > v.heapStart ? (end - v.heapStart) / v.SPC : 0;
  v.clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters, UINT32_MAX - 2));
  std::uint32_t bitmap = 0;
  for (const DeepExfatSector& d : deep.exfatSectors) {
    if (d.rootBitmapCluster == 0 || d.sector < v.heapStart || (d.sector - v.heapStart) % v.SPC != 0)
      continue;
    if (otherRoots.contains(d.sector)) continue;
    const std::uint64_t cluster = 2 + (d.sector - v.heapStart) / v.SPC;
    if (cluster >= std::uint64_t{v.clusterCount} + 2) continue;
    v.rootCluster = static_cast<std::uint32_t>(cluster);
    bitmap = d.rootBitmapCluster;
    break;
  }
  const std::uint64_t fatBytes = (std::uint64_t{v.clusterCount} + 2) * kExfatFatEntryBytes;
  const std::uint64_t wanted = (fatBytes + kSectorSize - 1) / kSectorSize;
  for (auto it = deep.exfatFatStarts.rbegin(); it != deep.exfatFatStarts.rend(); ++it) {
    const std::uint64_t first = *it;
    if (first >= v.heapStart || first < kExfatMinFatOffset) continue;
    const ExfatFatLocation fat{
        .firstSector = first,
        .lengthSectors = static_cast<std::uint32_t>(std::min(wanted, v.heapStart - first))};
    if (v.rootCluster == 0 || !ExfatEntryInUse(reader, fat, v.rootCluster, v.clusterCount))
      continue;
    if (bitmap != 0 && !ExfatEntryInUse(reader, fat, bitmap, v.clusterCount)) continue;
    v.firstFAT = first;
    v.fatSectors = fat.lengthSectors;
    return;
  }
}

// Every exFAT volume of the range, the one that explains the most folders first. Each round takes
// the best of a folder vote over what the volumes found before left unexplained and of the boot
// sectors found; a boot sector that agrees with the vote gives what folders cannot (where the
// volume starts, how large it is). A further volume found by the vote alone needs a root
// directory of its own, so that chance agreements among the leftovers make none.
std::vector<DeepExfatVolume> FindExfatVolumes(SectorReader& reader, const DeepSearchState& deep,
                                              std::uint64_t end) {
  ExfatFindings left = FindingsOf(deep);
  std::vector<DeepExfatVolume> boots = BootVolumes(deep, end);
  std::vector<DeepExfatVolume> found;
  std::set<std::uint64_t> roots;  // root-directory sectors of the volumes found
  while (found.size() < kMaxExfatVolumes && (left.folders.size() >= 2 || !boots.empty())) {
    std::optional<DeepExfatVolume> best = EstimateExfatGeometry(left);
    auto bestBoot = boots.end();
    for (auto it = boots.begin(); it != boots.end(); ++it) {
      it->matches = PlacedFolders(left, it->heapStart, it->SPC);
      const bool confirms =
          best && !best->fromBootSector && best->heapStart == it->heapStart && best->SPC == it->SPC;
      if (confirms || !best || it->matches > best->matches) {
        best = *it;
        bestBoot = it;
      }
    }
    if (!best) break;
    if (bestBoot != boots.end()) {
      boots.erase(bestBoot);
    } else {
      LocateExfatRootAndFat(reader, deep, end, *best, roots);
      if (!found.empty() && best->rootCluster == 0) break;
    }
    std::erase_if(boots, [&](const DeepExfatVolume& b) {
      return b.heapStart == best->heapStart && b.SPC == best->SPC;
    });
    RemoveExplained(left, *best);
    if (best->rootCluster != 0)
      roots.insert(ClusterStart(best->heapStart, best->SPC, best->rootCluster));
    found.push_back(*best);
  }
  // A volume ends where the next one begins (partitions of one disk; the FAT or boot sector of
  // the next is what is known of its start).
  for (DeepExfatVolume& v : found) {
    std::uint64_t limit = end;
    for (const DeepExfatVolume& o : found) {
      const std::uint64_t first = o.volumeStart.value_or(o.firstFAT);
      if (&o != &v && first > v.heapStart) limit = std::min(limit, first);
    }
    v.clusterCount = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(v.clusterCount, (limit - v.heapStart) / v.SPC));
  }
  return found;
}

// The found geometry as the session's volume, so that listing and saving read the volume as
// they read one whose boot sector is whole. The volume is taken to start at the selection's
// first sector while the FAT's offset from there fits its 32-bit byte field; further away (a
// range holding a whole disk) at its boot sector when one was found.
void ApplyExfatVolume(SearchSession& session, const DeepExfatVolume& v) {
  VolumeState& volume = session.volume;
  std::uint64_t start = std::min(session.partition.startSector, v.heapStart);
  constexpr std::uint64_t kMaxFatOffsetSectors = UINT32_MAX / kSectorSize;
  if (v.firstFAT != 0 && (v.firstFAT <= start || v.firstFAT - start > kMaxFatOffsetSectors))
    start = v.volumeStart && *v.volumeStart < v.firstFAT ? *v.volumeStart
                                                         : v.firstFAT - kExfatMinFatOffset;
  volume.params = VolumeParams{
      .SPF = v.fatSectors,
      .SPC = v.SPC,
      .RootStartSec = v.rootCluster,
      .Cluster0Start = v.heapStart - start,
      .firstFAT = static_cast<std::uint32_t>(v.firstFAT != 0 ? v.firstFAT - start : 0)};
  volume.exfat = ExfatLayout{
      .PartitionByteOffset = start * kSectorSize,
      .FatByteOffset =
          static_cast<std::uint32_t>(v.firstFAT != 0 ? (v.firstFAT - start) * kSectorSize : 0),
      .HeapOffsetClusters = static_cast<std::uint32_t>((v.heapStart - start) / v.SPC)};
  volume.saved.params = volume.params;
  volume.saved.fsName = "exFAT";
}

// The selection's boot sector, when it still gives a geometry, serves where nothing else does.
std::optional<DeepExfatVolume> BootExfatGeometry(const VolumeState& volume) {
  if (volume.params.SPC == 0 || volume.params.Cluster0Start == 0) return std::nullopt;
  const std::uint64_t start = volume.exfat.PartitionByteOffset / kSectorSize;
  return DeepExfatVolume{.heapStart = start + volume.params.Cluster0Start,
                         .SPC = volume.params.SPC,
                         .rootCluster = volume.params.RootStartSec,
                         .firstFAT = volume.exfat.FatByteOffset != 0
                                         ? start + volume.exfat.FatByteOffset / kSectorSize
                                         : 0,
                         .fatSectors = volume.params.SPF,
                         .fromBootSector = true};
}

// The row of a further exFAT volume among the found file systems. Its Cluster0Start, by which
// listing and saving pick it, is the sector of cluster 2 on the source; its end is the end of
// its heap.
DeepFileSystem ExfatFileSystem(const DeepExfatVolume& v) {
  const std::uint64_t end = v.heapStart + std::uint64_t{v.clusterCount} * v.SPC;
  return {.sector = v.volumeStart.value_or(0),
          .SPF = v.fatSectors,
          .SPC = v.SPC,
          .RootStart = v.rootCluster,
          .Cluster0Start = v.heapStart,
          .firstFAT = v.firstFAT,
          .TotalSectors = end,
          .PartType = "exFAT",
          .EndSector = end};
}

// Files of the n-th further exFAT volume (0-based) are keyed above every cluster number, so two
// volumes never share a key.
std::uint64_t ExfatFileKeyBase(std::size_t row) {
  return (std::uint64_t{row} + 1) << 32;
}

// A volume's listing geometry from its row: any base before its FAT and heap serves (the boot
// sector when it was found) as long as the FAT's offset from it fits its 32-bit byte field.
DeepVolume ExfatDeepVolume(const DeepFileSystem& f, std::size_t row) {
  constexpr std::uint64_t kMaxFatOffsetSectors = UINT32_MAX / kSectorSize;
  const std::uint64_t limit = f.firstFAT != 0 ? f.firstFAT : f.Cluster0Start;
  std::uint64_t base =
      f.firstFAT != 0 ? f.firstFAT - std::min(f.firstFAT, kExfatMinFatOffset) : f.Cluster0Start;
  if (f.sector != 0 && f.sector < limit && limit - f.sector <= kMaxFatOffsetSectors)
    base = f.sector;
  DeepVolume v{
      .params = {.SPF = f.SPF,
                 .SPC = f.SPC,
                 .RootStartSec = f.RootStart,
                 .Cluster0Start = f.Cluster0Start - base,
                 .firstFAT = static_cast<std::uint32_t>(f.firstFAT != 0 ? f.firstFAT - base : 0)},
      .fsName = "exFAT"};
  v.exfat = {.PartitionByteOffset = base * kSectorSize,
             .FatByteOffset = static_cast<std::uint32_t>(
                 f.firstFAT != 0 ? (f.firstFAT - base) * kSectorSize : 0),
             .HeapOffsetClusters =
                 f.SPC != 0 ? static_cast<std::uint32_t>((f.Cluster0Start - base) / f.SPC) : 0};
  v.fileKeyBase = ExfatFileKeyBase(row);
  return v;
}

// Where a found volume's clusters lie, for its walks.
ExfatGeometry GeometryOf(const DeepExfatVolume& v) {
  return {
      .volumeStart = v.volumeStart.value_or(0),
      .heapStart = v.heapStart,
      .SPC = v.SPC,
      .rootCluster = v.rootCluster,
      .clusterCount = v.clusterCount,
      .fat = {.firstSector = v.firstFAT, .lengthSectors = v.fatSectors, .known = v.firstFAT != 0}};
}

// The exFAT volumes of the range: the first becomes the session's volume, the others rows of the
// found file systems. False when there is none.
bool SettleExfatVolumes(SearchSession& session) {
  DeepSearchState& deep = session.deep;
  const std::uint64_t end = session.partition.endSector;
  std::vector<DeepExfatVolume> volumes = FindExfatVolumes(session.reader, deep, end);
  if (volumes.empty()) {
    if (auto v = BootExfatGeometry(session.volume)) {
      LocateExfatRootAndFat(session.reader, deep, end, *v);
      volumes.push_back(*v);
    }
  }
  if (volumes.empty()) return false;
  deep.exfatVolume = volumes.front();
  deep.moreExfatVolumes.assign(volumes.begin() + 1, volumes.end());
  for (const DeepExfatVolume& v : deep.moreExfatVolumes)
    deep.fileSystems.push_back(ExfatFileSystem(v));
  ApplyExfatVolume(session, *deep.exfatVolume);
  return true;
}

// Turns the step texts of the exFAT assembly (which keeps exFAT's root numbering) into the Deep
// Search's seven-step texts.
class DeepExfatStepTexts final : public ScanObserver {
 public:
  explicit DeepExfatStepTexts(ScanObserver& inner) : inner_(inner) {}
  void Status(std::string_view text) override {
    for (const AssemblyStep step : {AssemblyStep::Sorting, AssemblyStep::Arranging,
                                    AssemblyStep::ArrangingSub, AssemblyStep::ManageLost})
      if (text == AssemblyStepText(AssemblyVariant::FatExfat, "exFAT", step))
        return inner_.Status(AssemblyStepText(AssemblyVariant::Deep, "exFAT", step));
    inner_.Status(text);
  }
  void Progress(std::uint64_t current, std::uint64_t first, std::uint64_t last) override {
    inner_.Progress(current, first, last);
  }
  void Trace(std::string_view text) override { inner_.Trace(text); }
  void StepProgress(std::uint64_t position, std::uint64_t range) override {
    inner_.StepProgress(position, range);
  }
  void FoundFileName(std::u16string_view name) override { inner_.FoundFileName(name); }

 private:
  ScanObserver& inner_;
};

// The volume label a root directory holds in its first sector, if any.
std::u16string ExfatVolumeLabel(SectorReader& reader, const ExfatGeometry& g) {
  std::array<std::uint8_t, kSectorSize> sector{};
  if (g.rootCluster < 2 || !reader.ReadSectors(1, ExfatClusterToSector(g, g.rootCluster), sector))
    return {};
  for (std::size_t at = 0; at + 32 <= sector.size(); at += 32) {
    if (sector[at] != kExfatLabelEntry) continue;
    std::u16string label;
    for (std::size_t i = 0; i < std::min<std::size_t>(U8(sector, at + 1), kExfatMaxLabelChars); ++i)
      label.push_back(static_cast<char16_t>(U16(sector, at + 2 + 2 * i)));
    return label;
  }
  return {};
}

// A sector lies in a directory cluster the walk has read.
bool ReadByWalk(const ExfatWalkContext& walk, std::uint64_t sector) {
  const ExfatGeometry& g = walk.geometry;
  if (sector < g.heapStart || g.SPC == 0) return false;
  const std::uint64_t cluster = 2 + (sector - g.heapStart) / g.SPC;
  return cluster <= UINT32_MAX && walk.clustersRead.contains(static_cast<std::uint32_t>(cluster));
}

// Walks the root directory of every volume found and every folder below it, then every
// directory cluster found by the scan that no walk reached (a folder whose entry set is gone) as
// a lost folder of the volume it lies in, and assembles one tree. The first volume's root is the
// tree's "Root"; each further volume is a folder of its own under it (named by its label), with
// its files keyed apart and its folders read through its own geometry.
void AssembleExfat(SearchSession& session, const DeepSearchOptions& options) {
  DeepSearchState& deep = session.deep;
  std::vector<const DeepExfatVolume*> volumes{&*deep.exfatVolume};
  for (const DeepExfatVolume& v : deep.moreExfatVolumes) volumes.push_back(&v);
  ScanObserver* observer = options.observer;
  std::optional<DeepExfatStepTexts> texts;
  if (observer) texts.emplace(*observer);
  ShowStep(observer, "exFAT", AssemblyStep::Searching);
  std::lock_guard lock(session.foundMutex);
  // The walk runs to its end after a stop: stopping keeps what the sector scan found.
  session.counters.foldersFound = 0;
  session.counters.filesFound = 0;
  std::deque<FoundEntries> parts(volumes.size() - 1);  // the further volumes, grafted at the end
  std::deque<FoundEntriesSink> sinks;
  std::deque<ExfatWalkContext> walks;
  for (std::size_t k = 0; k < volumes.size(); ++k) {
    const DeepExfatVolume& v = *volumes[k];
    FoundEntries& found = k == 0 ? session.found : parts[k - 1];
    if (k > 0) found.dirNumbers = &session.found.DirNumbers();
    ExfatWalkContext& walk = walks.emplace_back(ExfatWalkContext{.reader = session.reader,
                                                                 .geometry = GeometryOf(v),
                                                                 .sink = sinks.emplace_back(found),
                                                                 .counters = &session.counters,
                                                                 .observer = observer,
                                                                 .trace = options.trace});
    if (v.rootCluster == 0) continue;
    std::uint64_t rootParent = kFatRootParent;
    if (k > 0) {
      // The volume's root directory as a folder of "Root": what it holds hangs below it.
      rootParent = v.rootCluster;
      std::u16string name = ExfatVolumeLabel(session.reader, walk.geometry);
      if (name.empty())
        name = FromUtf8(Format(
            "exFAT_%llu", static_cast<unsigned long long>(v.volumeStart.value_or(v.heapStart))));
      AddFoundFolder(found.directories,
                     {.name = std::move(name),
                      .sector = ExfatClusterToSector(walk.geometry, v.rootCluster),
                      .self = v.rootCluster,
                      .parent = kFatRootParent});
      ++session.counters.foldersFound;
    }
    WalkExfatDirectory(walk, v.rootCluster, rootParent);
    walk.walked.insert(v.rootCluster);
    WalkPendingExfatDirectories(walk);
  }
  for (std::size_t k = 0; k < volumes.size(); ++k) {
    const DeepExfatVolume& v = *volumes[k];
    ExfatWalkContext& walk = walks[k];
    FoundEntries& found = k == 0 ? session.found : parts[k - 1];
    for (const DeepExfatSector& d : deep.exfatSectors) {
      if (d.sector < v.heapStart) continue;
      const std::uint64_t cluster = 2 + (d.sector - v.heapStart) / v.SPC;
      if (cluster >= std::uint64_t{v.clusterCount} + 2) continue;
      const auto c = static_cast<std::uint32_t>(cluster);
      if (walk.clustersRead.contains(c) || walk.walked.contains(c)) continue;
      // A directory another volume has read is that volume's (a card formatted over).
      if (std::any_of(walks.begin(), walks.end(), [&](const ExfatWalkContext& w) {
            return &w != &walk && ReadByWalk(w, d.sector);
          }))
        continue;
      walk.walked.insert(c);
      // Random data passes the sector tests now and then (a few times per GiB); a cluster becomes
      // a lost folder only when whole entry sets are found in it.
      const std::size_t folders = found.directories.size(), files = found.files.size();
      WalkExfatDirectory(walk, c, c);
      if (found.directories.size() == folders && found.files.size() == files) continue;
      AddFoundFolder(found.directories,
                     {.name = FromUtf8(Format("DIR%llu", static_cast<unsigned long long>(c))),
                      .sector = ExfatClusterToSector(walk.geometry, c),
                      .self = c,
                      .parent = kLostFolderSelf});
      ++session.counters.foldersFound;
      WalkPendingExfatDirectories(walk);
    }
  }
  if (observer)
    observer->Status(Format("Folder Entries: %llu && File Entries: %llu ",
                            static_cast<unsigned long long>(session.counters.foldersFound.load()),
                            static_cast<unsigned long long>(session.counters.filesFound.load())));
  const int count = static_cast<int>(volumes.size());
  for (int k = 0; k < count; ++k) {
    ShowStep(observer, "exFAT", AssemblyStep::MultipleFs, k + 1, count);
    FoundEntries& found = k == 0 ? session.found : parts[static_cast<std::size_t>(k - 1)];
    if (k > 0) {
      // Only further exFAT volumes have rows, in the order of the volumes.
      const std::uint64_t c0 = deep.fileSystems[static_cast<std::size_t>(k - 1)].Cluster0Start;
      for (EntryRecord& r : found.directories.rows) r.Cluster0Start = c0;
    }
    AssembleTree(found, {.variant = AssemblyVariant::FatExfat,
                         .fsName = "exFAT",
                         .observer = texts ? &*texts : nullptr});
    if (k == 0) continue;
    Graft(session.found, found);
    const std::uint64_t keyBase = ExfatFileKeyBase(static_cast<std::size_t>(k - 1));
    for (FileRecord& f : found.files.rows) {
      f.key += keyBase;
      session.found.files.rows.push_back(std::move(f));
    }
  }
  if (count > 1) session.found.files.SortByKey();
  ShowStep(observer, "exFAT", AssemblyStep::ListAllLost);
  if (!session.found.tree.empty()) session.found.tree.SortChildren(session.found.tree.FirstItem());
}

// ---- NTFS ----

std::optional<FileNameHit> BestFileName(ByteSpan record) {
  for (const std::uint8_t ns : kNtfsNamespaceOrder)
    if (auto hit = FindFileName(record, ns)) return hit;
  return std::nullopt;
}

std::optional<DeepRecordRow> ParseFoundRecord(std::vector<std::uint8_t>& record,
                                              std::uint64_t sector) {
  if (ApplyFixups(record) == FixupResult::Invalid) return std::nullopt;
  const auto header = ParseRecordHeader(record);
  if (!header || header->IsExtension() || header->usaOffset < kNtfs31UsaOffset) return std::nullopt;
  DeepRecordRow f{.sector = sector,
                  .mftNumber = U32(record, kNtfsRecordNumberOffset),
                  .directory = header->IsDirectory(),
                  .inUse = header->InUse()};
  f.name = BestFileName(record);
  f.dataSize = RecordDataSize(record);
  if (f.name) f.stamp = f.name->modified;
  NtfsAttributeWalker walker(record);
  while (auto a = walker.Next()) {
    if (a->type != kNtfsAttrStandardInformation || a->nonResident || !a->valueValid) continue;
    if (const auto si = ParseStandardInformation(a->value)) {
      if (si->modificationTime) f.stamp = NtfsTimeToLocalFat(si->modificationTime);
      f.attributes = static_cast<std::uint8_t>(si->fileAttributes);
    }
    break;
  }
  if (f.mftNumber <= 1) {
    const auto data = FindDataAttribute(record);
    std::vector<NtfsRun> runs;
    if (data.kind == DataAttributeKind::NonResident && ParseDataRuns(record, data.offset, runs) &&
        !runs.empty() && !runs.front().sparse)
      f.firstLcn = runs.front().lcn;
  }
  return f;
}

// Where the volume begins and how large its clusters are, from the two copies of record 0 (in
// the MFT and in its mirror) and the first clusters of both.
bool DeriveNtfsGeometry(const std::vector<DeepRecordRow>& records, VolumeParams& params) {
  std::optional<std::uint64_t> mftLcn, mirrorLcn;
  std::vector<std::uint64_t> copies;
  for (const DeepRecordRow& f : records) {
    if (f.mftNumber == 0 && f.firstLcn) {
      mftLcn = mftLcn.value_or(*f.firstLcn);
      copies.push_back(f.sector);
    }
    if (f.mftNumber == 1 && f.firstLcn) mirrorLcn = mirrorLcn.value_or(*f.firstLcn);
  }
  if (!mftLcn || !mirrorLcn || *mftLcn == *mirrorLcn) return false;
  for (std::size_t a = 0; a < copies.size(); ++a) {
    for (std::size_t b = 0; b < copies.size(); ++b) {
      if (copies[a] == copies[b]) continue;
      // Copy a in the MFT, copy b in the mirror.
      const std::int64_t ds =
          static_cast<std::int64_t>(copies[a]) - static_cast<std::int64_t>(copies[b]);
      const std::int64_t dl =
          static_cast<std::int64_t>(*mftLcn) - static_cast<std::int64_t>(*mirrorLcn);
      if (dl == 0 || ds % dl != 0 || ds / dl <= 0 ||
          !IsNtfsClusterSectors(static_cast<std::uint64_t>(ds / dl)))
        continue;
      const std::uint64_t spc = static_cast<std::uint64_t>(ds / dl);
      if (copies[a] < *mftLcn * spc) continue;
      params.SPC = static_cast<std::uint32_t>(spc);
      params.Cluster0Start = copies[a] - *mftLcn * spc;
      params.mftStart = copies[a];
      params.mftMirrStart = copies[b];
      params.mftSize = 2;
      params.indexSize = 8;
      return true;
    }
  }
  return false;
}

// Folders and files named only by the index records of their parents (their own records are
// gone). Such a file is listed with the size and date its index entry gives and with no record
// (sector 0): where its data lay went with the record, so saving it reports that instead.
void AddIndexedEntries(SearchSession& session, std::set<std::uint64_t>& knownFolders,
                       std::set<std::uint64_t>& knownFiles, std::uint64_t c0) {
  for (const DeepIndexRow& row : session.deep.indexRows) {
    std::vector<std::uint8_t> record;
    if (!ReadIndexRecord(session.reader, row.sector, record)) continue;
    std::size_t at = 24 + U32(record, 24);
    for (std::size_t n = 0; n < kMaxIndexEntries && Fits(record, at, 16); ++n) {
      const std::uint16_t length = U16(record, at + 8);
      const std::uint16_t keyLength = U16(record, at + 10);
      const std::uint16_t flags = U16(record, at + 12);
      if (flags & kIndexEntryLast || length < 16 || !Fits(record, at, length)) break;
      if (keyLength > 0 && Fits(record, at + 16, keyLength)) {
        const std::uint64_t child = U64(record, at) & kNtfsRecordNumberMask;
        const auto name = ParseFileName(ByteSpan(record).subspan(at + 16, keyLength));
        if (name && name->nameSpace != kNtfsNameDos && child >= kFirstIndexedParent) {
          const FatDateTime stamp = NtfsTimeToLocalFat(name->modificationTime);
          if (name->flags & kNtfsFileNameDirectoryFlag) {
            if (knownFolders.insert(child).second)
              AddFoundFolder(session.found.directories, {.name = name->name,
                                                         .sector = row.sector,
                                                         .self = child,
                                                         .parent = name->parentRecord,
                                                         .date = stamp.date,
                                                         .time = stamp.time,
                                                         .Cluster0Start = c0});
          } else if (child >= kFirstUserRecord && !knownFolders.contains(child) &&
                     knownFiles.insert(child).second) {
            session.found.files.rows.push_back({.name = name->name,
                                                .key = name->parentRecord,
                                                .sector = 0,
                                                .size = name->realSize,
                                                .date = stamp.date,
                                                .time = stamp.time,
                                                .ntfsTime = name->creationTime,
                                                .mftRecord = child});
            ++session.counters.filesFound;
          }
        }
      }
      at += length;
    }
  }
}

// Step 2 onward: every record gets its own number; where a number was found twice (the
// mirror's copies, stale copies) the record in use, then the first found, wins. The folders and
// files go into the tables, and the tree is assembled.
void AssembleNtfs(SearchSession& session, const DeepSearchOptions& options) {
  ScanObserver* observer = options.observer;
  const auto& records = session.deep.recordRows;
  ShowStep(observer, "NTFS", AssemblyStep::AssigningMft);
  VolumeParams& params = session.volume.params;
  if (params.SPC == 0 || params.mftStart == 0) DeriveNtfsGeometry(records, params);
  session.volume.saved.params = params;
  session.volume.saved.fsName = "NTFS";
  if (params.mftStart != 0) ReadMftRunList(session.reader, params, session.mftRuns, options.trace);

  std::unordered_map<std::uint64_t, std::size_t> byNumber;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto [it, added] = byNumber.try_emplace(records[i].mftNumber, i);
    if (!added && !records[it->second].inUse && records[i].inUse) it->second = i;
  }
  std::vector<std::size_t> chosen;
  for (const auto& [number, index] : byNumber) chosen.push_back(index);
  std::sort(chosen.begin(), chosen.end());

  std::lock_guard lock(session.foundMutex);
  std::set<std::uint64_t> folders, files;
  for (const std::size_t index : chosen) {
    const DeepRecordRow& f = records[index];
    const std::u16string name = f.name ? f.name->name : std::u16string();
    const std::uint64_t parent = f.name ? f.name->parent : 0;
    if (!f.directory) files.insert(f.mftNumber);
    if (f.directory) {
      if (name == u".") continue;
      folders.insert(f.mftNumber);
      AddFoundFolder(
          session.found.directories,
          {.name = name.empty()
                       ? FromUtf8(Format("DIR%llu", static_cast<unsigned long long>(f.mftNumber)))
                       : name,
           .sector = f.sector,
           .self = f.mftNumber,
           .parent = parent,
           .date = f.stamp.date,
           .time = f.stamp.time,
           .attr = f.attributes,
           .deleted = !f.inUse,
           .Cluster0Start = params.Cluster0Start});
    } else {
      session.found.files.rows.push_back(
          {.name = name,
           .key = parent,
           .sector = f.sector,
           .size = f.dataSize.value_or(f.name ? f.name->realSize : 0),
           .date = f.stamp.date,
           .time = f.stamp.time,
           .ntfsTime = f.name ? f.name->creationTime : 0,
           .deleted = !f.inUse,
           .attributes = f.attributes,
           .mftRecord = f.mftNumber});
    }
  }
  folders.insert(kNtfsRootParent);
  AddIndexedEntries(session, folders, files, params.Cluster0Start);
  session.found.files.SortByKey();
  AssembleTree(session.found,
               {.variant = AssemblyVariant::Deep, .fsName = "NTFS", .observer = observer});
  ShowStep(observer, "NTFS", AssemblyStep::ListAllLost);
  if (!session.found.tree.empty()) session.found.tree.SortChildren(session.found.tree.FirstItem());
}

// FAT16/FAT32: the file systems the candidates belong to, their FATs, and the tree.
void ArrangeFat(SearchSession& session, const DeepSearchOptions& options) {
  DeepSearchState& deep = session.deep;
  // A selection whose root directory still reads names its own file system first.
  if (session.volume.params.SPC != 0 && !deep.bootCandidates.empty()) {
    const std::string& fs = session.partition.fsName;
    const FatListContext context{.reader = session.reader,
                                 .params = session.volume.params,
                                 .fsName = fs,
                                 .partitionSizeBytes = RangeBytes(session.partition),
                                 .mode = FatEntryMode::Folders};
    const auto folders = ListFatFolder(context, 0, FatListPurpose::Collect).entries.size();
    FatListContext files = context;
    files.mode = FatEntryMode::Files;
    if (folders + ListFatFolder(files, 0, FatListPurpose::Collect).entries.size() >= 2 &&
        !Present(deep, deep.bootCandidates[0].Cluster0Start))
      AddFileSystem(deep, FromBoot(deep.bootCandidates[0]));
  }
  AnalyzeFileSystems(session, options, false);
  if (deep.fileSystems.empty()) return;
  ManageMultipleFileSystems(session, options, {});
  AssembleFat(session, options);
}

// exFAT: the volumes the directories and boot sectors give (else the selection's boot sector's),
// their root directories and FATs, and the tree.
void ArrangeExfat(SearchSession& session, const DeepSearchOptions& options) {
  if (SettleExfatVolumes(session)) AssembleExfat(session, options);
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

bool ReadIndexRecord(SectorReader& reader, std::uint64_t sector,
                     std::vector<std::uint8_t>& record) {
  std::array<std::uint8_t, kSectorSize> first{};
  if (!reader.ReadSectors(1, sector, first) || !HasText(first, 0, "INDX")) return false;
  const std::uint64_t size = std::uint64_t{U32(first, 32)} + 24;
  if (size > kMaxIndexRecordBytes || size < kSectorSize) return false;
  record.assign(static_cast<std::size_t>(size / kSectorSize * kSectorSize), 0);
  if (!reader.ReadSectors(static_cast<std::uint32_t>(record.size() / kSectorSize), sector, record))
    return false;
  return ApplyFixups(record) != FixupResult::Invalid;
}

// ---- Phases ----

void DeepFatSectorScan(SearchSession& session, const DeepSearchOptions& options,
                       std::stop_token stop, const std::function<void()>& afterBlock) {
  const CurrentPartition& part = session.partition;
  ScanObserver* observer = options.observer;
  const std::uint64_t start = part.startSector;
  const std::uint64_t end = part.endSector;
  const bool exfat = part.fsName == "exFAT";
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

void AnalyzeFileSystems(SearchSession& session, const DeepSearchOptions& options, bool silent) {
  DeepSearchState& deep = session.deep;
  auto& dirs = deep.directoryCandidates;
  auto& boots = deep.bootCandidates;
  ScanObserver* observer = silent ? nullptr : options.observer;

  // An early estimate from the first two directory starts confirms the first boot sector.
  if (!boots.empty() && !Present(deep, boots[0].Cluster0Start) && dirs.size() >= 3 &&
      !deep.pairEstimateMade) {
    deep.pairEstimateMade = true;
    if (const auto e = EstimateFromPair(dirs[0], dirs[1]); e && e->c0 == boots[0].Cluster0Start)
      Assign(deep, dirs[0], AddFileSystem(deep, FromBoot(boots[0])));
  }

  if (observer) observer->Status("Analyzing The Data For File Systems Phase 1 \\ 2   ...");
  std::uint64_t step = 0;
  const std::uint64_t steps = std::uint64_t{dirs.size()} * boots.size();
  for (const DeepBootCandidate& b : boots) {
    std::uint32_t number = 0;
    for (DeepDirectoryCandidate& d : dirs) {
      if (observer && ++step % 4096 == 0) observer->StepProgress(step, steps);
      if (d.fileSystem != 0) {
        if (d.Cluster0Start == 0 && d.fileSystem <= deep.fileSystems.size())
          Assign(deep, d, d.fileSystem);
        continue;
      }
      if (d.sector > b.TotalSectors || !FitsGeometry(d, b.Cluster0Start, b.SPC)) continue;
      if (number == 0) number = AddFileSystem(deep, FromBoot(b));
      Assign(deep, d, number);
    }
  }

  if (observer) observer->Status("Analyzing The Data For File Systems Phase 2 \\ 2   ...");
  const auto nextUnassigned = [&dirs](std::size_t from) {
    while (from < dirs.size() && dirs[from].fileSystem != 0) ++from;
    return from;
  };
  for (std::size_t s = nextUnassigned(0); s < dirs.size(); s = nextUnassigned(s + 1)) {
    if (observer) observer->StepProgress(s, dirs.size());
    std::optional<PairEstimate> e;
    for (std::size_t t = nextUnassigned(s + 1); t < dirs.size(); t = nextUnassigned(t + 1)) {
      e = EstimateFromPair(dirs[s], dirs[t]);
      if (e || !silent) break;
    }
    if (!e) continue;  // given up: the final pass below may still place it
    DeepFileSystem f{
        .SPC = static_cast<std::uint32_t>(e->spc),
        .Cluster0Start = e->c0,
        .PartType = IsFat1632(session.partition.fsName) ? session.partition.fsName : "FAT32"};
    const std::size_t position = deep.fileSystems.size();
    if (position < boots.size()) {
      const DeepBootCandidate& b = boots[position];
      f.SPF = b.SPF;
      f.RootSec = b.RootSec;
      f.RootStart = b.RootStart;
      f.ReserveSec = b.ReserveSec;
      f.firstFAT = b.firstFAT;
      f.secondFAT = b.secondFAT;
    }
    const std::uint32_t number = AddFileSystem(deep, f);
    std::uint64_t largest = 0;
    for (DeepDirectoryCandidate& d : dirs) {
      if (d.fileSystem != 0 || !FitsGeometry(d, e->c0, e->spc)) continue;
      Assign(deep, d, number);
      largest = std::max(largest, d.selfCluster);
    }
    if (largest >= kFirstFat32OnlyCluster) deep.fileSystems[number - 1].PartType = "FAT32";
  }

  // A candidate given up above belongs to the file system whose geometry it fits; one that fits
  // none is kept out of the tree, since its clusters cannot be read.
  for (DeepDirectoryCandidate& d : dirs) {
    if (d.fileSystem != 0 && d.fileSystem != kDeepNoFileSystem) continue;
    d.fileSystem = kDeepNoFileSystem;
    for (std::size_t i = 0; i < deep.fileSystems.size(); ++i)
      if (FitsGeometry(d, deep.fileSystems[i].Cluster0Start, deep.fileSystems[i].SPC)) {
        Assign(deep, d, static_cast<std::uint32_t>(i + 1));
        break;
      }
  }
}

void ManageMultipleFileSystems(SearchSession& session, const DeepSearchOptions& options,
                               std::stop_token stop) {
  DeepSearchState& deep = session.deep;
  ScanObserver* observer = options.observer;
  const int n = static_cast<int>(deep.fileSystems.size());
  std::vector<std::uint8_t> block(std::size_t{kDeepBlockSectors} * kSectorSize);
  for (int i = 1; i <= n; ++i) {
    DeepFileSystem& f = deep.fileSystems[static_cast<std::size_t>(i - 1)];
    if (observer)
      observer->Status(" Manage Multiple File System " +
                       (n > 1 ? Format("( %d / %d )", i, n) : std::string()) +
                       " Information. Please wait...");
    if (f.firstFAT != 0) continue;
    f.Read_4_fat_0 = true;
    const bool fat32 = f.PartType == "FAT32";
    // The FATs lie shortly before the data area.
    const std::uint64_t bound = f.Cluster0Start + 2ull * f.SPC;
    const std::uint64_t window = fat32 ? kFat32FatWindow : kFat16FatWindow;
    const std::uint64_t from =
        std::max(session.partition.startSector, bound > window ? bound - window : 0);
    std::vector<std::uint64_t> starts;
    for (std::uint64_t lba = from; lba < bound && starts.size() < 2; lba += kDeepBlockSectors) {
      if (stop.stop_requested()) break;
      const auto count =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(kDeepBlockSectors, bound - lba));
      if (!session.reader.ReadSectors(count, lba, block)) continue;
      for (std::uint32_t k = 0; k < count && starts.size() < 2; ++k)
        if (IsFatStart(ByteSpan(block.data() + std::size_t{k} * kSectorSize, kSectorSize), fat32))
          starts.push_back(lba + k);
      if (observer) observer->Progress(lba + count, from, bound);
    }
    if (starts.size() < 2) continue;
    const std::uint64_t spf = starts[1] - starts[0];
    // The FATs are this file system's only when its data area follows them (FAT32), or its
    // root directory does (FAT16): FATs of a later format over the same sectors are not.
    const std::uint64_t afterFats = starts[1] + spf;
    if (fat32 ? afterFats != bound : afterFats > bound) continue;
    f.firstFAT = starts[0];
    f.secondFAT = starts[1];
    f.SPF = static_cast<std::uint32_t>(spf);
    if (fat32) {
      f.RootStart = 2;
    } else {
      f.RootStart = static_cast<std::uint32_t>(afterFats);
      f.RootSec = static_cast<std::uint32_t>(bound - afterFats);
    }
  }
}

void DeepNtfsScan(SearchSession& session, const DeepSearchOptions& options, std::stop_token stop,
                  const std::function<void()>& afterBlock) {
  const CurrentPartition& part = session.partition;
  ScanObserver* observer = options.observer;
  const std::uint64_t start = part.startSector;
  const std::uint64_t end = part.endSector;
  if (observer)
    observer->Status(Format("sectors  of  total %llu", static_cast<unsigned long long>(end)));
  std::vector<std::uint8_t> block(std::size_t{kDeepBlockSectors} * kSectorSize);
  std::vector<std::uint8_t> record;
  for (std::uint64_t lba = start; lba < end; lba += kDeepBlockSectors) {
    if (stop.stop_requested()) break;
    const auto count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kDeepBlockSectors, end - lba));
    if (session.reader.ReadSectorsSalvaging(count, lba, block).sourceLost) break;
    for (std::uint32_t i = 0; i < count; ++i) {
      const ByteSpan s(block.data() + std::size_t{i} * kSectorSize, kSectorSize);
      const std::uint64_t sector = lba + i;
      if (HasText(s, 0, "FILE") && U32(s, 28) == kNtfsFileRecordBytes) {
        record.assign(kNtfsFileRecordBytes, 0);
        if (i + 1 < count) {
          std::copy_n(s.data(), kNtfsFileRecordBytes, record.begin());
        } else if (!session.reader.ReadSectors(kNtfsFileRecordBytes / kSectorSize, sector,
                                               record)) {
          continue;
        }
        if (auto f = ParseFoundRecord(record, sector)) {
          if (f->directory)
            ++session.counters.foldersFound;
          else
            ++session.counters.filesFound;
          session.deep.recordRows.push_back(std::move(*f));
        }
        ++i;  // the record's second sector
      } else if (HasText(s, 0, "INDX")) {
        if (!ReadIndexRecord(session.reader, sector, record)) continue;
        const std::size_t first = 24 + U32(record, 24);
        if (!Fits(record, first, 16 + 66)) continue;
        const std::uint64_t parent = U64(record, first + 16) & kNtfsRecordNumberMask;
        if (parent >= kFirstIndexedParent && parent != 0xFFFFFFFF)
          session.deep.indexRows.push_back(
              {.sector = sector, .mftReference = parent, .vcn = U64(record, 16)});
      }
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
    if (session.partition.fsName == "exFAT") return std::nullopt;
    return DeepVolume{ParamsOf(systems.front()), systems.front().PartType};
  }
  for (std::size_t i = 0; i < systems.size(); ++i) {
    const DeepFileSystem& f = systems[i];
    if (f.Cluster0Start != Cluster0Start) continue;
    if (f.PartType == "exFAT") return ExfatDeepVolume(f, i);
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

  const std::string& fs = session.partition.fsName;
  if (fs == "NTFS")
    AssembleNtfs(scratch, options);
  else if (fs == "exFAT")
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

  const std::string fs = part.fsName;
  if (fs != "FAT16" && fs != "FAT32" && fs != "NTFS" && fs != "exFAT") return finish();
  // The selection's own geometry, when its boot sector still gives one.
  if (!ComputeVolumeParams(reader, part, session.volume,
                           {.scanFsName = fs, .trace = options.trace}))
    session.volume.params = {};
  session.volume.saved.params = session.volume.params;
  session.volume.saved.fsName = fs;
  result.scanned = true;
  const VolumeState boot = session.volume;

  InterimArranger arranger(session, options, boot);
  const std::function<void()> afterBlock = [&arranger] { arranger.Tick(); };
  if (fs == "NTFS") {
    ShowStep(observer, fs, AssemblyStep::Searching);
    DeepNtfsScan(session, options, stop, afterBlock);
  } else {
    DeepFatSectorScan(session, options, stop, afterBlock);
  }
  // The phases after the scan run to their end after a stop: stopping keeps what was found.
  ArrangeDeepFindings(session, options, boot, true);
  return finish();
}

}  // namespace orvanta
