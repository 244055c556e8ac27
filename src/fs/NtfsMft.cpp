#include "fs/NtfsMft.h"

#include <algorithm>
#include <set>

#include "base/Text.h"

namespace orvanta {
namespace {

// The MFT is record 0; its mirror is record 1.
constexpr std::uint64_t kMftRecord = 0;
constexpr std::uint64_t kMftMirrRecord = 1;
// An $ATTRIBUTE_LIST is read up to this size; real ones stay far below it.
constexpr std::size_t kMaxAttributeListBytes = 256 * 1024;
// Extension records read for one file's names and size.
constexpr std::size_t kMaxExtensionRecords = 256;
// Records read with one request while scanning (a failed block is read again record by record).
constexpr std::uint64_t kRecordsPerBlock = 32;

bool ClusterToSector(const VolumeParams& params, std::uint64_t lcn, std::uint64_t& sector) {
  std::uint64_t offset = 0;
  return !__builtin_mul_overflow(lcn, params.SPC, &offset) &&
         !__builtin_add_overflow(params.Cluster0Start, offset, &sector);
}

// The sector holding MFT sector `offset`; nullopt beyond the MFT or in a hole. `run` receives
// the index of the run.
std::optional<std::uint64_t> SectorAt(const MftRunList& list, std::uint64_t offset,
                                      std::size_t* run = nullptr) {
  const auto& first = list.firstSectorOffset;
  auto it = std::upper_bound(first.begin(), first.end(), offset);
  if (it == first.begin()) return std::nullopt;
  const std::size_t index = static_cast<std::size_t>(it - first.begin()) - 1;
  const MftRun& r = list.runs[index];
  if (offset - first[index] >= r.sectors || r.hole) return std::nullopt;
  if (run) *run = index;
  return r.startSector + (offset - first[index]);
}

bool IsLongName(std::uint8_t nameSpace) {
  return nameSpace != kNtfsNameDos;
}

// The best name over several records: every record is searched for one namespace before the
// next namespace is tried, so a long name in an extension record beats a DOS name in the base.
std::optional<FileNameHit> BestName(const std::vector<ByteSpan>& records) {
  for (std::uint8_t nameSpace : kNtfsNamespaceOrder)
    for (ByteSpan record : records)
      if (auto hit = FindFileName(record, nameSpace)) return hit;
  return std::nullopt;
}

// The attribute-list entries of a base record (resident or read from its clusters).
std::vector<NtfsAttributeListEntry> AttributeListOf(SectorReader& reader,
                                                    const VolumeParams& params, ByteSpan record) {
  NtfsAttributeWalker walker(record);
  while (auto a = walker.Next()) {
    if (a->type != kNtfsAttrAttributeList || !a->valueValid) continue;
    if (!a->nonResident) return ParseAttributeList(a->value);
    std::vector<std::uint8_t> value;
    if (!ReadNonResidentValue(reader, params, *a, kMaxAttributeListBytes, value)) return {};
    return ParseAttributeList(value);
  }
  return {};
}

// Reads an extension record of base record `base`; false unless it is one.
bool ReadExtension(SectorReader& reader, const MftRunList& list, std::uint64_t number,
                   std::uint64_t base, std::vector<std::uint8_t>& record) {
  if (number == base || !ReadMftRecord(reader, list, number, record)) return false;
  const auto header = ParseRecordHeader(record);
  return header && header->IsExtension() && header->baseRecord == base;
}

// The unnamed $DATA segments of one record, decoded.
void CollectDataSegments(ByteSpan record, std::vector<std::vector<NtfsRun>>& segments) {
  NtfsAttributeWalker walker(record);
  while (auto a = walker.Next()) {
    if (a->type != kNtfsAttrData || a->nameLength != 0 || !a->nonResident ||
        a->mappingPairs.empty())
      continue;
    std::vector<NtfsRun> runs;
    DecodeRunList(a->mappingPairs, a->startVcn, runs);  // a damaged tail keeps what was decoded
    if (!runs.empty()) segments.push_back(std::move(runs));
  }
}

// Converts cluster runs to sector runs. The MFT cannot be larger than its own data size nor than
// the medium: runs are cut at `maxSectors` in total and parts beyond the medium's end become
// holes, so a damaged run list can never make the walk longer than the medium.
bool ToMftRuns(const std::vector<NtfsRun>& runs, const VolumeParams& params,
               std::uint64_t deviceSectors, std::uint64_t maxSectors, MftRunList& list) {
  list.clear();
  maxSectors = std::min(maxSectors, deviceSectors);
  for (const NtfsRun& run : runs) {
    const std::uint64_t total = list.TotalSectors();
    if (total >= maxSectors) break;
    MftRun mftRun;
    if (__builtin_mul_overflow(run.length, params.SPC, &mftRun.sectors))
      mftRun.sectors = UINT64_MAX;
    mftRun.sectors = std::min(mftRun.sectors, maxSectors - total);
    if (run.sparse || !ClusterToSector(params, run.lcn, mftRun.startSector) ||
        mftRun.startSector >= deviceSectors) {
      mftRun.hole = true;
      mftRun.startSector = 0;
    } else {
      mftRun.sectors = std::min(mftRun.sectors, deviceSectors - mftRun.startSector);
    }
    list.Add(mftRun);
  }
  return !list.runs.empty();
}

// The run list from a record 0 already read (fix-ups applied).
bool BuildRunList(SectorReader& reader, const VolumeParams& params, std::uint64_t deviceSectors,
                  ByteSpan record0, MftRunList& list, const TraceSink& trace) {
  std::vector<std::vector<NtfsRun>> segments;
  CollectDataSegments(record0, segments);
  // Records past the MFT's data size are none of its records, however far its runs reach (a
  // run list claiming more clusters would read on into the mirror and other files).
  std::uint64_t maxSectors = UINT64_MAX;
  if (const auto dataSize = RecordDataSize(record0); dataSize && *dataSize > 0)
    maxSectors = *dataSize / kSectorSize + (*dataSize % kSectorSize ? 1 : 0);
  std::vector<NtfsRun> joined;
  if (!JoinRunSegments(segments, joined) ||
      !ToMftRuns(joined, params, deviceSectors, maxSectors, list))
    return false;

  // A very fragmented MFT continues its $DATA in extension records, which lie in the part of
  // the MFT already known. Each is located through the runs gathered so far.
  auto entries = AttributeListOf(reader, params, record0);
  std::erase_if(entries, [](const NtfsAttributeListEntry& e) {
    return e.type != kNtfsAttrData || !e.name.empty() || e.recordNumber == kMftRecord;
  });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.startVcn < b.startVcn; });
  std::set<std::uint64_t> seen;
  std::vector<std::uint8_t> extension;
  for (const auto& entry : entries) {
    if (!seen.insert(entry.recordNumber).second) continue;
    if (!ReadExtension(reader, list, entry.recordNumber, kMftRecord, extension)) {
      TraceText(trace, Format("MFT extension record %llu unreadable",
                              static_cast<unsigned long long>(entry.recordNumber)));
      continue;
    }
    const std::size_t before = segments.size();
    CollectDataSegments(extension, segments);
    MftRunList grown;
    grown.recordSectors = list.recordSectors;
    if (JoinRunSegments(segments, joined) &&
        ToMftRuns(joined, params, deviceSectors, maxSectors, grown)) {
      list.runs = std::move(grown.runs);
      list.firstSectorOffset = std::move(grown.firstSectorOffset);
    } else {
      segments.resize(before);  // a segment that clashes with the known ones is left out
    }
  }
  TraceText(trace, Format("MFT runs :: %zu, sectors :: %llu", list.runs.size(),
                          static_cast<unsigned long long>(list.TotalSectors())));
  return true;
}

}  // namespace

