// Search More Partitions: the three searches over disks whose partition table is gone, the
// duplicate rules against tables that are intact, volumes rebuilt from their traces, the
// closing steps, stopping, and bytes that only look like volumes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "TestSupport.h"
#include "base/SearchWorker.h"
#include "drives/DiskInventory.h"
#include "scan/BasicSearch.h"
#include "scan/PartitionSearch.h"
#include "scan/VolumeTraces.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Fixture images sit in the test fixture directory as the name plus ".img".
fs::path Image(const std::string& name) {
  return test::FixtureDir() / (name + ".img");
}

json LoadSmp(const std::string& name) {
  // Reads the image's manifest under the "smp" key; its "volumes" and "search" lists give the
  // expected results.
  return test::LoadManifest(Image(name), "smp");
}

// Holds the table after a search, its size before the search, and the result, whose added list
// indexes into that table.
struct Searched {
  DiskPartitionTable table;
  std::size_t before = 0;
  PartitionSearchResult result;
  // Start sectors in the order of result.added, which the fixtures compare against their manifest
  // lists.
  std::vector<std::uint64_t> AddedStarts() const {
    std::vector<std::uint64_t> starts;
    for (std::size_t i : result.added) starts.push_back(table.partitions[i].startSector);
    return starts;
  }
};

Searched Search(const fs::path& image, SmpMode mode, const PartitionSearchOptions& options = {},
                std::stop_token stop = {}) {
  SectorReader reader(image.string());
  Searched out;
  // The table is listed first so the search can compare its finds with what the disk already
  // lists; before keeps that count so added entries can be told apart from listed ones.
  out.table = ListSourcePartitions(reader, {});
  out.before = out.table.count();
  // The search appends to out.table through this pointer.
  PartitionSearchDisk disk{.totalSectors = reader.SizeSectors(), .table = &out.table};
  out.result = SearchMorePartitions(reader, disk, static_cast<int>(mode), options, stop);
  return out;
}

std::vector<std::uint64_t> Starts(const json& list) {
  std::vector<std::uint64_t> out;
  for (const auto& v : list) out.push_back(v.get<std::uint64_t>());
  return out;
}

const json* VolumeAt(const json& manifest, std::uint64_t start) {
  // Linear scan by start sector; returns nullptr when the manifest records no volume there.
  for (const auto& v : manifest["volumes"])
    if (v["start"].get<std::uint64_t>() == start) return &v;
  return nullptr;
}

// --------------------------------------------------------------- fixtures --

struct ModeCase {
  const char* image;
  SmpMode mode;
  const char* key;  // the manifest's list of expected starts
};

class SearchOnLostTables : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SearchOnLostTables, FindsTheVolumesTheModeReaches) {
  const ModeCase& c = GetParam();
  const json manifest = LoadSmp(c.image);
  // The hash is taken before and compared after, to show the search only reads its image.
  const std::string before = test::Md5OfFile(Image(c.image));
  const Searched s = Search(Image(c.image), c.mode);
  // These images have no partition table left, so the listing finds nothing.
  EXPECT_EQ(s.before, 0u);
  const auto expected = Starts(manifest["search"][c.key]);
  EXPECT_EQ(s.AddedStarts(), expected);
  EXPECT_EQ(s.result.FoundCount, static_cast<int>(expected.size()));
  for (std::size_t i : s.result.added) {
    const PartitionInfo& p = s.table.partitions[i];
    const json* volume = VolumeAt(manifest, p.startSector);
    ASSERT_NE(volume, nullptr) << p.startSector;
    EXPECT_EQ(p.fsName, (*volume)["fs"].get<std::string>());
    // The table's end is the volume's recorded end; NTFS records one sector less than its
    // partition, and a volume rebuilt from its $Bitmap may round up to whole bitmap bytes.
    const std::uint64_t volumeEnd = p.startSector + (*volume)["sectors"].get<std::uint64_t>();
    // These two bounds let the end sit one sector short of the volume's recorded end or up to 512
    // sectors past it; for example, a volume at 2048 recording 100000 sectors allows an end from
    // 102047 to 102560.
    EXPECT_GE(p.endSector + 1, volumeEnd) << p.label;
    EXPECT_LE(p.endSector, volumeEnd + 64 * 8) << p.label;
    // Labels number partitions by their position in the table, counting from 1.
    EXPECT_EQ(p.label, "Partition - " + std::to_string(i + 1) + " ( " + p.fsName + " )");
  }
  if (expected.empty()) {
    // With nothing found, the whole disk is listed instead, as the bare-disk test below shows.
    EXPECT_TRUE(s.result.wholeDiskListed);
    EXPECT_EQ(s.result.message, "No more partitions found in selected Disk ( Disk - 0 )");
  } else {
    EXPECT_EQ(s.result.message, "Found " + std::to_string(expected.size()) +
                                    " more partitions in selected Disk ( Disk - 0 )");
  }
  EXPECT_EQ(test::Md5OfFile(Image(c.image)), before) << "the search wrote to its source";
}

