#pragma once
// On-disk NTFS structures: file-record headers, update-sequence fix-ups, attributes and their
// contents ($STANDARD_INFORMATION, $ATTRIBUTE_LIST, $FILE_NAME, $DATA) and run lists. Every
// parser works on a span of bytes and checks each length and offset against it before use;
// nothing here reads the medium.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/Bytes.h"

namespace orvanta {

// The usual file-record size; records of other sizes are parsed the same way.
constexpr std::size_t kNtfsRecordBytes = 1024;
// Fix-ups protect the last two bytes of every 512-byte stride, whatever the sector size.
constexpr std::size_t kNtfsFixupStride = 512;

// Record flags (offset 22).
constexpr std::uint16_t kNtfsRecordInUse = 0x01;
constexpr std::uint16_t kNtfsRecordDirectory = 0x02;

// Attribute types used by the reader.
constexpr std::uint32_t kNtfsAttrStandardInformation = 0x10;
constexpr std::uint32_t kNtfsAttrAttributeList = 0x20;
constexpr std::uint32_t kNtfsAttrFileName = 0x30;
constexpr std::uint32_t kNtfsAttrData = 0x80;
constexpr std::uint32_t kNtfsAttrEnd = 0xFFFFFFFF;

// $FILE_NAME namespaces.
constexpr std::uint8_t kNtfsNamePosix = 0;
constexpr std::uint8_t kNtfsNameWin32 = 1;
constexpr std::uint8_t kNtfsNameDos = 2;
constexpr std::uint8_t kNtfsNameWin32AndDos = 3;
// The order in which namespaces are tried: long names (Win32, then POSIX, which is what Linux
// drivers write) first, the DOS 8.3 name only when no long name exists.
constexpr std::uint8_t kNtfsNamespaceOrder[] = {kNtfsNameWin32, kNtfsNameWin32AndDos,
                                                kNtfsNamePosix, kNtfsNameDos};

// MFT references carry a 48-bit record number and a 16-bit sequence number.
constexpr std::uint64_t kNtfsRecordNumberMask = 0x0000FFFFFFFFFFFFull;

// A run list longer than this is treated as damaged: even the most fragmented real files stay
// far below it, and it bounds the memory a hostile attribute list can make us spend.
constexpr std::size_t kNtfsMaxRuns = 1u << 20;
// Entries of one $ATTRIBUTE_LIST (each takes at least 32 bytes, so 256 KiB of list at most).
constexpr std::size_t kNtfsMaxAttributeListEntries = 8192;

struct NtfsRecordHeader {
  std::uint16_t usaOffset = 0;       // offset 4: update-sequence array
  std::uint16_t usaCount = 0;        // offset 6: entries, the sequence number included
  std::uint16_t sequence = 0;        // offset 16
  std::uint16_t firstAttribute = 0;  // offset 20
  std::uint16_t flags = 0;           // offset 22
  std::uint32_t bytesInUse = 0;      // offset 24
  std::uint32_t bytesAllocated = 0;  // offset 28
  std::uint64_t baseRecord = 0;      // offset 32: the base record number of an extension record
  std::uint64_t baseReference = 0;   // offset 32 as stored: 0 for a base record
  bool InUse() const { return flags & kNtfsRecordInUse; }
  // An extension record holds attributes of another record (which may be record 0, so the
  // sequence number in the reference tells it from a base record).
  bool IsExtension() const { return baseReference != 0; }
  bool IsDirectory() const { return flags & kNtfsRecordDirectory; }
};

// True when the bytes begin with "FILE".
bool IsNtfsFileRecord(ByteSpan record);
// The header of a "FILE" record; nullopt for anything else.
std::optional<NtfsRecordHeader> ParseRecordHeader(ByteSpan record);

enum class FixupResult {
  Applied,   // every protected stride matched its sequence number and was repaired
  Mismatch,  // repaired, but at least one stride did not carry the sequence number (torn write)
  Invalid,   // the update-sequence array does not lie inside the buffer: nothing was touched
  Stopped,   // the stop token was set part way
};

// Repairs the last two bytes of every 512-byte stride of a FILE or INDX record from its
// update-sequence array. Offset and count are checked against the buffer before any byte is
// written; strides beyond the buffer (a record read shorter than its on-disk size) are left.
FixupResult ApplyFixups(std::span<std::uint8_t> record, std::stop_token stop = {});

// One attribute of a record, with every span already bounded by the attribute and the record.
struct NtfsAttribute {
  std::size_t offset = 0;  // from the start of the record
  std::uint32_t type = 0;
  std::uint32_t length = 0;
  bool nonResident = false;
  std::uint8_t nameLength = 0;  // in UTF-16 units
  std::uint16_t flags = 0;
  std::uint16_t id = 0;
  std::u16string name;
  // Resident attributes: the value (empty when its offset or length is out of bounds).
  ByteSpan value;
  bool valueValid = false;
  // Non-resident attributes.
  std::uint64_t startVcn = 0;
  std::uint64_t lastVcn = 0;
  std::uint64_t allocatedSize = 0;
  std::uint64_t dataSize = 0;
  std::uint64_t initializedSize = 0;
  std::uint8_t compressionUnit = 0;  // log2 of the clusters per compression unit
  // The low byte of the flags names the compression method (LZNT1 = 1).
  bool Compressed() const { return nonResident && (flags & 0x00FF) != 0; }
  ByteSpan mappingPairs;  // the encoded run list, up to the attribute's end
};

// Walks the attributes of a record from its first-attribute offset. The walk ends at the end
// marker, at a zero type and length, or at the first attribute whose header or length does not
// fit the record; every step moves forward by at least a header, so the walk always ends.
class NtfsAttributeWalker {
 public:
  explicit NtfsAttributeWalker(ByteSpan record);
  NtfsAttributeWalker(ByteSpan record, std::size_t firstOffset);
  std::optional<NtfsAttribute> Next();
  // True when the walk ended at a proper end marker rather than at damaged bytes.
  bool EndedCleanly() const { return endedCleanly_; }

