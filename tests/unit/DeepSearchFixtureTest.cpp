// Deep Search over damaged fixture images (boot sectors zeroed, a card formatted over): the folder
// tree comes back from the directory starts and file records alone, saving recovers the files
// byte-exact under their paths, and the source is never changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "SaveSupport.h"
#include "TestSupport.h"
#include "base/Text.h"
#include "save/Extract.h"
#include "save/SaveSelection.h"
#include "scan/DeepSearch.h"
#include "scan/FolderListing.h"
#include "storage/BlockSource.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

fs::path Image(const std::string& name) {
  return test::FixtureDir() / (name + ".img");
}

nlohmann::json DeepManifest(const std::string& name) {
  return test::LoadManifest(Image(name), "deep");
}

// One search over a whole image (or a range of it), searched as `fsName`.
struct DeepRun {
  DeepRun(const fs::path& image, const std::string& fsName, std::uint64_t start = 0,
          std::optional<std::uint64_t> end = std::nullopt)
      : reader(image.string()), session(reader) {
    Select(fsName, start, end);
  }
  // The whole of an image held in memory.
  DeepRun(std::shared_ptr<BlockSource> source, const std::string& fsName)
      : reader(SectorReader::ForSource(std::move(source))), session(reader) {
    Select(fsName, 0, std::nullopt);
  }
  void Select(const std::string& fsName, std::uint64_t start, std::optional<std::uint64_t> end) {
    session.partition = {.fs = FsKindOf(fsName),
                         .modeName = "Deep Search",
                         .startSector = start,
                         .endSector = end.value_or(reader.SizeSectors()),
                         .baseStartSector = start};
  }
  DeepSearchResult Run(ScanObserver* observer = nullptr, std::stop_token stop = {}) {
    return RunDeepSearch(session, {.observer = observer}, std::move(stop));
  }
  // Checks the whole tree and saves it under a fresh folder.
  fs::path SaveAll(const std::string& tag, std::vector<SaveFailure>* failures = nullptr) {
    const fs::path dest =
        saved.emplace_back(std::make_unique<test::TempDir>("deep-" + tag))->Path();
    const test::WholeTreeSave run = test::SaveWholeTree(session, dest);
    EXPECT_EQ(run.savedFiles, run.totalFiles);
    if (failures) *failures = run.failures;
    return dest;
  }
  SectorReader reader;
  SearchSession session;
  std::vector<std::unique_ptr<test::TempDir>> saved;  // the destinations of SaveAll
};

// Every live, contiguous file of a manifest volume: path → md5.
std::map<std::string, std::string> ContiguousFiles(const nlohmann::json& volume) {
  std::map<std::string, std::string> files;
  for (const auto& f : volume["files"])
    if (!f.value("deleted", false) && !f.value("fragmented", false) &&
        !f.value("overwritten", false))
      files[f["path"].get<std::string>()] = f["md5"].get<std::string>();
  return files;
}

std::map<std::string, fs::path> SavedByMd5(const fs::path& dest) {
  std::map<std::string, fs::path> saved;
  for (const auto& entry : fs::recursive_directory_iterator(dest))
    if (entry.is_regular_file()) saved.emplace(test::Md5OfFile(entry.path()), entry.path());
  return saved;
}

struct DamagedCase {
  std::string image;
  std::string fsName;
};

class DeepSearchOnDamagedImages : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DeepSearchOnDamagedImages, RebuildsTheTreeAndRecoversFilesUnderTheirPaths) {
  const DamagedCase& c = GetParam();
  const auto manifest = DeepManifest(c.image);
  ASSERT_TRUE(manifest.value("damaged", false));
  const auto& volume = manifest["volumes"][0];
  const std::string before = test::Md5OfFile(Image(c.image));

  DeepRun deep(Image(c.image), c.fsName);
  const DeepSearchResult result = deep.Run();
  ASSERT_TRUE(result.scanned) << result.message;
  ASSERT_FALSE(result.nothingRecovered);
  EXPECT_TRUE(result.endText.empty()) << result.endText;
  // "OVT_Miscellaneous" appears only when something was lost, and then under "Root".
  const FoundEntries& found = deep.session.found;
  if (found.lostFolderItem != 0) {
    EXPECT_EQ(found.tree.At(found.lostFolderItem).parent, found.tree.FirstItem());
    EXPECT_FALSE(found.tree.Children(found.lostFolderItem).empty());
  }

  const fs::path dest = deep.SaveAll(c.image);
  EXPECT_EQ(fs::exists(dest / "OVT_Miscellaneous"), found.lostFolderItem != 0);
  std::set<std::string> missing, wrong;
  for (const auto& [path, md5] : ContiguousFiles(volume)) {
    const fs::path saved = dest / fs::path(path.substr(1));
    if (!fs::exists(saved))
      missing.insert(path);
    else if (test::Md5OfFile(saved) != md5)
      wrong.insert(path);
  }
  EXPECT_TRUE(missing.empty()) << "missing: " << nlohmann::json(missing).dump();
  EXPECT_TRUE(wrong.empty()) << "wrong content: " << nlohmann::json(wrong).dump();
  for (const auto& folder : volume["folders"])
    EXPECT_TRUE(fs::is_directory(dest / fs::path(folder["path"].get<std::string>().substr(1))))
        << folder["path"];
  fs::remove_all(dest);
  EXPECT_EQ(test::Md5OfFile(Image(c.image)), before);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DeepSearchOnDamagedImages,
                         ::testing::Values(DamagedCase{"deep-fat32-noboot", "FAT32"},
                                           DamagedCase{"deep-ntfs-noboot", "NTFS"},
                                           DamagedCase{"deep-exfat-noboot", "exFAT"}),
                         [](const auto& info) { return test::TestName(info.param.image); });