INSTANTIATE_TEST_SUITE_P(Modes, SearchOnLostTables,
                         ::testing::Values(ModeCase{"smp-lost", SmpMode::Standard, "standard"},
                                           ModeCase{"smp-lost", SmpMode::Advanced, "advanced"},
                                           ModeCase{"smp-traces", SmpMode::Standard, "standard"},
                                           ModeCase{"smp-traces", SmpMode::Advanced, "advanced"}),
                         [](const auto& info) {
                           // Test names combine the image and the manifest key.
                           return test::TestName(std::string(info.param.image) + "_" +
                                                 info.param.key);
                         });

TEST(SearchOnLostTables, StandardListsABareDiskWholeWithTheSizeGuess) {
  const Searched s = Search(Image("smp-traces"), SmpMode::Standard);
  ASSERT_EQ(s.table.count(), 1u);
  const PartitionInfo& whole = s.table.partitions[0];
  EXPECT_EQ(whole.startSector, 0u);
  // 106496 sectors is 52 MiB and the whole image, so the listed end is the disk's sector count.
  EXPECT_EQ(whole.endSector, 106496u);
  EXPECT_EQ(whole.fsName, "FAT32");  // 52 MiB: between 1 MiB and 35 GiB
  EXPECT_EQ(whole.label, "Partition - 1 ( FAT32 )");
  // The whole-disk entry is not counted as found.
  EXPECT_EQ(s.result.FoundCount, 0);
}

class SearchOnIntactTables : public ::testing::TestWithParam<std::tuple<const char*, SmpMode>> {};

TEST_P(SearchOnIntactTables, FindsTheListedVolumesAgainAndAddsNothing) {
  const auto [image, mode] = GetParam();
  const Searched s = Search(Image(image), mode);
  EXPECT_GT(s.before, 0u);
  // Nothing is appended: each volume found matches an entry the table already holds.
  EXPECT_EQ(s.table.count(), s.before);
  // On failure, the stream shows the first added entry and its start.
  EXPECT_EQ(s.result.FoundCount, 0)
      << "first added: "
      << (s.result.added.empty()
              ? std::string()
              : s.table.partitions[s.result.added[0]].label + " at " +
                    std::to_string(s.table.partitions[s.result.added[0]].startSector));
  EXPECT_FALSE(s.result.wholeDiskListed);
  EXPECT_EQ(s.result.message, "No more partitions found in selected Disk ( Disk - 0 )");
}

// Five images, each with both modes, make ten cases.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, SearchOnIntactTables,
    ::testing::Combine(::testing::Values("mbr-extended", "gpt-mixed", "sample-card",
                                         "smp-intact-mbr", "smp-intact-gpt"),
                       ::testing::Values(SmpMode::Standard, SmpMode::Advanced)),
    [](const auto& info) {
      return test::TestName(
          std::string(std::get<0>(info.param)) +
          (std::get<1>(info.param) == SmpMode::Standard ? "_standard" : "_advanced"));
    });

// ------------------------------------------------ the command line and Basic Search --

