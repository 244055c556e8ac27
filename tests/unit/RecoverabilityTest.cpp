// The condition of deleted files: on volumes where later files took some deleted files' clusters
// (made by the file systems' own tools, each deleted file's condition known to the fixture
// script), every deleted file gets the script's condition, after a search and after loading its
// scanning log; every "whole" file is saved byte-exact, and no file saved with other bytes goes
// unflagged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "SaveSupport.h"
#include "TestSupport.h"
#include "base/Text.h"
#include "fs/PartitionTable.h"
#include "save/SaveSelection.h"
#include "scan/BasicSearch.h"
#include "scan/FolderListing.h"
#include "scan/Recoverability.h"
#include "scanlog/ScanLogReader.h"
#include "scanlog/ScanLogWriter.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// The recoverability fixtures: images with a NAME.recover.json beside them.
std::vector<fs::path> RecoverFixtures() {
  std::vector<fs::path> images;
  // Returns an empty list when the fixture folder is absent; the
  // GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST line further down lets the suite then run with
  // no cases instead of failing.
  if (!fs::exists(test::FixtureDir())) return images;
  for (const auto& e : fs::directory_iterator(test::FixtureDir())) {
    auto manifest = e.path();
    // Only images take part, and only those with a manifest beside them. The manifest name comes
    // from swapping the last extension, so "recover-fat32.img" looks for
    // "recover-fat32.recover.json".
    if (e.path().extension() != ".img") continue;
    manifest.replace_extension(".recover.json");
    if (fs::exists(manifest)) images.push_back(e.path());
  }
  // The order of directory_iterator is unspecified. Sorting keeps the generated test names and
  // their order the same from run to run.
  std::sort(images.begin(), images.end());
  return images;
}

// The conditions of the deleted files of a result, by path.
std::map<std::string, std::string> DeletedConditions(SearchSession& session) {
  std::map<std::string, std::string> out;
  // The folder callback does nothing, so only deleted files end up in the map. Each one is keyed
  // by the path the walk reports, and that path begins with "/".
  WalkFoundTree(session, {.folder = [](const std::string&, const FolderNode*) {},
                          .file =
                              [&](const std::string& path, const FoundFile& f) {
                                if (f.deleted) out[path] = std::string(ConditionText(f.condition));
                              }});
  return out;
}

void SearchWholeVolume(SearchSession& session) {
  // The helper asserts that exactly one partition is found and searches all of it. totalSectors is
  // set from the partition's span, which the log test then reuses as the source size.
  const auto table = ListSourcePartitions(session.reader, {});
  ASSERT_EQ(table.count(), 1u);
  const PartitionInfo& p = table.partitions[0];
  session.partition = p.SearchRange("Basic Search");
  session.partition.totalSectors = p.endSector - p.startSector;
  const auto result = RunBasicSearch(session, {}, {});
  ASSERT_TRUE(result.scanned);
}

class RecoverabilityOnFixtures : public ::testing::TestWithParam<fs::path> {};

