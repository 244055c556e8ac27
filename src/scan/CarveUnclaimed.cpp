/*
 * Works out which sectors of the session's range nothing found claims, then carves those sectors
 * and adds the results to the found tree. UnclaimedRuns opens each volume that a found folder
 * points to, one at a time and only once, and gathers all claims in one SectorClaims: the sectors
 * before its cluster area, the clusters its table gives out, folder clusters, and the clusters
 * found files would be saved from. It then merges the claims and emits the gaps as SectorRuns.
 * CarveUnclaimed scans those runs for signatures, fixes each file's end, and only at the end,
 * under foundMutex, replaces the earlier carved entries through CarvedTree. LoadCarveRestTypes
 * builds the type list it is given.
 */
#include "scan/CarveUnclaimed.h"

#include <algorithm>
#include <map>

#include "base/ScanObserver.h"
#include "base/Text.h"
#include "fs/ExfatDirectory.h"
#include "fs/NtfsMft.h"
#include "fs/NtfsRecord.h"
#include "scan/CarveNaming.h"
#include "scan/CarvedFileInfo.h"
#include "scan/Carver.h"
#include "scan/DeepSearch.h"
#include "scan/FileEnds.h"
#include "scan/FolderListing.h"

namespace orvanta {
namespace {

// FAT and exFAT number their data clusters from 2, so the cluster area of those volumes starts at
// cluster 2.
constexpr std::uint32_t kFirstCluster = 2;

// Claimed sectors, as [first, end) intervals in any order until Merged().
class SectorClaims {
 public:
  // Empty or reversed spans are dropped, so callers may pass a zero count without checking.
  void Add(std::uint64_t first, std::uint64_t end) {
    if (first < end) spans_.emplace_back(first, end);
  }
  // The claims sorted and joined.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& Merged() {
    // Sorting by start lets one pass join overlapping and touching spans, e.g. [0,10), [10,20),
    // [15,18) become [0,20). The result replaces spans_, so a second call returns the same list.
    std::ranges::sort(spans_);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const auto& [a, b] : spans_) {
      if (!merged.empty() && a <= merged.back().second)
        merged.back().second = std::max(merged.back().second, b);
      else
        merged.emplace_back(a, b);
    }
    spans_ = std::move(merged);
    return spans_;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans_;
};

// One volume of the result: where its clusters lie and which of them its table gives out.
struct ClaimVolume {
  FsKind fs = FsKind::Unknown;
  VolumeParams params;
  ExfatLayout exfat;
  std::uint64_t clusterArea = 0;   // first sector of the first cluster
  std::uint64_t firstCluster = 0;  // the number of that cluster
  std::uint64_t clusters = 0;      // clusters up to the end of the range
  AllocationMap map;

