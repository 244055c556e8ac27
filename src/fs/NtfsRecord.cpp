/*
 * Turns raw NTFS file-record bytes into typed values: the record header, the update-sequence
 * fix-ups, the chain of attribute headers, and the contents of $STANDARD_INFORMATION, $FILE_NAME
 * and $ATTRIBUTE_LIST. It also decodes compressed run lists and merges the run segments of several
 * records. Each parser checks sizes with Fits before reading, and damaged bytes give nullopt, an
 * early stop or an error code. Callers run ApplyFixups on a record before NtfsAttributeWalker or
 * the parsers see it, because fix-ups restore the last two bytes of each stride, and an attribute
 * may cover those bytes.
 */
#include "fs/NtfsRecord.h"

#include <algorithm>
#include <ctime>

namespace orvanta {
namespace {

// File-record header offsets.
constexpr std::size_t kUsaOffsetField = 4;
constexpr std::size_t kUsaCountField = 6;
constexpr std::size_t kSequenceField = 16;
// NtfsAttributeWalker's one-argument constructor starts the walk at the offset stored here.
constexpr std::size_t kFirstAttributeField = 20;
constexpr std::size_t kFlagsField = 22;
constexpr std::size_t kBytesInUseField = 24;
constexpr std::size_t kBytesAllocatedField = 28;
constexpr std::size_t kBaseRecordField = 32;
// The last field ParseRecordHeader reads is the base reference, at bytes 32 to 39, so a shorter
// buffer is rejected.
constexpr std::size_t kRecordHeaderBytes = 42;

// Attribute header offsets (common, resident, non-resident).
constexpr std::size_t kAttrLengthField = 4;
constexpr std::size_t kAttrNonResidentField = 8;
constexpr std::size_t kAttrNameLengthField = 9;
constexpr std::size_t kAttrNameOffsetField = 10;
constexpr std::size_t kAttrFlagsField = 12;
constexpr std::size_t kAttrIdField = 14;
constexpr std::size_t kAttrValueLengthField = 16;
constexpr std::size_t kAttrValueOffsetField = 20;
constexpr std::size_t kAttrStartVcnField = 16;
constexpr std::size_t kAttrLastVcnField = 24;
constexpr std::size_t kAttrRunsOffsetField = 32;
constexpr std::size_t kAttrCompressionUnitField = 34;
constexpr std::size_t kAttrAllocatedSizeField = 40;
constexpr std::size_t kAttrDataSizeField = 48;
constexpr std::size_t kAttrInitializedSizeField = 56;
// A resident header is 24 bytes, a non-resident one 64; nothing shorter is an attribute.
constexpr std::size_t kResidentHeaderBytes = 24;
constexpr std::size_t kNonResidentHeaderBytes = 64;

// $FILE_NAME content offsets.
constexpr std::size_t kFnNameLengthField = 64;
constexpr std::size_t kFnNamespaceField = 65;
constexpr std::size_t kFnNameField = 66;

// $STANDARD_INFORMATION: the four times and the attribute flags of the oldest (48-byte) form.
constexpr std::size_t kStandardInformationMinBytes = 48;

// $ATTRIBUTE_LIST entry offsets.
constexpr std::size_t kAlLengthField = 4;
constexpr std::size_t kAlNameLengthField = 6;
constexpr std::size_t kAlNameOffsetField = 7;
constexpr std::size_t kAlStartVcnField = 8;
constexpr std::size_t kAlReferenceField = 16;
constexpr std::size_t kAlIdField = 24;
// The attribute id at offset 24 is the last fixed field, so an entry has at least 26 bytes.
constexpr std::size_t kAlMinEntryBytes = 26;

// Returns an empty string unless every unit fits. A name that runs past its span gives no name
// rather than a cut-off one.
std::u16string ReadUtf16(ByteSpan bytes, std::size_t offset, std::size_t units) {
  std::u16string text;
  if (!Fits(bytes, offset, units * 2)) return text;
  text.reserve(units);
  for (std::size_t i = 0; i < units; ++i)
    text.push_back(static_cast<char16_t>(U16(bytes, offset + 2 * i)));
  return text;
}

// Parses the attribute header at `offset`; nullopt when the header or its length does not fit.
// `endMarker` is set when the bytes there end the attribute list.
std::optional<NtfsAttribute> ParseAttributeAt(ByteSpan record, std::size_t offset,
                                              bool& endMarker) {
  endMarker = false;
  if (!Fits(record, offset, 8)) return std::nullopt;
  const std::uint32_t type = U32(record, offset);
  const std::uint32_t length = U32(record, offset + kAttrLengthField);
  // A zero type with a zero length is taken as the unused, zeroed tail of a record. Setting
  // endMarker lets the walker tell a normal end from damage.
  if (type == kNtfsAttrEnd || (type == 0 && length == 0)) {
    endMarker = true;
    return std::nullopt;
  }
  // A length of at least 24 bytes means every parsed attribute moves the walk forward, and the
  // whole attribute must lie inside the record.
  if (length < kResidentHeaderBytes || !Fits(record, offset, length)) return std::nullopt;
  const ByteSpan attr = record.subspan(offset, length);

  NtfsAttribute a;
  a.offset = offset;
  a.type = type;
  a.length = length;
  a.nonResident = U8(attr, kAttrNonResidentField) != 0;
  a.nameLength = U8(attr, kAttrNameLengthField);
  a.flags = U16(attr, kAttrFlagsField);
  a.id = U16(attr, kAttrIdField);
  // The name offset is relative to the attribute. A name that does not fit stays empty, but
  // nameLength keeps its value, so callers that test nameLength still treat the attribute as
  // named.
  if (a.nameLength > 0) a.name = ReadUtf16(attr, U16(attr, kAttrNameOffsetField), a.nameLength);

  if (!a.nonResident) {
    const std::uint32_t valueLength = U32(attr, kAttrValueLengthField);
    const std::uint16_t valueOffset = U16(attr, kAttrValueOffsetField);
    // A value offset inside the header, or a value running past the attribute, leaves valueValid
    // false and value empty.
    if (valueOffset >= kResidentHeaderBytes && Fits(attr, valueOffset, valueLength)) {
      a.value = attr.subspan(valueOffset, valueLength);
      a.valueValid = true;
    }
  } else if (length >= kNonResidentHeaderBytes) {
    a.startVcn = U64(attr, kAttrStartVcnField);
    a.lastVcn = U64(attr, kAttrLastVcnField);
    a.allocatedSize = U64(attr, kAttrAllocatedSizeField);
    a.dataSize = U64(attr, kAttrDataSizeField);
    a.initializedSize = U64(attr, kAttrInitializedSizeField);
    a.compressionUnit = U8(attr, kAttrCompressionUnitField);
    const std::uint16_t runsOffset = U16(attr, kAttrRunsOffsetField);
    // The mapping pairs run to the end of the attribute. DecodeRunList stops at the first zero
    // header byte, so trailing padding does no harm.
    if (runsOffset >= kNonResidentHeaderBytes && runsOffset <= length)
      a.mappingPairs = attr.subspan(runsOffset);
    // For a non-resident attribute, valueValid only means the header fields were read.
    // mappingPairs may still be empty.
    a.valueValid = true;
  }
  return a;
}

// Reads `width` bytes in little-endian order. A width of 0 gives 0.
std::uint64_t ReadUnsigned(ByteSpan bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value |= static_cast<std::uint64_t>(U8(bytes, offset + i)) << (8 * i);
  return value;
}

std::int64_t ReadSigned(ByteSpan bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = ReadUnsigned(bytes, offset, width);
  // Sign-extends from the top bit of the last byte read. For example, width 1 with 0xFF gives -1,
  // and width 2 with 0x00 0x80 gives -32768.
  if (width < 8 && (value >> (8 * width - 1)) & 1) value |= ~std::uint64_t{0} << (8 * width);
  return static_cast<std::int64_t>(value);
}

}  // namespace

bool IsNtfsFileRecord(ByteSpan record) {
  // Only the signature is checked, so sizes and fields still need ParseRecordHeader and the
  // walker.
  return HasText(record, 0, "FILE");
}

std::optional<NtfsRecordHeader> ParseRecordHeader(ByteSpan record) {
  if (!IsNtfsFileRecord(record) || record.size() < kRecordHeaderBytes) return std::nullopt;
  NtfsRecordHeader h;
  h.usaOffset = U16(record, kUsaOffsetField);
  h.usaCount = U16(record, kUsaCountField);
  h.sequence = U16(record, kSequenceField);
  h.firstAttribute = U16(record, kFirstAttributeField);
  h.flags = U16(record, kFlagsField);
  h.bytesInUse = U32(record, kBytesInUseField);
  h.bytesAllocated = U32(record, kBytesAllocatedField);
  h.baseReference = U64(record, kBaseRecordField);
  // The high 16 bits of the reference are the sequence number. They are masked off here, so
  // baseRecord can be compared with plain record numbers.
  h.baseRecord = h.baseReference & kNtfsRecordNumberMask;
  return h;
}

// Entry 0 of the update sequence array is the sequence number. With stride S, entry i holds the
// original bytes S*i-2 and S*i-1, which on disk should equal entry 0.
FixupResult ApplyFixups(std::span<std::uint8_t> record, std::stop_token stop) {
  const ByteSpan bytes(record.data(), record.size());
  const std::size_t usaOffset = U16(bytes, kUsaOffsetField);
  const std::size_t usaCount = U16(bytes, kUsaCountField);
  // The array lives in the header, before the first protected stride end; an array anywhere
  // else (or none at all) is damage, and nothing is written.
  if (usaCount == 0 || usaOffset < 8 || usaOffset + 2 * usaCount > kNtfsFixupStride - 2 ||
      !Fits(bytes, usaOffset, 2 * usaCount))
    return FixupResult::Invalid;
  const std::uint8_t usn0 = record[usaOffset];
  const std::uint8_t usn1 = record[usaOffset + 1];
  bool mismatch = false;
  // Starts at 1 because entry 0 is the value being checked for, not a saved pair.
  for (std::size_t i = 1; i < usaCount; ++i) {
    // On a stop request, the strides already handled stay restored and the rest do not.
    if (stop.stop_requested()) return FixupResult::Stopped;
    const std::size_t end = kNtfsFixupStride * i;
    // When fewer bytes were read than the array covers, the strides that were read are still
    // restored, and the result can still be Applied.
    if (end > record.size()) break;  // the rest of the record was not read
    if (record[end - 2] != usn0 || record[end - 1] != usn1) mismatch = true;
    // The saved bytes are written back even on a mismatch. The caller gets the best bytes
    // available, and Mismatch only reports the damage.
    record[end - 2] = record[usaOffset + 2 * i];
    record[end - 1] = record[usaOffset + 2 * i + 1];
  }
  return mismatch ? FixupResult::Mismatch : FixupResult::Applied;
}

NtfsAttributeWalker::NtfsAttributeWalker(ByteSpan record)
    : NtfsAttributeWalker(record, U16(record, kFirstAttributeField)) {}

NtfsAttributeWalker::NtfsAttributeWalker(ByteSpan record, std::size_t firstOffset)
    : record_(record), offset_(firstOffset) {}

std::optional<NtfsAttribute> NtfsAttributeWalker::Next() {
  if (done_) return std::nullopt;
  bool endMarker = false;
  auto attribute = ParseAttributeAt(record_, offset_, endMarker);
  if (!attribute) {
    done_ = true;
    // endedCleanly_ is true only when the walk reached an end marker. Running into damage leaves
    // it false.
    endedCleanly_ = endMarker;
    return std::nullopt;
  }
  // Each attribute's length is at least 24 bytes, so the offset always grows.
  offset_ += attribute->length;  // at least a resident header: the walk always advances
  return attribute;
}

std::vector<NtfsAttribute> ListAttributes(ByteSpan record) {
  std::vector<NtfsAttribute> list;
  NtfsAttributeWalker walker(record);
  while (auto a = walker.Next()) list.push_back(std::move(*a));
  return list;
}

std::optional<NtfsStandardInformation> ParseStandardInformation(ByteSpan value) {
  // Only the 48-byte form's fields are read, so longer versions parse the same way.
  if (value.size() < kStandardInformationMinBytes) return std::nullopt;
  NtfsStandardInformation si;
  si.creationTime = U64(value, 0);
  si.modificationTime = U64(value, 8);
  si.mftChangeTime = U64(value, 16);
  si.accessTime = U64(value, 24);
  si.fileAttributes = U32(value, 32);
  return si;
}

std::optional<NtfsFileName> ParseFileName(ByteSpan value) {
  // A value too short to reach the name, or whose name units overrun it, is rejected as a whole.
  if (value.size() < kFnNameField) return std::nullopt;
  const std::size_t units = U8(value, kFnNameLengthField);
  if (!Fits(value, kFnNameField, 2 * units)) return std::nullopt;
  NtfsFileName fn;
  const std::uint64_t parent = U64(value, 0);
  // The parent reference splits into a record number and a sequence number in the top 16 bits.
  fn.parentRecord = parent & kNtfsRecordNumberMask;
  fn.parentSequence = static_cast<std::uint16_t>(parent >> 48);
  fn.creationTime = U64(value, 8);
  fn.modificationTime = U64(value, 16);
  fn.mftChangeTime = U64(value, 24);
  fn.accessTime = U64(value, 32);
  fn.allocatedSize = U64(value, 40);
  fn.realSize = U64(value, 48);
  fn.flags = U32(value, 56);
  fn.nameSpace = U8(value, kFnNamespaceField);
  fn.name = ReadUtf16(value, kFnNameField, units);
  return fn;
}

std::vector<NtfsAttributeListEntry> ParseAttributeList(ByteSpan value, std::size_t maxEntries) {
  std::vector<NtfsAttributeListEntry> entries;
  std::size_t offset = 0;
  // Parsing stops when fewer than 26 bytes remain or maxEntries entries are collected. Entries
  // already parsed are kept.
  while (entries.size() < maxEntries && Fits(value, offset, kAlMinEntryBytes)) {
    const std::uint16_t length = U16(value, offset + kAlLengthField);
    // A length under 26 would misread the entry or stop the offset from advancing. The list is cut
    // at the first such entry.
    if (length < kAlMinEntryBytes || !Fits(value, offset, length)) break;
    const ByteSpan entry = value.subspan(offset, length);
    NtfsAttributeListEntry e;
    e.type = U32(entry, 0);
    e.length = length;
    e.startVcn = U64(entry, kAlStartVcnField);
    const std::uint64_t reference = U64(entry, kAlReferenceField);
    e.recordNumber = reference & kNtfsRecordNumberMask;
    e.sequence = static_cast<std::uint16_t>(reference >> 48);
    e.attributeId = U16(entry, kAlIdField);
    const std::size_t nameUnits = U8(entry, kAlNameLengthField);
    // The name offset is one byte, relative to the entry's start.
    if (nameUnits > 0) e.name = ReadUtf16(entry, U8(entry, kAlNameOffsetField), nameUnits);
    entries.push_back(std::move(e));
    offset += length;
  }
  return entries;
}

// Each pair starts with a header byte: the low nibble is the byte count of the run length, the
// high nibble that of the signed LCN delta from the previous run. For example, 0x21 0x10 0x00 0x01
// gives 16 clusters at LCN 256; a following 0x11 0x08 0xF0 gives 8 clusters at LCN 240. Runs
// decoded before an error stay in `runs`.
RunListResult DecodeRunList(ByteSpan pairs, std::uint64_t startVcn, std::vector<NtfsRun>& runs,
                            std::size_t maxRuns) {
  std::size_t pos = 0;
  std::int64_t base = 0;
  std::uint64_t vcn = startVcn;
  while (true) {
    // Bytes running out before a zero terminator is Truncated, not Malformed.
    if (pos >= pairs.size()) return RunListResult::Truncated;
    const std::uint8_t header = pairs[pos];
    if (header == 0) return RunListResult::Complete;
    const std::size_t lengthBytes = header & 0x0F;
    const std::size_t offsetBytes = header >> 4;
    if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8) return RunListResult::Malformed;
    if (!Fits(pairs, pos + 1, lengthBytes + offsetBytes)) return RunListResult::Truncated;
    const std::uint64_t length = ReadUnsigned(pairs, pos + 1, lengthBytes);
    if (length == 0 || length > static_cast<std::uint64_t>(INT64_MAX))
      return RunListResult::Malformed;
    NtfsRun run{.vcn = vcn, .length = length};
    // A run with no offset bytes is sparse and leaves the base LCN unchanged for the next delta.
    if (offsetBytes == 0) {
      run.sparse = true;
    } else {
      const std::int64_t delta = ReadSigned(pairs, pos + 1 + lengthBytes, offsetBytes);
      std::int64_t lcn = 0;
      // A delta that overflows, or that makes the LCN negative, ends decoding as Malformed.
      if (__builtin_add_overflow(base, delta, &lcn) || lcn < 0) return RunListResult::Malformed;
      base = lcn;
      run.lcn = static_cast<std::uint64_t>(lcn);
    }
    // Checked before the push, so `runs` never grows past maxRuns in this call.
    if (runs.size() >= maxRuns) return RunListResult::TooMany;
    if (__builtin_add_overflow(vcn, length, &vcn)) return RunListResult::Malformed;
    runs.push_back(run);
    pos += 1 + lengthBytes + offsetBytes;
  }
}

