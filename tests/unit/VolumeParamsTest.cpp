/*
 * Checks that ComputeVolumeParams derives FAT16, FAT32, exFAT and NTFS layout values from boot
 * sectors written into in-memory images, and that it refuses values that cannot describe the
 * volume. Each test fills an ImageBuilder through the Put*Boot helpers, runs Compute on a
 * CurrentPartition and VolumeState, and checks the returned flag, the fields written and any
 * correction of the partition's start or kind. Other tests cover NtfsClusterSectors,
 * CorrectSpcFromMftMirr and random boot sectors. The last test covers SearchFatParams, which
 * infers FAT geometry from directory entries alone.
 */
#include <gtest/gtest.h>

#include <random>

#include "TestSupport.h"
#include "fs/VolumeParams.h"

namespace orvanta {
namespace {

using test::ImageBuilder;

// A total above 0xFFFF goes to the 32-bit field at 32 and leaves the 16-bit field at 19 zero.
void PutFat16Boot(ImageBuilder& img, std::uint64_t lba, std::uint8_t spc, std::uint16_t reserved,
                  std::uint16_t rootEntries, std::uint16_t spf, std::uint32_t totalSectors) {
  img.Put8(lba, 13, spc);
  img.Put16(lba, 14, reserved);
  img.Put16(lba, 17, rootEntries);
  if (totalSectors <= 0xFFFF)
    img.Put16(lba, 19, static_cast<std::uint16_t>(totalSectors));
  else
    img.Put32(lba, 32, totalSectors);
  img.Put16(lba, 22, spf);
  img.PutText(lba, 54, "FAT16   ");
  img.PutBootSignature(lba);
}

// Writes a 32-bit FAT size at 36 and a root cluster at 44; it writes no total sector count.
void PutFat32Boot(ImageBuilder& img, std::uint64_t lba, std::uint8_t spc, std::uint16_t reserved,
                  std::uint32_t spf, std::uint32_t root) {
  img.Put8(lba, 13, spc);
  img.Put16(lba, 14, reserved);
  img.Put32(lba, 36, spf);
  img.Put32(lba, 44, root);
  img.PutText(lba, 82, "FAT32   ");
  img.PutBootSignature(lba);
}

bool Compute(const ImageBuilder& img, CurrentPartition& part, VolumeState& volume,
             const VolumeParamsContext& ctx = {}) {
  auto reader = img.Reader();
  return ComputeVolumeParams(reader, part, volume, ctx);
}

TEST(VolumeParams, Fat16Layout) {
  // 20000 sectors of 4-sector clusters: 4965 clusters, which 20 FAT sectors (5120 entries) hold.
  ImageBuilder img(20100);
  PutFat16Boot(img, 100, 4, 1, 512, 20, 20000);
  // Sector 121 (100 + 1 reserved + 20) is where the second FAT begins. The last step of this test
  // shows that the result depends on the media byte there.
  img.Put8(100 + 1 + 20, 0, 0xF8);
  CurrentPartition part{.fs = FsKind::Fat16, .startSector = 100, .endSector = 20100};
  VolumeState v;
  ASSERT_TRUE(Compute(img, part, v));
  EXPECT_EQ(v.params.SPF, 20u);
  EXPECT_EQ(v.params.SPC, 4u);
  // The root takes 512 entries × 32 bytes / 512 = 32 sectors. Sector values are absolute: the
  // first FAT at 100 + 1, the second 20 later, and the root 20 after that.
  EXPECT_EQ(v.params.RootSec, 32u);
  EXPECT_EQ(v.params.ReserveSecStart, 1u);
  EXPECT_EQ(v.params.firstFAT, 101u);
  EXPECT_EQ(v.params.secondFAT, 121u);
  EXPECT_EQ(v.params.RootStartSec, 141u);
  // Cluster 2 starts right after the root, at 173, so cluster 0 lies two 4-sector clusters
  // earlier, at 165.
  EXPECT_EQ(v.params.Cluster0Start, 141u + 32 - 8);

  img.Put8(121, 0, 0x00);  // FAT 2 does not start with the media byte
  EXPECT_FALSE(Compute(img, part, v));
}

// Boot-sector values that cannot describe the volume make it unusable (the search then infers
// the geometry), rather than having every file read from the wrong sectors.
TEST(VolumeParams, Fat16InconsistentValuesAreRefused) {
  struct Case {
    const char* what;
    std::uint16_t rootEntries;
    std::uint16_t spf;
    std::uint32_t total;
    std::uint64_t partitionEnd;
    bool usable;
  };
  // 0xFFF0 root entries fill 4095 sectors, which is more than a 4100-sector volume holds after 41
  // other sectors. A total of 16000 gives (16000 - 73) / 4 = 3981 clusters, below the FAT16 range.
  // 19 FAT sectors hold 4864 entries, fewer than the clusters. 80000 sectors use the 32-bit total
  // field.
  const Case cases[] = {
      {"consistent", 512, 20, 20000, 20100, true},
      {"no total sectors", 512, 20, 0, 20100, false},
      {"data area past the volume", 0xFFF0, 20, 4100, 20100, false},
      {"data area past the partition", 512, 20, 20000, 150, false},
      {"too few clusters for FAT16", 512, 20, 16000, 20100, false},
      {"FAT too small for the clusters", 512, 19, 20000, 20100, false},
      {"total above the 16-bit field", 512, 80, 80000, 80100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBuilder img(80200);
    PutFat16Boot(img, 100, 4, 1, c.rootEntries, c.spf, c.total);
    img.Put8(100 + 1 + c.spf, 0, 0xF8);
    CurrentPartition part{.fs = FsKind::Fat16, .startSector = 100, .endSector = c.partitionEnd};
    VolumeState v;
    EXPECT_EQ(Compute(img, part, v), c.usable);
  }
}

// A root-entry count that moves the data area while every total still fits: the root's
// sub-folders do not begin where the values put them.
TEST(VolumeParams, Fat16RootFoldersMustLieWhereTheGeometrySays) {
  ImageBuilder img(20100);
  const auto boot = [&](std::uint16_t rootEntries) {
    PutFat16Boot(img, 100, 4, 1, rootEntries, 20, 20000);
    img.Put8(121, 0, 0xF8);
  };
  // Root at 141; with 512 entries cluster 2 starts at 173, so cluster 5 at 185.
  img.PutText(141, 0, "PHOTOS     ");
  // Attribute 0x10 marks a directory whose first cluster, 5, is at 26. The "." entry at 185 names
  // the same cluster.
  img.Put8(141, 11, 0x10);
  img.Put16(141, 26, 5);
  img.PutText(185, 0, ".          ");
  img.Put8(185, 11, 0x10);
  img.Put16(185, 26, 5);
  CurrentPartition part{.fs = FsKind::Fat16, .startSector = 100, .endSector = 20100};
  VolumeState v;
  boot(512);
  EXPECT_TRUE(Compute(img, part, v));
  boot(2048);  // 128 root sectors: cluster 5 would lie 96 sectors later
  EXPECT_FALSE(Compute(img, part, v));
}

TEST(VolumeParams, Fat16NamedPartitionWithFat32BootIsRead32) {
  ImageBuilder img(4000);
  PutFat32Boot(img, 0, 8, 32, 100, 2);
  img.Put8(32 + 100, 0, 0xF8);
  CurrentPartition part{.fs = FsKind::Fat16, .startSector = 0, .endSector = 4000};
  VolumeState v;
  ASSERT_TRUE(Compute(img, part, v));
  EXPECT_EQ(part.fs, FsKind::Fat32);
  // Data starts at 232, after 32 reserved sectors and two 100-sector FATs; cluster 0 lies two
  // 8-sector clusters before that. RootStartSec holds the root cluster number, not a sector.
  EXPECT_EQ(v.params.Cluster0Start, 32u + 200 - 16);
  EXPECT_EQ(v.params.RootStartSec, 2u);
}

TEST(VolumeParams, Fat32StartAtBackupBootSectorMovesBackBySix) {
  ImageBuilder img(4000);
  // The backup lies six sectors after the primary, so a start given as 206 finds the copy at 200
  // and moves back to it.
  PutFat32Boot(img, 200, 8, 32, 100, 2);
  PutFat32Boot(img, 206, 8, 32, 100, 2);  // the backup copy
  img.Put8(200 + 32 + 100, 0, 0xF8);
  // The sector six past the given start carries a wrong type name, so no backup is found there.
  img.PutText(212, 82, "garbage!");
  CurrentPartition part{.fs = FsKind::Fat32, .startSector = 206, .endSector = 4000};
  VolumeState v;
  ASSERT_TRUE(Compute(img, part, v));
  EXPECT_EQ(part.startSector, 200u);
  EXPECT_EQ(v.params.firstFAT, 232u);
}

TEST(VolumeParams, Fat32FromBackupWhenPrimaryIsGone) {
  ImageBuilder img(4000);
  // Only the backup at sector 6 holds a boot sector. Reading it sets usedBackupBootSector but not
  // BootSectorDamaged.
  PutFat32Boot(img, 6, 8, 32, 100, 2);
  img.Put8(32 + 100, 0, 0xF8);
  CurrentPartition part{.fs = FsKind::Fat32, .startSector = 0, .endSector = 4000};
  VolumeState v;
  ASSERT_TRUE(Compute(img, part, v));
  EXPECT_TRUE(v.usedBackupBootSector);
  EXPECT_FALSE(v.BootSectorDamaged);

  ImageBuilder blank(4000);
  // v is reused; BootSectorDamaged was false before, so this call sets it.
  EXPECT_FALSE(Compute(blank, part, v));
  EXPECT_TRUE(v.BootSectorDamaged);
}

// Writes one 64-sector FAT at 128 and a 1000-cluster heap at 256 with the root at cluster 4.
// Shifts 9 and 3 give 512-byte sectors and 8-sector clusters.
void PutExfatBoot(ImageBuilder& img, std::uint64_t lba, std::uint64_t partitionOffset) {
  img.PutText(lba, 3, "EXFAT   ");
  img.Put64(lba, 64, partitionOffset);
  img.Put64(lba, 72, 8192);
  img.Put32(lba, 80, 128);   // FatOffset
  img.Put32(lba, 84, 64);    // FatLength
  img.Put32(lba, 88, 256);   // ClusterHeapOffset
  img.Put32(lba, 92, 1000);  // ClusterCount
  img.Put32(lba, 96, 4);     // root cluster
  img.Put32(lba, 100, 0x1234ABCD);
  img.Put8(lba, 108, 9);
  img.Put8(lba, 109, 3);
  img.Put8(lba, 110, 1);
  img.PutBootSignature(lba);
}

TEST(VolumeParams, ExfatLayoutAndPartitionOffset) {
  ImageBuilder img(10000);
  PutExfatBoot(img, 2048, 0);
  CurrentPartition part{.fs = FsKind::Exfat, .startSector = 2048, .endSector = 10000};
  VolumeState v;
  ASSERT_TRUE(Compute(img, part, v));
  EXPECT_EQ(part.startSector, 2048u);
  // SPF is FatLength, RootStartSec is the root cluster and Cluster0Start is the heap offset, all
  // relative to the volume. secondFAT is one FAT length past the first. HeapOffsetClusters is 256
  // / 8 = 32.
  EXPECT_EQ(v.params.SPC, 8u);
  EXPECT_EQ(v.params.SPF, 64u);
  EXPECT_EQ(v.params.RootStartSec, 4u);
  EXPECT_EQ(v.params.Cluster0Start, 256u);
  EXPECT_EQ(v.params.firstFAT, 128u);
  EXPECT_EQ(v.params.secondFAT, 192u);
  EXPECT_EQ(v.exfat.PartitionByteOffset, 2048u * 512);
  EXPECT_EQ(v.exfat.FatByteOffset, 128u * 512);
  EXPECT_EQ(v.exfat.HeapOffsetClusters, 32u);
  EXPECT_EQ(v.saved.fs, FsKind::Exfat);

  // A PartitionOffset that names where this volume really is moves the start to it.
  PutExfatBoot(img, 4096, 4096);
  // Both copies name sector 4096, and the one at 4096 names its own place, so the start moves
  // there.
  PutExfatBoot(img, 2048, 4096);
  part.startSector = 2048;
  ASSERT_TRUE(Compute(img, part, v));
  EXPECT_EQ(part.startSector, 4096u);

  // One that points where no such volume lies (a partition read through its own device, or a
  // disk imaged elsewhere) is not followed.
  PutExfatBoot(img, 2048, 777);
  part.startSector = 2048;
  ASSERT_TRUE(Compute(img, part, v));
  EXPECT_EQ(part.startSector, 2048u);
  EXPECT_EQ(v.exfat.PartitionByteOffset, 2048u * 512);
}

TEST(VolumeParams, ExfatWithoutItsNameReportsFailureButKeepsApproximations) {
  ImageBuilder img(10000);
  // A FAT32 boot sector with zero sectors per cluster lies where exFAT is expected. The call fails
  // but leaves SPC at 1, not 0.
  PutFat32Boot(img, 0, 0, 24, 100, 2);
  CurrentPartition part{.fs = FsKind::Exfat, .startSector = 0, .endSector = 10000};
  VolumeState v;
  EXPECT_FALSE(Compute(img, part, v, {.scanFs = FsKind::Fat32}));
  EXPECT_TRUE(v.BootSectorDamaged);
  EXPECT_EQ(v.params.SPC, 1u);
}

// Bytes per sector stay 0, which NtfsClusterSectors reads as 512; the index-record byte at 68
// gives one cluster.
void PutNtfsBoot(ImageBuilder& img, std::uint64_t lba, std::uint8_t spc, std::uint8_t recordByte,
                 std::uint64_t mftLcn, std::uint64_t mirrLcn) {
  img.PutText(lba, 3, "NTFS    ");
  img.Put8(lba, 13, spc);
  img.Put64(lba, 48, mftLcn);
  img.Put64(lba, 56, mirrLcn);
  img.Put8(lba, 64, recordByte);
  img.Put8(lba, 68, 1);
  img.PutBootSignature(lba);
}

TEST(VolumeParams, NtfsFromPrimaryAndFromBackup) {
  ImageBuilder img(20000);
  PutNtfsBoot(img, 1000, 8, 0xF6, 100, 200);
  // $MFT is at cluster 100 × 8 = 800 sectors past the start, and $MFTMirr at 200 × 8 = 1600.
  img.PutText(1000 + 800, 0, "FILE0");
  img.PutText(1000 + 1600, 0, "FILE0");
  CurrentPartition part{.fs = FsKind::Ntfs, .startSector = 1000, .endSector = 19000};
  VolumeState v;
  ASSERT_TRUE(Compute(img, part, v));
  EXPECT_EQ(v.params.SPC, 8u);
  // 0xF6 gives 2^10-byte records, which are two sectors. indexSize is one 8-sector cluster.
  EXPECT_EQ(v.params.mftSize, 2u);
  EXPECT_EQ(v.params.mftStart, 1800u);
  EXPECT_EQ(v.params.mftMirrStart, 2600u);
  EXPECT_EQ(v.params.indexSize, 8u);
  EXPECT_EQ(v.params.Cluster0Start, 1000u);
  EXPECT_FALSE(v.usedBackupBootSector);

  // Primary boot sector gone: the copy in the partition's last sector serves.
  PutNtfsBoot(img, 18999, 8, 0xF6, 100, 200);
  std::fill_n(img.At(1000), 512, 0);
  ASSERT_TRUE(Compute(img, part, v));
  EXPECT_TRUE(v.usedBackupBootSector);
  EXPECT_EQ(v.params.mftStart, 1800u);

  // Neither record found: failure.
  std::fill_n(img.At(1800), 512, 0);
  std::fill_n(img.At(2600), 512, 0);
  EXPECT_FALSE(Compute(img, part, v));
}

TEST(VolumeParams, NtfsRecordSizeOutsideTheAcceptedSetTriesTheOtherCopy) {
  ImageBuilder img(20000);
  PutNtfsBoot(img, 0, 16, 1, 10, 20);  // 1 cluster of 16 sectors per record: refused
  // Cluster 10 × 16 = sector 160; no record lies at the mirror's sector 320.
  img.PutText(160, 0, "FILE0");
  CurrentPartition part{.fs = FsKind::Ntfs, .startSector = 0, .endSector = 20000};
  VolumeState v;
  EXPECT_FALSE(Compute(img, part, v));
  PutNtfsBoot(img, 19999, 16, 0xF6, 10, 20);
  ASSERT_TRUE(Compute(img, part, v));
  EXPECT_EQ(v.params.mftSize, 2u);
  EXPECT_EQ(v.params.mftStart, 160u);
}

TEST(VolumeParams, NtfsBadClusterSizeFails) {
  ImageBuilder img(2000);
  PutNtfsBoot(img, 0, 0xF3, 0xF6, 10, 20);  // 4 MiB clusters: more than NTFS allows
  CurrentPartition part{.fs = FsKind::Ntfs, .startSector = 0, .endSector = 2000};
  VolumeState v;
  EXPECT_FALSE(Compute(img, part, v));
}

// Clusters above 64 KiB store 256 - log2(sectors per cluster); the count is in the boot sector's
// own sectors.
TEST(VolumeParams, NtfsClusterSizesFrom512BytesTo2MiB) {
  struct Case {
    std::uint16_t bytesPerSector;
    std::uint8_t value;
    std::uint32_t spc;  // 512-byte sectors; 0 = refused
  };
  // 0xF8 gives 2^(256 - 248) = 256 sectors and 0xF4 gives 4096 sectors (2 MiB); 0xF3 means 4 MiB
  // and is refused. With 4096-byte sectors, 0xF7 gives 512 × 4096 bytes, which is 4096 small
  // sectors.
  for (const Case& c : std::vector<Case>{{512, 1, 1},
                                         {512, 8, 8},
                                         {512, 0x80, 128},
                                         {512, 0xFF, 2},
                                         {512, 0xF8, 256},
                                         {512, 0xF4, 4096},
                                         {512, 0xF3, 0},
                                         {512, 0, 0},
                                         {512, 3, 0},
                                         {4096, 1, 8},
                                         {4096, 0xF7, 4096},
                                         {4096, 0xF6, 0},
                                         {0, 8, 8},  // no sector size: 512 bytes
                                         {2048, 0x80, 512}}) {
    SCOPED_TRACE(testing::Message() << c.bytesPerSector << " " << int{c.value});
    std::vector<std::uint8_t> boot(512, 0);
    boot[11] = static_cast<std::uint8_t>(c.bytesPerSector);
    boot[12] = static_cast<std::uint8_t>(c.bytesPerSector >> 8);
    boot[13] = c.value;
    EXPECT_EQ(NtfsClusterSectors(boot), c.spc);
  }
  // A 2 MiB-cluster volume is read like any other.
  ImageBuilder img(40000);
  PutNtfsBoot(img, 0, 0xF4, 0xF6, 2, 5);
  // Cluster 2 of 4096 sectors is sector 8192; cluster 5 is sector 20480.
  img.PutText(2 * 4096, 0, "FILE0");
  img.PutText(5 * 4096, 0, "FILE0");
  CurrentPartition part{.fs = FsKind::Ntfs, .startSector = 0, .endSector = 40000};
  VolumeState v;
  ASSERT_TRUE(Compute(img, part, v));
  EXPECT_EQ(v.params.SPC, 4096u);
  EXPECT_EQ(v.params.mftStart, 8192u);
  EXPECT_EQ(v.params.mftSize, 2u);
}

TEST(VolumeParams, MftMirrorSizeCorrectsTheClusterSize) {
  VolumeState v;
  v.params.SPC = v.saved.params.SPC = 8;
  CorrectSpcFromMftMirr(v, 4096, {});  // four 1 KiB records: says nothing about clusters
  EXPECT_EQ(v.params.SPC, 8u);
  // 65536 / 512 = 128 sectors, written to both params and saved.
  CorrectSpcFromMftMirr(v, 65536, {});
  EXPECT_EQ(v.params.SPC, 128u);
  EXPECT_EQ(v.saved.params.SPC, 128u);
}

TEST(VolumeParams, GarbageBootSectorsFailCleanly) {
  // A fixed seed makes the 800 random images the same on every run.
  std::mt19937 random(7);
  for (const char* fs : {"FAT16", "FAT32", "exFAT", "NTFS"}) {
    for (int round = 0; round < 200; ++round) {
      ImageBuilder img(64);
      for (auto& b : img.Bytes()) b = static_cast<std::uint8_t>(random());
      img.PutBootSignature(0);
      CurrentPartition part{.fs = FsKindOf(fs), .startSector = 0, .endSector = 64};
      VolumeState v;
      if (Compute(img, part, v)) {
        // Whatever was accepted must describe a usable cluster size.
        EXPECT_GE(v.params.SPC, 1u);
      }
    }
  }
  CurrentPartition unknown{.fs = FsKind::Unknown};
  VolumeState v;
  EXPECT_FALSE(Compute(ImageBuilder(4), unknown, v));
}

// Directory starts ("." then "..") at clusters 3 and 5, 16 sectors apart: 8 sectors a cluster.
TEST(SearchFatParams, InfersGeometryFromDirectoryPairs) {
  ImageBuilder img(2048);
  // F8 FF at sector 32 reads as the start of a FAT, which gives 32 reserved sectors.
  img.Put8(32, 0, 0xF8);
  img.Put8(32, 1, 0xFF);
  auto putDir = [&](std::uint64_t lba, std::uint32_t cluster) {
    img.PutText(lba, 0, ".          ");
    img.PutText(lba, 32, "..         ");
    img.Put16(lba, 20, static_cast<std::uint16_t>(cluster >> 16));
    img.Put16(lba, 26, static_cast<std::uint16_t>(cluster));
  };
  // Clusters 3 and 5 are 16 sectors apart, which gives SPC 8, so cluster 0 is at 992 - 24 = 968.
  // Cluster 2 is at 984, which leaves 952 sectors after the reserved area for two FATs of 476.
  putDir(992, 3);
  putDir(1008, 5);
  CurrentPartition part{.fs = FsKind::Fat32, .startSector = 0, .endSector = 2048};
  VolumeState v;
  auto reader = img.Reader();
  ASSERT_TRUE(SearchFatParams(reader, part, v, nullptr, {}));
  EXPECT_EQ(v.params.SPC, 8u);
  EXPECT_EQ(v.params.Cluster0Start, 968u);
  EXPECT_EQ(v.params.ReserveSecStart, 32u);
  EXPECT_EQ(v.params.SPF, (992u - 8 - 32) / 2);
  EXPECT_EQ(v.params.firstFAT, 32u);

  // A stop already requested makes the search return false.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(SearchFatParams(reader, part, v, nullptr, stop.get_token()));

  ImageBuilder empty(2048);
  auto emptyReader = empty.Reader();
  EXPECT_FALSE(SearchFatParams(emptyReader, part, v, nullptr, {}));
}

}  // namespace
}  // namespace orvanta