json RunJson(const std::string& args, int expectStatus = 0) {
  std::string out;
  // stderr is discarded so that only the JSON on stdout is parsed; an empty output yields a null
  // json.
  const int status = test::RunCommand(std::string(ORVANTA_CLI) + " " + args + " 2>/dev/null", out);
  EXPECT_EQ(status, expectStatus) << args;
  return out.empty() ? json() : json::parse(out);
}

// Every partition the Advanced search adds is searched with Basic Search over its sector range
// and file system: the live files come back byte-exact, the folders are all there.
TEST(PartitionsCommand, FoundPartitionsAreRecoveredByBasicSearch) {
  // For each found partition, its start, end and file system from the listing go to the basic
  // command, and the saved tree is checked against the manifest.
  for (const std::string name : {"smp-lost", "smp-traces"}) {
    const json manifest = LoadSmp(name);
    const std::string image = Image(name).string();
    const std::string before = test::Md5OfFile(image);
    const json list =
        RunJson("partitions " + test::ShellQuote(image) + " --search advanced --json");
    ASSERT_TRUE(list.is_array()) << name;
    std::size_t found = 0;
    for (const auto& p : list) {
      // Entries taken from the intact part of the table are not part of this check.
      if (!p["found"].get<bool>()) continue;
      ++found;
      const json* volume = VolumeAt(manifest, p["start"].get<std::uint64_t>());
      ASSERT_NE(volume, nullptr) << p.dump();
      const test::TempDir temp("smp");
      const fs::path dest = temp.Path() / "saved";
      const json result =
          RunJson("basic " + test::ShellQuote(image) + " --start " + p["start"].dump() + " --end " +
                  p["end"].dump() + " --fs " + p["fs"].get<std::string>() + " --json --save " +
                  test::ShellQuote(dest.string()));
      std::set<std::string> folders;
      for (const auto& f : result["folders"]) folders.insert(f["path"].get<std::string>());
      for (const auto& f : (*volume)["folders"]) {
        if (!f["deleted"].get<bool>()) {
          // Only folders still present on the volume must come back; deleted ones are not
          // required.
          EXPECT_TRUE(folders.contains(f["path"].get<std::string>())) << name << f;
        }
      }
      for (const auto& f : (*volume)["files"]) {
        // Deleted and empty files are left out of the byte comparison.
        if (f["deleted"].get<bool>() || f["size"].get<int>() == 0) continue;
        // The leading '/' is dropped because joining an absolute path with operator/ would replace
        // dest.
        const fs::path saved = dest / f["path"].get<std::string>().substr(1);
        ASSERT_TRUE(fs::exists(saved)) << name << " " << saved;
        EXPECT_EQ(test::Md5OfFile(saved), f["md5"].get<std::string>()) << saved;
      }
    }
    // The command finds as many volumes as the manifest's Advanced list holds.
    EXPECT_EQ(found, manifest["search"]["advanced"].size()) << name;
    EXPECT_EQ(test::Md5OfFile(image), before) << name;
  }
}

TEST(PartitionsCommand, RefusesAnUnknownMode) {
  std::string out;
  // 2>&1 puts the error text into out together with the normal output.
  EXPECT_NE(test::RunCommand(std::string(ORVANTA_CLI) + " partitions " +
                                 test::ShellQuote(Image("smp-lost").string()) +
                                 " --search everything 2>&1",
                             out),
            0);
  EXPECT_NE(out.find("--search takes standard, advanced or cylinder"), std::string::npos) << out;
}

// Intact tables made by sfdisk/sgdisk and mkfs: the volumes found again are the listed ones,
// even where a file system ends before its partition.
TEST(PartitionsCommand, IntactTablesGiveNoMorePartitions) {
  for (const std::string name :
       {"mbr-extended", "gpt-mixed", "sample-card", "smp-intact-mbr", "smp-intact-gpt"}) {
    for (const std::string mode : {"standard", "advanced"}) {
      std::string out;
      EXPECT_EQ(test::RunCommand(std::string(ORVANTA_CLI) + " partitions " +
                                     test::ShellQuote(Image(name).string()) + " --search " + mode,
                                 out),
                0);
      EXPECT_NE(out.find("No more partitions found in selected Disk ( Disk - 0 )"),
                std::string::npos)
          << name << " " << mode << "\n"
          << out;
      // No entry of the text listing may carry the [found] tag.
      EXPECT_EQ(out.find("[found]"), std::string::npos) << name << " " << mode << "\n" << out;
    }
  }
}

