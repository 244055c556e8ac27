/*
 * Searches a disk, or a range of a logical drive, for volumes that are not yet listed, by reading
 * sectors through a private device handle. A Searcher first takes the volumes already known,
 * either from the disk's partition table or from the recognised rows with the same key. It then
 * runs one of three passes: Standard (boot-sector probes, dense at first and then strided),
 * Cylinder (one probe per cylinder) or Advanced (every sector, tested for boot sectors and for
 * NTFS, FAT and exFAT traces). Each candidate passes the duplicate tests and then Add, which
 * stores it in the table and drive tree or in the rows and appends it to known_, so later
 * candidates are compared with it too. UseDisk or UseRows must come first, and OpenPrivateHandle
 * must succeed before any pass reads.
 */
#include "scan/PartitionSearch.h"

#include <array>
#include <optional>

#include "base/Text.h"
#include "drives/DiskInventory.h"
#include "scan/VolumeTraces.h"

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;
using Sector = std::array<std::uint8_t, kSectorSize>;

// The Advanced pass reads this many sectors per call and tests each one in turn; the last block is
// shortened to the sectors left before the end.
constexpr std::uint32_t kBlockSectors = 512;  // 256 KiB per read in the Advanced search
// The Standard pass reports progress every 256 reads, the Cylinder pass every 256 cylinders.
constexpr std::uint64_t kProgressEveryReads = 256;
// Backup boot sectors: FAT32 keeps one 6 sectors in, exFAT a whole boot region 12 sectors in.
constexpr std::uint64_t kFat32BackupOffset = 6;
// Only the Advanced duplicate test uses these: a same-file-system candidate at start + 6 (FAT32)
// or start + 12 (exFAT) of a known volume is taken as its backup copy.
constexpr std::uint64_t kExfatBackupOffset = 12;
// Conventional geometry the cylinder search falls back to.
constexpr std::uint32_t kLbaHeads = 255, kLbaSectorsPerTrack = 63;
// 255 × 63 = 16065 sectors per cylinder; used both to rescale other geometries and to derive a
// cylinder count from the disk size.
constexpr std::uint64_t kLbaCylinderSectors = std::uint64_t{kLbaHeads} * kLbaSectorsPerTrack;
// Reserved sectors before the first FAT when nothing else tells.
constexpr std::uint64_t kFat32DefaultReserved = 32;
// A reserved-sector count fits in 16 bits, so a start read from FSInfo that lies more than this
// far before the first FAT is not believed.
constexpr std::uint64_t kMaxReservedSectors = 0xFFFF;

// Pins an overflowing sum at UINT64_MAX instead of letting it wrap, so an end built from a huge
// size still compares beyond total_ rather than becoming a small sector number.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// A volume the search compares candidates with: listed before the run, or added by it.
struct KnownVolume {
  FsKind fs = FsKind::Unknown;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // the sector after the volume
  VolumeParams params;
  // Sectors from `start` up to here surely belong to the volume: its end, or less where the
  // end is an estimate from traces.
  std::uint64_t reach = 0;
  // Only volumes added by this run carry an index; TrimEstimatedEnds uses it to write a shortened
  // end back to the stored table entry or row.
  std::optional<std::size_t> added;  // its position in the table or rows, when this run added it
  // Half-open [start, reach): for a volume rebuilt from traces, reach lies below end, so only its
  // sure part hides later traces.
  bool inside(std::uint64_t lba) const { return lba >= start && lba < reach; }
};

// What the Advanced evidence collects about FAT volumes whose boot sector is gone.
struct FatEvidence {
  std::optional<std::uint64_t> f1, f2;  // the first sectors of the first and second FAT
  std::optional<std::uint64_t> fsInfo;  // the first FSInfo sector since the evidence was reset
  bool directorySeen = false;           // a directory start was met after the FAT starts
  // Used both when the evidence has been turned into a volume and when the FATs of a new volume
  // begin.
  void Reset() { *this = {}; }
};

// Holds the state of one search run. known_ starts with the listed volumes and grows with every
// accepted one; the Advanced evidence fields live for the run only.
class Searcher {
 public:
  // Where accepted volumes go: the disk's table, or the recognised-volume rows.
  enum class Sink { DiskTable, Recognised };

  // The reader and options are held by reference and must outlive the Searcher.
  Searcher(SectorReader& reader, const PartitionSearchOptions& options, std::stop_token stop)
      : reader_(reader), options_(options), stop_(std::move(stop)) {}

  // Targets a disk: accepted volumes go to its partition table (and drive tree), and the search
  // stops at the disk's sector count.
  void UseDisk(PartitionSearchDisk& disk) {
    disk_ = &disk;
    sink_ = Sink::DiskTable;
    total_ = disk.totalSectors;
    for (const PartitionInfo& p : disk.table->partitions) {
      // GPT entries store the last sector; the rules compare the sector after it.
      const std::uint64_t end = p.gpt ? SaturatingAdd(p.endSector, 1) : p.endSector;
      // A listed volume's reach equals its end, so the whole volume hides traces.
      KnownVolume v{FsKindOf(p.fsName), p.startSector, end, p.params, end};
      // NTFS geometry is recomputed from the volume itself, so that NtfsTrace can recognise the
      // volume's own $MFT records; if that fails, the table's params are kept.
      if (v.fs == FsKind::Ntfs)
        v.params = ComputedParams(v.fs, p.startSector, p.endSector).value_or(p.params);
      known_.push_back(std::move(v));
    }
  }
  // Targets a logical drive's recognised rows. Only rows with the same key become known volumes,
  // and `end` bounds the search.
  void UseRows(std::vector<RecognisedVolume>& rows, const std::string& key, std::uint64_t end) {
    rows_ = &rows;
    key_ = key;
    sink_ = Sink::Recognised;
    total_ = end;
    for (const RecognisedVolume& r : rows)
      if (r.key == key)
        known_.push_back({FsKindOf(r.fsName), r.startSector, r.endSector, r.params, r.endSector});
  }

