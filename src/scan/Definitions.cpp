/*
 * Loads the text definition files that describe file types for carving. Each file is a run of
 * six-line records: label, maximum size, header bytes in hex, header offset, a line every loader
 * skips, and a description, each value taken after the line's last colon. DefinitionFolder picks
 * where the files lie, and CheckDefinitionFiles loads the Photo pair into its General and Advance
 * lists and checks that each offered mode's pair opens. FillTypeList builds the checkable label
 * list from a pair; LoadCheckedTypes then loads only checked types, and MatchIndex groups a list
 * by offset and first byte for Matches. File size, line length and record count are capped.
 */
#include "scan/Definitions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

#include "base/Text.h"
#include "platform/Files.h"

#ifndef ORVANTA_DATA_DIR
// Fallback folder used when the executable's folder lacks the files; a build can predefine it.
#define ORVANTA_DATA_DIR "/usr/share/orvanta"
#endif

namespace orvanta {
namespace {

constexpr std::string_view kOpenFailedText = "Couldn't open source file: ";
// LoadCheckedTypes uses it to skip the rest of an unwanted record.
constexpr int kLinesPerRecord = 6;

// ASCII only: every other byte, UTF-8 ones included, stays as it is, whatever the locale.
char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

// Texts of different lengths never compare equal; only ASCII letters ignore case.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperAscii(x) == UpperAscii(y);
         });
}

// An empty text stays empty.
std::string DropFirst(std::string_view text) {
  return text.empty() ? std::string() : std::string(text.substr(1));
}

// The file's lines without their line ends (LF or CR LF). A file larger than the cap is read up
// to the cap; a line longer than the cap keeps its first part, so that garbage cannot make us
// hold more than a bounded amount of text.
class LineReader {
 public:
  explicit LineReader(std::string content) : content_(std::move(content)) {}
  // The last line needs no line end, and a final LF ends the text without an extra empty line.
  bool Next(std::string& line) {
    if (pos_ >= content_.size()) return false;
    std::size_t end = content_.find('\n', pos_);
    if (end == std::string::npos) end = content_.size();
    std::string_view raw(content_.data() + pos_, end - pos_);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    line.assign(raw.substr(0, kMaxDefinitionLineBytes));
    // Steps past the LF; at the end pos_ passes the size and the next call returns false.
    pos_ = end + 1;
    return true;
  }
  // A record cut short by the end of the file is completed with empty lines.
  std::string NextOrEmpty() {
    std::string line;
    if (!Next(line)) line.clear();
    return line;
  }
  void Skip(int lines) {
    for (int i = 0; i < lines; ++i) NextOrEmpty();
  }

 private:
  std::string content_;
  std::size_t pos_ = 0;
};

std::expected<LineReader, Error> OpenDefinitionFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::unexpected(Error{.what = std::string(kOpenFailedText) + std::strerror(errno)});
  // Read no more than the file holds, and never more than the cap.
  in.seekg(0, std::ios::end);
  // tellg gives -1 when the size cannot be learned; then the cap is requested and gcount trims
  // content to what was read.
  const std::streamoff fileSize = in.tellg();
  in.seekg(0, std::ios::beg);
  const auto wanted = fileSize > 0 ? std::min<std::uintmax_t>(static_cast<std::uintmax_t>(fileSize),
                                                              kMaxDefinitionFileBytes)
                                   : kMaxDefinitionFileBytes;
  std::string content(static_cast<std::size_t>(wanted), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  return LineReader(std::move(content));
}

// Both bounds are inclusive.
bool OffsetAccepted(std::int32_t offset) {
  return offset >= kMinHeaderOffset && offset <= kMaxHeaderOffset;
}

// Lines 2 to 4 of a record, shared by the Photo loader and the checked-types loader.
void ParseBody(LineReader& reader, FileType1& type) {
  // Must follow reading the record's first line, as it consumes the next three.
  type.maxSize = LineValue(reader.NextOrEmpty());
  ParseHeaderText(LineValue(reader.NextOrEmpty()), type);
  type.offset = ParseOffset(LineValue(reader.NextOrEmpty()));
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;  // anything else counts as 0
}

}  // namespace

std::string_view CarveModeText(CarveMode mode) {
  switch (mode) {
    case CarveMode::Photo:
      return "Photo";
    case CarveMode::Video:
      return "Video";
    case CarveMode::Signature:
      return "Signature";
  }
  // Reached only for a value outside the three named modes, which falls back to Photo.
  return "Photo";
}

SignatureFileSet SignatureFiles(CarveMode mode) {
  switch (mode) {
    case CarveMode::Photo:
      return {"KVQExt2.dll", "KVQExt2Adv.dll"};
    case CarveMode::Video:
      return {"KVQVideo.dll", "KVQVideoAdv.dll"};
    case CarveMode::Signature:
      return {"KVQSig.dll", "KVQSigAdv.dll"};
  }
  // Same Photo fallback as CarveModeText.
  return {"KVQExt2.dll", "KVQExt2Adv.dll"};
}

