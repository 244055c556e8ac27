/*
 * Tests partition-table listing on images built in memory. MBR primaries with chained extended
 * records, GPT entry arrays and superfloppies go through ReadPartitionTable or
 * ListSourcePartitions. The checks then read labels, sector ranges and file-system names back from
 * the resulting table. Boot sectors carry only their file-system text and signature, so names come
 * from that text or from the type byte. Further tests cover file-system name normalising and
 * guessing, size formatting, and the choice of start for a whole-disk listing.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "fs/PartitionTable.h"

namespace orvanta {
namespace {

using test::ImageBuilder;

// Disk size in sectors used for listing unless a test passes its own.
constexpr std::uint64_t kDisk = 200000;

// Minimal boot sectors: just the text the signature test looks for.
void PutFat32Boot(ImageBuilder& img, std::uint64_t lba) {
  img.PutText(lba, 82, "FAT32   ");
  img.PutBootSignature(lba);
}
void PutNtfsBoot(ImageBuilder& img, std::uint64_t lba) {
  img.PutText(lba, 3, "NTFS    ");
  img.PutBootSignature(lba);
}
void PutExfatBoot(ImageBuilder& img, std::uint64_t lba) {
  img.PutText(lba, 3, "EXFAT   ");
  img.PutBootSignature(lba);
}

DiskPartitionTable List(const ImageBuilder& img, std::uint64_t diskSectors = kDisk) {
  auto reader = img.Reader();
  DiskPartitionTable table;
  ReadPartitionTable(reader, diskSectors, table, {});
  return table;
}

TEST(PartitionTable, ListsPrimaryAndLogicalDrivesWithLabels) {
  ImageBuilder img(kDisk);
  img.PutMbrEntry(0, 0, 0x0C, 2048, 40000);
  PutFat32Boot(img, 2048);
  img.PutMbrEntry(0, 1, 0x07, 50000, 20000);
  PutNtfsBoot(img, 50000);
  img.PutMbrEntry(0, 2, 0x0F, 80000, 100000);
  // Logical entries are relative to their record, so 80000 + 63 gives 80063; the exFAT boot sector
  // found there overrules the 0x07 type.
  img.PutMbrEntry(80000, 0, 0x07, 63, 30000);  // first logical: exFAT by its boot sector
  PutExfatBoot(img, 80063);
  // The link is relative to the extended partition's start, so the next record is at 80000 + 40000
  // = 120000 and its logical partition at 120063.
  img.PutMbrEntry(80000, 1, 0x05, 40000, 50000);  // link, relative to the extended base
  img.PutMbrEntry(120000, 0, 0x01, 63, 20000);    // FAT12 type without a signature
  const auto table = List(img);
  ASSERT_EQ(table.count(), 4u);
  const std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, bool>> expected = {
      {"Partition - 1 ( FAT32 )", 2048, 42048, false},
      {"Partition - 2 ( NTFS )", 50000, 70000, false},
      {"Partition - 3 ( exFAT )", 80063, 110063, true},
      {"Partition - 4 ( FAT16 )", 120063, 140063, true}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [label, start, end, logical] = expected[i];
    EXPECT_EQ(table.partitions[i].label, label);
    EXPECT_EQ(table.partitions[i].startSector, start);
    EXPECT_EQ(table.partitions[i].endSector, end);
    EXPECT_EQ(table.partitions[i].logical, logical);
    EXPECT_EQ(table.partitions[i].index, static_cast<int>(i));
  }
}

TEST(PartitionTable, SignatureHalvesAndTypeByteRules) {
  ImageBuilder img(kDisk);
  img.PutMbrEntry(0, 0, 0x01, 2048, 4000);  // FAT12 primary without signature: ignored
  img.PutMbrEntry(0, 1, 0x06, 8192, 4000);  // FAT16 by type byte
  img.Put8(0, 511, 0x00);                   // only 0x55 left: still accepted
  auto table = List(img);
  // The FAT12 primary stays out, while the FAT16 type byte is enough to list the second entry.
  ASSERT_EQ(table.count(), 1u);
  EXPECT_EQ(table.partitions[0].fsName, "FAT16");

  // With 0x55 gone too, the sector is not read as an MBR and nothing is listed.
  img.Put8(0, 510, 0x00);
  EXPECT_EQ(List(img).count(), 0u);
}

TEST(PartitionTable, PrimaryTooCloseToTheDiskEndStopsTheListing) {
  ImageBuilder img(kDisk);
  // 0x6000 is 24576 sectors.
  img.PutMbrEntry(0, 0, 0x0C, kDisk - 0x6000, 100);
  // The entry at 2048 is only reached if the first entry does not stop the listing.
  img.PutMbrEntry(0, 1, 0x0C, 2048, 100);
  EXPECT_EQ(List(img).count(), 2u);  // exactly 24576 sectors before the end is read
  img.PutMbrEntry(0, 0, 0x0C, kDisk - 0x6000 + 1, 100);
  EXPECT_EQ(List(img).count(), 0u);  // one sector closer ends the listing, later entries too
}

TEST(PartitionTable, ExtendedChainThatLoopsTerminates) {
  ImageBuilder img(kDisk);
  img.PutMbrEntry(0, 0, 0x05, 1000, 150000);
  img.PutMbrEntry(1000, 0, 0x0C, 63, 1000);
  // The link 5000 is relative to the extended start 1000, which places the second record at 6000.
  img.PutMbrEntry(1000, 1, 0x05, 5000, 5000);
  img.PutMbrEntry(6000, 0, 0x0C, 63, 1000);
  img.PutMbrEntry(6000, 1, 0x05, 0, 5000);  // links back to the first record
  const auto table = List(img);
  // Each record's partition is listed once before the loop back ends the walk.
  EXPECT_EQ(table.count(), 2u);
}

TEST(PartitionTable, ExtendedChainThatLinksToItselfTerminates) {
  ImageBuilder img(kDisk);
  img.PutMbrEntry(0, 0, 0x0F, 1000, 150000);
  img.PutMbrEntry(1000, 0, 0x0C, 63, 1000);
  // A link of 0 points at the record it sits in.
  img.PutMbrEntry(1000, 1, 0x05, 0, 5000);
  EXPECT_EQ(List(img).count(), 1u);
}

TEST(PartitionTable, LongExtendedChainIsCappedAtTheTableLimit) {
  // Twenty more records than the table can hold.
  const std::uint64_t records = kMaxPartitionsPerDisk + 20;
  ImageBuilder img(64 + records * 64 + 64);
  img.PutMbrEntry(0, 0, 0x05, 64, static_cast<std::uint32_t>(records * 64));
  for (std::uint64_t i = 0; i < records; ++i) {
    const std::uint64_t ebr = 64 + i * 64;
    // Each record holds a FAT16-type logical partition one sector in and a link to the next record
    // 64 sectors on.
    img.PutMbrEntry(ebr, 0, 0x06, 1, 10);
    img.PutMbrEntry(ebr, 1, 0x05, static_cast<std::uint32_t>((i + 1) * 64), 64);
  }
  // The listing stops once kMaxPartitionsPerDisk entries are held.
  EXPECT_EQ(List(img, 1'000'000).count(), kMaxPartitionsPerDisk);
}

class GptImage : public ::testing::Test {
 protected:
  GptImage() : img(kDisk) {
    // A protective 0xEE entry covering the disk and the "EFI PART" header at sector 1 mark the
    // disk as GPT.
    img.PutMbrEntry(0, 0, 0xEE, 1, kDisk - 1);
    img.PutText(1, 0, "EFI PART");
  }
  void PutEntry(int i, bool reserved, std::uint64_t first, std::uint64_t last) {
    // Entries are 128 bytes, four to a 512-byte sector, starting at sector 2.
    const std::uint64_t lba = 2 + i / 4;
    const std::size_t at = static_cast<std::size_t>(i % 4) * 128;
    // The 16 type bytes written for entries marked reserved.
    static constexpr std::uint8_t kMsr[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                              0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
    // Non-reserved entries get a non-zero type counting up from 0xA0.
    for (int k = 0; k < 16; ++k) img.Put8(lba, at + k, reserved ? kMsr[k] : 0xA0 + k);
    // The first and last sector sit at offsets 32 and 40 of the entry.
    img.Put64(lba, at + 32, first);
    img.Put64(lba, at + 40, last);
  }
  ImageBuilder img;
};

TEST_F(GptImage, ListsRecognisedPartitionsAndSkipsReserved) {
  PutEntry(0, true, 34, 2047);
  PutEntry(1, false, 2048, 4095);
  PutFat32Boot(img, 2048);
  PutEntry(2, false, 4096, 8191);  // no file system: not listed
  PutEntry(3, false, 8192, 9999);
  PutNtfsBoot(img, 8192);
  // A gap in the array hides what comes after it.
  PutEntry(5, false, 10000, 10999);
  PutExfatBoot(img, 10000);
  const auto table = List(img);
  ASSERT_EQ(table.count(), 2u);
  EXPECT_EQ(table.partitions[0].label, "Partition - 1 ( FAT32 )");
  EXPECT_EQ(table.partitions[0].endSector, 4095u);  // GPT stores the last sector itself
  EXPECT_TRUE(table.partitions[0].gpt);
  EXPECT_EQ(table.partitions[1].fsName, "NTFS");
}

TEST_F(GptImage, MoreThanFiftyPartitionsAreAllListed) {
  // 128 entries fill entry sectors 2 to 33.
  for (int i = 0; i < 128; ++i) {
    const std::uint64_t first = 2048 + static_cast<std::uint64_t>(i) * 100;
    PutEntry(i, false, first, first + 99);
    PutNtfsBoot(img, first);
  }
  const auto table = List(img);
  ASSERT_EQ(table.count(), 128u);
  EXPECT_EQ(table.partitions.back().label, "Partition - 128 ( NTFS )");
}

TEST(PartitionTable, SuperfloppyIsOneVolumeAtSectorZero) {
  ImageBuilder img(5000);
  // There is no table, only a FAT16 boot sector at sector 0 itself.
  img.PutText(0, 54, "FAT16   ");
  img.PutBootSignature(0);
  auto reader = img.Reader();
  const auto table = ListSourcePartitions(reader, {});
  ASSERT_EQ(table.count(), 1u);
  EXPECT_EQ(table.partitions[0].startSector, 0u);
  // The end is the disk's sector count.
  EXPECT_EQ(table.partitions[0].endSector, 5000u);
  EXPECT_EQ(table.partitions[0].fsName, "FAT16");
}

TEST(PartitionTable, FirstVolumeOnlyStopsAtTheFirstAndMakesItCurrent) {
  ImageBuilder img(kDisk);
  img.PutMbrEntry(0, 0, 0x07, 2048, 40000);
  PutNtfsBoot(img, 2048);
  img.PutMbrEntry(0, 1, 0x07, 50000, 20000);
  PutNtfsBoot(img, 50000);
  auto reader = img.Reader();
  CurrentPartition current;
  DiskPartitionTable table;
  // Listing stops after the first volume, and that volume is copied into current.
  ReadPartitionTable(reader, kDisk, table, {.firstVolumeOnly = true, .current = &current});
  EXPECT_EQ(table.count(), 1u);
  EXPECT_EQ(current.fs, FsKind::Ntfs);
  EXPECT_EQ(current.startSector, 2048u);
  // 2048 + 40000, the MBR start plus count.
  EXPECT_EQ(current.endSector, 42048u);
}

TEST(PartitionNames, NormaliseGuessAndFormat) {
  // Surrounding spaces are trimmed, a plain "FAT" reads as FAT16, a name inside a label is picked
  // out, and case matters: "EXFAT" is Unknown.
  const std::vector<std::pair<std::string, std::string>> names = {
      {" FAT16 ", "FAT16"}, {"FAT", "FAT16"},
      {"FAT32", "FAT32"},   {"NTFS", "NTFS"},
      {"exFAT", "exFAT"},   {"EXFAT", "Unknown"},
      {"", "Unknown"},      {"Partition ( FAT32 )", "FAT32"}};
  for (const auto& [in, out] : names) EXPECT_EQ(FsKindText(NormaliseFsName(in)), out) << in;

  DiskPartitionTable empty;
  // The third argument is a size in sectors: 2048 (1 MiB) is the least that gives FAT32, and 35 <<
  // 21 sectors (35 GiB) gives NTFS.
  EXPECT_EQ(GuessFsName(empty, 0, 2047, 0), "Unknown");
  EXPECT_EQ(GuessFsName(empty, 0, 2048, 0), "FAT32");
  EXPECT_EQ(GuessFsName(empty, 0, 35ull << 21, 0), "NTFS");
  DiskPartitionTable named;
  named.partitions.push_back({.fsName = "exFAT"});
  // A table with a named partition gives that name whatever the size.
  EXPECT_EQ(GuessFsName(named, 0, 10, 0), "exFAT");

  const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
      {0, "0 Byte"},
      {1023, "1023 Byte"},
      {1024, "  1.00 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "  1.00 MB"},
      {16'000'000'000ull, " 14.90 GB"},
      {UINT64_MAX, " 16.00 EB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(FormatSize(bytes), text) << bytes;
}

TEST(WholeDiskStart, ChoosesFirstOrSecondPartition) {
  DiskPartitionTable one;
  one.partitions.push_back({.startSector = 63, .endSector = 1000, .fsName = "NTFS"});
  // A single partition gives its own start and file system, with the end at the disk's size.
  auto choice = ChooseWholeDiskStart(one, 100000, {});
  EXPECT_EQ(choice.fs, FsKind::Ntfs);
  EXPECT_EQ(choice.startSector, 63u);
  EXPECT_EQ(choice.endSector, 100000u);

  DiskPartitionTable two;
  two.partitions.push_back({.startSector = 63, .endSector = 4000, .fsName = "FAT16"});  // 4 %
  two.partitions.push_back({.startSector = 4096, .endSector = 100000, .fsName = "NTFS"});
  // The first partition covers under 4 % of 100000 sectors, so the second one's start is chosen.
  choice = ChooseWholeDiskStart(two, 100000, {});
  EXPECT_EQ(choice.startSector, 4096u);
  EXPECT_EQ(choice.fs, FsKind::Ntfs);

  two.partitions[0].endSector = 50000;  // 50 %: mixed file systems are guessed from the size
  choice = ChooseWholeDiskStart(two, 100000, {});
  EXPECT_EQ(choice.startSector, 63u);
  EXPECT_EQ(choice.fs, FsKind::Fat16);  // the guess names partition 0's file system first

  DiskPartitionTable none;
  choice = ChooseWholeDiskStart(none, 100000, {});
  // With no partitions, the start is 0 and the file system comes from the size guess: 100000
  // sectors falls in the FAT32 range.
  EXPECT_EQ(choice.startSector, 0u);
  EXPECT_EQ(choice.fs, FsKind::Fat32);
}

}  // namespace
}  // namespace orvanta