// The rebuilt start is the one Basic Search needs: NTFS geometry from the MFT records, and the
// FAT32 volume's folders through the FAT-parameter search from that start.
TEST(TracedVolumes, RebuiltGeometryMatchesTheVolumes) {
  const Searched s = Search(Image("smp-traces"), SmpMode::Advanced);
  // The FAT32 volume is added before the NTFS one.
  ASSERT_EQ(s.result.added.size(), 2u);
  const PartitionInfo& fat = s.table.partitions[s.result.added[0]];
  const PartitionInfo& ntfs = s.table.partitions[s.result.added[1]];
  ASSERT_EQ(fat.fsName, "FAT32");
  EXPECT_EQ(fat.params.ReserveSecStart, 32u);
  EXPECT_EQ(fat.params.firstFAT, 2080u);
  EXPECT_EQ(fat.params.SPC, 1u);
  // With one sector per cluster, and cluster 2 at the start of the data area right after the
  // second FAT, cluster 0 lies two sectors earlier: secondFAT + SPF - 2.
  EXPECT_EQ(fat.params.Cluster0Start, fat.params.secondFAT + fat.params.SPF - 2u);
  ASSERT_EQ(ntfs.fsName, "NTFS");
  EXPECT_EQ(ntfs.params.SPC, 8u);
  EXPECT_EQ(ntfs.params.Cluster0Start, 71680u);
  // The MFT starts at cluster 4: four clusters of 8 sectors past cluster 0.
  EXPECT_EQ(ntfs.params.mftStart, 71680u + 4 * 8);
  EXPECT_NE(ntfs.params.mftMirrStart, 0u);
}

// ------------------------------------------------------------- synthetic --

// An MBR listing one NTFS partition at 2048 of `sectors`, and an NTFS boot sector there that
// records `recorded` sectors.
test::ImageBuilder NtfsDisk(std::uint32_t sectors, std::uint64_t recorded) {
  // 4096 spare sectors after the partition leave room for a volume that records more sectors than
  // its partition.
  test::ImageBuilder b(2048 + sectors + 4096);
  // Sector 0, slot 0, type 0x07, starting at 2048 with `sectors` sectors.
  b.PutMbrEntry(0, 0, 0x07, 2048, sectors);
  b.PutBootSignature(0);
  // OEM name at offset 3 and total sector count at offset 40 of the NTFS boot sector.
  b.PutText(2048, 3, "NTFS    ");
  b.Put64(2048, 40, recorded);
  b.PutBootSignature(2048);
  return b;
}

Searched SearchMemory(const test::ImageBuilder& b, SmpMode mode, DriveTree* tree = nullptr,
                      DriveTreeItemId diskItem = kNoTreeItem,
                      const PartitionSearchOptions& options = {}, std::stop_token stop = {}) {
  SectorReader reader = b.Reader();
  Searched out;
  out.table = ListSourcePartitions(reader, {});
  out.before = out.table.count();
  // 255 heads and 63 sectors per track give 16065-sector cylinders, which the cylinder test below
  // builds on.
  PartitionSearchDisk disk{.totalSectors = reader.SizeSectors(),
                           .table = &out.table,
                           .tree = tree,
                           .diskItem = diskItem,
                           .cylinders = 0,
                           .tracksPerCylinder = 255,
                           .sectorsPerTrack = 63};
  out.result = SearchMorePartitions(reader, disk, static_cast<int>(mode), options, stop);
  return out;
}