// Everything a result lists: its folders and its files with what the listing says of them.
std::vector<std::string> Listing(SearchSession& session) {
  std::vector<std::string> lines;
  WalkFoundTree(
      session,
      {.folder = [&](const std::string& path, const FolderNode*) { lines.push_back(path + "/"); },
       .file =
           [&](const std::string& path, const FoundFile& f) {
             lines.push_back(Format("%s %llu %u %u %d %llu", path.c_str(),
                                    static_cast<unsigned long long>(f.size), f.date, f.time,
                                    f.deleted ? 1 : 0, static_cast<unsigned long long>(f.start)));
           }});
  return lines;
}

// While the sectors are read, what was found so far is arranged into the tree a front end shows;
// the result at the end is the one a search without those arrangements gives.
TEST(DeepSearchWhileScanning, TheTreeGrowsDuringTheScanAndTheEndResultIsUnchanged) {
  struct Watcher final : ScanObserver {
    explicit Watcher(SearchSession& s) : session(s) {}
    void Progress(std::uint64_t, std::uint64_t, std::uint64_t) override {
      std::lock_guard lock(session.foundMutex);
      largest = std::max(largest, session.found.tree.size());
    }
    SearchSession& session;
    std::size_t largest = 0;
  };
  for (const auto& [image, fsName] :
       {std::pair{"deep-fat32-noboot", "FAT32"}, std::pair{"deep-fat32-reformat", "FAT32"},
        std::pair{"deep-ntfs-noboot", "NTFS"}, std::pair{"deep-exfat-noboot", "exFAT"}}) {
    SCOPED_TRACE(image);
    DeepRun plain(Image(image), fsName);
    RunDeepSearch(plain.session, {.arrangeEvery = std::nullopt}, {});
    DeepRun arranged(Image(image), fsName);
    Watcher watcher(arranged.session);
    const DeepSearchResult result = RunDeepSearch(
        arranged.session, {.observer = &watcher, .arrangeEvery = std::chrono::milliseconds(0)}, {});
    ASSERT_TRUE(result.scanned);
    EXPECT_GT(watcher.largest, 1u) << "no folder was shown before the scan ended";
    EXPECT_EQ(Listing(arranged.session), Listing(plain.session));
    EXPECT_EQ(arranged.session.deep.fileSystems.size(), plain.session.deep.fileSystems.size());
    EXPECT_FALSE(Listing(arranged.session).empty());
  }
}

TEST(DeepSearchFat, BootSectorsGoneTheGeometryComesFromDirectoryPairsAndTheFats) {
  DeepRun deep(Image("deep-fat32-noboot"), "FAT32");
  deep.Run();
  const DeepSearchState& state = deep.session.deep;
  EXPECT_TRUE(state.bootCandidates.empty());
  ASSERT_EQ(state.fileSystems.size(), 1u);
  const DeepFileSystem& f = state.fileSystems[0];
  EXPECT_EQ(f.sector, 0u);  // found from directory pairs, not from a boot sector
  EXPECT_EQ(f.SPC, 1u);
  EXPECT_TRUE(f.Read_4_fat_0);
  EXPECT_EQ(f.firstFAT, 32u);  // the reserved sectors mkfs.vfat leaves before FAT 1
  EXPECT_EQ(f.secondFAT, f.firstFAT + f.SPF);
  EXPECT_EQ(f.Cluster0Start + 2 * f.SPC, f.secondFAT + f.SPF);
  for (const DeepDirectoryCandidate& d : state.directoryCandidates)
    EXPECT_EQ(d.fileSystem, 1u) << d.sector;
}

TEST(DeepSearchFat, ACardFormattedOverShowsBothFileSystemsAndTheOldFiles) {
  const auto manifest = DeepManifest("deep-fat32-reformat");
  const std::string before = test::Md5OfFile(Image("deep-fat32-reformat"));
  DeepRun deep(Image("deep-fat32-reformat"), "FAT32");
  ASSERT_FALSE(deep.Run().nothingRecovered);
  ASSERT_EQ(deep.session.deep.fileSystems.size(), 2u);
  EXPECT_NE(deep.session.deep.fileSystems[0].Cluster0Start,
            deep.session.deep.fileSystems[1].Cluster0Start);

  const fs::path dest = deep.SaveAll("reformat");
  // The new files keep their paths; the old root directory was formatted over, so the old
  // files are looked for by content wherever their folders were put.
  const auto& newVolume = manifest["volumes"][0];
  for (const auto& [path, md5] : ContiguousFiles(newVolume)) {
    const fs::path saved = dest / fs::path(path.substr(1));
    ASSERT_TRUE(fs::exists(saved)) << path;
    EXPECT_EQ(test::Md5OfFile(saved), md5) << path;
  }
  const auto& oldVolume = manifest["volumes"][1];
  ASSERT_TRUE(oldVolume.value("formatted_over", false));
  const auto saved = SavedByMd5(dest);
  for (const auto& [path, md5] : ContiguousFiles(oldVolume)) {
    if (fs::path(path).parent_path() == "/") continue;  // the old root directory is gone
    const auto it = saved.find(md5);
    ASSERT_NE(it, saved.end()) << "old file not recovered: " << path;
    // The old top folders were named by the old root directory; below them the names are back.
    const fs::path folder = fs::path(path).parent_path();
    const std::string tail = folder.parent_path() == "/" ? fs::path(path).filename().string()
                                                         : folder.filename().string() + "/" +
                                                               fs::path(path).filename().string();
    EXPECT_TRUE(it->second.generic_string().ends_with(tail)) << it->second;
  }
  fs::remove_all(dest);
  EXPECT_EQ(test::Md5OfFile(Image("deep-fat32-reformat")), before);
}