  // The reader's shared handle is closed before a device handle of the Searcher's own is opened; a
  // pass runs only when this returns true.
  bool OpenPrivateHandle() {
    reader_.CloseSharedHandle();
    handle_ = reader_.OpenDevice();
    return handle_ != nullptr;
  }

  void Standard();
  void Cylinder();
  void Advanced(std::uint64_t first);

  int FoundCount() const { return found_; }
  std::vector<std::size_t>& Added() { return added_; }
  // When the drive tree is shown (not automatic), counts the partition items under the disk;
  // otherwise counts the table entries or the rows. This count is checked against
  // kSmpMaxPartitionItems, and count + 1 numbers the next label.
  std::size_t ItemCount() const {
    if (disk_ && disk_->tree && disk_->diskItem != kNoTreeItem && !options_.automatic)
      return disk_->tree->ChildCount(disk_->diskItem);
    return disk_ ? disk_->table->count() : rows_->size();
  }

 private:
  void Trace(const std::string& text) const { TraceText(options_.trace, text); }
  void Progress(std::uint64_t at, std::uint64_t first, std::uint64_t last) const {
    if (options_.observer) options_.observer->Progress(at, first, last);
  }

  // Reads through the private handle; a failed read leaves zeros, never the previous sector.
  bool Read(std::uint64_t lba, std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), 0);
    // Refuses an LBA whose byte offset would overflow 64 bits, and refuses any read while no
    // handle is open.
    if (!handle_ || lba > UINT64_MAX / kSectorSize) return false;
    return handle_->Source().ReadAt(lba * kSectorSize, out);
  }

  // Computes the geometry on a scratch VolumeState for the given range; nullopt when
  // ComputeVolumeParams fails.
  std::optional<VolumeParams> ComputedParams(FsKind fs, std::uint64_t start, std::uint64_t end) {
    CurrentPartition part{.fs = fs, .startSector = start, .endSector = end};
    VolumeState volume;
    if (!ComputeVolumeParams(reader_, part, volume, {.trace = options_.trace})) return std::nullopt;
    return volume.params;
  }

  // True when the candidate is a known volume or a backup boot sector of one.
  bool IsDuplicate(const BootCandidate& c, std::uint64_t s, std::uint64_t end, bool advanced);
  // Handles a boot-sector candidate at `s`; true when it was added.
  bool Consider(const BootCandidate& c, std::uint64_t s, bool advanced, std::uint64_t iter,
                std::uint64_t offset);
  // `reach`: how far the volume surely extends (0: to its end).
  bool Add(FsKind fs, std::uint64_t start, std::uint64_t end, std::optional<VolumeParams> params,
           const std::string& detail, std::uint64_t reach = 0);
  bool InsideKnown(std::uint64_t lba) const {
    for (const KnownVolume& v : known_)
      if (v.inside(lba)) return true;
    return false;
  }
  // For a volume rebuilt from traces whose start matches a listed volume, returns that volume's
  // end; otherwise the end of the search range.
  std::uint64_t EndOfKnownAt(std::uint64_t start) const {
    for (const KnownVolume& v : known_)
      if (v.start == start) return v.end;
    return total_;
  }

  void TrimEstimatedEnds();
  void NtfsTrace(std::uint64_t lba);
  void FatTableTrace(std::uint64_t lba);
  void FatDirectoryTrace(std::uint64_t lba, std::uint32_t cluster);
  void AddFatFromEvidence(std::uint32_t spc);
  void ExfatTrace(std::uint64_t lba);

  SectorReader& reader_;
  const PartitionSearchOptions& options_;
  std::stop_token stop_;
  std::shared_ptr<DeviceHandle> handle_;
  Sink sink_ = Sink::DiskTable;
  PartitionSearchDisk* disk_ = nullptr;
  std::vector<RecognisedVolume>* rows_ = nullptr;
  std::string key_;
  std::uint64_t total_ = 0;
  std::vector<KnownVolume> known_;
  // Table indices of the volumes added to the disk; the recognised-row sink never adds to this
  // list.
  std::vector<std::size_t> added_;
  int found_ = 0;
  // Advanced evidence, for the run only.
  bool ntfsTraceUsed_ = false;
  bool exfatTraceUsed_ = false;
  bool fatStartSeen_ = false;
  bool fatRebuilt_ = false;
  FatEvidence fat_;
};

