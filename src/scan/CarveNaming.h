#pragma once
// Where carved files go and what they are called: the carve root under the destination, the
// pass folders, the per-type folders with their 50000-file rollover, and the numbered names.
#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan/Definitions.h"

namespace orvanta {

// The program's base name, the first level under the destination. Both front ends use the same
// name so that the GUI and the command line write into one tree.
constexpr std::string_view kProgramBaseName = "orvanta";
constexpr std::uint64_t kFilesPerFolder = 50000;
constexpr std::string_view kGeneralPassFolder = "General";
constexpr std::string_view kThoroughPassFolder = "Omitted";
// With ends found from the format, files whose structure is broken go under this folder of the
// carve root (then the pass folder and the type folders as usual).
constexpr std::string_view kDamagedFolder = "Damaged";

constexpr std::string_view kOutputFailedText =
    "Unable to continue saving recovered data.\n\nEither Destination Drive is "
    "inaccessible.\n\nOR\n\n"
    "There is no free space available in drive to save recovered data.";
constexpr std::string_view kNoDestinationText =
    "Please specify the Destination path where the recovered data will be saved by clicking on "
    "'Browse' button.";

// "Photo Search", "Video Search", "Signature Search".
std::string ModeFolderName(CarveMode mode);

// DEST/orvanta/<mode> Search, both levels created; the destination itself must exist.
std::expected<std::filesystem::path, std::string> MakeCarveRoot(std::string_view destination,
                                                                CarveMode mode);
// The carve root of a new search: MakeCarveRoot's folder while it is empty. Files of an earlier
// search are never replaced: when that folder holds anything, the search writes into the first
// of "<mode> Search (2)", "(3)", ... beside it that did not exist (created).
std::expected<std::filesystem::path, std::string> MakeFreshCarveRoot(std::string_view destination,
                                                                     CarveMode mode);

// A type label as it may stand in a folder or file name: characters that a folder name on Linux
// or on a FAT/exFAT/NTFS destination cannot hold become '-', and "", "." and ".." are replaced,
// so that a label can never lead out of the pass folder.
std::string SafeNamePart(std::string_view label);

// The per-type state of one type row.
struct CarveTypeRow {
  std::string label;
  std::uint64_t inFolderCount = 0;  // files in the current folder
  std::uint32_t folderNumber = 0;   // 0: the unsuffixed folder, then _001, _002, ...
  std::string folderName;           // label, or label + "_" + three-digit folder number
  std::uint64_t fileCounter = 0;    // Video/Signature: last number used for the type
  std::uint64_t found = 0;          // files finished of this type in the search
};

// Opens an output file for writing, created or truncated; returns a descriptor or -errno.
using OutputOpener = std::function<int(const std::filesystem::path&)>;
int OpenOutputFile(const std::filesystem::path& path);

// One open carved output file.
class CarvedOutput {
 public:
  CarvedOutput() = default;
  CarvedOutput(int fd, std::string fileName, std::filesystem::path path, std::size_t row)
      : fd_(fd), fileName_(std::move(fileName)), path_(std::move(path)), row_(row) {}
  CarvedOutput(CarvedOutput&& other) noexcept { *this = std::move(other); }
  CarvedOutput& operator=(CarvedOutput&& other) noexcept;
  ~CarvedOutput() { Close(); }

  bool IsOpen() const { return fd_ >= 0; }
  // Appends bytes; a failed or short write is remembered (WriteFailed), not retried, and nothing
  // is appended after it (later bytes would land at the wrong offset).
  void Write(std::span<const std::uint8_t> bytes);
  void Close();
  const std::string& FileName() const { return fileName_; }
  const std::filesystem::path& Path() const { return path_; }
  std::size_t Row() const { return row_; }
  std::uint64_t Size() const { return size_; }
  bool WriteFailed() const { return writeFailed_; }
  // The destination is full (or over quota): no later file can be written either.
  bool OutOfSpace() const;

 private:
  int fd_ = -1;
  std::string fileName_;
  std::filesystem::path path_;
  std::size_t row_ = 0;
  std::uint64_t size_ = 0;
  bool writeFailed_ = false;
  int writeError_ = 0;  // errno of the failed write
};

// The type rows and counters of one search.
class CarveNaming {
 public:
  explicit CarveNaming(CarveMode mode, OutputOpener opener = OpenOutputFile)
      : mode_(mode), opener_(std::move(opener)) {}

  // Photo: one row per TypeLabel of the General then the Advance list, a label that a row
  // already covers (case-insensitive prefix) not added again.
  void BuildPhotoRows(const PhotoDefinitions& definitions);
  // Video/Signature: one row per checked type, label upper-cased, counters at 0.
  void BuildCheckedRows(const TypeListModel& list);

  // Start of a pass: in-folder counts to 0, folder names back to the labels, and (Photo) the
  // pass's file counter to 0. Video/Signature per-type counters and found counts are kept.
  void ResetTypeRows();

  // The row of a record: Photo the first row whose label begins with TypeLabel, Video/Signature
  // the row labelled TypeLabel (both case-insensitive). A missing row is added.
  std::size_t RowFor(const FileType1& record);

  // Chooses the folder and name of the next carved file of `record` under `passFolder` and
  // opens it. An access-denied name is skipped for the next number; any other failure is fatal
  // for the search and returns kOutputFailedText.
  std::expected<CarvedOutput, std::string> PrepareCarvedFile(
      const FileType1& record, const std::filesystem::path& passFolder, bool thorough);

  std::vector<CarveTypeRow>& Rows() { return rows_; }
  const std::vector<CarveTypeRow>& Rows() const { return rows_; }
  CarveMode Mode() const { return mode_; }
  // Photo: the last number given in the current pass.
  std::uint64_t& PassFileCounter() { return passFileCounter_; }

 private:
  CarveMode mode_;
  OutputOpener opener_;
  std::vector<CarveTypeRow> rows_;
  std::uint64_t passFileCounter_ = 0;
};

}  // namespace orvanta