TEST(DeepSearchFat, ARangeWithoutBootSectorOrDirectoryIsNotPossible) {
  // The reserved sectors and the start of FAT 1: nothing a file system can be built from.
  DeepRun deep(Image("deep-fat32-noboot"), "FAT32", 1, 100);
  const DeepSearchResult result = deep.Run();
  EXPECT_TRUE(result.scanned);
  EXPECT_TRUE(result.nothingRecovered);
  EXPECT_EQ(result.endText, kDeepNothingText);
  EXPECT_TRUE(deep.session.deep.fileSystems.empty());
}

// Stops the search at the first progress report after a folder was found.
class StopOnceSomethingIsFound : public ScanObserver {
 public:
  StopOnceSomethingIsFound(std::stop_source& stop, const ScanCounters& counters)
      : stop_(stop), counters_(counters) {}
  void Progress(std::uint64_t, std::uint64_t, std::uint64_t) override {
    ++reports;
    if (counters_.foldersFound > 0) stop_.request_stop();
  }
  void Status(std::string_view text) override { texts.emplace_back(text); }
  int reports = 0;
  std::vector<std::string> texts;

 private:
  std::stop_source& stop_;
  const ScanCounters& counters_;
};

TEST(DeepSearchStop, KeepsAndAssemblesWhatWasFound) {
  for (const auto& [image, fsName] :
       {std::pair{"deep-fat32-noboot", "FAT32"}, std::pair{"deep-ntfs-noboot", "NTFS"},
        std::pair{"deep-exfat-noboot", "exFAT"}}) {
    SCOPED_TRACE(image);
    DeepRun whole(Image(image), fsName);
    whole.Run();
    DeepRun deep(Image(image), fsName);
    std::stop_source stop;
    StopOnceSomethingIsFound observer(stop, deep.session.counters);
    const DeepSearchResult result = deep.Run(&observer, stop.get_token());
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.endText, kDeepStoppedText);
    EXPECT_FALSE(result.nothingRecovered);
    EXPECT_GT(deep.session.found.folderNodes.nodes.size(), 0u);
    EXPECT_LE(deep.session.found.folderNodes.nodes.size(),
              whole.session.found.folderNodes.nodes.size());
  }
}

TEST(DeepSearchSteps, StepTextsOfBothPaths) {
  for (const auto& [image, fsName, steps] :
       {std::tuple{"deep-fat32-noboot", "FAT32", 7}, std::tuple{"deep-ntfs-noboot", "NTFS", 6},
        std::tuple{"deep-exfat-noboot", "exFAT", 7}}) {
    SCOPED_TRACE(image);
    DeepRun deep(Image(image), fsName);
    class Texts : public ScanObserver {
     public:
      void Status(std::string_view text) override { texts.emplace_back(text); }
      std::vector<std::string> texts;
    } texts;
    deep.Run(&texts);
    std::set<int> shown;
    for (const std::string& t : texts.texts)
      for (int i = 1; i <= steps; ++i)
        if (t.starts_with(Format("[ Step %d of %d ]", i, steps))) shown.insert(i);
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(steps));
  }
}

TEST(DeepSearchCli, SavesTheRebuiltTree) {
  for (const auto& [image, fsName] :
       {std::pair{"deep-fat32-noboot", "FAT32"}, std::pair{"deep-exfat-noboot", "exFAT"}}) {
    SCOPED_TRACE(image);
    const test::TempDir saved("deep-cli");
    const fs::path dest = saved.Path() / "out";
    std::string output;
    const int status = test::RunCommand(
        std::string(ORVANTA_CLI) + " deep " + test::ShellQuote(Image(image).string()) + " --fs " +
            fsName + " --json --save " + test::ShellQuote(dest.string()) + " 2>/dev/null",
        output);
    ASSERT_EQ(status, 0) << output;
    const auto json = nlohmann::json::parse(output.substr(0, output.rfind('}') + 1));
    std::set<std::string> listed;
    for (const auto& f : json["files"]) listed.insert(f["path"].get<std::string>());
    for (const auto& [path, md5] : ContiguousFiles(DeepManifest(image)["volumes"][0])) {
      EXPECT_TRUE(listed.contains(path)) << path;
      ASSERT_TRUE(fs::exists(dest / fs::path(path.substr(1)))) << path;
      EXPECT_EQ(test::Md5OfFile(dest / fs::path(path.substr(1))), md5) << path;
    }
    fs::remove_all(dest);
  }
}