bool Searcher::IsDuplicate(const BootCandidate& c, std::uint64_t s, std::uint64_t end,
                           bool advanced) {
  const bool fat32 = c.fs == FsKind::Fat32, exfat = c.fs == FsKind::Exfat,
             ntfs = c.fs == FsKind::Ntfs;
  // Traces which test matched, only for Advanced FAT32 and exFAT candidates, and always reports a
  // duplicate.
  auto logged = [&](int test) {
    if (advanced && fat32) Trace(Format("FAT PARt FOUND = %d", test));
    if (advanced && exfat) Trace(Format("EX-FAT PART FOUND = %d", test));
    return true;
  };
  for (const KnownVolume& v : known_) {
    // A volume that begins where a known one of the same file system begins is that volume,
    // whatever its end: file systems are often smaller than their partitions (mkfs rounds down,
    // NTFS keeps its backup boot sector past its count), and tables and boot sectors count the
    // end in different ways (a GPT entry stores its last sector).
    if (v.fs == c.fs && v.start == s) {
      // diff and size are only traced here; a same-start match is a duplicate whatever they are.
      if (ntfs && advanced) {
        const std::uint64_t diff = v.end > end ? v.end - end : end - v.end;
        Trace(Format("part diff = %llu", static_cast<unsigned long long>(diff)));
        Trace(Format("part_size = %llu", static_cast<unsigned long long>(c.sizeSectors)));
      }
      return logged(1);
    }
    // Outside the Advanced search, only the same-start test and the NTFS backup test apply.
    // Example: NTFS at 2048 with 1000000 sectors has its backup boot sector at 1002048 = start +
    // size.
    if (!advanced) {
      // The NTFS backup boot sector (the volume's last sector) repeats the boot sector.
      if (ntfs && v.fs == FsKind::Ntfs && v.start + c.sizeSectors == s) return true;
      continue;
    }
    if (fat32 && v.fs == FsKind::Fat32 && v.start + kFat32BackupOffset == s) return logged(3);
    if (exfat && v.fs == FsKind::Exfat && v.start + kExfatBackupOffset == s) return logged(3);
    if (ntfs && v.fs == FsKind::Ntfs && v.start + c.sizeSectors == s) return true;
  }
  return false;
}

bool Searcher::Add(FsKind fs, std::uint64_t start, std::uint64_t end,
                   std::optional<VolumeParams> params, const std::string& detail,
                   std::uint64_t reach) {
  // A reach of 0 means the whole volume is sure.
  if (reach == 0) reach = end;
  const std::string fsName(FsKindText(fs));
  if (sink_ == Sink::Recognised) {
    // The row number counts every row in the vector, including rows of other keys.
    RecognisedVolume row{
        .key = key_,
        .name = Format("Recognised%zu", rows_->size() + 1),
        .fsName = fsName,
        .startSector = start,
        .endSector = end,
        .sizeText = Trim(FormatSize((end > start ? end - start : 0) * kSectorSize)),
        .totalSectors = end > start ? end - start : 0,
        .partitionType = fsName};
    // Rows always try to get geometry: when the caller gave none, it is computed here.
    if (!params) params = ComputedParams(fs, start, end);
    if (params) row.params = *params;
    // A FAT volume already recognised under another name lands on the same data area.
    if (IsFat1632(fs) && row.params.Cluster0Start != 0)
      for (const RecognisedVolume& r : *rows_)
        if (r.key == key_ && IsFat1632(FsKindOf(r.fsName)) &&
            r.params.Cluster0Start == row.params.Cluster0Start) {
          Trace("fat_Part_mil_MATCH");
          return false;
        }
    // The known volume stores the row's index before the push, which is the index the row ends up
    // at.
    known_.push_back({fs, start, end, row.params, reach, rows_->size()});
    rows_->push_back(std::move(row));
    ++found_;
    Trace(detail);
    return true;
  }
  DiskPartitionTable& table = *disk_->table;
  // A full table refuses the volume; it is neither counted nor made known.
  if (table.partitions.size() >= kMaxPartitionsPerDisk) return false;
  PartitionInfo info{.startSector = start,
                     .endSector = end,
                     .index = static_cast<std::int32_t>(table.count()),
                     .fsName = fsName};
  info.label = "Partition - " + std::to_string(ItemCount() + 1) + " ( " + fsName + " )";
  if (params) info.params = *params;
  // In automatic mode the current partition is replaced by this volume and its geometry is
  // computed into the caller's VolumeState, or into scratch. If that fails, the candidate's params
  // are stored in the state instead.
  if (options_.automatic && options_.current) {
    *options_.current = CurrentPartition{.fs = fs,
                                         .modeName = options_.current->modeName,
                                         .startSector = start,
                                         .endSector = end,
                                         .sizeBytes = (end - start) * kSectorSize,
                                         .baseStartSector = start,
                                         .totalSectors = end - start};
    VolumeState scratch;
    VolumeState& volume = options_.volume ? *options_.volume : scratch;
    if (ComputeVolumeParams(reader_, *options_.current, volume, {.trace = options_.trace}))
      info.params = volume.params;
    else if (params)
      volume.params = *params;
  }
  table.partitions.push_back(info);
  DriveTreeItemId item = kNoTreeItem;
  // A tree item exists only when a tree is shown outside automatic mode; otherwise the observer
  // gets kNoTreeItem.
  if (disk_->tree && disk_->diskItem != kNoTreeItem && !options_.automatic) {
    item = disk_->tree->Insert(disk_->diskItem, DriveItemKind::Partition, info.label);
    DriveTreeItem& node = disk_->tree->Item(item);
    node.diskNumber = disk_->diskNumber;
    node.partitionIndex = info.index;
    node.foundPartition = true;
  }
  // table.count() - 1 is the index of the entry just pushed.
  known_.push_back({fs, start, end, info.params, reach, table.count() - 1});
  added_.push_back(static_cast<std::size_t>(info.index));
  ++found_;
  Trace(info.label);
  Trace(detail);
  if (options_.observer) options_.observer->PartitionAdded(info, item);
  return true;
}

