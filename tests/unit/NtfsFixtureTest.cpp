// The MFT walk over the NTFS volumes of the fixture images (made with mkntfs and ntfs-3g):
// every folder and file of each manifest, live and deleted, with its name, size, date and time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>

#include "TestSupport.h"
#include "base/Text.h"
#include "fs/NtfsMft.h"
#include "scan/FoundEntries.h"

namespace orvanta {
namespace {

// "YYYY-MM-DDTHH:MM:SS" of a FAT packed date and time (seconds in 2-second steps).
std::string IsoOf(std::uint64_t date, std::uint64_t time) {
  return Format("%04u-%02u-%02uT%02u:%02u:%02u", static_cast<unsigned>(1980 + (date >> 9)),
                static_cast<unsigned>((date >> 5) & 15), static_cast<unsigned>(date & 31),
                static_cast<unsigned>(time >> 11), static_cast<unsigned>((time >> 5) & 63),
                static_cast<unsigned>((time & 31) * 2));
}

// The manifest's time rounded down to the 2-second steps of a FAT time.
std::string FatRounded(std::string iso) {
  const int seconds = std::stoi(iso.substr(17, 2));
  return iso.substr(0, 17) + Format("%02d", seconds - seconds % 2);
}

struct ScanOfVolume {
  FoundEntries found;
  std::map<std::string, const EntryRecord*> folders;  // by path
  std::map<std::string, std::vector<const FileRecord*>> files;
};

// Paths from the parent numbers: the root is record 5; a chain that does not reach it (its
// folder record was reused) gives no path.
std::optional<std::string> PathOf(
    const std::unordered_map<std::uint64_t, const EntryRecord*>& bySelf, std::uint64_t folder) {
  std::string path;
  for (int depth = 0; depth < 64; ++depth) {
    if (folder == kNtfsRootParent) return path;
    const auto it = bySelf.find(folder);
    if (it == bySelf.end()) return std::nullopt;
    path = "/" + ToUtf8(it->second->name) + path;
    folder = it->second->parent;
  }
  return std::nullopt;
}

void Scan(const std::filesystem::path& image, const nlohmann::json& volume, ScanOfVolume& scan) {
  SectorReader reader(image.string());
  const std::uint64_t start = volume["start"];
  const std::uint64_t sectors = volume["sectors"];
  CurrentPartition partition{
      .fs = FsKind::Ntfs, .startSector = start, .endSector = start + sectors - 1};
  VolumeState state;
  ASSERT_TRUE(ComputeVolumeParams(reader, partition, state, {}));
  ScanCounters counters;
  FoundEntriesSink sink(scan.found);
  const MftScanResult result = ScanMft(reader, state, sink, {.counters = &counters});
  ASSERT_TRUE(result.runListRead);
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(counters.filesFound.load(), scan.found.files.size());

  std::unordered_map<std::uint64_t, const EntryRecord*> bySelf;
  for (const auto& d : scan.found.directories.rows) bySelf.emplace(d.self, &d);
  for (const auto& d : scan.found.directories.rows)
    if (auto path = PathOf(bySelf, d.self)) scan.folders.emplace(*path, &d);
  for (const auto& f : scan.found.files.rows)
    if (auto folder = PathOf(bySelf, f.key))
      scan.files[*folder + "/" + ToUtf8(f.name)].push_back(&f);
}

TEST(NtfsFixtures, ScanFindsEveryFolderAndFileOfTheManifest) {
  test::ScopedTimeZone utc("UTC0");  // the manifests give UTC times; local time is then the same
  int volumesChecked = 0;
  for (const auto& image : test::FixtureImages()) {
    const auto manifest = test::LoadManifest(image);
    for (const auto& volume : manifest["volumes"]) {
      if (volume["fs"] != "NTFS") continue;
      SCOPED_TRACE(image.filename().string() + " volume at " +
                   std::to_string(volume["start"].get<std::uint64_t>()));
      ScanOfVolume scan;
      Scan(image, volume, scan);
      ++volumesChecked;

      for (const auto& folder : volume["folders"]) {
        const std::string path = folder["path"];
        SCOPED_TRACE(path);
        const auto it = scan.folders.find(path);
        ASSERT_NE(it, scan.folders.end()) << "folder not found";
        EXPECT_EQ(it->second->deleted, folder["deleted"].get<bool>());
      }
      int deletedFound = 0;
      for (const auto& file : volume["files"]) {
        const std::string path = file["path"];
        SCOPED_TRACE(path);
        const bool deleted = file["deleted"];
        const auto it = scan.files.find(path);
        if (deleted && file.value("overwritten", false)) continue;  // its record may be reused
        ASSERT_NE(it, scan.files.end()) << "file not found";
        // A deleted file and a later live file may share a path; pick the matching one.
        const FileRecord* record = nullptr;
        for (const FileRecord* candidate : it->second)
          if (candidate->deleted == deleted) record = candidate;
        ASSERT_NE(record, nullptr) << "no record with deleted = " << deleted;
        EXPECT_EQ(record->size, file["size"].get<std::uint64_t>());
        EXPECT_EQ(IsoOf(record->date, record->time), FatRounded(file["mtime"]));
        EXPECT_NE(record->sector, 0u);
        deletedFound += deleted;
      }
      EXPECT_GT(deletedFound, 0);
    }
  }
  EXPECT_GE(volumesChecked, 3) << "the NTFS fixture images are missing";
}

// The hard image exists to exercise the MFT's own fragmentation and a file whose run list
// spills into extension records: make sure the walk really met both.
TEST(NtfsFixtures, HardImageHasAFragmentedMftAndAnAttributeList) {
  for (const auto& image : test::FixtureImages()) {
    if (image.filename() != "ntfs-hard.img") continue;
    SectorReader reader(image.string());
    CurrentPartition partition{.fs = FsKind::Ntfs, .startSector = 0, .endSector = 131071};
    VolumeState state;
    ASSERT_TRUE(ComputeVolumeParams(reader, partition, state, {}));
    MftRunList list;
    ASSERT_TRUE(ReadMftRunList(reader, state.params, list));
    EXPECT_GE(
        std::count_if(list.runs.begin(), list.runs.end(), [](const MftRun& r) { return !r.hole; }),
        2);

    FoundEntries found;
    FoundEntriesSink sink(found);
    ScanMft(reader, state, sink);
    const auto it = std::find_if(found.files.rows.begin(), found.files.rows.end(),
                                 [](const FileRecord& f) { return f.name == u"fragmented.bin"; });
    ASSERT_NE(it, found.files.rows.end());
    std::vector<std::uint8_t> record;
    ASSERT_TRUE(ReadMftRecord(reader, list, it->mftRecord, record));
    const auto attributes = ListAttributes(record);
    EXPECT_TRUE(std::any_of(attributes.begin(), attributes.end(), [](const NtfsAttribute& a) {
      return a.type == kNtfsAttrAttributeList;
    }));
    return;
  }
  FAIL() << "ntfs-hard.img is missing";
}

// A record whose update-sequence array is damaged in every way must not stop the walk or make
// it read outside its buffer: the volume's other records are still found.
TEST(NtfsFixtures, DamagedFixupsInARealMftEndCleanly) {
  for (const auto& image : test::FixtureImages()) {
    if (image.filename() != "ntfs-hard.img") continue;
    const auto manifest = test::LoadManifest(image);
    const auto& volume = manifest["volumes"][0];
    std::ifstream in(image, std::ios::binary);
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(image));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(in);
    auto source = std::make_shared<MemoryBlockSource>(bytes);
    SectorReader probe = SectorReader::ForSource(source);
    CurrentPartition partition{.fs = FsKind::Ntfs,
                               .startSector = volume["start"],
                               .endSector = volume["start"].get<std::uint64_t>() +
                                            volume["sectors"].get<std::uint64_t>() - 1};
    VolumeState state;
    ASSERT_TRUE(ComputeVolumeParams(probe, partition, state, {}));
    MftRunList list;
    ASSERT_TRUE(ReadMftRunList(probe, state.params, list));

    // Damage records 30 to 129 (user files) in rotating ways.
    const std::uint16_t hostile[][2] = {{0xFFFF, 3}, {48, 0xFFFF}, {48, 0}, {1022, 2}, {2, 3}};
    for (std::uint64_t n = 30; n < 130; ++n) {
      const auto sector = RecordSector(list, n);
      ASSERT_TRUE(sector);
      const std::size_t at = static_cast<std::size_t>(*sector) * kSectorSize;
      const auto& h = hostile[n % 5];
      bytes[at + 4] = static_cast<std::uint8_t>(h[0]);
      bytes[at + 5] = static_cast<std::uint8_t>(h[0] >> 8);
      bytes[at + 6] = static_cast<std::uint8_t>(h[1]);
      bytes[at + 7] = static_cast<std::uint8_t>(h[1] >> 8);
    }
    SectorReader reader = SectorReader::ForSource(std::make_shared<MemoryBlockSource>(bytes));
    FoundEntries found;
    FoundEntriesSink sink(found);
    const auto result = ScanMft(reader, state, sink);
    EXPECT_FALSE(result.stopped);
    EXPECT_GE(result.badFixups, 100u);
    // Records far beyond the damaged ones are still read.
    EXPECT_GT(found.files.size(), 3000u);
    return;
  }
  FAIL() << "ntfs-hard.img is missing";
}

}  // namespace
}  // namespace orvanta
