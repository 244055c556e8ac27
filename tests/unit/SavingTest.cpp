#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "NtfsTestRecords.h"
#include "TestSupport.h"
#include "base/FileNames.h"
#include "fs/NtfsRecord.h"
#include "platform/Files.h"
#include "save/Extract.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::ImageBuilder;

// Answers every question the same scripted way and remembers what was asked.
class ScriptedDecisions : public SaveDecisions {
 public:
  ReplaceReply AskReplace(const std::string& existing, const std::string& suggested) override {
    asked.push_back(existing);
    lastSuggestion = suggested;
    ReplaceReply r = replace;
    if ((r.answer == ReplaceAnswer::Rename || r.answer == ReplaceAnswer::RenameAll) &&
        r.newPath.empty())
      r.newPath = suggested;
    return r;
  }
  LongPathReply AskLongPath(const std::string& path) override {
    longPaths.push_back(path);
    return longPath;
  }
  void ShowMessage(MessageKind, const std::string& text) override { messages.push_back(text); }

  ReplaceReply replace;
  LongPathReply longPath;
  std::vector<std::string> asked, longPaths, messages;
  std::string lastSuggestion;
};

using test::TempDir;

void Touch(const std::string& path) {
  std::ofstream(path) << "x";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SavingRun, RenameForAllCountsFromZeroForEachFile) {
  TempDir dir;
  ScriptedDecisions answers;
  answers.replace = {.answer = ReplaceAnswer::RenameAll};
  SavingRun run(answers);
  Touch(dir / "photo.jpg");
  EXPECT_EQ(run.ResolveNameConflict(dir / "photo.jpg"), dir / "photo_ov_0.jpg");
  Touch(dir / "photo_ov_0.jpg");
  EXPECT_EQ(run.ResolveNameConflict(dir / "photo.jpg"), dir / "photo_ov_1.jpg");
  EXPECT_EQ(answers.asked.size(), 1u);  // "for all": asked once
  Touch(dir / "README");
  EXPECT_EQ(run.ResolveNameConflict(dir / "README"), dir / "README_ov_0");
  EXPECT_EQ(run.ResolveNameConflict(dir / "fresh.txt"), dir / "fresh.txt");
}

TEST(SavingRun, AnswersToNameConflicts) {
  TempDir dir;
  Touch(dir / "a.txt");
  struct Case {
    ReplaceReply reply;
    std::string expected;
    bool abort;
  };
  const std::vector<Case> cases = {
      {{.answer = ReplaceAnswer::Overwrite}, dir / "a.txt", false},
      {{.answer = ReplaceAnswer::Skip}, "", false},
      {{.answer = ReplaceAnswer::Rename, .newPath = dir / "edited.txt"}, dir / "edited.txt", false},
      {{.cancel = true}, "", true},
  };
  for (const Case& c : cases) {
    ScriptedDecisions answers;
    answers.replace = c.reply;
    SavingRun run(answers);
    EXPECT_EQ(run.ResolveNameConflict(dir / "a.txt"), c.expected);
    EXPECT_EQ(run.AbortFlag.load(), c.abort);
    EXPECT_EQ(answers.lastSuggestion, dir / "a_ov_0.txt");
  }
  // Overwrite and skip "for all" stop asking.
  for (auto answer : {ReplaceAnswer::OverwriteAll, ReplaceAnswer::SkipAll}) {
    ScriptedDecisions answers;
    answers.replace = {.answer = answer};
    SavingRun run(answers);
    run.ResolveNameConflict(dir / "a.txt");
    const std::string second = run.ResolveNameConflict(dir / "a.txt");
    EXPECT_EQ(second, answer == ReplaceAnswer::OverwriteAll ? dir / "a.txt" : "");
    EXPECT_EQ(answers.asked.size(), 1u);
  }
}

