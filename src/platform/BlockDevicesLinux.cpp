/*
 * Reads the Linux block-device tree: each name under the sysfs block folder is sorted into a disk
 * family, and the disks are filled from sysfs attributes plus udev properties for the bus and
 * serial. ListVolumes builds on ListDisks, adding partitions found in each disk's folder, whole
 * disks without partitions, and then dm-* and md* entries. Extents, Geometry and FindMount take a
 * disk or volume from those listings and look further in sysfs, the device node or the mount
 * table. Every path is built from paths_, so a fake tree stands in for the machine; only the
 * device node opened by Geometry and the udev lookups leave it.
 */
#include <fcntl.h>
#include <libudev.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <set>

#include "base/Text.h"
#include "platform/BlockDevices.h"

namespace orvanta::platform {
namespace fs = std::filesystem;
namespace {

// sysfs attributes are short; a longer file is not an attribute we understand.
constexpr std::size_t kMaxAttributeBytes = 4096;
// Device-mapper volumes may stack (LVM over an encrypted partition); deeper is not a real setup.
constexpr int kMaxStackDepth = 8;
// The kernel shows an extended partition of an MBR as a two-sector device; it holds no volume.
constexpr std::uint64_t kExtendedContainerSectors = 2;
// Used when the device cannot be opened, the geometry ioctl fails, or it reports zero heads or
// sectors.
constexpr std::uint32_t kConventionalHeads = 255;
constexpr std::uint32_t kConventionalSectorsPerTrack = 63;

// Reads at most kMaxAttributeBytes and keeps only the bytes actually read before calling Trim;
// nullopt only when the file cannot be opened, so an empty file gives an empty string.
std::optional<std::string> ReadAttribute(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxAttributeBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return Trim(text);
}

// The fallback is used only when the file cannot be opened; an empty attribute still returns an
// empty string.
std::string AttributeOr(const fs::path& path, std::string fallback = {}) {
  auto value = ReadAttribute(path);
  return value ? *value : std::move(fallback);
}

// Accepts plain decimal digits only: a sign, an inner space or hex gives 0, and so does a missing
// or empty file, so 0 also means "unreadable". The overflow check returns 0 before the value could
// pass UINT64_MAX.
std::uint64_t NumberAttribute(const fs::path& path) {
  const auto text = ReadAttribute(path);
  if (!text || text->empty()) return 0;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return 0;
    if (value > (UINT64_MAX - 9) / 10) return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Falls back to the path as given when it cannot be resolved, so callers always get a usable path.
fs::path Canonical(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  return ec ? path : out;
}

// Empty text is false, so a bare prefix such as "sd" or "loop" never matches a family; each char
// is cast to unsigned char before the ctype test.
bool AllOf(std::string_view text, int (*test)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [test](char c) {
    return test(static_cast<unsigned char>(c)) != 0;
  });
}

// Disk families in listing order; loop devices come last.
enum class Family { Sd, Vd, Nvme, Mmc, Loop, None };

// Examples: "sdb" is Sd, but "sdb1" is None because '1' is not lower case; "nvme0n1" is Nvme,
// while "nvme0" (no 'n') and "nvme0n1p1" (rest after 'n' is "1p1") are None; "mmcblk0p1" is None;
// "loop7" is Loop.
Family DiskFamily(std::string_view name) {
  if (name.starts_with("sd") && AllOf(name.substr(2), ::islower)) return Family::Sd;
  if (name.starts_with("vd") && AllOf(name.substr(2), ::islower)) return Family::Vd;
  if (name.starts_with("nvme")) {
    // nvme<controller>n<namespace>; partitions (p1) and controllers (nvme0) are not disks.
    const std::string_view rest = name.substr(4);
    const auto n = rest.find('n');
    if (n != std::string_view::npos && AllOf(rest.substr(0, n), ::isdigit) &&
        AllOf(rest.substr(n + 1), ::isdigit))
      return Family::Nvme;
  }
  // mmcblk0boot0 and mmcblk0rpmb are firmware areas of eMMC, not the user's storage.
  if (name.starts_with("mmcblk") && AllOf(name.substr(6), ::isdigit)) return Family::Mmc;
  if (name.starts_with("loop") && AllOf(name.substr(4), ::isdigit)) return Family::Loop;
  return Family::None;
}

// Natural order inside a family: digit runs by value, letter runs by length then text, so that
// sdb < sdz < sdaa and nvme0n2 < nvme0n10.
bool NaturalLess(std::string_view a, std::string_view b) {
  // Walks both names one run at a time, a run being a maximal stretch of digits or of non-digits.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    auto run = [](std::string_view s, std::size_t from, bool digits) {
      std::size_t to = from;
      while (to < s.size() && (std::isdigit(static_cast<unsigned char>(s[to])) != 0) == digits)
        ++to;
      return s.substr(from, to - from);
    };
    const std::string_view ra = run(a, i, da), rb = run(b, j, db);
    // When one run is digits and the other is not, the digit run sorts first.
    if (da != db) return da;
    std::string_view ta = ra, tb = rb;
    if (da) {  // compare numbers without leading zeros by length, then text
      while (ta.size() > 1 && ta.front() == '0') ta.remove_prefix(1);
      while (tb.size() > 1 && tb.front() == '0') tb.remove_prefix(1);
    }
    // After leading zeros are stripped, "007" and "7" compare equal and the walk moves on by their
    // raw lengths.
    if (ta.size() != tb.size()) return ta.size() < tb.size();
    if (ta != tb) return ta < tb;
    i += ra.size();
    j += rb.size();
  }
  // All runs matched: the name with less left over is smaller; equal names give false, as a strict
  // ordering needs.
  return a.size() - i < b.size() - j;
}