TEST(DeepSearchExfat, BootRegionGoneTheGeometryComesFromTheFoldersAndTheFat) {
  const auto manifest = DeepManifest("deep-exfat-noboot");
  const auto& geometry = manifest["volumes"][0]["geometry"];
  DeepRun deep(Image("deep-exfat-noboot"), "exFAT");
  ASSERT_FALSE(deep.Run().nothingRecovered);
  ASSERT_TRUE(deep.session.deep.exfatVolume.has_value());
  const DeepExfatVolume& v = *deep.session.deep.exfatVolume;
  EXPECT_FALSE(v.fromBootSector);
  EXPECT_EQ(v.heapStart, geometry["cluster_heap_offset"].get<std::uint64_t>());
  EXPECT_EQ(v.SPC, geometry["sectors_per_cluster"].get<std::uint32_t>());
  EXPECT_EQ(v.rootCluster, geometry["root_cluster"].get<std::uint32_t>());
  EXPECT_EQ(v.firstFAT, geometry["fat_offset"].get<std::uint64_t>());
  EXPECT_GE(v.matches, 2u);
  // No folder of this volume went to the lost-folder item: the root was found.
  for (const FolderNode& node : deep.session.found.folderNodes.nodes)
    EXPECT_FALSE(ToUtf8(node.name).starts_with("DIR")) << ToUtf8(node.name);
}

