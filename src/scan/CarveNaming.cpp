/*
 * Names and opens the output files of a carving search. MakeCarveRoot builds destination/base
 * name/"<mode> Search", and MakeFreshCarveRoot reuses that folder only when it is empty, else
 * makes a numbered sibling. CarveNaming keeps one row per file type with a folder number and a
 * count of files in the current folder. PrepareCarvedFile picks the row, moves to the next
 * numbered folder when the current one is full, and tries numbered names until one opens. A
 * Build*Rows call sets up the rows and resets their folder counters before a pass; CarvedOutput
 * then owns the open descriptor.
 */
#include "scan/CarveNaming.h"

#include <algorithm>
#include <utility>

#include "base/Text.h"
#include "platform/Files.h"

namespace orvanta {
namespace {

// Names on the destination stay well below NAME_MAX (255 bytes) with prefix, number and suffix.
constexpr std::size_t kMaxLabelBytes = 100;
// Access-denied names are skipped; a destination that denies every name must still end.
constexpr int kMaxDeniedNames = 10000;
// Folders of earlier searches beside a carve root; a destination that holds this many is full.
constexpr int kMaxRunFolders = 10000;

// Only ASCII letters change; every other byte, including UTF-8 sequences, is kept as is.
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// An empty prefix matches any text.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Upper(text[i]) != Upper(prefix[i])) return false;
  return true;
}

// With equal sizes, a case-insensitive prefix match covers the whole string.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

std::string WithoutLeadingDot(std::string_view text) {
  return std::string(!text.empty() && text.front() == '.' ? text.substr(1) : text);
}

// The first folder of a type has no number: label "JPEG" with folderNumber 2 gives "JPEG_002".
std::string FolderNameOf(const CarveTypeRow& row) {
  const std::string base = SafeNamePart(row.label);
  return row.folderNumber == 0 ? base : Format("%s_%03u", base.c_str(), row.folderNumber);
}

}  // namespace

std::string ModeFolderName(CarveMode mode) {
  return std::string(CarveModeText(mode)) + " Search";
}

std::expected<std::filesystem::path, std::string> MakeCarveRoot(std::string_view destination,
                                                                CarveMode mode) {
  const std::filesystem::path dest(Trim(destination));
  std::error_code ec;
  // With an error code, is_directory returns false on any failure, so an unreadable destination
  // also gives kNoDestinationText.
  if (dest.empty() || !std::filesystem::is_directory(dest, ec))
    return std::unexpected(std::string(kNoDestinationText));
  const auto root = dest / kProgramBaseName / ModeFolderName(mode);
  // The creation error is not checked; the is_directory test below decides.
  std::filesystem::create_directories(root, ec);
  if (!std::filesystem::is_directory(root, ec))
    return std::unexpected(std::string(kOutputFailedText));
  return root;
}

std::expected<std::filesystem::path, std::string> MakeFreshCarveRoot(std::string_view destination,
                                                                     CarveMode mode) {
  auto root = MakeCarveRoot(destination, mode);
  if (!root) return root;
  std::error_code ec;
  // A failing is_empty sets ec and falls through to the numbered folders. create_directory returns
  // false without an error when the name exists, so a non-empty "Photo Search" leads to "Photo
  // Search (2)", then "(3)", and so on.
  if (std::filesystem::is_empty(*root, ec) && !ec) return root;
  for (int n = 2; n < kMaxRunFolders; ++n) {
    const std::filesystem::path candidate =
        root->parent_path() / (root->filename().string() + " (" + std::to_string(n) + ")");
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
    if (ec) return std::unexpected(std::string(kOutputFailedText));
  }
  return std::unexpected(std::string(kOutputFailedText));
}

// The label is cut to 100 bytes first; control bytes, DEL and the characters reserved in names
// become '-'.
std::string SafeNamePart(std::string_view label) {
  std::string out;
  for (char c : label.substr(0, kMaxLabelBytes)) {
    const auto u = static_cast<unsigned char>(c);
    const bool bad =
        u < 0x20 || u == 0x7F || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
    out += bad ? '-' : c;
  }
  if (out.empty() || out == "." || out == "..") out = "unnamed";
  return out;
}

int OpenOutputFile(const std::filesystem::path& path) {
  return platform::CreateOutputFile(Utf8OfPath(path), true);
}

// The other object's descriptor is left at -1, so its Close does nothing.
CarvedOutput& CarvedOutput::operator=(CarvedOutput&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    fileName_ = std::move(other.fileName_);
    path_ = std::move(other.path_);
    row_ = other.row_;
    size_ = other.size_;
    writeFailed_ = other.writeFailed_;
    writeError_ = other.writeError_;
  }
  return *this;
}