void MftRunList::Add(MftRun run) {
  firstSectorOffset.push_back(TotalSectors());
  runs.push_back(run);
}

std::uint64_t MftRunList::TotalSectors() const {
  return runs.empty() ? 0 : firstSectorOffset.back() + runs.back().sectors;
}

std::uint32_t MftRecordSectors(const VolumeParams& params) {
  switch (params.mftSize) {
    case 2:
    case 4:
    case 8:
      return params.mftSize;
    default:
      return static_cast<std::uint32_t>(kNtfsRecordBytes / kSectorSize);
  }
}

bool ReadMftRunList(SectorReader& reader, const VolumeParams& params, MftRunList& list,
                    const TraceSink& trace) {
  list.clear();
  list.recordSectors = MftRecordSectors(params);
  const std::uint64_t deviceSectors = reader.SizeSectors();
  if (params.SPC == 0 || deviceSectors == 0) return false;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(list.recordSectors) * kSectorSize);
  // The mirror holds a copy of record 0 with the same run list.
  for (const std::uint64_t sector : {params.mftStart, params.mftMirrStart}) {
    if (sector == 0) continue;
    std::fill(record.begin(), record.end(), 0);
    if (!reader.ReadSectors(list.recordSectors, sector, record) || !IsNtfsFileRecord(record)) {
      TraceText(trace, Format("MFT record 0 unreadable at sector %llu",
                              static_cast<unsigned long long>(sector)));
      continue;
    }
    ApplyFixups(record);
    MftRunList candidate;
    candidate.recordSectors = list.recordSectors;
    if (BuildRunList(reader, params, deviceSectors, record, candidate, trace)) {
      list = std::move(candidate);
      return true;
    }
  }
  return false;
}