std::vector<std::uint8_t> ImageBytes(const std::string& name) {
  std::ifstream in(Image(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A live exFAT entry set in the directory bytes [from, from + length) whose name begins with
// `name` (up to 15 characters): where it starts and the first cluster its stream extension names.
struct EntrySetAt {
  std::size_t at = 0;
  std::uint32_t firstCluster = 0;
  std::size_t entries = 0;  // the file entry and its secondaries
};
std::optional<EntrySetAt> FindLiveEntrySet(const std::vector<std::uint8_t>& bytes, std::size_t from,
                                           std::size_t length, std::u16string_view name) {
  for (std::size_t at = from; at + 96 <= from + length; at += 32) {
    if (bytes[at] != 0x85 || bytes[at + 32] != 0xC0 || bytes[at + 64] != 0xC1) continue;
    std::u16string found;
    for (std::size_t c = 0; c < name.size(); ++c)
      found.push_back(static_cast<char16_t>(bytes[at + 66 + 2 * c] | bytes[at + 67 + 2 * c] << 8));
    if (found == name) return EntrySetAt{at, Le32(bytes, at + 52), std::size_t{bytes[at + 1]} + 1};
  }
  return std::nullopt;
}

TEST(DeepSearchExfat, ADirectoryNoWalkReachesIsALostFolderButChanceBytesAreNot) {
  const auto manifest = DeepManifest("deep-exfat-noboot");
  const auto& geometry = manifest["volumes"][0]["geometry"];
  const std::uint64_t heap = geometry["cluster_heap_offset"], spc = geometry["sectors_per_cluster"];
  const auto clusterByte = [&](std::uint64_t cluster) {
    return static_cast<std::size_t>((heap + (cluster - 2) * spc) * kSectorSize);
  };
  std::vector<std::uint8_t> bytes = ImageBytes("deep-exfat-noboot");
  // The root's entry set of "Notes" is spoiled, so no walk reaches its directory.
  const auto set =
      FindLiveEntrySet(bytes, clusterByte(geometry["root_cluster"]), spc * kSectorSize, u"Notes");
  ASSERT_TRUE(set.has_value());
  const std::uint32_t notes = set->firstCluster;
  bytes[set->at] = 0xA0;  // no longer a file entry
  ASSERT_GE(notes, 2u);
  // Free space holding two bytes that pass the sector tests by chance: a name entry followed by
  // another, and nothing a walk could record.
  const std::size_t noise = clusterByte(geometry["cluster_count"].get<std::uint64_t>() - 10);
  bytes[noise] = bytes[noise + 32] = 0xC1;

  DeepRun deep(std::make_shared<MemoryBlockSource>(std::move(bytes)), "exFAT");
  ASSERT_FALSE(deep.Run().nothingRecovered);
  const FoundEntries& found = deep.session.found;
  ASSERT_NE(found.lostFolderItem, 0u);
  std::vector<std::string> lost;
  for (const TreeItem child : found.tree.Children(found.lostFolderItem))
    lost.push_back(ToUtf8(found.tree.At(child).text));
  EXPECT_EQ(lost, std::vector<std::string>{Format("DIR%u", notes)});
  const auto files = found.files.FilesOf(notes);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, u"todo list.txt");
}

TEST(DeepSearchNtfs, AFileWhoseRecordIsGoneIsListedFromItsFolderIndexAndNotInvented) {
  const auto manifest = DeepManifest("deep-ntfs-noboot");
  const auto& volume = manifest["volumes"][0];
  std::vector<std::uint8_t> bytes = ImageBytes("deep-ntfs-noboot");
  const auto row = [](const DeepRun& deep) -> const FileRecord* {
    for (const FileRecord& f : deep.session.found.files.rows)
      if (f.name == u"README.TXT" && f.key == kNtfsRootParent) return &f;
    return nullptr;
  };
  std::uint64_t recordSector = 0;
  {
    DeepRun whole(std::make_shared<MemoryBlockSource>(bytes), "NTFS");
    whole.Run();
    ASSERT_NE(row(whole), nullptr);
    recordSector = row(whole)->sector;
    ASSERT_NE(recordSector, 0u);
  }
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(recordSector * kSectorSize),
              2 * kSectorSize, 0);

  DeepRun deep(std::make_shared<MemoryBlockSource>(bytes), "NTFS");
  ASSERT_FALSE(deep.Run().nothingRecovered);
  const FileRecord* readme = row(deep);
  ASSERT_NE(readme, nullptr) << "the root's index still names it";
  EXPECT_EQ(readme->sector, kNoFileRecord);
  std::uint64_t size = 0;
  for (const auto& f : volume["files"])
    if (f["path"] == "/README.TXT") size = f["size"];
  EXPECT_EQ(readme->size, size);
  EXPECT_NE(readme->date, 0u);

  std::vector<SaveFailure> failures;
  const fs::path dest = deep.SaveAll("ntfs-index-only", &failures);
  EXPECT_FALSE(fs::exists(dest / "README.TXT")) << "no made-up content";
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(fs::path(failures[0].path), dest / "README.TXT");
  EXPECT_EQ(failures[0].reason, kNoFileRecordNote);
  for (const auto& [path, md5] : ContiguousFiles(volume)) {
    if (path == "/README.TXT") continue;
    ASSERT_TRUE(fs::exists(dest / fs::path(path.substr(1)))) << path;
    EXPECT_EQ(test::Md5OfFile(dest / fs::path(path.substr(1))), md5) << path;
  }
  fs::remove_all(dest);
}

// NTFS volumes read sector by sector: 2 MiB clusters (also with both boot sectors wiped, when the
// geometry comes from the MFT and its mirror), and files stored compressed. Every file whose
// record survives is listed under its path with its size and saved byte-exact.
struct NtfsVolumeCase {
  std::string image;
  bool wipeBootSectors = false;
};

class DeepSearchOnNtfsVolumes : public ::testing::TestWithParam<NtfsVolumeCase> {};

TEST_P(DeepSearchOnNtfsVolumes, ListAndSaveEveryFileByteExact) {
  const NtfsVolumeCase& c = GetParam();
  const auto manifest = test::LoadManifest(Image(c.image));
  const auto& volume = manifest["volumes"][0];
  std::vector<std::uint8_t> bytes = ImageBytes(c.image);
  if (c.wipeBootSectors)
    for (const std::uint64_t sector : {std::uint64_t{0}, volume["sectors"].get<std::uint64_t>()})
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(sector * kSectorSize), kSectorSize,
                  0);
  DeepRun deep(std::make_shared<MemoryBlockSource>(std::move(bytes)), "NTFS");
  const DeepSearchResult result = deep.Run();
  ASSERT_TRUE(result.scanned) << result.message;
  ASSERT_FALSE(result.nothingRecovered);
  std::map<std::string, std::uint64_t> sizes;  // files by path; folders too, with no size
  WalkFoundTree(
      deep.session,
      {.folder = [&](const std::string& path, const FolderNode*) { sizes[path.substr(1)]; },
       .file = [&](const std::string& path,
                   const FoundFile& f) { sizes[path.substr(1)] = f.size; }});
  std::vector<SaveFailure> failures;
  const fs::path dest = deep.SaveAll(c.image, &failures);
  EXPECT_TRUE(failures.empty()) << failures.front().path << ": " << failures.front().reason;
  std::set<std::string> missing, wrong;
  for (const auto& file : volume["files"]) {
    if (file.value("overwritten", false)) continue;
    const std::string path = file["path"];
    const auto listed =
        test::FindPath(path, [&](const std::string& p) { return sizes.contains(p); });
    const auto saved = test::FindSaved(dest, path);
    if (!listed || !saved) {
      missing.insert(path);
      continue;
    }
    EXPECT_EQ(sizes.at(*listed), file["size"].get<std::uint64_t>()) << path;
    if (test::Md5OfFile(*saved) != file["md5"].get<std::string>()) wrong.insert(path);
  }
  EXPECT_TRUE(missing.empty()) << "missing: " << nlohmann::json(missing).dump();
  EXPECT_TRUE(wrong.empty()) << "wrong content: " << nlohmann::json(wrong).dump();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DeepSearchOnNtfsVolumes,
                         ::testing::Values(NtfsVolumeCase{"ntfs-bigcluster"},
                                           NtfsVolumeCase{"ntfs-bigcluster", true},
                                           NtfsVolumeCase{"ntfs-compressed"}),
                         [](const auto& info) {
                           return test::TestName(info.param.image +
                                                 (info.param.wipeBootSectors ? "_noboot" : ""));
                         });

// exfat-hard, with its boot region (and, in the second case, its FAT) wiped in memory: a
// fragmented directory and a fragmented file follow the FAT when it is found; without it, the
// directory's other clusters come back as lost folders and the fragmented file is saved with a
// note that its content may be wrong, never silently.
std::vector<std::uint8_t> WipedExfatHard(bool wipeFat) {
  std::vector<std::uint8_t> bytes = ImageBytes("exfat-hard");
  const auto manifest = test::LoadManifest(Image("exfat-hard"));
  const auto& geometry = manifest["volumes"][0]["geometry"];
  std::fill_n(bytes.begin(), 24 * kSectorSize, 0);  // the boot region and its backup
  if (wipeFat)
    std::fill_n(bytes.begin() + geometry["fat_offset"].get<std::ptrdiff_t>() * kSectorSize,
                kSectorSize, 0);
  return bytes;
}

