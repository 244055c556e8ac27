/*
 * Checks how FAT directory slots are decoded and judged, how folders are listed and when a sector
 * passes as a directory continuation. DirWriter lays out short entries, with their long-name parts
 * before them, in consecutive 32-byte slots of an ImageBuilder. ReadSector then feeds one sector
 * to ReadFatEntry slot by slot until it reports the end of the directory, and Names turns the
 * results into comparable strings. Fat32Volume gives a small FAT32 geometry whose Link builds
 * cluster chains for ListFatFolder. A fixed current year of 2026 lets the future-date check be
 * tested.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Text.h"
#include "fs/FatDirectory.h"
#include "scan/FoundEntries.h"

namespace orvanta {
namespace {

using test::ImageBuilder;

// Packs a FAT date: years since 1980 in bits 9–15, month in bits 5–8, day in bits 0–4, e.g.
// Date(2021, 6, 15) = (41 << 9) | (6 << 5) | 15 = 21199. Month 13 and day 0 still fit, which the
// plausibility cases rely on.
constexpr std::uint16_t Date(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t Time(int hour, int minute, int second) {
  // Packs a FAT time at two-second resolution: Time(23, 59, 1) stores second 0, which is why it
  // reads back as 23:59:00. Minute 61 fits the 6-bit field, so it reaches the reader as written.
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Writes directory entries into consecutive 32-byte slots of an image, from a start sector.
class DirWriter {
 public:
  // firstSlot lets entries start part way into a sector, e.g. to put long-name parts at its end.
  DirWriter(ImageBuilder& image, std::uint64_t firstSector, unsigned firstSlot = 0)
      : image_(image), sector_(firstSector), slot_(firstSlot) {}

  struct Short {
    std::string name11;  // 8 + 3 bytes, space padded
    // 0x20 is the archive bit, which on its own is accepted as a plain file.
    std::uint8_t attr = 0x20;
    // Split into a high word at byte 20 and a low word at byte 26 of the slot.
    std::uint32_t cluster = 0;
    std::uint32_t size = 0;
    std::uint16_t date = Date(2021, 6, 15);
    std::uint16_t time = Time(10, 30, 44);
    // Written to byte 12; 0x18 turns "README  MD " into "readme.md" when there is no long name.
    std::uint8_t caseBits = 0;
  };

  // Long-name parts (last part first, as stored), then the short entry. `checksumDelta` spoils
  // the checksum; `deleted` marks every slot with 0xE5.
  void Put(const Short& s, std::u16string longName = {}, bool deleted = false,
           int checksumDelta = 0) {
    // name11 is read as exactly 11 bytes; they feed the checksum that every long-name part
    // carries.
    std::array<std::uint8_t, 11> eleven{};
    for (std::size_t i = 0; i < 11; ++i) eleven[i] = static_cast<std::uint8_t>(s.name11[i]);
    const std::uint8_t checksum =
        static_cast<std::uint8_t>(LongNameChecksum(eleven) + checksumDelta);
    if (!longName.empty()) {
      std::u16string padded = longName;
      // A name whose length is not a multiple of 13 gets a NUL and then 0xFFFF filler: "across
      // clusters.txt" (19 units) becomes 20 and then 26 units, two parts. A name of exactly 26
      // units gets neither.
      if (padded.size() % 13 != 0) padded.push_back(u'\0');
      while (padded.size() % 13 != 0) padded.push_back(u'\xFFFF');
      const std::size_t parts = padded.size() / 13;
      // Byte offsets of the 13 UTF-16 units in a long-name slot: five from byte 1, six from byte
      // 14, two from byte 28.
      static constexpr std::size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      // Parts are stored highest ordinal first, and only that first one carries 0x40: a two-part
      // name gives ordinals 0x42 then 0x01.
      for (std::size_t p = parts; p >= 1; --p) {
        auto [lba, off] = Next();
        // A deleted part loses its ordinal to 0xE5, as its short entry loses its first byte.
        image_.Put8(lba, off,
                    deleted ? 0xE5 : static_cast<std::uint8_t>(p | (p == parts ? 0x40 : 0)));
        // 0x0F at byte 11 marks the slot as a long-name part rather than a short entry.
        image_.Put8(lba, off + 11, 0x0F);
        image_.Put8(lba, off + 13, checksum);
        for (std::size_t c = 0; c < 13; ++c)
          image_.Put16(lba, off + kOffsets[c], padded[(p - 1) * 13 + c]);
      }
    }
    auto [lba, off] = Next();
    image_.PutText(lba, off, s.name11);
    // Written after the name, so the 0xE5 replaces its first character; the reader shows that
    // position as "_", as in "_EPORT.TXT".
    if (deleted) image_.Put8(lba, off, 0xE5);
    image_.Put8(lba, off + 11, s.attr);
    image_.Put8(lba, off + 12, s.caseBits);
    image_.Put16(lba, off + 20, static_cast<std::uint16_t>(s.cluster >> 16));
    image_.Put16(lba, off + 22, s.time);
    image_.Put16(lba, off + 24, s.date);
    image_.Put16(lba, off + 26, static_cast<std::uint16_t>(s.cluster));
    image_.Put32(lba, off + 28, s.size);
  }
  // Moves on to the next slot without writing (a free slot of zeros would end the directory).
  void SkipTo(std::uint64_t sector, unsigned slot) {
    sector_ = sector;
    slot_ = slot;
  }

 private:
  // Returns the next slot's sector and byte offset, moving to slot 0 of the following sector once
  // a sector is used up: from slot 14 the writer uses 14, 15 and then slot 0 of the next sector.
  std::pair<std::uint64_t, std::size_t> Next() {
    if (slot_ == kFatEntriesPerSector) {
      ++sector_;
      slot_ = 0;
    }
    return {sector_, 32 * slot_++};
  }
  // Held by reference: the writer must not outlive the image it writes to.
  ImageBuilder& image_;
  std::uint64_t sector_;
  unsigned slot_;
};

// Marks slots as used by deleted, implausible entries, so they neither end the directory nor
// show up.
void Fill(ImageBuilder& image, std::uint64_t lba, unsigned fromSlot, unsigned toSlot) {
  for (unsigned slot = fromSlot; slot < toSlot; ++slot) image.Put8(lba, 32 * slot, 0xE5);
}

// Reads every entry of one sector the way a listing does.
std::vector<FatEntry> ReadSector(ImageBuilder& image, std::uint64_t lba,
                                 FatEntryMode mode = FatEntryMode::Files) {
  // Reading through the image's reader lets ReadFatEntry fetch the sector before lba when a long
  // name's parts begin there.
  SectorReader reader = image.Reader();
  std::array<std::uint8_t, 512> sector{};
  EXPECT_TRUE(reader.ReadSectors(1, lba, sector));
  std::vector<FatEntry> out;
  // Dates after 2026 count as future, so Date(2030, 1, 1) is rejected.
  const FatEntryContext context{.reader = &reader, .currentYear = 2026};
  for (unsigned i = 0; i < kFatEntriesPerSector; ++i) {
    FatEntryResult r = ReadFatEntry(sector, i, lba, mode, context);
    // Once a slot reports the end of the directory, later slots are not read.
    if (r.endOfDirectory) break;
    if (r.entry) out.push_back(*r.entry);
  }
  return out;
}

std::vector<std::string> Names(const std::vector<FatEntry>& entries) {
  std::vector<std::string> names;
  // The " (deleted)" suffix lets one string check both the name and the deleted flag.
  for (const auto& e : entries) names.push_back(ToUtf8(e.name) + (e.deleted ? " (deleted)" : ""));
  return names;
}

TEST(FatEntryNames, LongAndShortNames) {
  struct Case {
    const char* what;
    std::string name11;
    std::u16string longName;
    std::uint8_t caseBits;
    bool deleted;
    int checksumDelta;
    std::string expected;
  };
  // The cases expect the long name's extension to give way to the short entry's ("Report.docx"
  // shows as "Report.TXT", "README" gains ".MD") unless it begins with it, as "jpeg" does with
  // "JPE".
  const std::vector<Case> cases = {
      {"extension from the short entry", "FILE    TXT", u"Report.docx", 0, false, 0, "Report.TXT"},
      {"short extension appended", "README  MD ", u"README", 0, false, 0, "README.MD"},
      {"truncated long extension kept", "PHOTO~1 JPE", u"photo.jpeg", 0, false, 0, "photo.jpeg"},
      {"non-ASCII long name", "NAIVEC~1TXT", u"naïve café 文件.txt", 0, false, 0,
       "naïve café 文件.txt"},
      {"name over two parts", "AVERYL~1JPG", u"a very long holiday picture name.jpg", 0, false, 0,
       "a very long holiday picture name.jpg"},
      {"bad checksum keeps 8.3", "FILE    TXT", u"Stray.txt", 0, false, 1, "FILE.TXT"},
      {"deleted, no long name",
       "\xE5"
       "EPORT  TXT",
       u"", 0, true, 0, "_EPORT.TXT (deleted)"},
      {"deleted with its long name", "NOTES~1 TXT", u"Notes for Tuesday.txt", 0, true, 0,
       "Notes for Tuesday.txt (deleted)"},
      {"lower-case flags without long name", "README  MD ", u"", 0x18, false, 0, "readme.md"},
      {"code-page short name with its long name", "CAF\x90       ", u"Café", 0, false, 0, "Café"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh eight-sector image and writes from slot 0 of sector 2.
    ImageBuilder image(8);
    DirWriter writer(image, 2);
    writer.Put({.name11 = c.name11, .caseBits = c.caseBits}, c.longName, c.deleted,
               c.checksumDelta);
    const auto entries = ReadSector(image, 2);
    ASSERT_EQ(entries.size(), 1u) << c.what;
    EXPECT_EQ(Names(entries)[0], c.expected) << c.what;
  }
}

// A deleted file keeps a non-Latin long name whether its long-name parts were marked deleted
// with the short entry or kept their ordinals (systems that mark only the short entry).
TEST(FatEntryNames, DeletedNonLatinLongName) {
  // With partsMarked false the parts keep their ordinals and only the short entry is deleted.
  for (const bool partsMarked : {true, false}) {
    ImageBuilder image(8);
    DirWriter writer(image, 2);
    writer.Put({.name11 = "______~1JPG", .cluster = 7, .size = 5000}, u"Фото отпуска на море.jpg",
               partsMarked);
    // The 24-character name takes two parts in slots 0 and 1, so its short entry is slot 2 at byte
    // 64; marking it here covers the case where Put left it live.
    image.Put8(2, 2 * 32, 0xE5);  // the short entry after the two parts
    const auto entries = ReadSector(image, 2);
    ASSERT_EQ(entries.size(), 1u) << partsMarked;
    EXPECT_EQ(Names(entries)[0], "Фото отпуска на море.jpg (deleted)") << partsMarked;
  }
}

TEST(FatEntryNames, LongNameAcrossASectorBoundary) {
  ImageBuilder image(8);
  // "split across sectors.txt" (24 units) needs two parts, filling slots 14 and 15, so the short
  // entry wraps to slot 0 of sector 3.
  DirWriter writer(image, 2, 14);  // two parts at the end of sector 2, the short entry in sector 3
  writer.Put({.name11 = "SPLITN~1TXT", .attr = 0x20, .cluster = 9, .size = 5},
             u"split across sectors.txt");
  // Read through the reader (sector − 1) ...
  const auto entries = ReadSector(image, 3);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(ToUtf8(entries[0].name), "split across sectors.txt");
  // ... and through the previous sector in directory order, which need not be sector − 1.
  SectorReader reader = image.Reader();
  std::array<std::uint8_t, 512> previous{}, sector{};
  ASSERT_TRUE(reader.ReadSectors(1, 2, previous));
  ASSERT_TRUE(reader.ReadSectors(1, 3, sector));
  // The reader points at a blank image and the sector is given as 40, so only previousSector can
  // supply the long-name parts.
  ImageBuilder blank(64);
  SectorReader nowhere = blank.Reader();
  const FatEntryContext context{
      .reader = &nowhere, .previousSector = previous, .currentYear = 2026};
  const auto r = ReadFatEntry(sector, 0, 40, FatEntryMode::Files, context);
  ASSERT_TRUE(r.entry);
  EXPECT_EQ(ToUtf8(r.entry->name), "split across sectors.txt");
}

TEST(FatEntryTests, PlausibilityOfNamesDatesAndAttributes) {
  struct Case {
    const char* what;
    DirWriter::Short entry;
    FatEntryMode mode;
    bool accepted;
  };
  // Expected rejections: a digits-only extension, forbidden or control characters, a code-page
  // byte without a long name, impossible or future dates, no attribute bit, a volume label or high
  // attribute bits. Files mode takes only files; Folders mode takes only folders other than "."
  // and "..".
  const std::vector<Case> cases = {
      {"plain file", {.name11 = "SONG    MP3"}, FatEntryMode::Files, true},
      {"digits-only extension", {.name11 = "DATA    123"}, FatEntryMode::Files, false},
      {"forbidden character", {.name11 = "BAD?    TXT"}, FatEntryMode::Files, false},
      {"control character", {.name11 = "BAD\x01    TXT"}, FatEntryMode::Files, false},
      {"code-page byte without a long name",
       {.name11 = "B\x81"
                  "D     TXT"},
       FatEntryMode::Files,
       false},
      {"future year",
       {.name11 = "LATER   TXT", .date = Date(2030, 1, 1)},
       FatEntryMode::Files,
       false},
      {"month 0", {.name11 = "ODD     TXT", .date = Date(2020, 0, 1)}, FatEntryMode::Files, false},
      {"month 13",
       {.name11 = "ODD     TXT", .date = Date(2020, 13, 1)},
       FatEntryMode::Files,
       false},
      {"day 0", {.name11 = "ODD     TXT", .date = Date(2020, 5, 0)}, FatEntryMode::Files, false},
      {"minute 61", {.name11 = "ODD     TXT", .time = Time(1, 61, 0)}, FatEntryMode::Files, false},
      {"date and time 0 stand for now",
       {.name11 = "NOW     TXT", .date = 0, .time = 0},
       FatEntryMode::Files,
       true},
      {"read-only archived file",
       {.name11 = "KEEP    TXT", .attr = 0x21},
       FatEntryMode::Files,
       true},
      {"hidden system archived file",
       {.name11 = "DESKTOP INI", .attr = 0x26},
       FatEntryMode::Files,
       true},
      {"no attribute bit", {.name11 = "NOATTR  TXT", .attr = 0x00}, FatEntryMode::Files, false},
      {"volume label", {.name11 = "MYCARD     ", .attr = 0x08}, FatEntryMode::Files, false},
      {"high attribute bits", {.name11 = "JUNK    TXT", .attr = 0x60}, FatEntryMode::Files, false},
      {"directory in files mode",
       {.name11 = "PHOTOS     ", .attr = 0x10},
       FatEntryMode::Files,
       false},
      {"directory in folders mode",
       {.name11 = "PHOTOS     ", .attr = 0x10},
       FatEntryMode::Folders,
       true},
      {"file in folders mode", {.name11 = "SONG    MP3"}, FatEntryMode::Folders, false},
      {"dot entry", {.name11 = ".          ", .attr = 0x10}, FatEntryMode::Folders, false},
      {"dot-dot entry", {.name11 = "..         ", .attr = 0x10}, FatEntryMode::Folders, false},
  };
  for (const Case& c : cases) {
    ImageBuilder image(8);
    // A temporary writer puts the one entry at slot 0 of sector 2.
    DirWriter(image, 2).Put(c.entry);
    EXPECT_EQ(ReadSector(image, 2, c.mode).size(), c.accepted ? 1u : 0u) << c.what;
  }
}

TEST(FatEntryTests, FileLargerThanThePartitionIsSkipped) {
  ImageBuilder image(8);
  DirWriter(image, 2).Put({.name11 = "BIG     BIN", .size = 5000});
  SectorReader reader = image.Reader();
  std::array<std::uint8_t, 512> sector{};
  ASSERT_TRUE(reader.ReadSectors(1, 2, sector));
  // 5000 bytes cannot fit a 4096-byte partition but fit one of 8192; no reader is given, since the
  // entry has no long name.
  EXPECT_FALSE(ReadFatEntry(sector, 0, 2, FatEntryMode::Files,
                            {.partitionSizeBytes = 4096, .currentYear = 2026})
                   .entry);
  EXPECT_TRUE(ReadFatEntry(sector, 0, 2, FatEntryMode::Files,
                           {.partitionSizeBytes = 8192, .currentYear = 2026})
                  .entry);
}

TEST(FatTexts, DateAndTime) {
  EXPECT_EQ(FatDateText(Date(2021, 6, 5)), "05-JUN-2021");
  EXPECT_EQ(FatDateText(Date(1980, 12, 31)), "31-DEC-1980");
  // Month 13 has no abbreviation and prints as ERR.
  EXPECT_EQ(FatDateText(Date(2000, 13, 1)), "01-ERR-2000");
  EXPECT_EQ(FatTimeText(Time(7, 5, 58)), "07:05:58");
  EXPECT_EQ(FatTimeText(Time(23, 59, 1)), "23:59:00");
  // A date or time of 0 prints the current moment, so only the lengths are fixed: 11 as in
  // "05-JUN-2021", 8 as in "07:05:58".
  EXPECT_EQ(FatDateText(0).size(), 11u);  // today, "%d-%b-%Y"
  EXPECT_EQ(FatTimeText(0).size(), 8u);   // now
}

// A small FAT32 volume: FAT at sector 4, clusters of 1 sector, cluster 2 at sector 20.
struct Fat32Volume {
  static constexpr std::uint32_t kFat = 4;
  // With one sector per cluster, cluster c lies at sector 18 + c, so cluster 2 is sector 20.
  static constexpr std::uint64_t kCluster0 = 18;
  ImageBuilder image{200};
  // Listing folder 0 finds the entries written at cluster 2 (RootStartSec); the second FAT follows
  // the first at sector 12.
  VolumeParams params{.SPF = 8,
                      .SPC = 1,
                      .RootStartSec = 2,
                      .Cluster0Start = kCluster0,
                      .firstFAT = kFat,
                      .secondFAT = kFat + 8};
  void Link(std::uint32_t cluster, std::uint32_t next) {
    // Same layout as PutFat32 in the chain tests: cluster / 128 picks the FAT sector, (cluster %
    // 128) * 4 the byte.
    image.Put32(kFat + cluster / 128, (cluster % 128) * 4, next);
  }
  std::uint64_t SectorOf(std::uint32_t cluster) const { return kCluster0 + cluster; }
};

TEST(FatFolderListingTest, ListsAcrossClustersAndStopsAtTheEnd) {
  Fat32Volume v;
  v.Link(2, 7);
  v.Link(7, 0x0FFFFFFF);
  // Slots 0–12 get deleted marks, so nothing before slot 13 ends the directory.
  Fill(v.image, v.SectorOf(2), 0, 13);
  DirWriter writer(v.image, v.SectorOf(2), 13);
  // A folder: left out of the file listing and counted once in Folders mode.
  writer.Put({.name11 = "SUB        ", .attr = 0x10, .cluster = 30});
  // The long name's two parts end cluster 2; its short entry opens cluster 7, which is not the
  // sector after them.
  writer.Put({.name11 = "ACROSS~1TXT", .cluster = 40, .size = 10}, u"across clusters.txt");
  // Clears that short entry, so cluster 3 holds nothing.
  std::fill_n(v.image.At(v.SectorOf(3)), 32, 0);
  writer.SkipTo(v.SectorOf(7), 0);
  // Rewritten where the chain goes on, so the long name must come from sector 20, the previous
  // sector in chain order, not from sector 21 before it.
  writer.Put({.name11 = "ACROSS~1TXT", .cluster = 40, .size = 10});
  // Slot 2 after this stays zero and ends the directory.
  writer.Put({.name11 = "LAST    TXT", .cluster = 41, .size = 20});
  // After the end-of-directory slot a plausible entry is never read.
  DirWriter(v.image, v.SectorOf(7), 3).Put({.name11 = "HIDDEN  TXT", .cluster = 42});

  SectorReader reader = v.image.Reader();
  FatListContext context{
      .reader = reader, .params = v.params, .fs = FsKind::Fat32, .currentYear = 2026};
  const FatFolderListing files = ListFatFolder(context, 0, FatListPurpose::List);
  EXPECT_EQ(Names(files.entries), (std::vector<std::string>{"across clusters.txt", "LAST.TXT"}));
  EXPECT_EQ(files.count, 2u);
  // 10 + 20 bytes of the two listed files.
  EXPECT_EQ(files.totalSize, 30u);

  context.mode = FatEntryMode::Folders;
  // Count keeps only the totals.
  const FatFolderListing folders = ListFatFolder(context, 0, FatListPurpose::Count);
  EXPECT_EQ(folders.count, 1u);
  EXPECT_TRUE(folders.entries.empty()) << "counting keeps no entries";
}

TEST(FatFolderListingTest, DeletedEntriesWithoutHighWordAreEstimated) {
  Fat32Volume v;
  // The folder's first cluster is 0x20005; Cluster0Start is chosen so that it lies at sector 50
  // of a small image (sector numbers are computed modulo 2^64). Its FAT entry cannot be read, so
  // its chain is the one cluster.
  const std::uint32_t folder = 0x20005;
  // The folder's sector, Cluster0Start + 0x20005 * 1, wraps to 50; its FAT entry would lie at
  // sector 4 + 0x20005 / 128 = 1028, past the 200-sector image.
  v.params.Cluster0Start = 50 - std::uint64_t{folder};
  DirWriter writer(v.image, 50);
  // Its high word 0x2 matches the folder's own.
  writer.Put({.name11 = "LIVE    TXT", .cluster = 0x2FFF0, .size = 1});
  // Deleted with a high word of 0, the low word 0xFFF8 is expected with the folder's high word,
  // 0x2FFF8, and marked estimated.
  writer.Put({.name11 = "GONE1   TXT", .cluster = 0xFFF8, .size = 1}, u"", true);  // high word lost
  // Low word 0x0010 is expected as 0x30010, one high word above the folder's.
  writer.Put({.name11 = "GONE2   TXT", .cluster = 0x0010, .size = 1}, u"",
             true);  // wrapped past 0x30000
  // A zero first cluster stays 0 and is not estimated.
  writer.Put({.name11 = "EMPTY   TXT", .cluster = 0, .size = 0}, u"", true);  // never had a cluster
  SectorReader reader = v.image.Reader();
  const FatListContext context{
      .reader = reader, .params = v.params, .fs = FsKind::Fat32, .currentYear = 2026};
  const auto entries = ListFatFolder(context, folder, FatListPurpose::Collect).entries;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].firstCluster, 0x2FFF0u);
  EXPECT_EQ(entries[1].firstCluster, 0x2FFF8u);
  EXPECT_TRUE(entries[1].clusterEstimated);
  EXPECT_TRUE(entries[1].deleted);
  EXPECT_EQ(entries[2].firstCluster, 0x30010u);
  EXPECT_EQ(entries[3].firstCluster, 0u);
}

TEST(FatFolderListingTest, Fat16RootAreaAndUnreadableSectors) {
  ImageBuilder image(64);
  // RootStartSec 10 and RootSec 3 place the FAT16 root area in sectors 10 to 12.
  const VolumeParams params{
      .SPF = 2, .SPC = 4, .RootSec = 3, .RootStartSec = 10, .Cluster0Start = 5, .firstFAT = 4};
  // Slots 0–14 of sectors 10 and 11 get deleted marks, so each entry sits alone in slot 15 and no
  // zero slot ends the root early.
  for (std::uint64_t lba : {10, 11}) Fill(image, lba, 0, 15);
  DirWriter(image, 10, 15).Put({.name11 = "ONE     TXT", .cluster = 3});
  DirWriter(image, 11, 15).Put({.name11 = "TWO     TXT", .cluster = 4});
  DirWriter(image, 12).Put({.name11 = "THREE   TXT", .cluster = 5});
  auto source = std::make_shared<FaultInjectingSource>(image.Source());
  // Sector 11 fails: TWO is lost, but listing goes on to sector 12 and finds THREE.
  source->FailSector(11);
  SectorReader reader = SectorReader::ForSource(source);
  const FatListContext context{
      .reader = reader, .params = params, .fs = FsKind::Fat16, .currentYear = 2026};
  EXPECT_EQ(Names(ListFatFolder(context, 0, FatListPurpose::List).entries),
            (std::vector<std::string>{"ONE.TXT", "THREE.TXT"}));
}

}  // namespace
}  // namespace orvanta

namespace orvanta {
namespace {

// A continuation cluster holds nothing but well-formed entries; small departures make it none.
TEST(DirectoryContinuation, OnlyWellFormedEntriesCarryADirectoryOn) {
  // clusterLimit 1000 is what a first cluster of 2000 exceeds.
  const DirectoryClusterLimits limits{.clusterLimit = 1000, .volumeBytes = 1 << 20};
  struct Case {
    const char* what;
    std::function<void(ImageBuilder&)> spoil;
    bool expected;
  };
  // The sector holds IMG_0001.JPG in slot 0, two long-name parts in slots 1–2 with their short
  // entry in slot 3, a deleted entry in slot 4, then zeros. The spoils change slot 3's low cluster
  // word, the first part's checksum, slot 0's name, date or first byte, or a byte in slot 15 after
  // the zero slot 5.
  const std::vector<Case> cases = {
      {"well formed", [](ImageBuilder&) {}, true},
      {"first cluster outside the volume", [](ImageBuilder& i) { i.Put16(0, 3 * 32 + 26, 2000); },
       false},
      {"long-name checksum of another entry", [](ImageBuilder& i) { i.Put8(0, 32 + 13, 0x11); },
       false},
      {"a \".\" entry begins a directory", [](ImageBuilder& i) { i.PutText(0, 0, ".          "); },
       false},
      {"month 13", [](ImageBuilder& i) { i.Put16(0, 24, (41 << 9) | (13 << 5) | 1); }, false},
      {"bytes after the end of the directory", [](ImageBuilder& i) { i.Put8(0, 500, 7); }, false},
      {"starts with the end of the directory", [](ImageBuilder& i) { i.Put8(0, 0, 0); }, false},
  };
  for (const Case& c : cases) {
    // The whole directory fits one sector of a one-sector image.
    ImageBuilder image(1);
    DirWriter writer(image, 0);
    writer.Put({.name11 = "IMG_0001JPG", .cluster = 40, .size = 3000});
    writer.Put({.name11 = "AVERYL~1TXT", .cluster = 50, .size = 10}, u"a very long name.txt");
    writer.Put({.name11 = "OLD     TXT", .cluster = 60, .size = 10}, {}, true);
    c.spoil(image);
    EXPECT_EQ(IsDirectoryContinuation(ByteSpan(image.At(0), kSectorSize), limits), c.expected)
        << c.what;
  }
  std::vector<std::uint8_t> noise(kSectorSize);
  // A fixed seed gives the same 200 random sectors on every run; none may pass as a continuation.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    EXPECT_FALSE(IsDirectoryContinuation(noise, limits)) << round;
  }
}

}  // namespace
}  // namespace orvanta
