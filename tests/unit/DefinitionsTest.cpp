/*
 * Checks how definition files are read and used: a line's value after its last colon, hex header
 * text turned into bytes, and offset and size text turned into numbers. It also checks that
 * six-line records load into the general or advance list, each list keeping its distinct offsets
 * in first-seen order. Type-list rows are built from two files, and only the records of checked
 * rows are loaded for a pass. Records are found by offset and first byte, directly or through a
 * MatchIndex. The shipped definition files and the start-up check are tested too. The helpers
 * build records, cut parsed headers to their used length and locate the shipped files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "TestSupport.h"
#include "scan/CarveNaming.h"
#include "scan/Definitions.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// Builds one six-line record in the order the loader reads it: extension, max size, header,
// offset, a fixed group line, then description. Callers may pass a field with or without its
// "Name:" prefix, because only the text after the last colon counts.
std::string Record(std::string_view ext, std::string_view size, std::string_view header,
                   std::string_view offset,
                   std::string_view description = "Description:Some type") {
  return std::string(ext) + "\n" + std::string(size) + "\n" + std::string(header) + "\n" +
         std::string(offset) + "\nGroup:x\n" + std::string(description) + "\n";
}

// Copies only the first headerLength entries of the fixed header array, so unused slots never take
// part in a comparison.
std::vector<int> Bytes(const FileType1& type) {
  return std::vector<int>(type.header.begin(), type.header.begin() + type.headerLength);
}

// The build tree holds the definition files beside the command-line program.
fs::path DataFolder() {
  // ORVANTA_CLI must be defined by the build as the path of the program; only its folder is used.
  return fs::path(ORVANTA_CLI).parent_path();
}

TEST(DefinitionValues, LineValueIsTheTrimmedTextAfterTheLastColon) {
  // Each pair is a line and its value: the text after the last colon with spaces and tabs trimmed
  // from both ends. A line without a colon is trimmed whole. For "a:b:\t 12 \t" only "\t 12 \t" is
  // kept, which trims to "12".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Header: Type: FFD8", "FFD8"},
      {"Extension:*.jpg", "*.jpg"},
      {"  no colon here  ", "no colon here"},
      {"Offset:", ""},
      {"a:b:\t 12 \t", "12"},
      {"", ""},
  };
  for (const auto& [line, value] : cases) EXPECT_EQ(LineValue(line), value) << line;
}

TEST(DefinitionValues, HeaderDigitsBecomeBytes) {
  struct Case {
    std::string_view text;
    std::vector<int> bytes;
    std::string_view headerText;
  };
  // Two hex digits make one byte, in either case, and headerText keeps the digits upper-cased.
  // "ABC" gives AB = 171, then the lone C = 12. firstByte is the first byte, or 0 when there are
  // none.
  const Case cases[] = {
      {"ffd8FF", {255, 216, 255}, "FFD8FF"},
      {"ABC", {171, 12}, "ABC"},  // a single digit left at the end is one byte of its value
      {"", {}, ""},
      {"G1zz", {1, 0}, "G1ZZ"},  // anything that is not a hex digit counts as 0
      {"0", {0}, "0"},
  };
  for (const Case& c : cases) {
    FileType1 type;
    ParseHeaderText(c.text, type);
    EXPECT_EQ(Bytes(type), c.bytes) << c.text;
    EXPECT_EQ(type.headerText, c.headerText);
    EXPECT_EQ(type.firstByte, c.bytes.empty() ? 0 : c.bytes[0]);
  }
}

// 60 pairs of "A5" would give 60 bytes, but only 50 are kept. The byte at index 49 shows the copy
// runs right up to the limit.
TEST(DefinitionValues, HeaderLongerThanTheRecordKeepsItsFirstFiftyBytes) {
  FileType1 type;
  std::string text;
  for (int i = 0; i < 60; ++i) text += "A5";
  ParseHeaderText(text, type);
  EXPECT_EQ(type.headerLength, 50);
  EXPECT_EQ(type.header[49], 0xA5);
}

TEST(DefinitionValues, OffsetAndMaxSizeStopAtTheFirstNonDigit) {
  // Offsets take an optional sign and stop at the first non-digit, so "12abc" gives 12. Text too
  // large for the type saturates, to INT32_MAX here and to UINT64_MAX for sizes. Sizes accept no
  // leading letters ("x1" gives 0), and a unit suffix such as "MB" is ignored.
  const std::pair<std::string_view, std::int32_t> offsets[] = {{"5", 5},
                                                               {"+7", 7},
                                                               {"-3", -3},
                                                               {"12abc", 12},
                                                               {"abc", 0},
                                                               {"", 0},
                                                               {"99999999999999", INT32_MAX}};
  for (const auto& [text, value] : offsets) EXPECT_EQ(ParseOffset(text), value) << text;
  const std::pair<std::string_view, std::uint64_t> sizes[] = {
      {"300000", 300000},
      {"12MB", 12},
      {"", 0},
      {"x1", 0},
      {"99999999999999999999999", UINT64_MAX}};
  for (const auto& [text, value] : sizes) {
    FileType1 type;
    type.maxSize = std::string(text);
    EXPECT_EQ(MaxSizeBytes(type), value) << text;
  }
}

TEST(PhotoLoader, ParsesRecordsAndCollectsOffsetsInFirstAppearanceOrder) {
  TempDir dir;
  // The offsets 1, 9, 1, 3 are collected as {1, 9, 3}: the repeated 1 is dropped. The "*" before
  // the extension is dropped and the max size is trimmed.
  const auto path = dir.Write(
      "defs.txt", Record("Extension:*.jpg", "MaxSize: 1000 ", "Header:ffd8FF", "Offset:1") +
                      Record("Extension:*.webp", "MaxSize:5", "Header:57454250", "Offset:9") +
                      Record("Extension:*.png", "MaxSize:7", "Header:89504E47", "Offset:1") +
                      Record("Extension:*.nil", "MaxSize:7", "Header:", "Offset:3"));
  PhotoDefinitions lists;
  ASSERT_TRUE(LoadDefinitionFile(path, "General", lists));
  ASSERT_EQ(lists.general.types.size(), 4u);
  EXPECT_TRUE(lists.advance.types.empty());
  EXPECT_EQ(lists.general.offsets, (std::vector<std::int32_t>{1, 9, 3}));
  const FileType1& jpg = lists.general.types[0];
  EXPECT_EQ(jpg.extension, ".jpg");
  EXPECT_EQ(TypeLabel(jpg), "jpg");
  EXPECT_EQ(jpg.maxSize, "1000");
  EXPECT_EQ(Bytes(jpg), (std::vector<int>{255, 216, 255}));
  EXPECT_EQ(jpg.offset, 1);
  EXPECT_EQ(lists.general.types[3].headerLength, 0);  // kept, never matches

  // The kind string picks the list to fill. Any other text, even in a different case, fills
  // neither list and still succeeds.
  PhotoDefinitions advance;
  ASSERT_TRUE(LoadDefinitionFile(path, "Advance", advance));
  EXPECT_EQ(advance.advance.types.size(), 4u);
  PhotoDefinitions neither;
  ASSERT_TRUE(LoadDefinitionFile(path, "general", neither));  // kinds are compared exactly
  EXPECT_TRUE(neither.general.types.empty());
  EXPECT_TRUE(neither.advance.types.empty());
}

TEST(PhotoLoader, HostileLinesAreBoundedAndNeverFatal) {
  struct Case {
    std::string name;
    std::string content;
    std::size_t records;
  };
  // The fixed seed makes the garbage the same on every run. SIZE_MAX in a case means its record
  // count is not checked, only the bounds below.
  std::mt19937 random(7);
  std::string garbage(300000, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  std::string many;
  // 12000 records of "*.a, 1, FF, 1" exceed kMaxDefinitionRecords, so the count stops at that cap.
  for (int i = 0; i < 12000; ++i) many += "*.a\n1\nFF\n1\n\n\n";
  // Cases: CRLF line endings still give a record, and a record cut after its offset line still
  // counts. A record cut before its offset has offset 0 and is refused. Offsets must lie within
  // 1..512, so 512 is kept and 513 is not. The nul case passes its length explicitly so the
  // embedded nul bytes stay in the text.
  const Case cases[] = {
      {"crlf", "Extension:*.jpg\r\nMaxSize:10\r\nHeader:FFD8\r\nOffset:1\r\n\r\nDescription:x\r\n",
       1},
      {"cut after line 4", "Extension:*.jpg\nMaxSize:10\nHeader:FFD8\nOffset:2", 1},
      {"cut after line 2", "Extension:*.jpg\nMaxSize:10\n", 0},  // offset 0: before the sector
      {"offset zero", Record("*.a", "1", "FF", "0"), 0},
      {"negative offset", Record("*.a", "1", "FF", "-4"), 0},
      {"offset past the sector", Record("*.a", "1", "FF", "513"), 0},
      {"last offset of the sector", Record("*.a", "1", "FF", "512"), 1},
      {"nul bytes", std::string("*.a\0b\n1\nF\0F\n1\n\n\n", 17), 1},
      {"binary garbage", garbage, SIZE_MAX},
      {"huge line", std::string(3 << 20, 'F'), SIZE_MAX},
      {"too many records", many, kMaxDefinitionRecords},
      {"empty", "", 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    PhotoDefinitions lists;
    ASSERT_TRUE(LoadDefinitionFile(dir.Write("f", c.content), "General", lists)) << c.name;
    if (c.records != SIZE_MAX) {
      EXPECT_EQ(lists.general.types.size(), c.records) << c.name;
    }
    // Whatever the input, every accepted record keeps these bounds: offset 1..512, at most 50
    // header bytes, and an extension no longer than one line may be.
    for (const FileType1& type : lists.general.types) {
      EXPECT_GE(type.offset, 1) << c.name;
      EXPECT_LE(type.offset, 512) << c.name;
      EXPECT_LE(type.headerLength, 50) << c.name;
      EXPECT_LE(type.extension.size(), kMaxDefinitionLineBytes) << c.name;
    }
  }
}

TEST(PhotoLoader, MissingFileGivesTheOpenMessage) {
  PhotoDefinitions lists;
  auto result = LoadDefinitionFile("/nonexistent/KVQExt2.dll", "General", lists);
  ASSERT_FALSE(result);
  // The message is the fixed prefix followed by the system's text for the open error.
  EXPECT_EQ(result.error().what, "Couldn't open source file: No such file or directory");
}

TEST(TypeListLoaders, FillTypeListKeepsOneRowPerLabelWhateverItsCase) {
  TempDir dir;
  // The rows are keyed by an upper-cased label, so ".mp4" and ".MP4" share one row and the first
  // record's description stays with it. The general file is read before the advance file, which
  // gives the order MP4, AVI, MKV. ".Avi" in the advance file adds nothing.
  const auto general =
      dir.Write("g", Record("Extension:.mp4", "1", "66", "5", "Description:First words") +
                         Record("Extension:.MP4", "1", "67", "5", "Description:Second words") +
                         Record("Extension:.avi", "1", "41", "9", "Description:Audio Video"));
  const auto advance =
      dir.Write("a", Record("Extension:.mkv", "1", "1A", "1", "Description:Matroska") +
                         Record("Extension:.Avi", "1", "42", "9", "Description:Other"));
  TypeListModel list;
  EXPECT_TRUE(FillTypeList(general, advance, list).empty());
  ASSERT_EQ(list.Rows().size(), 3u);
  EXPECT_EQ(list.Rows()[0].label, "MP4");
  EXPECT_EQ(list.Rows()[0].description, "First words");
  EXPECT_TRUE(list.Rows()[0].checked);
  EXPECT_EQ(list.Rows()[1].label, "AVI");
  EXPECT_EQ(list.Rows()[1].description, "Audio Video");
  EXPECT_EQ(list.Rows()[2].label, "MKV");
  // Find ignores case: "mkv" finds the row labelled "MKV".
  EXPECT_EQ(list.Find("mkv"), 2u);

  // A vanished file is reported and the list keeps what was read.
  TypeListModel partial;
  // Each file that cannot be opened adds one error. Rows already taken from the general file (MP4,
  // AVI) are kept.
  const auto errors = FillTypeList(general, dir.Path() / "missing", partial);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].what.rfind("Couldn't open source file: ", 0), 0u);
  EXPECT_EQ(partial.Rows().size(), 2u);
}

TEST(TypeListLoaders, LoadCheckedTypesTakesOnlyCheckedTypes) {
  TempDir dir;
  const auto general = dir.Write("g", Record("Extension:.mp4", "100", "66747970", "5") +
                                          Record("Extension:.avi", "200", "41564920", "9") +
                                          Record("Extension:.mp4", "300", "6D6F6F76", "5") +
                                          Record("Extension:.flv", "400", "464C56", "1"));
  TypeListModel list;
  // Passing the same file twice is allowed, since duplicate labels fold into one row: here MP4,
  // AVI and FLV, all checked by default.
  FillTypeList(general, general, list);
  list.Rows()[list.Find("AVI")].checked = false;
  TypeList pass;
  // Every record whose row is checked is taken in file order, repeats included, so both MP4
  // records stay and the second keeps its own max size of 300. Extensions come back upper-cased.
  // Offsets are collected from taken records only: the unchecked AVI's 9 is missing from {5, 1}.
  ASSERT_TRUE(LoadCheckedTypes(general, list, pass));
  ASSERT_EQ(pass.types.size(), 3u);
  EXPECT_EQ(pass.types[0].extension, ".MP4");
  EXPECT_EQ(TypeLabel(pass.types[0]), "MP4");
  EXPECT_EQ(pass.types[1].maxSize, "300");
  EXPECT_EQ(pass.types[2].extension, ".FLV");
  EXPECT_EQ(pass.offsets, (std::vector<std::int32_t>{5, 1}));
  // A file that cannot be opened makes the load fail.
  EXPECT_FALSE(LoadCheckedTypes(dir.Path() / "gone", list, pass));
}

TEST(TypeLookup, NextMatchingRecordVisitsListOrder) {
  TypeList list;
  // Records 0, 2 and 4 start with FF at offset 1, record 1 starts with 0x89 and record 3 sits at
  // offset 3.
  for (const auto& [header, offset] : std::vector<std::pair<std::string, int>>{
           {"FFD8FFE0", 1}, {"89504E47", 1}, {"FFD8FFE1", 1}, {"FFD8", 3}, {"FFD8FFDB", 1}}) {
    FileType1 type;
    ParseHeaderText(header, type);
    type.offset = offset;
    list.Append(type);
  }
  // kNoRecord starts the walk at the list's start; any other index continues after that record.
  // The walk returns the next record whose offset and first byte both match, or kNoRecord when
  // none is left.
  EXPECT_EQ(NextMatchingRecord(list, kNoRecord, 1, 0xFF), 0u);
  EXPECT_EQ(NextMatchingRecord(list, 0, 1, 0xFF), 2u);
  EXPECT_EQ(NextMatchingRecord(list, 2, 1, 0xFF), 4u);
  EXPECT_EQ(NextMatchingRecord(list, 4, 1, 0xFF), kNoRecord);
  EXPECT_EQ(NextMatchingRecord(list, kNoRecord, 3, 0xFF), 3u);
  EXPECT_EQ(NextMatchingRecord(list, kNoRecord, 2, 0xFF), kNoRecord);

  // There is one bucket per distinct offset (1 and 3 here). Each bucket holds, for each first
  // byte, the record indices in list order.
  MatchIndex index(list);
  ASSERT_EQ(index.Buckets().size(), 2u);
  EXPECT_EQ(index.Buckets()[0].byFirstByte[0xFF], (std::vector<std::uint32_t>{0, 2, 4}));
  const std::uint8_t data[] = {0x00, 0xFF, 0xD8, 0xFF, 0xE1};
  // The whole header of the record is compared against the data starting at the given position.
  // Record 2 (FF D8 FF E1) matches data[1..4], while record 0 differs in its last byte.
  EXPECT_TRUE(index.Matches(2, data, 1));
  EXPECT_FALSE(index.Matches(0, data, 1));
  EXPECT_FALSE(index.Matches(2, data, 2));  // would run past the end of the data: no match
  EXPECT_FALSE(index.Matches(2, data, 99));
}

// The shipped definition files: every record usable, the counts the searches promise, labels that
// stand in folder names unchanged, and no record shadowed by an earlier one in the Photo search
// (which takes the first match per sector).
TEST(ShippedDefinitions, EveryRecordIsUsable) {
  struct Expect {
    CarveMode mode;
    std::size_t minGeneralTypes;
  };
  // Each search mode is paired with the smallest number of distinct labels its general file must
  // offer.
  for (const Expect& e : {Expect{CarveMode::Photo, 25}, Expect{CarveMode::Video, 15},
                          Expect{CarveMode::Signature, 50}}) {
    const SignatureFileSet files = SignatureFiles(e.mode);
    std::size_t generalLabels = 0;
    for (const std::string_view name : {files.general, files.advance}) {
      const fs::path path = DataFolder() / name;
      TypeList list;
      // Photo files go through the photo loader. The other modes build type-list rows and load the
      // checked types, and every row starts checked, so all records are taken.
      if (e.mode == CarveMode::Photo) {
        PhotoDefinitions photo;
        ASSERT_TRUE(LoadDefinitionFile(path, "General", photo)) << path;
        list = photo.general;
      } else {
        TypeListModel model;
        ASSERT_TRUE(FillTypeList(path, path, model).empty());
        ASSERT_TRUE(LoadCheckedTypes(path, model, list));
        for (const TypeListRow& row : model.Rows())
          EXPECT_FALSE(row.description.empty()) << row.label;
      }
      std::ifstream in(path);
      // Each record takes six lines, so the newline count must divide by 6, and a record count
      // below lines / 6 means a record was refused.
      const std::size_t lines = std::count(std::istreambuf_iterator<char>(in), {}, '\n');
      EXPECT_EQ(lines % 6, 0u) << name;
      EXPECT_EQ(list.types.size(), lines / 6) << name << ": a record was refused";
      std::set<std::string> labels;
      for (std::size_t i = 0; i < list.types.size(); ++i) {
        const FileType1& type = list.types[i];
        const std::string label = TypeLabel(type);
        labels.insert(label);
        EXPECT_GT(type.headerLength, 1) << name << " " << label;
        // The last header byte sits at offset + headerLength - 1 and must fall within the 512-byte
        // sector; offset 1 with a 4-byte header ends at byte 4.
        EXPECT_GE(type.offset + type.headerLength - 1, 1) << label;
        EXPECT_LE(type.offset + type.headerLength - 1, 512)
            << label << ": header leaves the sector";
        // 262144 bytes is 256 KiB.
        EXPECT_GT(MaxSizeBytes(type), 262144u) << label;
        EXPECT_EQ(type.extension[0], '.') << label;
        EXPECT_EQ(SafeNamePart(label), label);
        EXPECT_EQ(label.find('_'), std::string::npos) << label << ": '_' marks folder suffixes";
        for (std::size_t j = 0; j < i; ++j) {
          const FileType1& earlier = list.types[j];
          // An earlier record shadows this one when it has the same offset and its whole header is
          // a prefix of this header's bytes, for example FFD8 before FFD8FFE0 at the same offset.
          const bool shadowed =
              earlier.offset == type.offset && earlier.headerLength <= type.headerLength &&
              std::equal(earlier.header.begin(), earlier.header.begin() + earlier.headerLength,
                         type.header.begin());
          if (e.mode == CarveMode::Photo) {
            EXPECT_FALSE(shadowed) << label << " is hidden by an earlier record";
          }
        }
      }
      // Only the general file's distinct labels count toward the minimum.
      if (name == files.general) generalLabels = labels.size();
    }
    EXPECT_GE(generalLabels, e.minGeneralTypes) << CarveModeText(e.mode);
  }
}

TEST(ShippedDefinitions, StartUpCheckLoadsPhotoListsAndNeedsEveryOfferedFile) {
  const CarveMode all[] = {CarveMode::Photo, CarveMode::Video, CarveMode::Signature};
  PhotoDefinitions photo;
  // CheckDefinitionFiles needs the files of every mode passed in, and it also fills the photo
  // lists.
  ASSERT_TRUE(CheckDefinitionFiles(DataFolder(), all, photo));
  EXPECT_GE(photo.general.types.size(), 25u);
  EXPECT_FALSE(photo.advance.types.empty());

  TempDir dir;
  // The copied folder lacks a file the Signature search needs, so checking all three modes fails
  // with the open message, while Photo and Video alone pass.
  for (const auto& name :
       {"KVQExt2.dll", "KVQExt2Adv.dll", "KVQVideo.dll", "KVQVideoAdv.dll", "KVQSig.dll"})
    fs::copy_file(DataFolder() / name, dir.Path() / name);
  PhotoDefinitions again;
  auto missing = CheckDefinitionFiles(dir.Path(), all, again);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what, "Couldn't open source file: No such file or directory");
  const CarveMode photoAndVideo[] = {CarveMode::Photo, CarveMode::Video};
  PhotoDefinitions notOffered;
  EXPECT_TRUE(
      CheckDefinitionFiles(dir.Path(), photoAndVideo, notOffered));  // Signature files not needed
}

}  // namespace
}  // namespace orvanta
