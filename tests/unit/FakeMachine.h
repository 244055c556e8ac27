/*
 * Builds a throwaway Linux-like machine in a temporary folder for the block-device listing: sysfs
 * entries, /dev node files and a mountinfo table. SparseImage keeps only written 512-byte sectors
 * in a map. A test can describe a large disk, write a few sectors and hand the image to
 * FakeMachine, which writes those bytes into a node file sized to the image length. AddDisk must
 * come before AddPartition for the same disk, since partitions go under the directory AddDisk
 * recorded. Paths and Devices point platform::BlockDevices at the fake tree, and the destructor
 * deletes the whole folder.
 */
#pragma once
// A fake machine for the disk listing: a sysfs tree, a /dev folder whose "device nodes" are
// regular files holding the disks' bytes, and a mount table, all in a temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/BlockDevices.h"

namespace orvanta::test {

// A disk image that stores only the sectors written to, so that tests can describe large disks
// without allocating them.
class SparseImage {
 public:
  // The image length reported by Sectors(). Sectors written past it are kept but dropped when a
  // node is written.
  explicit SparseImage(std::uint64_t sectors) : sectors_(sectors) {}
  std::uint64_t Sectors() const { return sectors_; }
  void Put8(std::uint64_t lba, std::size_t off, std::uint8_t v) {
    // Offsets past 511 roll into later sectors: Put8(10, 600, v) writes byte 88 of sector 11. A
    // sector starts as 512 zero bytes on its first write.
    auto& sector = sectors_map_[lba + off / 512];
    if (sector.empty()) sector.resize(512);
    sector[off % 512] = v;
  }
  // Values are stored little-endian one byte at a time through Put8, so they may cross a sector
  // boundary.
  void Put16(std::uint64_t lba, std::size_t off, std::uint16_t v) { PutLe(lba, off, v, 2); }
  void Put32(std::uint64_t lba, std::size_t off, std::uint32_t v) { PutLe(lba, off, v, 4); }
  void Put64(std::uint64_t lba, std::size_t off, std::uint64_t v) { PutLe(lba, off, v, 8); }
  void PutText(std::uint64_t lba, std::size_t off, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
      Put8(lba, off + i, static_cast<std::uint8_t>(text[i]));
  }
  // 0x55 then 0xAA at bytes 510–511 form the boot-sector signature.
  void PutBootSignature(std::uint64_t lba) {
    Put8(lba, 510, 0x55);
    Put8(lba, 511, 0xAA);
  }
  void PutMbrEntry(std::uint64_t lba, int index, std::uint8_t type, std::uint32_t start,
                   std::uint32_t count) {
    // The MBR partition table starts at byte 446 with 16-byte entries: type at +4, start sector at
    // +8, sector count at +12. Index 1 lands at 462. Each call also writes the signature.
    const std::size_t at = 446 + 16 * static_cast<std::size_t>(index);
    Put8(lba, at + 4, type);
    Put32(lba, at + 8, start);
    Put32(lba, at + 12, count);
    PutBootSignature(lba);
  }
  // The written sectors in [first, first + count), renumbered from `first`.
  SparseImage Slice(std::uint64_t first, std::uint64_t count) const {
    // Only written sectors inside the range are copied. The slice's length is always count, which
    // AddPartition uses as the partition node's size.
    SparseImage out(count);
    for (const auto& [lba, bytes] : sectors_map_)
      if (lba >= first && lba < first + count) out.sectors_map_[lba - first] = bytes;
    return out;
  }
  const std::map<std::uint64_t, std::vector<std::uint8_t>>& Written() const { return sectors_map_; }