std::optional<std::uint64_t> RecordSector(const MftRunList& list, std::uint64_t recordNumber) {
  std::uint64_t offset = 0;
  if (__builtin_mul_overflow(recordNumber, list.recordSectors, &offset)) return std::nullopt;
  return SectorAt(list, offset);
}

bool ReadMftRecord(SectorReader& reader, const MftRunList& list, std::uint64_t recordNumber,
                   std::vector<std::uint8_t>& record, FixupResult* fixups) {
  const std::uint32_t count = list.recordSectors;
  record.assign(static_cast<std::size_t>(count) * kSectorSize, 0);
  std::uint64_t offset = 0;
  if (count == 0 || __builtin_mul_overflow(recordNumber, count, &offset)) return false;
  std::size_t run = 0;
  const auto first = SectorAt(list, offset, &run);
  if (!first) return false;
  if (offset - list.firstSectorOffset[run] + count <= list.runs[run].sectors) {
    if (!reader.ReadSectors(count, *first, record)) return false;
  } else {
    // The record straddles two runs (possible when clusters are smaller than records).
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto sector = SectorAt(list, offset + i);
      if (!sector ||
          !reader.ReadSectors(1, *sector,
                              std::span(record).subspan(std::size_t{i} * kSectorSize, kSectorSize)))
        return false;
    }
  }
  if (!IsNtfsFileRecord(record)) return false;
  const FixupResult result = ApplyFixups(record);
  if (fixups) *fixups = result;
  return true;
}

std::optional<FileNameHit> FindFileName(ByteSpan record, std::uint8_t nameSpace) {
  NtfsAttributeWalker walker(record);
  while (auto a = walker.Next()) {
    if (a->type != kNtfsAttrFileName || a->nonResident || !a->valueValid) continue;
    const auto fn = ParseFileName(a->value);
    if (!fn || fn->nameSpace != nameSpace) continue;
    return FileNameHit{.name = fn->name,
                       .parent = fn->parentRecord,
                       .modified = NtfsTimeToLocalFat(fn->modificationTime),
                       .creationTime = fn->creationTime,
                       .realSize = fn->realSize,
                       .nameSpace = fn->nameSpace};
  }
  return std::nullopt;
}

