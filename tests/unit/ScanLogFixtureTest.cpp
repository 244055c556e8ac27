// Scanning logs over the fixture images: a log written after a Basic or Deep Search and loaded
// again saves the same folders and files as saving straight after the scan, and `orvanta-cli
// load-log` finds an image again after it was moved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "FixtureVolumes.h"
#include "SaveSupport.h"
#include "TestSupport.h"
#include "fs/FatDirectory.h"
#include "fs/PartitionTable.h"
#include "save/SaveSelection.h"
#include "scan/BasicSearch.h"
#include "scan/DeepSearch.h"
#include "scanlog/LogSource.h"
#include "scanlog/ScanLogWriter.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

using test::VolumeCase;

// Every folder and file under `root`, with each file's checksum.
std::map<std::string, std::string> Contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "folder" : test::Md5OfFile(e.path());
  }
  return out;
}

std::map<std::string, std::string> SaveEverything(SearchSession& session, const fs::path& dest) {
  fs::remove_all(dest);
  test::SaveWholeTree(session, dest);
  auto contents = Contents(dest);
  fs::remove_all(dest);
  return contents;
}

class ScanLogOnFixtures : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(ScanLogOnFixtures, LoadedLogSavesWhatTheScanSaves) {
  const VolumeCase& c = GetParam();
  const auto manifest = test::LoadManifest(c.image);
  const std::uint64_t start = manifest["volumes"][c.volume]["start"].get<std::uint64_t>();

  SectorReader reader(c.image.string());
  SearchSession session(reader);
  const auto table = ListSourcePartitions(reader, {});
  const PartitionInfo* part = nullptr;
  for (const auto& p : table.partitions)
    if (p.startSector == start) part = &p;
  ASSERT_NE(part, nullptr);
  session.partition = {.fs = FsKindOf(part->fsName),
                       .modeName = "Basic Search",
                       .startSector = part->startSector,
                       .endSector = part->endSector,
                       .baseStartSector = part->startSector,
                       .totalSectors = part->endSector - part->startSector};
  RunBasicSearch(session, {}, {});

  const test::TempDir tmp("scanlog-" + c.Name());
  const fs::path& dir = tmp.Path();
  const std::string logPath = (dir / "scan.KVX").string();
  const ScanLogInfo info{.SelectedItemKind = "Logical",
                         .SelectedDriveName = c.image.filename().string(),
                         .source = {.kind = LogSourceKind::Logical,
                                    .devicePath = c.image.string(),
                                    .totalSectors = session.partition.totalSectors},
                         .ResultsCaption = u"fixture"};
  const auto written = WriteScanLog(logPath, info, session);
  if (session.found.tree.empty()) {
    // Nothing found: there is nothing to keep, and the writer says so.
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().what, kNothingToLogMessage);
    return;
  }
  ASSERT_TRUE(written) << written.error().Text();
  const auto direct = SaveEverything(session, dir / "direct");
  EXPECT_FALSE(direct.empty());

  auto loaded = LoadScanLog(logPath);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  const std::string fsName = loaded->info.volumeFsName;
  const AttachedDrives drives{
      .volumeKeys = {c.image.string() + "|" + std::to_string(session.partition.totalSectors)}};
  const auto match = MatchLogSource(loaded->info.source, drives);
  ASSERT_TRUE(match.has_value());
  SectorReader again(match->devicePath);
  SearchSession restored(again);
  ApplyScanLog(std::move(*loaded), restored);
  EXPECT_EQ(restored.found.tree.size(), session.found.tree.size());
  EXPECT_EQ(restored.found.files.size(), session.found.files.size());
  EXPECT_EQ(SaveEverything(restored, dir / "from-log"), direct);

  if (fsName == "FAT16" || fsName == "FAT32") {
    // No file-system list and no file records: the end line is followed by the trailer alone.
    const std::uint64_t size = fs::file_size(logPath);
    const std::u16string end = u"OVTWIN7SR2015/:*?\"<>|\r\n";
    std::vector<std::uint8_t> bytes(size);
    std::FILE* f = std::fopen(logPath.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(bytes.data(), 1, size, f), size);
    std::fclose(f);
    const std::size_t trailer = 4 + 2 * 7 + 8;  // "fixture" and the start sector
    ASSERT_GT(size, trailer + 2 * end.size());
    const std::uint8_t* at = bytes.data() + size - trailer - 2 * end.size();
    for (std::size_t i = 0; i < end.size(); ++i)
      EXPECT_EQ(at[2 * i], static_cast<std::uint8_t>(end[i]));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScanLogOnFixtures, ::testing::ValuesIn(test::FixtureVolumes()),
                         [](const auto& info) { return test::TestName(info.param.Name()); });

// Deep Search over the damaged images: the log keeps the found file systems (FAT) or the file
// records and partition list (NTFS, exFAT), and what it brings back is saved through each
// folder's own file system exactly as after the scan.
struct DeepLogCase {
  std::string image;
  std::string fsName;
  friend void PrintTo(const DeepLogCase& c, std::ostream* out) {
    *out << c.image << " as " << c.fsName;
  }
};