 private:
  void PutLe(std::uint64_t lba, std::size_t off, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      Put8(lba, off + static_cast<std::size_t>(i), static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Length in sectors, independent of which sectors were written.
  std::uint64_t sectors_;
  // Written sectors keyed by sector number, each 512 bytes.
  std::map<std::uint64_t, std::vector<std::uint8_t>> sectors_map_;
};

class FakeMachine {
 public:
  // Where a disk hangs in /sys/devices; the listing tells the bus from it.
  static constexpr const char* kSataPath = "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
  static constexpr const char* kUsbPath =
      "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
  static constexpr const char* kMmcPath = "pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:0001";

  FakeMachine() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-fake-XXXXXX").string();
    // mkdtemp replaces XXXXXX in place and creates the folder, so the pattern must be a writable
    // buffer.
    root_ = ::mkdtemp(pattern.data());
    // Readable by everyone: a test may look at it with dropped privileges.
    std::filesystem::permissions(
        root_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                   std::filesystem::perms::others_exec);
    std::filesystem::create_directories(root_ / "sys" / "block");
    std::filesystem::create_directories(root_ / "dev");
    // An empty mountinfo exists from the start, so the listing sees no mounts until AddMount
    // appends lines.
    std::ofstream(root_ / "mountinfo").flush();
  }
  ~FakeMachine() {
    std::error_code ec;
    // Errors go into ec, so a failed removal never throws from the destructor.
    std::filesystem::remove_all(root_, ec);
  }
  // Not copyable: every copy would delete the same folder when destroyed.
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  platform::PlatformPaths Paths() const {
    return {.sysfsRoot = root_ / "sys", .devRoot = root_ / "dev", .mountInfo = root_ / "mountinfo"};
  }
  platform::BlockDevices Devices() const {
    return platform::BlockDevices(Paths(), platform::NoPropertySource());
  }
  std::filesystem::path Root() const { return root_; }
  std::string Dev(const std::string& name) const { return (root_ / "dev" / name).string(); }

  // Settings for AddDisk. The defaults give a non-removable disk on kSataPath reporting 65536
  // sectors.
  struct Disk {
    std::string name;
    std::string busPath = kSataPath;
    std::uint64_t sectors = 65536;  // what sysfs reports
    bool removable = false;
    std::string vendor, model, rev, serial;
    // Major:minor numbers for sysfs dev, in the same form AddMount takes.
    std::string devNumbers = "8:0";
  };

  // `content` becomes the disk's node (its size may differ from what sysfs reports).
  void AddDisk(const Disk& d, const SparseImage& content = SparseImage(0)) {
    const auto dir = root_ / "sys" / "devices" / d.busPath / "block" / d.name;
    std::filesystem::create_directories(dir / "queue");
    std::filesystem::create_directories(dir / "device");
    Write(dir / "size", std::to_string(d.sectors));
    Write(dir / "removable", d.removable ? "1" : "0");
    Write(dir / "ro", "0");
    Write(dir / "dev", d.devNumbers);
    Write(dir / "queue" / "logical_block_size", "512");
    // Model, vendor, revision and serial files are written only when set, so tests can leave them
    // absent.
    if (!d.model.empty()) Write(dir / "device" / "model", d.model);
    if (!d.vendor.empty()) Write(dir / "device" / "vendor", d.vendor);
    if (!d.rev.empty()) Write(dir / "device" / "rev", d.rev);
    if (!d.serial.empty()) Write(dir / "device" / "serial", d.serial);
    // sys/block/<name> is a relative link, ../devices/…, which resolves from sys/block to the
    // directory made above.
    std::filesystem::create_directory_symlink(
        std::filesystem::path("..") / "devices" / d.busPath / "block" / d.name,
        root_ / "sys" / "block" / d.name);
    // The node takes the content's bytes and length, not d.sectors. With the default empty image
    // it is a 0-byte file.
    WriteNode(d.name, content);
    disks_.push_back(d);
  }

  // A partition the kernel knows of; its node holds the disk's bytes from `start`.
  void AddPartition(const std::string& disk, const std::string& name, std::uint64_t start,
                    std::uint64_t sectors, const SparseImage& diskContent,
                    const std::string& devNumbers) {
    // The disk must have been added with AddDisk, since DiskDir finds it only in disks_.
    const auto dir = DiskDir(disk) / name;
    std::filesystem::create_directories(dir);
    // The partition number is the name's trailing digits: sdb1 gives 1, and nvme0n1p2 gives 2.
    Write(dir / "partition", name.substr(name.find_last_not_of("0123456789") + 1));
    Write(dir / "start", std::to_string(start));
    Write(dir / "size", std::to_string(sectors));
    Write(dir / "dev", devNumbers);
    // The slice is renumbered, so the node's sector 0 is the disk's sector `start`.
    WriteNode(name, diskContent.Slice(start, sectors));
  }

  // A device-mapper (or md) volume over other block devices.
  void AddStacked(const std::string& name, const std::string& mappedName, std::uint64_t sectors,
                  const std::vector<std::string>& slaves, const std::string& devNumbers) {
    // Stacked volumes go under devices/virtual/block, with a slaves folder naming the underlying
    // devices.
    const auto dir = root_ / "sys" / "devices" / "virtual" / "block" / name;
    std::filesystem::create_directories(dir / "slaves");
    Write(dir / "size", std::to_string(sectors));
    Write(dir / "removable", "0");
    Write(dir / "dev", devNumbers);
    // A mapped name adds dm/name and a /dev/mapper/<mappedName> link to ../<name>, which resolves
    // to the node in /dev. An empty mappedName gets neither.
    if (!mappedName.empty()) {
      std::filesystem::create_directories(dir / "dm");
      Write(dir / "dm" / "name", mappedName);
      std::filesystem::create_directories(root_ / "dev" / "mapper");
      std::filesystem::create_symlink(std::filesystem::path("..") / name,
                                      root_ / "dev" / "mapper" / mappedName);
    }
    for (const std::string& slave : slaves) Write(dir / "slaves" / slave, "");
    std::filesystem::create_directory_symlink(
        std::filesystem::path("..") / "devices" / "virtual" / "block" / name,
        root_ / "sys" / "block" / name);
    // The node stays empty: stacked volumes carry no bytes here.
    WriteNode(name, SparseImage(0));
  }

  void AddMount(const std::string& devNumbers, const std::filesystem::path& mountPoint,
                const std::string& fsType) {
    std::ofstream out(root_ / "mountinfo", std::ios::app);
    // One mountinfo line: mount id 40, parent 27, major:minor, root /, mount point, options, the
    // "-" separator, fs type, source /dev/x and super options.
    out << "40 27 " << devNumbers << " / " << mountPoint.string() << " rw,relatime - " << fsType
        << " /dev/x rw\n";
  }

  // Returns an empty path when no added disk has that name.
  std::filesystem::path DiskDir(const std::string& disk) const {
    for (const Disk& d : disks_)
      if (d.name == disk) return root_ / "sys" / "devices" / d.busPath / "block" / d.name;
    return {};
  }

 private:
  static void Write(const std::filesystem::path& path, const std::string& text) {
    // Each value ends in a newline, as sysfs attributes do.
    std::ofstream(path) << text << '\n';
  }
  void WriteNode(const std::string& name, const SparseImage& content) {
    const auto path = root_ / "dev" / name;
    std::ofstream out(path, std::ios::binary);
    for (const auto& [lba, bytes] : content.Written()) {
      // Sectors past the image length are skipped, so the node never holds data beyond Sectors().
      if (lba >= content.Sectors()) continue;
      out.seekp(static_cast<std::streamoff>(lba * 512));
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    out.close();
    // The node ends up exactly Sectors() × 512 bytes: unwritten holes read as zeros, and an
    // 8-sector image gives 4096 bytes whatever was written.
    std::filesystem::resize_file(path, content.Sectors() * 512);
  }

  std::filesystem::path root_;
  std::vector<Disk> disks_;
};

}  // namespace orvanta::test
