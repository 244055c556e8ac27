#pragma once
// The file systems the engine reads. Inside the engine a file system is this
// enum; its text
// ("FAT16", "FAT32", "exFAT", "NTFS", "Unknown") is what the scanning log, the
// JSON output and the labels of both front ends carry, and it is converted only
// there.
#include <cstdint>
#include <string_view>

namespace orvanta {

enum class FsKind : std::uint8_t { Unknown, Fat16, Fat32, Exfat, Ntfs };

constexpr std::string_view FsKindText(FsKind kind) {
  switch (kind) {
    case FsKind::Fat16:
      return "FAT16";
    case FsKind::Fat32:
      return "FAT32";
    case FsKind::Exfat:
      return "exFAT";
    case FsKind::Ntfs:
      return "NTFS";
    case FsKind::Unknown:
      break;
  }
  return "Unknown";
}

// The kind a text names exactly ("FAT16", "FAT32", "exFAT", "NTFS"); Unknown
// for any other.
constexpr FsKind FsKindOf(std::string_view text) {
  for (const FsKind kind : {FsKind::Fat16, FsKind::Fat32, FsKind::Exfat, FsKind::Ntfs})
    if (text == FsKindText(kind)) return kind;
  return FsKind::Unknown;
}

constexpr bool IsFat1632(FsKind kind) {
  return kind == FsKind::Fat16 || kind == FsKind::Fat32;
}

}  // namespace orvanta
