// Failing media and failing destinations, end to end over the fixture images: sectors that
// cannot be read during Basic Search, Deep Search and carving, a source that vanishes in the
// middle of a scan, and a destination that runs out of room while saving. Every run must end by
// itself, keep what it found, say what went wrong in the system's own words, and never leave a
// file that looks recovered but is not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "SaveSupport.h"
#include "TestSupport.h"
#include "base/Text.h"
#include "fs/ExfatDirectory.h"
#include "fs/NtfsMft.h"
#include "fs/PartitionTable.h"
#include "save/SaveSelection.h"
#include "scan/Carver.h"
#include "scan/DeepSearch.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr const char* kSourceGone = "The selected storage device is no longer available.";

fs::path Fixture(const std::string& name) {
  return test::FixtureDir() / name;
}

// A fixture image behind a fault-injecting source. Once the source has vanished, opening it
// again fails too, as it does for a device that was pulled out.
class FaultyMedium {
 public:
  explicit FaultyMedium(const fs::path& image) : path_(image.string()) {
    std::string error;
    auto file = FileBlockSource::Open(path_, error);
    EXPECT_TRUE(file) << error;
    source = std::make_shared<FaultInjectingSource>(file);
  }
  void VanishAfterReads(std::uint64_t reads) {
    vanishAfter_ = reads;
    source->VanishAfterReads(reads);
  }
  SourceOpener Opener() {
    return [this](const std::string&, std::string& error) -> std::shared_ptr<BlockSource> {
      if (vanishAfter_ && source->Reads() >= *vanishAfter_) {
        error = "No such device";
        return nullptr;
      }
      return source;
    };
  }
  const std::string& Path() const { return path_; }
  std::shared_ptr<FaultInjectingSource> source;

 private:
  std::string path_;
  std::optional<std::uint64_t> vanishAfter_;
};

// The names of the folders a search placed in its tree (the lost-folder item left out).
std::multiset<std::u16string> FolderNames(const SearchSession& session) {
  std::multiset<std::u16string> names;
  for (const FolderNode& n : session.found.folderNodes.nodes)
    if (n.self != kLostFolderSelf) names.insert(n.name);
  return names;
}

// A placed folder and the sector its own structure starts at: its directory start (FAT), its
// first directory cluster (exFAT) or its file record (NTFS).
struct Victim {
  std::uint32_t self = 0;
  std::uint64_t sector = 0;
};

std::optional<Victim> FirstFolderWithASector(const SearchSession& session) {
  const std::string fs(FsKindText(session.partition.fs));
  const VolumeParams& p = session.volume.params;
  for (const FolderNode& n : session.found.folderNodes.nodes) {
    if (n.self == kLostFolderSelf || n.self < 2) continue;
    Victim v{.self = n.self};
    if (fs == "NTFS") {
      if (n.self < 16) continue;  // the system's own records
      const auto sector = RecordSector(session.mftRuns, n.self);
      if (!sector) continue;
      v.sector = *sector;
    } else if (fs == "exFAT") {
      v.sector = ExfatClusterToSector(ExfatGeometryOf(session.volume), n.self);
    } else {
      v.sector = p.Cluster0Start + std::uint64_t{n.self} * p.SPC;
    }
    return v;
  }
  return std::nullopt;
}

// A sector of [first, first + count) that holds only zeros on the image (free space), other
// than `except`.
std::optional<std::uint64_t> ZeroSectorIn(const fs::path& image, std::uint64_t first,
                                          std::uint64_t count, std::uint64_t except) {
  std::ifstream in(image, std::ios::binary);
  std::vector<char> sector(kSectorSize);
  for (std::uint64_t s = first; s < first + count; ++s) {
    if (s == except) continue;
    in.seekg(static_cast<std::streamoff>(s * kSectorSize));
    if (!in.read(sector.data(), kSectorSize)) return std::nullopt;
    if (std::all_of(sector.begin(), sector.end(), [](char c) { return c == 0; })) return s;
  }
  return std::nullopt;
}

