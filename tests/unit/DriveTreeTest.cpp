// The drive tree and the texts of the disk listing, without any machine behind them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "drives/DiskInventory.h"

namespace orvanta {
namespace {

// Each listed code maps to a fixed text, and 22 maps to an empty one. Codes past the table,
// including 255 and -1, all fall to "Other Device", so any int gets a text.
TEST(DiskInventoryTexts, BusTypeTexts) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "UNKNOWN"},       {1, "SCSI"},           {3, "ATA"},
      {7, "USB"},           {11, "SATA"},          {12, "SD"},
      {13, "MMC"},          {14, "VIRTUAL"},       {15, "FILEBACKEDVIRTUAL"},
      {17, "NVME"},         {21, "Reserved"},      {22, ""},
      {23, "Other Device"}, {255, "Other Device"}, {-1, "Other Device"}};
  // Streaming the code names the failing input.
  for (const auto& [bus, text] : cases) EXPECT_EQ(BusTypeText(bus), text) << bus;
}

// Removable media gives the same class on any bus. Fixed media becomes "external" only on USB.
// Unknown media gives an empty text even on USB.
TEST(DiskInventoryTexts, MediaClassFromMediaAndBus) {
  using platform::MediaType;
  EXPECT_EQ(MediaClass(MediaType::Removable, "USB"), "Removable Media");
  EXPECT_EQ(MediaClass(MediaType::Removable, "SD"), "Removable Media");
  EXPECT_EQ(MediaClass(MediaType::Fixed, "USB"), "External hard disk media");
  EXPECT_EQ(MediaClass(MediaType::Fixed, "SATA"), "Fixed hard disk media");
  EXPECT_EQ(MediaClass(MediaType::Unknown, "USB"), "");
}

// The number follows "Disk" with or without a space, and a cut-off label still yields 1. The
// "Disk" in "Disk Image" has no digits after it, so that label yields 3 from "Disk3". With no
// digits after "Disk" anywhere, the result is -1.
TEST(DiskInventoryTexts, DiskNumberFromLabel) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"Removable Media (Disk1 - 14.91 GB)", 1}, {"Fixed hard disk media (Disk 12 - 1.00 TB)", 12},
      {"Disk Image (Disk3 - 64.00 MB)", 3},      {"Removable Media (Disk1 - ", 1},
      {"Partition - 1 ( FAT32 )", -1},           {"My Computer", -1},
      {"Removable Media (Diskx - 1 GB)", -1}};
  for (const auto& [label, number] : cases) EXPECT_EQ(DiskNumberFromLabel(label), number) << label;
}

