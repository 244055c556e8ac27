/*
 * Tests the disk inventory against a FakeMachine, which presents block devices, partitions, mounts
 * and stacked volumes backed by SparseImage contents. The fixture sets up four disks. Listed
 * builds a DiskInventory from the machine's devices, options and an opener, then runs a full
 * listing. That listing fills a tree of physical disks, their partitions and logical drives,
 * per-disk partition tables, and a queue of partition searches for removable disks that showed no
 * partitions. Other tests call single steps directly: AddVolumeAsPartition, MapVolumeToDisk,
 * ListDisks and the queued cylinder search. They cover the 25-disk probe limit, devices that
 * cannot be opened, and dynamic layouts.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "FakeMachine.h"
#include "TestSupport.h"
#include "drives/DiskInventory.h"
#include "scan/PartitionSearch.h"

namespace orvanta {
namespace {

using test::FakeMachine;
using test::SparseImage;

// 65536 sectors of 512 bytes are 32 MiB, which appears as "32.00 MB" in labels.
constexpr std::uint64_t kDiskSectors = 65536;

void PutLabel(SparseImage& img, std::uint64_t lba, std::size_t at, std::string_view label) {
  // Volume labels fill an 11-byte field padded with spaces.
  std::string padded(label);
  padded.resize(11, ' ');
  img.PutText(lba, at, padded);
}

void PutFat32Boot(SparseImage& img, std::uint64_t lba, std::string_view label,
                  std::uint32_t serial) {
  // Writes the FAT32 boot-sector fields the inventory reads: 512 bytes per sector at 11, a marker
  // byte at 66, the serial at 67, the label at 71 and the type text at 82, then the boot
  // signature. The FAT16 helper writes the same fields at 38, 39, 43 and 54.
  img.Put16(lba, 11, 512);
  img.Put8(lba, 66, 0x29);
  img.Put32(lba, 67, serial);
  PutLabel(img, lba, 71, label);
  img.PutText(lba, 82, "FAT32   ");
  img.PutBootSignature(lba);
}

void PutFat16Boot(SparseImage& img, std::uint64_t lba, std::string_view label,
                  std::uint32_t serial) {
  img.Put16(lba, 11, 512);
  img.Put8(lba, 38, 0x29);
  img.Put32(lba, 39, serial);
  PutLabel(img, lba, 43, label);
  img.PutText(lba, 54, "FAT16   ");
  img.PutBootSignature(lba);
}

// A card with one FAT32 partition listed in its MBR (2048..42048) and a second area the table
// does not list (type 0x83) that holds a FAT16 volume (43008..63008).
SparseImage CardImage() {
  SparseImage img(kDiskSectors);
  img.PutMbrEntry(0, 0, 0x0C, 2048, 40000);
  PutFat32Boot(img, 2048, "CARD", 0x1234ABCD);
  img.PutMbrEntry(0, 1, 0x83, 43008, 20000);
  PutFat16Boot(img, 43008, "EXTRA", 0xBEEF);
  return img;
}

// Returns the labels of an item's direct children, in tree order.
std::vector<std::string> ChildLabels(const DriveTree& tree, DriveTreeItemId id) {
  std::vector<std::string> labels;
  for (DriveTreeItemId child : tree.Item(id).children) labels.push_back(tree.Item(child).label);
  return labels;
}

// Returns null when no tree item exists for disk number n.
const DriveTreeItem* DiskItem(const DiskInventory& inv, int n) {
  const DriveTreeItemId id = inv.Tree().FindDiskItem(n);
  return id == kNoTreeItem ? nullptr : &inv.Tree().Item(id);
}

// Records every path the listing opens.
struct RecordingOpener {
  // A shared pointer lets every copy of the opener, and the test, append to one vector.
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  SourceOpener Opener() const {
    return [opened = opened](const std::string& path, std::string& error) {
      opened->push_back(path);
      return OpenBlockSource(path, error);
    };
  }
};

// A machine with a fixed SATA disk (sda), a USB hard disk (sdb), an empty card reader (sdc) and
// an SD card (mmcblk0).
class FakeMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The card image must be built first, since sdb and both of its partitions read from it. The
    // disks are added as sda, sdb, sdc and mmcblk0, which become disks 0 to 3.
    card_ = CardImage();
    machine_.AddDisk({.name = "sda",
                      .vendor = "ATA",
                      .model = "Samsung SSD",
                      .rev = "1B6Q",
                      .devNumbers = "8:0"},
                     SparseImage(kDiskSectors));
    // The vendor and model carry stray spaces. The listing trims and joins them and adds the
    // interface, giving a model ending in "USB Device".
    machine_.AddDisk({.name = "sdb",
                      .busPath = FakeMachine::kUsbPath,
                      .vendor = "SanDisk ",
                      .model = " Extreme ",
                      .rev = "0001",
                      .serial = "AA0123",
                      .devNumbers = "8:16"},
                     card_);
    machine_.AddPartition("sdb", "sdb1", 2048, 40000, card_, "8:17");
    machine_.AddPartition("sdb", "sdb2", 43008, 20000, card_, "8:18");
    // sdc reports zero sectors: a reader with no card in it.
    machine_.AddDisk({.name = "sdc",
                      .busPath = FakeMachine::kUsbPath,
                      .sectors = 0,
                      .removable = true,
                      .devNumbers = "8:32"});
    machine_.AddDisk({.name = "mmcblk0",
                      .busPath = FakeMachine::kMmcPath,
                      .removable = true,
                      .model = "SD16G",
                      .devNumbers = "179:0"},
                     SparseImage(kDiskSectors));
  }

  // Scope 0 is a full listing of physical disks and logical drives. Each call makes a fresh
  // inventory, so one test can list the same machine under different options.
  std::unique_ptr<DiskInventory> Listed(InventoryOptions options = {},
                                        SourceOpener opener = OpenBlockSource) {
    auto inv =
        std::make_unique<DiskInventory>(machine_.Devices(), std::move(options), std::move(opener));
    inv->ListDrives(0);
    return inv;
  }

  FakeMachine machine_;
  // An empty image until SetUp replaces it.
  SparseImage card_{0};
};

// By default the fixed sda is left out of the tree but keeps disk number 0, its class and its
// path. sdc keeps number 2 but gets neither an item nor a class.
TEST_F(FakeMachineTest, OnlyRemovableAndExternalDisksAreListedUnlessAllDisksAreAsked) {
  const auto invOwner = Listed();
  DiskInventory& inv = *invOwner;
  // Numbers follow the stable device order: sda, sdb, sdc, then mmcblk0.
  EXPECT_EQ(ChildLabels(inv.Tree(), inv.Tree().PhysicalRoot()),
            (std::vector<std::string>{"External hard disk media (Disk1 - 32.00 MB)",
                                      "Removable Media (Disk3 - 32.00 MB)"}));
  // The empty card reader answers no geometry: neither listed nor classed.
  const std::vector<std::pair<std::string, std::string>> classes = {
      {"0", "Fixed hard disk media"}, {"1", "External hard disk media"}, {"3", "Removable Media"}};
  EXPECT_EQ(inv.DiskClassList(), classes);
  EXPECT_EQ(inv.PhysicalDrivePath()[0], machine_.Dev("sda"));
  EXPECT_EQ(inv.PhysicalDrivePath()[3], machine_.Dev("mmcblk0"));
  EXPECT_TRUE(inv.Problems().empty());

  const auto allOwner = Listed({.ListAllDisks = true});

  DiskInventory& all = *allOwner;
  // With every disk listed, the children are not in disk-number order: disk 1 comes before disk 0.
  EXPECT_EQ(ChildLabels(all.Tree(), all.Tree().PhysicalRoot()),
            (std::vector<std::string>{"External hard disk media (Disk1 - 32.00 MB)",
                                      "Fixed hard disk media (Disk0 - 32.00 MB)",
                                      "Removable Media (Disk3 - 32.00 MB)"}));
}

TEST_F(FakeMachineTest, DiskDetailsAndIdentities) {
  const auto invOwner = Listed({.modeName = "Photo Search"});
  DiskInventory& inv = *invOwner;
  const DriveTreeItem* usb = DiskItem(inv, 1);
  ASSERT_NE(usb, nullptr);
  ASSERT_TRUE(usb->info);
  const DiskInfo& d = *usb->info;
  EXPECT_EQ(d.model, "SanDisk Extreme USB Device");
  EXPECT_EQ(d.modelName, d.model);
  EXPECT_EQ(d.mediaType, "External hard disk media");
  EXPECT_EQ(d.kind, "External hard disk media");
  EXPECT_EQ(d.interfaceType, "USB");
  EXPECT_EQ(d.capacity, "32.00 MB");
  EXPECT_EQ(d.capacityClass, "32.00 MB - External hard disk media");
  EXPECT_EQ(d.sectors, "65536");
  // The geometry uses 255 heads and 63 sectors per track, so 65536 / (255 * 63) = 65536 / 16065
  // gives 4 whole cylinders.
  EXPECT_EQ(d.heads, "255");
  EXPECT_EQ(d.sectorsPerTrack, "63");
  EXPECT_EQ(d.cylinders, "4");
  EXPECT_EQ(d.bytesPerSector, "512");
  EXPECT_EQ(d.firmwareRevision, "0001");
  EXPECT_EQ(d.serialNumber, "AA0123");
  EXPECT_EQ(d.devicePath, machine_.Dev("sdb"));
  EXPECT_EQ(d.diskName, "Disk1");
  EXPECT_EQ(d.diskNumberText, "1");
  EXPECT_EQ(d.modeName, "Photo Search");
  EXPECT_EQ(d.diskSizeMiB, 32u);
  EXPECT_EQ(d.treeItem, inv.Tree().FindDiskItem(1));
  const DriveTreeItem* sd = DiskItem(inv, 3);
  ASSERT_TRUE(sd && sd->info);
  EXPECT_EQ(sd->info->interfaceType, "SD");
  EXPECT_EQ(sd->info->model, "SD16G SD Device");
  // An identity joins model, capacity, sector count and disk number with "||", one per listed
  // disk, in disk-number order.
  EXPECT_EQ(inv.AttachedDiskIdentities(),
            (std::vector<std::string>{"SanDisk Extreme USB Device||32.00 MB||65536||1",
                                      "SD16G SD Device||32.00 MB||65536||3"}));
}

TEST_F(FakeMachineTest, PartitionsAreReadAndBlankDisksAreQueuedForASearch) {
  const auto invOwner = Listed();
  DiskInventory& inv = *invOwner;
  const auto usb = inv.Tree().FindDiskItem(1);
  // Partition 2 is found through its logical drive: the table lists only partition 1.
  EXPECT_EQ(ChildLabels(inv.Tree(), usb),
            (std::vector<std::string>{"Partition - 1 ( FAT32 )", "Partition - 2 ( FAT16 )"}));
  EXPECT_EQ(inv.Tree().Item(inv.FirstPartitionItem()).label, "Partition - 1 ( FAT32 )");
  EXPECT_EQ(inv.Tree().Item(inv.FirstPartitionItem()).parent, usb);
  // Only mmcblk0 is queued: it is removable and shows no partitions. sdc has no size, and the
  // blank fixed sda is not listed.
  ASSERT_EQ(inv.QueuedPartitionSearches().size(), 1u);
  const smpparam& queued = inv.QueuedPartitionSearches().front();
  EXPECT_EQ(queued.treeItem, inv.Tree().FindDiskItem(3));
  EXPECT_EQ(queued.devicePath, machine_.Dev("mmcblk0"));
  EXPECT_EQ(queued.totalSectors, kDiskSectors);
  EXPECT_EQ(queued.cylinders, 4u);
  EXPECT_EQ(queued.tracksPerCylinder, 255u);
  EXPECT_EQ(queued.sectorsPerTrack, 63u);

  // The queue is handed over after the disks are listed, unless a scanning log waits.
  int started = 0;
  // The callback receives the queue once, at the end of a listing.
  Listed({.startQueuedSearches = [&](const PartitionSearchQueue& q) {
    started += static_cast<int>(q.size());
  }});
  EXPECT_EQ(started, 1);
  // While a scanning log is still to load, the queue is not handed over, so started stays at 1.
  Listed({.logLoadPending = true,
          .startQueuedSearches = [&](const PartitionSearchQueue&) { ++started; }});
  EXPECT_EQ(started, 1);
}

TEST_F(FakeMachineTest, LogicalDrivesWithLabelsSerialsAndFreeSpace) {
  const auto mountPoint = machine_.Root() / "mnt";
  std::filesystem::create_directories(mountPoint);
  machine_.AddMount("8:17", mountPoint, "vfat");
  std::vector<std::string> traces;
  const auto invOwner = Listed({.trace = [&](std::string_view t) { traces.emplace_back(t); }});
  DiskInventory& inv = *invOwner;
  const DriveTree& tree = inv.Tree();
  // The blank SD card is a removable drive too, with no file system anyone knows.
  EXPECT_EQ(ChildLabels(tree, tree.LogicalRoot()),
            (std::vector<std::string>{machine_.Dev("sdb1") + " (19.53 MB - CARD - FAT32)",
                                      machine_.Dev("sdb2") + " (9.77 MB - EXTRA - FAT16)",
                                      machine_.Dev("mmcblk0") + " (32.00 MB -  - Unknown)"}));
  const DiskInfo& mounted = *tree.Item(tree.Item(tree.LogicalRoot()).children[0]).info;
  EXPECT_EQ(mounted.kind, "Logical Drives");
  EXPECT_EQ(mounted.serialText, "1234ABCD");
  EXPECT_EQ(mounted.startText, "0");
  EXPECT_EQ(mounted.sectorsText, "40000");
  EXPECT_EQ(mounted.totalBytes, 40000u * 512);
  EXPECT_EQ(mounted.driveName, machine_.Dev("sdb1"));
  EXPECT_FALSE(mounted.freeText.empty());
  EXPECT_NE(mounted.freeText, "Unknown Size ");  // statvfs of the mount point answered
  EXPECT_EQ(mounted.diskNumber, 1);
  EXPECT_FALSE(mounted.dynamic);
  // The range is taken on the disk: 2048 + 40000 = 42048.
  EXPECT_EQ(mounted.firstSector, 2048u);
  EXPECT_EQ(mounted.endSector, 42048u);
  const DiskInfo& unmounted = *tree.Item(tree.Item(tree.LogicalRoot()).children[1]).info;
  // Only a mounted drive gets its free space from statvfs; any other drive gets this fixed text.
  EXPECT_EQ(unmounted.freeText, "Unknown Size ");
  EXPECT_EQ(unmounted.serialText, "BEEF");
  // A volume key is "path|sector count", one per logical drive.
  EXPECT_EQ(
      inv.AttachedVolumeKeys(),
      (std::vector<std::string>{machine_.Dev("sdb1") + "|40000", machine_.Dev("sdb2") + "|20000",
                                machine_.Dev("mmcblk0") + "|65536"}));
  EXPECT_EQ(inv.LogicalDrivePath(), machine_.Dev("mmcblk0"));
  EXPECT_EQ(inv.LogicalDriveSectors(), 65536u);
  // The volume the table missed became partition 2 with the volume's own range.
  const auto& parts = inv.PartitionTable(1).partitions;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].startSector, 43008u);
  EXPECT_EQ(parts[1].endSector, 63008u);
  EXPECT_EQ(parts[1].fsName, "FAT16");
  // This trace line is written when the volume at 43008 is added to disk 1's table.
  EXPECT_NE(std::find(traces.begin(), traces.end(), "DBR start sector: 43008\r\n"), traces.end());
  EXPECT_TRUE(inv.LogicalDrivesListed());
  EXPECT_FALSE(inv.DriveListingBusy());
}

TEST_F(FakeMachineTest, FixedVolumesNeedAllDisksAndARoot) {
  SparseImage fixed(kDiskSectors);
  // sdd: a second SATA disk with an empty partition and a mounted one without a boot sector.
  machine_.AddDisk({.name = "sdd", .devNumbers = "8:48"}, fixed);
  machine_.AddPartition("sdd", "sdd1", 2048, 20000, fixed, "8:49");
  machine_.AddPartition("sdd", "sdd2", 22528, 20000, fixed, "8:50");
  machine_.AddPartition("sdd", "sdd3", 42528, 2, fixed, "8:51");  // an extended container
  machine_.AddMount("8:50", machine_.Root(), "ext4");
  const auto scopedOwner = Listed();
  DiskInventory& scoped = *scopedOwner;
  for (const auto& label : ChildLabels(scoped.Tree(), scoped.Tree().LogicalRoot()))
    EXPECT_EQ(label.find("sdd"), std::string::npos) << label;
  const auto allOwner = Listed({.ListAllDisks = true});
  DiskInventory& all = *allOwner;
  std::vector<std::string> sdd;
  for (const auto& label : ChildLabels(all.Tree(), all.Tree().LogicalRoot()))
    if (label.find("sdd") != std::string::npos) sdd.push_back(label);
  // Only sdd2 is listed. It is mounted at the machine's root, so its file system comes from the
  // mount. sdd1 has no boot sector and no mount, and sdd3 is a 2-sector container.
  EXPECT_EQ(sdd, (std::vector<std::string>{machine_.Dev("sdd2") + " (9.77 MB -  - ext4)"}));
}

TEST_F(FakeMachineTest, VolumeRangesDecideWhetherAPartitionIsAdded) {
  // Disk 1's table after the listing: (2048, 42048) from the MBR and (43008, 63008) found from
  // its logical drive.
  struct Case {
    const char* what;
    std::uint64_t first, end;
    bool added;
  };
  // Judging by these cases, the last table entry (43008..63008) decides. A volume is added when it
  // ends 64 or more sectors past that entry's end, or ends exactly where it ends but starts
  // elsewhere. Equal ranges, an end up to 63 sectors past, and any end before it add nothing.
  // Matching only an earlier entry's end does not count.
  const std::vector<Case> cases = {
      {"equals partition 1", 2048, 42048, false},
      {"equals partition 2", 43008, 63008, false},
      {"ends 63 sectors past the last", 50000, 63008 + 63, false},
      {"ends 64 sectors past the last", 50000, 63008 + 64, true},
      {"ends with the last, other start", 50000, 63008, true},
      {"ends with the first only: the last entry decides", 100, 42048, false},
      {"inside the disk, before the last end", 30000, 60000, false}};
  for (const Case& c : cases) {
    const auto invOwner = Listed();
    DiskInventory& inv = *invOwner;
    ASSERT_EQ(inv.PartitionTable(1).count(), 2u);
    inv.AddVolumeAsPartition(
        "FAT", {.mapped = true, .diskNumber = 1, .firstSector = c.first, .endSector = c.end});
    const auto labels = ChildLabels(inv.Tree(), inv.Tree().FindDiskItem(1));
    if (!c.added) {
      EXPECT_EQ(inv.PartitionTable(1).count(), 2u) << c.what;
      continue;
    }
    ASSERT_EQ(inv.PartitionTable(1).count(), 3u) << c.what;
    EXPECT_EQ(labels.back(), "Partition - 3 ( FAT16 )") << c.what;  // "FAT" reads as FAT16
    EXPECT_EQ(inv.PartitionTable(1).partitions[2].startSector, c.first);
    EXPECT_EQ(inv.PartitionTable(1).partitions[2].endSector, c.end);
  }
  // A disk whose table is empty gets nothing.
  const auto invOwner = Listed();
  DiskInventory& inv = *invOwner;
  // A disk with an empty table gets nothing, whatever the range.
  inv.AddVolumeAsPartition(
      "FAT32", {.mapped = true, .diskNumber = 3, .firstSector = 0, .endSector = kDiskSectors});
  EXPECT_EQ(inv.PartitionTable(3).count(), 0u);
}

TEST_F(FakeMachineTest, SizeCorrectionFromASinglePartition) {
  // A stick whose one partition ends past the size the device reports.
  SparseImage stick(kDiskSectors);
  // The partition ends at 2048 + 62000 = 64048, past the 60000 sectors the device reports.
  stick.PutMbrEntry(0, 0, 0x0C, 2048, 62000);
  PutFat32Boot(stick, 2048, "STICK", 1);
  machine_.AddDisk({.name = "sde",
                    .busPath = FakeMachine::kUsbPath,
                    .sectors = 60000,
                    .removable = true,
                    .model = "Stick",
                    .devNumbers = "8:64"},
                   stick);
  const auto invOwner = Listed();
  DiskInventory& inv = *invOwner;
  const DriveTreeItem* disk = DiskItem(inv, 3);  // sde comes before mmcblk0
  ASSERT_TRUE(disk && disk->info);
  // The label keeps the reported size (60000 * 512 / 1048576 = 29.30 MB), while the sector count
  // is raised to the partition's end, 64048. The identity below shows both.
  EXPECT_EQ(disk->label, "Removable Media (Disk3 - 29.30 MB)");
  EXPECT_EQ(disk->info->sectors, "64048");
  const auto& ids = inv.AttachedDiskIdentities();
  EXPECT_NE(std::find(ids.begin(), ids.end(), "Stick USB Device||29.30 MB||64048||3"), ids.end());
}

TEST(FakeMachineLimits, DiskTwentyFiveIsNeverProbed) {
  FakeMachine machine;
  std::string name = "sda";
  // Builds 26 USB disks, sda to sdz. Each reports 4096 sectors over an 8-sector image and has its
  // own device number.
  for (int i = 0; i < 26; ++i) {
    name[2] = static_cast<char>('a' + i);
    machine.AddDisk({.name = name,
                     .busPath = FakeMachine::kUsbPath,
                     .sectors = 4096,
                     .removable = true,
                     .devNumbers = "8:" + std::to_string(16 * i)},
                    SparseImage(8));
  }
  RecordingOpener recorder;
  // The image path would come after the disks. Since the disk slots are full, the image is
  // reported as a problem and never opened.
  DiskInventory inv(machine.Devices(), {.images = {"/nonexistent/never-opened.img"}},
                    recorder.Opener());
  inv.ListDisks();
  // Disks 0..24 are listed; disk 25 gets only a path.
  EXPECT_EQ(inv.Tree().ChildCount(inv.Tree().PhysicalRoot()), 25u);
  EXPECT_NE(inv.Tree().FindDiskItem(24), kNoTreeItem);
  EXPECT_EQ(inv.Tree().FindDiskItem(25), kNoTreeItem);
  EXPECT_EQ(inv.PhysicalDrivePath()[25], machine.Dev("sdz"));  // numbered, never probed
  for (const std::string& path : *recorder.opened) {
    EXPECT_NE(path, machine.Dev("sdz"));
    EXPECT_EQ(path.find("never-opened"), std::string::npos);
  }
  ASSERT_EQ(inv.Problems().size(), 1u);
  EXPECT_NE(inv.Problems()[0].find("never-opened.img"), std::string::npos);
  EXPECT_EQ(inv.DiskClassList().size(), 25u);
}

TEST_F(FakeMachineTest, StackedVolumesAreDynamicAndNotAddedAsPartitions) {
  // dm-0 is stacked on sdb2 and shows up under mapper/ by its name.
  machine_.AddStacked("dm-0", "vg-data", 20000, {"sdb2"}, "253:0");
  std::vector<std::string> traces;
  const auto invOwner = Listed({.trace = [&](std::string_view t) { traces.emplace_back(t); }});
  DiskInventory& inv = *invOwner;
  const DriveTree& tree = inv.Tree();
  const DiskInfo* dm = nullptr;
  for (DriveTreeItemId id : tree.Item(tree.LogicalRoot()).children)
    if (tree.Item(id).info->driveName == machine_.Dev("mapper/vg-data")) dm = &*tree.Item(id).info;
  ASSERT_NE(dm, nullptr) << "a stacked volume on an external disk is listed";
  EXPECT_TRUE(dm->dynamic);
  EXPECT_EQ(dm->diskNumber, 1);
  // The stacked volume takes the disk number and range of the partition it sits on, sdb2:
  // 43008..63008.
  EXPECT_EQ(dm->firstSector, 43008u);
  EXPECT_EQ(dm->endSector, 63008u);
  EXPECT_NE(std::find(traces.begin(), traces.end(),
                      machine_.Dev("mapper/vg-data") + "\n\nDynamic Partition is Selected."),
            traces.end());
  // Only sdb2's own logical drive added partition 2; the stacked volume added nothing.
  EXPECT_EQ(inv.PartitionTable(1).count(), 2u);
}

TEST(FakeMachineLayouts, DynamicDiskLayouts) {
  struct Case {
    const char* what;
    std::function<void(SparseImage&)> make;
    bool dynamic;
  };
  const std::vector<Case> cases = {
      {"plain MBR", [](SparseImage& img) { img.PutMbrEntry(0, 0, 0x0C, 2048, 40000); }, false},
      {"MBR with an LDM entry",
       [](SparseImage& img) {
         // An MBR entry of type 0x42 is enough to mark the disk dynamic.
         img.PutMbrEntry(0, 0, 0x0C, 2048, 40000);
         img.PutMbrEntry(0, 1, 0x42, 43008, 20000);
       },
       true},
      {"GPT with an LDM data partition",
       [](SparseImage& img) {
         // The GPT header at sector 1 puts the entry array at sector 2 (field at 72), with 128
         // entries (80) of 128 bytes (84). The 16 type bytes go into the second entry, at byte 128
         // of sector 2.
         img.PutMbrEntry(0, 0, 0xEE, 1, 65535);
         img.PutText(1, 0, "EFI PART");
         img.Put64(1, 72, 2);
         img.Put32(1, 80, 128);
         img.Put32(1, 84, 128);
         const std::uint8_t ldm[16] = {0xA0, 0x60, 0x9B, 0xAF, 0x31, 0x14, 0x62, 0x4F,
                                       0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD};
         for (int i = 0; i < 16; ++i) img.Put8(2, 128 + i, ldm[i]);
       },
       true},
      {"GPT without one",
       [](SparseImage& img) {
         img.PutMbrEntry(0, 0, 0xEE, 1, 65535);
         img.PutText(1, 0, "EFI PART");
         img.Put64(1, 72, 2);
         img.Put32(1, 80, 128);
         img.Put32(1, 84, 128);
         // Here the first entry's type has a single non-zero byte, which does not mark the disk
         // dynamic.
         img.Put8(2, 0, 0xA2);
       },
       false}};
  for (const Case& c : cases) {
    FakeMachine machine;
    SparseImage img(kDiskSectors);
    c.make(img);
    machine.AddDisk({.name = "sdb", .busPath = FakeMachine::kUsbPath, .devNumbers = "8:16"}, img);
    machine.AddPartition("sdb", "sdb1", 2048, 40000, img, "8:17");
    DiskInventory inv(machine.Devices(), {});
    // The mapping comes straight from the devices, without a listing. sdb is the only disk, so it
    // is disk 0, and sdb1 spans 2048..2048 + 40000.
    const VolumeDiskMapping m = inv.MapVolumeToDisk(machine.Dev("sdb1"));
    EXPECT_TRUE(m.mapped) << c.what;
    EXPECT_EQ(m.diskNumber, 0) << c.what;
    EXPECT_EQ(m.firstSector, 2048u) << c.what;
    EXPECT_EQ(m.endSector, 42048u) << c.what;
    EXPECT_EQ(m.isDynamic, c.dynamic) << c.what;
    // Surrounding spaces and a trailing slash are dropped before the path is looked up.
    EXPECT_EQ(inv.VolumeDiskNumber(" " + machine.Dev("sdb1") + "/ "), 0) << c.what;
  }
}

TEST_F(FakeMachineTest, ListingFlags) {
  bool busyWhileOpening = false;
  DiskInventory* self = nullptr;
  // The opener notes whether the inventory reports itself busy while a listing is opening devices.
  DiskInventory inv(machine_.Devices(), {}, [&](const std::string& path, std::string& error) {
    busyWhileOpening = busyWhileOpening || (self && self->DriveListingBusy());
    return OpenBlockSource(path, error);
  });
  // The pointer is set only after construction, so no open made during construction can reach it.
  self = &inv;
  inv.ListDrives(0);
  EXPECT_TRUE(busyWhileOpening);
  EXPECT_FALSE(inv.DriveListingBusy());
  EXPECT_EQ(inv.Tree().ChildCount(inv.Tree().LogicalRoot()), 3u);
  // Listed once: a second logical listing adds nothing until the flag is cleared.
  inv.ListDrives(2);
  EXPECT_EQ(inv.Tree().ChildCount(inv.Tree().LogicalRoot()), 3u);
  inv.ClearLogicalDrivesListed();
  // Once the flag is cleared, scope 2 lists the three drives again and appends them to the three
  // already there.
  inv.ListDrives(2);
  EXPECT_EQ(inv.Tree().ChildCount(inv.Tree().LogicalRoot()), 6u);
  inv.ListDrives(1);  // no such scope
  EXPECT_EQ(inv.Tree().ChildCount(inv.Tree().LogicalRoot()), 6u);
  // A full listing starts over.
  inv.ClearLogicalDrivesListed();
  // After the flag is cleared, scope 0 rebuilds the tree, so three drives remain, not nine.
  inv.ListDrives(0);
  EXPECT_EQ(inv.Tree().ChildCount(inv.Tree().LogicalRoot()), 3u);
  EXPECT_EQ(inv.AttachedVolumeKeys().size(), 3u);
}

TEST_F(FakeMachineTest, ADeviceThatCannotBeOpenedIsNamed) {
  // Removing every permission from the device nodes makes opens fail for any user except root.
  std::filesystem::permissions(machine_.Dev("sdb"), std::filesystem::perms::none);
  std::filesystem::permissions(machine_.Dev("sdb1"), std::filesystem::perms::none);
  // Root reads anything; the listing runs in a child without privileges then.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child drops to an unprivileged group and user id when it runs as root, and exits with 3 if
  // it cannot. It sends its problems and two counts through the pipe and leaves with _exit.
  if (child == 0) {
    ::close(pipeFds[0]);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(3);
    DiskInventory inv(machine_.Devices(), {});
    inv.ListDrives(0);
    std::string out;
    for (const std::string& p : inv.Problems()) out += p + "\n";
    out += "disk:" + std::to_string(inv.Tree().FindDiskItem(1) != kNoTreeItem) + "\n";
    out += "parts:" + std::to_string(inv.PartitionTable(1).count()) + "\n";
    [[maybe_unused]] auto n = ::write(pipeFds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[1024];
  // Reads until the child closes its end, then waits so its exit status can be checked.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // Each node that fails to open is named with the system's error text, and a hint about rights is
  // added.
  EXPECT_NE(out.find("Cannot open " + machine_.Dev("sdb") + ": Permission denied"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Cannot open " + machine_.Dev("sdb1") + ": Permission denied"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("sufficient rights"), std::string::npos) << out;
  // Still listed from what sysfs tells, without the partitions it could not read.
  EXPECT_NE(out.find("disk:1"), std::string::npos) << out;
  EXPECT_NE(out.find("parts:0"), std::string::npos) << out;
}

// A removable card without a table and a USB disk without one: after the listing only the card
// is searched, at its cylinder boundaries, and its volume becomes a found partition item.
TEST(QueuedCylinderSearch, SearchesRemovableDisksThatListedNothing) {
  constexpr std::uint64_t kSectors = 65536;
  // With 255 heads and 63 sectors per track, cylinder 1, head 1 starts at (1 * 255 + 1) * 63 =
  // 16128.
  constexpr std::uint64_t kVolume = (1 * 255 + 1) * 63;  // cylinder 1, head 1
  SparseImage card(kSectors);
  // A boot sector holding only the FAT32 type text, a total of 40000 sectors at offset 32, and the
  // signature.
  card.PutText(kVolume, 82, "FAT32   ");
  card.Put32(kVolume, 32, 40000);
  card.PutBootSignature(kVolume);
  FakeMachine machine;
  machine.AddDisk({.name = "mmcblk0",
                   .busPath = FakeMachine::kMmcPath,
                   .removable = true,
                   .model = "SD16G",
                   .devNumbers = "179:0"},
                  card);
  machine.AddDisk(
      {.name = "sdb", .busPath = FakeMachine::kUsbPath, .model = "Ext", .devNumbers = "8:16"},
      card);
  PartitionSearchQueue queued;
  DiskInventory inventory(
      machine.Devices(),
      {.startQueuedSearches = [&](const PartitionSearchQueue& q) { queued = q; }});
  inventory.ListDrives(0);
  // Both disks show no partitions, so both are queued.
  ASSERT_EQ(queued.size(), 2u);

  // Only the card is searched, so there is one result and it found the volume at 16128.
  const auto results = RunQueuedCylinderSearch(inventory, queued, {}, {});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].FoundCount, 1);
  int cardNumber = -1;
  // The queue entries carry tree items, and the card's disk number is read from its item.
  for (const smpparam& q : queued)
    if (q.devicePath == machine.Dev("mmcblk0"))
      cardNumber = inventory.Tree().Item(q.treeItem).diskNumber;
  ASSERT_GE(cardNumber, 0);
  const DiskPartitionTable& table = inventory.PartitionTable(cardNumber);
  ASSERT_EQ(table.count(), 1u);
  EXPECT_EQ(table.partitions[0].startSector, kVolume);
  const DriveTreeItemId cardItem = inventory.Tree().FindDiskItem(cardNumber);
  ASSERT_EQ(inventory.Tree().ChildCount(cardItem), 1u);
  EXPECT_EQ(inventory.Tree().Item(inventory.Tree().Item(cardItem).children[0]).label,
            "Partition - 1 ( FAT32 )");
}

}  // namespace
}  // namespace orvanta