bool Searcher::Consider(const BootCandidate& c, std::uint64_t s, bool advanced, std::uint64_t iter,
                        std::uint64_t offset) {
  // Candidates at or past the end of the range are rejected.
  if (s >= total_) return false;
  std::uint64_t end = SaturatingAdd(s, c.sizeSectors);
  // Only the Advanced search clamps the end to the range; the Standard search keeps the size the
  // boot sector claims.
  if (advanced && end > total_) end = total_;
  if (IsDuplicate(c, s, end, advanced)) return false;
  std::string detail = Format(
      "(%d - %s) sec = %llu , part_sec = %llu , iter = %d , tot = %llu "
      ", offset = %lu",
      found_ + 1, std::string(FsKindText(c.fs)).c_str(), static_cast<unsigned long long>(s),
      static_cast<unsigned long long>(c.sizeSectors), static_cast<int>(iter),
      static_cast<unsigned long long>(total_), static_cast<unsigned long>(offset));
  if (advanced)
    detail += Format(" , start_sec = %llu , end_sec = %llu ", static_cast<unsigned long long>(s),
                     static_cast<unsigned long long>(end));
  // The Standard search keeps no geometry; the cylinder search and the Advanced search for
  // FAT32 compute it.
  std::optional<VolumeParams> params;
  if (advanced && c.fs == FsKind::Fat32) params = ComputedParams(c.fs, s, end);
  return Add(c.fs, s, end, params, detail);
}

// Probes every sector up to kSmpDenseSectors, then one sector every kSmpStride, and jumps over
// each boot-sector candidate's volume.
void Searcher::Standard() {
  const std::uint64_t end = total_;
  std::uint64_t p = 0, step = 1, reads = 0;
  Sector sector{};
  while (p < end && !stop_.stop_requested()) {
    // The switch from dense to strided probing happens only once.
    if (step == 1 && p >= kSmpDenseSectors) step = kSmpStride;
    // A failed read leaves zeros, which the boot-sector test then rejects.
    Read(p, sector);
    if (++reads % kProgressEveryReads == 0) Progress(p, 0, end);
    const auto c = TestBootCandidate(sector);
    // Once the item limit is reached, candidates are no longer considered and probing just steps
    // on.
    if (c && ItemCount() < kSmpMaxPartitionItems) {
      const bool added = Consider(*c, p, false, reads, 0);
      // Jump over the volume (and over the NTFS backup boot sector at its end).
      const std::uint64_t next =
          SaturatingAdd(SaturatingAdd(p, c->sizeSectors), c->fs == FsKind::Ntfs ? 1 : 0);
      Trace(Format("new sec = %llu", static_cast<unsigned long long>(next)));
      // After an addition, probing stays strided even inside the dense region.
      if (added) step = kSmpStride;
      // The jump also happens for a refused or duplicate candidate. Example: NTFS at 2048 with
      // 1000000 sectors continues at 1002049.
      p = next;
      continue;
    }
    p = SaturatingAdd(p, step);
  }
  // The final progress value is capped at the end, because the last jump can overshoot.
  Progress(std::min(p, end), 0, end);
}

