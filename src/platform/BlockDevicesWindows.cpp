// Disks and drives on Windows: "\\.\PhysicalDrive%d" probed for geometry and identity, drive
// letters mapped to their disks through their extents, volume information and free space of the
// drive roots.
#include <windows.h>
#include <winioctl.h>

#include <array>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/Text.h"
#include "platform/BlockDevices.h"

namespace orvanta::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kDisksProbed = 25;  // PhysicalDrive0 .. PhysicalDrive24

std::wstring Wide(const std::string& utf8) {
  const std::u16string wide = FromUtf8(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const wchar_t* text) {
  return ToUtf8(reinterpret_cast<const char16_t*>(text));
}

// A handle for queries only (no read or write access), closed at scope end.
class QueryHandle {
 public:
  explicit QueryHandle(const std::string& path)
      : handle_(CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr)) {}
  ~QueryHandle() {
    if (Valid()) CloseHandle(handle_);
  }
  QueryHandle(const QueryHandle&) = delete;
  QueryHandle& operator=(const QueryHandle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }

  // In = void: a query without input.
  template <typename In>
  bool Query(DWORD code, const In* in, void* out, DWORD outSize, DWORD& returned) const {
    DWORD inSize = 0;
    if constexpr (!std::is_void_v<In>) inSize = in ? sizeof(In) : 0;
    return DeviceIoControl(handle_, code, const_cast<In*>(in), inSize, out, outSize, &returned,
                           nullptr) != 0;
  }

 private:
  HANDLE handle_;
};

std::string DiskPath(int number) {
  return "\\\\.\\PhysicalDrive" + std::to_string(number);
}

// A zero-terminated single-byte string at an offset the descriptor gives; absent at offset 0.
std::string DescriptorText(const std::vector<std::uint8_t>& buffer, DWORD returned, DWORD offset) {
  std::string out;
  for (DWORD i = offset; offset != 0 && i < returned && buffer[i] != 0; ++i)
    out += static_cast<char>(buffer[i]);
  return Trim(out);
}

std::optional<DISK_GEOMETRY_EX> ReadGeometry(const QueryHandle& handle) {
  DISK_GEOMETRY_EX geometry{};
  DWORD returned = 0;
  if (!handle.Query<void>(IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, &geometry, sizeof geometry,
                          returned))
    return std::nullopt;
  return geometry;
}

std::optional<BlockDisk> ProbeDisk(int number) {
  const QueryHandle handle(DiskPath(number));
  if (!handle.Valid()) return std::nullopt;
  const auto geometry = ReadGeometry(handle);
  if (!geometry) return std::nullopt;  // a card reader without a card
  BlockDisk disk;
  disk.name = "PhysicalDrive" + std::to_string(number);
  disk.devicePath = DiskPath(number);
  disk.devNumbers = std::to_string(number);
  disk.sizeSectors = static_cast<std::uint64_t>(geometry->DiskSize.QuadPart) / 512;
  disk.logicalBlockSize = geometry->Geometry.BytesPerSector;
  disk.mediaType = geometry->Geometry.MediaType == RemovableMedia ? MediaType::Removable
                   : geometry->Geometry.MediaType == FixedMedia   ? MediaType::Fixed
                                                                  : MediaType::Unknown;

  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageAdapterProperty;
  query.QueryType = PropertyStandardQuery;
  std::vector<std::uint8_t> buffer(512);
  DWORD returned = 0;
  if (handle.Query(IOCTL_STORAGE_QUERY_PROPERTY, &query, buffer.data(),
                   static_cast<DWORD>(buffer.size()), returned) &&
      returned >= offsetof(STORAGE_ADAPTER_DESCRIPTOR, BusType) + 1)
    disk.bus = static_cast<BusType>(
        reinterpret_cast<const STORAGE_ADAPTER_DESCRIPTOR*>(buffer.data())->BusType);

  query.PropertyId = StorageDeviceProperty;
  std::fill(buffer.begin(), buffer.end(), 0);
  if (handle.Query(IOCTL_STORAGE_QUERY_PROPERTY, &query, buffer.data(),
                   static_cast<DWORD>(buffer.size()), returned) &&
      returned >= sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
    const auto* device = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer.data());
    disk.vendor = DescriptorText(buffer, returned, device->VendorIdOffset);
    disk.model = DescriptorText(buffer, returned, device->ProductIdOffset);
    disk.revision = DescriptorText(buffer, returned, device->ProductRevisionOffset);
    disk.serial = DescriptorText(buffer, returned, device->SerialNumberOffset);
    if (disk.bus == BusType::Unknown) disk.bus = static_cast<BusType>(device->BusType);
  }
  return disk;
}

