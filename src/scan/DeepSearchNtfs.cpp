/*
 * Rebuilds NTFS folders and files, live or deleted, by reading a partition sector by sector.
 * DeepNtfsScan runs first. It keeps a DeepRecordRow for each 1024-byte FILE record that parses,
 * and a DeepIndexRow for each INDX record whose first entry names a non-system parent, both in
 * session.deep. AssembleNtfs then works from those rows. When no geometry is known it derives one
 * from the copies of records 0 and 1, keeps one record per MFT number and fills session.found. It
 * then adds what only index records name, reading them again through session.reader, and builds
 * the tree.
 */
#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/Bytes.h"
#include "base/Text.h"
#include "fs/NtfsRecord.h"
#include "scan/DeepSearchInternal.h"

namespace orvanta {

using deep_search::kDeepBlockSectors;
using deep_search::ShowStep;

namespace {

// NTFS index records larger than this are not read (real ones are 4 KiB).
constexpr std::uint32_t kMaxIndexRecordBytes = 65536;
// The only FILE record size the scan accepts: the size field at offset 28 must equal it, and that
// many bytes are read per record.
constexpr std::uint32_t kNtfsFileRecordBytes = 1024;
// First records that may be user folders: 0-4 are $MFT, $MFTMirr, $LogFile, $Volume, $AttrDef.
constexpr std::uint64_t kFirstIndexedParent = 5;
// Records 0-15 hold the volume's own metadata files; index entries of user files name 16 on.
constexpr std::uint64_t kFirstUserRecord = 16;
// The 3.1 record header carries the record's own number at offset 44; its update-sequence
// array then starts at 48 or later (older headers put it at 42).
constexpr std::size_t kNtfsRecordNumberOffset = 44;
// A header whose update-sequence array starts earlier has no record number at offset 44, so
// ParseFoundRecord drops such records rather than read a number out of the array.
constexpr std::uint16_t kNtfs31UsaOffset = 48;
// Bit in a FILE_NAME's flags that marks a folder; AddIndexedEntries uses it to tell folders from
// files.
constexpr std::uint32_t kNtfsFileNameDirectoryFlag = 0x10000000;
// Index entries: a flag marks the last one; a sane record holds far fewer than this.
constexpr std::uint16_t kIndexEntryLast = 0x02;
constexpr std::size_t kMaxIndexEntries = 4096;

// Reads an index record whole (its size from its header) and applies its fix-ups.
bool ReadIndexRecord(SectorReader& reader, std::uint64_t sector,
                     std::vector<std::uint8_t>& record) {
  std::array<std::uint8_t, kSectorSize> first{};
  // Only the first sector is read at first, to check the signature and learn the record's size.
  if (!reader.ReadSectors(1, sector, first) || !HasText(first, 0, "INDX")) return false;
  // Offset 32 holds the allocated size of the entry area, counted from the index header at offset
  // 24, so adding 24 gives the whole record: 4072 + 24 = 4096.
  const std::uint64_t size = std::uint64_t{U32(first, 32)} + 24;
  if (size > kMaxIndexRecordBytes || size < kSectorSize) return false;
  // Rounded down to whole sectors: with 512-byte sectors, 4096 bytes are 8 sectors, and a size
  // that is no multiple loses its tail.
  record.assign(static_cast<std::size_t>(size / kSectorSize * kSectorSize), 0);
  if (!reader.ReadSectors(static_cast<std::uint32_t>(record.size() / kSectorSize), sector, record))
    return false;
  // Only an Invalid fix-up result rejects the record; any other result is accepted.
  return ApplyFixups(record) != FixupResult::Invalid;
}

// Tries the name spaces in kNtfsNamespaceOrder and returns the first FILE_NAME found, so an
// earlier name space wins even when a later one is present too.
std::optional<FileNameHit> BestFileName(ByteSpan record) {
  for (const std::uint8_t ns : kNtfsNamespaceOrder)
    if (auto hit = FindFileName(record, ns)) return hit;
  return std::nullopt;
}

// Gives nothing when the fix-ups are invalid, the header does not parse, the record extends
// another one or its header predates the number field. The fix-ups change record in place.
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
  // The date falls back to the FILE_NAME's modification time; a non-zero time in
  // $STANDARD_INFORMATION below replaces it.
  if (f.name) f.stamp = f.name->modified;
  NtfsAttributeWalker walker(record);
  while (auto a = walker.Next()) {
    // Only a resident, fully readable $STANDARD_INFORMATION is used, and the loop stops at the
    // first such one whether or not it parses.
    if (a->type != kNtfsAttrStandardInformation || a->nonResident || !a->valueValid) continue;
    if (const auto si = ParseStandardInformation(a->value)) {
      if (si->modificationTime) f.stamp = NtfsTimeToLocalFat(si->modificationTime);
      // Only the low 8 bits of the attributes are kept.
      f.attributes = static_cast<std::uint8_t>(si->fileAttributes);
    }
    break;
  }
  // Records 0 and 1 are $MFT and $MFTMirr: the first cluster of their non-resident $DATA tells
  // where each table lies, which DeriveNtfsGeometry needs. A sparse first run has no cluster and
  // is left out.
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
  // mftLcn and mirrorLcn come from the first record 0 and the first record 1 found. The sector of
  // every record-0 copy is kept, since the mirror holds a copy of record 0 too.
  std::optional<std::uint64_t> mftLcn, mirrorLcn;
  std::vector<std::uint64_t> copies;
  for (const DeepRecordRow& f : records) {
    if (f.mftNumber == 0 && f.firstLcn) {
      mftLcn = mftLcn.value_or(*f.firstLcn);
      copies.push_back(f.sector);
    }
    if (f.mftNumber == 1 && f.firstLcn) mirrorLcn = mirrorLcn.value_or(*f.firstLcn);
  }
  // Equal first clusters leave no distance to divide by.
  if (!mftLcn || !mirrorLcn || *mftLcn == *mirrorLcn) return false;
  // Tries each ordered pair of distinct copies as (MFT, mirror): the sector gap over the cluster
  // gap is the cluster size. Example: volume at sector 2048, 8 sectors per cluster, MFT at cluster
  // 786432, mirror at cluster 2 put the copies at 6293504 and 2064; 6291440 / 786430 = 8, and
  // Cluster0Start = 6293504 − 786432 × 8 = 2048.
  for (std::size_t a = 0; a < copies.size(); ++a) {
    for (std::size_t b = 0; b < copies.size(); ++b) {
      if (copies[a] == copies[b]) continue;
      // Copy a in the MFT, copy b in the mirror.
      const std::int64_t ds =
          static_cast<std::int64_t>(copies[a]) - static_cast<std::int64_t>(copies[b]);
      const std::int64_t dl =
          static_cast<std::int64_t>(*mftLcn) - static_cast<std::int64_t>(*mirrorLcn);
      // The gap must divide exactly, be positive (the pair taken the wrong way round gives a
      // negative quotient) and be a cluster size IsNtfsClusterSectors accepts.
      if (dl == 0 || ds % dl != 0 || ds / dl <= 0 ||
          !IsNtfsClusterSectors(static_cast<std::uint64_t>(ds / dl)))
        continue;
      const std::uint64_t spc = static_cast<std::uint64_t>(ds / dl);
      // Rejects a pair that would put cluster 0 before sector 0.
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
  // No pair fitted; params are written only on success, so they stay as they were.
  return false;
}

// Folders and files named only by the index records of their parents (their own records are
// gone). Such a file is listed with the size and date its index entry gives and with no record
// (sector 0): where its data lay went with the record, so saving it reports that instead.
void AddIndexedEntries(SearchSession& session, std::set<std::uint64_t>& knownFolders,
                       std::set<std::uint64_t>& knownFiles, std::uint64_t c0) {
  // Each row's record is read from disk again, as the scan kept only its sector.
  for (const DeepIndexRow& row : session.deep.indexRows) {
    std::vector<std::uint8_t> record;
    if (!ReadIndexRecord(session.reader, row.sector, record)) continue;
    // Offset 24 holds the index header; its first field is the offset of the first entry, counted
    // from that header.
    std::size_t at = 24 + U32(record, 24);
    for (std::size_t n = 0; n < kMaxIndexEntries && Fits(record, at, 16); ++n) {
      const std::uint16_t length = U16(record, at + 8);
      const std::uint16_t keyLength = U16(record, at + 10);
      const std::uint16_t flags = U16(record, at + 12);
      // The last-entry flag, a length too short for an entry header, or an entry running past the
      // record ends this record's walk.
      if (flags & kIndexEntryLast || length < 16 || !Fits(record, at, length)) break;
      if (keyLength > 0 && Fits(record, at + 16, keyLength)) {
        // The entry's file reference, masked down to the record number, is the child.
        const std::uint64_t child = U64(record, at) & kNtfsRecordNumberMask;
        const auto name = ParseFileName(ByteSpan(record).subspan(at + 16, keyLength));
        // DOS-name-space entries are skipped, and children below kFirstIndexedParent are system
        // records.
        if (name && name->nameSpace != kNtfsNameDos && child >= kFirstIndexedParent) {
          const FatDateTime stamp = NtfsTimeToLocalFat(name->modificationTime);
          if (name->flags & kNtfsFileNameDirectoryFlag) {
            // A folder is added only the first time its number is seen. AssembleNtfs put the
            // numbers of scanned folder records into knownFolders first, so such a record wins.
            // The folder count is not raised here.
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
            // A file needs a user record number, must not be a known folder and is added once per
            // number. Files from scanned records are already in knownFiles.
            session.found.files.rows.push_back({.name = name->name,
                                                .key = name->parentRecord,
                                                .sector = kNoFileRecord,
                                                .size = name->realSize,
                                                .date = stamp.date,
                                                .time = stamp.time,
                                                .ntfsTime = name->creationTime,
                                                .mftRecord = child});
            ++session.counters.filesFound;
          }
        }
      }
      // Entries lie back to back; length was checked to fit, so at stays inside the record or ends
      // the loop.
      at += length;
    }
  }
}

}  // namespace

// Step 2 onward: every record gets its own number; where a number was found twice (the
// mirror's copies, stale copies) the record in use, then the first found, wins. The folders and
// files go into the tables, and the tree is assembled.
void deep_search::AssembleNtfs(SearchSession& session, const DeepSearchOptions& options) {
  ScanObserver* observer = options.observer;
  const auto& records = session.deep.recordRows;
  ShowStep(observer, FsKind::Ntfs, AssemblyStep::AssigningMft);
  VolumeParams& params = session.volume.params;
  // Geometry is derived only when the cluster size or MFT start is still unknown. A failed
  // derivation leaves them as they were, and the run list is then not read if mftStart stays 0.
  if (params.SPC == 0 || params.mftStart == 0) DeriveNtfsGeometry(records, params);
  // saved takes the params after any derivation.
  session.volume.saved.params = params;
  session.volume.saved.fs = FsKind::Ntfs;
  if (params.mftStart != 0) ReadMftRunList(session.reader, params, session.mftRuns, options.trace);

  std::unordered_map<std::uint64_t, std::size_t> byNumber;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto [it, added] = byNumber.try_emplace(records[i].mftNumber, i);
    // The first row of each number is kept unless it is free and a later one is in use; once an
    // in-use row is kept no later one replaces it. Rows 3 (free), 9 and 12 (in use) of one number
    // keep 9.
    if (!added && !records[it->second].inUse && records[i].inUse) it->second = i;
  }
  std::vector<std::size_t> chosen;
  for (const auto& [number, index] : byNumber) chosen.push_back(index);
  // byNumber's order is unspecified; sorting the indices restores scan order for the rows added
  // below.
  std::sort(chosen.begin(), chosen.end());