std::optional<FileNameHit> FindFileName(SectorReader& reader, std::uint64_t recordSector,
                                        std::uint8_t nameSpace, std::uint32_t recordSectors) {
  if (recordSectors == 0) return std::nullopt;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(recordSectors) * kSectorSize);
  if (!reader.ReadSectors(recordSectors, recordSector, record) || !IsNtfsFileRecord(record))
    return std::nullopt;
  ApplyFixups(record);
  return FindFileName(ByteSpan(record), nameSpace);
}

bool ReadNonResidentValue(SectorReader& reader, const VolumeParams& params,
                          const NtfsAttribute& attribute, std::size_t maxBytes,
                          std::vector<std::uint8_t>& value) {
  value.clear();
  if (!attribute.nonResident || params.SPC == 0) return false;
  std::vector<NtfsRun> runs;
  if (DecodeRunList(attribute.mappingPairs, 0, runs) != RunListResult::Complete) return false;
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(attribute.dataSize, maxBytes));
  const std::uint64_t clusterBytes = std::uint64_t{params.SPC} * kSectorSize;
  std::vector<std::uint8_t> buffer;
  for (const NtfsRun& run : runs) {
    if (value.size() >= wanted) break;
    const std::uint64_t left = wanted - value.size();
    std::uint64_t runBytes = 0;
    if (__builtin_mul_overflow(run.length, clusterBytes, &runBytes)) return false;
    const std::size_t take = static_cast<std::size_t>(std::min(left, runBytes));
    if (run.sparse) {
      value.insert(value.end(), take, 0);
      continue;
    }
    std::uint64_t sector = 0;
    if (!ClusterToSector(params, run.lcn, sector)) return false;
    const auto sectors = static_cast<std::uint32_t>((take + kSectorSize - 1) / kSectorSize);
    buffer.assign(std::size_t{sectors} * kSectorSize, 0);
    if (!reader.ReadSectors(sectors, sector, buffer)) return false;
    value.insert(value.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(take));
  }
  value.resize(wanted, 0);
  return true;
}

namespace {

// What one base record contributes to the found entries.
struct RecordFacts {
  std::optional<FileNameHit> name;
  std::optional<std::uint64_t> dataSize;
};

RecordFacts GatherFacts(SectorReader& reader, const VolumeParams& params, const MftRunList& list,
                        std::uint64_t number, ByteSpan record) {
  RecordFacts facts;
  std::vector<ByteSpan> records{record};
  facts.name = BestName(records);
  facts.dataSize = RecordDataSize(record);
  const bool needName = !facts.name || !IsLongName(facts.name->nameSpace);
  if (!needName && facts.dataSize) return facts;

  // Names and the data's first segment may live in extension records named by the list; only
  // the records that hold those attributes are read.
  std::set<std::uint64_t> wanted;
  for (const auto& entry : AttributeListOf(reader, params, record)) {
    if (entry.recordNumber == number || wanted.size() >= kMaxExtensionRecords) continue;
    if ((needName && entry.type == kNtfsAttrFileName) ||
        (!facts.dataSize && entry.type == kNtfsAttrData && entry.name.empty() &&
         entry.startVcn == 0))
      wanted.insert(entry.recordNumber);
  }
  if (wanted.empty()) return facts;
  std::vector<std::vector<std::uint8_t>> extensions;
  for (const std::uint64_t extension : wanted) {
    std::vector<std::uint8_t> bytes;
    if (ReadExtension(reader, list, extension, number, bytes))
      extensions.push_back(std::move(bytes));
  }
  for (const auto& bytes : extensions) {
    records.emplace_back(bytes);
    if (!facts.dataSize) facts.dataSize = RecordDataSize(bytes);
  }
  if (needName)
    if (auto better = BestName(records)) facts.name = std::move(better);
  return facts;
}

}  // namespace