class DeepScanLogOnFixtures : public ::testing::TestWithParam<DeepLogCase> {};

TEST_P(DeepScanLogOnFixtures, LoadedLogSavesWhatTheScanSaves) {
  const DeepLogCase& c = GetParam();
  const fs::path image = test::FixtureDir() / (c.image + ".img");
  SectorReader reader(image.string());
  SearchSession session(reader);
  const std::uint64_t sectors = reader.SizeSectors();
  session.partition = {.fs = FsKindOf(c.fsName),
                       .modeName = "Deep Search",
                       .endSector = sectors,
                       .sizeBytes = sectors * kSectorSize,
                       .totalSectors = sectors};
  const DeepSearchResult result = RunDeepSearch(session, {}, {});
  ASSERT_TRUE(result.scanned) << result.message;
  ASSERT_FALSE(result.nothingRecovered);

  const test::TempDir tmp("deeplog-" + c.image);
  const fs::path& dir = tmp.Path();
  const std::string logPath = (dir / "scan.KVX").string();
  ScanLogInfo info{.SelectedItemKind = "Logical",
                   .SelectedDriveName = c.image,
                   .mode = ActiveMode::Deep,
                   .source = {.kind = LogSourceKind::Logical,
                              .devicePath = image.string(),
                              .totalSectors = sectors},
                   .ResultsCaption = u"fixture"};
  FillDeepLogLists(session, info.SelectedDriveName, info);
  const auto written = WriteScanLog(logPath, info, session);
  ASSERT_TRUE(written) << written.error().Text();
  const auto direct = SaveEverything(session, dir / "direct");
  EXPECT_FALSE(direct.empty());

  auto loaded = LoadScanLog(logPath);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(loaded->info.mode, ActiveMode::Deep);
  const bool fat = c.fsName == "FAT16" || c.fsName == "FAT32";
  // NTFS and exFAT: one partition row for the volume, and for exFAT one more (with its found
  // file system) for each further volume.
  EXPECT_EQ(loaded->fileSystems.size(), session.deep.fileSystems.size());
  EXPECT_EQ(loaded->info.partitions.size(), fat ? 0u : 1u + session.deep.fileSystems.size());
  SectorReader again(image.string());
  SearchSession restored(again);
  ApplyScanLog(std::move(*loaded), restored);
  EXPECT_EQ(restored.found.tree.size(), session.found.tree.size());
  EXPECT_EQ(restored.found.files.size(), session.found.files.size());
  ASSERT_EQ(restored.deep.fileSystems.size(), session.deep.fileSystems.size());
  for (std::size_t i = 0; i < session.deep.fileSystems.size(); ++i) {
    EXPECT_EQ(restored.deep.fileSystems[i].Cluster0Start,
              session.deep.fileSystems[i].Cluster0Start);
    EXPECT_EQ(restored.deep.fileSystems[i].SPC, session.deep.fileSystems[i].SPC);
    EXPECT_EQ(restored.deep.fileSystems[i].firstFAT, session.deep.fileSystems[i].firstFAT);
  }
  EXPECT_EQ(SaveEverything(restored, dir / "from-log"), direct);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DeepScanLogOnFixtures,
                         ::testing::Values(DeepLogCase{"deep-fat32-noboot", "FAT32"},
                                           DeepLogCase{"deep-fat32-reformat", "FAT32"},
                                           DeepLogCase{"deep-ntfs-noboot", "NTFS"},
                                           DeepLogCase{"deep-exfat-noboot", "exFAT"},
                                           DeepLogCase{"deep-exfat-twovol", "exFAT"}),
                         [](const auto& info) { return test::TestName(info.param.image); });

// The JSON listing of a command. Entries without a recorded date carry the time of listing, which
// moves between two runs, so their time is left out.
nlohmann::json ListingJson(const std::string& out) {
  auto parsed = nlohmann::json::parse(out.substr(0, out.rfind('}') + 1));
  const std::string undated = FatDateText(0);
  for (auto& file : parsed["files"])
    if (file["date"] == undated) file.erase("time");
  return parsed;
}