  // Example: clusterArea 1000, firstCluster 2, SPC 8 puts cluster 5 at 1000 + 3*8 = 1024. Callers
  // check Holds first.
  std::uint64_t Sector(std::uint64_t cluster) const {
    return clusterArea + (cluster - firstCluster) * params.SPC;
  }
  // Compares the offset against clusters instead of adding firstCluster + clusters, so a very
  // large cluster number cannot wrap the sum.
  bool Holds(std::uint64_t cluster) const {
    return cluster >= firstCluster && cluster - firstCluster < clusters;
  }
  // Claims `count` clusters from `cluster`, cut at the volume's end.
  void Claim(SectorClaims& claims, std::uint64_t cluster, std::uint64_t count) const {
    if (!Holds(cluster)) return;
    // Example: 100 clusters from 2 and a claim of 10 from cluster 98 (offset 96) is cut to 4.
    count = std::min(count, clusters - (cluster - firstCluster));
    claims.Add(Sector(cluster), Sector(cluster) + count * params.SPC);
  }
};

// Rounds up to whole clusters; a zero SPC gives 0 instead of dividing by zero, and ClaimFile then
// claims nothing.
std::uint64_t ClustersFor(std::uint64_t bytes, std::uint32_t spc) {
  const std::uint64_t clusterBytes = std::uint64_t{spc} * kSectorSize;
  return clusterBytes == 0 ? 0 : (bytes + clusterBytes - 1) / clusterBytes;
}

// Sets up the volume of a file system of the result, claims what lies before its clusters and
// the clusters its table gives out. Nothing when its geometry is unusable.
std::optional<ClaimVolume> OpenVolume(SearchSession& session, FsKind fs, const VolumeParams& params,
                                      const ExfatLayout& exfat, SectorClaims& claims,
                                      std::stop_token stop) {
  const CurrentPartition& part = session.partition;
  SectorReader& reader = session.reader;
  const std::uint64_t end = part.endSector;
  // A zero SPC would make the cluster count below a division by zero.
  if (params.SPC == 0) return std::nullopt;
  ClaimVolume v{.fs = fs, .params = params, .exfat = exfat};
  std::uint64_t volumeStart = part.startSector;
  if (IsFat1632(v.fs)) {
    // For FAT the volume start is taken as the first FAT minus the reserved sectors, never before
    // the partition start. Cluster0Start is the sector a cluster 0 would occupy, so cluster 2 lies
    // 2*SPC past it.
    volumeStart =
        params.firstFAT >= params.ReserveSecStart
            ? std::max<std::uint64_t>(part.startSector, params.firstFAT - params.ReserveSecStart)
            : part.startSector;
    v.firstCluster = kFirstCluster;
    v.clusterArea = params.Cluster0Start + std::uint64_t{kFirstCluster} * params.SPC;
    v.map = AllocationMap::ReadFat(reader, v.fs, params, end, stop);
  } else if (v.fs == FsKind::Exfat) {
    // The exFAT offset is in bytes, and the exFAT Cluster0Start is relative to the volume, so both
    // are turned into absolute sectors.
    volumeStart = exfat.PartitionByteOffset / kSectorSize;
    v.firstCluster = kFirstCluster;
    v.clusterArea = volumeStart + params.Cluster0Start;
    v.map = AllocationMap::ReadExfat(reader, params, volumeStart, end);
  } else if (v.fs == FsKind::Ntfs) {
    // NTFS numbers clusters from 0 at the volume start, so firstCluster stays 0.
    volumeStart = params.Cluster0Start != 0 ? params.Cluster0Start : part.startSector;
    v.clusterArea = volumeStart;
    std::vector<std::uint8_t> bitmapRecord;
    constexpr std::uint64_t kBitmapRecord = 6;
    // MFT record 6 is $Bitmap. If it cannot be read, the map stays unknown and the whole volume is
    // claimed below. The length passed is the volume's sector count, clamped at zero.
    if (ReadMftRecord(reader, session.mftRuns, kBitmapRecord, bitmapRecord))
      v.map =
          AllocationMap::ReadNtfs(reader, params, end - std::min(end, volumeStart), bitmapRecord);
  } else {
    return std::nullopt;
  }
  if (v.clusterArea >= end) return std::nullopt;
  // Only whole clusters count; a partial cluster at the range end is outside the area and stays
  // searchable sector by sector.
  v.clusters = (end - v.clusterArea) / params.SPC;
  // Claims the reserved sectors, FATs and anything else between the volume start and the first
  // cluster.
  claims.Add(std::min(volumeStart, v.clusterArea), v.clusterArea);
  // Without the table nothing tells which clusters are free: the whole volume counts as claimed.
  if (!v.map.Known()) {
    v.Claim(claims, v.firstCluster, v.clusters);
    return v;
  }
  // Adjacent in-use clusters are gathered into one claim per run, which keeps the claim list short
  // on large volumes.
  std::uint64_t runStart = 0, runLength = 0;
  for (std::uint64_t c = v.firstCluster; c < v.firstCluster + v.clusters; ++c) {
    // A stop yields no volume, so volumeOf caches a failure for this key.
    if (stop.stop_requested()) return std::nullopt;
    if (v.map.InUse(c)) {
      if (runLength == 0) runStart = c;
      ++runLength;
    } else if (runLength != 0) {
      v.Claim(claims, runStart, runLength);
      runLength = 0;
    }
  }
  if (runLength != 0) v.Claim(claims, runStart, runLength);
  return v;
}

// Claims the clusters saving would read one found file from.
void ClaimFile(SearchSession& session, const ClaimVolume& v, const FoundFile& file,
               SectorClaims& claims) {
  // Files with no data, or with a zero cluster count, claim nothing.
  const std::uint64_t count = ClustersFor(file.size, v.params.SPC);
  if (count == 0 || file.noData) return;
  if (IsFat1632(v.fs)) {
    const std::uint64_t first = file.start;
    if (!v.Holds(first)) return;
    // For FAT, file.start is the first cluster. When the table marks it in use, the in-use scan in
    // OpenVolume has already claimed the chain.
    if (!file.deleted) {
      // A live file whose first cluster the table gives out is claimed with its chain; one
      // whose chain is gone (a quick format) is saved as consecutive clusters.
      if (!v.map.Known() || !v.map.InUse(first)) v.Claim(claims, first, count);
      return;
    }
    // A deleted file: `count` clusters from its first one, passing over those in use.
    std::uint64_t taken = 0;
    for (std::uint64_t c = first; taken < count && v.Holds(c); ++c) {
      if (v.map.Known() && v.map.InUse(c)) continue;
      v.Claim(claims, c, 1);
      ++taken;
    }
    return;
  }
  if (v.fs == FsKind::Exfat) {
    // ExfatFileClusters works out the ranges from the FAT or, with noFatChain, without it; each
    // range is clipped to the volume by Claim.
    const ExfatFatLocation fat = ExfatFatOf(VolumeState{.params = v.params, .exfat = v.exfat});
    for (const ClusterRange& r : ExfatFileClusters(session.reader, fat, v.params, file.firstCluster,
                                                   file.size, file.noFatChain))
      v.Claim(claims, r.first, r.count);
    return;
  }
  // NTFS: a live file's clusters are given out in $Bitmap; a deleted one's are read from its
  // record, unless the record holds another file now.
  if (!file.deleted) return;
  // For NTFS, file.start is the sector of the file's MFT record. The record is read again so that
  // a record since reused, or with broken fixups, claims nothing.
  const std::uint32_t recordSectors = MftRecordSectors(v.params);
  std::vector<std::uint8_t> record(std::size_t{recordSectors} * kSectorSize);
  if (!session.reader.ReadSectors(recordSectors, file.start, record)) return;
  if (ApplyFixups(record) == FixupResult::Invalid) return;
  const auto header = ParseRecordHeader(record);
  if (!header || header->InUse()) return;
  // Lets NtfsDataClusters read further MFT records by number through the session's MFT runs.
  const NtfsRecordReader readRecord = [&](std::uint64_t n, std::vector<std::uint8_t>& bytes) {
    return ReadMftRecord(session.reader, session.mftRuns, n, bytes);
  };
  if (const auto ranges = NtfsDataClusters(session.reader, v.params, record, readRecord))
    for (const ClusterRange& r : *ranges) v.Claim(claims, r.first, r.count);
}

// The folders of the result with their file system: the root, then every placed folder.
struct ListedFolder {
  std::uint64_t self;
  std::uint64_t Cluster0Start;
  bool root;
};

// The root carries Cluster0Start 0. Folders that an earlier carve added, marked with
// kCarvedFolderCluster0Start, and the lost folder are left out, so they never feed claims.
std::vector<ListedFolder> FoldersOf(SearchSession& session) {
  std::vector<ListedFolder> folders{
      {RootFolderKey(session.partition.fs), 0, true},
  };
  for (const FolderNode& n : session.found.folderNodes.nodes)
    if (n.Cluster0Start != kCarvedFolderCluster0Start && n.self != kLostFolderSelf)
      folders.push_back({n.self, n.Cluster0Start, false});
  return folders;
}

}  // namespace