MftScanResult ScanMft(SectorReader& reader, VolumeState& volume, EntrySink& sink,
                      const MftScanOptions& options) {
  MftScanResult result;
  if (!reader.HasSharedHandle() && !reader.OpenSharedHandle()) return result;
  MftRunList list;
  if (!ReadMftRunList(reader, volume.params, list, options.trace)) return result;
  result.runListRead = true;
  result.totalSectors = list.TotalSectors();
  ScanObserver* observer = options.observer;
  if (observer) {
    observer->Status(
        Format("sectors  of  total %llu", static_cast<unsigned long long>(result.totalSectors)));
    observer->Progress(0, 0, result.totalSectors);
  }

  const std::uint32_t recordSectors = list.recordSectors;
  const std::size_t recordBytes = std::size_t{recordSectors} * kSectorSize;
  const std::uint64_t count = list.RecordCount();
  std::vector<std::uint8_t> block;
  std::uint64_t blockFirst = 0;
  std::uint64_t blockRecords = 0;
  std::uint64_t singlyUntil = 0;
  std::vector<std::uint8_t> record;
  std::uint64_t position = 0;

  for (std::uint64_t number = 0; number < count; ++number) {
    position = number * recordSectors;
    if (options.stop.stop_requested() || !reader.HasSharedHandle()) {
      result.stopped = true;
      break;
    }
    if (observer && options.progressEvery && number % options.progressEvery == 0)
      observer->Progress(position, 0, result.totalSectors);

    // Records are read in blocks within a run; a record outside the block (a failed block
    // read, a record across two runs) is read on its own.
    if ((number < blockFirst || number >= blockFirst + blockRecords) && number >= singlyUntil) {
      blockRecords = 0;
      std::size_t run = 0;
      const std::uint64_t offset = number * recordSectors;
      if (const auto sector = SectorAt(list, offset, &run)) {
        const std::uint64_t left = list.runs[run].sectors - (offset - list.firstSectorOffset[run]);
        const std::uint64_t records = std::min(kRecordsPerBlock, left / recordSectors);
        block.assign(static_cast<std::size_t>(records) * recordBytes, 0);
        if (records > 0 && reader.ReadSectors(static_cast<std::uint32_t>(records * recordSectors),
                                              *sector, block)) {
          blockFirst = number;
          blockRecords = records;
        } else {
          singlyUntil = number + records;  // a bad area is not read again in blocks
        }
      }
    }
    FixupResult fixups = FixupResult::Applied;
    if (number >= blockFirst && number < blockFirst + blockRecords) {
      const auto from =
          block.begin() + static_cast<std::ptrdiff_t>((number - blockFirst) * recordBytes);
      record.assign(from, from + static_cast<std::ptrdiff_t>(recordBytes));
      if (!IsNtfsFileRecord(record)) {
        ++result.recordsSkipped;
        continue;
      }
      fixups = ApplyFixups(record);
    } else if (!ReadMftRecord(reader, list, number, record, &fixups)) {
      ++result.recordsSkipped;
      continue;
    }
    // A record whose fix-ups do not match is still read: a deleted record is often all that is
    // left of a file, and at worst two bytes per sector are wrong.
    if (fixups != FixupResult::Applied) ++result.badFixups;
    const auto header = ParseRecordHeader(record);
    if (!header) {
      ++result.recordsSkipped;
      continue;
    }
    ++result.recordsRead;
    if (header->IsExtension()) continue;  // part of its base record's file

    const RecordFacts facts = GatherFacts(reader, volume.params, list, number, record);
    const std::u16string name = facts.name ? facts.name->name : std::u16string();
    const std::uint64_t parent = facts.name ? facts.name->parent : 0;
    // The date shown is the last write time of the file's contents, as for FAT entries; the
    // standard information holds the one the system keeps current.
    FatDateTime stamp = facts.name ? facts.name->modified : FatDateTime{};
    std::uint64_t modified = 0;
    std::uint8_t attributes = 0;
    NtfsAttributeWalker walker(record);
    while (auto a = walker.Next()) {
      if (a->type != kNtfsAttrStandardInformation || a->nonResident || !a->valueValid) continue;
      if (const auto si = ParseStandardInformation(a->value)) {
        if (si->modificationTime) stamp = NtfsTimeToLocalFat(modified = si->modificationTime);
        attributes = static_cast<std::uint8_t>(si->fileAttributes);
      }
      break;
    }
    const std::uint64_t sector = RecordSector(list, number).value_or(0);
    const bool deleted = !header->InUse();

    if (number == kMftMirrRecord && name == u"$MFTMirr") {
      std::uint64_t mirrorSize = facts.dataSize.value_or(0);
      TraceText(options.trace,
                Format("mirr size :: %llu", static_cast<unsigned long long>(mirrorSize)));
      if (mirrorSize == 0 && facts.name) {
        mirrorSize = facts.name->realSize;
        TraceText(options.trace,
                  Format("2 mirr size :: %llu", static_cast<unsigned long long>(mirrorSize)));
      }
      CorrectSpcFromMftMirr(volume, mirrorSize, options.trace);
    }

    if (header->IsDirectory()) {
      if (options.counters) ++options.counters->foldersFound;
      if (name == u".") continue;
      sink.Folder(EntryRecord{.name = name,
                              .sector = sector,
                              .self = number,
                              .parent = parent,
                              .date = stamp.date,
                              .time = stamp.time,
                              .attr = attributes,
                              .deleted = deleted});
    } else {
      if (options.counters) ++options.counters->filesFound;
      sink.File(FileRecord{.name = name,
                           .key = parent,
                           .sector = sector,
                           .size = facts.dataSize.value_or(facts.name ? facts.name->realSize : 0),
                           .date = stamp.date,
                           .time = stamp.time,
                           .ntfsTime = facts.name ? facts.name->creationTime : 0,
                           .ntfsModified = modified,
                           .deleted = deleted,
                           .attributes = attributes,
                           .mftRecord = number});
    }
  }
  if (observer)
    observer->Progress(result.stopped ? position : result.totalSectors, 0, result.totalSectors);
  return result;
}