TEST_P(RecoverabilityOnFixtures, ConditionsMatchTheScriptAndSavingNeverHidesWrongBytes) {
  const fs::path& image = GetParam();
  const auto manifest = test::LoadManifest(image, "recover");
  SectorReader reader(image.string());
  SearchSession session(reader);
  // A fatal assertion inside a helper only returns from that helper, so this wrapper is what stops
  // the test when the helper has failed.
  ASSERT_NO_FATAL_FAILURE(SearchWholeVolume(session));
  EXPECT_EQ(session.partition.fs, FsKindOf(manifest["fs"].get<std::string>()));

  const auto conditions = DeletedConditions(session);
  std::map<std::string, std::string> expected;  // found path → the script's condition
  for (const auto& f : manifest["deleted"]) {
    // The predicate accepts a candidate path when the first deleted path at or after "/" +
    // candidate in sort order is that path itself, or lies beneath it as a folder.
    const auto found = test::FindPath(f["path"].get<std::string>(), [&](const std::string& p) {
      const auto it = conditions.lower_bound("/" + p);
      return it != conditions.end() &&
             (it->first == "/" + p || it->first.starts_with("/" + p + "/"));
    });
    ASSERT_TRUE(found) << f["path"] << " was not found";
    // The condition is recorded under the path as found. The count of files that are not whole,
    // worked out further down, relies on this map.
    expected["/" + *found] = f["condition"].get<std::string>();
    EXPECT_EQ(conditions.at("/" + *found), f["condition"].get<std::string>()) << f["path"];
  }

  const test::TempDir dest("recoverability");
  test::AnswerEverything answers;
  SavingRun run(answers);
  run.SetDestinationRoot(dest.Path().string());
  // Checking the root item checks the whole tree. CountSelection must run before SaveTreeWalk, the
  // same order SaveWholeTree uses.
  session.found.tree.SetCheck(session.found.tree.FirstItem(), true);
  SelectionSaver saver(run, session);
  saver.CountSelection();
  saver.SaveTreeWalk();

  std::map<std::string, std::string> reported;
  for (const NotWholeFile& f : run.NotWholeFiles())
    reported["/" + fs::relative(f.path, dest.Path()).string()] = f.condition;
  for (const auto& f : manifest["deleted"]) {
    const std::string path = f["path"].get<std::string>();
    const auto saved = test::FindSaved(dest.Path(), path);
    ASSERT_TRUE(saved) << path << " was not saved";
    const std::string condition = f["condition"].get<std::string>();
    const bool right = test::Sha256OfFile(*saved) == f["sha256"].get<std::string>();
    if (condition == "whole") {
      EXPECT_TRUE(right) << path << " is whole but was saved with other bytes";
    } else {
      // reported[] yields an empty string for a path that was never reported. So a file that is
      // not whole but was saved without a report fails here with an empty condition.
      EXPECT_EQ(reported["/" + fs::relative(*saved, dest.Path()).string()], condition)
          << path << " was saved without being reported apart";
    }
    // This direction catches bytes that differ from the script's hash while the file is still
    // counted as whole.
    if (!right) {
      EXPECT_NE(condition, "whole") << path;
    }
  }
  std::size_t notWhole = 0;
  // For example, with four deleted files of which one is "whole", notWhole is 3. Exactly 3 reports
  // are then expected, and savedFiles must equal wholeFiles + 3.
  for (const auto& [path, condition] : expected) notWhole += condition == "whole" ? 0 : 1;
  EXPECT_EQ(reported.size(), notWhole);
  EXPECT_EQ(run.wholeFiles + notWhole, run.savedFiles) << "files not whole count as saved whole";
  EXPECT_TRUE(run.Failures().empty());
}

TEST_P(RecoverabilityOnFixtures, ALoadedLogWorksTheConditionsOutAgain) {
  const fs::path& image = GetParam();
  SectorReader reader(image.string());
  SearchSession session(reader);
  ASSERT_NO_FATAL_FAILURE(SearchWholeVolume(session));
  const test::TempDir tmp("recoverability-log");
  const std::string logPath = tmp / "scan.KVX";
  const ScanLogInfo info{.SelectedItemKind = "Logical",
                         .SelectedDriveName = image.filename().string(),
                         .source = {.kind = LogSourceKind::Logical,
                                    .devicePath = image.string(),
                                    .totalSectors = session.partition.totalSectors},
                         .ResultsCaption = u"fixture"};
  const auto written = WriteScanLog(logPath, info, session);
  ASSERT_TRUE(written) << written.error().Text();
  auto loaded = LoadScanLog(logPath);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  SectorReader again(image.string());
  SearchSession restored(again);
  // The restored session starts from a fresh reader with no search run. Whatever conditions it
  // shows come only from the loaded log, and they must equal the ones from the live search.
  ApplyScanLog(std::move(*loaded), restored);
  EXPECT_EQ(DeletedConditions(restored), DeletedConditions(session));
}