// Maps udev's ID_BUS. "ata" becomes Sata only when ID_ATA_SATA is "1"; any other bus text is
// Unknown, which lets DetectBus fall back to path and family checks.
BusType BusFromUdev(const DeviceProperties& props) {
  const auto bus = props.find("ID_BUS");
  if (bus == props.end()) return BusType::Unknown;
  if (bus->second == "usb") return BusType::Usb;
  if (bus->second == "ata") {
    const auto sata = props.find("ID_ATA_SATA");
    return sata != props.end() && sata->second == "1" ? BusType::Sata : BusType::Ata;
  }
  if (bus->second == "scsi") return BusType::Scsi;
  if (bus->second == "nvme") return BusType::Nvme;
  if (bus->second == "ieee1394") return BusType::Ieee1394;
  return BusType::Unknown;
}

// Order matters: a "/usb" segment in the canonical sysfs path wins over udev, then udev wins over
// family and the remaining path tests, so a USB bridge that udev reports as scsi or ata still
// shows as Usb.
BusType DetectBus(Family family, const fs::path& sysPath, const DeviceProperties& props) {
  if (family == Family::Loop) return BusType::FileBackedVirtual;
  const std::string path = sysPath.string();
  // A USB bridge may present the disk as SCSI or ATA; the device path tells where it hangs.
  if (path.find("/usb") != std::string::npos) return BusType::Usb;
  if (const BusType fromUdev = BusFromUdev(props); fromUdev != BusType::Unknown) return fromUdev;
  if (family == Family::Nvme) return BusType::Nvme;
  if (family == Family::Mmc)
    return AttributeOr(sysPath / "device" / "type") == "MMC" ? BusType::Mmc : BusType::Sd;
  if (path.find("/ata") != std::string::npos) return BusType::Sata;
  if (family == Family::Vd || path.find("/virtio") != std::string::npos) return BusType::Virtual;
  if (path.find("/firewire") != std::string::npos) return BusType::Ieee1394;
  if (path.find("/host") != std::string::npos) return BusType::Scsi;
  return BusType::Unknown;
}