TEST(SavingRun, NamesFromTheMediumStayInsideTheDestination) {
  const std::vector<std::pair<std::u16string, std::string>> cases = {
#ifdef _WIN32
      // Windows drops trailing dots and blanks and takes device names as devices.
      {u"..", "__"},
      {u".", "_"},
      {u"CON", "_CON"},
      {u"con.txt", "_con.txt"},
      {u"NUL.tar.gz", "_NUL.tar.gz"},
      {u"COM1", "_COM1"},
      {u"lpt9.log", "_lpt9.log"},
      {u"COM10", "COM10"},
      {u"CONSOLE", "CONSOLE"},
      {u"a<b>c:d\"e\\f|g?h*i", "a_b_c_d_e_f_g_h_i"},
      {u"trail. ", "trail__"},
      {u"name.", "name_"},
#else
      {u"..", "___"},
      {u".", "__"},
      {u"a:b\\c", "a:b\\c"},
#endif
      {u"", "_"},
      {u"../../etc/passwd", ".._.._etc_passwd"},
      {u"a\u0001b\u007F", "a_b_"},
      {u"caf\u00e9.jpg", "caf\u00e9.jpg"},
      {std::u16string(u"\0x", 2), "_x"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(SafeName(in), out);
  // Over-long names are cut to what the system takes (255 bytes on Linux, 255 UTF-16 units on
  // Windows) without splitting a character.
  const std::string cut = SafeName(std::u16string(300, u'\u00e9'));
  EXPECT_LE(platform::NameLength(cut), platform::MaxNameLength());
  EXPECT_GE(platform::NameLength(cut), platform::MaxNameLength() - 1);
  EXPECT_EQ(cut.size() % 2, 0u);
}

TEST(SavingRun, ShortNamesForOverLongPaths) {
  const std::string longName = "abcdefghij" + std::string(300, 'x') + ".txt";
  EXPECT_EQ(ShortenLongName("/tmp", longName, ""), "ABCDEF~(1).TXT");
  EXPECT_EQ(ShortenLongName("/tmp", longName, "ABCDEF~1.TXT"), "ABCDEF~1.TXT");
  EXPECT_EQ(ShortenLongName("/tmp", "short.txt", ""), "short.txt");
  EXPECT_EQ(ShortenLongName(std::string(4090, 'd'), "name.txt", "NAME.TXT"), "NAME.TXT");
}

TEST(SavingRun, LongPathsIgnoredOrMovedForAll) {
  TempDir dir;
  {
    ScriptedDecisions answers;
    answers.longPath = {.choice = LongPathChoice::Ignore, .forAll = true};
    SavingRun run(answers);
    run.SetDestinationRoot(dir.Path().string());
    EXPECT_EQ(run.RecoverLongPath(dir / "deep/x.txt", true), "");
    EXPECT_EQ(run.RecoverLongPath(dir / "deep/y.txt", true), "");
    EXPECT_EQ(answers.longPaths.size(), 1u);
  }
  {
    ScriptedDecisions answers;
    answers.longPath = {
        .choice = LongPathChoice::Browse, .folder = dir / "elsewhere", .forAll = true};
    SavingRun run(answers);
    run.SetDestinationRoot(dir.Path().string());
    EXPECT_EQ(run.RecoverLongPath(dir / "a/b/Folder/x.txt", true), dir / "elsewhere/Folder/x.txt");
    EXPECT_EQ(run.RecoverLongPath(dir / "a/b/Other", false), dir / "elsewhere/Other");
    EXPECT_TRUE(fs::is_directory(dir / "elsewhere/Folder"));
    EXPECT_EQ(answers.longPaths.size(), 1u);
  }
}

TEST(SavingRun, CreateFolderMakesMissingParents) {
  TempDir dir;
  ScriptedDecisions answers;
  SavingRun run(answers);
  EXPECT_EQ(run.CreateFolder(dir / "one/two/three"), "");
  EXPECT_TRUE(fs::is_directory(dir / "one/two/three"));
  EXPECT_EQ(run.CreateFolder(dir / "one/two/three"), "");
}

// A small volume: cluster n begins at sector 100 + 4 n.
SaveVolume TestVolume(const std::string& fs) {
  SaveVolume v;
  v.fs = FsKindOf(fs);
  v.params.SPC = 4;
  v.params.Cluster0Start = 100;
  v.params.mftSize = 2;
  v.partitionEnd = 4000;
  return v;
}

std::string Pattern(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

TEST(Extract, ContiguousCopiesExactlyTheSize) {
  TempDir dir;
  ImageBuilder img(4000);
  const std::string data = Pattern(70000, 1);  // over 64 KiB: 64-sector blocks
  std::copy(data.begin(), data.end(), img.At(500));
  auto reader = img.Reader();
  ScriptedDecisions answers;
  SavingRun run(answers);
  Extractor extractor(run, reader, TestVolume("exFAT"));
  extractor.ExtractContiguous(
      {.destinationPath = dir / "big.bin", .size = data.size(), .start = 500});
  extractor.ExtractContiguous({.destinationPath = dir / "empty.bin", .size = 0, .start = 500});
  EXPECT_TRUE(ReadFile(dir / "big.bin") == data);
  EXPECT_TRUE(fs::exists(dir / "empty.bin"));
  EXPECT_EQ(fs::file_size(dir / "empty.bin"), 0u);
  EXPECT_EQ(run.savedFiles, 2u);
  EXPECT_TRUE(run.Failures().empty());
  EXPECT_EQ(run.Summary(), kSavedMessage);
  EXPECT_EQ(Extractor::BlockSectors(65536), 8u);
  EXPECT_EQ(Extractor::BlockSectors(65537), 64u);
}

// An unreadable sector becomes zeros at its own offset, whether it lies in the first 64-sector
// block or a later one (the retry reads the failing block, not the first), and is reported.
TEST(Extract, UnreadableSectorsBecomeZerosAndAreReported) {
  struct Case {
    std::size_t size;
    std::uint64_t badSector;  // counted from the file's first sector
    int seed;
  };
  for (const Case c : {Case{4096, 2, 2}, Case{70000, 64 + 5, 12}}) {
    SCOPED_TRACE(c.badSector);
    TempDir dir;
    ImageBuilder img(4000);
    const std::string data = Pattern(c.size, c.seed);
    std::copy(data.begin(), data.end(), img.At(500));
    auto faulty = std::make_shared<FaultInjectingSource>(img.Source());
    faulty->FailSector(500 + c.badSector);
    auto reader = SectorReader::ForSource(faulty);
    ScriptedDecisions answers;
    SavingRun run(answers);
    Extractor extractor(run, reader, TestVolume("exFAT"));
    extractor.ExtractContiguous(
        {.destinationPath = dir / "f.bin", .size = data.size(), .start = 500});
    std::string expected = data;
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(c.badSector * 512), 512, '\0');
    EXPECT_TRUE(ReadFile(dir / "f.bin") == expected);
    ASSERT_EQ(run.Failures().size(), 1u);
    EXPECT_TRUE(run.Failures()[0].partial);
    EXPECT_NE(run.Summary().find("1 unreadable sector"), std::string::npos);
  }
}

TEST(Extract, ReadsStopAtThePartitionsEnd) {
  TempDir dir;
  ImageBuilder img(4100);  // the volume ends at 4000; another one's data follows
  const std::string inside = Pattern(10 * 512, 13), beyond = Pattern(100 * 512, 14);
  std::copy(inside.begin(), inside.end(), img.At(3990));
  std::copy(beyond.begin(), beyond.end(), img.At(4000));
  auto reader = img.Reader();
  ScriptedDecisions answers;
  SavingRun run(answers);
  Extractor extractor(run, reader, TestVolume("exFAT"));
  extractor.ExtractContiguous({.destinationPath = dir / "f.bin", .size = 20 * 512, .start = 3990});
  EXPECT_TRUE(ReadFile(dir / "f.bin") == inside);
  EXPECT_NE(run.Summary().find("only 5120 of 10240 bytes"), std::string::npos) << run.Summary();
}

TEST(Extract, SourceVanishingStopsTheRun) {
  TempDir dir;
  ImageBuilder img(4000);
  auto faulty = std::make_shared<FaultInjectingSource>(img.Source());
  faulty->VanishAfterReads(2);
  std::vector<std::shared_ptr<BlockSource>> opened;
  SectorReader reader("card",
                      [&](const std::string&, std::string& error) -> std::shared_ptr<BlockSource> {
                        if (faulty->Reads() >= 2) {
                          error = "gone";
                          return nullptr;
                        }
                        return faulty;
                      });
  ASSERT_TRUE(reader.OpenSharedHandle());
  ScriptedDecisions answers;
  SavingRun run(answers);
  Extractor extractor(run, reader, TestVolume("exFAT"));
  extractor.ExtractContiguous({.destinationPath = dir / "f.bin", .size = 200000, .start = 500});
  EXPECT_TRUE(run.AbortFlag);
  ASSERT_FALSE(run.Failures().empty());
  EXPECT_NE(run.Summary().find("no longer available"), std::string::npos);
}

TEST(Extract, DestinationFullStopsTheRunAndLeavesNoTruncatedFile) {
  TempDir dir;
  ImageBuilder img(4000);
  auto reader = img.Reader();
  ScriptedDecisions answers;
  SavingRun run(answers);
  std::size_t room = 40000;
  run.writeFile = [&](int fd, const void* data, std::size_t size) -> long {
    if (size > room) {
      errno = ENOSPC;
      return -1;
    }
    room -= size;
    return ::write(fd, data, size);
  };
  Extractor extractor(run, reader, TestVolume("exFAT"));
  extractor.ExtractContiguous({.destinationPath = dir / "big.bin", .size = 100000, .start = 500});
  EXPECT_TRUE(run.AbortFlag);
  EXPECT_FALSE(fs::exists(dir / "big.bin"));
  ASSERT_EQ(answers.messages.size(), 1u);
  EXPECT_EQ(answers.messages[0], kDiskFullMessage);
  EXPECT_NE(run.Summary().find("big.bin"), std::string::npos);
}

TEST(Extract, MissingFolderIsCreatedOnOpen) {
  TempDir dir;
  ImageBuilder img(4000);
  auto reader = img.Reader();
  ScriptedDecisions answers;
  SavingRun run(answers);
  Extractor extractor(run, reader, TestVolume("exFAT"));
  extractor.ExtractContiguous({.destinationPath = dir / "a/b/c.bin", .size = 10, .start = 500});
  EXPECT_TRUE(fs::exists(dir / "a/b/c.bin"));
}

TEST(Extract, SkipEndsTheFileAndSaysSo) {
  TempDir dir;
  ImageBuilder img(4000);
  auto reader = img.Reader();
  ScriptedDecisions answers;
  SavingRun run(answers);
  run.SkipFlag = true;
  Extractor extractor(run, reader, TestVolume("exFAT"));
  extractor.ExtractContiguous({.destinationPath = dir / "s.bin", .size = 10000, .start = 500});
  EXPECT_FALSE(run.SkipFlag);
  ASSERT_EQ(run.Failures().size(), 1u);
  EXPECT_NE(run.Failures()[0].reason.find("stopped"), std::string::npos);
  // A truncated copy would look recovered: it is not left behind, nor counted.
  EXPECT_FALSE(fs::exists(dir / "s.bin"));
  EXPECT_EQ(run.wholeFiles, 0u);
  EXPECT_TRUE(run.SavedPaths().empty());
}

// A destination that refuses writing (read-only, no permission) is said once with its real
// error, stops the run, and nothing is reported as saved.
TEST(Saving, RefusingDestinationIsSaidOnceAndNothingCountsAsSaved) {
  ScriptedDecisions answers;
  SavingRun run(answers);
  run.SetDestinationRoot("/mnt/card-copy");
  run.totalFiles = 5;
  EXPECT_FALSE(run.DestinationRefused("/mnt/card-copy/DCIM", ENAMETOOLONG));
  EXPECT_FALSE(run.AbortFlag);
  EXPECT_TRUE(run.DestinationRefused("/mnt/card-copy/DCIM", EROFS));
  EXPECT_TRUE(run.DestinationRefused("/mnt/card-copy/DCIM/a.jpg", EACCES));
  EXPECT_TRUE(run.AbortFlag);
  ASSERT_EQ(answers.messages.size(), 1u);
  EXPECT_NE(answers.messages[0].find("/mnt/card-copy/DCIM: Read-only file system"),
            std::string::npos)
      << answers.messages[0];
  run.RecordFailure("/mnt/card-copy/DCIM/a.jpg", "Permission denied");
  EXPECT_EQ(run.Summary().find("has been saved"), std::string::npos) << run.Summary();
  EXPECT_EQ(run.Summary().rfind("Saving was stopped: 0 of 5 files saved.", 0), 0u) << run.Summary();
}

using test::NtfsRecordBuilder;

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Extract, NtfsResidentAndNonResidentWithSparseRun) {
  TempDir dir;
  ImageBuilder img(4000);
  // Clusters of 4 sectors from sector 100: data in clusters 50..51 and 60, a sparse hole between.
  const std::string part1 = Pattern(4096, 3), part2 = Pattern(2048, 4);
  // Cluster 0 (and sector 0) hold data: a sparse run read from the volume would show it.
  const std::string cluster0 = Pattern(2048, 9);
  std::copy(cluster0.begin(), cluster0.end(), img.At(100));
  std::copy(cluster0.begin(), cluster0.end(), img.At(0));
  std::copy(part1.begin(), part1.end(), img.At(100 + 50 * 4));
  std::copy(part2.begin(), part2.end(), img.At(100 + 60 * 4));
  NtfsRecordBuilder nonResident;
  // Runs: 2 clusters at 50; 1 sparse cluster; 1 cluster at 60 (delta +10).
  nonResident.NonResident(kNtfsAttrData, {0x11, 0x02, 0x32, 0x01, 0x01, 0x11, 0x01, 0x0A, 0x00}, 0,
                          3, 4096 + 2048 + 1500);
  const auto record = nonResident.Finish();
  std::copy(record.begin(), record.end(), img.At(3000));

  NtfsRecordBuilder resident;
  resident.Resident(kNtfsAttrData, Bytes("tiny resident content"));
  const auto small = resident.Finish();
  std::copy(small.begin(), small.end(), img.At(3002));

  auto reader = img.Reader();
  ScriptedDecisions answers;
  SavingRun run(answers);
  Extractor extractor(run, reader, TestVolume("NTFS"));
  extractor.ExtractNtfsFile(
      {.destinationPath = dir / "big.bin", .size = 4096 + 2048 + 1500, .start = 3000});
  extractor.ExtractNtfsFile({.destinationPath = dir / "small.txt", .size = 21, .start = 3002});
  EXPECT_TRUE(ReadFile(dir / "big.bin") == part1 + std::string(2048, '\0') + part2.substr(0, 1500));
  EXPECT_EQ(ReadFile(dir / "small.txt"), "tiny resident content");
  EXPECT_TRUE(run.Failures().empty()) << run.Summary();
}

TEST(Extract, NtfsDataSplitAcrossExtensionRecords) {
  TempDir dir;
  // The base may be record 0 itself ($MFT's own extensions): the reference's sequence number
  // still marks the record as an extension.
  for (const std::uint64_t baseNumber : {30u, 0u}) {
    SCOPED_TRACE(baseNumber);
    ImageBuilder img(4000);
    const std::string a = Pattern(2048, 5), b = Pattern(2048, 6);
    std::copy(a.begin(), a.end(), img.At(100 + 20 * 4));
    std::copy(b.begin(), b.end(), img.At(100 + 70 * 4));

    // Base record: VCN 0 in itself; an attribute list naming extension record 42 for VCN 1.
    NtfsRecordBuilder base;
    std::string list(64, '\0');
    auto entry = [&](std::size_t at, std::uint64_t vcn, std::uint64_t recordNo) {
      list[at] = static_cast<char>(0x80);
      list[at + 4] = 32;  // entry length
      list[at + 6] = 0;   // name length
      list[at + 7] = 26;  // name offset
      for (int i = 0; i < 8; ++i) list[at + 8 + i] = static_cast<char>(vcn >> (8 * i));
      for (int i = 0; i < 6; ++i) list[at + 16 + i] = static_cast<char>(recordNo >> (8 * i));
    };
    entry(0, 0, baseNumber);
    entry(32, 1, 42);
    base.Resident(kNtfsAttrAttributeList, Bytes(list));
    base.NonResident(kNtfsAttrData, {0x11, 0x01, 0x14, 0x00}, 0, 0, 4096);
    const auto baseBytes = base.Finish();
    std::copy(baseBytes.begin(), baseBytes.end(), img.At(3000));

    NtfsRecordBuilder extension;
    extension.Base(baseNumber);
    extension.NonResident(kNtfsAttrData, {0x11, 0x01, 0x46, 0x00}, 1, 1, 0);
    const auto extBytes = extension.Finish();

    auto reader = img.Reader();
    ScriptedDecisions answers;
    SavingRun run(answers);
    SaveVolume volume = TestVolume("NTFS");
    volume.readRecord = [&](std::uint64_t n, std::vector<std::uint8_t>& out) {
      if (n != 42) return false;
      out = extBytes;
      return ApplyFixups(out) == FixupResult::Applied;
    };
    Extractor extractor(run, reader, volume);
    const std::string out = dir / ("joined" + std::to_string(baseNumber) + ".bin");
    extractor.ExtractNtfsFile({.destinationPath = out, .size = 4096, .start = 3000});
    EXPECT_TRUE(ReadFile(out) == a + b);
    EXPECT_TRUE(run.Failures().empty()) << run.Summary();
  }
}

TEST(Extract, NtfsUnreadableRecordIsReportedNotWrittenEmpty) {
  TempDir dir;
  ImageBuilder img(10);
  auto reader = img.Reader();
  ScriptedDecisions answers;
  SavingRun run(answers);
  Extractor extractor(run, reader, TestVolume("NTFS"));
  extractor.ExtractNtfsFile({.destinationPath = dir / "x.bin", .size = 100, .start = 5000});
  EXPECT_FALSE(fs::exists(dir / "x.bin"));
  EXPECT_EQ(run.Failures().size(), 1u);
}

// Bytes at and past a stream's initialized size were never written: they read as zeros, whatever
// the clusters hold.
TEST(Extract, NtfsBytesPastTheInitializedSizeAreZeros) {
  TempDir dir;
  ImageBuilder img(4000);
  const std::string data = Pattern(3 * 2048, 15);
  std::copy(data.begin(), data.end(), img.At(100 + 30 * 4));
  NtfsRecordBuilder b;
  const std::size_t at = b.NonResident(kNtfsAttrData, {0x11, 0x03, 0x1E, 0x00}, 0, 2, 6000);
  b.Bytes()[at + 56] = 0x88;  // initialized size 5000 (0x1388)
  b.Bytes()[at + 57] = 0x13;
  const auto record = b.Finish();
  std::copy(record.begin(), record.end(), img.At(3000));
  auto reader = img.Reader();
  ScriptedDecisions answers;
  SavingRun run(answers);
  Extractor extractor(run, reader, TestVolume("NTFS"));
  extractor.ExtractNtfsFile({.destinationPath = dir / "f.bin", .size = 6000, .start = 3000});
  EXPECT_TRUE(ReadFile(dir / "f.bin") == data.substr(0, 5000) + std::string(1000, '\0'));
  EXPECT_TRUE(run.Failures().empty()) << run.Summary();
}

// Sizes and runs no volume can hold: the file is saved only as far as its clusters lie on the
// volume, and reported.
TEST(Extract, NtfsStreamsLargerThanTheVolumeAreCutAtIt) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> pairs;
    std::uint64_t size;
    std::size_t savedBytes;
  };
  const std::vector<Case> cases = {
      // One cluster at 30, then a sparse run of 2^40 clusters; the size claims 2^62 bytes.
      {"sparse 2^62 bytes", {0x11, 0x01, 0x1E, 0x06, 0, 0, 0, 0, 0, 0x01, 0x00}, 1ull << 62, 2048},
      // Ten clusters from 970 (sector 3980): the last five lie past the volume's end at 4000.
      {"run leaving the volume", {0x21, 0x0A, 0xCA, 0x03, 0x00}, 10 * 2048, 5 * 2048},
      // A run whose clusters start past the volume.
      {"run past the volume", {0x11, 0x01, 0x1E, 0x21, 0x01, 0xE8, 0x03, 0x00}, 2 * 2048, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ImageBuilder img(4100);
    const std::string beyond = Pattern(100 * 512, 16);
    std::copy(beyond.begin(), beyond.end(), img.At(4000));
    const std::string at30 = Pattern(2048, 17), at970 = Pattern(5 * 2048, 18);
    std::copy(at30.begin(), at30.end(), img.At(100 + 30 * 4));
    std::copy(at970.begin(), at970.end(), img.At(100 + 970 * 4));
    NtfsRecordBuilder b;
    b.NonResident(kNtfsAttrData, c.pairs, 0, 0, c.size);
    const auto record = b.Finish();
    std::copy(record.begin(), record.end(), img.At(3000));
    auto reader = img.Reader();
    ScriptedDecisions answers;
    SavingRun run(answers);
    Extractor extractor(run, reader, TestVolume("NTFS"));
    extractor.ExtractNtfsFile({.destinationPath = dir / "f.bin", .size = c.size, .start = 3000});
    const std::string saved = ReadFile(dir / "f.bin");
    EXPECT_EQ(saved.size(), c.savedBytes);
    EXPECT_TRUE(saved == (c.savedBytes == 2048 ? at30 : at970)) << "no byte from past the volume";
    ASSERT_EQ(run.Failures().size(), 1u);
    EXPECT_TRUE(run.Failures()[0].partial);
    EXPECT_NE(run.Summary().find("lie on the source"), std::string::npos) << run.Summary();
  }
}

