/*
 * Finds FAT16 and FAT32 file systems in a range read sector by sector and rebuilds their folder
 * trees. TestFatSector sorts each sector into one of three kinds of candidate, all kept in the
 * session's deep state: a boot sector, a live or deleted directory start, or a directory
 * continuation. ArrangeFat then runs once over them. It may first seed the selected volume's own
 * file system. AnalyzeFileSystems groups directory starts into file systems by cluster geometry,
 * ManageMultipleFileSystems looks for the FATs of file systems known only from their directories,
 * and AssembleFat names the folders and grafts each file system's tree into the session's found
 * entries. File systems are 1-based row numbers into deep.fileSystems, and 0 means unassigned.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "base/Text.h"
#include "fs/FatDirectory.h"
#include "scan/DeepSearchInternal.h"
#include "scan/DirectoryContinuations.h"

namespace orvanta {

using deep_search::Graft;
using deep_search::kDeepBlockSectors;
using deep_search::ParamsOf;
using deep_search::RangeBytes;
using deep_search::ShowStep;

namespace {

// FAT32 cluster numbers stay below this.
constexpr std::uint64_t kFat32FirstReserved = 0x0FFFFFF8;
// Two Cluster0Start values closer than this belong to one file system.
constexpr std::uint64_t kSameFileSystemSectors = 10;
// Cluster numbers from this on need 32-bit FAT entries.
constexpr std::uint64_t kFirstFat32OnlyCluster = 65537;
// How far before a file system's data area its FATs are looked for.
constexpr std::uint64_t kFat16FatWindow = 550;
constexpr std::uint64_t kFat32FatWindow = 30000;

// A directory entry's first cluster is the high word at offset 20 joined to the low word at offset
// 26: 0x0001 and 0x0234 give 0x10234.
std::uint32_t Cluster(ByteSpan s, std::size_t entry) {
  return (std::uint32_t{U16(s, entry + 20)} << 16) | U16(s, entry + 26);
}

// ---- FAT candidates ----

std::optional<DeepBootCandidate> BootCandidate(ByteSpan s, std::uint64_t sector) {
  // A sector needs the boot signature and a FAT16 or FAT32 type text; the type text alone decides
  // which of the two kinds it is.
  if (!HasBootSignature(s)) return std::nullopt;
  const bool fat32 = HasText(s, bpb::kFat32TypeText, "FAT32");
  if (!fat32 && !HasText(s, bpb::kFat16TypeText, "FAT16")) return std::nullopt;
  DeepBootCandidate b;
  b.sector = sector;
  b.PartType = fat32 ? FsKind::Fat32 : FsKind::Fat16;
  b.SPC = U8(s, bpb::kSectorsPerCluster);
  b.ReserveSec = U16(s, bpb::kReservedSectors);
  b.SPF = fat32 ? U32(s, bpb::kSectorsPerFat32) : U16(s, bpb::kSectorsPerFat16);
  const std::uint32_t fats = U8(s, bpb::kFatCount);
  // Rejects any geometry a FAT volume with 512-byte sectors could not have, so random data that
  // merely carries the texts is dropped; one or two FATs are accepted.
  if (U16(s, bpb::kBytesPerSector) != kSectorSize || !IsFatClusterSectors(b.SPC) ||
      b.ReserveSec == 0 || b.SPF == 0 || fats == 0 || fats > 2)
    return std::nullopt;
  // FAT16 keeps its root directory between the FATs and cluster 2.
  const std::uint32_t rootEntries = U16(s, bpb::kRootEntries);
  // Root directory size in sectors, rounded up: 512 entries of 32 bytes give (16384 + 511) / 512 =
  // 32 sectors.
  b.RootSec = fat32 ? 0 : (rootEntries * 32 + kSectorSize - 1) / kSectorSize;
  const std::uint64_t total = U16(s, bpb::kTotalSectors16) != 0 ? U16(s, bpb::kTotalSectors16)
                                                                : U32(s, bpb::kTotalSectors32);
  // All positions are absolute sectors of the read range, counted on from the boot sector's own
  // sector.
  b.firstFAT = sector + b.ReserveSec;
  b.secondFAT = b.firstFAT + b.SPF;
  const std::uint64_t dataStart = b.firstFAT + std::uint64_t{fats} * b.SPF + b.RootSec;
  // The first data cluster is 2, so Cluster0Start lies two clusters before the data area. A FAT32
  // boot sector at 2048 with 32 reserved sectors, two FATs of 1000 sectors and SPC 8 has data at
  // 4080 and Cluster0Start 4064. A data start too small to step back from is rejected.
  if (dataStart < 2ull * b.SPC) return std::nullopt;
  b.Cluster0Start = dataStart - 2ull * b.SPC;
  // For FAT32, RootStart is the root's first cluster, read from offset 44; for FAT16, it is the
  // sector after two FATs.
  b.RootStart = fat32 ? U32(s, 44) : static_cast<std::uint32_t>(b.firstFAT + 2ull * b.SPF);
  // TotalSectors is an end sector rather than a count: the boot sector plus the volume's size.
  b.TotalSectors = sector + total;
  return b;
}

// "." then "..", both folders: the first sector of a directory.
bool IsLiveDirectoryStart(ByteSpan s) {
  // Entry 0 must be named "." and entry 1 "..", and both must have the directory attribute at
  // offset 11 of their 32-byte entries.
  return HasText(s, 0, ". ") && HasText(s, 32, ".. ") && (U8(s, 11) & kFatAttrDirectory) &&
         (U8(s, 43) & kFatAttrDirectory);
}

// The same two entries after the folder's own entries were marked deleted.
bool IsDeletedDirectoryStart(ByteSpan s) {
  // Entries 0, 1 and 2 all begin with the deleted mark. Entry 0 has a space after its mark, entry
  // 1 keeps ". " after its mark, and entries 0 and 1 still carry the directory attribute.
  return U8(s, 0) == kFatDeletedMark && U8(s, 1) == ' ' && U8(s, 32) == kFatDeletedMark &&
         HasText(s, 33, ". ") && U8(s, 64) == kFatDeletedMark && (U8(s, 11) & kFatAttrDirectory) &&
         (U8(s, 43) & kFatAttrDirectory);
}

// EndSector starts out equal to TotalSectors; every field the boot candidate lacks keeps its
// default.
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
  // The first row whose Cluster0Start lies within kSameFileSystemSectors wins: 4064 matches a row
  // at 4070 (difference 6) but not one at 4074 (difference 10).
  for (std::size_t i = 0; i < deep.fileSystems.size(); ++i) {
    const std::uint64_t other = deep.fileSystems[i].Cluster0Start;
    // The difference is taken in whichever order avoids unsigned underflow.
    if ((other > c0 ? other - c0 : c0 - other) < kSameFileSystemSectors)
      return static_cast<std::uint32_t>(i + 1);
  }
  return 0;
}

// Adding is keyed on Cluster0Start. A second boot sector or estimate that lands close to a known
// row returns that row's number, and its own geometry is dropped.
std::uint32_t AddFileSystem(DeepSearchState& deep, DeepFileSystem f) {
  if (const std::uint32_t at = Present(deep, f.Cluster0Start)) return at;
  deep.fileSystems.push_back(std::move(f));
  return static_cast<std::uint32_t>(deep.fileSystems.size());
}

// A start fits when it lies exactly selfCluster clusters past Cluster0Start: with c0 4064 and spc
// 8, cluster 5 must start at sector 4104. A zero cluster size never fits.
bool FitsGeometry(const DeepDirectoryCandidate& d, std::uint64_t c0, std::uint64_t spc) {
  return spc != 0 && d.sector >= c0 && d.sector - c0 == spc * d.selfCluster;
}

// number must name an existing row; the candidate copies that row's Cluster0Start.
void Assign(DeepSearchState& deep, DeepDirectoryCandidate& d, std::uint32_t number) {
  d.fileSystem = number;
  d.Cluster0Start = deep.fileSystems[number - 1].Cluster0Start;
}

// Two directory starts of one file system give its cluster size and Cluster0Start.
struct PairEstimate {
  std::uint64_t spc = 0;
  std::uint64_t c0 = 0;
};
// s must come before t in both cluster and sector. The sector gap divided by the cluster gap must
// be a whole, valid cluster size, and both starts must lead back to one Cluster0Start. Clusters 5
// at 4104 and 9 at 4136 give 32 / 4 = 8, and 4104 - 40 = 4136 - 72 = 4064.
std::optional<PairEstimate> EstimateFromPair(const DeepDirectoryCandidate& s,
                                             const DeepDirectoryCandidate& t) {
  if (t.selfCluster <= s.selfCluster || t.sector <= s.sector) return std::nullopt;
  if (s.sector <= t.selfCluster || t.sector <= t.selfCluster) return std::nullopt;
  const std::uint64_t dc = t.selfCluster - s.selfCluster;
  const std::uint64_t ds = t.sector - s.sector;
  if (ds % dc != 0 || !IsFatClusterSectors(ds / dc)) return std::nullopt;
  const std::uint64_t spc = ds / dc;
  // Keeps Cluster0Start above zero, so the subtractions below cannot wrap.
  if (s.selfCluster * spc >= s.sector || t.selfCluster * spc >= t.sector) return std::nullopt;
  const std::uint64_t c0 = s.sector - s.selfCluster * spc;
  if (t.sector - t.selfCluster * spc != c0) return std::nullopt;
  return PairEstimate{spc, c0};
}

// A FAT's first sector: the media byte and the end marks of entries 0 and 1.
bool IsFatStart(ByteSpan s, bool fat32) {
  // Media byte 0xF8 followed by 0xFF 0xFF is how entry 0 begins in both kinds.
  if (U8(s, 0) != 0xF8 || U8(s, 1) != 0xFF || U8(s, 2) != 0xFF) return false;
  // For FAT16, these four bytes are the whole of entries 0 and 1.
  if (!fat32) return U8(s, 3) == 0xFF;
  // Entry 1 is written as 0x0FFFFFFF by some systems and 0xFFFFFFFF by others; the root
  // directory's entry 2 is never free.
  return U8(s, 3) == 0x0F && U8(s, 4) == 0xFF && U8(s, 5) == 0xFF && U8(s, 6) == 0xFF &&
         (U8(s, 7) == 0x0F || U8(s, 7) == 0xFF) && U32(s, 8) != 0;
}

// The sub-folder entries of one file system's folders, by first cluster: a directory's own
// clusters do not hold its name, its parent's entry does (and says whether it was deleted).
std::map<std::uint64_t, FatEntry> FolderEntriesOf(SearchSession& session, const DeepFileSystem& f,
                                                  std::uint32_t number, std::stop_token stop) {
  const VolumeParams params = ParamsOf(f);
  const FatListContext context{.reader = session.reader,
                               .params = params,
                               .fs = f.PartType,
                               .stop = stop,
                               .partitionSizeBytes = RangeBytes(session.partition),
                               .mode = FatEntryMode::Folders,
                               .continuations = &session.found.continuations};
  // Cluster 0 stands for the root, followed by the self cluster of each directory candidate
  // assigned to this row.
  std::vector<std::uint64_t> folders{0};
  for (const DeepDirectoryCandidate& d : session.deep.directoryCandidates)
    if (d.fileSystem == number) folders.push_back(d.selfCluster);
  return EntriesByCluster(context, folders);
}

// Gives the continuation clusters of one file system to the folders whose directories they
// carry on (kept in the session's continuations); returns those that begin lost folders.
std::vector<std::uint32_t> AddContinuations(SearchSession& session, const DeepFileSystem& f,
                                            std::uint32_t number, std::stop_token stop) {
  const DeepSearchState& deep = session.deep;
  // Without a cluster size, no sector can be mapped to a cluster.
  if (f.SPC == 0) return {};
  const std::uint64_t dataStart = f.Cluster0Start + 2ull * f.SPC;
  std::vector<std::uint32_t> candidates;
  for (const std::uint64_t s : deep.continuationSectors) {
    // A continuation sector counts only on a cluster boundary, from cluster 2 on and inside the
    // volume. With c0 4064 and spc 8, sector 4200 is cluster 17, while sector 4201 is skipped.
    if (s < dataStart || (s - f.Cluster0Start) % f.SPC != 0) continue;
    if (f.TotalSectors != 0 && s >= f.TotalSectors) continue;
    const std::uint64_t c = (s - f.Cluster0Start) / f.SPC;
    if (c < kFat32FirstReserved) candidates.push_back(static_cast<std::uint32_t>(c));
  }
  if (candidates.empty()) return {};
  std::vector<std::uint32_t> folders;
  for (const DeepDirectoryCandidate& d : deep.directoryCandidates)
    if (d.fileSystem == number) folders.push_back(static_cast<std::uint32_t>(d.selfCluster));
  // FAT32's root is a cluster chain, so its start cluster joins the folders; FAT16's root lies
  // outside the clusters.
  if (f.PartType == FsKind::Fat32) folders.push_back(f.RootStart);
  ContinuationAssignment a =
      AssignDirectoryContinuations(session.reader, ParamsOf(f), f.PartType, std::move(folders),
                                   std::move(candidates), RangeBytes(session.partition), stop);
  // Attached continuations go into the session's shared map; lost ones are returned, and the
  // caller adds them as unnamed folders.
  session.found.continuations.merge(a.attached);
  return a.lost;
}

// Works through the rows in order, with the found-entries mutex held throughout. For each row it
// builds a part from lost continuation folders and that row's directory candidates, assembles the
// part into a tree and grafts it onto session.found.
void AssembleFat(SearchSession& session, const DeepSearchOptions& options) {
  DeepSearchState& deep = session.deep;
  ScanObserver* observer = options.observer;
  const FsKind fs = session.partition.fs;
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
    // The part uses the session's directory numbers rather than numbers of its own.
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
      // FAT's root parent marker is rewritten as kNtfsRootParent, the value the record carries for
      // a root parent.
      EntryRecord r{.name = d.name,
                    .sector = d.sector,
                    .self = d.selfCluster,
                    .parent = d.parentCluster == kFatRootParent ? kNtfsRootParent : d.parentCluster,
                    .date = d.date,
                    .time = d.time,
                    .deleted = d.deleted,
                    .Cluster0Start = f.Cluster0Start};
      // A name from the parent's listing is used only when the candidate has none. Its deleted
      // flag is then joined by OR, so a folder marked deleted in either place stays deleted.
      if (const auto it = names.find(d.selfCluster); it != names.end() && r.name.empty()) {
        r.name = it->second.name;
        r.deleted = r.deleted || it->second.deleted;
      }
      // A folder with no name from either source becomes DIR plus its cluster, for example DIR17.
      if (r.name.empty())
        r.name = FromUtf8(Format("DIR%llu", static_cast<unsigned long long>(d.selfCluster)));
      AddFoundFolder(part.directories, std::move(r));
    }
    AssembleTree(part, {.variant = AssemblyVariant::Deep,
                        .fs = f.PartType,
                        .observer = observer,
                        .Cluster0Start = f.Cluster0Start});
    Graft(session.found, part);
  }
  ShowStep(observer, fs, AssemblyStep::ListAllLost);
  // Children are sorted once, after every file system has been grafted.
  if (!session.found.tree.empty()) session.found.tree.SortChildren(session.found.tree.FirstItem());
}

}  // namespace

// Tests in a fixed order: boot candidate, then live directory start, then continuation, then
// deleted start. Each sector yields at most one candidate. A deleted start is placed only against
// boot candidates found before it, so the order in which sectors are tested matters.
void deep_search::TestFatSector(SearchSession& session, ByteSpan s, std::uint64_t sector) {
  DeepSearchState& deep = session.deep;
  if (auto boot = BootCandidate(s, sector)) {
    deep.bootCandidates.push_back(std::move(*boot));
    return;
  }
  if (IsLiveDirectoryStart(s)) {
    const std::uint32_t self = Cluster(s, 0);
    // A live "." entry pointing at cluster 0 or 1 is dropped without being counted.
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
    // A sector whose first byte is 0 begins with an unused entry and is not taken as a
    // continuation; the check uses the first reserved FAT32 value as its cluster limit.
    if (U8(s, 0) != 0 && IsDirectoryContinuation(s, {.clusterLimit = kFat32FirstReserved}))
      deep.continuationSectors.push_back(sector);
    return;
  }
  // The first boot candidate whose data area holds this sector on a cluster boundary supplies the
  // self cluster. If none does, the deleted start is dropped.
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

// Maps a found file system onto listing parameters. RootStart goes to RootStartSec whether it
// holds a FAT16 sector or a FAT32 cluster, and the FAT positions are narrowed to 32 bits.
VolumeParams deep_search::ParamsOf(const DeepFileSystem& f) {
  return {.SPF = f.SPF,
          .SPC = f.SPC,
          .RootSec = f.RootSec,
          .RootStartSec = f.RootStart,
          .ReserveSecStart = f.ReserveSec,
          .Cluster0Start = f.Cluster0Start,
          .firstFAT = static_cast<std::uint32_t>(f.firstFAT),
          .secondFAT = static_cast<std::uint32_t>(f.secondFAT)};
}

// FAT16/FAT32: the file systems the candidates belong to, their FATs, and the tree.
void deep_search::ArrangeFat(SearchSession& session, const DeepSearchOptions& options) {
  DeepSearchState& deep = session.deep;
  // A selection whose root directory still reads names its own file system first.
  if (session.volume.params.SPC != 0 && !deep.bootCandidates.empty()) {
    const FsKind fs = session.partition.fs;
    const FatListContext context{.reader = session.reader,
                                 .params = session.volume.params,
                                 .fs = fs,
                                 .partitionSizeBytes = RangeBytes(session.partition),
                                 .mode = FatEntryMode::Folders};
    // Counts the root folders and files of the selected volume. With two or more entries, the
    // first boot candidate becomes a row unless a row near its Cluster0Start already exists.
    const auto folders = ListFatFolder(context, 0, FatListPurpose::Collect).entries.size();
    FatListContext files = context;
    files.mode = FatEntryMode::Files;
    if (folders + ListFatFolder(files, 0, FatListPurpose::Collect).entries.size() >= 2 &&
        !Present(deep, deep.bootCandidates[0].Cluster0Start))
      AddFileSystem(deep, FromBoot(deep.bootCandidates[0]));
  }
  // With silent false, progress is shown, and phase 2 pairs each unassigned start only with the
  // next unassigned one.
  AnalyzeFileSystems(session, options, false);
  if (deep.fileSystems.empty()) return;
  // An empty stop token: the FAT search here always runs to its end.
  ManageMultipleFileSystems(session, options, {});
  AssembleFat(session, options);
}

// Runs three passes. First, boot candidates claim the directory starts that fit their geometry.
// Second, unassigned starts are paired to estimate further file systems. Third, leftovers are
// placed or marked kDeepNoFileSystem. The function can be called again: pairEstimateMade limits
// the early estimate to one, and assigned candidates keep their row.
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
      // Progress is reported once every 4096 checks.
      if (observer && ++step % 4096 == 0) observer->StepProgress(step, steps);
      if (d.fileSystem != 0) {
        // A candidate already numbered but still lacking a Cluster0Start takes it from its row.
        if (d.Cluster0Start == 0 && d.fileSystem <= deep.fileSystems.size())
          Assign(deep, d, d.fileSystem);
        continue;
      }
      if (d.sector > b.TotalSectors || !FitsGeometry(d, b.Cluster0Start, b.SPC)) continue;
      // A boot candidate becomes a row only when its first fitting start appears, so a boot sector
      // that no directory fits never becomes a file system.
      if (number == 0) number = AddFileSystem(deep, FromBoot(b));
      Assign(deep, d, number);
    }
  }

  if (observer) observer->Status("Analyzing The Data For File Systems Phase 2 \\ 2   ...");
  // Returns the index of the next candidate with no row at or after from, or dirs.size() when
  // there is none.
  const auto nextUnassigned = [&dirs](std::size_t from) {
    while (from < dirs.size() && dirs[from].fileSystem != 0) ++from;
    return from;
  };
  for (std::size_t s = nextUnassigned(0); s < dirs.size(); s = nextUnassigned(s + 1)) {
    if (observer) observer->StepProgress(s, dirs.size());
    std::optional<PairEstimate> e;
    for (std::size_t t = nextUnassigned(s + 1); t < dirs.size(); t = nextUnassigned(t + 1)) {
      e = EstimateFromPair(dirs[s], dirs[t]);
      // When not silent, only the next unassigned start is tried; a silent run keeps going until
      // some pair gives an estimate.
      if (e || !silent) break;
    }
    if (!e) continue;  // given up: the final pass below may still place it
    // The kind is the partition's own when that is FAT16 or FAT32; otherwise it is FAT32.
    DeepFileSystem f{
        .SPC = static_cast<std::uint32_t>(e->spc),
        .Cluster0Start = e->c0,
        .PartType = IsFat1632(session.partition.fs) ? session.partition.fs : FsKind::Fat32};
    const std::size_t position = deep.fileSystems.size();
    // The n-th row borrows FAT geometry from the n-th boot candidate, matched by position alone,
    // when that candidate exists.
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
    // Clusters of 65537 and above cannot be numbered in 16-bit FAT entries, so such a row is
    // switched to FAT32.
    if (largest >= kFirstFat32OnlyCluster) deep.fileSystems[number - 1].PartType = FsKind::Fat32;
  }

  // A candidate given up above belongs to the file system whose geometry it fits; one that fits
  // none is kept out of the tree, since its clusters cannot be read.
  for (DeepDirectoryCandidate& d : dirs) {
    // kDeepNoFileSystem candidates are retried on each call, so a file system found later can
    // still claim them.
    if (d.fileSystem != 0 && d.fileSystem != kDeepNoFileSystem) continue;
    d.fileSystem = kDeepNoFileSystem;
    for (std::size_t i = 0; i < deep.fileSystems.size(); ++i)
      if (FitsGeometry(d, deep.fileSystems[i].Cluster0Start, deep.fileSystems[i].SPC)) {
        Assign(deep, d, static_cast<std::uint32_t>(i + 1));
        break;
      }
  }
}

// For each row with no first FAT, reads the window before its data area in blocks of
// kDeepBlockSectors and takes the first two FAT starts found. The distance between them becomes
// the FAT size.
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
    // Rows built from boot sectors already have their FATs.
    if (f.firstFAT != 0) continue;
    // Read_4_fat_0 is set for every row that is searched, whether or not its FATs turn up.
    f.Read_4_fat_0 = true;
    const bool fat32 = f.PartType == FsKind::Fat32;
    // The FATs lie shortly before the data area.
    const std::uint64_t bound = f.Cluster0Start + 2ull * f.SPC;
    const std::uint64_t window = fat32 ? kFat32FatWindow : kFat16FatWindow;
    // The window start is clamped to the partition start: a FAT16 data area at 4080 gives a window
    // from 3530.
    const std::uint64_t from =
        std::max(session.partition.startSector, bound > window ? bound - window : 0);
    std::vector<std::uint64_t> starts;
    for (std::uint64_t lba = from; lba < bound && starts.size() < 2; lba += kDeepBlockSectors) {
      if (stop.stop_requested()) break;
      const auto count =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(kDeepBlockSectors, bound - lba));
      // A block that cannot be read is skipped, and the search goes on with the next one.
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
    // FATs at 2080 and 3080 give SPF 1000 and afterFats 4080. For FAT32 this must be exactly the
    // data start; for FAT16 it may fall short, leaving room for the root.
    if (fat32 ? afterFats != bound : afterFats > bound) continue;
    f.firstFAT = starts[0];
    f.secondFAT = starts[1];
    f.SPF = static_cast<std::uint32_t>(spf);
    if (fat32) {
      // FAT32's root is taken as cluster 2, while FAT16 gets the root's sector and its size in
      // sectors.
      f.RootStart = 2;
    } else {
      f.RootStart = static_cast<std::uint32_t>(afterFats);
      f.RootSec = static_cast<std::uint32_t>(bound - afterFats);
    }
  }
}

}  // namespace orvanta
