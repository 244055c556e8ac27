// orvanta-cli with awkward sources and destinations: each gives its clear message and exit
// status, nothing is written outside the destination, nothing is counted as saved that is not on
// disk whole, and no earlier result is overwritten. Also the messages of the command line and the
// exFAT volume read through its backup boot region.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include "TestSupport.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs orvanta-cli with `args` (already quoted), under a time limit so that a command that
// blocks fails the test instead of hanging it.
Outcome Cli(const std::string& args) {
  // Standard error goes to a file in a fresh temporary folder so that it stays separate from the
  // standard output that RunCommand collects in o.out. The file is read back before Cli returns.
  const test::TempDir temp("cli-err");
  const std::string errFile = temp / "stderr";
  Outcome o;
  // timeout ends a run that lasts longer than 60 seconds, so a command that blocks, such as one
  // opening a FIFO with no writer, yields a wrong status instead of a hung test.
  o.status = test::RunCommand(
      "timeout 60 " + std::string(ORVANTA_CLI) + " " + args + " 2>" + test::ShellQuote(errFile),
      o.out);
  std::ifstream in(errFile);
  // Reads the whole stderr file. If the file could not be opened, err stays empty.
  o.err.assign(std::istreambuf_iterator<char>(in), {});
  return o;
}

// Returns the image path already shell-quoted, ready to splice into a command string but not to
// hand to filesystem calls.
std::string Fixture(const std::string& name) {
  return test::ShellQuote((test::FixtureDir() / (name + ".img")).string());
}

std::string Q(const fs::path& p) {
  return test::ShellQuote(p.string());
}

// Every regular file below `folder` with its md5.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // A destination that was never created gives an empty map instead of an error, so checks such as
  // ReadOnlyDest's can compare against empty.
  if (!fs::exists(folder, ec)) return files;
  // recursive_directory_iterator does not descend through directory symlinks by default, and
  // is_symlink drops links to files. Anything reachable only through a link, such as dest/DCIM in
  // SymlinkedFolderInsideDest, is therefore not counted. Keys are paths relative to `folder`, e.g.
  // "MISC/NOTES.TXT".
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::end(it); ++it)
    if (it->is_regular_file() && !it->is_symlink())
      files[fs::relative(it->path(), folder).string()] = test::Md5OfFile(it->path());
  return files;
}

// "N file(s) saved whole" from a saving run's closing lines.
std::optional<std::size_t> SavedWhole(const std::string& err) {
  std::smatch m;
  // Takes the first match. For example, "12 file(s) saved whole" yields 12, and stderr without
  // that phrase yields nullopt.
  if (!std::regex_search(err, m, std::regex(R"((\d+) file\(s\) saved whole)"))) return std::nullopt;
  return std::stoul(m[1]);
}

// Whether a process of ours can create files in a folder whose write bits are cleared (root and
// CAP_DAC_OVERRIDE can): then a read-only folder is no read-only destination.
bool PermissionBitsBind(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  // If the cleared write bits are enforced, the stream fails to open and no probe appears. When
  // the probe was written it is removed again, so the folder is left empty for later checks.
  std::ofstream(probe) << "x";
  const bool written = fs::exists(probe);
  fs::remove(probe);
  return !written;
}

struct AwkwardCase {
  const char* name;
  // Prepares the case in `dir` and returns the arguments; an empty result skips the case with
  // `skipWhy` set.
  std::function<std::string(const fs::path& dir, std::string& skipWhy)> prepare;
  int status;
  // Matched as a substring of stderr. An empty message matches any output.
  const char* message;  // on stderr
  // Further checks after the run.
  std::function<void(const fs::path& dir, const Outcome& o)> check;
};

const std::string kCard = Fixture("sample-card");

// The number the run reports as saved whole must equal the regular files actually under dest, so
// nothing is counted that is not on disk. The assert also requires the closing line to be present.
void ExpectCountedFilesOnDisk(const fs::path& dest, const Outcome& o) {
  const auto whole = SavedWhole(o.err);
  ASSERT_TRUE(whole.has_value()) << o.err;
  EXPECT_EQ(*whole, FilesBelow(dest).size()) << o.err;
}

