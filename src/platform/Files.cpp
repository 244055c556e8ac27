#include "platform/Files.h"

#include <cerrno>

namespace orvanta::platform {

int WriteWholly(int fd, std::span<const std::uint8_t> data, std::uint64_t* written,
                const FileWriteFunction& write) {
  while (!data.empty()) {
    const long n =
        write ? write(fd, data.data(), data.size()) : WriteToFile(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    if (written != nullptr) *written += static_cast<std::uint64_t>(n);
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace orvanta::platform
