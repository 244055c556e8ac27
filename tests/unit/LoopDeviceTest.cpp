// A fixture image attached read-only to a loop device, listed like a real disk. Needs root (to
// attach the loop device); skipped otherwise. The test detaches what it attached, always.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "TestSupport.h"
#include "base/Text.h"
#include "drives/DiskInventory.h"
#include "platform/DeviceMonitor.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects device events and lets the test wait for one.
class EventLog {
 public:
  void Add(const platform::BlockDeviceEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  bool WaitFor(platform::BlockDeviceEvent::Action action, const std::string& prefix) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] {
      return std::any_of(events_.begin(), events_.end(), [&](const auto& e) {
        return e.action == action && e.name.starts_with(prefix);
      });
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<platform::BlockDeviceEvent> events_;
};

// Attaches an image read-only with partition scanning and detaches it when it goes out of scope.
class LoopAttachment {
 public:
  explicit LoopAttachment(const fs::path& image) {
    std::string out;
    if (test::RunCommand(
            "losetup -r -f --show -P " + test::ShellQuote(image.string()) + " 2>/dev/null", out) ==
        0)
      device_ = Trim(out);
  }
  ~LoopAttachment() {
    std::string out;
    if (!device_.empty())
      test::RunCommand("losetup -d " + test::ShellQuote(device_) + " 2>&1", out);
  }
  LoopAttachment(const LoopAttachment&) = delete;
  LoopAttachment& operator=(const LoopAttachment&) = delete;
  const std::string& Device() const { return device_; }
  std::string Name() const { return fs::path(device_).filename().string(); }
  // Some kernels attach before the partitions are scanned; partx adds them from the table
  // (it reads the table and tells the kernel; the image is not written).
  bool WaitForPartitions(std::size_t expected) {
    const fs::path sys = fs::path("/sys/block") / Name();
    auto count = [&] {
      std::size_t n = 0;
      std::error_code ec;
      for (fs::directory_iterator it(sys, ec), end; !ec && it != end; it.increment(ec))
        if (fs::exists(it->path() / "partition")) ++n;
      return n;
    };
    for (int i = 0; i < 20 && count() < expected; ++i) {
      if (i == 5) {
        std::string out;
        test::RunCommand("partx -a " + test::ShellQuote(device_) + " 2>&1", out);
      }
      std::this_thread::sleep_for(100ms);
    }
    return count() >= expected;
  }
  void Detach() {
    std::string out;
    if (!device_.empty())
      test::RunCommand("losetup -d " + test::ShellQuote(device_) + " 2>&1", out);
    device_.clear();
  }

 private:
  std::string device_;
};

TEST(LoopDevice, AttachedImageIsListedMappedAndAnnounced) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  std::string out;
  if (test::RunCommand("command -v losetup partx", out) != 0 || !fs::exists("/dev/loop-control"))
    GTEST_SKIP() << "no loop device support";
  fs::path image;
  for (const auto& candidate : test::FixtureImages())
    if (candidate.filename() == "mbr-extended.img") image = candidate;
  if (image.empty()) GTEST_SKIP() << "fixture mbr-extended.img is not unpacked";
  const auto manifest = test::LoadManifest(image);

  EventLog events;
  auto monitor = platform::BlockDeviceMonitor::Start([&](const auto& e) { events.Add(e); });
  // Containers may run as root without netlink or loop devices: nothing to test there.
  if (!monitor.has_value()) GTEST_SKIP() << monitor.error();

  LoopAttachment loop(image);
  if (loop.Device().empty()) GTEST_SKIP() << "losetup could not attach the image";
  ASSERT_TRUE(loop.WaitForPartitions(manifest["partitions"].size()));
  EXPECT_TRUE(events.WaitFor(platform::BlockDeviceEvent::Action::Added, loop.Name()))
      << "no arrival seen for " << loop.Device();

  DiskInventory inventory(platform::BlockDevices(), {.ListAllDisks = true});
  inventory.ListDrives(0);
  int number = -1;
  for (int n = 0; n < kDiskTableSize; ++n)
    if (inventory.PhysicalDrivePath()[static_cast<std::size_t>(n)] == loop.Device()) number = n;
  ASSERT_GE(number, 0) << "the loop device got no disk number";
  const DriveTreeItemId disk = inventory.Tree().FindDiskItem(number);
  ASSERT_NE(disk, kNoTreeItem) << "the loop device is not listed";
  EXPECT_EQ(inventory.Tree().Item(disk).info->interfaceType, "FILEBACKEDVIRTUAL");

  // Its partitions are the ones the image's own table lists, and the kernel's partition devices
  // map onto exactly those sectors.
  const auto& table = inventory.PartitionTable(number).partitions;
  ASSERT_EQ(table.size(), manifest["partitions"].size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& expected = manifest["partitions"][i];
    const std::uint64_t start = expected["start"], sectors = expected["sectors"];
    EXPECT_EQ(table[i].startSector, start);
    EXPECT_EQ(table[i].endSector, start + sectors);
    const std::string volume = loop.Device() + "p" + std::to_string(expected["number"].get<int>());
    const VolumeDiskMapping mapping = inventory.MapVolumeToDisk(volume);
    EXPECT_TRUE(mapping.mapped) << volume;
    EXPECT_FALSE(mapping.isDynamic) << volume;
    EXPECT_EQ(mapping.diskNumber, number) << volume;
    EXPECT_EQ(mapping.firstSector, start) << volume;
    EXPECT_EQ(mapping.endSector, start + sectors) << volume;
    EXPECT_EQ(inventory.VolumeDiskNumber(volume), number) << volume;
  }
  // Every volume of the image equals a listed partition, so none was added.
  EXPECT_EQ(inventory.Tree().ChildCount(disk), table.size());

  loop.Detach();
  EXPECT_TRUE(events.WaitFor(platform::BlockDeviceEvent::Action::Removed, loop.Name()))
      << "no removal seen";
  (*monitor)->Stop();
}

TEST(LoopDevice, MonitorStopsCleanly) {
  auto monitor = platform::BlockDeviceMonitor::Start([](const auto&) {});
  if (!monitor) GTEST_SKIP() << monitor.error();
  // Stop wakes the waiting thread and joins it; returning at all is the check.
  (*monitor)->Stop();
  (*monitor)->Stop();  // a second stop is harmless
}

}  // namespace
}  // namespace orvanta