// Probes one sector per cylinder under a 255-head, 63-sector geometry, adding the candidates that
// are not duplicates.
void Searcher::Cylinder() {
  std::uint64_t cylinders = disk_->cylinders, heads = disk_->tracksPerCylinder,
                spt = disk_->sectorsPerTrack;
  // Other geometries are rescaled to 16065-sector cylinders. Example: 1000 cylinders × 16 heads ×
  // 32 sectors = 512000 sectors, which gives 31 cylinders. A zero head or sector count gives 0
  // here, and the disk size is used below.
  if (spt != kLbaSectorsPerTrack) {
    cylinders = heads && spt ? cylinders * heads * spt / kLbaCylinderSectors : 0;
    heads = kLbaHeads;
    spt = kLbaSectorsPerTrack;
  }
  if (cylinders == 0)
    cylinders = total_ / kLbaCylinderSectors;  // no geometry: the disk's size tells
  if (options_.observer)
    options_.observer->Status(Format(" / %lu reading", static_cast<unsigned long>(cylinders)));
  Sector sector{};
  try {
    for (std::uint64_t m = 0; m < cylinders && !stop_.stop_requested(); ++m) {
      if (m % kProgressEveryReads == 0) Progress(m, 0, cylinders);
      // The first sector of head 1. Example: cylinder 2 with 255 heads gives (510 + 1) × 63 =
      // 32193.
      std::uint64_t s = (m * heads + 1) * spt;  // head 1, sector 1 of the cylinder
      // Falls back to the cylinder's head-0 sector when the head-1 sector is past the disk,
      // unreadable, or holds no candidate.
      if (s >= total_ || !Read(s, sector) || !TestBootCandidate(sector, false)) {
        s = m * heads * spt;  // head 0
        if (s >= total_) continue;
        Read(s, sector);
      }
      const auto c = TestBootCandidate(sector, false);
      if (!c || ItemCount() >= kSmpMaxPartitionItems) continue;
      const std::uint64_t end = SaturatingAdd(s, c->sizeSectors);
      bool duplicate = false;
      // The same two tests IsDuplicate makes outside the Advanced search: same start and same file
      // system, or an NTFS backup boot sector.
      for (const KnownVolume& v : known_)
        duplicate =
            duplicate || (v.start == s && v.fs == c->fs) ||
            (c->fs == FsKind::Ntfs && v.fs == FsKind::Ntfs && v.start + c->sizeSectors == s);
      if (duplicate) continue;
      std::optional<VolumeParams> params;
      // Only FAT16/FAT32 candidates get computed geometry in this pass.
      if (IsFat1632(c->fs)) params = ComputedParams(c->fs, s, end);
      Add(c->fs, s, end, params,
          Format("(%d - %s) sec = %llu , part_sec = %llu , iter = %d , tot = "
                 "%llu , offset = %lu",
                 found_ + 1, std::string(FsKindText(c->fs)).c_str(),
                 static_cast<unsigned long long>(s),
                 static_cast<unsigned long long>(c->sizeSectors), static_cast<int>(m),
                 static_cast<unsigned long long>(total_), 0ul));
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    if (options_.reportError) options_.reportError("Calculate partition value...", e.what());
  }
  Progress(cylinders, 0, cylinders);
}

// Reads from `first` to the end in blocks and tests every sector: boot-sector candidates first,
// then, outside known volumes, NTFS, FAT and exFAT traces. Pending FAT evidence is settled after
// the loop.
void Searcher::Advanced(std::uint64_t first) {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(kBlockSectors) * kSectorSize);
  const std::uint64_t end = total_;
  std::uint64_t iter = 0;
  for (std::uint64_t lba = first; lba < end && !stop_.stop_requested();
       lba += kBlockSectors, ++iter) {
    const auto count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockSectors, end - lba));
    // A failed read continues with a zeroed block while the device is still there; the scan stops
    // only when the device is reported unavailable.
    if (!Read(lba, std::span(block).first(static_cast<std::size_t>(count) * kSectorSize)) &&
        !reader_.IsDeviceAvailable())
      break;  // the medium is gone
    Progress(lba, first, end);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t at = lba + i;
      const ByteSpan s(block.data() + static_cast<std::size_t>(i) * kSectorSize, kSectorSize);
      // A sector that passes the boot-sector test is never examined for traces, whether or not it
      // was added.
      if (const auto c = TestBootCandidate(s)) {
        if (ItemCount() < kSmpMaxPartitionItems) Consider(*c, at, true, iter, i);
        continue;
      }
      // Traces inside a volume already known belong to it.
      if (InsideKnown(at)) continue;
      if (!ntfsTraceUsed_ && IsMftMirrRecord(s)) {
        NtfsTrace(at);
        continue;
      }
      if (!fatRebuilt_) {
        if (IsFsInfoSector(s)) {
          // Only the first FSInfo sector since the last reset is kept.
          if (!fat_.fsInfo) fat_.fsInfo = at;
          continue;
        }
        if (IsFatTableStart(s)) {
          FatTableTrace(at);
          continue;
        }
        if (std::uint32_t cluster = 0; IsFatDirectoryStart(s, cluster)) {
          FatDirectoryTrace(at, cluster);
          continue;
        }
      }
      // exFAT directory runs are taken only before any FAT table start has been seen, and only
      // once per run.
      if (!exfatTraceUsed_ && !fatStartSeen_ && HasExfatEntryType(s)) {
        if (IsExfatDirectoryRun(s, options_.trace)) ExfatTrace(at);
      }
    }
  }
  // FAT starts without a directory to tell the cluster size still give the volume's place.
  if (!stop_.stop_requested() && !fatRebuilt_ && fat_.f1 && fat_.f2) AddFatFromEvidence(0);
  // Runs after all additions, so that volumes found later can also cut the estimated ends of
  // earlier ones.
  TrimEstimatedEnds();
  Progress(end, first, end);
}

// A volume rebuilt from traces whose estimated end runs into a volume that begins after the
// part of it that is sure ends where that volume begins.
void Searcher::TrimEstimatedEnds() {
  // Only volumes added this run with an estimated end are trimmed. Because `end` shrinks, the
  // nearest later start wins. Example: start 1000, reach 5000, end 100000, with volumes starting
  // at 60000 and 80000, gives an end of 60000.
  for (KnownVolume& v : known_) {
    if (!v.added || v.reach >= v.end) continue;
    std::uint64_t end = v.end;
    for (const KnownVolume& other : known_)
      if (other.start >= v.reach && other.start < end && other.start > v.start) end = other.start;
    if (end == v.end) continue;
    v.end = end;
    // The shortened end is written back to the sink that holds the volume, together with the row's
    // size fields.
    if (sink_ == Sink::Recognised) {
      RecognisedVolume& row = (*rows_)[*v.added];
      row.endSector = end;
      row.totalSectors = end - row.startSector;
      row.sizeText = Trim(FormatSize(row.totalSectors * kSectorSize));
    } else {
      disk_->table->partitions[*v.added].endSector = end;
    }
  }
}