// `deep --log-out` then `load-log`: the same listing (files of both file systems of a card
// formatted over, NTFS records), and the same saved files.
TEST(ScanLogCli, DeepLogLoadsAndSavesLikeTheScan) {
  for (const auto& [fixture, fsName] :
       {std::pair{"deep-fat32-reformat", "FAT32"}, std::pair{"deep-ntfs-noboot", "NTFS"}}) {
    SCOPED_TRACE(fixture);
    const fs::path image = test::FixtureDir() / (std::string(fixture) + ".img");
    const test::TempDir tmp("deeplog-cli");
    const fs::path& dir = tmp.Path();
    const std::string cli = ORVANTA_CLI;
    const std::string log = (dir / "card").string();
    std::string scanned, loaded, ignored;
    ASSERT_EQ(test::RunCommand(cli + " deep --json --fs " + fsName + " " +
                                   test::ShellQuote(image.string()) + " --log-out " +
                                   test::ShellQuote(log) + " --save " +
                                   test::ShellQuote((dir / "scan").string()) + " 2>/dev/null",
                               scanned),
              0);
    ASSERT_TRUE(fs::exists(log + ".KVX"));
    EXPECT_EQ(PeekScanLog(log + ".KVX").value_or(ActiveMode::Main), ActiveMode::Deep);
    ASSERT_EQ(test::RunCommand(cli + " load-log --json " + test::ShellQuote(log + ".KVX") +
                                   " --image " + test::ShellQuote(image.string()) + " --save " +
                                   test::ShellQuote((dir / "log").string()) + " 2>/dev/null",
                               loaded),
              0);
    EXPECT_EQ(ListingJson(loaded), ListingJson(scanned));
    EXPECT_FALSE(ListingJson(loaded)["files"].empty());
    EXPECT_EQ(Contents(dir / "log"), Contents(dir / "scan"));
    EXPECT_FALSE(Contents(dir / "log").empty());

    // Cut short, the log is refused with the invalid-log message and nothing is listed.
    fs::resize_file(log + ".KVX", fs::file_size(log + ".KVX") - 3);
    std::string out;
    EXPECT_NE(test::RunCommand(cli + " load-log --json " + test::ShellQuote(log + ".KVX") +
                                   " --image " + test::ShellQuote(image.string()) + " 2>" +
                                   test::ShellQuote((dir / "err").string()),
                               out),
              0);
    EXPECT_TRUE(out.empty()) << out;
    std::ifstream err(dir / "err");
    const std::string message((std::istreambuf_iterator<char>(err)),
                              std::istreambuf_iterator<char>());
    EXPECT_NE(message.find("The selected scanning log file is invalid."), std::string::npos)
        << message;
  }
}

// The command line: a log written after `basic` is loaded by `load-log` from a copy of the
// image at another path, and lists what the scan listed.
struct CliCase {
  std::string fixture;
  std::string partition;  // "" for a bare volume
  std::string movedName;  // the copy's file name
};

TEST(ScanLogCli, LoadsAfterTheImageMoved) {
  const CliCase cases[] = {
      {"fat16-superfloppy.img", "", "renamed-card.img"},  // a volume: found again by its size
      {"mbr-extended.img", "--partition 1",
       "mbr-extended.img"},  // a disk: by its identity, renumbered
  };
  for (const CliCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path source = test::FixtureDir() / c.fixture;
    ASSERT_TRUE(fs::exists(source));
    const test::TempDir tmp("scanlog-cli");
    const fs::path& dir = tmp.Path();
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "moved");
    fs::copy_file(source, dir / "first" / c.fixture);
    const std::string cli = ORVANTA_CLI;
    const std::string log = (dir / "card").string();
    std::string scanned, loaded, ignored;
    ASSERT_EQ(test::RunCommand(cli + " basic --json " + c.partition + " " +
                                   test::ShellQuote((dir / "first" / c.fixture).string()) +
                                   " --log-out " + test::ShellQuote(log) + " 2>/dev/null",
                               scanned),
              0);
    ASSERT_TRUE(fs::exists(log + ".KVX"));
    fs::rename(dir / "first" / c.fixture, dir / "moved" / c.movedName);
    // Another image attached first takes the number the disk had.
    fs::copy_file(test::FixtureDir() / "gpt-mixed.img", dir / "other.img");
    const std::string attach = " --image " + test::ShellQuote((dir / "other.img").string()) +
                               " --image " +
                               test::ShellQuote((dir / "moved" / c.movedName).string());
    ASSERT_EQ(test::RunCommand(cli + " load-log --json " + test::ShellQuote(log + ".KVX") + attach +
                                   " 2>/dev/null",
                               loaded),
              0);
    EXPECT_EQ(ListingJson(loaded), ListingJson(scanned));
    // Not attached at all: the media-moved message and a failure status.
    EXPECT_NE(
        test::RunCommand(cli + " load-log " + test::ShellQuote(log + ".KVX") + " 2>&1", ignored),
        0);
    EXPECT_NE(ignored.find("Original Media has been moved or removed."), std::string::npos)
        << ignored;
  }
}

TEST(ScanLogCli, InvalidLogsAreRefused) {
  const test::TempDir tmp("scanlog-cli-invalid");
  const fs::path& dir = tmp.Path();
  const fs::path bad = dir / "bad.KVX";
  std::FILE* f = std::fopen(bad.string().c_str(), "wb");
  std::fputs("not a log at all", f);
  std::fclose(f);
  std::string out;
  EXPECT_NE(
      test::RunCommand(
          std::string(ORVANTA_CLI) + " load-log " + test::ShellQuote(bad.string()) + " 2>&1", out),
      0);
  EXPECT_NE(out.find("The selected scanning log file is invalid."), std::string::npos) << out;
}

}  // namespace
}  // namespace orvanta