std::vector<SectorRun> UnclaimedRuns(SearchSession& session, std::stop_token stop) {
  const CurrentPartition& part = session.partition;
  const std::uint64_t begin = part.startSector;
  // An end of 0 means the range runs to the end of the device.
  const std::uint64_t end = part.endSector != 0 ? part.endSector : session.reader.SizeSectors();
  SectorClaims claims;
  // The volumes of the result by the Cluster0Start their folders carry.
  std::map<std::uint64_t, std::optional<ClaimVolume>> volumes;
  std::vector<const ClaimVolume*> opened;
  const auto volumeOf = [&](std::uint64_t Cluster0Start) -> const ClaimVolume* {
    auto it = volumes.find(Cluster0Start);
    if (it == volumes.end()) {
      std::optional<ClaimVolume> v;
      const auto deep = DeepVolumeFor(session, Cluster0Start);
      // One file system seen under two keys (0 names the first found) is opened once.
      const VolumeParams& params = deep ? deep->params : session.volume.params;
      // Reusing a volume already opened under another key avoids calling OpenVolume again, so its
      // claims are not added twice.
      for (const auto& [key, other] : volumes)
        if (other && other->params == params) v = other;
      if (!v)
        v = deep ? OpenVolume(session, deep->fs, deep->params, deep->exfat, claims, stop)
                 : OpenVolume(session, part.fs, session.volume.params, session.volume.exfat, claims,
                              stop);
      it = volumes.emplace(Cluster0Start, std::move(v)).first;
    }
    return it->second ? &*it->second : nullptr;
  };
  // The lock is held only while copying the folder list; listing files and reading tables happen
  // without it.
  std::unique_lock lock(session.foundMutex);
  const std::vector<ListedFolder> folders = FoldersOf(session);
  lock.unlock();
  for (const ListedFolder& folder : folders) {
    if (stop.stop_requested()) return {};
    const ClaimVolume* v = volumeOf(folder.Cluster0Start);
    if (!v) continue;
    // On FAT and exFAT a placed folder's self is its first cluster. The root is left out, because
    // its sectors are claimed before the area or by the table.
    if (!folder.root && v->fs != FsKind::Ntfs) v->Claim(claims, folder.self, 1);
    for (const FoundFile& file : ListFolderFiles(session, folder.self, stop, folder.Cluster0Start))
      ClaimFile(session, *v, file, claims);
  }
  if (stop.stop_requested()) return {};

  // The rest of the range, split where a volume's clusters begin and end.
  std::vector<SectorRun> runs;
  // Splits [from, to) so that no run crosses the start or end of a cluster area, and runs inside
  // an area step by SPC. Example: area at 1000, SPC 8, 250 clusters (end 3000), free [900,1200)
  // gives [900,1000) step 1 and [1000,1200) step 8.
  const auto addFree = [&](std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      std::uint64_t cut = to;
      std::uint32_t step = 1;
      for (const auto& [key, v] : volumes) {
        if (!v) continue;
        const std::uint64_t areaEnd = v->clusterArea + v->clusters * v->params.SPC;
        if (from >= v->clusterArea && from < areaEnd) {
          cut = std::min(cut, areaEnd);
          step = v->params.SPC;
        } else if (from < v->clusterArea) {
          cut = std::min(cut, v->clusterArea);
        }
      }
      runs.push_back({.first = from, .count = cut - from, .step = step});
      from = cut;
    }
  };
  // Each gap between the point reached and the next claim's start, clipped to the range end,
  // becomes free runs. Claims lying wholly before that point are passed over.
  std::uint64_t at = begin;
  for (const auto& [a, b] : claims.Merged()) {
    if (b <= at) continue;
    if (a >= end) break;
    addFree(at, std::min(a, end));
    at = std::max(at, b);
  }
  addFree(at, end);
  return runs;
}