TEST(DuplicateRules, AVolumeWhereAListedOneOfItsFileSystemBeginsIsThatOne) {
  // Whatever the volume records as its size: shorter than its partition (as mkfs leaves it, or
  // NTFS keeping its backup boot sector past its count) or longer.
  for (const std::uint64_t recorded : {29999u, 29995u, 29990u, 29800u, 30100u}) {
    for (SmpMode mode : {SmpMode::Standard, SmpMode::Advanced}) {
      // Each recorded size is a few sectors short of the 30000-sector partition or 100 past it,
      // and the volume is still taken as the one listed.
      const auto s = SearchMemory(NtfsDisk(30000, recorded), mode);
      ASSERT_EQ(s.before, 1u);
      EXPECT_EQ(s.result.FoundCount, 0) << recorded << " mode " << static_cast<int>(mode);
    }
  }
}

TEST(DuplicateRules, BackupBootSectorsAreNotVolumes) {
  // A FAT32 volume (its backup 6 sectors in), an exFAT volume (backup region 12 sectors in) and
  // an NTFS volume (backup at its last sector), none of them in a table.
  test::ImageBuilder b(60000);
  // FAT32's total sector count sits at offset 32; both copies record 8192 sectors.
  for (std::uint64_t at : {2048u, 2054u}) {
    b.PutText(at, 82, "FAT32   ");
    b.Put32(at, 32, 8192);
    b.PutBootSignature(at);
  }
  for (std::uint64_t at : {20000u, 20012u}) {
    // exFAT's volume length is a 64-bit field at offset 72.
    b.PutText(at, 3, "EXFAT   ");
    b.Put64(at, 72, 8192);
    b.Put8(at, 109, 3);
    b.PutBootSignature(at);
  }
  // The NTFS copy at 48191 lies 8191 sectors past the first, the count it records.
  for (std::uint64_t at : {40000u, 48191u}) {
    b.PutText(at, 3, "NTFS    ");
    b.Put64(at, 40, 8191);
    b.PutBootSignature(at);
  }
  const auto s = SearchMemory(b, SmpMode::Advanced);
  // Only the first sector of each pair becomes a volume.
  EXPECT_EQ(s.AddedStarts(), (std::vector<std::uint64_t>{2048, 20000, 40000}));
}

TEST(StandardSearch, ReadsEveryFifthMebibyteSectorThenEvery512th) {
  struct Case {
    std::uint64_t at;
    bool standard;
  };
  // 2048 lies in the first 10240 sectors; 10240 + 19 * 512 is on the stride; 20000 is not.
  for (const Case c : {Case{2048, true}, Case{10240 + 19 * 512, true}, Case{20000, false}}) {
    test::ImageBuilder b(40000);
    b.PutText(c.at, 82, "FAT32   ");
    b.Put32(c.at, 32, 4096);
    b.PutBootSignature(c.at);
    // Standard reaches only the first two starts, while Advanced adds each of them.
    EXPECT_EQ(SearchMemory(b, SmpMode::Standard).result.FoundCount, c.standard ? 1 : 0) << c.at;
    EXPECT_EQ(SearchMemory(b, SmpMode::Advanced).AddedStarts(), std::vector<std::uint64_t>{c.at})
        << c.at;
  }
}

TEST(StandardSearch, AVolumeOfSizeZeroIsNoCandidate) {
  test::ImageBuilder b(20000);
  b.PutText(2048, 54, "FAT16   ");  // the size only in the 16-bit field
  // The 32-bit count at offset 32 stays zero; the expected zero count shows that Standard takes
  // this volume's size as zero.
  b.Put16(2048, 19, 4000);
  b.PutBootSignature(2048);
  EXPECT_EQ(SearchMemory(b, SmpMode::Standard).result.FoundCount, 0);
}

TEST(CylinderSearch, FindsVolumesAtCylinderBoundaries) {
  // Three whole cylinders plus 100 sectors.
  test::ImageBuilder b(3 * 16065 + 100);
  // A cylinder is 255 × 63 = 16065 sectors, so cylinder 1, head 1 starts at (255 + 1) × 63 =
  // 16128.
  const std::uint64_t head1 = (1 * 255 + 1) * 63;  // cylinder 1, head 1
  b.PutText(head1, 82, "FAT32   ");
  b.Put32(head1, 32, 16000);
  b.PutBootSignature(head1);
  const auto s = SearchMemory(b, SmpMode::Cylinder);
  EXPECT_EQ(s.AddedStarts(), std::vector<std::uint64_t>{head1});
}