TEST_P(RecoverabilityOnFixtures, SkipOverwrittenLeavesOutOnlyOverwrittenFiles) {
  const fs::path& image = GetParam();
  const auto manifest = test::LoadManifest(image, "recover");
  SectorReader reader(image.string());
  SearchSession session(reader);
  ASSERT_NO_FATAL_FAILURE(SearchWholeVolume(session));
  const test::TempDir dest("recoverability-skip");
  test::AnswerEverything answers;
  SavingRun run(answers);
  run.SetDestinationRoot(dest.Path().string());
  session.found.tree.SetCheck(session.found.tree.FirstItem(), true);
  SelectionSaver saver(run, session);
  // With skipOverwritten set, only the "overwritten" condition keeps a file out. "partly
  // overwritten" files are still saved, as the loop below checks.
  saver.skipOverwritten = true;
  saver.CountSelection();
  saver.SaveTreeWalk();
  std::uint64_t overwritten = 0;
  for (const auto& f : manifest["deleted"]) {
    const bool gone = f["condition"] == "overwritten";
    overwritten += gone ? 1 : 0;
    EXPECT_EQ(test::FindSaved(dest.Path(), f["path"].get<std::string>()).has_value(), !gone)
        << f["path"];
  }
  EXPECT_EQ(run.skippedOverwritten, overwritten);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecoverabilityOnFixtures, ::testing::ValuesIn(RecoverFixtures()),
                         [](const auto& info) {
                           return test::TestName(info.param.stem().string());
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RecoverabilityOnFixtures);

// The command line: `basic --json` gives each deleted file its condition, the listing marks files
// not whole, and saving with --skip-overwritten leaves the overwritten ones out, names the
// others apart and ends with status 4 (not every file saved whole).
TEST(RecoverabilityCommandLine, JsonListingAndSavingReport) {
  const fs::path image = test::FixtureDir() / "recover-fat32.img";
  // The test is skipped rather than failed when this one image is absent.
  if (!fs::exists(image)) GTEST_SKIP() << "fixture not unpacked";
  const auto manifest = test::LoadManifest(image, "recover");
  std::string out;
  ASSERT_EQ(test::RunCommand(std::string(ORVANTA_CLI) + " basic --json " +
                                 test::ShellQuote(image.string()) + " 2>/dev/null",
                             out),
            0);
  std::map<std::string, std::string> json;
  const auto listing = nlohmann::json::parse(out);
  for (const auto& f : listing["files"])
    if (f["deleted"].get<bool>()) json[f["path"].get<std::string>()] = f["condition"];
  std::map<std::string, std::string> expected;
  for (const auto& f : manifest["deleted"]) {
    // For example, "/ALPHA.BIN" becomes "/_LPHA.BIN", the name checked at the end of this test.
    std::string path = f["path"].get<std::string>();
    path[path.rfind('/') + 1] = '_';  // a deleted short name loses its first letter
    expected[path] = f["condition"];
  }
  EXPECT_EQ(json, expected);

  // This is the plain text listing. Here a file that is not whole carries its condition in
  // brackets after its size and timestamp.
  ASSERT_EQ(test::RunCommand(std::string(ORVANTA_CLI) + " basic " +
                                 test::ShellQuote(image.string()) + " 2>/dev/null",
                             out),
            0);
  EXPECT_NE(out.find("/_HARLIE.BIN  1948 bytes  01-JUN-2024 12:00:00  [partly "
                     "overwritten]"),
            std::string::npos)
      << out;

  const test::TempDir dest("recoverability-cli");
  // The redirections apply left to right: stderr goes to the captured output, then stdout is
  // discarded. Only the save messages are checked.
  const int status = test::RunCommand(
      std::string(ORVANTA_CLI) + " basic " + test::ShellQuote(image.string()) + " --save " +
          test::ShellQuote(dest.Path().string()) + " --skip-overwritten 2>&1 >/dev/null",
      out);
  // Status 4 means the run ended but not every file was saved whole. A partly overwritten file
  // saved here is enough to cause it.
  EXPECT_EQ(status, 4) << out;
  EXPECT_NE(out.find("_HARLIE.BIN: partly overwritten"), std::string::npos) << out;
  EXPECT_NE(out.find("2 deleted file(s) not saved: their data is overwritten"), std::string::npos)
      << out;
  // The overwritten file is absent from the destination, while the others are saved under their
  // names with the first letter replaced.
  EXPECT_FALSE(fs::exists(dest.Path() / "_LPHA.BIN"));
  EXPECT_TRUE(fs::exists(dest.Path() / "_ELTA.BIN"));
}

// Which clusters decide the condition, on a volume of clusters 2..11 where 5, 6 and 9 are in use.
TEST(AllocationMapTest, ConditionOfClusterRanges) {
  std::vector<bool> bits(10, false);
  // Bit index is cluster minus 2, so clusters 5, 6 and 9 set indexes 3, 4 and 7.
  bits[5 - 2] = bits[6 - 2] = bits[9 - 2] = true;
  const AllocationMap map = AllocationMap::FromBits(2, bits);
  struct Case {
    const char* what;
    std::vector<ClusterRange> ranges;
    FileCondition expected;
  };
  // Each range reads as a first cluster and a count. For example, {3, 3} covers clusters 3 to 5,
  // where 3 and 4 are free but 5 is in use, giving PartlyOverwritten. {5, 1} with {7, 2} is
  // Overwritten because the first cluster read is in use, though 7 and 8 are free.
  const Case cases[] = {
      {"all free", {{2, 3}}, FileCondition::Whole},
      {"nothing to read", {}, FileCondition::Whole},
      {"a later cluster in use", {{3, 3}}, FileCondition::PartlyOverwritten},
      {"the first cluster in use", {{5, 1}, {7, 2}}, FileCondition::Overwritten},
      {"every cluster in use", {{6, 1}, {9, 1}}, FileCondition::Overwritten},
      {"fragments, one in use", {{2, 1}, {7, 3}}, FileCondition::PartlyOverwritten},
      {"running past the volume's end", {{10, 5}}, FileCondition::PartlyOverwritten},
      {"wholly past the end", {{12, 4000000000}}, FileCondition::Overwritten},
  };
  for (const Case& c : cases) EXPECT_EQ(map.ConditionOf(c.ranges), c.expected) << c.what;
  // A default-constructed map has no bits to consult, so even an all-free range gives Unknown.
  EXPECT_EQ(AllocationMap().ConditionOf(cases[0].ranges), FileCondition::Unknown);
}

TEST(AllocationMapTest, DeletedFatFileStretchFromItsFirstCluster) {
  // The map covers clusters 2 to 6, and only cluster 4 is in use.
  const AllocationMap map = AllocationMap::FromBits(2, {false, false, true, false, false});
  const VolumeParams params{.SPC = 2};  // 1 KiB clusters
  // 2048 bytes fill exactly clusters 2 and 3, both free. One more byte needs cluster 4, which is
  // in use, so the file becomes partly overwritten.
  EXPECT_EQ(FatDeletedCondition(map, params, 2, 2048), FileCondition::Whole);
  EXPECT_EQ(FatDeletedCondition(map, params, 2, 2049), FileCondition::PartlyOverwritten);
  EXPECT_EQ(FatDeletedCondition(map, params, 4, 1), FileCondition::Overwritten);
  // Start cluster 0 with a nonzero size gives Unknown. With size 0 there is nothing to read, so
  // the file is whole.
  EXPECT_EQ(FatDeletedCondition(map, params, 0, 10), FileCondition::Unknown);
  EXPECT_EQ(FatDeletedCondition(map, params, 0, 0), FileCondition::Whole);
  EXPECT_EQ(FatDeletedCondition(AllocationMap(), params, 2, 10), FileCondition::Unknown);
}

}  // namespace
}  // namespace orvanta