TEST(DeepSearchExfat, FragmentedDataFollowsTheFatOrIsReportedAsUncertain) {
  const auto manifest = test::LoadManifest(Image("exfat-hard"));
  const auto& volume = manifest["volumes"][0];
  std::map<std::string, std::string> fragmented;
  for (const auto& f : volume["files"])
    if (f.value("fragmented", false) && !f.value("deleted", false))
      fragmented[f["path"]] = f["md5"];
  ASSERT_FALSE(fragmented.empty());

  for (const bool wipeFat : {false, true}) {
    SCOPED_TRACE(wipeFat ? "no FAT" : "FAT found");
    DeepRun deep(std::make_shared<MemoryBlockSource>(WipedExfatHard(wipeFat)), "exFAT");
    ASSERT_FALSE(deep.Run().nothingRecovered);
    ASSERT_TRUE(deep.session.deep.exfatVolume.has_value());
    EXPECT_EQ(deep.session.deep.exfatVolume->firstFAT == 0, wipeFat);
    std::vector<SaveFailure> failures;
    const fs::path dest = deep.SaveAll(wipeFat ? "exfat-nofat" : "exfat-fat", &failures);
    const auto saved = SavedByMd5(dest);
    // Every live file that lies in one piece comes back, wherever its folder was put.
    for (const auto& [path, md5] : ContiguousFiles(volume))
      EXPECT_TRUE(saved.contains(md5)) << path;
    for (const auto& [path, md5] : fragmented) {
      const fs::path file = dest / fs::path(path.substr(1));
      ASSERT_TRUE(fs::exists(file)) << path;
      const bool noted = std::any_of(failures.begin(), failures.end(), [&](const SaveFailure& f) {
        return fs::path(f.path) == file && f.partial && f.reason == kUnknownChainNote;
      });
      if (wipeFat) {
        EXPECT_TRUE(noted) << path;
      } else {
        EXPECT_EQ(test::Md5OfFile(file), md5) << path;
        EXPECT_FALSE(noted) << path;
      }
    }
    if (!wipeFat) {
      EXPECT_TRUE(failures.empty()) << failures.front().path << ": " << failures.front().reason;
      // The fragmented folder was read to the end of its chain: all its live files are in it.
      for (const auto& [path, md5] : ContiguousFiles(volume))
        EXPECT_TRUE(fs::exists(dest / fs::path(path.substr(1)))) << path;
    }
    fs::remove_all(dest);
  }
}

// A deleted file whose entry says it used the FAT: its chain stays in the FAT after the delete
// and is followed while it still fits the size; once it was cleared (or taken by another file)
// the clusters are saved as consecutive ones with a note that the content may be wrong.
TEST(DeepSearchExfat, ADeletedFragmentedFileFollowsItsChainWhileItFits) {
  const auto manifest = test::LoadManifest(Image("exfat-hard"));
  const auto& volume = manifest["volumes"][0];
  const auto& geometry = volume["geometry"];
  const std::uint64_t heap = geometry["cluster_heap_offset"], spc = geometry["sectors_per_cluster"];
  const std::size_t fat = geometry["fat_offset"].get<std::size_t>() * kSectorSize;
  std::string md5;
  for (const auto& f : volume["files"])
    if (f["path"] == "/joined.bin") md5 = f["md5"];
  ASSERT_FALSE(md5.empty());

  for (const bool clearChain : {false, true}) {
    SCOPED_TRACE(clearChain ? "chain cleared" : "chain intact");
    std::vector<std::uint8_t> bytes = WipedExfatHard(false);
    const std::size_t root = static_cast<std::size_t>(
        (heap + (geometry["root_cluster"].get<std::uint64_t>() - 2) * spc) * kSectorSize);
    const auto set = FindLiveEntrySet(bytes, root, spc * kSectorSize, u"joined.bin");
    ASSERT_TRUE(set.has_value());
    for (std::size_t e = 0; e < set->entries; ++e) bytes[set->at + 32 * e] &= 0x7F;  // deleted
    ASSERT_EQ(bytes[set->at + 33] & 0x02, 0) << "the entry uses the FAT";
    std::size_t links = 0, jumps = 0;
    for (std::uint32_t c = set->firstCluster; c >= 2 && c < 0xFFFFFFF7u && links < 64; ++links) {
      const std::uint32_t next = Le32(bytes, fat + 4 * std::size_t{c});
      if (next < 0xFFFFFFF7u && next != c + 1) ++jumps;
      if (clearChain)
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(fat + 4 * std::size_t{c}), 4, 0);
      c = next;
    }
    ASSERT_GE(jumps, 1u) << "its clusters are not consecutive";

    DeepRun deep(std::make_shared<MemoryBlockSource>(std::move(bytes)), "exFAT");
    ASSERT_FALSE(deep.Run().nothingRecovered);
    ASSERT_NE(deep.session.deep.exfatVolume->firstFAT, 0u);
    std::vector<SaveFailure> failures;
    const fs::path dest =
        deep.SaveAll(clearChain ? "exfat-deleted-cleared" : "exfat-deleted-chained", &failures);
    const fs::path file = dest / "joined.bin";
    ASSERT_TRUE(fs::exists(file));
    const auto note = std::find_if(failures.begin(), failures.end(),
                                   [&](const SaveFailure& f) { return fs::path(f.path) == file; });
    if (clearChain) {
      ASSERT_NE(note, failures.end());
      EXPECT_TRUE(note->partial);
      EXPECT_EQ(note->reason, kBrokenChainNote);
      EXPECT_NE(test::Md5OfFile(file), md5)
          << "the file is fragmented: consecutive clusters are not its content";
    } else {
      EXPECT_EQ(note, failures.end()) << note->reason;
      EXPECT_EQ(test::Md5OfFile(file), md5);
    }
    fs::remove_all(dest);
  }
}