TEST(SearchTree, FoundPartitionsBecomeItemsUnderTheDiskUpTo26) {
  struct Recorder : PartitionSearchObserver {
    void PartitionAdded(const PartitionInfo& p, DriveTreeItemId item) override {
      added.emplace_back(p.label, item);
    }
    std::vector<std::pair<std::string, DriveTreeItemId>> added;
  };
  test::ImageBuilder b(20000);
  b.PutText(4096, 82, "FAT32   ");
  b.Put32(4096, 32, 8000);
  b.PutBootSignature(4096);

  DriveTree tree;
  const auto disk =
      tree.Insert(tree.PhysicalRoot(), DriveItemKind::Disk, "Disk Image (Disk0 - 9.77 MB)");
  tree.Insert(disk, DriveItemKind::Partition,
              "Partition - 1 ( NTFS )");  // an item the table does not hold
  Recorder recorder;
  const auto s = SearchMemory(b, SmpMode::Standard, &tree, disk, {.observer = &recorder});
  ASSERT_EQ(recorder.added.size(), 1u);
  // The label counts the disk's existing tree items, so the new entry is number 2 although the
  // table held none.
  EXPECT_EQ(recorder.added[0].first, "Partition - 2 ( FAT32 )");
  ASSERT_EQ(tree.ChildCount(disk), 2u);
  const DriveTreeItem& item = tree.Item(recorder.added[0].second);
  EXPECT_EQ(item.label, "Partition - 2 ( FAT32 )");
  EXPECT_TRUE(item.foundPartition);
  // partitionIndex is the entry's position in the table, here the first.
  EXPECT_EQ(item.partitionIndex, 0);

  // A disk showing 26 partition items takes no more.
  DriveTree full;
  const auto fullDisk =
      full.Insert(full.PhysicalRoot(), DriveItemKind::Disk, "Disk Image (Disk0 - 9.77 MB)");
  for (int i = 0; i < 26; ++i) full.Insert(fullDisk, DriveItemKind::Partition, "Partition");
  // With 26 items already under the disk, all three modes add nothing.
  for (SmpMode mode : {SmpMode::Standard, SmpMode::Advanced, SmpMode::Cylinder})
    EXPECT_EQ(SearchMemory(b, mode, &full, fullDisk).result.FoundCount, 0);
}

TEST(SearchStop, KeepsWhatWasFound) {
  struct StopOnFirst : PartitionSearchObserver {
    explicit StopOnFirst(std::stop_source& s) : stop(s) {}
    // Stopping from the observer ends the search right after its first addition.
    void PartitionAdded(const PartitionInfo&, DriveTreeItemId) override { stop.request_stop(); }
    std::stop_source& stop;
  };
  test::ImageBuilder b(40000);
  // 12288 is 10240 + 4 × 512, which is also on the Standard stride, so both modes would reach it
  // without the stop.
  for (std::uint64_t at : {2048u, 12288u}) {
    b.PutText(at, 82, "FAT32   ");
    b.Put32(at, 32, 4096);
    b.PutBootSignature(at);
  }
  for (SmpMode mode : {SmpMode::Standard, SmpMode::Advanced}) {
    std::stop_source stop;
    StopOnFirst observer(stop);
    const auto s =
        SearchMemory(b, mode, nullptr, kNoTreeItem, {.observer = &observer}, stop.get_token());
    EXPECT_TRUE(s.result.stopped);
    // The addition made before the stop stays in the table.
    EXPECT_EQ(s.AddedStarts(), std::vector<std::uint64_t>{2048});
    EXPECT_EQ(s.result.message, "Found 1 more partitions in selected Disk ( Disk - 0 )");
  }

  // Stopped before anything was found on an empty small disk: listed whole, by its size.
  std::stop_source stopped;
  stopped.request_stop();
  const auto empty = SearchMemory(test::ImageBuilder(1000), SmpMode::Standard, nullptr, kNoTreeItem,
                                  {}, stopped.get_token());
  ASSERT_EQ(empty.table.count(), 1u);
  // 1000 sectors is below the 2048 sectors the size guess needs for FAT32, hence the unknown
  // label.
  EXPECT_EQ(empty.table.partitions[0].label, "Unknown Partition");
  EXPECT_EQ(empty.result.message, "No more partitions found in selected Disk ( Disk - 0 )");
}