const AwkwardCase kAwkwardCases[] = {
    {"FifoSource",
     [](const fs::path& dir, std::string&) {
       const fs::path fifo = dir / "fifo";
       // The same FIFO is tried with both basic and info; each must be refused with status 2
       // before anything is read from it.
       EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
       return "basic " + Q(fifo);
     },
     2, "neither a block device nor an image file", nullptr},
    {"FifoSourceInfo",
     [](const fs::path& dir, std::string&) {
       const fs::path fifo = dir / "fifo";
       EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
       return "info " + Q(fifo);
     },
     2, "neither a block device nor an image file", nullptr},
    {"RegularFileDest",
     [](const fs::path& dir, std::string&) {
       std::ofstream(dir / "dest") << "keep me";
       // An existing regular file is given as the destination; the check proves its contents were
       // left as they were.
       return "basic " + kCard + " --save " + Q(dir / "dest");
     },
     2, "it is not a folder",
     [](const fs::path& dir, const Outcome&) {
       std::ifstream in(dir / "dest");
       EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
     }},
    {"SymlinkToFileDest",
     [](const fs::path& dir, std::string&) {
       std::ofstream(dir / "file") << "keep me";
       fs::create_symlink(dir / "file", dir / "dest");
       return "basic " + kCard + " --save " + Q(dir / "dest");
     },
     2, "it is not a folder",
     [](const fs::path& dir, const Outcome&) { EXPECT_EQ(fs::file_size(dir / "file"), 7u); }},
    {"ReadOnlyDest",
     [](const fs::path& dir, std::string& skipWhy) -> std::string {
       fs::create_directory(dir / "dest");
       // Owner read and execute only, so the folder can be listed but not written by an ordinary
       // user.
       fs::permissions(dir / "dest", fs::perms::owner_read | fs::perms::owner_exec);
       if (!PermissionBitsBind(dir / "dest")) {
         skipWhy = "this process writes into read-only folders (root): no read-only destination";
         // An empty argument string tells the test to skip this case with skipWhy.
         return {};
       }
       return "basic " + kCard + " --save " + Q(dir / "dest");
     },
     2, "Permission denied",
     [](const fs::path& dir, const Outcome&) { EXPECT_TRUE(FilesBelow(dir / "dest").empty()); }},
    {"SymlinkedFolderInsideDest",
     [](const fs::path& dir, std::string&) {
       fs::create_directories(dir / "dest");
       fs::create_directories(dir / "outside");
       // The card has a DCIM folder, so saving must meet this link. The expected outcome is status
       // 4, no files in "outside", DCIM named on stderr, and the card's other files, such as
       // MISC/NOTES.TXT, still saved and counted.
       fs::create_directory_symlink(dir / "outside", dir / "dest" / "DCIM");
       return "basic " + kCard + " --save " + Q(dir / "dest");
     },
     4, "symbolic link inside the destination",
     [](const fs::path& dir, const Outcome& o) {
       EXPECT_TRUE(FilesBelow(dir / "outside").empty()) << "written through the link";
       EXPECT_NE(o.err.find("DCIM"), std::string::npos) << o.err;
       ExpectCountedFilesOnDisk(dir / "dest", o);
       EXPECT_TRUE(fs::exists(dir / "dest" / "MISC" / "NOTES.TXT"));
     }},
    {"NestedNewDest",
     [](const fs::path& dir, std::string&) {
       // None of a, b or c exists yet; the whole chain must be created and the run must end with
       // status 0.
       return "basic " + kCard + " --save " + Q(dir / "a" / "b" / "c");
     },
     0, "saved whole",
     [](const fs::path& dir, const Outcome& o) {
       ExpectCountedFilesOnDisk(dir / "a" / "b" / "c", o);
       EXPECT_TRUE(fs::exists(dir / "a" / "b" / "c" / "DCIM" / "100CANON" / "IMG_0001.JPG"));
     }},
    {"SecondCarveIntoTheSameDest",
     [](const fs::path& dir, std::string&) {
       // The destination does not exist yet: the first run creates it.
       const std::string args =
           "carve " + Fixture("carving") + " --mode photo --dest " + Q(dir / "new" / "dest");
       // The first carve runs during preparation. Its listing is stored as JSON in first.list
       // because prepare and check share only the folder.
       const Outcome first = Cli(args);
       EXPECT_EQ(first.status, 0) << first.err;
       std::ofstream(dir / "first.list") << json(FilesBelow(dir / "new" / "dest")).dump();
       // This case's message is empty, so it is judged by status 0 and its check.
       return args;
     },
     0, "",
     [](const fs::path& dir, const Outcome& o) {
       std::ifstream in(dir / "first.list");
       const auto first = json::parse(in).get<std::map<std::string, std::string>>();
       ASSERT_FALSE(first.empty());
       const auto now = FilesBelow(dir / "new" / "dest");
       for (const auto& [path, md5] : first) {
         ASSERT_TRUE(now.contains(path)) << path;
         // Every file of the first run must still carry its first md5, so none was overwritten.
         EXPECT_EQ(now.at(path), md5) << path << " was overwritten";
       }
       // The second carve finds the same files again and saves them under new names. For example,
       // 3 files after the first run must become 6.
       EXPECT_EQ(now.size(), 2 * first.size()) << "the second run found the same files";
       EXPECT_NE(o.out.find("were kept"), std::string::npos) << o.out;
       // The second run's results go into a numbered folder next to the first run's.
       EXPECT_TRUE(fs::is_directory(dir / "new" / "dest" / "orvanta" / "Photo Search (2)"));
     }},
};

