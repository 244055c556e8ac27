/*
 * Holds the state of one saving run and the rules for writing below its destination. Name
 * conflicts are answered once or for all, folders and files are created component by component
 * below the destination root, over-long paths are moved to an alternate base, and failures are
 * collected for the closing summary. Answers obtained through decisions_ are kept in the run's
 * fields, so later items reuse them. A cancel or a refused destination sets AbortFlag, which the
 * saving walks check. The free functions probe a destination, find a free name and shorten names
 * that exceed the platform's limits.
 */
#include "save/SavingRun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/FileNames.h"
#include "base/Text.h"
#include "platform/Files.h"

namespace orvanta {
namespace {

// Trailing slashes are dropped first, so "/a/b/" gives "b". A path without a slash comes back
// whole, and "/" gives an empty name.
std::string LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "/a/b/" gives "/a". Both "b" and "/a" give an empty parent.
std::string ParentOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The components of `path` below `root` ("a/b/c" of "/dest/a/b/c"), or nothing when `path`
// does not lie below `root` (root ends with '/').
std::optional<std::vector<std::string>> ComponentsBelow(const std::string& root,
                                                        const std::string& path) {
  // Appending '/' lets the root itself match, giving an empty list rather than nothing. With root
  // "/dest/", the path "/dest/a//b" gives {a, b}, because the empty piece between the doubled
  // slashes is skipped.
  if (root.empty() || !(path + "/").starts_with(root)) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t at = std::min(root.size(), path.size());
  while (at < path.size()) {
    std::size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    if (next > at) parts.push_back(path.substr(at, next - at));
    at = next + 1;
  }
  return parts;
}

// Why an item below the destination was refused, or empty when `error` is no refusal.
std::string RefusalOf(int error, const std::string& item) {
  // Only these two errors get a reason text; any other error yields empty, and the caller reports
  // it by its error string.
  if (error == ELOOP)
    return item + " is a symbolic link inside the destination: it was not followed";
  if (error == ENOTDIR) return item + " is not a folder";
  return {};
}

}  // namespace

void SavingRun::SetDestinationRoot(std::string root) {
  destinationRoot_ = WithSlash(std::move(root));
}

std::string SavingRun::ResolveNameConflict(const std::string& path) {
  // The user is asked only when the path exists. An empty answer counts as a skipped file.
  if (!platform::PathExists(path)) return path;
  std::string resolved = AnswerNameConflict(path);
  if (resolved.empty()) ++skippedFiles;
  return resolved;
}

std::string SavingRun::AnswerNameConflict(const std::string& path) {
  // Only the "all" answers decide without asking; a single Skip, Rename or Overwrite falls through
  // and asks again next time.
  switch (replaceAnswer) {
    case ReplaceAnswer::SkipAll:
      return {};
    case ReplaceAnswer::RenameAll:
      return RenamedPath(path);
    case ReplaceAnswer::OverwriteAll:
      return path;
    default:
      break;
  }
  const ReplaceReply reply = decisions_.AskReplace(path, RenamedPath(path));
  // A cancel both skips this item and aborts the whole run.
  if (reply.cancel) {
    replaceAnswer = ReplaceAnswer::SkipAll;
    AbortFlag = true;
    return {};
  }
  replaceAnswer = reply.answer;
  switch (reply.answer) {
    case ReplaceAnswer::Skip:
    case ReplaceAnswer::SkipAll:
      return {};
    case ReplaceAnswer::Rename:
    case ReplaceAnswer::RenameAll:
      // A name the user typed wins; without one, the first free "_ov_" name is used.
      return reply.newPath.empty() ? RenamedPath(path) : reply.newPath;
    default:
      return path;
  }
}

int SavingRun::MakeFolder(const std::string& path, std::string& refusal) {
  refusal.clear();
  const auto parts = ComponentsBelow(destinationRoot_, path);
  if (!parts) {
    const int error = platform::MakeFolder(path);
    // A path outside the destination is made directly, with its parents only when the first try
    // reports ENOENT.
    return error == ENOENT ? platform::MakeFolders(path) : error;
  }
  // The destination itself is the user's choice (it may be a link); it and its parents are made
  // when missing.
  std::size_t failedAt = 0;
  const int error = platform::MakeFoldersBelow(destinationRoot_, *parts, failedAt);
  if (error == 0) return 0;
  std::string item = destinationRoot_;
  // The refusal names the path up to the failing component. With root "/dest/" and parts {a, b, c}
  // failing at 1, it names "/dest/a/b".
  for (std::size_t i = 0; i <= failedAt && i < parts->size(); ++i)
    item += (i ? "/" : "") + (*parts)[i];
  refusal = RefusalOf(error, item);
  return error;
}

std::string SavingRun::CreateFolder(const std::string& path, bool* skipped) {
  if (skipped) *skipped = false;
  folderFailure_.clear();
  std::string refusal;
  const int error = MakeFolder(path, refusal);
  if (error == 0) return {};
  // The order matters: a refusing destination (read-only, no permission, I/O error) aborts the run
  // before ENAMETOOLONG is considered. Only a plain ENAMETOOLONG goes on to RecoverLongPath.
  if (refusal.empty() && DestinationRefused(path, error)) {
    folderFailure_ = Format("its folder cannot be created: %s", std::strerror(error));
    if (skipped) *skipped = true;
    return {};
  }
  if (!refusal.empty() || error != ENAMETOOLONG) {
    folderFailure_ = !refusal.empty()
                         ? "refused: " + refusal
                         : Format("its folder cannot be created: %s", std::strerror(error));
    if (skipped) *skipped = true;
    return {};
  }
  std::string replacement = RecoverLongPath(path, false);
  // An empty replacement means the folder is left unsaved, which is reported through `skipped`.
  if (replacement.empty() && skipped) *skipped = true;
  return replacement;
}

int SavingRun::OpenDestinationFile(const std::string& path, std::string& refusal) {
  refusal.clear();
  const auto parts = ComponentsBelow(destinationRoot_, path);
  // A path outside the destination, or the root itself, is created plainly. Failures come back as
  // a negative errno, as the -fd below relies on.
  if (!parts || parts->empty()) return platform::CreateOutputFile(path);
  std::size_t failedAt = 0;
  const int fd = platform::CreateFileBelow(destinationRoot_, *parts, failedAt);
  if (fd >= 0) return fd;
  std::string item = destinationRoot_;
  for (std::size_t i = 0; i <= failedAt && i < parts->size(); ++i)
    item += (i ? "/" : "") + (*parts)[i];
  // When the failure is at the last component, the file itself is named; otherwise the folder
  // where the creation stopped.
  refusal = RefusalOf(-fd, failedAt + 1 >= parts->size() ? path : item);
  return fd;
}

std::string SavingRun::RecoverLongPath(const std::string& path, bool isFile) {
  std::string ignored;  // a refused folder shows when its files cannot be opened
  // The user is asked about every over-long path until an answer is given "for all".
  // Ignore-for-all sets both flags, so later calls return empty without asking.
  if (!LongPathAnswered) {
    const LongPathReply reply = decisions_.AskLongPath(path);
    switch (reply.choice) {
      case LongPathChoice::Ignore:
        if (reply.forAll) LongPathAnswered = LongPathIgnoreAll = true;
        return {};
      case LongPathChoice::Browse:
        if (reply.folder.empty()) return {};
        platform::MakeFolders(reply.folder);
        AlternateBase = WithSlash(reply.folder);
        break;
      case LongPathChoice::MoveToMiscellaneous:
        AlternateBase = destinationRoot_ + "OVT_Miscellaneous/";
        MakeFolder(AlternateBase, ignored);
        break;
    }
    if (reply.forAll) LongPathAnswered = true;
  }
  if (LongPathIgnoreAll || AlternateBase.empty()) return {};
  // Only the last folder name is kept, so the structure above it is flattened. A file
  // ".../Photos/a.jpg" with base "/alt/" goes to "/alt/Photos/a.jpg".
  const std::string folderName = isFile ? LastComponent(ParentOf(path)) : LastComponent(path);
  std::string folder = AlternateBase + folderName;
  // The alternate base is short and the name is one bounded component, so this cannot recurse
  // into another over-long path; a failure here leaves the item to fail and be reported.
  MakeFolder(folder, ignored);
  return isFile ? folder + "/" + LastComponent(path) : folder;
}

void SavingRun::RecordFailure(std::string path, std::string reason, bool partial) {
  // The failure, saved and not-whole lists all share failuresMutex_, and each getter returns a
  // copy taken under it.
  std::lock_guard lock(failuresMutex_);
  failures_.push_back({std::move(path), std::move(reason), partial});
}

void SavingRun::RecordSaved(std::string path) {
  std::lock_guard lock(failuresMutex_);
  saved_.push_back(std::move(path));
}

std::vector<std::string> SavingRun::SavedPaths() const {
  std::lock_guard lock(failuresMutex_);
  return saved_;
}

std::size_t SavingRun::FailureCount() const {
  std::lock_guard lock(failuresMutex_);
  return failures_.size();
}

std::vector<SaveFailure> SavingRun::Failures() const {
  std::lock_guard lock(failuresMutex_);
  return failures_;
}

bool SavingRun::DestinationRefused(const std::string& path, int error) {
  // Only these errors count as the destination refusing writes, and each of them aborts the run.
  // The message is shown once per run, and never in OpeningMode.
  if (error != EROFS && error != EACCES && error != EPERM && error != EIO) return false;
  AbortFlag = true;
  if (!OpeningMode && !destinationRefused_.exchange(true))
    decisions_.ShowMessage(MessageKind::Information,
                           Format(kDestinationRefusedMessage, path.c_str(), std::strerror(error)));
  return true;
}

void SavingRun::RecordNotWhole(std::string path, std::string condition) {
  std::lock_guard lock(failuresMutex_);
  notWhole_.push_back({std::move(path), std::move(condition)});
}

std::vector<NotWholeFile> SavingRun::NotWholeFiles() const {
  std::lock_guard lock(failuresMutex_);
  return notWhole_;
}

std::string SavingRun::Summary() const {
  const auto failures = Failures();
  const auto count = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
  const std::uint64_t whole = wholeFiles.load();
  // The total is the larger of the files counted and the files saved, so it never falls below the
  // number saved.
  const std::uint64_t total = std::max<std::uint64_t>(totalFiles.load(), savedFiles.load());
  const bool stopped = AbortFlag.load();
  const auto notWhole = NotWholeFiles();
  // The short message is used only when nothing failed, nothing was saved not whole, the run was
  // not stopped and every saved file is whole.
  if (failures.empty() && notWhole.empty() && !stopped && whole == savedFiles.load())
    return kSavedMessage;
  std::string text;
  if (stopped)
    text = Format("Saving was stopped: %llu of %llu files saved.", count(whole), count(total));
  else if (whole == 0 && notWhole.empty())
    text = Format("No file was saved (%llu selected).", count(total));
  else
    text = Format("%llu of %llu files saved.", count(whole), count(total));
  if (!failures.empty()) {
    std::size_t partial = 0;
    for (const auto& f : failures) partial += f.partial ? 1 : 0;
    text += Format("\n\n%zu file(s) could not be saved completely", failures.size());
    if (partial > 0) text += Format(" (%zu written only in part)", partial);
    text += ":";
    for (const auto& f : failures) text += "\n" + f.path + ": " + f.reason;
  }
  if (!notWhole.empty()) {
    text += Format(
        "\n\n%zu deleted file(s) were saved as chosen although other files use their clusters "
        "now (or their state is unknown): they may hold other data.",
        notWhole.size());
    for (const auto& f : notWhole) text += "\n" + f.path + ": " + f.condition;
  }
  return text;
}

// Returns 0 or an errno, with `failedPath` naming what failed. Trailing slashes are dropped, and a
// missing destination is made with its parents.
int ProbeDestination(const std::string& root, std::string& failedPath) {
  failedPath = root;
  if (root.empty()) return ENOENT;
  std::string folder = root;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (const int error = platform::MakeFolder(folder); error != 0) {
    if (error != ENOENT) return error;
    if (const int made = platform::MakeFolders(folder); made != 0) return made;
  }
  if (const int error = platform::CheckFolder(folder); error != 0) return error;
  // A folder and a file are made and removed again: permission bits alone do not tell (they do
  // not bind root, and a read-only mount refuses whatever the bits say).
  const std::string probe = folder + "/ovsave";
  failedPath = probe;
  if (const int error = platform::MakeFolder(probe); error != 0) return error;
  const std::string probeFile = probe + "/probe";
  const int fd = platform::CreateOutputFile(probeFile);
  const int error = fd < 0 ? -fd : 0;
  if (fd >= 0) {
    platform::CloseFile(fd);
    platform::RemoveFile(probeFile);
  }
  platform::RemoveFolder(probe);
  // On success `failedPath` goes back to the root.
  failedPath = error ? probeFile : root;
  return error;
}

std::string RenamedPath(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // "_ov_n" goes before the last dot, counting n from 0 until the name is free: "a.txt" becomes
  // "a_ov_0.txt", then "a_ov_1.txt", and "README" becomes "README_ov_0". Only the last component
  // is searched for the dot.
  for (unsigned long long n = 0;; ++n) {
    const std::string candidate =
        dot == std::string::npos
            ? folder + name + Format("_ov_%llu", n)
            : folder + name.substr(0, dot) + Format("_ov_%llu.", n) + name.substr(dot + 1);
    if (!platform::PathExists(candidate)) return candidate;
  }
}

std::string ShortenLongName(const std::string& folder, const std::string& name,
                            const std::string& shortName) {
  const bool tooLong = platform::NameLength(name) > platform::MaxNameLength() ||
                       platform::NameLength(WithSlash(folder) + name) > platform::MaxPathLength();
  // A name is too long when it alone, or the folder plus the name, exceeds the platform's limits.
  // The entry's short name is preferred when there is one.
  if (!tooLong) return name;
  if (!shortName.empty()) return shortName;
  std::u16string wide = FromUtf8(name);
  const auto dot = wide.rfind(u'.');
  // Without a short name, the first 6 UTF-16 units are kept, followed by "~(1)" and up to 32 units
  // of extension counting its dot. Only ASCII a–z are uppercased, so "longreportname.docx" becomes
  // "LONGRE~(1).DOCX".
  std::u16string out = wide.substr(0, std::min<std::size_t>(6, wide.size())) + u"~(1)";
  if (dot != std::u16string::npos)
    out += wide.substr(dot, std::min<std::size_t>(wide.size() - dot, 32));
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return SafeName(out);
}

}  // namespace orvanta