TEST(SearchWorker, StopEndsTheRunAndTheClosingStepsRun) {
  test::ImageBuilder b(40000);
  SectorReader reader = b.Reader();
  DiskPartitionTable table;
  PartitionSearchDisk disk{.totalSectors = 40000, .table = &table};
  PartitionSearchResult result;
  SearchWorker search;
  // The lambda runs on the worker with its stop token; the stop is requested at once, so it may
  // arrive before or during the search.
  search.Start([&](std::stop_token stop) {
    result = SearchMorePartitions(reader, disk, static_cast<int>(SmpMode::Advanced), {}, stop);
  });
  search.RequestStop();
  search.Wait();
  EXPECT_EQ(result.FoundCount, 0);
  // Whether stopped early or run through, the blank disk ends up listed whole.
  EXPECT_TRUE(result.wholeDiskListed);
}

TEST(SearchModes, OtherValuesRunNoSearchButStillClose) {
  test::ImageBuilder b(20000);
  b.PutText(2048, 82, "FAT32   ");
  b.Put32(2048, 32, 4096);
  b.PutBootSignature(2048);
  SectorReader reader = b.Reader();
  DiskPartitionTable table;
  PartitionSearchDisk disk{.totalSectors = 20000, .table = &table};
  // Mode 0 is none of the search modes, so the image's FAT32 volume stays unfound.
  const auto result = SearchMorePartitions(reader, disk, 0, {}, {});
  EXPECT_EQ(result.FoundCount, 0);
  EXPECT_TRUE(result.wholeDiskListed);
}

TEST(LogicalDriveSearch, RecognisesVolumesInsideARangeOnce) {
  SectorReader reader(Image("smp-lost").string());
  std::vector<RecognisedVolume> rows;
  // The same key passed to both runs lets the second run recognise the rows the first one added.
  const std::string key = "Log|/dev/sdx1|";
  SearchLogicalDrive(reader, 0, reader.SizeSectors(), key, rows, {}, {});
  // Three volumes in the image's range, named in order from "Recognised1".
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Recognised1");
  EXPECT_EQ(rows[0].fsName, "FAT32");
  EXPECT_EQ(rows[2].fsName, "exFAT");
  EXPECT_EQ(rows[2].startSector, 105448u);
  EXPECT_NE(rows[0].params.Cluster0Start, 0u);
  // A second run over the same drive adds nothing.
  EXPECT_EQ(SearchLogicalDrive(reader, 0, reader.SizeSectors(), key, rows, {}, {}).added, 0u);
}

// Started by the parameter calculation: no tree items; the partition found becomes the current
// one, with its geometry.
TEST(AutomaticSearch, MakesTheFoundPartitionCurrent) {
  const fs::path image = Image("smp-lost");
  SectorReader reader(image.string());
  DiskPartitionTable table;
  DriveTree tree;
  const auto disk =
      tree.Insert(tree.PhysicalRoot(), DriveItemKind::Disk, "Disk Image (Disk0 - 68.00 MB)");
  PartitionSearchDisk target{
      .totalSectors = reader.SizeSectors(), .table = &table, .tree = &tree, .diskItem = disk};
  // modeName is set beforehand and must come back unchanged.
  CurrentPartition current{.modeName = "Basic Search"};
  VolumeState volume;
  const auto result =
      SearchMorePartitions(reader, target, static_cast<int>(SmpMode::Standard),
                           {.automatic = true, .current = &current, .volume = &volume}, {});
  EXPECT_EQ(result.FoundCount, 2);
  EXPECT_EQ(tree.ChildCount(disk), 0u);
  EXPECT_EQ(table.count(), 2u);
  // The NTFS volume at 71680 becomes current, with its MFT at cluster 4 of 8 sectors.
  EXPECT_EQ(current.fs, FsKind::Ntfs);
  EXPECT_EQ(current.startSector, 71680u);
  EXPECT_EQ(current.modeName, "Basic Search");
  EXPECT_EQ(volume.params.mftStart, 71680u + 4 * 8);
}

