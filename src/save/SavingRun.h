#pragma once
// One saving run: the destination, the answers given so far, the counters, the skip and abort
// flags, and the files that could not be saved. Questions the run must ask (name conflicts,
// over-long paths) go through SaveDecisions so that each front end answers them its own way.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvanta {

// Last answer to a name conflict; the numbers are those stored with a run.
enum class ReplaceAnswer {
  Overwrite = 0,
  Skip = 1,
  OverwriteAll = 2,
  SkipAll = 3,
  Rename = 4,
  RenameAll = 5
};

struct ReplaceReply {
  ReplaceAnswer answer = ReplaceAnswer::Skip;
  std::string newPath;  // Rename: the (possibly edited) suggested path
  bool cancel = false;  // stop the whole run
};

enum class LongPathChoice { Ignore, Browse, MoveToMiscellaneous };

struct LongPathReply {
  LongPathChoice choice = LongPathChoice::Ignore;
  std::string folder;  // Browse: the chosen folder
  bool forAll = false;
};

enum class MessageKind { Information, Error };

class SaveDecisions {
 public:
  virtual ~SaveDecisions() = default;
  virtual ReplaceReply AskReplace(const std::string& existingPath,
                                  const std::string& suggestedPath) = 0;
  virtual LongPathReply AskLongPath(const std::string& path) = 0;
  virtual void ShowMessage(MessageKind kind, const std::string& text) = 0;
};

// Progress of a saving run, called from the saving worker.
class SaveObserver {
 public:
  virtual ~SaveObserver() = default;
  virtual void FileStarted(std::uint64_t /*number*/, std::uint64_t /*total*/,
                           const std::string& /*displayName*/, std::uint64_t /*size*/,
                           const std::string& /*path*/) {}
  virtual void FileProgress(std::uint64_t /*written*/, std::uint64_t /*size*/) {}
  virtual void FolderSaved(std::uint64_t /*number*/, std::uint64_t /*total*/,
                           const std::string& /*path*/) {}
  virtual void Notice(const std::string& /*text*/) {}
};

struct SaveFailure {
  std::string path;
  std::string reason;
  bool partial = false;  // a file was written but it is not complete
};

// A deleted file saved as chosen although its clusters were not all free: it may hold other
// files' data. `condition` is its condition's text ("partly overwritten", ...).
struct NotWholeFile {
  std::string path;
  std::string condition;
};

inline constexpr const char* kDiskFullMessage =
    "Unable to continue saving recovered data.\n\nEither Destination Drive is "
    "inaccessible.\n\nOR\n\n"
    "There is no free space available in drive to save recovered data.";
inline constexpr const char* kSavedMessage = "Recovered data has been saved successfully.";
// Said once when the destination itself refuses writing (read-only, no permission, I/O error).
inline constexpr const char* kDestinationRefusedMessage =
    "Unable to continue saving recovered data.\n\nThe destination cannot be written:\n%s: %s";

class SavingRun {
 public:
  SavingRun(SaveDecisions& decisions, SaveObserver* observer = nullptr)
      : decisions_(decisions), observer_(observer) {}

  // The folder everything is saved under; always ends with '/'.
  void SetDestinationRoot(std::string root);
  const std::string& DestinationRoot() const { return destinationRoot_; }

  // Final path for a file to be written at `path`, or empty when it is not to be saved.
  std::string ResolveNameConflict(const std::string& path);
  // Creates the folder and its missing parents. Returns empty when it exists now, else a
  // replacement folder (over-long path moved elsewhere), or empty with `skipped` set: the
  // over-long path is to be ignored, or the folder was refused or cannot be made (FolderFailure()
  // says why, for the files that were to go into it).
  std::string CreateFolder(const std::string& path, bool* skipped = nullptr);
  const std::string& FolderFailure() const { return folderFailure_; }
  // Opens `path` for writing (created or truncated). Below the destination root every folder is
  // opened relative to its parent and nothing is followed that is a symbolic link, so that
  // nothing is written outside the destination; a refused item is named in `refusal`. Returns the
  // descriptor, or -errno.
  int OpenDestinationFile(const std::string& path, std::string& refusal);
  // The question about an over-long path and the rebuilt path: for a file, the new full path;
  // for a folder, the new folder. Empty when the item is to be skipped.
  std::string RecoverLongPath(const std::string& path, bool isFile);

  void RecordFailure(std::string path, std::string reason, bool partial = false);
  // The destination refused writing with `error` (not a problem of one name): says so once, with
  // the real error, and stops the run. True when `error` is such an error.
  bool DestinationRefused(const std::string& path, int error);
  std::vector<SaveFailure> Failures() const;
  // The files written whole, in the order they were saved.
  void RecordSaved(std::string path);
  std::vector<std::string> SavedPaths() const;
  std::size_t FailureCount() const;
  // Deleted files saved as chosen although other files use their clusters now.
  void RecordNotWhole(std::string path, std::string condition);
  std::vector<NotWholeFile> NotWholeFiles() const;
  // The closing text of the run: success only when every file handled was written whole;
  // otherwise how many were saved, whether the run was stopped, which files failed and why, and
  // which were saved although other files use their clusters now.
  std::string Summary() const;

  SaveDecisions& Decisions() { return decisions_; }
  SaveObserver* Observer() { return observer_; }

  ReplaceAnswer replaceAnswer = ReplaceAnswer::Overwrite;
  std::string AlternateBase;
  bool LongPathAnswered = false;
  bool LongPathIgnoreAll = false;
  bool RootFilesSaved = false;
  bool OpeningMode = false;

  // Writes to destination files; a test replaces it to make the destination run out of space.
  std::function<long(int fd, const void* data, std::size_t size)> writeFile;

  std::atomic<bool> SkipFlag{false};
  std::atomic<bool> AbortFlag{false};
  std::atomic<std::uint64_t> totalFiles{0}, totalFolders{0};
  std::atomic<std::uint64_t> savedFiles{0}, savedFolders{0};
  // Files written whole, with nothing recorded against them; savedFiles counts every file handled.
  std::atomic<std::uint64_t> wholeFiles{0};
  // Files not written because the answer to a name conflict was to skip them.
  std::atomic<std::uint64_t> skippedFiles{0};
  // Deleted files left out because their data is overwritten (when the run was asked to).
  std::atomic<std::uint64_t> skippedOverwritten{0};

 private:
  std::string AnswerNameConflict(const std::string& path);
  // Creates a folder and its missing parents (below the destination without following links);
  // returns 0 or the errno, with `refusal` saying why an item below the destination was refused.
  int MakeFolder(const std::string& path, std::string& refusal);

  SaveDecisions& decisions_;
  SaveObserver* observer_;
  std::string destinationRoot_;
  std::string folderFailure_;
  std::atomic<bool> destinationRefused_{false};
  mutable std::mutex failuresMutex_;
  std::vector<SaveFailure> failures_;
  std::vector<std::string> saved_;
  std::vector<NotWholeFile> notWhole_;
};

// Checks that `root` can take a saving run before anything is read: creates it and its missing
// parents, makes sure it is a folder, and creates and removes a probe folder and file in it.
// Returns 0, or the errno of the first failure with the path it concerns in `failedPath`.
int ProbeDestination(const std::string& root, std::string& failedPath);

// The first free "name_ov_N.ext" for an existing path, N counting from 0.
std::string RenamedPath(const std::string& path);
// The name to use when folder + name would exceed the platform's limits: the short name, or the
// first six characters, "~(1)" and the extension, upper-cased.
std::string ShortenLongName(const std::string& folder, const std::string& name,
                            const std::string& shortName);

}  // namespace orvanta
