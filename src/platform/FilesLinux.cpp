#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/Files.h"

namespace orvanta::platform {
namespace {

// An open folder descriptor, closed at scope end.
class FolderFd {
 public:
  explicit FolderFd(int fd = -1) : fd_(fd) {}
  ~FolderFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kFileFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;

// Opens (creating when `create` is set) the folders `parts` one below the other from the open
// folder `fd`, never following a symbolic link. Returns the last folder's descriptor or -errno;
// `failedAt` is the number of components that were opened before the failure.
int WalkFolders(int fd, const std::vector<std::string>& parts, std::size_t count, bool create,
                std::size_t& failedAt) {
  FolderFd current(::dup(fd));
  if (current.Get() < 0) return -errno;
  for (std::size_t i = 0; i < count; ++i) {
    failedAt = i;
    const std::string& name = parts[i];
    if (name == "." || name == "..") return -EINVAL;
    int next = ::openat(current.Get(), name.c_str(), kFolderOpenFlags);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.Get(), name.c_str(), 0777) != 0 && errno != EEXIST) return -errno;
      next = ::openat(current.Get(), name.c_str(), kFolderOpenFlags);
    }
    if (next < 0) {
      const int error = errno;
      // O_DIRECTORY answers a link with ENOTDIR: tell a link from a file.
      struct stat info {};
      if (error == ENOTDIR &&
          ::fstatat(current.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode))
        return -ELOOP;
      return -error;
    }
    current.Reset(next);
  }
  failedAt = count;
  return current.Release();
}

int OpenRoot(const std::string& root, bool create) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create && MakeFolders(root) == 0)
    fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

}  // namespace

bool PathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

int CheckFolder(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

int MakeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}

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

void RemoveFile(const std::string& path) {
  ::unlink(path.c_str());
}

void RemoveFolder(const std::string& path) {
  ::rmdir(path.c_str());
}

int CreateOutputFile(const std::string& path, bool readable) {
  const int flags = readable ? (kFileFlags & ~O_WRONLY) | O_RDWR : kFileFlags;
  const int fd = ::open(path.c_str(), flags, 0666);
  return fd >= 0 ? fd : -errno;
}

int OpenInputFile(const std::string& path) {
  // Opened without blocking so that a FIFO is refused instead of waited on; regular files read
  // the same either way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return -error;
  }
  return fd;
}

long WriteToFile(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

long ReadFromFile(int fd, void* data, std::size_t size) {
  return ::read(fd, data, size);
}

std::int64_t FileSize(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

int CloseFile(int fd) {
  return ::close(fd);
}

int MakeFoldersBelow(const std::string& root, const std::vector<std::string>& parts,
                     std::size_t& failedAt) {
  failedAt = 0;
  FolderFd folder(OpenRoot(root, true));
  if (folder.Get() < 0) return -folder.Get();
  const int fd = WalkFolders(folder.Get(), parts, parts.size(), true, failedAt);
  if (fd < 0) return -fd;
  ::close(fd);
  return 0;
}

int CreateFileBelow(const std::string& root, const std::vector<std::string>& parts,
                    std::size_t& failedAt) {
  failedAt = 0;
  FolderFd rootFd(OpenRoot(root, false));
  if (rootFd.Get() < 0) return rootFd.Get();
  const FolderFd folder(WalkFolders(rootFd.Get(), parts, parts.size() - 1, false, failedAt));
  if (folder.Get() < 0) return folder.Get();
  const int fd = ::openat(folder.Get(), parts.back().c_str(), kFileFlags, 0666);
  return fd >= 0 ? fd : -errno;
}

bool IsOutOfSpace(int error) {
  return error == ENOSPC || error == EDQUOT;
}

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

std::size_t MaxNameLength() {
  return NAME_MAX;
}

std::size_t MaxPathLength() {
  return PATH_MAX - 1;  // PATH_MAX counts the terminating NUL
}

std::size_t NameLength(const std::string& utf8) {
  return utf8.size();
}

}  // namespace orvanta::platform
