#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>

#include "NtfsTestRecords.h"
#include "TestSupport.h"
#include "fs/NtfsMft.h"
#include "scan/FoundEntries.h"

namespace orvanta {
namespace {

using test::AttributeListEntry;
using test::FileNameValue;
using test::NtfsRecordBuilder;
using test::StandardInformationValue;

// A small NTFS volume in memory with 1 KiB clusters (SPC 2) and a fragmented MFT of 16 records:
// records 0-7 at cluster 32, records 8-15 at cluster 100.
constexpr std::uint64_t kImageSectors = 400;
constexpr std::uint64_t kMftSector = 64;
constexpr std::uint64_t kMirrorSector = 300;
const std::int64_t kDocsTime = 1592224496;    // 2020-06-15 12:34:56 UTC
const std::int64_t kResumeTime = 1700000000;  // 2023-11-14 22:13:20 UTC
const std::u16string kResume = u"r\u00e9sum\u00e9 \u65e5\u672c.txt";

std::uint64_t SectorOfRecord(std::uint64_t n) {
  return n < 8 ? kMftSector + 2 * n : 200 + 2 * (n - 8);
}

struct VolumeOptions {
  bool mftViaAttributeList = false;  // the MFT's second extent is named by record 0's list
  bool damageRecord0 = false;        // only the mirror's copy of record 0 is readable
  std::uint64_t mirrorDataSize = 4096;
  bool hugeSecondRun = false;  // the MFT's second run claims 2^40 clusters (its size stays)
};

class TestVolume {
 public:
  explicit TestVolume(const VolumeOptions& options = {}) : image_(kImageSectors) {
    // Record 0: $MFT.
    {
      NtfsRecordBuilder b;
      b.Resident(kNtfsAttrStandardInformation, StandardInformationValue(1));
      b.Resident(kNtfsAttrFileName, FileNameValue(u"$MFT", 5, kNtfsNameWin32AndDos));
      if (options.mftViaAttributeList) {
        std::vector<std::uint8_t> list;
        AttributeListEntry(list, kNtfsAttrStandardInformation, 0, 0);
        AttributeListEntry(list, kNtfsAttrFileName, 0, 0);
        AttributeListEntry(list, kNtfsAttrData, 0, 0);
        AttributeListEntry(list, kNtfsAttrData, 8, 2);
        b.Resident(kNtfsAttrAttributeList, list);
        b.NonResident(kNtfsAttrData, {0x11, 0x08, 0x20}, 0, 7, 16 * 1024);
      } else if (options.hugeSecondRun) {
        b.NonResident(kNtfsAttrData, {0x11, 0x08, 0x20, 0x16, 0, 0, 0, 0, 0, 1, 0x44}, 0, 15,
                      16 * 1024);
      } else {
        b.NonResident(kNtfsAttrData, {0x11, 0x08, 0x20, 0x11, 0x08, 0x44}, 0, 15, 16 * 1024);
      }
      Put(0, b.Finish());
      if (options.damageRecord0) {
        PutRecordAt(kMirrorSector, b.Finish());
        image_.PutText(SectorOfRecord(0), 0, "BAAD");
      }
    }
    // Record 1: $MFTMirr.
    {
      NtfsRecordBuilder b;
      b.Resident(kNtfsAttrFileName, FileNameValue(u"$MFTMirr", 5, kNtfsNameWin32AndDos));
      b.NonResident(kNtfsAttrData, {0x21, 0x04, 0x96, 0x00}, 0, 3, options.mirrorDataSize);
      Put(1, b.Finish());
    }
    // Record 2: the MFT's extension record holding its second extent.
    if (options.mftViaAttributeList) {
      NtfsRecordBuilder b;
      b.Base(0);
      b.NonResident(kNtfsAttrData, {0x11, 0x08, 0x64}, 8, 15, 0);
      Put(2, b.Finish());
    }
    // Record 5: the root directory.
    {
      NtfsRecordBuilder b(kNtfsRecordInUse | kNtfsRecordDirectory);
      b.Resident(kNtfsAttrFileName, FileNameValue(u".", 5, kNtfsNameWin32AndDos));
      Put(5, b.Finish());
    }
    // Record 8: folder "Docs" under the root (in the MFT's second extent).
    {
      NtfsRecordBuilder b(kNtfsRecordInUse | kNtfsRecordDirectory);
      b.Resident(kNtfsAttrStandardInformation,
                 StandardInformationValue(test::NtfsTimeOfUnix(kDocsTime), 0x10));
      b.Resident(kNtfsAttrFileName, FileNameValue(u"Docs", 5, kNtfsNameWin32));
      Put(8, b.Finish());
    }
    // Record 9: a deleted folder "Old" inside Docs, with a POSIX name.
    {
      NtfsRecordBuilder b(kNtfsRecordDirectory);
      b.Resident(kNtfsAttrFileName, FileNameValue(u"Old", 8, kNtfsNamePosix));
      Put(9, b.Finish());
    }
    // Record 10: a file with its DOS name before its long name, resident data.
    {
      NtfsRecordBuilder b(kNtfsRecordInUse);
      b.Resident(kNtfsAttrStandardInformation,
                 StandardInformationValue(test::NtfsTimeOfUnix(kResumeTime)));
      b.Resident(kNtfsAttrFileName, FileNameValue(u"RSUM~1.TXT", 8, kNtfsNameDos, 111));
      b.Resident(kNtfsAttrFileName, FileNameValue(kResume, 8, kNtfsNameWin32, 222, 0, 99));
      b.Resident(kNtfsAttrData, {'h', 'e', 'l', 'l', 'o'});
      Put(10, b.Finish());
    }
    // Record 11: a deleted file with only a POSIX name.
    {
      NtfsRecordBuilder b(0);
      b.Resident(kNtfsAttrFileName, FileNameValue(u"ghost.bin", 9, kNtfsNamePosix));
      b.NonResident(kNtfsAttrData, {0x11, 0x03, 0x70}, 0, 2, 3000);
      Put(11, b.Finish());
    }
    // Records 12 and 13: a file whose long name and data live in an extension record named by
    // its attribute list; the base record has only the DOS name.
    {
      NtfsRecordBuilder b(kNtfsRecordInUse);
      b.Resident(kNtfsAttrStandardInformation, StandardInformationValue(2));
      b.Resident(kNtfsAttrFileName, FileNameValue(u"LONGNA~1.DAT", 8, kNtfsNameDos));
      std::vector<std::uint8_t> list;
      AttributeListEntry(list, kNtfsAttrStandardInformation, 0, 12);
      AttributeListEntry(list, kNtfsAttrFileName, 0, 12);
      AttributeListEntry(list, kNtfsAttrFileName, 0, 13);
      AttributeListEntry(list, kNtfsAttrData, 0, 13);
      b.Resident(kNtfsAttrAttributeList, list);
      Put(12, b.Finish());
      NtfsRecordBuilder e(kNtfsRecordInUse);
      e.Base(12);
      e.Resident(kNtfsAttrFileName,
                 FileNameValue(u"long name in extension.dat", 8, kNtfsNameWin32));
      e.NonResident(kNtfsAttrData, {0x11, 0x05, 0x78}, 0, 4, 5000);
      Put(13, e.Finish());
    }
    // Record 14: a file whose second sector was torn (sequence number missing).
    {
      NtfsRecordBuilder b(kNtfsRecordInUse);
      b.Resident(kNtfsAttrFileName, FileNameValue(u"torn.txt", 5, kNtfsNameWin32));
      auto bytes = b.Finish();
      bytes[1022] = 0x77;
      Put(14, bytes);
    }
    // Record 15: not a file record.
    image_.PutText(SectorOfRecord(15), 0, "BAAD");

    params_.SPC = 2;
    params_.Cluster0Start = 0;
    params_.mftStart = kMftSector;
    params_.mftMirrStart = kMirrorSector;
    params_.mftSize = 2;
  }