// Only a run list that ends with its terminator counts. A truncated one makes this return false,
// although the runs decoded so far stay in `runs`.
bool ParseDataRuns(ByteSpan record, std::size_t attributeOffset, std::vector<NtfsRun>& runs) {
  bool endMarker = false;
  const auto attribute = ParseAttributeAt(record, attributeOffset, endMarker);
  if (!attribute || !attribute->nonResident || attribute->mappingPairs.empty()) return false;
  return DecodeRunList(attribute->mappingPairs, attribute->startVcn, runs) ==
         RunListResult::Complete;
}

// Returns the first unnamed $DATA, or a default-constructed location when there is none.
DataAttributeLocation FindDataAttribute(ByteSpan record) {
  NtfsAttributeWalker walker(record);
  while (auto a = walker.Next()) {
    if (a->type != kNtfsAttrData || a->nameLength != 0) continue;
    return {a->nonResident ? DataAttributeKind::NonResident : DataAttributeKind::Resident,
            a->offset};
  }
  return {};
}

// A resident value gives its byte count. For non-resident data, only the segment starting at VCN 0
// gives the size, since later segments are skipped.
std::optional<std::uint64_t> RecordDataSize(ByteSpan record) {
  NtfsAttributeWalker walker(record);
  while (auto a = walker.Next()) {
    if (a->type != kNtfsAttrData || a->nameLength != 0 || !a->valueValid) continue;
    if (!a->nonResident) return a->value.size();
    if (a->startVcn == 0) return a->dataSize;
  }
  return std::nullopt;
}

