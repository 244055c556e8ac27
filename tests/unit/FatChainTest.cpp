/*
 * Checks how FAT chains are walked from a start cluster and where each walk stops: end, free and
 * bad marks, loops, placed folders, entries past the table, failed reads and stop requests. Each
 * test writes link values into a table at sector kFirstFat of an in-memory ImageBuilder through
 * PutFat32 or PutFat16. It then reads the table back through a SectorReader and compares the
 * cluster list from GetFatChain, GetFolderListingChain, GetSavingWalkChain or ListChainExpecting.
 * FaultInjectingSource wraps the image where a sector must fail or reads must be counted. The
 * exFAT lookups are checked against a table at an explicit location.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"
#include "fs/FatChain.h"
#include "scan/FoundEntries.h"

namespace orvanta {
namespace {

using test::ImageBuilder;
using Clusters = std::vector<std::uint32_t>;

// Sector where the FAT begins in every image here; it is also passed to the walks as the table
// start.
constexpr std::uint32_t kFirstFat = 4;

void PutFat32(ImageBuilder& image, std::uint32_t cluster, std::uint32_t value) {
  // FAT32 entries are 4 bytes, 128 to a 512-byte sector: cluster 200 lands in sector 4 + 1 at byte
  // 72 * 4 = 288.
  image.Put32(kFirstFat + cluster / 128, (cluster % 128) * 4, value);
}
void PutFat16(ImageBuilder& image, std::uint32_t cluster, std::uint16_t value) {
  // FAT16 entries are 2 bytes, 256 to a sector: cluster 0xFFF6 (65526) lands in sector 4 + 255 at
  // byte 246 * 2 = 492.
  image.Put16(kFirstFat + cluster / 256, (cluster % 256) * 2, value);
}

// One FAT32 case: the chain always runs 5 → 10, and the value in cluster 10's entry decides
// whether and where it goes on.
struct Fat32Case {
  const char* what;
  std::uint32_t value;  // entry of cluster 10 (the second link)
  Clusters expected;
};

TEST(FatChain, Fat32EndMarksAndOddValues) {
  // 0xFFFFFFF8 ends the walk just as 0x0FFFFFF8 does; 1 is followed to 3, whose end mark closes
  // it; 0x0FFFFFF6 is kept, but its own entry lies far past the 32-sector table, so nothing
  // follows it.
  const std::vector<Fat32Case> cases = {
      {"end of chain", 0x0FFFFFFF, {5, 10}},
      {"free ends", 0, {5, 10}},
      {"above the end mark ends", 0xFFFFFFF8, {5, 10}},
      {"1 is followed", 1, {5, 10, 1, 3}},
      {"the lowest end mark ends", 0x0FFFFFF8, {5, 10}},
      {"a bad-cluster mark ends", 0x0FFFFFF7, {5, 10}},
      {"the highest cluster number is followed", 0x0FFFFFF6, {5, 10, 0x0FFFFFF6}},
  };
  for (const Fat32Case& c : cases) {
    ImageBuilder image(64);
    PutFat32(image, 5, 10);
    PutFat32(image, 10, c.value);
    // Only the "1 is followed" case reaches these two entries, which end it after two more
    // clusters.
    PutFat32(image, 1, 3);
    PutFat32(image, 3, 0x0FFFFFFF);
    SectorReader reader = image.Reader();
    // 32 is the FAT's length in sectors and bounds which entries the walk may read.
    const ClusterChain chain = GetFatChain(reader, 5, FsKind::Fat32, 32, kFirstFat, {});
    EXPECT_EQ(chain.clusters, c.expected) << c.what;
  }
}

// Unlike the FAT32 walk, the FAT16 walk treats 1 as an end; 0xFFF7 (bad) and 0xFFF8 to 0xFFFF end
// it too, while 0xFFF6 is still a cluster.
TEST(FatChain, Fat16EndMarksAndOddValues) {
  const std::vector<std::pair<std::uint16_t, Clusters>> cases = {
      {0xFFFF, {5, 10}},        {0, {5, 10}},      {1, {5, 10}},
      {0xFFF7, {5, 10}},        {0xFFF8, {5, 10}}, {0xFFFE, {5, 10}},
      {0xFFF6, {5, 10, 0xFFF6}}};
  for (const auto& [value, expected] : cases) {
    // 600 sectors leave room for entries near cluster 0xFFFF, which lie in sector 4 + 255.
    ImageBuilder image(600);
    PutFat16(image, 5, 10);
    PutFat16(image, 10, value);
    // Each odd value's own entry holds an end mark, so a value wrongly followed would show as
    // exactly one extra cluster.
    PutFat16(image, 0xFFF6, 0xFFFF);
    PutFat16(image, 0xFFF7, 0xFFFF);
    PutFat16(image, 0xFFFE, 0xFFFF);
    SectorReader reader = image.Reader();
    // 256 sectors of 256 entries cover every 16-bit cluster number.
    EXPECT_EQ(GetFatChain(reader, 5, FsKind::Fat16, 256, kFirstFat, {}).clusters, expected)
        << value;
  }
}

TEST(FatChain, LoopingChainsEnd) {
  // exFAT takes the same 4-byte entries as FAT32 here, written through PutFat32.
  for (const char* fs : {"FAT16", "FAT32", "exFAT"}) {
    ImageBuilder image(64);
    const bool narrow = std::string_view(fs) == "FAT16";
    const auto put = [&](std::uint32_t c, std::uint32_t v) {
      // FAT16 links are cut to 16 bits; every value used here fits.
      narrow ? PutFat16(image, c, static_cast<std::uint16_t>(v)) : PutFat32(image, c, v);
    };
    put(7, 8);
    put(8, 9);
    put(9, 7);  // back to the start
    SectorReader reader = image.Reader();
    // An SPF of 0xFFFFFFFF keeps the table length from ending the walk, so only the loop check can
    // stop it.
    const VolumeParams params{.SPF = 0xFFFFFFFF, .firstFAT = kFirstFat};  // no help from SPF
    EXPECT_EQ(GetFatChain(reader, 7, FsKindOf(fs), params.SPF, kFirstFat, {}).clusters,
              (Clusters{7, 8, 9}))
        << fs;
    EXPECT_EQ(GetFolderListingChain(reader, 7, FsKindOf(fs), params, {}).clusters,
              (Clusters{7, 8, 9}))
        << fs;
    // A loop that re-enters the chain further on ends too.
    put(9, 8);
    // The chain is now 7 → 8 → 9 → 8: the walk must stop on meeting 8 again, not only on returning
    // to its start.
    EXPECT_EQ(GetSavingWalkChain(reader, 7, FsKindOf(fs), params, {}).clusters, (Clusters{7, 8, 9}))
        << fs;
  }
}

TEST(FatChain, ChainStopsBeforeAPlacedFolder) {
  FolderMap placed;
  placed.Add(9, 1);
  for (const char* fs : {"FAT16", "FAT32"}) {
    ImageBuilder image(64);
    const bool narrow = std::string_view(fs) == "FAT16";
    const auto put = [&](std::uint32_t c, std::uint32_t v) {
      narrow ? PutFat16(image, c, static_cast<std::uint16_t>(v)) : PutFat32(image, c, v);
    };
    put(7, 8);
    put(8, 9);
    put(9, 7);
    SectorReader reader = image.Reader();
    // The placed predicate answers for cluster 9, so the FAT walk returns the clusters before it
    // and ends at 8.
    const ChainContext context{.placed = [&](std::uint32_t c) { return placed.Contains(c); }};
    EXPECT_EQ(GetFatChain(reader, 7, FsKindOf(fs), 16, kFirstFat, context).clusters,
              (Clusters{7, 8}))
        << fs;
  }
  // The folder-listing reader's FAT16 path does not consult placed folders (the loop still ends).
  ImageBuilder image(64);
  PutFat16(image, 7, 8);
  PutFat16(image, 8, 9);
  // This chain ends by its own mark, so all three clusters come back although cluster 9 is placed.
  PutFat16(image, 9, 0xFFFF);
  SectorReader reader = image.Reader();
  EXPECT_EQ(GetFolderListingChain(reader, 7, FsKind::Fat16, {.SPF = 16, .firstFAT = kFirstFat},
                                  {.placed = [&](std::uint32_t c) { return placed.Contains(c); }})
                .clusters,
            (Clusters{7, 8, 9}));
}

TEST(FatChain, Fat16ChainOutsideTheTableEnds) {
  ImageBuilder image(16);  // the FAT claims 1 sector: cluster 300's entry lies outside it
  PutFat16(image, 5, 300);
  SectorReader reader = image.Reader();
  // With an SPF of 0 the walk still reads cluster 5's entry and keeps 300, then ends.
  EXPECT_EQ(GetFatChain(reader, 5, FsKind::Fat16, 0, kFirstFat, {}).clusters, (Clusters{5, 300}));
  EXPECT_EQ(GetFatChain(reader, 5, FsKind::Fat16, 8, 0, {}).clusters, (Clusters{5})) << "no FAT";
}

TEST(FatChain, Fat32ChainAcrossBlockBoundariesAndReadCount) {
  // SPF 1200: blocks of 512 sectors. The chain jumps between blocks and back.
  constexpr std::uint32_t spf = 1200;
  // The image holds the whole 1200-sector FAT plus a few spare sectors.
  ImageBuilder image(kFirstFat + spf + 8);
  // These links' entries lie in FAT sectors 0, 511, 512, 1199, 1 and 1 (link / 128): the walk
  // crosses from the first 512-sector block to the second, then to the clipped third, then back to
  // the start.
  const Clusters links = {2, 128 * 511 + 127, 128 * 512, 128 * 1199 + 5, 130, 131};
  for (std::size_t i = 0; i + 1 < links.size(); ++i) PutFat32(image, links[i], links[i + 1]);
  PutFat32(image, links.back(), 0x0FFFFFFF);
  // FaultInjectingSource counts the reads that reach the image.
  auto source = std::make_shared<FaultInjectingSource>(image.Source());
  SectorReader reader = SectorReader::ForSource(source);
  EXPECT_EQ(GetFatChain(reader, 2, FsKind::Fat32, spf, kFirstFat, {}).clusters, links);
  // Blocks: [0,512) → [512,1024) → [1024,1200) clipped at the FAT's end → back to [1,513).
  EXPECT_LE(source->Reads(), 5u);

  // A small FAT is read one sector at a time.
  ImageBuilder small(kFirstFat + 40);
  PutFat32(small, 2, 3);
  PutFat32(small, 3, 200);
  PutFat32(small, 200, 0x0FFFFFFF);
  auto smallSource = std::make_shared<FaultInjectingSource>(small.Source());
  SectorReader smallReader = SectorReader::ForSource(smallSource);
  EXPECT_EQ(GetFatChain(smallReader, 2, FsKind::Fat32, 32, kFirstFat, {}).clusters,
            (Clusters{2, 3, 200}));
  // Entries 2 and 3 share FAT sector 0 and entry 200 is in sector 1, so two single-sector reads
  // suffice.
  EXPECT_EQ(smallSource->Reads(), 2u);
}

TEST(FatChain, FailedReadEndsTheChainWithWhatWasGathered) {
  ImageBuilder image(64);
  PutFat32(image, 5, 200);  // 200's entry is in FAT sector 1
  PutFat32(image, 200, 201);
  auto source = std::make_shared<FaultInjectingSource>(image.Source());
  // FAT sector 1, which holds cluster 200's entry, fails to read.
  source->FailSector(kFirstFat + 1);
  SectorReader reader = SectorReader::ForSource(source);
  // Cluster 200 is kept though its own link could not be read; the walk ends there with what it
  // had.
  EXPECT_EQ(GetFatChain(reader, 5, FsKind::Fat32, 32, kFirstFat, {}).clusters, (Clusters{5, 200}));
}

TEST(FatChain, StopRequestEndsTheChain) {
  ImageBuilder image(64);
  PutFat32(image, 5, 6);
  PutFat32(image, 6, 0x0FFFFFFF);
  SectorReader reader = image.Reader();
  std::stop_source stop;
  // The stop is requested before the call, so the walk returns only its start cluster.
  stop.request_stop();
  EXPECT_EQ(
      GetFatChain(reader, 5, FsKind::Fat32, 32, kFirstFat, {.stop = stop.get_token()}).clusters,
      (Clusters{5}));
}

TEST(FatChain, ListChainExpecting) {
  ImageBuilder image(64);
  // FAT32: consecutive positions 20.. are taken as the clusters, links are not followed.
  PutFat32(image, 20, 21);
  PutFat32(image, 21, 99);  // a link elsewhere still counts as the next cluster
  PutFat32(image, 22, 0x0FFFFFFF);
  SectorReader reader = image.Reader();
  // With 3 clusters expected from 20 the test expects 20, 21 and 99, the value in 21's entry; 22's
  // end mark is never reached.
  EXPECT_EQ(ListChainExpecting(reader, 20, FsKind::Fat32, kFirstFat, 3, {}).clusters,
            (Clusters{20, 21, 99}));
  // An expected count of 1 still yields two clusters.
  EXPECT_EQ(ListChainExpecting(reader, 20, FsKind::Fat32, kFirstFat, 1, {}).count(), 2u)
      << "passes the count";

  // FAT16 follows links; 1 is a valid next here; a loop cannot run past the expected count.
  ImageBuilder fat16(64);
  // Here 1 is taken as the next cluster, unlike in GetFatChain's FAT16 walk, and its end mark
  // closes the list at {30, 1}.
  PutFat16(fat16, 30, 1);
  PutFat16(fat16, 1, 0xFFFF);
  PutFat16(fat16, 40, 41);
  PutFat16(fat16, 41, 40);
  SectorReader reader16 = fat16.Reader();
  EXPECT_EQ(ListChainExpecting(reader16, 30, FsKind::Fat16, kFirstFat, 5, {}).clusters,
            (Clusters{30, 1}));
  // 40 and 41 link to each other; the result is bounded at 3 clusters despite the expected 1000.
  EXPECT_LE(ListChainExpecting(reader16, 40, FsKind::Fat16, kFirstFat, 1000, {}).count(), 3u);
}

TEST(ExfatFat, NextClusterAndNextAllocatedEntry) {
  ImageBuilder image(64);
  // Four sectors from sector 8 hold 4 * 128 = 512 entries, clusters 0 to 511.
  const ExfatFatLocation fat{.firstSector = 8, .lengthSectors = 4};
  // Sector 8 holds clusters 0–127, sector 9 clusters 128–255 and sector 10 clusters from 256, so
  // offset 4 * n in sector 9 is cluster 128 + n.
  image.Put32(8, 4 * 5, 6);
  image.Put32(8, 4 * 6, 0xFFFFFFFF);
  image.Put32(8, 4 * 7, 0xFFFFFFF7);
  image.Put32(9, 4 * 3, 0);            // cluster 131 free
  image.Put32(9, 4 * 10, 77);          // cluster 138
  image.Put32(10, 4 * 1, 0xFFFFFFF7);  // cluster 257 bad
  SectorReader reader = image.Reader();
  EXPECT_EQ(NextExfatCluster(reader, fat, 5), 6u);
  // 0xFFFFFFFF ends the chain and 0xFFFFFFF7 marks a bad cluster; neither yields a next cluster.
  EXPECT_FALSE(NextExfatCluster(reader, fat, 6));
  EXPECT_FALSE(NextExfatCluster(reader, fat, 7));
  EXPECT_EQ(NextExfatCluster(reader, fat, 131), 0u) << "0 is returned as it stands";
  // Cluster 512 is the first whose entry lies past the four-sector table.
  EXPECT_FALSE(NextExfatCluster(reader, fat, 4 * 128)) << "outside the FAT";

  // Entries 131 to 137 are zero, so the search reaches 138 and returns its value 77.
  EXPECT_EQ(NextAllocatedExfatEntry(reader, fat, 131), 77u)
      << "free entries are skipped across the search";
  EXPECT_EQ(NextAllocatedExfatEntry(reader, fat, 5), 6u);
  // From entry 4, which is zero, the search reaches entry 5 and returns 6.
  EXPECT_EQ(NextAllocatedExfatEntry(reader, fat, 7), 6u) << "7 rounds down to entry 4";
  // Entries 140 to 256 are zero and 257 holds the bad mark.
  EXPECT_FALSE(NextAllocatedExfatEntry(reader, fat, 140)) << "the bad mark at 257 ends the search";
  // Every entry from 260 to the table's last, 511, is zero.
  EXPECT_FALSE(NextAllocatedExfatEntry(reader, fat, 260)) << "the FAT ends";
}

}  // namespace
}  // namespace orvanta