  void Put(std::uint64_t record, const std::vector<std::uint8_t>& bytes) {
    PutRecordAt(SectorOfRecord(record), bytes);
  }
  void PutRecordAt(std::uint64_t sector, const std::vector<std::uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), image_.At(sector));
  }
  test::ImageBuilder& Image() { return image_; }
  VolumeState Volume() const {
    VolumeState v;
    v.params = params_;
    v.saved.params = params_;
    v.saved.fs = FsKind::Ntfs;
    return v;
  }

 private:
  test::ImageBuilder image_;
  VolumeParams params_;
};

const FileRecord* FileNamed(const FoundEntries& found, std::u16string_view name) {
  for (const auto& f : found.files.rows)
    if (f.name == name) return &f;
  return nullptr;
}
const EntryRecord* FolderNamed(const FoundEntries& found, std::u16string_view name) {
  for (const auto& d : found.directories.rows)
    if (d.name == name) return &d;
  return nullptr;
}

// A run list that claims far more clusters than the MFT's data size would read on past the MFT,
// through the mirror's copies of the first records: those are no records of this MFT.
TEST(NtfsMft, RunsClaimingMoreThanTheMftsSizeAreCutAtIt) {
  TestVolume volume({.hugeSecondRun = true});
  // The mirror holds copies of records 0 to 3.
  std::vector<std::uint8_t> copies(volume.Image().At(kMftSector),
                                   volume.Image().At(kMftSector + 8));
  volume.PutRecordAt(kMirrorSector, copies);
  auto reader = volume.Image().Reader();
  MftRunList list;
  ASSERT_TRUE(ReadMftRunList(reader, volume.Volume().params, list));
  EXPECT_EQ(list.RecordCount(), 16u);
  VolumeState state = volume.Volume();
  FoundEntries found;
  FoundEntriesSink sink(found);
  ScanMft(reader, state, sink);
  const auto named = [&](std::u16string_view name) {
    return std::count_if(found.files.rows.begin(), found.files.rows.end(),
                         [&](const FileRecord& f) { return f.name == name; });
  };
  EXPECT_EQ(named(u"$MFT"), 1);
  EXPECT_EQ(named(u"$MFTMirr"), 1);
}