// A new tree already holds the root and its two children, physical first and logical second.
TEST(DriveTreeModel, RootsIconsLookupAndOrder) {
  DriveTree tree;
  EXPECT_EQ(tree.Item(tree.Root()).label, "My Computer");
  const auto& top = tree.Item(tree.Root()).children;
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(tree.Item(top[0]).label, "Physical Drives");
  EXPECT_EQ(tree.Item(top[1]).label, "Logical Drives");
  const auto d10 =
      tree.Insert(tree.PhysicalRoot(), DriveItemKind::Disk, "Removable Media (Disk10 - 1.00 GB)");
  const auto d1 =
      tree.Insert(tree.PhysicalRoot(), DriveItemKind::Disk, "Removable Media (Disk1 - 1.00 GB)");
  const auto d2 =
      tree.Insert(tree.PhysicalRoot(), DriveItemKind::Disk, "Removable Media (Disk2 - 1.00 GB)");
  tree.SortChildrenByLabel(tree.PhysicalRoot());
  // Alphabetical, as labels: Disk10 sorts between Disk1 and Disk2.
  EXPECT_EQ(tree.Item(tree.PhysicalRoot()).children, (std::vector<DriveTreeItemId>{d1, d10, d2}));
  // The disk number is matched whole: 1 finds Disk1 and not Disk10, and 3 finds nothing.
  EXPECT_EQ(tree.FindDiskItem(1), d1);
  EXPECT_EQ(tree.FindDiskItem(10), d10);
  EXPECT_EQ(tree.FindDiskItem(3), kNoTreeItem);
  const auto part = tree.Insert(d1, DriveItemKind::Partition, "Partition - 1 ( FAT32 )");
  const auto drive = tree.Insert(tree.LogicalRoot(), DriveItemKind::LogicalDrive,
                                 "/dev/sdb1 (1.00 GB - X - FAT32)");
  // The root has depth 0, so a partition under a disk under the physical root has depth 3.
  EXPECT_EQ(tree.Depth(part), 3);
  EXPECT_EQ(tree.Depth(drive), 2);
  // Every icon is set to Computer first, so RefreshIcons must reassign each item by kind, not only
  // fill blanks.
  for (DriveTreeItemId id = 0; id < tree.Size(); ++id) tree.Item(id).icon = DriveIcon::Computer;
  tree.RefreshIcons();
  EXPECT_EQ(tree.Item(tree.Root()).icon, DriveIcon::Computer);
  EXPECT_EQ(tree.Item(tree.LogicalRoot()).icon, DriveIcon::LogicalDrives);
  // The physical root shares the Disk icon with the disks.
  EXPECT_EQ(tree.Item(tree.PhysicalRoot()).icon, DriveIcon::Disk);
  EXPECT_EQ(tree.Item(d2).icon, DriveIcon::Disk);
  EXPECT_EQ(tree.Item(part).icon, DriveIcon::Partition);
  EXPECT_EQ(tree.Item(drive).icon, DriveIcon::LogicalDrive);
}

TEST(DriveTreeModel, DetailRows) {
  PartitionInfo part{.startSector = 2048, .endSector = 4096, .fsName = "FAT32"};
  // The third argument 1 is shown as partition number 2. The 2048-to-4096 span prints as "1.00
  // MB".
  const auto rows = PartitionDetailRows(1, 1, part, "Deep Search");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"1. Disk Number : ", "1"},        {"2. Partition Number : ", "2"},
      {"3. Partition Type : ", "FAT32"}, {"4. Search Mode : ", "Deep Search"},
      {"5. Start Sector : ", "2048"},    {"6. End Sector : ", "4096"},
      {"7. Size : ", "1.00 MB"}};
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, expected[i].first);
    EXPECT_EQ(rows[i].value, expected[i].second);
  }
  DiskInfo disk;
  // A sentinel vendor; the loop below checks that no disk row shows it.
  disk.vendor = "never shown";
  disk.serialNumber = "S1";
  disk.devicePath = "/dev/sdb";
  const auto diskRows = DiskDetailRows(disk);
  // Disk names end in " :" with no trailing space, unlike the partition rows, and the exact text
  // is pinned. The serial is row 11 and the device path row 13, the last.
  ASSERT_EQ(diskRows.size(), 13u);
  EXPECT_EQ(diskRows[10].name, "11. Serial Number :");
  EXPECT_EQ(diskRows[10].value, "S1");
  EXPECT_EQ(diskRows[12].name, "13. Physical Device ID :");
  EXPECT_EQ(diskRows[12].value, "/dev/sdb");
  for (const auto& row : diskRows) EXPECT_NE(row.value, "never shown");
  DiskInfo drive;
  // Logical drives reuse DiskInfo, and their texts pass through verbatim, trailing space included.
  drive.startText = "0";
  drive.freeText = "Unknown Size ";
  const auto driveRows = LogicalDriveDetailRows(drive);
  ASSERT_EQ(driveRows.size(), 9u);
  EXPECT_EQ(driveRows[0].name, "1. Start Sector :");
  EXPECT_EQ(driveRows[0].value, "0");
  EXPECT_EQ(driveRows[6].name, "7. Free Space : ");
  EXPECT_EQ(driveRows[6].value, "Unknown Size ");
}

}  // namespace
}  // namespace orvanta