std::optional<std::pair<std::string, std::string>> VolumeInformation(const std::string& root) {
  std::array<wchar_t, MAX_PATH + 1> label{}, fileSystem{};
  DWORD serial = 0, maxName = 0, flags = 0;
  if (GetVolumeInformationW(Wide(root).c_str(), label.data(), static_cast<DWORD>(label.size()),
                            &serial, &maxName, &flags, fileSystem.data(),
                            static_cast<DWORD>(fileSystem.size())) == 0)
    return std::nullopt;
  return std::pair{Narrow(label.data()), Narrow(fileSystem.data())};
}

// A drive letter's volume with the disk extents that hold it.
std::optional<BlockVolume> ProbeVolume(const std::string& root, UINT driveType) {
  const std::string letter = root.substr(0, 2);  // "E:"
  BlockVolume volume;
  volume.name = letter;
  volume.devicePath = "\\\\.\\" + letter;
  volume.sysPath = root;
  volume.devNumbers = letter;
  volume.mediaType = driveType == DRIVE_REMOVABLE ? MediaType::Removable : MediaType::Fixed;
  const QueryHandle handle(volume.devicePath);
  if (!handle.Valid()) return std::nullopt;
  std::vector<std::uint8_t> buffer(sizeof(VOLUME_DISK_EXTENTS) + 8 * sizeof(DISK_EXTENT));
  DWORD returned = 0;
  if (handle.Query<void>(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, buffer.data(),
                         static_cast<DWORD>(buffer.size()), returned)) {
    const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
    const DWORD count = std::min<DWORD>(extents->NumberOfDiskExtents, 9);
    if (count > 1) {
      volume.kind = BlockVolume::Kind::DeviceMapper;  // spans disks: a dynamic volume
      for (DWORD i = 0; i < count; ++i)
        volume.slaves.push_back("PhysicalDrive" + std::to_string(extents->Extents[i].DiskNumber));
    }
    if (count >= 1) {
      const DISK_EXTENT& first = extents->Extents[0];
      volume.diskName = "PhysicalDrive" + std::to_string(first.DiskNumber);
      volume.startSector = static_cast<std::uint64_t>(first.StartingOffset.QuadPart) / 512;
      std::uint64_t bytes = 0;
      for (DWORD i = 0; i < count; ++i)
        bytes += static_cast<std::uint64_t>(extents->Extents[i].ExtentLength.QuadPart);
      volume.sizeSectors = bytes / 512;
    }
  }
  if (volume.sizeSectors == 0) {
    GET_LENGTH_INFORMATION length{};
    if (handle.Query<void>(IOCTL_DISK_GET_LENGTH_INFO, nullptr, &length, sizeof length, returned))
      volume.sizeSectors = static_cast<std::uint64_t>(length.Length.QuadPart) / 512;
  }
  return volume;
}

}  // namespace

PropertySource UdevPropertySource() {
  // Windows keeps no udev database; the drive root's volume information stands in for it.
  return [](const fs::path& root) {
    DeviceProperties out;
    if (root.empty()) return out;
    if (const auto info = VolumeInformation(root.string())) {
      if (!info->first.empty()) out.emplace("ID_FS_LABEL", info->first);
      if (!info->second.empty()) out.emplace("ID_FS_TYPE", info->second);
    }
    return out;
  };
}

std::vector<BlockDisk> BlockDevices::ListDisks(bool /*includeLoop: Windows has none*/) const {
  std::vector<BlockDisk> disks;
  for (int n = 0; n < kDisksProbed; ++n)
    if (auto disk = ProbeDisk(n)) disks.push_back(std::move(*disk));
  return disks;
}

std::optional<BlockDisk> BlockDevices::FindDisk(const std::string& name) const {
  for (BlockDisk& disk : ListDisks(true))
    if (disk.name == name || disk.devicePath == name) return std::move(disk);
  return std::nullopt;
}