class NtfsMftLayouts : public ::testing::TestWithParam<bool> {};

TEST_P(NtfsMftLayouts, FragmentedMftIsReadWithContinuousRecordNumbers) {
  TestVolume volume({.mftViaAttributeList = GetParam()});
  auto reader = volume.Image().Reader();
  MftRunList list;
  ASSERT_TRUE(ReadMftRunList(reader, volume.Volume().params, list));
  EXPECT_EQ(list.runs, (std::vector<MftRun>{{64, 16, false}, {200, 16, false}}));
  EXPECT_EQ(list.RecordCount(), 16u);
  EXPECT_EQ(RecordSector(list, 0), 64u);
  EXPECT_EQ(RecordSector(list, 7), 78u);
  EXPECT_EQ(RecordSector(list, 8), 200u);
  EXPECT_EQ(RecordSector(list, 15), 214u);
  EXPECT_FALSE(RecordSector(list, 16));
  EXPECT_FALSE(RecordSector(list, UINT64_MAX));
}

TEST_P(NtfsMftLayouts, ScanFindsFoldersAndFilesLiveAndDeleted) {
  test::ScopedTimeZone utc("UTC0");
  TestVolume volume({.mftViaAttributeList = GetParam()});
  auto reader = volume.Image().Reader();
  VolumeState state = volume.Volume();
  FoundEntries found;
  ScanCounters counters;
  FoundEntriesSink sink(found);
  const MftScanResult result = ScanMft(reader, state, sink, {.counters = &counters});
  found.files.SortByKey();  // as the search does with what the reader hands over
  ASSERT_TRUE(result.runListRead);
  EXPECT_FALSE(result.stopped);
  EXPECT_EQ(result.totalSectors, 32u);
  EXPECT_GE(result.badFixups, 1u);

  // Folders: the root's "." is left out; "OVT_Miscellaneous" waits until something is lost.
  ASSERT_EQ(found.directories.size(), 2u);
  const EntryRecord* docs = FolderNamed(found, u"Docs");
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->self, 8u);
  EXPECT_EQ(docs->parent, 5u);
  EXPECT_EQ(docs->sector, 200u);
  EXPECT_FALSE(docs->deleted);
  EXPECT_EQ(docs->date, (40u << 9) | (6u << 5) | 15u);
  EXPECT_EQ(docs->time, (12u << 11) | (34u << 5) | 28u);
  const EntryRecord* old = FolderNamed(found, u"Old");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->parent, 8u);
  EXPECT_TRUE(old->deleted);
  EXPECT_EQ(counters.foldersFound.load(), 3u);  // the root counts, as every directory record
  EXPECT_EQ(found.lostFolderItem, 0u);

  // Files, sorted by parent.
  std::vector<std::u16string> names;
  for (const auto& f : found.files.rows) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"$MFT", u"$MFTMirr", u"torn.txt", kResume,
                                                u"long name in extension.dat", u"ghost.bin"}));
  EXPECT_EQ(counters.filesFound.load(), 6u);

  const FileRecord* resume = FileNamed(found, kResume);
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->key, 8u);
  EXPECT_EQ(resume->sector, 204u);
  EXPECT_EQ(resume->mftRecord, 10u);
  EXPECT_EQ(resume->size, 5u);        // the data, not the size noted in the name
  EXPECT_EQ(resume->ntfsTime, 222u);  // creation time of the long name
  EXPECT_EQ(resume->date, (43u << 9) | (11u << 5) | 14u);
  EXPECT_EQ(resume->time, (22u << 11) | (13u << 5) | 10u);
  EXPECT_FALSE(resume->deleted);

  const FileRecord* ghost = FileNamed(found, u"ghost.bin");
  ASSERT_TRUE(ghost);
  EXPECT_TRUE(ghost->deleted);
  EXPECT_EQ(ghost->key, 9u);
  EXPECT_EQ(ghost->size, 3000u);

  const FileRecord* extended = FileNamed(found, u"long name in extension.dat");
  ASSERT_TRUE(extended);
  EXPECT_EQ(extended->mftRecord, 12u);  // the base record, never the extension
  EXPECT_EQ(extended->size, 5000u);
  EXPECT_EQ(extended->key, 8u);
  EXPECT_FALSE(FileNamed(found, u"LONGNA~1.DAT"));
}