std::expected<TypeList, Error> LoadCarveRestTypes(const std::filesystem::path& folder) {
  PhotoDefinitions photo;
  // The Photo General list is loaded into photo.general. The Video and Signature checked types are
  // then loaded into the same list, which is returned; the first error ends the load.
  if (auto loaded =
          LoadDefinitionFile(folder / SignatureFiles(CarveMode::Photo).general, "General", photo);
      !loaded)
    return std::unexpected(loaded.error());
  for (const CarveMode mode : {CarveMode::Video, CarveMode::Signature}) {
    const SignatureFileSet files = SignatureFiles(mode);
    TypeListModel list;
    for (Error& error : FillTypeList(folder / files.general, folder / files.advance, list))
      return std::unexpected(std::move(error));
    if (auto loaded = LoadCheckedTypes(folder / files.general, list, photo.general); !loaded)
      return std::unexpected(loaded.error());
  }
  return std::move(photo.general);
}

namespace {

// Adds the carved files to the result tree: "Carved Files" below "Root", a folder per type
// (damaged files under "Carved Files/Damaged"), files numbered per type as the carving searches
// number theirs.
class CarvedTree {
 public:
  explicit CarvedTree(FoundEntries& found) : found_(found) {}

  // Names are numbered per upper-cased label across normal and damaged folders, e.g. label "jpg",
  // number 7 gives "JPG00007.jpg". Above 99999 the number simply gets longer.
  void Add(const FileType1& type, std::uint64_t sector, std::uint64_t size, EndCheck check) {
    const std::string label = SafeNamePart(TypeLabel(type));
    std::string upper = label;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool damaged = check == EndCheck::Damaged;
    const std::uint32_t folder = FolderFor(upper, damaged);
    const std::uint64_t number = ++numbers_[upper];
    const std::string name = Format("%s%05llu.%s", upper.c_str(),
                                    static_cast<unsigned long long>(number), label.c_str());
    found_.carved.push_back(
        {.name = FromUtf8(name), .folder = folder, .sector = sector, .size = size, .check = check});
  }