// "DIR" and a number: the name a lost folder gets when nothing names it.
bool IsLostFolderNumber(std::u16string_view name) {
  return name.size() > 3 && name.starts_with(u"DIR") &&
         std::all_of(name.begin() + 3, name.end(),
                     [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

bool Includes(const std::multiset<std::u16string>& all, const std::multiset<std::u16string>& part) {
  return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

// One Basic or Deep Search over a fixture volume through a faulty medium.
struct Scan {
  Scan(FaultyMedium& medium, const std::string& image, std::size_t partitionIndex = 0)
      : reader(medium.Path(), medium.Opener()), session(reader) {
    const auto table = ListSourcePartitions(reader, {});
    EXPECT_GT(table.partitions.size(), partitionIndex) << image;
    if (table.partitions.size() <= partitionIndex) return;
    const PartitionInfo& p = table.partitions[partitionIndex];
    session.partition = {.fs = FsKindOf(p.fsName),
                         .modeName = "Basic Search",
                         .startSector = p.startSector,
                         .endSector = p.endSector,
                         .baseStartSector = p.startSector};
  }
  // A Deep Search over the whole image, searched as `fsName`.
  Scan(FaultyMedium& medium, const std::string& fsName, bool /*deep*/)
      : reader(medium.Path(), medium.Opener()), session(reader) {
    session.partition = {.fs = FsKindOf(fsName),
                         .modeName = "Deep Search",
                         .startSector = 0,
                         .endSector = reader.SizeSectors()};
  }
  SectorReader reader;
  SearchSession session;
};

struct BasicCase {
  std::string image;
  std::size_t partition;
};

const BasicCase kBasicCases[] = {
    {"fat32-hard.img", 0},
    {"fat16-superfloppy.img", 0},
    {"exfat-hard.img", 0},
    {"ntfs-hard.img", 0},
};

// A folder's own sector (its directory start, its first directory cluster or its file record)
// cannot be read. The scan ends normally: a bad sector is not a lost source, so no message; it
// finds nothing that is not on the volume, and loses at most that folder and what only it named.
TEST(FaultInjection, BasicSearchLosesOnlyWhatAnUnreadableSectorHeld) {
  for (const BasicCase& c : kBasicCases) {
    FaultyMedium clean(Fixture(c.image));
    Scan first(clean, c.image, c.partition);
    const BasicSearchResult cleanResult = RunBasicSearch(first.session, {}, {});
    ASSERT_TRUE(cleanResult.scanned) << c.image;
    const auto cleanNames = FolderNames(first.session);
    ASSERT_GE(cleanNames.size(), 2u) << c.image;

    // The first folder with a sector of its own, and the folders directly under it.
    const auto victim = FirstFolderWithASector(first.session);
    ASSERT_TRUE(victim) << c.image;

    FaultyMedium medium(Fixture(c.image));
    // Its own sector, and the next sector too, so that an NTFS record (two sectors) is hit either
    // way.
    medium.source->FailSector(victim->sector);
    medium.source->FailSector(victim->sector + 1);
    Scan faulty(medium, c.image, c.partition);
    const BasicSearchResult result = RunBasicSearch(faulty.session, {}, {});
    EXPECT_TRUE(result.scanned) << c.image;
    EXPECT_FALSE(result.stopped) << c.image;
    EXPECT_EQ(result.message, "") << c.image;
    EXPECT_FALSE(result.nothingRecovered) << c.image;
    // Folders whose parent's directory could not be read keep no name: they are numbered.
    std::multiset<std::u16string> named;
    for (const std::u16string& name : FolderNames(faulty.session))
      if (!IsLostFolderNumber(name)) named.insert(name);
    EXPECT_TRUE(Includes(cleanNames, named))
        << c.image << ": a folder appeared that is not on the volume";
    EXPECT_GE(FolderNames(faulty.session).size() + 1, cleanNames.size()) << c.image;
    EXPECT_FALSE(faulty.reader.HasSharedHandle()) << c.image;
  }
}

// The FAT scans read 512 sectors at a time. One bad sector beside a directory start must not
// cost the directories of the rest of its block.
TEST(FaultInjection, BasicSearchKeepsTheDirectoriesBesideABadSector) {
  FaultyMedium clean(Fixture("fat32-hard.img"));
  Scan first(clean, "fat32-hard.img");
  ASSERT_TRUE(RunBasicSearch(first.session, {}, {}).scanned);
  const auto cleanNames = FolderNames(first.session);
  const auto victim = FirstFolderWithASector(first.session);
  ASSERT_TRUE(victim);

  // A free sector in the same 512-sector block of the scan.
  const VolumeParams& p = first.session.volume.params;
  const std::uint64_t start = p.Cluster0Start + 2ull * p.SPC;
  const std::uint64_t block = start + (victim->sector - start) / 512 * 512;
  const auto bad = ZeroSectorIn(Fixture("fat32-hard.img"), block, 512, victim->sector);
  ASSERT_TRUE(bad);
  FaultyMedium medium(Fixture("fat32-hard.img"));
  medium.source->FailSector(*bad);
  Scan faulty(medium, "fat32-hard.img");
  ASSERT_TRUE(RunBasicSearch(faulty.session, {}, {}).scanned);
  EXPECT_EQ(FolderNames(faulty.session), cleanNames);
}

// The source disappears half way through the scan: the scan ends at once, assembles what it
// found before, and says that the device is gone.
TEST(FaultInjection, BasicSearchOfAVanishingSourceKeepsWhatItFound) {
  for (const BasicCase& c : kBasicCases) {
    FaultyMedium counting(Fixture(c.image));
    Scan first(counting, c.image, c.partition);
    ASSERT_TRUE(RunBasicSearch(first.session, {}, {}).scanned) << c.image;
    const auto cleanNames = FolderNames(first.session);
    const std::uint64_t reads = counting.source->Reads();
    ASSERT_GT(reads, 4u) << c.image;

    FaultyMedium medium(Fixture(c.image));
    Scan faulty(medium, c.image, c.partition);
    // Vanish once the volume's parameters are known and the scan is under way.
    const std::uint64_t before = medium.source->Reads();  // the partition table's reads
    medium.VanishAfterReads(before + (reads - before) / 2);
    const BasicSearchResult result = RunBasicSearch(faulty.session, {}, {});
    EXPECT_EQ(result.message, kSourceGone) << c.image;
    EXPECT_FALSE(result.stopped) << c.image;
    const auto names = FolderNames(faulty.session);
    EXPECT_TRUE(Includes(cleanNames, names)) << c.image;
    EXPECT_EQ(faulty.session.found.tree.empty(), false) << c.image;
    EXPECT_FALSE(faulty.reader.HasSharedHandle()) << c.image;
  }
}

struct DeepCase {
  std::string image;
  std::string fsName;
};

const DeepCase kDeepCases[] = {
    {"deep-fat32-noboot.img", "FAT32"},
    {"deep-ntfs-noboot.img", "NTFS"},
};

TEST(FaultInjection, DeepSearchSkipsOnlyTheBadSectorsAndEndsWhenTheSourceVanishes) {
  for (const DeepCase& c : kDeepCases) {
    FaultyMedium counting(Fixture(c.image));
    Scan first(counting, c.fsName, true);
    const DeepSearchResult cleanResult = RunDeepSearch(first.session, {}, {});
    ASSERT_TRUE(cleanResult.scanned) << c.image;
    const auto cleanNames = FolderNames(first.session);
    ASSERT_GE(cleanNames.size(), 2u) << c.image;
    const std::uint64_t reads = counting.source->Reads();

    // A free sector in every 1024-sector block of the scan that holds a folder's directory start
    // or record: none of those folders may be lost.
    {
      FaultyMedium medium(Fixture(c.image));
      std::set<std::uint64_t> folderSectors;
      for (const DeepDirectoryCandidate& d : first.session.deep.directoryCandidates)
        folderSectors.insert(d.sector);
      for (const DeepRecordRow& r : first.session.deep.recordRows)
        if (r.directory) folderSectors.insert(r.sector);
      ASSERT_FALSE(folderSectors.empty()) << c.image;
      std::set<std::uint64_t> blocks;
      for (std::uint64_t s : folderSectors) blocks.insert(s / 1024 * 1024);
      for (std::uint64_t b : blocks)
        if (const auto bad = ZeroSectorIn(Fixture(c.image), b, 1024, UINT64_MAX))
          medium.source->FailSector(*bad);
      Scan faulty(medium, c.fsName, true);
      const DeepSearchResult result = RunDeepSearch(faulty.session, {}, {});
      EXPECT_TRUE(result.scanned) << c.image;
      EXPECT_EQ(result.message, "") << c.image;
      EXPECT_EQ(FolderNames(faulty.session), cleanNames) << c.image;
    }
    // The source vanishes half way.
    {
      FaultyMedium medium(Fixture(c.image));
      Scan faulty(medium, c.fsName, true);
      medium.VanishAfterReads(medium.source->Reads() + reads / 2);
      const DeepSearchResult result = RunDeepSearch(faulty.session, {}, {});
      EXPECT_EQ(result.message, kSourceGone) << c.image;
      std::multiset<std::u16string> named;
      for (const std::u16string& name : FolderNames(faulty.session))
        if (!IsLostFolderNumber(name)) named.insert(name);
      EXPECT_TRUE(Includes(cleanNames, named)) << c.image;
      EXPECT_FALSE(faulty.reader.HasSharedHandle()) << c.image;
    }
  }
}

// ---- Carving ----

class CarveRecorder final : public ScanObserver {
 public:
  void FileFinished(const CarvedFileInfo& file) override { files.push_back(file); }
  std::vector<CarvedFileInfo> files;
};

nlohmann::json CarvingManifest() {
  return test::LoadManifest(test::FixtureDir() / "carving.img", "carving");
}

// The sectors where the carving fixture placed its files.
std::set<std::uint64_t> PlacedSectors() {
  const nlohmann::json manifest = CarvingManifest();
  std::set<std::uint64_t> sectors;
  for (const auto& f : manifest["files"]) sectors.insert(f["sector"].get<std::uint64_t>());
  return sectors;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct PhotoCarve {
  explicit PhotoCarve(const std::string& tag, OutputOpener opener = OpenOutputFile)
      : dest(tag), naming(CarveMode::Photo, std::move(opener)) {
    const fs::path data = ORVANTA_SOURCE_DATA_DIR;
    const CarveMode offered[] = {CarveMode::Photo};
    EXPECT_TRUE(CheckDefinitionFiles(data, offered, photo).has_value());
    naming.BuildPhotoRows(photo);
  }
  CarveResult Run(SectorReader& reader, std::uint64_t end, MediaRemovedAnswer answer) {
    FixedMediaRemovedAnswer decider(answer);
    Carver carver(reader,
                  CarveJob{.mode = CarveMode::Photo,
                           .startSector = 0,
                           .endSector = end,
                           .carveRoot = dest.Path(),
                           .photo = &photo},
                  naming, observer, decider);
    CarveResult result = carver.CarveWorker({});
    asked = decider.asked;
    return result;
  }
  TempDir dest;
  PhotoDefinitions photo;
  CarveNaming naming;
  CarveRecorder observer;
  int asked = 0;
};

// Every carved file either holds exactly the image's bytes from one of the sectors where the
// fixture placed a file, or is reported as incomplete (zeros where the source could not be read).
void ExpectCarvedFilesTrue(const PhotoCarve& carve, const std::vector<std::uint8_t>& image,
                           const std::set<std::uint64_t>& starts, const std::string& label) {
  for (const CarvedFileInfo& file : carve.observer.files) {
    const auto bytes = ReadBytes(file.path);
    EXPECT_EQ(bytes.size(), file.size) << label << " " << file.fileName;
    if (file.incomplete) continue;
    bool exact = false;
    for (std::uint64_t start : starts) {
      const std::size_t at = start * kSectorSize;
      if (at + bytes.size() <= image.size() &&
          std::equal(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at))) {
        exact = true;
        break;
      }
    }
    EXPECT_TRUE(exact) << label << " " << file.fileName
                       << " differs from the source but is not marked incomplete";
  }
}

TEST(FaultInjection, CarvingThroughBadSectorsAndAVanishingSource) {
  const fs::path imagePath = Fixture("carving.img");
  const auto image = ReadBytes(imagePath);
  const std::uint64_t sectors = image.size() / kSectorSize;
  const std::set<std::uint64_t> starts = PlacedSectors();

  PhotoCarve clean("carve-clean");
  FaultyMedium cleanMedium(imagePath);
  SectorReader cleanReader(cleanMedium.Path(), cleanMedium.Opener());
  ASSERT_EQ(clean.Run(cleanReader, sectors, MediaRemovedAnswer::Cancel).outcome,
            CarveOutcome::Completed);
  ASSERT_GT(clean.observer.files.size(), 10u);
  ExpectCarvedFilesTrue(clean, image, starts, "clean");

  // A bad sector inside the second block, examined as zeros (the dialog dismissed): the run
  // completes, the file that spans it is marked incomplete, every other file is exact.
  {
    PhotoCarve carve("carve-bad");
    FaultyMedium medium(imagePath);
    medium.source->FailSector(kCarveBlockSectors + 100);
    SectorReader reader(medium.Path(), medium.Opener());
    const CarveResult result = carve.Run(reader, sectors, MediaRemovedAnswer::Dismiss);
    EXPECT_EQ(result.outcome, CarveOutcome::Completed);
    EXPECT_EQ(result.unreadableBlocks, 1u);
    EXPECT_EQ(carve.asked, 1);
    EXPECT_GE(result.incompleteFiles, 1u);
    ExpectCarvedFilesTrue(carve, image, starts, "bad sector");
  }
  // The source vanishes after its third block; "Cancel Searching" ends the pass, the files
  // finished before are kept whole and the pending one ends at the last block written.
  {
    PhotoCarve carve("carve-vanish");
    FaultyMedium medium(imagePath);
    medium.VanishAfterReads(3);
    SectorReader reader(medium.Path(), medium.Opener());
    const CarveResult result = carve.Run(reader, sectors, MediaRemovedAnswer::Cancel);
    EXPECT_EQ(result.outcome, CarveOutcome::Stopped);
    EXPECT_EQ(carve.asked, 1);
    EXPECT_FALSE(carve.observer.files.empty());
    EXPECT_LT(carve.observer.files.size(), clean.observer.files.size());
    ExpectCarvedFilesTrue(carve, image, starts, "vanished");
    for (const auto& entry : fs::recursive_directory_iterator(carve.dest.Path())) {
      if (entry.is_regular_file()) {
        EXPECT_LE(fs::file_size(entry.path()), 3 * kCarveBlockBytes) << entry.path();
      }
    }
  }
}

#ifndef _WIN32  // /dev/full stands in for a full destination; Windows has no such device
// The destination fills up after a few carved files: writes fail with ENOSPC (the output is
// /dev/full from then on). The search ends at once with the output-failed message instead of
// creating one empty file per header for the rest of the source; the files written before are
// exact and the one that could not be written is marked incomplete.
TEST(FaultInjection, CarvingStopsWhenTheDestinationIsFull) {
  const fs::path imagePath = Fixture("carving.img");
  const auto image = ReadBytes(imagePath);
  const std::set<std::uint64_t> starts = PlacedSectors();
  int opened = 0;
  PhotoCarve carve("carve-full", [&](const fs::path& path) {
    if (++opened <= 5) return OpenOutputFile(path);
    const int created = OpenOutputFile(path);  // the name exists, the data cannot follow
    if (created >= 0) ::close(created);
    return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  });
  FaultyMedium medium(imagePath);
  SectorReader reader(medium.Path(), medium.Opener());
  const CarveResult result =
      carve.Run(reader, image.size() / kSectorSize, MediaRemovedAnswer::Cancel);
  EXPECT_EQ(result.outcome, CarveOutcome::OutputFailed);
  EXPECT_EQ(result.message, kOutputFailedText);
  EXPECT_EQ(opened, 6) << "files were still created after the destination was full";
  ASSERT_EQ(carve.observer.files.size(), 6u);
  EXPECT_TRUE(carve.observer.files.back().incomplete);
  EXPECT_EQ(result.incompleteFiles, 1u);
  ExpectCarvedFilesTrue(carve, image, starts, "full");
}
#endif

// ---- Saving to a destination that fills up ----

struct SavedBasic {
  explicit SavedBasic(const std::string& image) : medium(Fixture(image)), scan(medium, image) {
    EXPECT_TRUE(RunBasicSearch(scan.session, {}, {}).scanned);
    scan.session.found.tree.SetCheck(scan.session.found.tree.FirstItem(), true);
  }
  FaultyMedium medium;
  Scan scan;
};

// What a saved copy may hold: the md5 of every file of the volume, and the saved paths of the
// deleted files whose clusters were reused (their copies hold whatever the clusters hold now).
struct VolumeFiles {
  std::set<std::string> md5;
  std::set<fs::path> overwritten;
};

VolumeFiles FilesOf(const std::string& image) {
  const auto manifest = test::LoadManifest(Fixture(image));
  VolumeFiles files;
  for (const auto& f : manifest["volumes"][0]["files"]) {
    if (!f.value("overwritten", false)) {
      files.md5.insert(f["md5"].get<std::string>());
      continue;
    }
    // A deleted 8.3 entry lost its first character.
    fs::path path = fs::path(f["path"].get<std::string>()).relative_path();
    std::string name = path.filename().string();
    name[0] = '_';
    files.overwritten.insert(path.parent_path() / name);
  }
  return files;
}

// Every file under `dest` must be a byte-exact copy of a file of the volume.
std::size_t ExpectOnlyExactFiles(const fs::path& dest, const VolumeFiles& files) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dest)) {
    if (!entry.is_regular_file()) continue;
    ++count;
    if (files.overwritten.contains(fs::relative(entry.path(), dest))) continue;
    EXPECT_TRUE(files.md5.contains(test::Md5OfFile(entry.path())))
        << entry.path() << " is not a byte-exact copy of a file of the volume";
  }
  return count;
}

TEST(FaultInjection, DestinationRunningOutOfSpaceStopsTheRunAndLeavesNoWrongFile) {
  SavedBasic saved("fat16-superfloppy.img");
  TempDir dest("enospc");
  test::AnswerEverything answers;
  SavingRun run(answers);
  run.SetDestinationRoot(dest.Path().string());
  // The destination holds 40 KiB (of the volume's 110 KB), then every write fails as a full
  // disk does.
  std::size_t room = 40 * 1024;
  run.writeFile = [&](int fd, const void* data, std::size_t size) -> long {
    if (size > room) {
      room = 0;
      errno = ENOSPC;
      return -1;
    }
    room -= size;
    return ::write(fd, data, size);
  };
  SelectionSaver saver(run, saved.scan.session);
  saver.CountSelection();
  saver.SaveTreeWalk();

  EXPECT_TRUE(run.Failures().size() >= 1);
  EXPECT_LT(run.savedFiles.load(), run.totalFiles.load()) << "the run did not stop";
  ASSERT_EQ(answers.messages.size(), 1u);
  EXPECT_EQ(answers.messages[0], kDiskFullMessage);
  EXPECT_NE(run.Summary(), kSavedMessage);
  EXPECT_NE(run.Summary().find("no free space"), std::string::npos) << run.Summary();
  EXPECT_GT(ExpectOnlyExactFiles(dest.Path(), FilesOf("fat16-superfloppy.img")), 0u);
}

// The operating system itself refuses the writes: the command-line saving runs with a file-size
// limit (RLIMIT_FSIZE, SIGXFSZ ignored, so writes past the limit fail with EFBIG). Files over the
// limit are reported and removed; every file left is exact; the exit status says it failed.
TEST(FaultInjection, FileSizeLimitOfTheDestinationLeavesNoTruncatedFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the file-size limit is set by a POSIX shell and prlimit";
#endif
  TempDir dest("fsize");
  const fs::path image = Fixture("fat16-superfloppy.img");
  std::string output;
  const std::string command = "trap '' XFSZ; exec prlimit --fsize=10000:10000 " +
                              std::string(ORVANTA_CLI) + " basic " +
                              test::ShellQuote(image.string()) + " --save " +
                              test::ShellQuote(dest.Path().string()) + " 2>&1";
  const int status = test::RunCommand(command, output);
  EXPECT_NE(status, 0) << output;
  EXPECT_NE(output.find("File too large"), std::string::npos) << output;
  EXPECT_GT(ExpectOnlyExactFiles(dest.Path(), FilesOf("fat16-superfloppy.img")), 0u);
  // Every file of the volume under the limit was still saved.
  std::size_t small = 0;
  const auto manifest = test::LoadManifest(image);
  for (const auto& f : manifest["volumes"][0]["files"])
    small += !f.value("overwritten", false) && f["size"].get<std::uint64_t>() <= 10000;
  std::size_t saved = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dest.Path()))
    saved += entry.is_regular_file();
  EXPECT_GE(saved, small);
}

}  // namespace
}  // namespace orvanta