INSTANTIATE_TEST_SUITE_P(MftExtents, NtfsMftLayouts, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "ViaAttributeList" : "InRecordZero";
                         });

TEST(NtfsMft, RecordZeroFromTheMirrorWhenTheMftCopyIsDamaged) {
  TestVolume volume({.damageRecord0 = true});
  auto reader = volume.Image().Reader();
  MftRunList list;
  ASSERT_TRUE(ReadMftRunList(reader, volume.Volume().params, list));
  EXPECT_EQ(list.RecordCount(), 16u);
  VolumeState state = volume.Volume();
  state.params.mftStart = 0;  // not verified by the geometry step
  ASSERT_TRUE(ReadMftRunList(reader, state.params, list));
  state.params.mftMirrStart = 0;
  EXPECT_FALSE(ReadMftRunList(reader, state.params, list));
}

TEST(NtfsMft, MirrorSizeCorrectsTheClusterSize) {
  TestVolume volume({.mirrorDataSize = 16384});  // four records in one 16 KiB cluster
  auto reader = volume.Image().Reader();
  VolumeState state = volume.Volume();
  FoundEntries found;
  FoundEntriesSink sink(found);
  ScanMft(reader, state, sink);
  EXPECT_EQ(state.params.SPC, 32u);
  EXPECT_EQ(state.saved.params.SPC, 32u);
  EXPECT_EQ(found.files.size(), 6u);  // the walk itself keeps the run list it started with
}

TEST(NtfsMft, UnreadableSectorsSkipOnlyTheirRecords) {
  TestVolume volume;
  auto faulty = std::make_shared<FaultInjectingSource>(volume.Image().Source());
  faulty->FailSector(SectorOfRecord(10) + 1);
  auto reader = SectorReader::ForSource(faulty);
  VolumeState state = volume.Volume();
  FoundEntries found;
  FoundEntriesSink sink(found);
  const auto result = ScanMft(reader, state, sink);
  EXPECT_FALSE(FileNamed(found, kResume));
  EXPECT_TRUE(FileNamed(found, u"ghost.bin"));  // after the failed record, in the same block
  EXPECT_TRUE(FolderNamed(found, u"Docs"));     // before it
  EXPECT_EQ(found.files.size(), 5u);
  EXPECT_GE(result.recordsSkipped, 1u);
}

TEST(NtfsMft, StopsWhenAsked) {
  TestVolume volume;
  auto reader = volume.Image().Reader();
  VolumeState state = volume.Volume();
  FoundEntries found;
  std::stop_source stop;
  stop.request_stop();
  FoundEntriesSink sink(found);
  const auto result = ScanMft(reader, state, sink, {.stop = stop.get_token()});
  EXPECT_TRUE(result.stopped);
  EXPECT_TRUE(found.files.empty());
  EXPECT_TRUE(found.directories.empty());
}