 private:
  // Self numbers start at 1 for each CarvedTree, so 0 can mean "not created" in top_ and
  // damagedTop_. The marker Cluster0Start keeps these folders out of later claims. items_ keeps
  // each tree item so children can be inserted under it.
  std::uint32_t Node(TreeItem parent, std::u16string_view name) {
    const auto self = static_cast<std::uint32_t>(++lastSelf_);
    found_.folderNodes.nodes.push_back(
        {.name = std::u16string(name), .self = self, .Cluster0Start = kCarvedFolderCluster0Start});
    const std::size_t index = found_.folderNodes.nodes.size() - 1;
    found_.folderNodes.nodes.back().treeItem =
        found_.tree.Insert(parent, std::u16string(name), index);
    ++found_.folderNodes.placedCount;
    items_[self] = found_.folderNodes.nodes.back().treeItem;
    return self;
  }
  std::uint32_t FolderFor(const std::string& label, bool damaged) {
    // The "D/" prefix keeps a type's damaged folder apart from its normal one. "Carved Files", and
    // "Damaged" below it, are created on first use.
    const std::string key = (damaged ? "D/" : "/") + label;
    if (const auto it = folders_.find(key); it != folders_.end()) return it->second;
    if (top_ == 0) top_ = Node(RootItem(found_.tree), kCarvedFilesFolderName);
    std::uint32_t parent = top_;
    if (damaged) {
      if (damagedTop_ == 0) damagedTop_ = Node(items_[top_], kCarvedDamagedFolderName);
      parent = damagedTop_;
    }
    return folders_[key] = Node(items_[parent], FromUtf8(label));
  }

  FoundEntries& found_;
  std::uint32_t top_ = 0;
  std::uint32_t damagedTop_ = 0;
  std::uint64_t lastSelf_ = 0;
  std::map<std::uint32_t, TreeItem> items_;
  std::map<std::string, std::uint64_t> numbers_;
  std::map<std::string, std::uint32_t> folders_;
};

}  // namespace

