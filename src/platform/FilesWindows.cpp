#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "base/Text.h"
#include "platform/Files.h"

namespace orvanta::platform {
namespace {

constexpr std::size_t kMaxNameUnits = 255;
constexpr std::size_t kMaxPathUnits = MAX_PATH - 1;  // 259: MAX_PATH counts the terminating NUL

std::wstring Wide(const std::string& utf8) {
  const std::u16string wide = FromUtf8(utf8);
  return std::wstring(wide.begin(), wide.end());
}

// The extended-length form of a path ("\\?\C:\dest\..." or "\\?\UNC\server\share\..."), which the
// wide-character calls take beyond MAX_PATH. Such a path is taken literally, so it is made
// absolute first, with backslashes only.
std::wstring LongPath(const std::string& utf8) {
  std::wstring path = Wide(utf8);
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return EINVAL;
    default:
      return EIO;
  }
}

// A file or folder that is a link (a symbolic link or a junction) is never walked through.
DWORD Attributes(const std::wstring& path) {
  return GetFileAttributesW(path.c_str());
}

int FolderState(const std::wstring& path) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return ErrnoOf(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ELOOP;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

std::string Join(const std::string& root, const std::vector<std::string>& parts,
                 std::size_t count) {
  std::string path = root;
  for (std::size_t i = 0; i < count; ++i) {
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += parts[i];
  }
  return path;
}

// Opened sharing deletion too: a copy found incomplete is removed while it is still open, as on
// Linux (Windows takes the name away when the last handle closes). Never inherited.
int OpenWide(const std::wstring& path, int flags) {
  const DWORD access = (flags & _O_RDWR) != 0     ? GENERIC_READ | GENERIC_WRITE
                       : (flags & _O_WRONLY) != 0 ? GENERIC_WRITE
                                                  : GENERIC_READ;
  const DWORD disposition = (flags & _O_CREAT) == 0   ? OPEN_EXISTING
                            : (flags & _O_TRUNC) != 0 ? CREATE_ALWAYS
                                                      : OPEN_ALWAYS;
  const HANDLE handle =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -ErrnoOf(GetLastError());
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return -EMFILE;
  }
  return fd;
}

}  // namespace

bool PathExists(const std::string& path) {
  return Attributes(LongPath(path)) != INVALID_FILE_ATTRIBUTES;
}

int CheckFolder(const std::string& path) {
  const DWORD attributes = Attributes(LongPath(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return ErrnoOf(GetLastError());
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

int MakeFolder(const std::string& path) {
  if (CreateDirectoryW(LongPath(path).c_str(), nullptr) != 0) return 0;
  const int error = ErrnoOf(GetLastError());
  return error == EEXIST ? 0 : error;
}

int MakeFolders(const std::string& path) {
  std::size_t at = 0;
  while (at != std::string::npos) {
    at = path.find_first_of("/\\", at + 1);
    const std::string part = path.substr(0, at);
    // "C:" and "\\server\share" are not folders to create.
    if (part.empty() || part.back() == ':' ||
        (part.starts_with("\\\\") && part.find('\\', 2) == std::string::npos))
      continue;
    if (const int error = MakeFolder(part); error != 0 && CheckFolder(part) != 0) return error;
  }
  return 0;
}

void RemoveFile(const std::string& path) {
  DeleteFileW(LongPath(path).c_str());
}

void RemoveFolder(const std::string& path) {
  RemoveDirectoryW(LongPath(path).c_str());
}

int CreateOutputFile(const std::string& path, bool readable) {
  const std::wstring wide = LongPath(path);
  const DWORD attributes = Attributes(wide);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return -ELOOP;
  return OpenWide(wide, (readable ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_TRUNC);
}

int OpenInputFile(const std::string& path) {
  const std::wstring wide = LongPath(path);
  const DWORD attributes = Attributes(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) return -ErrnoOf(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -EISDIR;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return -EINVAL;
  return OpenWide(wide, _O_RDONLY);
}

long WriteToFile(int fd, const void* data, std::size_t size) {
  const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
  return _write(fd, data, chunk);
}

long ReadFromFile(int fd, void* data, std::size_t size) {
  const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
  return _read(fd, data, chunk);
}

std::int64_t FileSize(int fd) {
  return _filelengthi64(fd);
}

int CloseFile(int fd) {
  return _close(fd);
}

int MakeFoldersBelow(const std::string& root, const std::vector<std::string>& parts,
                     std::size_t& failedAt) {
  failedAt = 0;
  if (CheckFolder(root) == ENOENT) MakeFolders(root);
  if (const int error = CheckFolder(root); error != 0) return error;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    failedAt = i;
    if (parts[i] == "." || parts[i] == "..") return EINVAL;
    const std::string folder = Join(root, parts, i + 1);
    int state = FolderState(LongPath(folder));
    if (state == ENOENT) {
      if (const int error = MakeFolder(folder); error != 0) return error;
      state = FolderState(LongPath(folder));
    }
    if (state != 0) return state;
  }
  failedAt = parts.size();
  return 0;
}

int CreateFileBelow(const std::string& root, const std::vector<std::string>& parts,
                    std::size_t& failedAt) {
  failedAt = 0;
  if (const int error = CheckFolder(root); error != 0) return -error;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    failedAt = i;
    if (parts[i] == "." || parts[i] == "..") return -EINVAL;
    if (const int state = FolderState(LongPath(Join(root, parts, i + 1))); state != 0)
      return -state;
  }
  failedAt = parts.size() - 1;
  return CreateOutputFile(Join(root, parts, parts.size()));
}

bool IsOutOfSpace(int error) {
  return error == ENOSPC;
}

std::filesystem::path ExecutableFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    if (buffer.size() > 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::size_t MaxNameLength() {
  return kMaxNameUnits;
}

std::size_t MaxPathLength() {
  return kMaxPathUnits;
}

std::size_t NameLength(const std::string& utf8) {
  return FromUtf8(utf8).size();
}

}  // namespace orvanta::platform
