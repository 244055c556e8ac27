#pragma once
// What the scanning log's reader and writer share: the texts and smallest sizes of its parts,
// the decimal cells of its lists, and the facts of a folder record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fs/FsKind.h"

namespace orvanta::log_fields {

inline constexpr std::u16string_view kLogicalSourceText = u"LOG";
inline constexpr std::u16string_view kPhysicalSourceText = u"PHY";
inline constexpr std::u16string_view kOldFamilyText = u"VTWIN7SR";
inline constexpr char16_t kFieldEnd = u'|';

// Smallest stored sizes, used to refuse counts that the rest of the file cannot hold.
inline constexpr std::uint64_t kEmptyTextBytes = 4;
inline constexpr std::uint64_t kMinNodeBytes = kEmptyTextBytes + 4 + 4 + 8 + 8 + 4;
inline constexpr std::uint64_t kMinLineBytes = 4;
inline constexpr std::uint64_t kFileRecordTexts = 7;
inline constexpr std::uint64_t kFileSystemRowTexts = 12;
inline constexpr std::uint64_t kPartitionRowTexts = 6;

// Counts are checked against the rest of the file; room is still made step by step beyond this,
// since a record in memory is larger than its smallest stored form.
inline constexpr std::uint64_t kMaxReserve = 1 << 16;

// NTFS and exFAT logs keep the file table (FAT folders are read again from the volume).
bool KeepsFileRecords(FsKind fs);

std::u16string Dec(std::uint64_t value);
std::optional<std::uint64_t> ParseDec(std::u16string_view text);
// The value of a decimal text; throws LogFormatError naming `what` when it is not one.
std::uint64_t NeedDec(std::u16string_view text, const char* what);
std::u16string CellText(const std::optional<std::uint64_t>& value);
std::optional<std::uint64_t> CellValue(std::u16string_view text);
bool Contains(std::u16string_view text, std::u16string_view part);
// Tree lines carry the depth and the item's text; the name itself travels in the record. A
// name may hold tabs, CR or LF (NTFS allows them), which would break the line structure, so
// control characters are replaced in the line only.
std::u16string LineText(std::u16string_view text);

// A folder's record after its tree line.
struct NodeFields {
  std::u16string name;
  std::uint32_t self = 0, parent = 0;
  std::uint64_t date = 0, time = 0;
  std::uint32_t deleted = 0;
  std::uint64_t Cluster0Start = 0, File_Count = 0;
};

}  // namespace orvanta::log_fields