void Searcher::NtfsTrace(std::uint64_t lba) {
  // The $MFT and mirror records of a listed NTFS volume are its own.
  for (const KnownVolume& v : known_)
    if (v.fs == FsKind::Ntfs && (v.params.mftStart == lba - 2 || v.params.mftMirrStart == lba - 2))
      return;
  const auto volume = NtfsVolumeFromMftMirr(reader_, lba, options_.trace);
  if (!volume) return;  // the mirror's copy, or records that do not hold together
  // The trace counts as used as soon as a volume is derived, even if that volume is then refused
  // as out of range or already known.
  ntfsTraceUsed_ = true;
  if (volume->startSector >= total_) return;
  for (const KnownVolume& v : known_)
    if (v.fs == FsKind::Ntfs && v.start == volume->startSector) return;
  // The volume's own end capped at the range end; without one, the end of a listed volume at the
  // same start, or the range end.
  std::uint64_t end =
      volume->endSector ? std::min(volume->endSector, total_) : EndOfKnownAt(volume->startSector);
  // $Bitmap is kept in whole 8-byte words (64 clusters); without it only the MFT's first
  // records are sure to be the volume's.
  const std::uint64_t slack = 64ull * volume->params.SPC;
  // With a known end, all but the last 64 clusters are sure; otherwise only the first 16 MFT
  // records. Example: SPC 8 gives a slack of 512, so a volume ending at 1000000 has a reach of
  // 999488.
  const std::uint64_t reach = volume->endSector && end - volume->startSector > slack
                                  ? end - slack
                                  : volume->params.mftStart + 16ull * volume->params.mftSize;
  Add(FsKind::Ntfs, volume->startSector, end, volume->params,
      Format("(%d - NTFS) sec = %llu , part_sec = %llu , iter = 0 , tot = %llu "
             ", offset = 0 , "
             "start_sec = %llu , "
             "end_sec = %llu ",
             found_ + 1, static_cast<unsigned long long>(lba),
             static_cast<unsigned long long>(end - volume->startSector),
             static_cast<unsigned long long>(total_),
             static_cast<unsigned long long>(volume->startSector),
             static_cast<unsigned long long>(end)),
      reach);
}

// Collects FAT table starts: the first becomes f1 and every later one overwrites f2. Starts of a
// known FAT volume's own FATs are ignored.
void Searcher::FatTableTrace(std::uint64_t lba) {
  for (const KnownVolume& v : known_)
    if (IsFat1632(v.fs) && (v.params.firstFAT == lba || v.params.secondFAT == lba)) return;
  fatStartSeen_ = true;
  // A FAT start after a directory trace begins a new volume, so the complete old evidence is
  // turned into a volume first.
  if (fat_.f1 && fat_.directorySeen) {
    // A new volume's FATs: what the old evidence tells is kept first.
    if (fat_.f2) AddFatFromEvidence(0);
    if (fatRebuilt_) return;
    fat_.Reset();
  }
  if (!fat_.f1) {
    fat_.f1 = lba;
  } else {
    fat_.f2 = lba;
  }
}

void Searcher::FatDirectoryTrace(std::uint64_t lba, std::uint32_t cluster) {
  if (!fat_.f1 || !fat_.f2) return;
  fat_.directorySeen = true;
  // Assumes two adjacent FATs of f2 - f1 sectors each, so the data area follows the second FAT.
  const std::uint64_t dataStart =
      *fat_.f2 + (*fat_.f2 - *fat_.f1);  // cluster 2 follows the second FAT
  // Clusters below 3 are refused, which keeps the divisor (cluster - 2) at 1 or more.
  if (cluster < 3 || cluster == 0xFFFFFFFF || lba <= dataStart) return;
  const std::uint64_t distance = lba - dataStart, clusters = cluster - 2;
  // Example: f1 = 100 and f2 = 1100 give a data start of 2100; a directory of cluster 10 at sector
  // 2164 gives 64 / 8 = 8 sectors per cluster, if that size passes the test.
  if (distance % clusters != 0 || !IsFatClusterSectors(distance / clusters)) return;
  AddFatFromEvidence(static_cast<std::uint32_t>(distance / clusters));
}