class AwkwardSourcesAndDestinations : public ::testing::TestWithParam<AwkwardCase> {};

TEST_P(AwkwardSourcesAndDestinations, GiveTheirMessageAndWriteNothingElsewhere) {
  const AwkwardCase& c = GetParam();
  const test::TempDir dir("cli-awkward");
  // The source image's md5 is taken before the run and compared again after the case's check,
  // proving the source was never written.
  const std::string cardBefore = test::Md5OfFile(test::FixtureDir() / "sample-card.img");
  std::string skipWhy;
  const std::string args = c.prepare(dir.Path(), skipWhy);
  if (args.empty()) GTEST_SKIP() << skipWhy;
  const Outcome o = Cli(args);
  EXPECT_EQ(o.status, c.status) << args << "\n" << o.err;
  EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  // No case's stderr may mention "button".
  EXPECT_EQ(o.err.find("button"), std::string::npos) << o.err;
  if (c.check) c.check(dir.Path(), o);
  EXPECT_EQ(test::Md5OfFile(test::FixtureDir() / "sample-card.img"), cardBefore);
  // A read-only folder must be writable again for the temporary folder to go.
  std::error_code ec;
  // Owner permissions are restored on dest in every case. The error code absorbs the failure where
  // no dest exists, as in the FIFO cases.
  fs::permissions(dir.Path() / "dest", fs::perms::owner_all, ec);
}

INSTANTIATE_TEST_SUITE_P(Cases, AwkwardSourcesAndDestinations, ::testing::ValuesIn(kAwkwardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Messages that name what is wrong, in the command line's own words.
TEST(CommandLineMessages, NameTheProblem) {
  const test::TempDir dir("cli-messages");
  // "folder" is a directory passed where load-log expects a file; "nodefs" is an empty definitions
  // folder.
  fs::create_directory(dir.Path() / "folder");
  fs::create_directory(dir.Path() / "nodefs");
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"load-log " + Q(dir.Path() / "folder"), 2, "it is a folder"},
      {"carve " + kCard + " --mode photo --dest " + Q(dir.Path() / "out") + " --definitions " +
           Q(dir.Path() / "nodefs"),
       2, "The definitions folder " + (dir.Path() / "nodefs").string() + " lacks KVQExt2.dll"},
      {"basic " + kCard + " --partition -1", 2, "there is no Partition - -1"},
      {"basic " + kCard + " --partition 0", 2, "there is no Partition - 0"},
      {"deep " + kCard + " --partition 2", 2, "there is no Partition - 2"},
      {"carve " + kCard + " --mode photo --dest " + Q(dir.Path() / "out") + " --start 10 --end 5",
       2, "--end (5) must be greater than --start (10)"},
      {"carve " + kCard + " --mode , --dest " + Q(dir.Path() / "out"), 2,
       "--mode needs photo, video or signature"},
      {"carve " + kCard + " --mode photo,photo --dest " + Q(dir.Path() / "out"), 2,
       "Mode 'photo' is given twice"},
  };
  for (const Case& c : cases) {
    const Outcome o = Cli(c.args);
    EXPECT_EQ(o.status, c.status) << c.args << "\n" << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.args << "\n" << o.err;
    // glibc's strerror turns errno 0 into "Success", so this catches a message built from an errno
    // that was never set.
    EXPECT_EQ(o.err.find("Success"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("button"), std::string::npos) << o.err;
  }
}

TEST(CommandLineJson, NtfsFilesCarryTheirFullLastWriteTime) {
  const Outcome o = Cli("basic " + Fixture("ntfs-hard") + " --json");
  ASSERT_EQ(o.status, 0) << o.err;
  const json results = json::parse(o.out);
  std::size_t withTime = 0;
  // NTFS keeps times in 100-nanosecond units, hence seven fraction digits. Entries without
  // "modified" are skipped, but at least one must have it.
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}Z)");
  for (const auto& f : results["files"]) {
    if (!f.contains("modified")) continue;
    ++withTime;
    EXPECT_TRUE(std::regex_match(f["modified"].get<std::string>(), iso)) << f.dump();
  }
  EXPECT_GT(withTime, 0u) << o.out;
}

