// A card with folders spanning many clusters, quick-formatted: the FAT and the root are new and
// empty, the old directories and data stay. Basic and Deep Search must bring back every old file
// whose directory entry survives anywhere on the card, with its name, byte-exact.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "SaveSupport.h"
#include "TestSupport.h"
#include "scan/BasicSearch.h"
#include "scan/CarveUnclaimed.h"
#include "scan/DeepSearch.h"
#include "scanlog/LogSource.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

fs::path Image() {
  return test::FixtureDir() / "fat32-quickformat.img";
}

// Saved files by name (the folders they land in may be lost folders): name → contents' md5s.
std::map<std::string, std::multiset<std::string>> SavedByName(const fs::path& dest) {
  std::map<std::string, std::multiset<std::string>> saved;
  for (const auto& entry : fs::recursive_directory_iterator(dest))
    if (entry.is_regular_file())
      saved[test::Utf8(entry.path().filename())].insert(test::Md5OfFile(entry.path()));
  return saved;
}

void ExpectEverySurvivingFile(SearchSession& session) {
  const auto manifest = test::LoadManifest(Image(), "deep");
  ASSERT_TRUE(manifest.value("quick_formatted", false));
  const test::TempDir dir("quick");
  const test::WholeTreeSave run = test::SaveWholeTree(session, dir.Path());
  EXPECT_EQ(run.savedFiles, run.totalFiles);
  const auto saved = SavedByName(dir.Path());
  std::set<std::string> missing, wrong;
  std::size_t expected = 0;
  for (const auto& file : manifest["volumes"][0]["files"]) {
    if (!file.value("entry_survives", false) || file.value("overwritten", false)) continue;
    ++expected;
    const std::string path = file["path"];
    const std::string name = path.substr(path.rfind('/') + 1);
    // Without its long-name parts a file can only be shown under its 8.3 name.
    if (!file.value("name_survives", false)) continue;
    const auto it = saved.find(name);
    if (it == saved.end())
      missing.insert(path);
    else if (!it->second.contains(file["md5"].get<std::string>()))
      wrong.insert(path);
  }
  EXPECT_GE(expected, 100u) << "the fixture keeps most old entries";
  EXPECT_TRUE(missing.empty()) << "missing: " << nlohmann::json(missing).dump();
  EXPECT_TRUE(wrong.empty()) << "wrong content: " << nlohmann::json(wrong).dump();
}

CurrentPartition WholeImage(SectorReader& reader, const std::string& mode) {
  return {.fs = FsKind::Fat32,
          .modeName = mode,
          .startSector = 0,
          .endSector = reader.SizeSectors(),
          .baseStartSector = 0};
}

TEST(QuickFormattedCard, BasicSearchListsAndSavesEveryFileWhoseEntrySurvives) {
  SectorReader reader(Image().string());
  SearchSession session(reader);
  session.partition = WholeImage(reader, "Basic Search");
  const BasicSearchResult result = RunBasicSearch(session, {}, {});
  ASSERT_TRUE(result.scanned) << result.message;
  ExpectEverySurvivingFile(session);
}

TEST(QuickFormattedCard, DeepSearchListsAndSavesEveryFileWhoseEntrySurvives) {
  SectorReader reader(Image().string());
  SearchSession session(reader);
  session.partition = WholeImage(reader, "Deep Search");
  const DeepSearchResult result = RunDeepSearch(session, {}, {});
  ASSERT_TRUE(result.scanned) << result.message;
  ExpectEverySurvivingFile(session);
}

// Every saved file's md5, as often as it was saved.
std::multiset<std::string> SavedMd5s(SearchSession& session, const fs::path& dest) {
  const test::WholeTreeSave run = test::SaveWholeTree(session, dest);
  EXPECT_EQ(run.savedFiles, run.totalFiles);
  std::multiset<std::string> md5s;
  for (const auto& entry : fs::recursive_directory_iterator(dest))
    if (entry.is_regular_file()) md5s.insert(test::Md5OfFile(entry.path()));
  return md5s;
}

bool IsPhoto(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  return ext == ".jpg" || ext == ".JPG";
}

// Carving what no found file claims adds the rest of the card to the result, and never a file
// that is already listed by name: after Basic or Deep Search each old photo is saved exactly
// once, those whose entries went with the format among the carved files, and every named file
// once too. Carving the card with nothing found first shows which photos carving finds at all.
TEST(QuickFormattedCard, SearchPlusCarvingTheUnclaimedRestListsEveryPhotoOnce) {
  const auto manifest = test::LoadManifest(Image(), "deep");
  const auto types = LoadCarveRestTypes(ORVANTA_SOURCE_DATA_DIR);
  ASSERT_TRUE(types) << types.error().what;
  std::multiset<std::string> carvable;
  for (const std::string mode : {"nothing found", "Basic Search", "Deep Search"}) {
    SCOPED_TRACE(mode);
    SectorReader reader(Image().string());
    SearchSession session(reader);
    session.partition = WholeImage(reader, mode);
    if (mode == "Basic Search")
      ASSERT_TRUE(RunBasicSearch(session, {}, {}).scanned);
    else if (mode == "Deep Search")
      ASSERT_TRUE(RunDeepSearch(session, {}, {}).scanned);
    else  // the new, empty file system's geometry (32 reserved sectors, two FATs of 630)
      session.volume.params = {.SPF = 630,
                               .SPC = 1,
                               .RootStartSec = 2,
                               .ReserveSecStart = 32,
                               .Cluster0Start = 32 + 2 * 630 - 2,
                               .firstFAT = 32,
                               .secondFAT = 32 + 630};
    const CarveRestResult carved = CarveUnclaimed(session, *types);
    EXPECT_FALSE(carved.stopped);
    EXPECT_EQ(carved.files, carved.wholeFiles);
    const test::TempDir dir("rest");
    const std::multiset<std::string> saved = SavedMd5s(session, dir.Path());
    if (mode == "nothing found") {
      carvable = saved;
      EXPECT_GE(carvable.size(), 11u) << "the fixture's real photos";
    }
    std::size_t photos = 0, lost = 0;
    for (const auto& file : manifest["volumes"][0]["files"]) {
      const std::string path = file["path"];
      const std::string md5 = file["md5"];
      const bool named = file.value("entry_survives", false) && file.value("name_survives", false);
      if (!named && IsPhoto(path)) {
        ++lost;
        EXPECT_EQ(carvable.count(md5), 1u) << path << " is not found by carving";
      }
      if (mode == "nothing found") continue;
      if (IsPhoto(path) && (named || carvable.contains(md5))) {
        ++photos;
        EXPECT_EQ(saved.count(md5), 1u) << path;
      } else if (named) {
        EXPECT_EQ(saved.count(md5), 1u) << path;
      }
    }
    EXPECT_GE(lost, 3u) << "photos whose entries went with the format";
    if (mode != "nothing found") {
      EXPECT_GE(photos, 70u);
      EXPECT_EQ(carved.wholeFiles, lost) << "carving adds the lost photos, nothing named";
    }
  }
}

