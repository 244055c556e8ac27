#include <algorithm>
#include <array>
#include <deque>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/Bytes.h"
#include "base/Text.h"
#include "fs/ExfatDirectory.h"
#include "scan/DeepSearchInternal.h"

namespace orvanta {

using deep_search::Graft;
using deep_search::ShowStep;

namespace {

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
  volume.saved.fs = FsKind::Exfat;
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
          .PartType = FsKind::Exfat,
          .EndSector = end};
}

// Files of the n-th further exFAT volume (0-based) are keyed above every cluster number, so two
// volumes never share a key.
std::uint64_t ExfatFileKeyBase(std::size_t row) {
  return (std::uint64_t{row} + 1) << 32;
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
      if (text == AssemblyStepText(AssemblyVariant::FatExfat, FsKind::Exfat, step))
        return inner_.Status(AssemblyStepText(AssemblyVariant::Deep, FsKind::Exfat, step));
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
  ShowStep(observer, FsKind::Exfat, AssemblyStep::Searching);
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
    ShowStep(observer, FsKind::Exfat, AssemblyStep::MultipleFs, k + 1, count);
    FoundEntries& found = k == 0 ? session.found : parts[static_cast<std::size_t>(k - 1)];
    if (k > 0) {
      // Only further exFAT volumes have rows, in the order of the volumes.
      const std::uint64_t c0 = deep.fileSystems[static_cast<std::size_t>(k - 1)].Cluster0Start;
      for (EntryRecord& r : found.directories.rows) r.Cluster0Start = c0;
    }
    AssembleTree(found, {.variant = AssemblyVariant::FatExfat,
                         .fs = FsKind::Exfat,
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
  ShowStep(observer, FsKind::Exfat, AssemblyStep::ListAllLost);
  if (!session.found.tree.empty()) session.found.tree.SortChildren(session.found.tree.FirstItem());
}

}  // namespace

void deep_search::TestExfatSector(SearchSession& session, ByteSpan rest, std::uint64_t sector) {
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

// A volume's listing geometry from its row: any base before its FAT and heap serves (the boot
// sector when it was found) as long as the FAT's offset from it fits its 32-bit byte field.
DeepVolume deep_search::ExfatDeepVolume(const DeepFileSystem& f, std::size_t row) {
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
      .fs = FsKind::Exfat};
  v.exfat = {.PartitionByteOffset = base * kSectorSize,
             .FatByteOffset = static_cast<std::uint32_t>(
                 f.firstFAT != 0 ? (f.firstFAT - base) * kSectorSize : 0),
             .HeapOffsetClusters =
                 f.SPC != 0 ? static_cast<std::uint32_t>((f.Cluster0Start - base) / f.SPC) : 0};
  v.fileKeyBase = ExfatFileKeyBase(row);
  return v;
}

// exFAT: the volumes the directories and boot sectors give (else the selection's boot sector's),
// their root directories and FATs, and the tree.
void deep_search::ArrangeExfat(SearchSession& session, const DeepSearchOptions& options) {
  if (SettleExfatVolumes(session)) AssembleExfat(session, options);
}

}  // namespace orvanta
