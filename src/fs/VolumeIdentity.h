#pragma once
// What the operating system would report as a volume's information (file-system name, label and
// serial number), read from the volume's own boot sector and metadata.
#include <cstdint>
#include <optional>
#include <string>

#include "storage/BlockSource.h"

namespace orvanta {

struct VolumeIdentity {
  // "FAT" (FAT12), "FAT16", "FAT32", "NTFS", "exFAT", or empty when no boot sector is recognised.
  std::string fsName;
  // UTF-8; read from the medium, so control characters are replaced before it is shown.
  std::string label;
  std::optional<std::uint32_t> serial;
};

// Reads the identity of the volume that starts at byte 0 of `volume`. Never fails: what cannot be
// read stays empty.
VolumeIdentity ReadVolumeIdentity(BlockSource& volume);

}  // namespace orvanta