void CarvedOutput::Write(std::span<const std::uint8_t> bytes) {
  // After the first failure every later write is dropped, and writeError_ keeps the error for
  // OutOfSpace.
  if (fd_ < 0 || writeFailed_) return;
  if (const int error = platform::WriteWholly(fd_, bytes, &size_); error != 0) {
    writeFailed_ = true;
    writeError_ = error;
  }
}

bool CarvedOutput::OutOfSpace() const {
  return platform::IsOutOfSpace(writeError_);
}

void CarvedOutput::Close() {
  if (fd_ >= 0) {
    // A failing close also marks the output as failed.
    if (platform::CloseFile(fd_) != 0) writeFailed_ = true;
    fd_ = -1;
  }
}

// General types come before advanced ones; a type is left out when an existing row's label begins
// with its label, so with "JPEG" present, "JP" adds no row.
void CarveNaming::BuildPhotoRows(const PhotoDefinitions& definitions) {
  rows_.clear();
  for (const TypeList* list : {&definitions.general, &definitions.advance}) {
    for (const FileType1& type : list->types) {
      const std::string label = TypeLabel(type);
      const bool covered = std::any_of(rows_.begin(), rows_.end(), [&](const CarveTypeRow& row) {
        return StartsWithNoCase(row.label, label);
      });
      if (!covered) rows_.push_back({.label = label});
    }
  }
  ResetTypeRows();
}

void CarveNaming::BuildCheckedRows(const TypeListModel& list) {
  rows_.clear();
  for (const TypeListRow& row : list.Rows()) {
    if (!row.checked) continue;
    std::string label = row.label;
    for (char& c : label) c = Upper(c);
    rows_.push_back({.label = label});
  }
  ResetTypeRows();
}

// In Photo mode the file numbers restart for the pass; otherwise each row's fileCounter is left as
// it is.
void CarveNaming::ResetTypeRows() {
  for (CarveTypeRow& row : rows_) {
    row.inFolderCount = 0;
    row.folderNumber = 0;
    row.folderName = FolderNameOf(row);
  }
  if (mode_ == CarveMode::Photo) passFileCounter_ = 0;
}

// An unknown label gets a new row, so the index returned is always valid.
std::size_t CarveNaming::RowFor(const FileType1& record) {
  const std::string label = TypeLabel(record);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const bool hit = mode_ == CarveMode::Photo ? StartsWithNoCase(rows_[i].label, label)
                                               : EqualNoCase(rows_[i].label, label);
    if (hit) return i;
  }
  CarveTypeRow row{.label = label};
  row.folderName = FolderNameOf(row);
  rows_.push_back(std::move(row));
  return rows_.size() - 1;
}

std::expected<CarvedOutput, std::string> CarveNaming::PrepareCarvedFile(
    const FileType1& record, const std::filesystem::path& passFolder, bool thorough) {
  const std::size_t rowIndex = RowFor(record);
  CarveTypeRow& row = rows_[rowIndex];
  // With kFilesPerFolder files already in the folder, the next file opens folder folderNumber+1 as
  // its first file.
  if (row.inFolderCount + 1 > kFilesPerFolder) {
    row.inFolderCount = 1;
    ++row.folderNumber;
    row.folderName = FolderNameOf(row);
  } else {
    ++row.inFolderCount;
  }
  const auto folder = passFolder / row.folderName;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows up as a failing open

  const std::string suffix =
      row.folderNumber == 0 ? std::string() : Format("_%03u", row.folderNumber);
  const bool photo = mode_ == CarveMode::Photo;
  const std::string prefix = photo ? (thorough ? "THDR" : "GNDR") : SafeNamePart(row.label);
  const std::string extension =
      SafeNamePart(WithoutLeadingDot(photo ? record.extension : TypeLabel(record)));
  // In Photo mode all rows share one number sequence for the pass; otherwise each row numbers its
  // own files.
  std::uint64_t number = photo ? passFileCounter_ : row.fileCounter;

  // Each try takes the next number, giving names such as "GNDR00001_001.jpg". Only EACCES and
  // EPERM move on to the next number, for at most kMaxDeniedNames+1 tries; any other error stops
  // the loop.
  for (int denied = 0; denied <= kMaxDeniedNames; ++denied) {
    ++number;
    if (photo) passFileCounter_ = number;
    const std::string fileName =
        Format("%s%05llu%s.%s", prefix.c_str(), static_cast<unsigned long long>(number),
               suffix.c_str(), extension.c_str());
    const auto path = folder / fileName;
    // In Photo mode an existing file of the same name is removed before it is opened.
    if (photo) std::filesystem::remove(path, ec);
    const int fd = opener_(path);
    if (fd >= 0) {
      if (!photo) row.fileCounter = number;
      return CarvedOutput(fd, fileName, path, rowIndex);
    }
    if (fd != -EACCES && fd != -EPERM) break;
  }
  // The numbers that were tried stay used, so the next call starts after them.
  if (!photo) row.fileCounter = number;
  return std::unexpected(std::string(kOutputFailedText));
}

}  // namespace orvanta