// --------------------------------------------------- exFAT through its backup boot region --

json Manifest(const std::string& name) {
  return test::LoadManifest(test::FixtureDir() / (name + ".img"), "deep");
}

// Deleted entries are skipped. The manifest path loses its leading slash so it joins under dest,
// e.g. "/DCIM/A.JPG" becomes dest/DCIM/A.JPG.
void ExpectLiveFilesSaved(const json& volume, const fs::path& dest) {
  std::size_t live = 0;
  for (const auto& f : volume["files"]) {
    if (f["deleted"].get<bool>()) continue;
    ++live;
    const fs::path saved = dest / f["path"].get<std::string>().substr(1);
    ASSERT_TRUE(fs::exists(saved)) << saved;
    EXPECT_EQ(test::Md5OfFile(saved), f["md5"].get<std::string>()) << saved;
  }
  EXPECT_GT(live, 0u);
}

TEST(ExfatBackupBootRegion, BasicSearchReadsAVolumeWhoseMainBootSectorIsGone) {
  const json manifest = Manifest("exfat-backupboot");
  const json& volume = manifest["volumes"][0];
  // info must find exactly one exFAT partition, report that the backup boot sector was used, and
  // give the same cluster heap start as the manifest's geometry.
  const json info = json::parse(Cli("info --json " + Fixture("exfat-backupboot")).out);
  ASSERT_EQ(info["partitions"].size(), 1u) << info.dump();
  EXPECT_EQ(info["partitions"][0]["fs"], "exFAT");
  EXPECT_EQ(info["partitions"][0]["usedBackupBootSector"], true);
  EXPECT_EQ(info["partitions"][0]["params"]["Cluster0Start"],
            volume["geometry"]["cluster_heap_offset"]);

  const test::TempDir dir("cli-exfat");
  const Outcome o = Cli("basic " + Fixture("exfat-backupboot") + " --save " + Q(dir / "saved"));
  EXPECT_EQ(o.status, 0) << o.err;
  ExpectLiveFilesSaved(volume, dir.Path() / "saved");
}

// A main boot sector that still names EXFAT but whose fields are wrong fails its region's
// checksum: the backup is read instead.
TEST(ExfatBackupBootRegion, AMainBootSectorThatFailsItsChecksumIsPassedOver) {
  const json manifest = Manifest("exfat-backupboot");
  const test::TempDir dir("cli-exfat-sum");
  const fs::path image = dir.Path() / "card.img";
  // The fixture is copied so that the damage below never touches the shared image.
  fs::copy_file(test::FixtureDir() / "exfat-backupboot.img", image);
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> backup(512);
    // Sector 12 is where exFAT's backup boot region begins. Its first sector is copied over sector
    // 0, so the main sector still names EXFAT.
    f.seekg(12 * 512);
    f.read(backup.data(), 512);
    // Bytes 88 to 91 hold ClusterHeapOffset. Adding 8 to its low byte breaks the main region's
    // checksum, and the saved files still matching the manifest shows that the altered offset was
    // never used.
    backup[88] = static_cast<char>(backup[88] + 8);  // ClusterHeapOffset moved by 8 sectors
    f.seekp(0);
    f.write(backup.data(), 512);
  }
  const Outcome o = Cli("basic " + Q(image) + " --save " + Q(dir / "saved"));
  EXPECT_EQ(o.status, 0) << o.err;
  ExpectLiveFilesSaved(manifest["volumes"][0], dir.Path() / "saved");
}

TEST(ExfatBackupBootRegion, WithoutEitherBasicSearchSaysSoAndPointsToDeepSearch) {
  // Both boot regions of this image are gone. Basic Search must stop with status 2, point to Deep
  // Search, and print no empty listing on stdout.
  const Outcome o = Cli("basic " + Fixture("deep-exfat-noboot") + " --fs exFAT");
  EXPECT_EQ(o.status, 2) << o.out;
  EXPECT_NE(o.err.find("both unusable"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("Deep Search"), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find("0 file(s)"), std::string::npos) << "an empty listing was printed";
}

}  // namespace
}  // namespace orvanta