// A compressed stream in 16-cluster units (2 KiB clusters here): a compressed unit, a stored one,
// a sparse one and one whose data cannot be decompressed.
TEST(Extract, NtfsCompressedUnitsAreDecompressedAndADamagedOneIsReported) {
  TempDir dir;
  ImageBuilder img(4000);
  const std::vector<std::uint8_t> chunk = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
  std::copy(chunk.begin(), chunk.end(), img.At(100 + 10 * 4));  // unit 0: LCN 10
  const std::string stored = Pattern(16 * 2048, 19);
  std::copy(stored.begin(), stored.end(), img.At(100 + 20 * 4));  // unit 1: LCN 20..35
  const std::vector<std::uint8_t> bad = {0x05, 0xA0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
  std::copy(bad.begin(), bad.end(), img.At(100 + 40 * 4));  // unit 3: LCN 40, wrong signature
  NtfsRecordBuilder b;
  const std::size_t at = b.NonResident(
      kNtfsAttrData,
      {0x11, 0x01, 0x0A, 0x01, 0x0F, 0x11, 0x10, 0x0A, 0x01, 0x10, 0x11, 0x01, 0x14, 0x01, 0x0F}, 0,
      63, 4 * 32768 - 100);
  b.Bytes()[at + 12] = 0x01;  // compressed (LZNT1)
  b.Bytes()[at + 34] = 4;     // 16 clusters per unit
  const auto record = b.Finish();
  std::copy(record.begin(), record.end(), img.At(3000));
  auto reader = img.Reader();
  ScriptedDecisions answers;
  SavingRun run(answers);
  Extractor extractor(run, reader, TestVolume("NTFS"));
  extractor.ExtractNtfsFile(
      {.destinationPath = dir / "f.bin", .size = 4 * 32768 - 100, .start = 3000});
  std::string expected = "abcabcabcabc" + std::string(32768 - 12, '\0') + stored;
  expected += std::string(2 * 32768 - 100, '\0');
  EXPECT_TRUE(ReadFile(dir / "f.bin") == expected);
  ASSERT_EQ(run.Failures().size(), 1u);
  EXPECT_TRUE(run.Failures()[0].partial);
  EXPECT_NE(run.Summary().find("1 compressed unit(s) could not be decompressed"), std::string::npos)
      << run.Summary();
}

TEST(Extract, NtfsRecordWithAnUnusableUpdateSequenceIsReportedDamaged) {
  TempDir dir;
  ImageBuilder img(4000);
  NtfsRecordBuilder b;
  b.Resident(kNtfsAttrData, Bytes("resident content"));
  auto record = b.Finish();
  record[6] = 0xFF;  // an update-sequence count far past the record
  std::copy(record.begin(), record.end(), img.At(3000));
  auto reader = img.Reader();
  ScriptedDecisions answers;
  SavingRun run(answers);
  Extractor extractor(run, reader, TestVolume("NTFS"));
  extractor.ExtractNtfsFile({.destinationPath = dir / "f.txt", .size = 16, .start = 3000});
  EXPECT_EQ(ReadFile(dir / "f.txt"), "resident content");
  ASSERT_EQ(run.Failures().size(), 1u);
  EXPECT_TRUE(run.Failures()[0].partial);
  EXPECT_NE(run.Summary().find("update-sequence"), std::string::npos) << run.Summary();
}

}  // namespace
}  // namespace orvanta

