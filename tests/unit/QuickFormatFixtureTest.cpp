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
      saved[entry.path().filename().string()].insert(test::Md5OfFile(entry.path()));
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
    const std::string name = fs::path(path).filename().string();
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

}  // namespace
}  // namespace orvanta
