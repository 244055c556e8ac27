// Image files and block devices on Linux: open(2) read-only and pread(2).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/BlockSource.h"

namespace orvanta {

std::shared_ptr<FileBlockSource> FileBlockSource::Open(const std::string& path,
                                                       std::string& error) {
  // Opened without blocking so that a FIFO or a terminal given by mistake is refused at once
  // instead of waiting for a writer; the type is checked before anything is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int code = errno;
    error = "Cannot open " + path + ": " + std::strerror(code);
    if (code == EACCES || code == EPERM)
      error += " (run with sufficient rights to read the device, e.g. through pkexec)";
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = "Cannot read the size of " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::uint64_t size = 0;
  if (S_ISBLK(info.st_mode)) {
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
      error = "Cannot read the size of " + path + ": " + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
  } else if (S_ISREG(info.st_mode)) {
    size = static_cast<std::uint64_t>(info.st_size);
  } else {
    error = "Cannot read " + path + ": it is neither a block device nor an image file";
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = "Cannot read " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<FileBlockSource>(new FileBlockSource(fd, size));
}

FileBlockSource::~FileBlockSource() {
  ::close(static_cast<int>(handle_));
}

bool FileBlockSource::ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (byteOffset + done > static_cast<std::uint64_t>(INT64_MAX)) return false;
    const ssize_t got = ::pread(static_cast<int>(handle_), out.data() + done, out.size() - done,
                                static_cast<off_t>(byteOffset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace orvanta