// Returns the first listed attribute that exists and is not empty; empty when none does.
std::string FirstAttribute(const fs::path& dir, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (auto value = ReadAttribute(dir / n); value && !value->empty()) return *value;
  return {};
}

// A missing folder or an error while iterating ends the listing quietly, so callers get an empty
// or partial list rather than an error.
std::vector<std::string> SortedEntries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return NaturalLess(a, b); });
  return names;
}

// Mount-table fields write special characters as a backslash and three digits read as octal; for
// example "\040" becomes 0*64 + 4*8 + 0 = 32, a space.
std::string UnescapeMountField(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && AllOf(text.substr(i + 1, 3), ::isdigit)) {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                               (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// The context is held by a shared_ptr captured in the lambda, so every copy of the source shares
// it and udev_unref runs when the last copy goes. If udev_new fails, each lookup returns empty
// properties.
PropertySource UdevPropertySource() {
  // One libudev context per source; a listing uses it from one thread at a time.
  std::shared_ptr<udev> context(udev_new(), [](udev* u) {
    if (u) udev_unref(u);
  });
  return [context](const fs::path& sysPath) {
    DeviceProperties out;
    // Only paths under the real "/sys/" are looked up, so a fake tree in another folder gets no
    // udev properties.
    if (!context || !sysPath.string().starts_with("/sys/")) return out;
    udev_device* device = udev_device_new_from_syspath(context.get(), sysPath.c_str());
    if (!device) return out;
    for (udev_list_entry* e = udev_device_get_properties_list_entry(device); e;
         e = udev_list_entry_get_next(e)) {
      const char* value = udev_list_entry_get_value(e);
      // emplace keeps the first value for a repeated name, and a null value is stored as an empty
      // string.
      out.emplace(udev_list_entry_get_name(e), value ? value : "");
    }
    udev_device_unref(device);
    return out;
  };
}

// Returns nullopt for names outside the known families, hidden NVMe legs and loop slots without a
// backing file. The sysfs path is made canonical so DetectBus's substring tests see the real
// device path rather than the link under block/.
std::optional<BlockDisk> BlockDevices::ReadDisk(const fs::path& entry,
                                                const std::string& name) const {
  const Family family = DiskFamily(name);
  if (family == Family::None) return std::nullopt;
  if (AttributeOr(entry / "hidden") == "1") return std::nullopt;  // an NVMe multipath leg
  // A loop device without a backing file is an unused slot, not a disk.
  if (family == Family::Loop && !Exists(entry / "loop" / "backing_file")) return std::nullopt;

  BlockDisk disk;
  disk.name = name;
  disk.devicePath = (paths_.devRoot / name).string();
  disk.sysPath = Canonical(entry);
  disk.devNumbers = AttributeOr(entry / "dev");
  disk.sizeSectors = NumberAttribute(entry / "size");
  // A logical block size outside 512..65536, or unreadable, leaves the default of 512.
  if (const auto block = NumberAttribute(entry / "queue" / "logical_block_size");
      block >= 512 && block <= 65536)
    disk.logicalBlockSize = static_cast<std::uint32_t>(block);
  disk.mediaType =
      AttributeOr(entry / "removable") == "1" ? MediaType::Removable : MediaType::Fixed;
  disk.readOnly = AttributeOr(entry / "ro") == "1";
  disk.loop = family == Family::Loop;

  const DeviceProperties props = Properties(disk.sysPath);
  disk.bus = DetectBus(family, disk.sysPath, props);
  const fs::path device = entry / "device";
  disk.model = FirstAttribute(device, {"model", "name"});
  // SCSI-style devices name their vendor beside the model; elsewhere (virtio, PCI) "vendor" is a
  // numeric id that means nothing to a user.
  if (Exists(device / "model")) disk.vendor = AttributeOr(device / "vendor");
  disk.revision = FirstAttribute(device, {"rev", "firmware_rev", "fwrev"});
  // Serial preference: udev's ID_SERIAL_SHORT, then device/serial, then the disk's own serial
  // attribute.
  if (const auto serial = props.find("ID_SERIAL_SHORT"); serial != props.end())
    disk.serial = Trim(serial->second);
  if (disk.serial.empty()) disk.serial = FirstAttribute(device, {"serial"});
  if (disk.serial.empty()) disk.serial = AttributeOr(entry / "serial");
  // For a loop device the backing file path replaces the model.
  if (disk.loop) disk.model = AttributeOr(entry / "loop" / "backing_file");
  return disk;
}

std::vector<BlockDisk> BlockDevices::ListDisks(bool includeLoop) const {
  std::vector<BlockDisk> disks;
  for (const std::string& name : SortedEntries(paths_.sysfsRoot / "block")) {
    // Loop devices are skipped before any attribute is read when they are not wanted.
    if (!includeLoop && DiskFamily(name) == Family::Loop) continue;
    if (auto disk = ReadDisk(paths_.sysfsRoot / "block" / name, name))
      disks.push_back(std::move(*disk));
  }
  // The names already come in natural order; the stable sort groups them by family in enum order,
  // so loop devices end up last.
  std::stable_sort(disks.begin(), disks.end(), [](const BlockDisk& a, const BlockDisk& b) {
    const Family fa = DiskFamily(a.name), fb = DiskFamily(b.name);
    if (fa != fb) return fa < fb;
    return NaturalLess(a.name, b.name);
  });
  return disks;
}

std::optional<BlockDisk> BlockDevices::FindDisk(const std::string& name) const {
  // A name containing '/' could reach outside the block folder, so it is refused.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  return ReadDisk(paths_.sysfsRoot / "block" / name, name);
}

std::vector<BlockVolume> BlockDevices::ListVolumes(bool includeLoop) const {
  std::vector<BlockVolume> volumes;
  for (const BlockDisk& disk : ListDisks(includeLoop)) {
    const fs::path entry = paths_.sysfsRoot / "block" / disk.name;
    bool partitioned = false;
    // A child folder is a partition when it holds a "partition" file.
    for (const std::string& child : SortedEntries(entry)) {
      const fs::path dir = entry / child;
      if (!Exists(dir / "partition")) continue;
      partitioned = true;
      BlockVolume v;
      v.kind = BlockVolume::Kind::Partition;
      v.name = child;
      v.devicePath = (paths_.devRoot / child).string();
      v.sysPath = Canonical(dir);
      v.devNumbers = AttributeOr(dir / "dev");
      v.sizeSectors = NumberAttribute(dir / "size");
      v.startSector = NumberAttribute(dir / "start");
      v.diskName = disk.name;
      v.mediaType = disk.mediaType;
      // The two-sector extended container is dropped but still marks the disk as partitioned, so
      // such a disk never also appears as a whole-disk volume.
      if (v.sizeSectors <= kExtendedContainerSectors) continue;
      volumes.push_back(std::move(v));
    }
    // A disk with size 0 (for example a reader with no media) yields no whole-disk volume.
    if (partitioned || disk.sizeSectors == 0) continue;
    BlockVolume whole;
    whole.kind = BlockVolume::Kind::WholeDisk;
    whole.name = disk.name;
    whole.devicePath = disk.devicePath;
    whole.sysPath = disk.sysPath;
    whole.devNumbers = disk.devNumbers;
    whole.sizeSectors = disk.sizeSectors;
    whole.diskName = disk.name;
    whole.mediaType = disk.mediaType;
    volumes.push_back(std::move(whole));
  }
  // Second pass over the whole block folder for stacked volumes; it ignores includeLoop.
  for (const std::string& name : SortedEntries(paths_.sysfsRoot / "block")) {
    const bool dm = name.starts_with("dm-") && AllOf(name.substr(3), ::isdigit);
    const bool md = name.starts_with("md") && AllOf(name.substr(2), ::isdigit);
    if (!dm && !md) continue;
    const fs::path entry = paths_.sysfsRoot / "block" / name;
    BlockVolume v;
    v.kind = dm ? BlockVolume::Kind::DeviceMapper : BlockVolume::Kind::Md;
    v.name = name;
    v.devicePath = (paths_.devRoot / name).string();
    if (dm) {
      const std::string mapped = AttributeOr(entry / "dm" / "name");
      // The /dev/mapper name is preferred only when it contains no '/' and the link exists;
      // otherwise /dev/dm-N stays.
      if (!mapped.empty() && mapped.find('/') == std::string::npos &&
          Exists(paths_.devRoot / "mapper" / mapped))
        v.devicePath = (paths_.devRoot / "mapper" / mapped).string();
    }
    v.sysPath = Canonical(entry);
    v.devNumbers = AttributeOr(entry / "dev");
    v.sizeSectors = NumberAttribute(entry / "size");
    v.slaves = SortedEntries(entry / "slaves");
    if (v.sizeSectors == 0) continue;  // an inactive array or an unloaded map
    volumes.push_back(std::move(v));
  }
  return volumes;
}

// A path is resolved through links to the kernel node name, then matched against each volume's
// name or its exact device path; each call lists every volume again, loop devices included.
std::optional<BlockVolume> BlockDevices::FindVolume(const std::string& pathOrName) const {
  std::string name = pathOrName;
  if (pathOrName.find('/') != std::string::npos) {
    // /dev/mapper/x and /dev/disk/by-* are links to the kernel's node name.
    name = Canonical(pathOrName).filename().string();
  }
  for (BlockVolume& v : ListVolumes(true))
    if (v.name == name || v.devicePath == pathOrName) return std::move(v);
  return std::nullopt;
}

// Returns the name itself for anything with its own block/ entry (disks, and dm or md devices
// too), the holding disk for a partition, and empty when neither is found.
std::string BlockDevices::DiskOfDevice(const std::string& name) const {
  // A disk has its own entry under block/; a partition sits in its disk's folder.
  if (Exists(paths_.sysfsRoot / "block" / name / "size")) return name;
  for (const std::string& disk : SortedEntries(paths_.sysfsRoot / "block"))
    if (Exists(paths_.sysfsRoot / "block" / disk / name / "partition")) return disk;
  return {};
}

// Extents are in the sector units sysfs reports; the end is one past the last sector.
std::vector<VolumeExtent> BlockDevices::Extents(const BlockVolume& volume,
                                                std::size_t maxExtents) const {
  std::vector<VolumeExtent> extents;
  if (maxExtents == 0) return extents;
  if (volume.kind == BlockVolume::Kind::Partition || volume.kind == BlockVolume::Kind::WholeDisk) {
    extents.push_back(
        {volume.diskName, volume.startSector, volume.startSector + volume.sizeSectors});
    return extents;
  }
  // A stacked volume: walk down to the disks, first device first. The mapping inside a slave is
  // not read, so each extent is the whole slave device.
  std::vector<std::pair<std::string, int>> pending;
  // Slaves are pushed in reverse so that popping from the back visits them in the kernel's order,
  // depth first.
  for (auto it = volume.slaves.rbegin(); it != volume.slaves.rend(); ++it)
    pending.emplace_back(*it, 0);
  std::set<std::string> seen;
  while (!pending.empty() && extents.size() < maxExtents) {
    auto [name, depth] = pending.back();
    pending.pop_back();
    // Entries deeper than kMaxStackDepth or already visited are dropped, which also stops a loop
    // in the slaves links.
    if (depth > kMaxStackDepth || !seen.insert(name).second) continue;
    const std::string disk = DiskOfDevice(name);
    if (disk.empty()) continue;
    const fs::path diskEntry = paths_.sysfsRoot / "block" / disk;
    // A partition slave gives its own range on the disk; e.g. md0 over sda1 and sdb1 yields sda
    // [start, start+size) and then sdb likewise.
    if (disk != name) {
      const fs::path part = diskEntry / name;
      const std::uint64_t start = NumberAttribute(part / "start");
      extents.push_back({disk, start, start + NumberAttribute(part / "size")});
      continue;
    }
    // A device with no slaves is a leaf and counts in full from sector 0; one with slaves is
    // replaced by them one level deeper, as with dm-0 over dm-1 over sda2.
    const auto below = SortedEntries(diskEntry / "slaves");
    if (below.empty()) {
      extents.push_back({disk, 0, NumberAttribute(diskEntry / "size")});
      continue;
    }
    for (auto it = below.rbegin(); it != below.rend(); ++it) pending.emplace_back(*it, depth + 1);
  }
  return extents;
}

DiskGeometry BlockDevices::Geometry(const BlockDisk& disk) const {
  DiskGeometry g;
  g.bytesPerSector = disk.logicalBlockSize;
  g.tracksPerCylinder = kConventionalHeads;
  g.sectorsPerTrack = kConventionalSectorsPerTrack;
  // Non-blocking: a drive without media must not stall the listing.
  const int fd = ::open(disk.devicePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // When the node cannot be opened, the conventional geometry stays and reportedByDevice stays
  // false.
  if (fd >= 0) {
    hd_geometry geo{};
    if (::ioctl(fd, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
      g.tracksPerCylinder = geo.heads;
      g.sectorsPerTrack = geo.sectors;
      g.reportedByDevice = true;
    }
    ::close(fd);
  }
  // The ioctl's cylinder count is 16 bits; derive it from the size instead.
  const std::uint64_t bytes = disk.sizeSectors * 512;
  // Example: 1,000,000,000 sectors are 512,000,000,000 bytes; a 255 x 63 x 512 cylinder is
  // 8,225,280 bytes, giving 62,247 cylinders, the remainder dropped.
  const std::uint64_t cylinderBytes =
      std::uint64_t{g.tracksPerCylinder} * g.sectorsPerTrack * g.bytesPerSector;
  g.cylinders = cylinderBytes ? bytes / cylinderBytes : 0;
  return g;
}

// Scans the mount table line by line and returns the first line whose third field equals
// devNumbers; an unopenable file or no match gives nullopt.
std::optional<MountInfo> BlockDevices::FindMount(const std::string& devNumbers) const {
  if (devNumbers.empty()) return std::nullopt;
  std::ifstream in(paths_.mountInfo);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional fields] - type source options
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    while (!rest.empty()) {
      const auto space = rest.find(' ');
      fields.push_back(rest.substr(0, space));
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
    if (fields.size() < 7 || fields[2] != devNumbers) continue;
    // Optional fields vary in number, so the fs type is the field after the "-" separator,
    // searched from the seventh field on; with no separator fsType stays empty.
    const auto dash = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
    MountInfo mount;
    mount.mountPoint = UnescapeMountField(fields[4]);
    if (dash != fields.end() && dash + 1 != fields.end()) mount.fsType = std::string(*(dash + 1));
    return mount;
  }
  return std::nullopt;
}

// Block counts are in f_frsize units, with f_bsize used when that is zero. freeBytes uses f_bfree,
// which counts blocks reserved for the superuser as free too.
std::optional<SpaceInfo> QuerySpace(const std::string& mountPoint) {
  struct statvfs info {};
  if (mountPoint.empty() || ::statvfs(mountPoint.c_str(), &info) != 0) return std::nullopt;
  const std::uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  return SpaceInfo{.totalBytes = std::uint64_t{info.f_blocks} * unit,
                   .freeBytes = std::uint64_t{info.f_bfree} * unit};
}

std::string SystemName() {
  std::array<char, 256> name{};
  // Passing one byte less than the zeroed buffer keeps the final byte as a terminator even if the
  // name is cut short.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data());
}

}  // namespace orvanta::platform