void Searcher::AddFatFromEvidence(std::uint32_t spc) {
  const std::uint64_t f1 = *fat_.f1, f2 = *fat_.f2;
  const std::uint64_t spf = f2 - f1;
  // The FAT start test matches FAT32 tables only (entry 1 of a FAT16 table is FF FF), so every
  // sector of the FAT holds 128 entries.
  const std::uint64_t entries = spf * 128;
  // Without a cluster size, guesses one from the range size divided by the FAT's entry count. A
  // guess the cluster-size test rejects leaves spc at 0.
  if (spc == 0 && entries) {
    const std::uint64_t guess = total_ / entries;
    if (IsFatClusterSectors(guess)) spc = static_cast<std::uint32_t>(guess);
  }
  // The FSInfo sector follows the boot sector; without it the usual 32 reserved sectors are taken.
  std::uint64_t start = f1 >= kFat32DefaultReserved ? f1 - kFat32DefaultReserved : 0;
  // The FSInfo sector is sector 1 of the volume, so the start is the sector before it. It is used
  // only when it lies before the first FAT and within the 16-bit reserved range.
  if (fat_.fsInfo && *fat_.fsInfo >= 1 && *fat_.fsInfo < f1 &&
      f1 - (*fat_.fsInfo - 1) <= kMaxReservedSectors)
    start = *fat_.fsInfo - 1;
  VolumeParams p;
  p.SPF = static_cast<std::uint32_t>(spf);
  p.SPC = spc;
  p.ReserveSecStart = static_cast<std::uint32_t>(f1 - start);
  p.firstFAT = static_cast<std::uint32_t>(f1);
  p.secondFAT = static_cast<std::uint32_t>(f2);
  p.RootStartSec = spc ? 2 : 0;
  // The sector of cluster 0, which lies two clusters before the data start. Example: f2 = 1100,
  // spf = 1000 and spc = 8 give 2100 - 16 = 2084. Without a cluster size, the data start itself is
  // used.
  p.Cluster0Start = spc ? f2 + spf - 2ull * spc : f2 + spf;
  // Evidence is spent and FAT traces stop for the rest of the run, even when the volume is refused
  // below.
  fatRebuilt_ = true;
  fat_.Reset();
  if (start >= total_) return;
  for (const KnownVolume& v : known_)
    if (IsFat1632(v.fs) && v.params.Cluster0Start == p.Cluster0Start) {
      Trace("fat_Part_mil_MATCH");
      return;
    }
  for (const KnownVolume& v : known_)
    if (v.fs == FsKind::Fat32 && v.start == start) return;
  // Clusters the FAT can address bound the volume; its last sector holds up to 127 entries more
  // than there are clusters. Without a cluster size only the reserved sectors and FATs are sure.
  std::uint64_t end = EndOfKnownAt(start);
  // Without a listed end, the end is bounded by the clusters the FAT addresses. Example: 2084 +
  // 128000 × 8 = 1026084, capped at the range end.
  if (spc && end == total_) end = std::min(total_, SaturatingAdd(p.Cluster0Start, entries * spc));
  const std::uint64_t slack = 128ull * spc;
  // With a cluster size, all but the last 128 clusters are sure; otherwise only the sectors up to
  // the end of the second FAT.
  const std::uint64_t reach = spc && end - start > slack ? end - slack : f2 + spf;
  Add(FsKind::Fat32, start, end, p,
      Format("(%d - FAT32) sec = %llu , part_sec = %llu , iter = 0 , tot = "
             "%llu , offset = 0 , "
             "start_sec = %llu , "
             "end_sec = %llu ",
             found_ + 1, static_cast<unsigned long long>(f1),
             static_cast<unsigned long long>(end - start), static_cast<unsigned long long>(total_),
             static_cast<unsigned long long>(start), static_cast<unsigned long long>(end)),
      reach);
}

void Searcher::ExfatTrace(std::uint64_t lba) {
  Trace(Format("EX_FAT_DIR_FOUND at %llu", static_cast<unsigned long long>(lba)));
  // Pending FAT starts are dropped, because an exFAT directory run ends the current FAT evidence.
  exfatTraceUsed_ = true;
  fat_.f1.reset();
  fat_.f2.reset();
  for (const KnownVolume& v : known_)
    if (v.fs == FsKind::Exfat && v.start == lba) return;
  const std::uint64_t end = EndOfKnownAt(lba);
  // The volume is placed at the run's own sector with no geometry. Its reach of lba + 1 hides only
  // that sector, so TrimEstimatedEnds can still cut its end at a later volume.
  Add(FsKind::Exfat, lba, end, std::nullopt,
      Format("(%d - exFAT) sec = %llu , part_sec = %llu , iter = 0 , tot = "
             "%llu , offset = 0 , "
             "start_sec = %llu , "
             "end_sec = %llu ",
             found_ + 1, static_cast<unsigned long long>(lba),
             static_cast<unsigned long long>(end - lba), static_cast<unsigned long long>(total_),
             static_cast<unsigned long long>(lba), static_cast<unsigned long long>(end)),
      lba + 1);
}

}  // namespace

std::string NoPhysicalStorageMessage(int diskNumber) {
  return Format(
      "No physical storage area found in Disk(Disk - %d).\n\nIf you "
      "have connected your storage "
      "using any "
      "usb hub or extension, check storage connections or connect "
      "the storage media directly to "
      "your "
      "system.",
      diskNumber);
}