// Segments are taken by value, so joining them does not change the caller's copy. The total is
// capped at kNtfsMaxRuns before any sorting.
bool JoinRunSegments(std::vector<std::vector<NtfsRun>> segments, std::vector<NtfsRun>& joined) {
  joined.clear();
  std::vector<NtfsRun> all;
  for (auto& segment : segments) {
    if (all.size() + segment.size() > kNtfsMaxRuns) return false;
    all.insert(all.end(), segment.begin(), segment.end());
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const NtfsRun& a, const NtfsRun& b) { return a.vcn < b.vcn; });
  std::uint64_t next = 0;
  for (const NtfsRun& run : all) {
    // After sorting by VCN, a run starting below the end of the previous one means two runs
    // overlap. The join is refused rather than picking one.
    if (run.vcn < next) return false;  // two segments claim the same clusters
    // A segment that could not be read leaves a hole: it reads as zeros so that everything
    // after it still lands at its own offset.
    if (run.vcn > next)
      joined.push_back({.vcn = next, .lcn = 0, .length = run.vcn - next, .sparse = true});
    // Gaps, including one before the first run, become sparse runs. For example, runs at VCN 0 of
    // length 10 and at VCN 15 of length 5 get a sparse run at VCN 10 of length 5 between them.
    joined.push_back(run);
    next = run.vcn + run.length;
  }
  return true;
}

FatDateTime NtfsTimeToLocalFat(std::uint64_t fileTime) {
  // A zero time gives an empty stamp, as do a failed conversion and a year outside the 7-bit FAT
  // range of 1980 to 2107.
  if (fileTime == 0) return {};
  const std::time_t t = static_cast<std::time_t>(NtfsTimeToUnixSeconds(fileTime));
  std::tm local{};
  if (!localtime_r(&t, &local)) return {};
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return {};
  const int seconds = std::min(local.tm_sec, 59);  // a leap second keeps the last FAT slot
  // FAT packs year-1980, month and day into bits 9, 5 and 0 of the date, and hour, minute and
  // seconds/2 into bits 11, 5 and 0 of the time. For example, 10:30:45 becomes (10<<11)|(30<<5)|22
  // = 21462.
  return {.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                             local.tm_mday),
          .time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                             (seconds / 2))};
}

}  // namespace orvanta
