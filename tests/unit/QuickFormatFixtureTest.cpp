// A card with folders spanning many clusters, quick-formatted: the FAT and the root are new and
// empty, the old directories and data stay. Basic and Deep Search must bring back every old file
// whose directory entry survives anywhere on the card, with its name, byte-exact.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "SaveSupport.h"
#include "TestSupport.h"
#include "scan/BasicSearch.h"
#include "scan/CarveUnclaimed.h"
#include "scan/DeepSearch.h"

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
  return {.fsName = "FAT32",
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

}  // namespace
}  // namespace orvanta