std::string TypeLabel(const FileType1& type) {
  // LoadCheckedTypes stores the extension with its first character, so dropping it here gives the
  // label that is looked up in the type list.
  return DropFirst(type.extension);
}

// Reads leading decimal digits and stops at the first other character: "500KB" gives 500, empty or
// non-numeric text gives 0, and a value past the 64-bit range gives the largest value.
std::uint64_t MaxSizeBytes(const FileType1& type) {
  std::uint64_t value = 0;
  for (char c : type.maxSize) {
    if (c < '0' || c > '9') break;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::numeric_limits<std::uint64_t>::max();
    value = value * 10 + digit;
  }
  return value;
}

// Each distinct offset is kept once, in first-seen order, for MatchIndex; every type is kept,
// duplicates included.
void TypeList::Append(FileType1 type) {
  if (std::find(offsets.begin(), offsets.end(), type.offset) == offsets.end())
    offsets.push_back(type.offset);
  types.push_back(std::move(type));
}

// Linear search after index after; kNoRecord starts it at 0, and passing each result back walks
// all matches.
std::size_t NextMatchingRecord(const TypeList& list, std::size_t after, std::int32_t offset,
                               std::int32_t firstByte) {
  const std::size_t from = after == kNoRecord ? 0 : after + 1;
  for (std::size_t i = from; i < list.types.size(); ++i)
    if (list.types[i].offset == offset && list.types[i].firstByte == firstByte) return i;
  return kNoRecord;
}

// One bucket per distinct offset, in list.offsets order, mapping a first byte to positions in
// list.types. Types with no header bytes are left out, as they could never match.
MatchIndex::MatchIndex(const TypeList& list) : list_(list) {
  buckets_.reserve(list.offsets.size());
  for (std::int32_t offset : list.offsets) {
    OffsetBucket& bucket = buckets_.emplace_back();
    bucket.offset = offset;
    for (std::size_t i = 0; i < list.types.size(); ++i) {
      const FileType1& type = list.types[i];
      if (type.offset != offset || type.headerLength <= 0) continue;
      // The cast to uint8 keeps the index within 0 to 255.
      bucket.byFirstByte[static_cast<std::uint8_t>(type.firstByte)].push_back(
          static_cast<std::uint32_t>(i));
    }
  }
}

bool MatchIndex::Matches(std::size_t index, std::span<const std::uint8_t> data,
                         std::size_t position) const {
  const FileType1& type = list_.types[index];
  const auto length = static_cast<std::size_t>(type.headerLength);
  // position is checked before the subtraction so the unsigned difference cannot wrap; a header
  // running past the data never matches.
  if (length == 0 || position > data.size() || data.size() - position < length) return false;
  for (std::size_t k = 0; k < length; ++k)
    if (data[position + k] != type.header[k]) return false;
  return true;
}

std::string LineValue(std::string_view line) {
  // "Offset: 12" gives "12"; a line without a colon is trimmed whole, and a value holding a colon
  // keeps only what follows the last one.
  const std::size_t colon = line.rfind(':');
  return Trim(colon == std::string_view::npos ? line : line.substr(colon + 1));
}

void ParseHeaderText(std::string_view value, FileType1& type) {
  type.headerText = UpperAscii(value);
  type.headerLength = 0;
  type.header.fill(0);
  const std::string& text = type.headerText;
  // Headers longer than the record holds keep their first 50 bytes: still a long, specific prefix.
  for (std::size_t i = 0;
       i < text.size() && type.headerLength < static_cast<std::int32_t>(kMaxHeaderBytes); i += 2) {
    // Two hex digits make a byte and an odd last digit makes one of its own: "FFD8F" gives FF D8
    // 0F. Non-hex characters count as 0.
    int byte = HexDigitValue(text[i]);
    if (i + 1 < text.size()) byte = byte * 16 + HexDigitValue(text[i + 1]);
    type.header[static_cast<std::size_t>(type.headerLength++)] = byte;
  }
  type.firstByte = type.headerLength > 0 ? type.header[0] : 0;
}

std::int32_t ParseOffset(std::string_view value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  std::int64_t number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    number = number * 10 + (value[i] - '0');
    // Saturates at the int32 maximum; a negative value then becomes its negation, not the minimum.
    if (number > std::numeric_limits<std::int32_t>::max()) {
      number =
          std::numeric_limits<std::int32_t>::max();  // saturate; such offsets are refused anyway
      break;
    }
  }
  // Digits stop at the first other character; an empty value gives 0.
  return static_cast<std::int32_t>(negative ? -number : number);
}

