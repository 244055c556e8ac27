/*
 * Builds in-memory NTFS FILE records for tests. The constructor writes the record header, and
 * Resident and NonResident append attributes at a running offset through the private Begin. Finish
 * or Plain then closes the attribute list with the end marker and sets the bytes in use. Finish
 * also returns a copy with the update-sequence protection applied, while the builder's own bytes
 * stay unprotected. Free helpers build $FILE_NAME, $STANDARD_INFORMATION and $ATTRIBUTE_LIST
 * values, and NTFS timestamps, to feed into resident attributes. Writes into bytes_ go through
 * at(), so anything past the record's size throws std::out_of_range.
 */
#pragma once
// Hand-built NTFS file records for tests: attributes are appended one after another and the
// update-sequence protection is applied the way the file system writes a record to disk.
#include <cstdint>
#include <string>
#include <vector>

#include "fs/NtfsRecord.h"

namespace orvanta::test {

class NtfsRecordBuilder {
 public:
  static constexpr std::size_t kUsaOffset = 48;
  static constexpr std::uint16_t kUsn = 0x0A0B;

  explicit NtfsRecordBuilder(std::uint16_t flags = kNtfsRecordInUse,
                             std::size_t size = kNtfsRecordBytes)
      : bytes_(size, 0) {
    Text(0, "FILE");
    Put16(4, kUsaOffset);
    // One update-sequence entry for the sequence number, plus one per stride-sized sector; for
    // example, 1024 bytes over a 512-byte stride gives 3. The array starts at 48 and the first
    // attribute at 56, so it fits only while it holds at most four entries.
    Put16(6, static_cast<std::uint16_t>(size / kNtfsFixupStride + 1));
    Put16(16, 1);  // sequence
    Put16(20, kFirstAttribute);
    Put16(22, flags);
    Put32(28, static_cast<std::uint32_t>(size));
    // The first array slot holds the sequence number that Finish stamps into the end of each
    // sector.
    Put16(kUsaOffset, kUsn);
  }

  NtfsRecordBuilder& Base(std::uint64_t baseRecord) {
    // The low 48 bits are the base record number and the top 16 its sequence, set to 1 to match
    // the sequence written at offset 16.
    Put64(32, baseRecord | (std::uint64_t{1} << 48));
    return *this;
  }

  // A resident attribute; returns its offset.
  std::size_t Resident(std::uint32_t type, const std::vector<std::uint8_t>& value,
                       std::u16string name = {}) {
    const std::size_t nameOffset = 24;
    // The UTF-16 name sits at 24 and the value at the next 8-byte boundary; for example, a
    // 4-character name ends at 32, so a 10-byte value gives a length of Align8(42) = 48.
    const std::size_t valueOffset = Align8(nameOffset + 2 * name.size());
    const std::size_t length = Align8(valueOffset + value.size());
    const std::size_t at = Begin(type, length, false, name, nameOffset);
    Put32(at + 16, static_cast<std::uint32_t>(value.size()));
    Put16(at + 20, static_cast<std::uint16_t>(valueOffset));
    // bytes_ is zero-filled, so the padding up to the aligned length needs no writing.
    for (std::size_t i = 0; i < value.size(); ++i) bytes_.at(at + valueOffset + i) = value[i];
    return at;
  }

  // A non-resident attribute with the given mapping pairs; returns its offset.
  std::size_t NonResident(std::uint32_t type, const std::vector<std::uint8_t>& pairs,
                          std::uint64_t startVcn, std::uint64_t lastVcn, std::uint64_t dataSize,
                          std::u16string name = {}) {
    const std::size_t nameOffset = 64;
    const std::size_t runsOffset = Align8(nameOffset + 2 * name.size());
    // The extra byte is the zero terminator of the mapping pairs, which the zero-filled buffer
    // supplies without a write.
    const std::size_t length = Align8(runsOffset + pairs.size() + 1);
    const std::size_t at = Begin(type, length, true, name, nameOffset);
    Put64(at + 16, startVcn);
    Put64(at + 24, lastVcn);
    Put16(at + 32, static_cast<std::uint16_t>(runsOffset));
    // Allocated size assumes 4096-byte clusters, so VCNs 0..9 give 40960 bytes; data size and
    // initialised size both take dataSize.
    Put64(at + 40, (lastVcn + 1) * 4096);
    Put64(at + 48, dataSize);
    Put64(at + 56, dataSize);
    for (std::size_t i = 0; i < pairs.size(); ++i) bytes_.at(at + runsOffset + i) = pairs[i];
    return at;
  }

  // Writes the end marker and the update-sequence protection; returns the on-disk bytes.
  std::vector<std::uint8_t> Finish() {
    // The marker takes 4 bytes, but the in-use size at 24 counts 8 past next_; a record with no
    // room left for the marker throws here.
    Put32(next_, kNtfsAttrEnd);
    Put32(24, static_cast<std::uint32_t>(next_ + 8));
    // Protection is applied to a copy, so bytes_ stays in the plain form that Plain returns.
    std::vector<std::uint8_t> disk = bytes_;
    const std::size_t count = disk.size() / kNtfsFixupStride;
    // For each stride-sized sector i from 1, its last two bytes move into array slot i and are
    // replaced by the sequence number; with a 512-byte stride, bytes 510-511 go to 50-51.
    for (std::size_t i = 1; i <= count; ++i) {
      const std::size_t end = kNtfsFixupStride * i;
      disk[kUsaOffset + 2 * i] = disk[end - 2];
      disk[kUsaOffset + 2 * i + 1] = disk[end - 1];
      disk[end - 2] = static_cast<std::uint8_t>(kUsn);
      disk[end - 1] = static_cast<std::uint8_t>(kUsn >> 8);
    }
    return disk;
  }
  // The bytes as they are once fix-ups are applied (end marker written).
  std::vector<std::uint8_t> Plain() {
    Put32(next_, kNtfsAttrEnd);
    Put32(24, static_cast<std::uint32_t>(next_ + 8));
    return bytes_;
  }

