// Basic Search and saving over the fixture images: every folder and file of each manifest is listed
// at its path with its size, local date and time and deleted mark; every live file and every
// deleted file whose clusters were not reused comes back byte-exact under its folder path; and
// the source image is unchanged afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "FixtureVolumes.h"
#include "SaveSupport.h"
#include "TestSupport.h"
#include "base/SearchWorker.h"
#include "fs/PartitionTable.h"
#include "save/SaveSelection.h"
#include "scan/BasicSearch.h"
#include "scan/FolderListing.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

using test::VolumeCase;

// FAT packed date and time of a manifest's "YYYY-MM-DDTHH:MM:SS".
std::pair<std::uint16_t, std::uint16_t> PackedTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  return {static_cast<std::uint16_t>(((y - 1980) << 9) | (mo << 5) | d),
          static_cast<std::uint16_t>((h << 11) | (mi << 5) | (s / 2))};
}

// What the result tree lists, by path below "Root".
struct Listed {
  bool folder = false;
  bool deleted = false;
  FoundFile file;
};

std::map<std::string, Listed> ListEverything(SearchSession& session) {
  std::map<std::string, Listed> listed;
  WalkFoundTree(session, {.folder =
                              [&](const std::string& path, const FolderNode* node) {
                                listed[path.substr(1)] = {.folder = true,
                                                          .deleted = node && node->deleted != 0};
                              },
                          .file =
                              [&](const std::string& path, const FoundFile& f) {
                                listed[path.substr(1)] = {.deleted = f.deleted, .file = f};
                              }});
  return listed;
}

void ExpectListed(const nlohmann::json& volume, const std::map<std::string, Listed>& listed) {
  const auto exists = [&](const std::string& p) { return listed.contains(p); };
  for (const auto& folder : volume["folders"]) {
    const auto at = test::FindPath(folder["path"], exists);
    ASSERT_TRUE(at) << "folder " << folder["path"];
    EXPECT_TRUE(listed.at(*at).folder) << *at;
    EXPECT_EQ(listed.at(*at).deleted, folder["deleted"].get<bool>()) << *at;
  }
  for (const auto& file : volume["files"]) {
    if (file.value("overwritten", false)) continue;  // its record was reused
    const auto at = test::FindPath(file["path"], exists);
    ASSERT_TRUE(at) << "file " << file["path"];
    const Listed& entry = listed.at(*at);
    EXPECT_FALSE(entry.folder) << *at;
    EXPECT_EQ(entry.deleted, file["deleted"].get<bool>()) << *at;
    EXPECT_EQ(entry.file.size, file["size"].get<std::uint64_t>()) << *at;
    const auto [date, time] = PackedTime(file["mtime"]);
    EXPECT_EQ(entry.file.date, date) << *at;
    EXPECT_EQ(entry.file.time, time) << *at;
  }
}

