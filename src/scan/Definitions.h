#pragma once
// Signature definitions for the carving searches: the six text files of six-line records that lie
// beside the program, the records they become in memory, and the lookup of a record by its
// (offset, first byte) pair.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"

namespace orvanta {

enum class CarveMode { Photo, Video, Signature };

// "Photo", "Video", "Signature": the mode text used in folder names and pass texts.
std::string_view CarveModeText(CarveMode mode);

// The two definition files of a mode: the General file (first pass) and the Advance file
// (Thorough pass). The "KVQ" prefix is a build setting; the files are text despite ".dll".
struct SignatureFileSet {
  std::string_view general;
  std::string_view advance;
};
SignatureFileSet SignatureFiles(CarveMode mode);

constexpr std::size_t kMaxHeaderBytes = 50;
// A header offset is a 1-based position inside one 512-byte sector.
constexpr std::int32_t kMinHeaderOffset = 1;
constexpr std::int32_t kMaxHeaderOffset = 512;
// Definition files come from outside the program: bound what one may make us hold.
constexpr std::uintmax_t kMaxDefinitionFileBytes = 1 << 20;
constexpr std::size_t kMaxDefinitionLineBytes = 4096;
constexpr std::size_t kMaxDefinitionRecords = 10000;

// One definition in memory.
struct FileType1 {
  std::int32_t offset = 0;     // 1 = the header starts at the sector's first byte
  std::int32_t firstByte = 0;  // == header[0]
  std::array<std::int32_t, kMaxHeaderBytes> header{};
  std::int32_t headerLength = 0;
  std::string extension;   // Photo ".jpg"; Video/Signature ".MP4" (first character kept)
  std::string maxSize;     // decimal text, read where used (MaxSizeBytes)
  std::string headerText;  // line 3, upper-cased
};

// The short type name: the extension without its first character.
std::string TypeLabel(const FileType1& type);
// maxSize as a number: decimal digits up to the first other character (saturating).
std::uint64_t MaxSizeBytes(const FileType1& type);

// A list of definitions and the distinct offsets of its records in order of first appearance.
struct TypeList {
  std::vector<FileType1> types;
  std::vector<std::int32_t> offsets;

  void Append(FileType1 type);
  void Clear() {
    types.clear();
    offsets.clear();
  }
  bool Empty() const { return types.empty() || offsets.empty(); }
};

// The next record after index `after` (or from the head when `after` is npos) whose offset and
// first byte equal the pair; npos when there is none. Records are visited in list order.
constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);
std::size_t NextMatchingRecord(const TypeList& list, std::size_t after, std::int32_t offset,
                               std::int32_t firstByte);

// The same lookup prepared once per pass: for each offset of the set (in set order) the records
// per first byte, in list order, so that a sector costs one byte look-up per offset.
class MatchIndex {
 public:
  explicit MatchIndex(const TypeList& list);
  struct OffsetBucket {
    std::int32_t offset;
    std::array<std::vector<std::uint32_t>, 256> byFirstByte;
  };
  std::span<const OffsetBucket> Buckets() const { return buckets_; }
  // True when record `index` has its header at byte `position` of `data` (no byte outside
  // `data` is read: a header that runs past the end does not match).
  bool Matches(std::size_t index, std::span<const std::uint8_t> data, std::size_t position) const;

 private:
  const TypeList& list_;
  std::vector<OffsetBucket> buckets_;
};

// Parsing of single values, exposed for tests.
std::string LineValue(std::string_view line);  // text after the last colon, trimmed
void ParseHeaderText(std::string_view value, FileType1& type);
std::int32_t ParseOffset(std::string_view value);

// The Photo search's lists, filled once at start-up.
struct PhotoDefinitions {
  TypeList general;  // GeneralTypes / GeneralOffsets
  TypeList advance;  // AdvanceTypes / AdvanceOffsets
};

// "Couldn't open source file: " + the system's description of the failure.
// Photo loader: appends the records of `path` to the list named by `listKind` ("General" or
// "Advance", compared exactly); any other kind parses the file and keeps nothing.
std::expected<void, Error> LoadDefinitionFile(const std::filesystem::path& path,
                                              std::string_view listKind, PhotoDefinitions& lists);

// The Video/Signature type list that the screen shows: one row per label, upper-cased, with the
// description of the first record that had it, checked when inserted.
struct TypeListRow {
  std::string label;  // ".MP4"-style labels lose their first character: "MP4"
  std::string description;
  bool checked = true;
};
class TypeListModel {
 public:
  std::vector<TypeListRow>& Rows() { return rows_; }
  const std::vector<TypeListRow>& Rows() const { return rows_; }
  // Exact, case-insensitive search; npos when absent.
  std::size_t Find(std::string_view label) const;
  void Sort();
  void CheckAll(bool checked);

 private:
  std::vector<TypeListRow> rows_;
};

// Fills the type list from the General then the Advance file of a Video or Signature search.
// A file that cannot be opened gives an error; the list keeps what was read.
std::vector<Error> FillTypeList(const std::filesystem::path& generalPath,
                                const std::filesystem::path& advancePath, TypeListModel& list);

// Loads into `pass` the records of `path` whose types are checked in `list`.
std::expected<void, Error> LoadCheckedTypes(const std::filesystem::path& path,
                                            const TypeListModel& list, TypeList& pass);

// Where the definition files lie: the executable's folder when it holds them (build tree), else
// the installed data folder.
std::filesystem::path DefinitionFolder();

// Start-up check: loads the Photo files into `photo` and checks that the files of every offered
// search can be opened. Returns the message of the first failure.
std::expected<void, Error> CheckDefinitionFiles(const std::filesystem::path& folder,
                                                std::span<const CarveMode> offered,
                                                PhotoDefinitions& photo);

}  // namespace orvanta
