#pragma once
// The platform layer for storage: the only code that asks the operating system about block
// devices. Everything comes from sysfs, udev, a few ioctls, the mount table and statvfs; the
// roots of sysfs, /dev and the mount table are parameters so that a fake tree in a temporary
// folder can stand in for the machine.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform {

struct PlatformPaths {
  std::filesystem::path sysfsRoot = "/sys";
  std::filesystem::path devRoot = "/dev";
  std::filesystem::path mountInfo = "/proc/self/mountinfo";
};

// udev properties of one device (ID_BUS, ID_SERIAL_SHORT, ID_FS_TYPE, ...); empty when udev keeps
// no record of it (no udev daemon, or a device outside the real sysfs).
using DeviceProperties = std::map<std::string, std::string, std::less<>>;
using PropertySource = std::function<DeviceProperties(const std::filesystem::path& sysPath)>;
// Properties from the udev database through libudev.
PropertySource UdevPropertySource();
// No properties at all (tests on a fake tree use their own source).
PropertySource NoPropertySource();

// How the disk is attached, in the numbering that the bus-type texts of the disk details use.
enum class BusType : std::uint8_t {
  Unknown = 0,
  Scsi = 1,
  Ata = 3,
  Ieee1394 = 4,
  Usb = 7,
  Sata = 11,
  Sd = 12,
  Mmc = 13,
  Virtual = 14,
  FileBackedVirtual = 15,
  Nvme = 17,
};

enum class MediaType { Unknown, Removable, Fixed };

// One whole disk.
struct BlockDisk {
  std::string name;        // "sdb"
  std::string devicePath;  // "/dev/sdb"
  std::filesystem::path sysPath;
  std::string devNumbers;         // "8:16"
  std::uint64_t sizeSectors = 0;  // in 512-byte units, as sysfs counts them
  std::uint32_t logicalBlockSize = 512;
  MediaType mediaType = MediaType::Fixed;
  BusType bus = BusType::Unknown;
  bool readOnly = false;
  bool loop = false;
  std::string vendor, model, revision, serial;
};

// A volume the user can recover from: a partition, a whole disk without a partition table, or a
// device-mapper / md volume (those may span disks, so they count as dynamic).
struct BlockVolume {
  enum class Kind { Partition, WholeDisk, DeviceMapper, Md };
  Kind kind = Kind::Partition;
  std::string name;        // "sdb1", "sdc", "dm-0", "md0"
  std::string devicePath;  // "/dev/sdb1", "/dev/mapper/vg-data", "/dev/md0"
  std::filesystem::path sysPath;
  std::string devNumbers;
  std::uint64_t sizeSectors = 0;
  // Partition and whole disk: the disk that holds it and where on that disk it starts.
  std::string diskName;
  std::uint64_t startSector = 0;
  // Device-mapper and md: the block devices underneath, in the kernel's order (may be
  // partitions or disks).
  std::vector<std::string> slaves;
  MediaType mediaType = MediaType::Fixed;  // of the disk that holds it (fixed for dm and md)
};

// Sectors of a volume on the disk that holds it.
struct VolumeExtent {
  std::string diskName;
  std::uint64_t firstSector = 0;
  std::uint64_t endSector = 0;  // the sector after the last one
};

struct DiskGeometry {
  std::uint64_t cylinders = 0;
  std::uint32_t tracksPerCylinder = 0;
  std::uint32_t sectorsPerTrack = 0;
  std::uint32_t bytesPerSector = 0;
  bool reportedByDevice = false;  // false: the conventional 255 x 63 was assumed
};

struct MountInfo {
  std::string mountPoint;
  std::string fsType;
};

struct SpaceInfo {
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;
};

class BlockDevices {
 public:
  explicit BlockDevices(PlatformPaths paths = {}, PropertySource properties = UdevPropertySource());

  const PlatformPaths& Paths() const { return paths_; }

  // Disks that can hold recoverable media (sd*, vd*, nvme*n*, mmcblk*, and attached loop devices
  // when includeLoop), in a stable order: by kind, then by name in natural order; loop devices
  // last so that they never shift the others.
  std::vector<BlockDisk> ListDisks(bool includeLoop) const;
  std::optional<BlockDisk> FindDisk(const std::string& name) const;

  // Partitions of the listed disks, whole disks without partitions, and dm / md volumes.
  std::vector<BlockVolume> ListVolumes(bool includeLoop) const;
  // A volume by its device path ("/dev/sdb1", a /dev/mapper link) or its kernel name.
  std::optional<BlockVolume> FindVolume(const std::string& pathOrName) const;
  // Where a partition or whole-disk volume lies on its disk; for dm / md the extents of the
  // devices underneath, in order (at most `maxExtents`).
  std::vector<VolumeExtent> Extents(const BlockVolume& volume, std::size_t maxExtents) const;

  // Heads and sectors per track from the device when it answers, else the conventional 255 x 63;
  // cylinders follow from the size.
  DiskGeometry Geometry(const BlockDisk& disk) const;

  // The first mount of a device (by its major:minor numbers).
  std::optional<MountInfo> FindMount(const std::string& devNumbers) const;
  DeviceProperties Properties(const std::filesystem::path& sysPath) const;

 private:
  std::optional<BlockDisk> ReadDisk(const std::filesystem::path& entry,
                                    const std::string& name) const;
  std::string DiskOfDevice(const std::string& name) const;

  PlatformPaths paths_;
  PropertySource properties_;
};

std::optional<SpaceInfo> QuerySpace(const std::string& mountPoint);

// The machine's name, empty when it cannot be read.
std::string SystemName();

}  // namespace orvanta::platform