// -------------------------------------------------------- hostile bytes --

TEST(HostileBytes, CandidateAndTraceTestsSurviveAnything) {
  // A fixed seed makes any crash repeat.
  std::mt19937 random(20240601);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> bytes(random() % 700);
    for (auto& v : bytes) v = static_cast<std::uint8_t>(random());
    // Odd rounds with at least 512 bytes get the boot signature at 510 and a planted name: "FILE"
    // at offset 0, the others at the OEM name offset 3.
    if (bytes.size() >= 512 && round % 2) {
      bytes[510] = 0x55;
      bytes[511] = 0xAA;
      const char* names[] = {"NTFS", "EXFAT", "RRaA", "FILE"};
      std::memcpy(bytes.data() + (round % 4 == 3 ? 0 : 3), names[round % 4],
                  std::strlen(names[round % 4]));
    }
    const ByteSpan s(bytes);
    // Only the absence of crashes is checked; the results are ignored.
    std::uint32_t cluster = 0;
    (void)TestBootCandidate(s);
    (void)IsFatDirectoryStart(s, cluster);
    (void)IsFatTableStart(s);
    (void)IsFsInfoSector(s);
    (void)IsExfatDirectoryRun(s, {});
    (void)IsMftMirrRecord(s);
  }
  // An empty span is never a candidate.
  EXPECT_FALSE(TestBootCandidate(ByteSpan()));
}

TEST(HostileBytes, SearchesOverGarbageEndAndStayInside) {
  // Random sectors, with boot signatures, huge sizes and $MFTMirr names planted here and there.
  std::mt19937 random(7);
  test::ImageBuilder b(16384);
  for (auto& v : b.Bytes()) v = static_cast<std::uint8_t>(random());
  // Every 997th sector from 100 gets a boot signature, NTFS or exFAT text, a count of UINT64_MAX
  // or 5 at offset 40, and a near-maximal value at offset 72.
  for (std::uint64_t at = 100; at < 16384; at += 997) {
    b.PutBootSignature(at);
    b.PutText(at, 3, at % 2 ? "NTFS" : "EXFAT");
    b.Put64(at, 40, at % 3 ? UINT64_MAX : 5);
    b.Put64(at, 72, UINT64_MAX - at);
  }
  const std::u16string mirr = u"$MFTMirr";
  // Every 1301st sector from 501 gets a FILE record carrying the UTF-16 name $MFTMirr at offset
  // 242.
  for (std::uint64_t at = 501; at < 16384; at += 1301) {
    b.PutText(at, 0, "FILE");
    for (std::size_t i = 0; i < mirr.size(); ++i) b.Put16(at, 242 + 2 * i, mirr[i]);
  }
  for (SmpMode mode : {SmpMode::Standard, SmpMode::Advanced, SmpMode::Cylinder}) {
    const auto s = SearchMemory(b, mode);
    // Each listed partition must start inside the 16384-sector image and must not end before it
    // starts.
    for (const PartitionInfo& p : s.table.partitions) {
      EXPECT_LT(p.startSector, 16384u);
      EXPECT_LE(p.startSector, p.endSector);
    }
  }
  SectorReader reader = b.Reader();
  // Rebuilding from every 333rd sector only has to return.
  for (std::uint64_t at = 0; at < 16384; at += 333) (void)NtfsVolumeFromMftMirr(reader, at, {});
}

}  // namespace
}  // namespace orvanta