CarveRestResult CarveUnclaimed(SearchSession& session, const TypeList& types,
                               ScanObserver* observer, std::stop_token stop) {
  CarveRestResult result;
  const std::vector<SectorRun> runs = UnclaimedRuns(session, stop);
  // Returning here, before ForgetCarved, leaves an earlier run's carved files in place; so does
  // the empty return below.
  if (stop.stop_requested()) {
    result.stopped = true;
    return result;
  }
  std::uint64_t total = 0;
  for (const SectorRun& r : runs) total += r.count;
  if (types.Empty() || total == 0) return result;
  const std::shared_ptr<DeviceHandle> device = session.reader.OpenDevice();
  if (!device) return result;
  BlockSource& source = device->Source();
  const MatchIndex index(types);
  std::vector<std::uint8_t> block(std::size_t{kCarveBlockSectors} * kSectorSize);
  // Files are gathered first and added to the tree together, so the front end sees them at once.
  struct Carved {
    const FileType1* type;
    std::uint64_t sector;
    std::uint64_t size;
    EndCheck check;
  };
  std::vector<Carved> carved;
  std::uint64_t done = 0;

  for (const SectorRun& run : runs) {
    const std::uint64_t runEnd = run.first + run.count;
    // A file whose end was not confirmed stays open until the next match, an unreadable block, or
    // the run's end. Its size is the distance to that point, capped at its type's maximum: opened
    // at sector 100 and closed at 140, it holds 40 sectors.
    std::optional<Carved> open;  // a file whose end was not found: it runs to the next start
    const auto closeOpen = [&](std::uint64_t at) {
      if (!open) return;
      open->size = std::min(MaxSizeBytes(*open->type), (at - open->sector) * kSectorSize);
      carved.push_back(*open);
      open.reset();
    };
    // Sectors inside a whole file just carved, or inside an unreadable block, are not searched for
    // starts.
    std::uint64_t skipUntil = run.first;
    std::uint64_t cur = run.first;
    for (; cur < runEnd && !stop.stop_requested(); cur += kCarveBlockSectors) {
      const std::uint64_t sectors = std::min<std::uint64_t>(kCarveBlockSectors, runEnd - cur);
      const std::span<std::uint8_t> data(block.data(), sectors * kSectorSize);
      // An unreadable block ends any open file at its first sector and is counted; no progress is
      // reported for it.
      if (!source.ReadAt(cur * kSectorSize, data)) {
        ++result.unreadableBlocks;
        closeOpen(cur);
        skipUntil = std::max(skipUntil, cur + sectors);
        continue;
      }
      for (std::uint64_t s = cur; s < cur + sectors; ++s) {
        // Example: step 8 from run.first 1000 tries only 1000, 1008, 1016, ...
        if (s < skipUntil || (s - run.first) % run.step != 0) continue;
        const std::size_t at = static_cast<std::size_t>(s - cur) * kSectorSize;
        std::optional<std::uint32_t> match;
        for (const MatchIndex::OffsetBucket& bucket : index.Buckets()) {
          // Bucket offsets count from 1, so an offset of 1 reads the sector's first byte.
          // Positions past the data read are passed over. The first record that matches wins.
          const std::size_t p = at + static_cast<std::size_t>(bucket.offset - 1);
          if (p >= data.size()) continue;
          for (std::uint32_t record : bucket.byFirstByte[data[p]])
            if (index.Matches(record, data, p)) {
              match = record;
              break;
            }
          if (match) break;
        }
        if (!match) continue;
        closeOpen(s);
        const FileType1& type = types.types[*match];
        // Reading for the end is limited to the type's maximum size and the rest of the run, so an
        // end is never sought in a claimed sector.
        FileBytes bytes(source, s * kSectorSize,
                        std::min(MaxSizeBytes(type), (runEnd - s) * kSectorSize), stop);
        const FileEnd end = FindFileEnd(EndRuleFor(TypeLabel(type)), bytes);
        if (end.check == EndCheck::Whole && end.length > 0) {
          carved.push_back({&type, s, end.length, EndCheck::Whole});
          // Searching resumes at the sector after the file's last byte; a length of one and a half
          // sectors skips two.
          skipUntil = s + (end.length + kSectorSize - 1) / kSectorSize;
        } else {
          // A missing or damaged end, or a zero length, leaves the file open with that check, to
          // be sized by closeOpen.
          open = Carved{&type, s, 0, end.check};
        }
      }
      done += sectors;
      if (observer) observer->Progress(done, 0, total);
    }
    // After a stop mid-run the open file ends where scanning stopped.
    closeOpen(std::min(cur, runEnd));
    if (stop.stop_requested()) break;
  }
  result.stopped = stop.stop_requested();
  result.sectors = done;

  // What this run carved replaces what an earlier run added.
  const std::lock_guard lock(session.foundMutex);
  // Dropping the earlier carved entries here makes each completed call replace the last one's
  // carved files rather than add to them.
  session.found.ForgetCarved();
  if (!carved.empty())
    session.found.carvedFrom = static_cast<TreeItem>(session.found.tree.size() + 1);
  CarvedTree tree(session.found);
  for (const Carved& c : carved) {
    tree.Add(*c.type, c.sector, c.size, c.check);
    ++result.files;
    // Each carved file is counted once in files and once under its end check.
    switch (c.check) {
      case EndCheck::Whole:
        ++result.wholeFiles;
        break;
      case EndCheck::Damaged:
        ++result.damagedFiles;
        break;
      case EndCheck::NotFound:
        ++result.unverifiedFiles;
        break;
    }
  }
  return result;
}

}  // namespace orvanta
