// What the Linux and the Windows disk listings share; each system's reading of its disks is in
// its own file.
#include "platform/BlockDevices.h"

namespace orvanta::platform {
namespace fs = std::filesystem;

PropertySource NoPropertySource() {
  return [](const fs::path&) { return DeviceProperties{}; };
}

BlockDevices::BlockDevices(PlatformPaths paths, PropertySource properties)
    : paths_(std::move(paths)), properties_(std::move(properties)) {}

DeviceProperties BlockDevices::Properties(const fs::path& sysPath) const {
  return properties_ ? properties_(sysPath) : DeviceProperties{};
}

}  // namespace orvanta::platform