std::expected<void, Error> LoadDefinitionFile(const std::filesystem::path& path,
                                              std::string_view listKind, PhotoDefinitions& lists) {
  auto reader = OpenDefinitionFile(path);
  if (!reader) return std::unexpected(reader.error());
  // Any other listKind still parses every record but keeps none, and returns success.
  TypeList* target = listKind == "General"   ? &lists.general
                     : listKind == "Advance" ? &lists.advance
                                             : nullptr;
  std::string line1;
  for (std::size_t records = 0; records < kMaxDefinitionRecords && reader->Next(line1); ++records) {
    FileType1 type;
    type.extension = DropFirst(LineValue(line1));
    ParseBody(*reader, type);
    // Skips the record's fifth and sixth lines.
    reader->Skip(2);
    // A header placed before the sector or beyond it can never be compared: the record is left out.
    if (target && OffsetAccepted(type.offset)) target->Append(std::move(type));
  }
  return {};
}

// Linear and ASCII case-insensitive; kNoRecord when absent.
std::size_t TypeListModel::Find(std::string_view label) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (EqualNoCase(rows_[i].label, label)) return i;
  return kNoRecord;
}

void TypeListModel::Sort() {
  // Stable and byte-wise, so rows with equal labels keep their order.
  std::stable_sort(rows_.begin(), rows_.end(),
                   [](const TypeListRow& a, const TypeListRow& b) { return a.label < b.label; });
}

void TypeListModel::CheckAll(bool checked) {
  for (TypeListRow& row : rows_) row.checked = checked;
}

std::vector<Error> FillTypeList(const std::filesystem::path& generalPath,
                                const std::filesystem::path& advancePath, TypeListModel& list) {
  std::vector<Error> errors;
  // A file that cannot be opened adds its error and the other is still read; a label already
  // listed, in either file, keeps its first row.
  for (const auto& path : {generalPath, advancePath}) {
    auto reader = OpenDefinitionFile(path);
    if (!reader) {
      errors.push_back(reader.error());
      continue;
    }
    std::string line1;
    for (std::size_t records = 0; records < kMaxDefinitionRecords && reader->Next(line1);
         ++records) {
      const std::size_t colon = line1.rfind(':');
      const std::string_view afterColon = colon == std::string::npos
                                              ? std::string_view(line1)
                                              : std::string_view(line1).substr(colon + 1);
      // Text after the last colon, first character dropped, then trimmed.
      const std::string label = Trim(DropFirst(afterColon));
      const bool insert = !label.empty() && list.Find(label) == kNoRecord;
      // Lines two to five are skipped and line six gives the description, so each record takes six
      // lines even when nothing is inserted.
      reader->Skip(4);
      const std::string description = LineValue(reader->NextOrEmpty());
      if (insert) list.Rows().push_back({UpperAscii(label), description, true});
    }
  }
  return errors;
}

std::expected<void, Error> LoadCheckedTypes(const std::filesystem::path& path,
                                            const TypeListModel& list, TypeList& pass) {
  auto reader = OpenDefinitionFile(path);
  if (!reader) return std::unexpected(reader.error());
  std::string line1;
  for (std::size_t records = 0; records < kMaxDefinitionRecords && reader->Next(line1); ++records) {
    FileType1 type;
    // The whole line is upper-cased, and the extension keeps its first character for TypeLabel to
    // drop.
    type.extension = LineValue(UpperAscii(line1));
    const std::size_t row = list.Find(TypeLabel(type));
    // A type not in the list, or unchecked, skips its remaining five lines.
    if (row == kNoRecord || !list.Rows()[row].checked) {
      reader->Skip(kLinesPerRecord - 1);
      continue;
    }
    ParseBody(*reader, type);
    reader->Skip(2);
    if (OffsetAccepted(type.offset)) pass.Append(std::move(type));
  }
  return {};
}

std::filesystem::path DefinitionFolder() {
  // With an error_code, exists reports failure as false rather than throwing.
  std::error_code ec;
  const auto folder = platform::ExecutableFolder();
  // The executable's folder is used only if it holds the Photo general file.
  if (!folder.empty() &&
      std::filesystem::exists(folder / SignatureFiles(CarveMode::Photo).general, ec))
    return folder;
  return ORVANTA_DATA_DIR;
}

std::expected<void, Error> CheckDefinitionFiles(const std::filesystem::path& folder,
                                                std::span<const CarveMode> offered,
                                                PhotoDefinitions& photo) {
  const auto canOpen = [&](std::string_view name) -> std::expected<void, Error> {
    auto reader = OpenDefinitionFile(folder / name);
    if (!reader) return std::unexpected(reader.error());
    return {};
  };
  // Modes go in this fixed order, and only when offered; the first error is returned.
  for (CarveMode mode : {CarveMode::Photo, CarveMode::Video, CarveMode::Signature}) {
    if (std::find(offered.begin(), offered.end(), mode) == offered.end()) continue;
    const SignatureFileSet files = SignatureFiles(mode);
    if (mode == CarveMode::Photo) {
      // Photo's pair is loaded into photo, then both files are opened again by canOpen.
      if (auto r = LoadDefinitionFile(folder / files.general, "General", photo); !r) return r;
      if (auto r = LoadDefinitionFile(folder / files.advance, "Advance", photo); !r) return r;
    }
    if (auto r = canOpen(files.general); !r) return r;
    if (auto r = canOpen(files.advance); !r) return r;
  }
  return {};
}

}  // namespace orvanta