// Spoils every folder entry set of the volume's heap, so that no folder names a directory and
// the folder vote has nothing to go on.
void SpoilFolderEntrySets(std::vector<std::uint8_t>& bytes, std::size_t heapByte) {
  for (std::size_t at = heapByte; at + 96 <= bytes.size(); at += 32)
    if ((bytes[at] == 0x85 || bytes[at] == 0x05) && (bytes[at + 32] & 0x7F) == 0x40 &&
        (bytes[at + 4] & 0x10))
      bytes[at] = 0xA0;  // no longer a file entry
}

// exfat-hard placed 2048 sectors into a disk searched whole: a boot sector found by the scan
// gives where the volume starts, whether it confirms the folder vote or is all there is (the
// main boot region gone, only its backup left, no folder entry readable).
TEST(DeepSearchExfat, ABootSectorFoundByTheScanGivesTheVolumeAndItsStart) {
  const auto manifest = test::LoadManifest(Image("exfat-hard"));
  const auto& volume = manifest["volumes"][0];
  const auto& geometry = volume["geometry"];
  constexpr std::uint64_t kStart = 2048;
  const std::uint64_t heap = geometry["cluster_heap_offset"], fat = geometry["fat_offset"];
  for (const bool onlyBackup : {false, true}) {
    SCOPED_TRACE(onlyBackup ? "backup boot sector, no folder vote"
                            : "boot sector confirms the vote");
    std::vector<std::uint8_t> bytes(kStart * kSectorSize, 0);
    const std::vector<std::uint8_t> image = ImageBytes("exfat-hard");
    bytes.insert(bytes.end(), image.begin(), image.end());
    if (onlyBackup) {
      std::fill_n(bytes.begin() + kStart * kSectorSize, 12 * kSectorSize, 0);
      SpoilFolderEntrySets(bytes, static_cast<std::size_t>((kStart + heap) * kSectorSize));
    }

    DeepRun deep(std::make_shared<MemoryBlockSource>(std::move(bytes)), "exFAT");
    ASSERT_FALSE(deep.Run().nothingRecovered);
    ASSERT_TRUE(deep.session.deep.exfatVolume.has_value());
    const DeepExfatVolume& v = *deep.session.deep.exfatVolume;
    EXPECT_TRUE(v.fromBootSector);
    EXPECT_EQ(v.volumeStart, std::optional<std::uint64_t>(kStart));
    EXPECT_EQ(v.heapStart, kStart + heap);
    EXPECT_EQ(v.SPC, geometry["sectors_per_cluster"].get<std::uint32_t>());
    EXPECT_EQ(v.firstFAT, kStart + fat);
    EXPECT_EQ(v.clusterCount, geometry["cluster_count"].get<std::uint32_t>());
    EXPECT_TRUE(deep.session.deep.moreExfatVolumes.empty());
    if (!onlyBackup) {
      EXPECT_GE(v.matches, 2u);
    }

    const fs::path dest = deep.SaveAll(onlyBackup ? "exfat-backup-boot" : "exfat-boot");
    for (const auto& [path, md5] : ContiguousFiles(volume)) {
      // Without folder entries only the root's own files keep their place.
      if (onlyBackup && path.find('/', 1) != std::string::npos) continue;
      const fs::path file = dest / fs::path(path.substr(1));
      ASSERT_TRUE(fs::exists(file)) << path;
      EXPECT_EQ(test::Md5OfFile(file), md5) << path;
    }
    fs::remove_all(dest);
  }
}

