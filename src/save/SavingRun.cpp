#include "save/SavingRun.h"

#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "base/Text.h"

namespace orvanta {
namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::string LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ParentOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// Creates every missing folder of `path`, left to right. Returns the errno of the first failure.
int MakeFolders(const std::string& path) {
  std::size_t at = 0;
  while (at != std::string::npos) {
    at = path.find('/', at + 1);
    const std::string part = path.substr(0, at);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// Cuts a UTF-8 string to at most `bytes` bytes without splitting a character.
std::string CutUtf8(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

}  // namespace

void SavingRun::SetDestinationRoot(std::string root) {
  destinationRoot_ = WithSlash(std::move(root));
}

std::string SavingRun::ResolveNameConflict(const std::string& path) {
  if (!Exists(path)) return path;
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
      return reply.newPath.empty() ? RenamedPath(path) : reply.newPath;
    default:
      return path;
  }
}

std::string SavingRun::CreateFolder(const std::string& path, bool* skipped) {
  if (skipped) *skipped = false;
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return {};
  const int error = errno;
  if (error == ENOENT) {
    const int made = MakeFolders(path);
    if (made != ENAMETOOLONG) return {};
  } else if (error != ENAMETOOLONG) {
    return {};
  }
  std::string replacement = RecoverLongPath(path, false);
  if (replacement.empty() && skipped) *skipped = true;
  return replacement;
}

std::string SavingRun::RecoverLongPath(const std::string& path, bool isFile) {
  if (!LongPathAnswered) {
    const LongPathReply reply = decisions_.AskLongPath(path);
    switch (reply.choice) {
      case LongPathChoice::Ignore:
        if (reply.forAll) LongPathAnswered = LongPathIgnoreAll = true;
        return {};
      case LongPathChoice::Browse:
        if (reply.folder.empty()) return {};
        MakeFolders(reply.folder);
        AlternateBase = WithSlash(reply.folder);
        break;
      case LongPathChoice::MoveToMiscellaneous:
        AlternateBase = destinationRoot_ + "OVT_Miscellaneous/";
        MakeFolders(AlternateBase);
        break;
    }
    if (reply.forAll) LongPathAnswered = true;
  }
  if (LongPathIgnoreAll || AlternateBase.empty()) return {};
  const std::string folderName = isFile ? LastComponent(ParentOf(path)) : LastComponent(path);
  std::string folder = AlternateBase + folderName;
  // The alternate base is short and the name is one bounded component, so this cannot recurse
  // into another over-long path; a failure here leaves the item to fail and be reported.
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) MakeFolders(folder);
  return isFile ? folder + "/" + LastComponent(path) : folder;
}

void SavingRun::RecordFailure(std::string path, std::string reason, bool partial) {
  std::lock_guard lock(failuresMutex_);
  failures_.push_back({std::move(path), std::move(reason), partial});
}

std::vector<SaveFailure> SavingRun::Failures() const {
  std::lock_guard lock(failuresMutex_);
  return failures_;
}

std::string SavingRun::Summary() const {
  const auto failures = Failures();
  if (failures.empty()) return kSavedMessage;
  std::size_t partial = 0;
  for (const auto& f : failures) partial += f.partial ? 1 : 0;
  std::string text =
      Format("Recovered data has been saved, but %zu file(s) could not be saved completely",
             failures.size());
  if (partial > 0) text += Format(" (%zu written only in part)", partial);
  text += ":";
  for (const auto& f : failures) text += "\n" + f.path + ": " + f.reason;
  return text;
}

std::string SafeName(std::u16string_view name) {
  std::u16string cleaned;
  cleaned.reserve(name.size());
  for (char16_t c : name) cleaned += (c == u'/' || c < 0x20 || c == 0x7F) ? u'_' : c;
  std::string out = ToUtf8(cleaned);
  if (out.empty() || out == "." || out == "..") out = std::string(out.size() + 1, '_');
  return CutUtf8(std::move(out), NAME_MAX);
}

std::string RenamedPath(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  for (unsigned long long n = 0;; ++n) {
    const std::string candidate =
        dot == std::string::npos
            ? folder + name + Format("_ov_%llu", n)
            : folder + name.substr(0, dot) + Format("_ov_%llu.", n) + name.substr(dot + 1);
    if (!Exists(candidate)) return candidate;
  }
}

std::string ShortenLongName(const std::string& folder, const std::string& name,
                            const std::string& shortName) {
  const bool tooLong = name.size() > NAME_MAX || WithSlash(folder).size() + name.size() >= PATH_MAX;
  if (!tooLong) return name;
  if (!shortName.empty()) return shortName;
  std::u16string wide = FromUtf8(name);
  const auto dot = wide.rfind(u'.');
  std::u16string out = wide.substr(0, std::min<std::size_t>(6, wide.size())) + u"~(1)";
  if (dot != std::u16string::npos)
    out += wide.substr(dot, std::min<std::size_t>(wide.size() - dot, 32));
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return SafeName(out);
}

}  // namespace orvanta