// Runs one pass on a disk, then lists the whole disk when it still has no partition item, and
// builds the result message and timing.
PartitionSearchResult SearchMorePartitions(SectorReader& reader, PartitionSearchDisk& disk,
                                           int smpMode, const PartitionSearchOptions& options,
                                           std::stop_token stop) {
  const auto began = Clock::now();
  PartitionSearchResult result;
  Searcher searcher(reader, options, stop);
  searcher.UseDisk(disk);
  // A mode outside the three passes reads nothing, but still reaches the whole-disk listing and
  // the message.
  const auto mode = static_cast<SmpMode>(smpMode);
  if (mode == SmpMode::Standard || mode == SmpMode::Cylinder || mode == SmpMode::Advanced) {
    if (options.observer) {
      options.observer->Status(mode == SmpMode::Advanced ? kSmpAdvancedStatus : kSmpStandardStatus);
      // The Cylinder pass reports its own cylinder count instead of the sector count.
      if (mode != SmpMode::Cylinder)
        options.observer->Status(
            Format(" / %llu sectors", static_cast<unsigned long long>(disk.totalSectors)));
    }
    if (searcher.OpenPrivateHandle()) {
      if (mode == SmpMode::Standard) searcher.Standard();
      if (mode == SmpMode::Cylinder) searcher.Cylinder();
      // The count and the first read start at the same sector: the disk's first.
      if (mode == SmpMode::Advanced) searcher.Advanced(0);
    }
  }
  result.stopped = stop.stop_requested();
  result.FoundCount = searcher.FoundCount();
  // Moves the disk-table indices this run added out of the Searcher.
  result.added = std::move(searcher.Added());

  // A disk still without a partition item is listed whole, with the file system its size suggests.
  if (!options.automatic && searcher.ItemCount() == 0 &&
      disk.table->partitions.size() < kMaxPartitionsPerDisk) {
    PartitionInfo whole{.startSector = 0,
                        .endSector = disk.totalSectors,
                        .index = static_cast<std::int32_t>(disk.table->count())};
    whole.fsName = GuessFsName(*disk.table, 0, disk.totalSectors, 0);
    whole.label =
        whole.fsName == "Unknown" ? "Unknown Partition" : "Partition - 1 ( " + whole.fsName + " )";
    disk.table->partitions.push_back(whole);
    DriveTreeItemId item = kNoTreeItem;
    if (disk.tree && disk.diskItem != kNoTreeItem) {
      item = disk.tree->Insert(disk.diskItem, DriveItemKind::Partition, whole.label);
      disk.tree->Item(item).diskNumber = disk.diskNumber;
      disk.tree->Item(item).partitionIndex = whole.index;
    }
    result.wholeDiskListed = true;
    if (options.observer) options.observer->WholeDiskListed(whole, item);
  }
  // Only a selection named exactly "Disk" is shown with its disk number; any other selection is
  // shown with its name.
  const bool named = disk.selectionText == "Disk";
  if (result.FoundCount > 0)
    result.message = named ? Format("Found %d more partitions in selected %s ( %s - %d )",
                                    result.FoundCount, "Disk", "Disk", disk.diskNumber)
                           : Format("Found %d more partitions in selected %s ( %s - %s )",
                                    result.FoundCount, disk.selectionText.c_str(),
                                    disk.selectionText.c_str(), disk.selectionName.c_str());
  else
    result.message = named ? Format("No more partitions found in selected %s ( %s - %d )", "Disk",
                                    "Disk", disk.diskNumber)
                           : Format("No more partitions found in selected %s ( %s - %s )",
                                    disk.selectionText.c_str(), disk.selectionText.c_str(),
                                    disk.selectionName.c_str());
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  TraceText(options.trace,
            " [ SMP ] :: " +
                PassDurationText(
                    std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began), ""));
  return result;
}

// Runs the Cylinder pass on each queued disk in order, returning one result per disk searched.
std::vector<PartitionSearchResult> RunQueuedCylinderSearch(DiskInventory& inventory,
                                                           const PartitionSearchQueue& queue,
                                                           const PartitionSearchOptions& options,
                                                           std::stop_token stop,
                                                           const SourceOpener& opener) {
  std::vector<PartitionSearchResult> results;
  DriveTree& tree = inventory.Tree();
  for (const smpparam& queued : queue) {
    // A stop request ends the loop and returns the results gathered so far.
    if (stop.stop_requested()) break;
    if (queued.treeItem == kNoTreeItem || queued.treeItem >= tree.Size()) continue;
    const DriveTreeItem& item = tree.Item(queued.treeItem);
    // Only removable disks listed directly under the physical root, with a disk number inside the
    // table, are searched; other queue entries are skipped.
    if (item.kind != DriveItemKind::Disk || item.parent != tree.PhysicalRoot() || !item.info ||
        item.info->kind != kRemovableMedia || item.diskNumber < 0 ||
        item.diskNumber >= kDiskTableSize)
      continue;
    if (options.observer) options.observer->Status(kSmpQueuedStatus);
    SectorReader reader(queued.devicePath, opener);
    PartitionSearchDisk disk{.diskNumber = item.diskNumber,
                             .totalSectors = queued.totalSectors,
                             .table = &inventory.PartitionTable(item.diskNumber),
                             .tree = &tree,
                             .diskItem = queued.treeItem,
                             .cylinders = queued.cylinders,
                             .tracksPerCylinder = queued.tracksPerCylinder,
                             .sectorsPerTrack = queued.sectorsPerTrack};
    results.push_back(
        SearchMorePartitions(reader, disk, static_cast<int>(SmpMode::Cylinder), options, stop));
  }
  return results;
}

// Runs the Advanced pass over [first, end) of a logical drive and adds the volumes it finds to
// `rows` under `key`.
LogicalDriveSearchResult SearchLogicalDrive(SectorReader& reader, std::uint64_t first,
                                            std::uint64_t end, const std::string& key,
                                            std::vector<RecognisedVolume>& rows,
                                            const PartitionSearchOptions& options,
                                            std::stop_token stop) {
  const auto began = Clock::now();
  LogicalDriveSearchResult result;
  Searcher searcher(reader, options, stop);
  searcher.UseRows(rows, key, end);
  if (options.observer) options.observer->Status(kSmpAdvancedStatus);
  // An empty range, or a device that cannot be opened, reads nothing.
  if (first < end && searcher.OpenPrivateHandle()) searcher.Advanced(first);
  // A count of the rows added, not their indices.
  result.added = static_cast<std::size_t>(searcher.FoundCount());
  result.stopped = stop.stop_requested();
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  TraceText(options.trace,
            " [ Logical Drive Search More Partitions ] :: " +
                PassDurationText(
                    std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began), ""));
  return result;
}

}  // namespace orvanta