// Two exFAT partitions of one disk (4 KiB and 32 KiB clusters), both boot regions zeroed: the
// second geometry comes from what the first leaves unexplained, both trees are in the one
// result (the second under a folder named by its label), and every file of both is saved
// byte-exact although the two volumes use the same cluster numbers.
TEST(DeepSearchExfat, TwoVolumesOfOneDiskAreBothRecovered) {
  const auto manifest = DeepManifest("deep-exfat-twovol");
  DeepRun deep(Image("deep-exfat-twovol"), "exFAT");
  ASSERT_FALSE(deep.Run().nothingRecovered);
  const DeepSearchState& state = deep.session.deep;
  ASSERT_TRUE(state.exfatVolume.has_value());
  ASSERT_EQ(state.moreExfatVolumes.size(), 1u);
  ASSERT_EQ(state.fileSystems.size(), 1u);
  EXPECT_EQ(state.fileSystems[0].PartType, FsKind::Exfat);
  EXPECT_EQ(state.fileSystems[0].Cluster0Start, state.moreExfatVolumes[0].heapStart);

  std::size_t expected = 0;
  std::map<std::uint64_t, std::string> prefixes;  // heap start → where the volume's tree is saved
  for (const auto& volume : manifest["volumes"]) {
    const auto& g = volume["geometry"];
    const std::uint64_t heap =
        volume["start"].get<std::uint64_t>() + g["cluster_heap_offset"].get<std::uint64_t>();
    const DeepExfatVolume& found =
        heap == state.exfatVolume->heapStart ? *state.exfatVolume : state.moreExfatVolumes[0];
    EXPECT_EQ(found.heapStart, heap);
    EXPECT_EQ(found.SPC, g["sectors_per_cluster"].get<std::uint32_t>());
    EXPECT_EQ(found.rootCluster, g["root_cluster"].get<std::uint32_t>());
    EXPECT_EQ(found.firstFAT,
              volume["start"].get<std::uint64_t>() + g["fat_offset"].get<std::uint64_t>());
    // A volume reaches at least to its end and never into the other's heap (without boot
    // sectors the next volume's FAT is what marks its start).
    const std::uint64_t end = found.heapStart + std::uint64_t{found.clusterCount} * found.SPC;
    EXPECT_GE(end, volume["start"].get<std::uint64_t>() + volume["sectors"].get<std::uint64_t>());
    const DeepExfatVolume& other =
        &found == &*state.exfatVolume ? state.moreExfatVolumes[0] : *state.exfatVolume;
    if (other.heapStart > found.heapStart) {
      EXPECT_LT(end, other.heapStart);
    }
    prefixes[heap] =
        heap == state.exfatVolume->heapStart ? "" : "/" + volume["label"].get<std::string>();
    expected += ContiguousFiles(volume).size();
  }

  const fs::path dest = deep.SaveAll("exfat-twovol");
  std::size_t saved = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dest))
    saved += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(saved, expected);
  for (const auto& volume : manifest["volumes"]) {
    const std::uint64_t heap = volume["start"].get<std::uint64_t>() +
                               volume["geometry"]["cluster_heap_offset"].get<std::uint64_t>();
    const std::string& prefix = prefixes[heap];
    for (const auto& [path, md5] : ContiguousFiles(volume)) {
      const fs::path file = dest / fs::path((prefix + path).substr(1));
      ASSERT_TRUE(fs::exists(file)) << prefix + path;
      EXPECT_EQ(test::Md5OfFile(file), md5) << prefix + path;
    }
    for (const auto& folder : volume["folders"])
      EXPECT_TRUE(
          fs::is_directory(dest / fs::path((prefix + folder["path"].get<std::string>()).substr(1))))
          << prefix + folder["path"].get<std::string>();
  }
  fs::remove_all(dest);
}

}  // namespace
}  // namespace orvanta

namespace orvanta {
namespace {

// The node and tree item of the folder at `path` ("/Music/Album One").
std::optional<std::size_t> NodeAt(const SearchSession& session, const std::string& path) {
  const auto& nodes = session.found.folderNodes.nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].treeItem != 0 && "/" + TreePath(session.found.tree, nodes[i].treeItem) == path)
      return i;
  return std::nullopt;
}

TEST(RefreshSubfolderNames, SubFoldersTakeTheNamesOfTheirEntriesOnce) {
  DeepRun deep(Image("deep-fat32-noboot"), "FAT32");
  deep.Run();
  SearchSession& session = deep.session;
  const auto music = NodeAt(session, "/Music");
  const auto album = NodeAt(session, "/Music/Album One");
  ASSERT_TRUE(music && album);
  auto& nodes = session.found.folderNodes.nodes;
  // A sub-folder found from its directory start alone carries the scan's name.
  const TreeItem albumItem = nodes[*album].treeItem;
  nodes[*album].name = u"DIR_" + FromUtf8(std::to_string(nodes[*album].self));
  session.found.tree.At(albumItem).text = nodes[*album].name;

  EXPECT_EQ(RefreshSubfolderNames(session, *music), std::vector<TreeItem>{albumItem});
  EXPECT_EQ(nodes[*album].name, u"Album One");  // the long name of the entry
  EXPECT_EQ(session.found.tree.At(albumItem).text, u"Album One");
  EXPECT_EQ(nodes[*album].deleted, 0u);

  // Once per folder; a folder without sub-folders and the lost-folder item are left alone.
  nodes[*album].name = session.found.tree.At(albumItem).text = u"DIR_1";
  EXPECT_TRUE(RefreshSubfolderNames(session, *music).empty());
  EXPECT_EQ(nodes[*album].name, u"DIR_1");
  EXPECT_TRUE(RefreshSubfolderNames(session, *album).empty());
  EXPECT_FALSE(nodes[*album].namesRefreshed);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].self == kLostFolderSelf) {
      EXPECT_TRUE(RefreshSubfolderNames(session, i).empty());
    }
  }
  EXPECT_TRUE(RefreshSubfolderNames(session, nodes.size()).empty());
}

}  // namespace
}  // namespace orvanta