std::vector<BlockVolume> BlockDevices::ListVolumes(bool /*includeLoop*/) const {
  std::vector<BlockVolume> volumes;
  std::array<wchar_t, 26 * 4 + 2> roots{};
  const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data());
  if (length == 0 || length > roots.size()) return volumes;
  for (const wchar_t* root = roots.data(); *root != L'\0'; root += wcslen(root) + 1) {
    const UINT type = GetDriveTypeW(root);
    if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_CDROM || type == DRIVE_REMOTE ||
        type == DRIVE_UNKNOWN)
      continue;
    if (auto volume = ProbeVolume(Narrow(root), type)) volumes.push_back(std::move(*volume));
  }
  return volumes;
}

std::optional<BlockVolume> BlockDevices::FindVolume(const std::string& pathOrName) const {
  std::string name = pathOrName;
  if (name.starts_with("\\\\.\\")) name = name.substr(4);
  if (name.size() >= 2 && name[1] == ':') name = name.substr(0, 2);
  for (BlockVolume& v : ListVolumes(true))
    if (v.name == name || v.devicePath == pathOrName) return std::move(v);
  return std::nullopt;
}

std::vector<VolumeExtent> BlockDevices::Extents(const BlockVolume& volume,
                                                std::size_t maxExtents) const {
  std::vector<VolumeExtent> out;
  if (volume.diskName.empty() || maxExtents == 0) return out;
  const QueryHandle handle(volume.devicePath);
  std::vector<std::uint8_t> buffer(sizeof(VOLUME_DISK_EXTENTS) + 8 * sizeof(DISK_EXTENT));
  DWORD returned = 0;
  if (handle.Valid() &&
      handle.Query<void>(IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, buffer.data(),
                         static_cast<DWORD>(buffer.size()), returned)) {
    const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
    for (DWORD i = 0; i < std::min<DWORD>(extents->NumberOfDiskExtents, 9); ++i) {
      if (out.size() == maxExtents) break;
      const DISK_EXTENT& e = extents->Extents[i];
      const std::uint64_t first = static_cast<std::uint64_t>(e.StartingOffset.QuadPart) / 512;
      out.push_back(
          {.diskName = "PhysicalDrive" + std::to_string(e.DiskNumber),
           .firstSector = first,
           .endSector = first + static_cast<std::uint64_t>(e.ExtentLength.QuadPart) / 512});
    }
    return out;
  }
  out.push_back({.diskName = volume.diskName,
                 .firstSector = volume.startSector,
                 .endSector = volume.startSector + volume.sizeSectors});
  return out;
}

DiskGeometry BlockDevices::Geometry(const BlockDisk& disk) const {
  DiskGeometry g;
  const QueryHandle handle(disk.devicePath);
  if (const auto geometry = handle.Valid() ? ReadGeometry(handle) : std::nullopt) {
    g.cylinders = static_cast<std::uint64_t>(geometry->Geometry.Cylinders.QuadPart);
    g.tracksPerCylinder = geometry->Geometry.TracksPerCylinder;
    g.sectorsPerTrack = geometry->Geometry.SectorsPerTrack;
    g.bytesPerSector = geometry->Geometry.BytesPerSector;
    g.reportedByDevice = true;
    return g;
  }
  g.tracksPerCylinder = 255;
  g.sectorsPerTrack = 63;
  g.bytesPerSector = disk.logicalBlockSize;
  g.cylinders = disk.sizeSectors / (255 * 63);
  return g;
}

std::optional<MountInfo> BlockDevices::FindMount(const std::string& devNumbers) const {
  // A drive letter is its own mount point.
  if (devNumbers.size() != 2 || devNumbers[1] != ':') return std::nullopt;
  const std::string root = devNumbers + "\\";
  const auto info = VolumeInformation(root);
  return MountInfo{.mountPoint = root, .fsType = info ? info->second : std::string()};
}

std::optional<SpaceInfo> QuerySpace(const std::string& mountPoint) {
  ULARGE_INTEGER available{}, total{}, free{};
  if (GetDiskFreeSpaceExW(Wide(mountPoint).c_str(), &available, &total, &free) == 0)
    return std::nullopt;
  return SpaceInfo{.totalBytes = total.QuadPart, .freeBytes = free.QuadPart};
}

std::string SystemName() {
  std::array<wchar_t, MAX_COMPUTERNAME_LENGTH + 1> name{};
  DWORD size = static_cast<DWORD>(name.size());
  return GetComputerNameW(name.data(), &size) != 0 ? Narrow(name.data()) : std::string();
}

}  // namespace orvanta::platform
