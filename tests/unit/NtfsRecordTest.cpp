/*
 * Unit tests for the NTFS record parsers: update-sequence fix-ups, the record header, the
 * attribute walk, file-name and attribute-list values, run-list decoding and joining, and time
 * conversion to FAT date and time. Records are built with NtfsRecordBuilder. Finish() gives the
 * protected on-disk form that ApplyFixups must undo, while Plain() gives bytes the parsers read
 * without fix-ups. Each damage test starts from a valid record and changes one field, so the
 * expected result can be traced to that field alone. The last test passes randomly altered records
 * through fix-ups, the attribute walk and every value decoder in turn.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>

#include "NtfsTestRecords.h"
#include "TestSupport.h"
#include "fs/NtfsRecord.h"

namespace orvanta {
namespace {

using test::AttributeListEntry;
using test::FileNameValue;
using test::NtfsRecordBuilder;

// A record whose protected stride ends hold data that the fix-ups must bring back.
std::vector<std::uint8_t> RecordWithStrideEndData() {
  NtfsRecordBuilder b;
  b.Resident(kNtfsAttrData, std::vector<std::uint8_t>(600, 0x5A));  // crosses the end of stride 1
  // Bytes 1022 and 1023 end the second 512-byte stride; setting them gives Finish() distinct
  // values to save in the array before it puts the sequence number there.
  b.Bytes()[1022] = 0x11;
  b.Bytes()[1023] = 0x22;
  return b.Finish();
}

TEST(NtfsFixups, RepairsTheLastTwoBytesOfEveryStride) {
  auto record = RecordWithStrideEndData();
  ASSERT_EQ(record[510], 0x0B);  // on disk the stride ends carry the sequence number
  ASSERT_EQ(record[1022], 0x0B);
  // ApplyFixups checks each stride end against the sequence number and copies the saved pair back
  // from the array, so 510–511 return to the data bytes and 1022–1023 to 0x11 and 0x22.
  EXPECT_EQ(ApplyFixups(record), FixupResult::Applied);
  EXPECT_EQ(record[510], 0x5A);
  EXPECT_EQ(record[511], 0x5A);
  EXPECT_EQ(record[1022], 0x11);
  EXPECT_EQ(record[1023], 0x22);
}

TEST(NtfsFixups, TornStrideIsRepairedButReported) {
  auto record = RecordWithStrideEndData();
  record[1022] = 0x99;  // the second sector was written by another transaction
  // Mismatch is returned for the torn stride, yet the saved bytes are still written back into both
  // strides, as the checks after it show.
  EXPECT_EQ(ApplyFixups(record), FixupResult::Mismatch);
  EXPECT_EQ(record[1022], 0x11);
  EXPECT_EQ(record[510], 0x5A);
}

TEST(NtfsFixups, HostileArraysTouchNothing) {
  struct Case {
    const char* what;
    std::uint16_t offset;
    std::uint16_t count;
  };
  // Bytes 4–5 hold the array offset and bytes 6–7 its entry count, little-endian, and each case
  // overwrites both. A count of 3 covers the sequence number plus one saved pair for each of the
  // two strides. An array at 500 with 8 entries spans bytes 500–515 and overlaps the stride end at
  // 510–511 that it would restore. An offset of 2 overlaps the offset and count fields themselves.
  const Case cases[] = {
      {"no entries", 48, 0},
      {"array past the buffer", 1020, 3},
      {"offset at the very end", 0xFFFF, 3},
      {"count far beyond the record", 48, 0xFFFF},
      {"array over the first stride end", 500, 8},
      {"array over the header", 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = RecordWithStrideEndData();
    record[4] = static_cast<std::uint8_t>(c.offset);
    record[5] = static_cast<std::uint8_t>(c.offset >> 8);
    record[6] = static_cast<std::uint8_t>(c.count);
    record[7] = static_cast<std::uint8_t>(c.count >> 8);
    const auto before = record;
    EXPECT_EQ(ApplyFixups(record), FixupResult::Invalid);
    // Comparing with the copy shows that Invalid is decided before any byte is changed, not after
    // a partial repair.
    EXPECT_EQ(record, before);
  }
}

TEST(NtfsFixups, ShortBufferRepairsOnlyWhatWasRead) {
  auto record = RecordWithStrideEndData();
  std::vector<std::uint8_t> firstSector(record.begin(), record.begin() + 512);
  // With only the first 512 bytes read, just the first stride is checked and repaired, and the
  // result is still Applied rather than Invalid.
  EXPECT_EQ(ApplyFixups(firstSector), FixupResult::Applied);
  EXPECT_EQ(firstSector[510], 0x5A);
  // Too short even for the array.
  std::vector<std::uint8_t> header(record.begin(), record.begin() + 50);
  // Fifty bytes cannot hold the header together with the array it points to, so this buffer is
  // Invalid like the empty one.
  EXPECT_EQ(ApplyFixups(header), FixupResult::Invalid);
  std::vector<std::uint8_t> empty;
  EXPECT_EQ(ApplyFixups(empty), FixupResult::Invalid);
}

TEST(NtfsFixups, StopsWhenAsked) {
  auto record = RecordWithStrideEndData();
  std::stop_source stop;
  // The stop is requested before the call, so ApplyFixups returns Stopped instead of a fix-up
  // result.
  stop.request_stop();
  EXPECT_EQ(ApplyFixups(record, stop.get_token()), FixupResult::Stopped);
}

TEST(NtfsRecordHeader, ReadsFlagsAndBaseReference) {
  NtfsRecordBuilder b(kNtfsRecordDirectory);
  b.Base(77);
  const auto bytes = b.Plain();
  const auto header = ParseRecordHeader(bytes);
  ASSERT_TRUE(header);
  // InUse() and IsDirectory() read separate flag bits, and this record carries only the directory
  // one.
  EXPECT_FALSE(header->InUse());
  EXPECT_TRUE(header->IsDirectory());
  EXPECT_EQ(header->baseRecord, 77u);
  // 56 is where the builder places the first attribute, read back from the header's
  // first-attribute offset.
  EXPECT_EQ(header->firstAttribute, 56u);
  EXPECT_TRUE(header->IsExtension());
  // An extension of record 0 is told from a base record by the sequence number.
  NtfsRecordBuilder ofMft;
  ofMft.Base(0);
  EXPECT_TRUE(ParseRecordHeader(ofMft.Plain())->IsExtension());
  EXPECT_EQ(ParseRecordHeader(ofMft.Plain())->baseRecord, 0u);
  EXPECT_FALSE(ParseRecordHeader(NtfsRecordBuilder().Plain())->IsExtension());
  auto notFile = bytes;
  // Changing the first byte breaks the "FILE" signature, so ParseRecordHeader returns an empty
  // result instead of a header.
  notFile[0] = 'B';
  EXPECT_FALSE(ParseRecordHeader(notFile));
}

TEST(NtfsAttributes, WalksResidentAndNonResidentAttributes) {
  NtfsRecordBuilder b;
  b.Resident(kNtfsAttrStandardInformation, test::StandardInformationValue(123));
  // The name mixes an accented letter and CJK characters so the UTF-16 name is checked unit by
  // unit, and the parent reference must split into record 5 and sequence 1.
  b.Resident(kNtfsAttrFileName, FileNameValue(u"caf\u00e9 \u65e5\u672c.txt", 5, kNtfsNameWin32));
  b.Resident(kNtfsAttrData, {1, 2, 3}, u"stream");
  const std::size_t dataAt = b.NonResident(kNtfsAttrData, {0x21, 0x10, 0x00, 0x01}, 0, 15, 60000);
  const auto record = b.Plain();

  NtfsAttributeWalker walker(record);
  std::vector<NtfsAttribute> list;
  while (auto a = walker.Next()) list.push_back(*a);
  EXPECT_TRUE(walker.EndedCleanly());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].type, kNtfsAttrStandardInformation);
  const auto fn = ParseFileName(list[1].value);
  ASSERT_TRUE(fn);
  EXPECT_EQ(fn->name, u"caf\u00e9 \u65e5\u672c.txt");
  EXPECT_EQ(fn->parentRecord, 5u);
  EXPECT_EQ(fn->parentSequence, 1u);
  EXPECT_EQ(list[2].name, u"stream");
  EXPECT_EQ(list[2].value.size(), 3u);
  EXPECT_TRUE(list[3].nonResident);
  EXPECT_EQ(list[3].offset, dataAt);
  EXPECT_EQ(list[3].dataSize, 60000u);

  const auto where = FindDataAttribute(record);  // the named stream is stepped over
  EXPECT_EQ(where.kind, DataAttributeKind::NonResident);
  EXPECT_EQ(where.offset, dataAt);
  // RecordDataSize takes the data size of the unnamed non-resident data attribute, 60000, not the
  // three bytes of the named stream.
  EXPECT_EQ(RecordDataSize(record), 60000u);
}

TEST(NtfsAttributes, ResidentDataSizeAndMissingData) {
  NtfsRecordBuilder withData;
  withData.Resident(kNtfsAttrData, std::vector<std::uint8_t>(37, 1));
  EXPECT_EQ(RecordDataSize(withData.Plain()), 37u);
  EXPECT_EQ(FindDataAttribute(withData.Plain()).kind, DataAttributeKind::Resident);

  NtfsRecordBuilder onlyNamed;
  onlyNamed.Resident(kNtfsAttrData, {1}, u"Zone.Identifier");
  // A record with only a named data stream has no unnamed data, so both the size and the location
  // come back empty.
  EXPECT_FALSE(RecordDataSize(onlyNamed.Plain()));
  EXPECT_EQ(FindDataAttribute(onlyNamed.Plain()).kind, DataAttributeKind::None);

  // A later segment of the data (start VCN not 0) does not tell the size.
  NtfsRecordBuilder laterSegment;
  // This segment starts at VCN 16. Only a segment starting at VCN 0 carries the stream's size, so
  // RecordDataSize gives none.
  laterSegment.NonResident(kNtfsAttrData, {0x11, 0x04, 0x20}, 16, 19, 0);
  EXPECT_FALSE(RecordDataSize(laterSegment.Plain()));
}

// Each case damages one field of a valid record; the walk must end (or skip the value) without
// reading outside the record.
TEST(NtfsAttributes, HostileLengthsEndTheWalk) {
  struct Case {
    const char* what;
    std::size_t field;
    std::uint32_t value;
    int width;
    std::size_t attributesBefore;  // attributes the walk still delivers
  };
  // Layout: first attribute (file name) at 56, second (data) after it.
  NtfsRecordBuilder b;
  b.Resident(kNtfsAttrFileName, FileNameValue(u"a.txt", 5, kNtfsNameWin32));
  const std::size_t second = b.Resident(kNtfsAttrData, {1, 2, 3, 4});
  const auto good = b.Plain();
  // Offset 20 is the two-byte first-attribute offset in the record header, and 56 + 4 is the
  // four-byte length of the first attribute. A length of 8 is shorter than an attribute header,
  // and 0xFFFFFFFF checks that offset plus length cannot wrap. The last case damages only the
  // second attribute, so the file name is still delivered before the walk stops.
  const Case cases[] = {
      {"first attribute offset past the record", 20, 0xFFF0, 2, 0},
      {"first attribute offset at the last bytes", 20, 1020, 2, 0},
      {"zero length with a type", 56 + 4, 0, 4, 0},
      {"length shorter than a header", 56 + 4, 8, 4, 0},
      {"length past the record", 56 + 4, 2000, 4, 0},
      {"length of 4 GiB", 56 + 4, 0xFFFFFFFF, 4, 0},
      {"second length past the record", second + 4, 1000, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = good;
    for (int i = 0; i < c.width; ++i)
      record[c.field + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
    NtfsAttributeWalker walker(record);
    std::size_t n = 0;
    while (walker.Next()) ++n;
    EXPECT_EQ(n, c.attributesBefore);
    // Every case ends through damage, never through the end marker, so EndedCleanly() must be
    // false.
    EXPECT_FALSE(walker.EndedCleanly());
  }

  // Value offsets and lengths out of range leave the attribute without a value.
  for (const auto& [field, value] : {std::pair<std::size_t, std::uint32_t>{second + 16, 5000},
                                     {second + 20, 0xFFFF},
                                     {second + 20, 4}}) {
    // second + 16 is the four-byte value length and second + 20 the two-byte value offset. The
    // offset 0xFFFF points past the record, and 4 points inside the attribute header. The
    // attribute is still listed, but with valueValid false and an empty value.
    auto record = good;
    for (int i = 0; i < 4; ++i) record[field + i] = static_cast<std::uint8_t>(value >> (8 * i));
    if (field == second + 20) record[field + 2] = record[field + 3] = 0;
    const auto list = ListAttributes(record);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[1].valueValid);
    EXPECT_TRUE(list[1].value.empty());
  }

  // A file name whose length byte claims more than its value holds.
  auto value = FileNameValue(u"abc", 5, kNtfsNameWin32);
  // Byte 64 of a file-name value is its length in UTF-16 characters, and 200 characters would need
  // 400 bytes where the value holds three.
  value[64] = 200;
  EXPECT_FALSE(ParseFileName(value));
  // Sixty-five zero bytes end before the name-type byte that follows the length, so the fixed part
  // is incomplete.
  EXPECT_FALSE(ParseFileName(std::vector<std::uint8_t>(65, 0)));
}

TEST(NtfsAttributeList, ReadsEntriesUntilTheFirstDamagedOne) {
  std::vector<std::uint8_t> list;
  // Entries without a name take 32 bytes here, so the second entry starts at 32 and its two-byte
  // length sits at 32 + 4.
  AttributeListEntry(list, kNtfsAttrStandardInformation, 0, 40);
  AttributeListEntry(list, kNtfsAttrFileName, 0, 41);
  AttributeListEntry(list, kNtfsAttrData, 0, 41);
  // Record number 0x1234567890 needs more than 32 bits, which checks that the record part of the
  // reference is read in full and the sequence kept apart.
  AttributeListEntry(list, kNtfsAttrData, 300, 0x1234567890ull, u"ads");
  auto entries = ParseAttributeList(list);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].type, kNtfsAttrFileName);
  EXPECT_EQ(entries[1].recordNumber, 41u);
  EXPECT_EQ(entries[3].startVcn, 300u);
  EXPECT_EQ(entries[3].recordNumber, 0x1234567890ull);
  EXPECT_EQ(entries[3].sequence, 1u);
  EXPECT_EQ(entries[3].name, u"ads");

  auto damaged = list;
  damaged[32 + 4] = 0;  // second entry of length 0
  damaged[32 + 5] = 0;
  // A zero length would never advance, so parsing stops after the first entry rather than looping.
  EXPECT_EQ(ParseAttributeList(damaged).size(), 1u);
  damaged = list;
  damaged[32 + 4] = 0xFF;  // second entry runs past the list
  damaged[32 + 5] = 0x7F;
  EXPECT_EQ(ParseAttributeList(damaged).size(), 1u);
  // The second argument caps the number of entries returned.
  EXPECT_EQ(ParseAttributeList(list, 2).size(), 2u);
}

// Each expected run reads as starting VCN, cluster, length in clusters and sparse flag. The runs
// vector holds what was decoded before the result was reached.
struct RunCase {
  const char* what;
  std::vector<std::uint8_t> pairs;
  std::uint64_t startVcn;
  RunListResult result;
  std::vector<NtfsRun> runs;
};

TEST(NtfsRunList, DecodesRunLists) {
  // In each header byte, the low nibble gives the length-field size and the high nibble the
  // offset-field size. For 0x21 0x10 0x00 0x01, the length is 0x10 = 16 clusters and the offset
  // 0x0100 = 256. Offsets are signed and relative to the previous run: 64, then F0 FF = -16, gives
  // 48. A header with no offset bytes, such as 0x01, makes a sparse run and keeps the base at 100,
  // so the next +10 lands on 110.
  const RunCase cases[] = {
      {"one run",
       {0x21, 0x10, 0x00, 0x01, 0x00},
       0,
       RunListResult::Complete,
       {{0, 256, 16, false}}},
      {"negative second offset (F0 FF = -16)",
       {0x11, 0x08, 0x40, 0x21, 0x04, 0xF0, 0xFF, 0x00},
       0,
       RunListResult::Complete,
       {{0, 64, 8, false}, {8, 48, 4, false}}},
      {"sparse run between two runs keeps the base",
       {0x11, 0x04, 0x64, 0x01, 0x10, 0x11, 0x02, 0x0A, 0x00},
       0,
       RunListResult::Complete,
       {{0, 100, 4, false}, {4, 0, 16, true}, {20, 110, 2, false}}},
      {"later segment starts at its own VCN",
       {0x11, 0x02, 0x05, 0x00},
       100,
       RunListResult::Complete,
       {{100, 5, 2, false}}},
      {"eight-byte fields",
       {0x88, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00},
       0,
       RunListResult::Complete,
       {{0, 0x0100000000000000ull, 1, false}}},
      {"no terminator", {0x11, 0x08, 0x40}, 0, RunListResult::Truncated, {{0, 64, 8, false}}},
      {"fields run past the end",
       {0x11, 0x08, 0x40, 0x44, 0x01},
       0,
       RunListResult::Truncated,
       {{0, 64, 8, false}}},
      {"empty", {}, 0, RunListResult::Truncated, {}},
      {"length field of 0 bytes", {0x10, 0x05, 0x00}, 0, RunListResult::Malformed, {}},
      {"length field of 9 bytes",
       {0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
       0,
       RunListResult::Malformed,
       {}},
      {"offset field of 9 bytes",
       {0x91, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
       0,
       RunListResult::Malformed,
       {}},
      {"zero length", {0x11, 0x00, 0x05, 0x00}, 0, RunListResult::Malformed, {}},
      {"negative first cluster", {0x11, 0x04, 0xF0, 0x00}, 0, RunListResult::Malformed, {}},
      {"second run before cluster 0",
       {0x11, 0x04, 0x10, 0x11, 0x04, 0xE0, 0x00},
       0,
       RunListResult::Malformed,
       {{0, 16, 4, false}}},
      {"VCN overflow",
       {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0x7F, 0x00},
       2,
       RunListResult::Malformed,
       {{2, 0, 0x7FFFFFFFFFFFFFFFull, true}}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<NtfsRun> runs;
    // Runs decoded before a failure stay in the output. In the overflow case, 2 plus two lengths
    // of 0x7FFFFFFFFFFFFFFF passes the 64-bit range, so only the first run is kept.
    EXPECT_EQ(DecodeRunList(c.pairs, c.startVcn, runs), c.result);
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(NtfsRunList, CapsTheNumberOfRuns) {
  std::vector<std::uint8_t> pairs;
  // Ten one-cluster runs, each starting one cluster after the previous one.
  for (int i = 0; i < 10; ++i) pairs.insert(pairs.end(), {0x11, 0x01, 0x01});
  pairs.push_back(0);
  std::vector<NtfsRun> runs;
  // With a cap of 4, decoding stops with TooMany and keeps the four runs already decoded.
  EXPECT_EQ(DecodeRunList(pairs, 0, runs, 4), RunListResult::TooMany);
  EXPECT_EQ(runs.size(), 4u);
}

TEST(NtfsRunList, ParseDataRunsFromARecord) {
  NtfsRecordBuilder b;
  const std::size_t resident =
      b.Resident(kNtfsAttrStandardInformation, test::StandardInformationValue(1));
  const std::size_t at =
      b.NonResident(kNtfsAttrData, {0x11, 0x08, 0x40, 0x21, 0x04, 0xF0, 0xFF}, 0, 11, 45000);
  const auto record = b.Plain();
  std::vector<NtfsRun> runs;
  EXPECT_TRUE(ParseDataRuns(record, at, runs));
  EXPECT_EQ(runs, (std::vector<NtfsRun>{{0, 64, 8, false}, {8, 48, 4, false}}));
  runs.clear();
  EXPECT_FALSE(ParseDataRuns(record, resident, runs));  // resident: no runs
  EXPECT_FALSE(ParseDataRuns(record, 1020, runs));      // no attribute fits there
  EXPECT_FALSE(ParseDataRuns(record, 5000, runs));
  // The failed calls add nothing to runs.
  EXPECT_TRUE(runs.empty());
  auto badRunsOffset = record;
  // Bytes 32–33 of a non-resident attribute hold the offset of its mapping pairs. The value 0x0FF0
  // lies beyond the attribute, so no runs are read.
  badRunsOffset[at + 32] = 0xF0;  // runs offset beyond the attribute
  badRunsOffset[at + 33] = 0x0F;
  EXPECT_FALSE(ParseDataRuns(badRunsOffset, at, runs));
}

TEST(NtfsRunList, JoinsSegmentsInVcnOrder) {
  std::vector<NtfsRun> joined;
  // The segments arrive out of order and are placed by starting VCN. The second segment ends at
  // VCN 9 and the third starts at 10, while the third ends at 14 and the last starts at 20.
  ASSERT_TRUE(JoinRunSegments(
      {{{10, 500, 5, false}}, {{0, 100, 4, false}, {4, 0, 6, true}}, {{20, 700, 1, false}}},
      joined));
  EXPECT_EQ(joined, (std::vector<NtfsRun>{{0, 100, 4, false},
                                          {4, 0, 6, true},
                                          {10, 500, 5, false},
                                          {15, 0, 5, true},  // a missing segment reads as zeros
                                          {20, 700, 1, false}}));
  // The second segment starts at VCN 2, inside the first one's VCNs 0–3, so overlapping segments
  // make the join fail.
  EXPECT_FALSE(JoinRunSegments({{{0, 100, 4, false}}, {{2, 300, 4, false}}}, joined));
}

TEST(NtfsTime, BecomesLocalFatDateAndTime) {
  const std::uint64_t t = test::NtfsTimeOfUnix(1592224496);  // 2020-06-15 12:34:56 UTC
  {
    test::ScopedTimeZone utc("UTC0");
    // FAT packs the date as years since 1980 in bits 9–15, the month in bits 5–8 and the day in
    // bits 0–4. The time holds hours, minutes and seconds halved, so 56 seconds become 28.
    EXPECT_EQ(NtfsTimeToLocalFat(t), (FatDateTime{.date = (40 << 9) | (6 << 5) | 15,
                                                  .time = (12 << 11) | (34 << 5) | 28}));
  }
  {
    test::ScopedTimeZone eastern("EST5");  // five hours behind
    // Only the hour moves, from 12 to 7; the date stays the 15th.
    EXPECT_EQ(NtfsTimeToLocalFat(t),
              (FatDateTime{.date = (40 << 9) | (6 << 5) | 15, .time = (7 << 11) | (34 << 5) | 28}));
  }
  test::ScopedTimeZone utc("UTC0");
  // A zero time, times before 1980 and years beyond FAT's range all give an empty FatDateTime.
  EXPECT_EQ(NtfsTimeToLocalFat(0), FatDateTime{});
  EXPECT_EQ(NtfsTimeToLocalFat(test::NtfsTimeOfUnix(0)), FatDateTime{});  // 1970: before FAT dates
  EXPECT_EQ(NtfsTimeToLocalFat(UINT64_MAX), FatDateTime{});               // year 60056
  // 1980-01-01 is the first FAT date, encoded as year 0, month 1, day 1.
  EXPECT_EQ(NtfsTimeToLocalFat(test::NtfsTimeOfUnix(315532800)),          // 1980-01-01 00:00:00
            (FatDateTime{.date = (0 << 9) | (1 << 5) | 1, .time = 0}));
}

// Random bytes through every parser: nothing may read outside the buffer (checked under the
// sanitizer build) and every walk must end.
TEST(NtfsRecordParsers, SurviveRandomRecords) {
  // A fixed seed makes every round repeat exactly from one run of the test to the next.
  std::mt19937 random(20261213);
  NtfsRecordBuilder seed;
  seed.Resident(kNtfsAttrFileName, FileNameValue(u"seed.bin", 5, kNtfsNameWin32));
  std::vector<std::uint8_t> list;
  AttributeListEntry(list, kNtfsAttrData, 0, 9);
  seed.Resident(kNtfsAttrAttributeList, list);
  // The mapping pairs include a sparse run (0x01 0x03) and a negative offset, so the random
  // changes can reach both paths of the decoder.
  seed.NonResident(kNtfsAttrData, {0x11, 0x08, 0x40, 0x01, 0x03, 0x21, 0x04, 0xF0, 0xFF}, 0, 14,
                   50000);
  const auto base = seed.Finish();
  for (int round = 0; round < 3000; ++round) {
    auto record = base;
    const int flips = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < flips; ++i)
      record[random() % record.size()] = static_cast<std::uint8_t>(random());
    // One round in four also cuts the record to a random shorter length, which reaches the
    // short-buffer paths.
    record.resize(random() % 4 == 0 ? random() % record.size() : record.size());
    // The fix-up result is ignored because the parsers must cope whether or not the repair
    // succeeded.
    ApplyFixups(record);
    for (const auto& a : ListAttributes(record)) {
      std::vector<NtfsRun> runs;
      if (a.nonResident) DecodeRunList(a.mappingPairs, a.startVcn, runs, 64);
      if (a.type == kNtfsAttrFileName) ParseFileName(a.value);
      if (a.type == kNtfsAttrAttributeList) ParseAttributeList(a.value);
      // Every listed attribute must lie inside the record, whatever its bytes claim.
      EXPECT_LE(a.offset + a.length, record.size());
    }
    FindDataAttribute(record);
    RecordDataSize(record);
  }
}

}  // namespace
}  // namespace orvanta