 private:
  ByteSpan record_;
  std::size_t offset_;
  bool done_ = false;
  bool endedCleanly_ = false;
};

// Every attribute of a record, in order.
std::vector<NtfsAttribute> ListAttributes(ByteSpan record);

struct NtfsStandardInformation {
  std::uint64_t creationTime = 0;
  std::uint64_t modificationTime = 0;
  std::uint64_t mftChangeTime = 0;
  std::uint64_t accessTime = 0;
  std::uint32_t fileAttributes = 0;
};
std::optional<NtfsStandardInformation> ParseStandardInformation(ByteSpan value);

struct NtfsFileName {
  std::uint64_t parentRecord = 0;  // record number of the parent folder (48 bits)
  std::uint16_t parentSequence = 0;
  std::uint64_t creationTime = 0;  // content offset 8
  std::uint64_t modificationTime = 0;
  std::uint64_t mftChangeTime = 0;
  std::uint64_t accessTime = 0;
  std::uint64_t allocatedSize = 0;
  std::uint64_t realSize = 0;
  std::uint32_t flags = 0;
  std::uint8_t nameSpace = 0;
  std::u16string name;
};
// nullopt when the value is too short for its header or its name.
std::optional<NtfsFileName> ParseFileName(ByteSpan value);

struct NtfsAttributeListEntry {
  std::uint32_t type = 0;
  std::uint16_t length = 0;
  std::uint64_t startVcn = 0;
  std::uint64_t recordNumber = 0;  // the record holding the attribute (48 bits)
  std::uint16_t sequence = 0;
  std::uint16_t attributeId = 0;
  std::u16string name;
};
// Entries of an $ATTRIBUTE_LIST value, up to the first damaged entry (at most `maxEntries`).
std::vector<NtfsAttributeListEntry> ParseAttributeList(
    ByteSpan value, std::size_t maxEntries = kNtfsMaxAttributeListEntries);

// One run of a non-resident attribute. A sparse run has no clusters on the volume and reads as
// zeros.
struct NtfsRun {
  std::uint64_t vcn = 0;     // first virtual cluster of the run within the attribute
  std::uint64_t lcn = 0;     // first cluster on the volume (0 for sparse runs)
  std::uint64_t length = 0;  // clusters
  bool sparse = false;
  bool operator==(const NtfsRun&) const = default;
};

enum class RunListResult {
  Complete,   // ended at the terminating zero byte
  Truncated,  // ran out of bytes before the terminator; the runs decoded so far are kept
  Malformed,  // a field wider than 8 bytes, a zero length, a negative or overflowing cluster
  TooMany,    // more runs than allowed
};

// Decodes mapping pairs into runs, appending to `runs`. Each run's offset is a signed delta
// from the previous run's first cluster (the first from cluster 0); a run without an offset
// field is sparse and does not move the base.
RunListResult DecodeRunList(ByteSpan mappingPairs, std::uint64_t startVcn,
                            std::vector<NtfsRun>& runs, std::size_t maxRuns = kNtfsMaxRuns);

// The run list of the non-resident attribute that begins at `attributeOffset` of a record. False
// when the offset does not hold a non-resident attribute that fits the record, or when the run
// list is malformed; the runs decoded before a fault stay in `runs`.
bool ParseDataRuns(ByteSpan record, std::size_t attributeOffset, std::vector<NtfsRun>& runs);

enum class DataAttributeKind { None = 0, Resident = 1, NonResident = 2 };
struct DataAttributeLocation {
  DataAttributeKind kind = DataAttributeKind::None;
  std::size_t offset = 0;
};
// The first unnamed $DATA attribute of a record (named streams are skipped).
DataAttributeLocation FindDataAttribute(ByteSpan record);

// Size of the unnamed $DATA stream from a record's own attributes: the data size of a
// non-resident first segment (start VCN 0), or the length of a resident value. nullopt when the
// record holds no unnamed $DATA with that information.
std::optional<std::uint64_t> RecordDataSize(ByteSpan record);

// Merges run-list segments (one per attribute record, in any order) into one list sorted by VCN.
// Fails when segments overlap.
bool JoinRunSegments(std::vector<std::vector<NtfsRun>> segments, std::vector<NtfsRun>& joined);

// A FAT packed date and time.
struct FatDateTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  bool operator==(const FatDateTime&) const = default;
};
// NTFS times count 100-ns units since 1601-01-01 UTC.
inline constexpr std::uint64_t kNtfsTicksPerSecond = 10'000'000;

// An NTFS time as whole seconds since 1970-01-01 UTC.
constexpr std::int64_t NtfsTimeToUnixSeconds(std::uint64_t fileTime) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  return static_cast<std::int64_t>(fileTime / kNtfsTicksPerSecond) - kSecondsFrom1601To1970;
}

// Converts an NTFS time (100-ns units since 1601-01-01 UTC) to the local date and time in FAT
// packed form. Times outside what FAT can hold (before 1980, after 2107) give {0, 0}.
FatDateTime NtfsTimeToLocalFat(std::uint64_t fileTime);

}  // namespace orvanta