NtfsDataStream CollectDataStream(SectorReader& reader, const VolumeParams& params, ByteSpan record,
                                 const NtfsRecordReader& readRecord) {
  NtfsDataStream stream;
  auto collect = [&](ByteSpan bytes) {
    for (const NtfsAttribute& a : ListAttributes(bytes)) {
      if (a.type != kNtfsAttrData || a.nameLength != 0) continue;
      if (!a.nonResident) {
        if (!stream.first) stream.first = a;
        continue;
      }
      if (a.startVcn == 0) stream.first = a;
      std::vector<NtfsRun> runs;
      DecodeRunList(a.mappingPairs, a.startVcn, runs);
      stream.segments.push_back(std::move(runs));
    }
  };
  collect(record);
  if (!readRecord) return stream;
  for (const NtfsAttribute& a : ListAttributes(record)) {
    if (a.type != kNtfsAttrAttributeList) continue;
    // A long attribute list lives in clusters of its own.
    std::vector<std::uint8_t> listBytes;
    if (a.nonResident &&
        !ReadNonResidentValue(reader, params, a, kMaxAttributeListBytes, listBytes))
      continue;
    if (!a.nonResident && !a.valueValid) continue;
    const ByteSpan listValue = a.nonResident ? ByteSpan(listBytes) : a.value;
    std::vector<std::uint64_t> seen;
    for (const NtfsAttributeListEntry& e : ParseAttributeList(listValue)) {
      if (e.type != kNtfsAttrData || !e.name.empty()) continue;
      if (std::find(seen.begin(), seen.end(), e.recordNumber) != seen.end()) continue;
      seen.push_back(e.recordNumber);
      std::vector<std::uint8_t> bytes;
      if (!readRecord(e.recordNumber, bytes)) continue;
      const auto header = ParseRecordHeader(bytes);
      if (!header || !header->IsExtension()) continue;  // the base record, collected above
      // The record's bytes move into the stream first: `first` may point into them.
      stream.extensions.push_back(std::move(bytes));
      collect(stream.extensions.back());
    }
  }
  return stream;
}

}  // namespace orvanta
