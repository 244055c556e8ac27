// Image files and raw devices on Windows: CreateFileW read-only, ReadFile at absolute offsets.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <vector>

#include "base/Text.h"
#include "storage/BlockSource.h"

namespace orvanta {
namespace {

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message =
      length != 0
          ? Trim(ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length)))
          : Format("error %lu", static_cast<unsigned long>(code));
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && message.back() == '.') message.pop_back();
  return message;
}

// "\\.\PhysicalDrive1" and "\\.\E:" name devices; everything else is a file.
bool IsDevicePath(const std::string& path) {
  return path.starts_with("\\\\.\\") || path.starts_with("//./");
}

// One read at an absolute offset; the handle's own position is neither used nor changed in a
// way that another reader depends on.
bool ReadOnce(HANDLE handle, std::uint64_t offset, std::uint8_t* out, DWORD length, DWORD& got) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  got = 0;
  return ReadFile(handle, out, length, &got, &at) != 0;
}

}  // namespace

std::shared_ptr<FileBlockSource> FileBlockSource::Open(const std::string& path,
                                                       std::string& error) {
  const std::u16string wide = FromUtf8(path);
  const bool device = IsDevicePath(path);
  // Shared read and write: Windows refuses a reader of a mounted volume or a disk that holds one
  // otherwise. Nothing is ever written through this handle.
  HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    error = "Cannot open " + path + ": " + SystemMessage(code);
    if (code == ERROR_ACCESS_DENIED) error += " (run as administrator to read a disk or a drive)";
    return nullptr;
  }
  std::uint64_t size = 0;
  if (device) {
    GET_LENGTH_INFORMATION length{};
    DWORD returned = 0;
    if (DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                        &returned, nullptr) == 0) {
      error = "Cannot read the size of " + path + ": " + SystemMessage(GetLastError());
      CloseHandle(handle);
      return nullptr;
    }
    size = static_cast<std::uint64_t>(length.Length.QuadPart);
  } else {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) {
      error = "Cannot read the size of " + path + ": " + SystemMessage(GetLastError());
      CloseHandle(handle);
      return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = "Cannot read " + path + ": it is neither a device nor an image file";
      CloseHandle(handle);
      return nullptr;
    }
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  return std::shared_ptr<FileBlockSource>(
      new FileBlockSource(reinterpret_cast<std::intptr_t>(handle), size, device));
}

FileBlockSource::~FileBlockSource() {
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FileBlockSource::ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> out) {
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  // Devices take only whole sectors at sector offsets: an unaligned request goes through a
  // bounce buffer that covers it.
  if (device_ && (byteOffset % kSectorSize != 0 || out.size() % kSectorSize != 0)) {
    const std::uint64_t first = byteOffset / kSectorSize * kSectorSize;
    const std::uint64_t end =
        (byteOffset + out.size() + kSectorSize - 1) / kSectorSize * kSectorSize;
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(end - first));
    if (!ReadAt(first, whole)) return false;
    std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(byteOffset - first), out.size(),
                out.begin());
    return true;
  }
  constexpr std::size_t kMaxChunk = 1u << 30;  // ReadFile takes a 32-bit length
  std::size_t done = 0;
  while (done < out.size()) {
    const DWORD length = static_cast<DWORD>(std::min(out.size() - done, kMaxChunk));
    DWORD got = 0;
    if (!ReadOnce(handle, byteOffset + done, out.data() + done, length, got) || got == 0)
      return false;
    done += got;
  }
  return true;
}

}  // namespace orvanta