  void Put16(std::size_t at, std::uint16_t v) {
    // Little-endian, one byte at a time.
    for (int i = 0; i < 2; ++i) bytes_.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void Put32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void Put64(std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void Text(std::size_t at, const char* text) {
    // Copies up to, but not including, the terminating zero.
    for (std::size_t i = 0; text[i]; ++i) bytes_.at(at + i) = static_cast<std::uint8_t>(text[i]);
  }
  // Mutable, so tests can alter the record after building it.
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  static constexpr std::size_t kFirstAttribute = 56;
  // Rounds up to a multiple of 8: 42 becomes 48, and 48 stays 48.
  static std::size_t Align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

  std::size_t Begin(std::uint32_t type, std::size_t length, bool nonResident,
                    const std::u16string& name, std::size_t nameOffset) {
    const std::size_t at = next_;
    Put32(at, type);
    Put32(at + 4, static_cast<std::uint32_t>(length));
    // Byte 8 is the non-resident flag and byte 9 the name length in UTF-16 units; the name goes at
    // nameOffset, which each caller places past its fixed header.
    bytes_.at(at + 8) = nonResident ? 1 : 0;
    bytes_.at(at + 9) = static_cast<std::uint8_t>(name.size());
    Put16(at + 10, static_cast<std::uint16_t>(nameOffset));
    // Attribute identifiers count up from 0 in the order the attributes are added.
    Put16(at + 14, id_++);
    for (std::size_t i = 0; i < name.size(); ++i) Put16(at + nameOffset + 2 * i, name[i]);
    // The next attribute starts straight after this one; both callers pass 8-aligned lengths, so
    // offsets stay 8-aligned from 56.
    next_ += length;
    return at;
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t next_ = kFirstAttribute;
  std::uint16_t id_ = 0;
};

inline void Le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  // Positions past the eighth byte get zero, which keeps the shift below 64 bits;
  // StandardInformationValue relies on this for its 12 zero bytes.
  for (int i = 0; i < bytes; ++i)
    out.push_back(i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0);
}

// A $FILE_NAME value.
inline std::vector<std::uint8_t> FileNameValue(std::u16string name, std::uint64_t parent,
                                               std::uint8_t nameSpace, std::uint64_t creation = 0,
                                               std::uint64_t modification = 0,
                                               std::uint64_t realSize = 0) {
  std::vector<std::uint8_t> v;
  // Parent reference with sequence 1 in its top 16 bits, as Base writes it.
  Le(v, parent | (std::uint64_t{1} << 48), 8);
  Le(v, creation, 8);
  Le(v, modification, 8);
  // The modification time is reused for the three later timestamps.
  Le(v, modification, 8);
  Le(v, modification, 8);
  // Allocated and real size both take realSize.
  Le(v, realSize, 8);  // allocated
  Le(v, realSize, 8);
  // Flags and reparse value, both zero, end the 64-byte fixed part; then come the name length in
  // characters, the namespace byte, and the UTF-16 name from offset 66.
  Le(v, 0, 4);
  Le(v, 0, 4);
  v.push_back(static_cast<std::uint8_t>(name.size()));
  v.push_back(nameSpace);
  for (char16_t c : name) Le(v, c, 2);
  return v;
}

// A $STANDARD_INFORMATION value with the given modification time.
inline std::vector<std::uint8_t> StandardInformationValue(std::uint64_t modification,
                                                          std::uint32_t attributes = 0x20) {
  std::vector<std::uint8_t> v;
  Le(v, modification, 8);
  Le(v, modification, 8);
  Le(v, modification, 8);
  Le(v, modification, 8);
  Le(v, attributes, 4);
  // Pads the value to 48 bytes: four 8-byte times, 4 bytes of attributes and 12 zero bytes.
  Le(v, 0, 12);
  return v;
}

// One $ATTRIBUTE_LIST entry.
inline void AttributeListEntry(std::vector<std::uint8_t>& list, std::uint32_t type,
                               std::uint64_t startVcn, std::uint64_t record,
                               std::u16string name = {}) {
  // 26 fixed bytes plus the name, rounded up to 8: no name gives 32, and a 4-character name gives
  // 34, rounded to 40.
  const std::size_t length = (26 + 2 * name.size() + 7) & ~std::size_t{7};
  const std::size_t at = list.size();
  Le(list, type, 4);
  Le(list, length, 2);
  list.push_back(static_cast<std::uint8_t>(name.size()));
  // The name follows the 26-byte fixed part, so its offset is always 26.
  list.push_back(26);
  Le(list, startVcn, 8);
  Le(list, record | (std::uint64_t{1} << 48), 8);
  Le(list, 0, 2);
  for (char16_t c : name) Le(list, c, 2);
  // Zero-pads the entry to its aligned length.
  list.resize(at + length, 0);
}

// NTFS time of a UTC calendar second given as seconds since 1970.
inline std::uint64_t NtfsTimeOfUnix(std::int64_t unixSeconds) {
  // 11'644'473'600 seconds separate 1601 from 1970, and NTFS counts in 100-nanosecond ticks; Unix
  // time 0 gives 116'444'736'000'000'000.
  return static_cast<std::uint64_t>(unixSeconds + 11'644'473'600) * 10'000'000;
}

}  // namespace orvanta::test