// Searches the volume of `image` that `volume` describes, checks the listing against it, and
// saves everything: each file not overwritten comes back byte-exact under its path.
void ExpectRecoveredByteExact(const fs::path& image, const nlohmann::json& volume) {
  const std::string checksumBefore = test::Md5OfFile(image);

  SectorReader reader(image.string());
  SearchSession session(reader);
  const auto table = ListSourcePartitions(reader, {});
  const std::uint64_t start = volume["start"].get<std::uint64_t>();
  const PartitionInfo* part = nullptr;
  for (const auto& p : table.partitions)
    if (p.startSector == start) part = &p;
  ASSERT_NE(part, nullptr) << "no listed partition starts at " << start;
  session.partition = {.fs = FsKindOf(part->fsName),
                       .modeName = "Basic Search",
                       .startSector = part->startSector,
                       .endSector = part->endSector,
                       .baseStartSector = part->startSector};
  const BasicSearchResult result = RunBasicSearch(session, {}, {});
  ASSERT_TRUE(result.scanned) << result.message;
  ASSERT_FALSE(result.nothingRecovered);
  ExpectListed(volume, ListEverything(session));
  // "OVT_Miscellaneous" appears only when something was lost, and then under "Root".
  const FoundEntries& found = session.found;
  if (found.lostFolderItem != 0) {
    EXPECT_EQ(found.tree.At(found.lostFolderItem).parent, found.tree.FirstItem());
    EXPECT_FALSE(found.tree.Children(found.lostFolderItem).empty());
  }

  const test::TempDir saved("basic");
  const fs::path& dest = saved.Path();
  const test::WholeTreeSave run = test::SaveWholeTree(session, dest);
  EXPECT_EQ(run.savedFiles, run.totalFiles);
  EXPECT_EQ(fs::exists(dest / "OVT_Miscellaneous"), found.lostFolderItem != 0);

  std::set<std::string> missing, wrong;
  for (const auto& file : volume["files"]) {
    if (file.value("overwritten", false)) continue;
    const auto saved = test::FindSaved(dest, file["path"]);
    if (!saved) {
      missing.insert(file["path"]);
    } else if (test::Md5OfFile(*saved) != file["md5"].get<std::string>()) {
      wrong.insert(file["path"]);
    }
  }
  EXPECT_TRUE(missing.empty()) << "missing: " << nlohmann::json(missing).dump();
  EXPECT_TRUE(wrong.empty()) << "wrong content: " << nlohmann::json(wrong).dump();
  for (const auto& folder : volume["folders"])
    EXPECT_TRUE(test::FindSaved(dest, folder["path"])) << folder["path"];
  EXPECT_EQ(test::Md5OfFile(image), checksumBefore);
}

class BasicSearchOnFixtures : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(BasicSearchOnFixtures, RecoversTheManifestByteExact) {
  const VolumeCase& c = GetParam();
  const auto manifest = test::LoadManifest(c.image);
  ExpectRecoveredByteExact(c.image, manifest["volumes"][c.volume]);
}

// A FAT16 boot sector whose root-entry count puts the data area 4063 sectors too far: it is not
// used, the geometry comes from the directories, and every file (the root's too) is right.
TEST(BasicSearchFat16, AnInconsistentBootSectorIsNotUsed) {
  const fs::path image = test::FixtureDir() / "fat16-badroot.img";
  const auto manifest = test::LoadManifest(image, "deep");
  ExpectRecoveredByteExact(image, manifest["volumes"][0]);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BasicSearchOnFixtures,
                         ::testing::ValuesIn(test::FixtureVolumes()),
                         [](const auto& info) { return test::TestName(info.param.Name()); });

}  // namespace
}  // namespace orvanta

namespace orvanta {
namespace {

std::filesystem::path Fixture(const std::string& name) {
  return test::FixtureDir() / name;
}

// Stops the search at its first progress report.
class StopAtFirstProgress : public ScanObserver {
 public:
  explicit StopAtFirstProgress(std::stop_source& stop) : stop_(stop) {}
  void Progress(std::uint64_t, std::uint64_t, std::uint64_t) override { stop_.request_stop(); }