TEST(NtfsMft, ReportsTheTotalAndProgressOverTheMftSectors) {
  struct Recorder : ScanObserver {
    std::vector<std::string> status;
    std::vector<std::uint64_t> positions;
    std::uint64_t last = 0;
    void Status(std::string_view text) override { status.emplace_back(text); }
    void Progress(std::uint64_t current, std::uint64_t, std::uint64_t end) override {
      positions.push_back(current);
      last = end;
    }
  } recorder;
  TestVolume volume;
  auto reader = volume.Image().Reader();
  VolumeState state = volume.Volume();
  FoundEntries found;
  FoundEntriesSink sink(found);
  ScanMft(reader, state, sink, {.observer = &recorder, .progressEvery = 4});
  EXPECT_EQ(recorder.status, std::vector<std::string>{"sectors  of  total 32"});
  EXPECT_EQ(recorder.last, 32u);
  EXPECT_EQ(recorder.positions, (std::vector<std::uint64_t>{0, 0, 8, 16, 24, 32}));
}

TEST(NtfsMft, RecordAcrossTwoRunsIsJoined) {
  // 512-byte clusters: a 1 KiB record may begin at the last sector of one extent.
  test::ImageBuilder image(300);
  NtfsRecordBuilder b;
  b.Resident(kNtfsAttrFileName, FileNameValue(u"split.txt", 5, kNtfsNameWin32));
  b.Bytes()[700] = 0x42;  // in the second half
  const auto bytes = b.Finish();
  std::copy(bytes.begin(), bytes.begin() + 512, image.At(68));
  std::copy(bytes.begin() + 512, bytes.end(), image.At(200));
  auto reader = image.Reader();
  MftRunList list;
  list.recordSectors = 2;
  list.Add({64, 5, false});
  list.Add({200, 11, false});
  std::vector<std::uint8_t> record;
  FixupResult fixups = FixupResult::Invalid;
  ASSERT_TRUE(ReadMftRecord(reader, list, 2, record, &fixups));
  EXPECT_EQ(fixups, FixupResult::Applied);
  EXPECT_EQ(record[700], 0x42);
  const auto name = FindFileName(ByteSpan(record), kNtfsNameWin32);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->name, u"split.txt");
  EXPECT_FALSE(FindFileName(ByteSpan(record), kNtfsNameDos));
}

TEST(NtfsMft, FindFileNameReadsTheRecordAtASector) {
  TestVolume volume;
  auto reader = volume.Image().Reader();
  const auto dos = FindFileName(reader, SectorOfRecord(10), kNtfsNameDos);
  ASSERT_TRUE(dos);
  EXPECT_EQ(dos->name, u"RSUM~1.TXT");
  EXPECT_EQ(dos->parent, 8u);
  EXPECT_EQ(dos->creationTime, 111u);
  EXPECT_FALSE(FindFileName(reader, SectorOfRecord(10), kNtfsNamePosix));
  EXPECT_FALSE(FindFileName(reader, SectorOfRecord(15), kNtfsNameWin32));
  EXPECT_FALSE(FindFileName(reader, 5000, kNtfsNameWin32));  // past the medium
}

// A run list claiming far more clusters than the medium has must not make the walk longer than
// the medium, and damaged records in the MFT must not stop it.
TEST(NtfsMft, HostileMftStaysBoundedByTheMedium) {
  TestVolume volume;
  NtfsRecordBuilder b;
  b.Resident(kNtfsAttrFileName, FileNameValue(u"$MFT", 5, kNtfsNameWin32AndDos));
  // 2^32 clusters at cluster 32, then a run far beyond the medium.
  b.NonResident(kNtfsAttrData, {0x15, 0, 0, 0, 0, 0x01, 0x20, 0x41, 0x04, 0, 0, 0, 0x10}, 0, 15,
                16 * 1024);
  volume.Put(0, b.Finish());
  auto reader = volume.Image().Reader();
  MftRunList list;
  ASSERT_TRUE(ReadMftRunList(reader, volume.Volume().params, list));
  EXPECT_LE(list.TotalSectors(), kImageSectors);

  std::mt19937 random(7);
  auto& bytes = volume.Image().Bytes();
  for (std::uint64_t record = 1; record < 16; ++record)
    for (int i = 0; i < 30; ++i)
      bytes[SectorOfRecord(record) * 512 + 8 + random() % 1000] =
          static_cast<std::uint8_t>(random());
  auto damaged = volume.Image().Reader();
  VolumeState state = volume.Volume();
  FoundEntries found;
  FoundEntriesSink sink(found);
  const auto result = ScanMft(damaged, state, sink);
  EXPECT_TRUE(result.runListRead);
  EXPECT_LE(result.recordsRead + result.recordsSkipped, kImageSectors / 2);
}

}  // namespace
}  // namespace orvanta