std::vector<char> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The carved files never enter a scanning log, whose format has no place for them: a log written
// after carving is the log written before it, byte for byte. Carving again replaces what the
// first run carved, and forgetting the carved files leaves the search's tree as it was.
TEST(QuickFormattedCard, CarvingAgainReplacesTheCarvedFilesAndLeavesTheLogAsItWas) {
  const auto types = LoadCarveRestTypes(ORVANTA_SOURCE_DATA_DIR);
  ASSERT_TRUE(types) << types.error().what;
  for (const ActiveMode mode : {ActiveMode::Basic, ActiveMode::Deep}) {
    const bool basic = mode == ActiveMode::Basic;
    SCOPED_TRACE(basic ? "Basic Search" : "Deep Search");
    SectorReader reader(Image().string());
    SearchSession session(reader);
    session.partition = WholeImage(reader, basic ? "Basic Search" : "Deep Search");
    ASSERT_TRUE(basic ? RunBasicSearch(session, {}, {}).scanned
                      : RunDeepSearch(session, {}, {}).scanned);
    const test::TempDir dir("carvelog");
    const auto writeLog = [&](const std::string& name) {
      const fs::path path = dir.Path() / name;
      const auto written = WriteLogOfSearch(path.string(), Image().string(), 0, session, mode);
      EXPECT_TRUE(written) << written.error().what;
      return FileBytes(path);
    };
    const std::vector<char> before = writeLog("before.KVX");
    const std::size_t items = session.found.tree.size();
    const std::size_t nodes = session.found.folderNodes.nodes.size();
    const std::uint64_t placed = session.found.folderNodes.placedCount;

    const CarveRestResult first = CarveUnclaimed(session, *types);
    ASSERT_GE(first.files, 3u);
    const std::vector<CarvedFileRecord> firstCarved = session.found.carved;
    const std::size_t carvedItems = session.found.tree.size();
    EXPECT_GT(carvedItems, items);
    EXPECT_EQ(writeLog("after.KVX"), before);

    const CarveRestResult second = CarveUnclaimed(session, *types);
    EXPECT_EQ(second.files, first.files);
    EXPECT_EQ(session.found.tree.size(), carvedItems);
    ASSERT_EQ(session.found.carved.size(), firstCarved.size());
    for (std::size_t i = 0; i < firstCarved.size(); ++i) {
      EXPECT_EQ(session.found.carved[i].name, firstCarved[i].name);
      EXPECT_EQ(session.found.carved[i].sector, firstCarved[i].sector);
    }
    const ResultTree& tree = session.found.tree;
    std::size_t carvedTops = 0;
    for (const TreeItem child : tree.Children(tree.FirstItem()))
      if (tree.At(child).text == kCarvedFilesFolderName) ++carvedTops;
    EXPECT_EQ(carvedTops, 1u);
    EXPECT_EQ(writeLog("again.KVX"), before);

    session.found.ForgetCarved();
    EXPECT_EQ(session.found.tree.size(), items);
    EXPECT_EQ(session.found.folderNodes.nodes.size(), nodes);
    EXPECT_EQ(session.found.folderNodes.placedCount, placed);
    EXPECT_FALSE(tree.HasChildNamed(tree.FirstItem(), kCarvedFilesFolderName));
    EXPECT_TRUE(session.found.carved.empty());
  }
}

// A carved file has no date of its own: the listing leaves its date and time blank instead of
// showing the day of the search, while named files keep theirs.
TEST(QuickFormattedCard, CarvedFilesShowNoDate) {
  std::string output;
  ASSERT_EQ(test::RunCommand(std::string(ORVANTA_CLI) + " basic " +
                                 test::ShellQuote(Image().string()) + " --carve-rest --json",
                             output),
            0)
      << output;
  const nlohmann::json result = nlohmann::json::parse(output.substr(output.find('{')));
  int carved = 0, named = 0;
  for (const auto& file : result["files"]) {
    if (file.contains("carved")) {
      EXPECT_EQ(file["date"], "") << file["path"];
      EXPECT_EQ(file["time"], "") << file["path"];
      ++carved;
    } else if (!file["deleted"].get<bool>()) {
      EXPECT_NE(file["date"], "") << file["path"];
      ++named;
    }
  }
  EXPECT_GE(carved, 3);
  EXPECT_GT(named, 0);
}

}  // namespace
}  // namespace orvanta