namespace orvanta {
namespace {

// FAT32 volume with one-sector clusters: FAT at sector 10, cluster n at sector 100 + n.
class FatChainImage : public ::testing::Test {
 protected:
  FatChainImage() : img(400) {
    for (std::uint32_t c = 2; c < 40; ++c) {
      const std::string block = Pattern(512, 100 + c);
      std::copy(block.begin(), block.end(), img.At(100 + c));
      clusters[c] = block;
    }
    // Live file: 5 -> 9 -> 6 (end).
    img.Put32(10, 5 * 4, 9);
    img.Put32(10, 9 * 4, 6);
    img.Put32(10, 6 * 4, 0x0FFFFFFF);
    volume.fs = FsKind::Fat32;
    volume.params.SPC = 1;
    volume.params.SPF = 1;
    volume.params.firstFAT = 10;
    volume.params.secondFAT = 11;
    volume.params.Cluster0Start = 100;
    volume.partitionEnd = 400;
  }
  std::string Save(bool deleted, std::uint64_t size) {
    auto reader = img.Reader();
    SavingRun run(answers);
    Extractor extractor(run, reader, volume);
    const std::string path = dir / "f.bin";
    std::filesystem::remove(path);  // each save writes afresh, with no name conflict to answer
    extractor.ExtractFatFile(
        {.destinationPath = path, .size = size, .start = 5, .deleted = deleted});
    failures = run.Failures();
    return ReadFile(path);
  }
  TempDir dir;
  ImageBuilder img;
  SaveVolume volume;
  ScriptedDecisions answers;
  std::map<std::uint32_t, std::string> clusters;
  std::vector<SaveFailure> failures;  // of the last Save
};

TEST_F(FatChainImage, LiveFileFollowsItsChainToAnyEndMark) {
  // FAT32 may be written with any of 0x0FFFFFF8 to 0x0FFFFFFF as the end mark.
  for (const std::uint32_t end : {0x0FFFFFFFu, 0x0FFFFFF8u, 0x0FFFFFFEu}) {
    img.Put32(10, 6 * 4, end);
    const std::string got = Save(false, 3 * 512 - 100);
    EXPECT_TRUE(got == (clusters[5] + clusters[9] + clusters[6]).substr(0, 3 * 512 - 100)) << end;
    EXPECT_TRUE(failures.empty()) << end;
  }
}

TEST_F(FatChainImage, DeletedFileOrChainThatDoesNotFitIsCopiedContiguously) {
  const std::string contiguous = (clusters[5] + clusters[6] + clusters[7]).substr(0, 3 * 512 - 100);
  // A deleted file was written around the clusters live files hold (6 and 9 here): it is read
  // from its first cluster over the free ones, 5, 7, 8. Its own chain is always gone.
  EXPECT_TRUE(Save(true, 3 * 512 - 100) ==
              (clusters[5] + clusters[7] + clusters[8]).substr(0, 3 * 512 - 100));
  EXPECT_TRUE(failures.empty());
  // Where the FAT cannot be read, its clusters are taken as consecutive.
  volume.params.firstFAT = 0;
  EXPECT_TRUE(Save(true, 3 * 512 - 100) == contiguous);
  EXPECT_TRUE(failures.empty());
  volume.params.firstFAT = 10;
  // The table links on from the first cluster but ends after two: it is damaged, and saving
  // says the copy may be wrong.
  img.Put32(10, 9 * 4, 0);
  EXPECT_TRUE(Save(false, 3 * 512 - 100) == contiguous);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].reason, kBrokenChainNote);
  EXPECT_TRUE(failures[0].partial);
  // The table links nothing from the first cluster (the card was formatted over): the copy is
  // the same guess as for a deleted file.
  img.Put32(10, 5 * 4, 0);
  EXPECT_TRUE(Save(false, 3 * 512 - 100) == contiguous);
  EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace orvanta