  // The lock is held to the end, through the index entries and the tree assembly.
  std::lock_guard lock(session.foundMutex);
  std::set<std::uint64_t> folders, files;
  for (const std::size_t index : chosen) {
    const DeepRecordRow& f = records[index];
    const std::u16string name = f.name ? f.name->name : std::u16string();
    const std::uint64_t parent = f.name ? f.name->parent : 0;
    // folders and files record which numbers scanned records claimed, so AddIndexedEntries does
    // not add them again.
    if (!f.directory) files.insert(f.mftNumber);
    if (f.directory) {
      // A folder named "." is skipped and not put into folders.
      if (name == u".") continue;
      folders.insert(f.mftNumber);
      // An unnamed folder is called DIR and its number, such as DIR1234.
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
      // The size is the $DATA size when one was found, else the FILE_NAME's real size, else 0.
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
  // Marks kNtfsRootParent as known so AddIndexedEntries adds no folder or file under that number.
  folders.insert(kNtfsRootParent);
  AddIndexedEntries(session, folders, files, params.Cluster0Start);
  // Sorts the file rows by key, which holds each file's parent number.
  session.found.files.SortByKey();
  AssembleTree(session.found,
               {.variant = AssemblyVariant::Deep, .fs = FsKind::Ntfs, .observer = observer});
  ShowStep(observer, FsKind::Ntfs, AssemblyStep::ListAllLost);
  // Only the first item's children are sorted, and only when the tree has an item.
  if (!session.found.tree.empty()) session.found.tree.SortChildren(session.found.tree.FirstItem());
}

// Reads the partition in blocks of kDeepBlockSectors and keeps each FILE and INDX record it finds;
// a stop request, a lost source or the partition's end ends it.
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
    // The last block is cut to the sectors left before endSector.
    const auto count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kDeepBlockSectors, end - lba));
    // Only a lost source ends the scan; otherwise the block is searched as the read returned it.
    if (session.reader.ReadSectorsSalvaging(count, lba, block).sourceLost) break;
    for (std::uint32_t i = 0; i < count; ++i) {
      const ByteSpan s(block.data() + std::size_t{i} * kSectorSize, kSectorSize);
      const std::uint64_t sector = lba + i;
      if (HasText(s, 0, "FILE") && U32(s, 28) == kNtfsFileRecordBytes) {
        record.assign(kNtfsFileRecordBytes, 0);
        // When the next sector lies in this block the record is copied from the block; otherwise
        // it is read from disk, and a failed read skips the sector.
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
        // The second sector is not searched for signatures. If the record began in the block's
        // last sector this ends the loop, and the next block starts with that sector.
        ++i;  // the record's second sector
      } else if (HasText(s, 0, "INDX")) {
        if (!ReadIndexRecord(session.reader, sector, record)) continue;
        // The first entry lies at the offset stored at 24, counted from the index header there.
        const std::size_t first = 24 + U32(record, 24);
        // The 16-byte entry header and the 66-byte fixed part of a FILE_NAME key must fit.
        if (!Fits(record, first, 16 + 66)) continue;
        // The key's first field is the parent reference; masked to its record number, it names the
        // folder this record indexes.
        const std::uint64_t parent = U64(record, first + 16) & kNtfsRecordNumberMask;
        // System parents and 0xFFFFFFFF are left out; offset 16 of the record is kept as its VCN.
        if (parent >= kFirstIndexedParent && parent != 0xFFFFFFFF)
          session.deep.indexRows.push_back(
              {.sector = sector, .mftReference = parent, .vcn = U64(record, 16)});
      }
    }
    // Progress and afterBlock run once per block, after its sectors are searched.
    if (observer) observer->Progress(lba + count, start, end);
    if (afterBlock) afterBlock();
  }
}

}  // namespace orvanta