 private:
  std::stop_source& stop_;
};

TEST(BasicSearchStop, KeepsAndAssemblesWhatWasFound) {
  SectorReader reader(Fixture("sample-card.img").string());
  SearchSession session(reader);
  const auto table = ListSourcePartitions(reader, {});
  ASSERT_FALSE(table.partitions.empty());
  const auto& p = table.partitions[0];
  session.partition = {.fs = FsKindOf(p.fsName),
                       .startSector = p.startSector,
                       .endSector = p.endSector,
                       .baseStartSector = p.startSector};
  std::stop_source stop;
  StopAtFirstProgress observer(stop);
  const BasicSearchResult result =
      RunBasicSearch(session, {.observer = &observer}, stop.get_token());
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.endText, kBasicStoppedText);
  EXPECT_FALSE(result.nothingRecovered);  // the folders of the first block are in the tree
  EXPECT_GT(session.found.tree.size(), 1u);
  EXPECT_FALSE(reader.HasSharedHandle());
}

TEST(BasicSearchStop, WorkerStopsCooperatively) {
  SectorReader reader(Fixture("mbr-extended.img").string());
  SearchSession session(reader);
  const auto table = ListSourcePartitions(reader, {});
  const auto& p = table.partitions.back();  // NTFS
  session.partition = {.fs = FsKindOf(p.fsName),
                       .startSector = p.startSector,
                       .endSector = p.endSector,
                       .baseStartSector = p.startSector};
  BasicSearchResult result;
  SearchWorker search;
  search.Start([&](std::stop_token stop) { result = RunBasicSearch(session, {}, stop); });
  EXPECT_TRUE(search.Running());
  search.RequestStop();
  search.Wait();
  EXPECT_FALSE(search.Running());
  // The stop may arrive before the first record or after the last: a stopped search ends with
  // its stopped text, a finished one with the volume's folders and no closing text.
  if (result.stopped) {
    EXPECT_EQ(result.endText, kBasicStoppedText);
  } else {
    EXPECT_TRUE(result.scanned) << result.message;
    EXPECT_FALSE(result.nothingRecovered);
    EXPECT_TRUE(result.endText.empty()) << result.endText;
  }
}

// A volume whose files all lie in its root has no folder for a search to find: both searches
// still list the root's files and save them exactly, instead of saying nothing can be recovered.
TEST(BasicSearchCli, RootOnlyVolumeListsAndSavesItsFiles) {
  const fs::path image = Fixture("fat32-rootonly.img");
  const std::string md5 = test::Md5OfFile(image);
  std::string numbers;
  for (int i = 1; i <= 5000; ++i) numbers += std::to_string(i) + "\n";
  const std::map<std::string, std::string> expected = {
      {"README.TXT", "Only the root holds files here.\n"}, {"NUMBERS.TXT", numbers}};
  for (const std::string mode : {"basic", "deep"}) {
    SCOPED_TRACE(mode);
    const test::TempDir saved("rootonly");
    std::string out;
    ASSERT_EQ(test::RunCommand(std::string(ORVANTA_CLI) + " " + mode + " " +
                                   test::ShellQuote(image.string()) + " --save " +
                                   test::ShellQuote(saved.Path().string()),
                               out),
              0)
        << out;
    EXPECT_EQ(out.find("not possible"), std::string::npos) << out;
    for (const auto& [name, bytes] : expected) {
      std::ifstream in(saved.Path() / name, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << name;
    }
  }
  EXPECT_EQ(test::Md5OfFile(image), md5);
}

TEST(BasicSearchCli, JsonMarksDeletedEntriesAndRenamesConflicts) {
  std::string out;
  const std::string image = test::ShellQuote(Fixture("fat16-superfloppy.img").string());
  ASSERT_EQ(test::RunCommand(std::string(ORVANTA_CLI) + " basic --json " + image, out), 0);
  const auto results = nlohmann::json::parse(out);
  bool deletedFolder = false, deletedFile = false, liveFile = false;
  for (const auto& f : results["folders"]) deletedFolder |= f["deleted"].get<bool>();
  for (const auto& f : results["files"]) (f["deleted"].get<bool>() ? deletedFile : liveFile) = true;
  EXPECT_TRUE(deletedFolder);
  EXPECT_TRUE(deletedFile);
  EXPECT_TRUE(liveFile);

  const test::TempDir saved("cli-conflict");
  const auto dest = saved.Path() / "out";
  const std::string save = std::string(ORVANTA_CLI) + " basic " + image + " --save " +
                           test::ShellQuote(dest.string()) + " --on-conflict rename 2>/dev/null";
  // Status 4: /FRAG/part2.bin was deleted and its clusters taken again, so not every file is
  // saved whole.
  ASSERT_EQ(test::RunCommand(save, out), 4);
  ASSERT_EQ(test::RunCommand(save, out), 4);
  EXPECT_TRUE(std::filesystem::exists(dest / "README.TXT"));
  EXPECT_TRUE(std::filesystem::exists(dest / "README_ov_0.TXT"));
  EXPECT_EQ(test::Md5OfFile(dest / "README.TXT"), test::Md5OfFile(dest / "README_ov_0.TXT"));

  EXPECT_NE(test::RunCommand(std::string(ORVANTA_CLI) + " basic /nonexistent.img 2>/dev/null", out),
            0);
}

}  // namespace
}  // namespace orvanta
