#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "TestSupport.h"
#include "scan/FileEnds.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadBytes(const fs::path& path, std::uint64_t offset,
                                    std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

FileEnd EndOf(EndRule rule, std::vector<std::uint8_t> bytes, std::uint64_t limit = UINT64_MAX) {
  MemoryBlockSource source(std::move(bytes));
  FileBytes view(source, 0, limit);
  return FindFileEnd(rule, view);
}

std::vector<std::uint8_t> Random(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Every placed file of the carving fixtures, read where it lies with everything behind it up to
// the end of the image: the rule of its type finds its exact end, or calls the cut ones damaged.
class FixtureEnds : public testing::TestWithParam<std::string> {};

TEST_P(FixtureEnds, EveryPlacedFileEndsAtItsRealEnd) {
  const fs::path image = test::FixtureDir() / (GetParam() + ".img");
  ASSERT_TRUE(fs::exists(image)) << "fixture not unpacked";
  const nlohmann::json manifest = test::LoadManifest(image, "carving");
  std::string error;
  auto source = FileBlockSource::Open(image.string(), error);
  ASSERT_TRUE(source) << error;
  std::set<EndRule> rules;
  int checked = 0;
  for (const auto& file : manifest["files"]) {
    const EndRule rule = EndRuleFor(file["type"].get<std::string>());
    if (rule == EndRule::None) continue;
    const std::uint64_t offset = file["sector"].get<std::uint64_t>() * kSectorSize;
    FileBytes bytes(*source, offset, UINT64_MAX);
    const FileEnd end = FindFileEnd(rule, bytes);
    const std::string what = file["type"].get<std::string>() + " at sector " +
                             std::to_string(file["sector"].get<std::uint64_t>()) + ": " +
                             end.reason;
    if (file.value("damaged", false)) {
      EXPECT_EQ(end.check, EndCheck::Damaged) << what;
    } else {
      EXPECT_EQ(end.check, EndCheck::Whole) << what;
      EXPECT_EQ(end.length, file["size"].get<std::uint64_t>()) << what;
    }
    rules.insert(rule);
    ++checked;
  }
  EXPECT_GE(checked, 35);
  EXPECT_GE(rules.size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Carving, FixtureEnds, testing::Values("carving", "carving-trailing"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

// Real files from the fixture, changed the way media change them.
struct Damage {
  const char* type;
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> change;
  std::optional<EndCheck> expected;  // none: anything but Whole
  const char* fixture = "carving-trailing";
};

class DamagedFiles : public testing::TestWithParam<Damage> {};

TEST_P(DamagedFiles, AreNotTakenForWhole) {
  const fs::path image = test::FixtureDir() / (std::string(GetParam().fixture) + ".img");
  ASSERT_TRUE(fs::exists(image)) << "fixture not unpacked";
  const nlohmann::json manifest = test::LoadManifest(image, "carving");
  int tried = 0;
  for (const auto& file : manifest["files"]) {
    if (file["type"] != GetParam().type || file.value("damaged", false)) continue;
    std::vector<std::uint8_t> bytes =
        ReadBytes(image, file["sector"].get<std::uint64_t>() * kSectorSize,
                  file["size"].get<std::uint64_t>());
    ASSERT_EQ(EndOf(EndRuleFor(GetParam().type), bytes).check, EndCheck::Whole);
    GetParam().change(bytes);
    const FileEnd end = EndOf(EndRuleFor(GetParam().type), bytes);
    EXPECT_NE(end.check, EndCheck::Whole) << GetParam().type << " at sector " << file["sector"];
    EXPECT_EQ(end.check, GetParam().expected.value_or(end.check))
        << GetParam().type << " at sector " << file["sector"] << ": " << end.reason;
    ++tried;
  }
  EXPECT_GT(tried, 0);
}

// The first 60 % of the file, then random bytes in place of the rest.
void CutAndFill(std::vector<std::uint8_t>& bytes) {
  const std::size_t keep = bytes.size() * 6 / 10;
  const auto fill = Random(bytes.size() - keep + 4096, static_cast<unsigned>(bytes.size()));
  bytes.resize(keep);
  bytes.insert(bytes.end(), fill.begin(), fill.end());
}

// The file whole, but the bytes it may take end 100 bytes before its end.
void Truncate(std::vector<std::uint8_t>& bytes) {
  bytes.resize(bytes.size() - 100);
}

INSTANTIATE_TEST_SUITE_P(
    Cut, DamagedFiles,
    testing::Values(Damage{"jpg", "JpegCut", CutAndFill, EndCheck::Damaged},
                    Damage{"zip", "ZipCut", CutAndFill, EndCheck::Damaged},
                    Damage{"docx", "DocxCut", CutAndFill, EndCheck::Damaged},
                    Damage{"png", "PngCut", CutAndFill, EndCheck::Damaged},
                    Damage{"png", "PngByteFlipped",
                           [](std::vector<std::uint8_t>& b) { b[b.size() / 2] ^= 0x40; },
                           EndCheck::Damaged},
                    Damage{"gif", "GifCut", CutAndFill, std::nullopt},
                    Damage{"mkv", "MkvCut", CutAndFill, EndCheck::Damaged},
                    Damage{"mp4", "Mp4Truncated", Truncate, EndCheck::NotFound},
                    Damage{"sqlite", "SqliteTruncated", Truncate, EndCheck::NotFound},
                    Damage{"psd", "PsdTruncated", Truncate, EndCheck::NotFound, "carving"},
                    Damage{"ivf", "IvfCut", CutAndFill, std::nullopt, "carving"},
                    Damage{"wmv", "WmvTruncated", Truncate, EndCheck::NotFound, "carving"},
                    Damage{"ogv", "OgvCut", CutAndFill, EndCheck::Damaged, "carving"},
                    Damage{"flv", "FlvCut", CutAndFill, std::nullopt, "carving"},
                    Damage{"aiff", "AiffTruncated", Truncate, EndCheck::NotFound, "carving"},
                    // The zeros that fill a tar record carry nothing: a changed header is
                    // what tells a broken archive.
                    Damage{"tar", "TarHeaderChanged",
                           [](std::vector<std::uint8_t>& b) { b[0] ^= 0x20; }, EndCheck::Damaged,
                           "carving"},
                    Damage{"wav", "WavTruncated", Truncate, EndCheck::NotFound},
                    Damage{"bmp", "BmpTruncated", Truncate, EndCheck::NotFound},
                    Damage{"bz2", "Bzip2Truncated", Truncate, EndCheck::NotFound, "carving"},
                    Damage{"bz2", "Bzip2Cut", CutAndFill, std::nullopt, "carving"},
                    Damage{"bz2", "Bzip2StreamCrcChanged",
                           [](std::vector<std::uint8_t>& b) { b[b.size() - 2] ^= 0x01; },
                           EndCheck::Damaged, "carving"},
                    Damage{"zst", "ZstdTruncated", Truncate, EndCheck::NotFound, "carving"},
                    Damage{"xz", "XzTruncated", Truncate, EndCheck::NotFound, "carving"},
                    Damage{"xz", "XzIndexChanged",
                           [](std::vector<std::uint8_t>& b) { b[b.size() - 20] ^= 0x01; },
                           std::nullopt, "carving"},
                    Damage{"rm", "RealMediaTruncated", Truncate, EndCheck::NotFound, "carving"},
                    Damage{"y4m", "Y4mTruncated", Truncate, EndCheck::NotFound, "carving"},
                    Damage{"au", "AuTruncated", Truncate, EndCheck::NotFound, "carving"},
                    Damage{"gz", "GzipTruncated", Truncate, EndCheck::NotFound, "carving"},
                    Damage{"gz", "GzipCut", CutAndFill, std::nullopt, "carving"},
                    Damage{"xml", "XmlCut", CutAndFill, EndCheck::Damaged, "carving"},
                    Damage{"rtf", "RtfCut", CutAndFill, EndCheck::Damaged, "carving"},
                    Damage{"pem", "PemCut", CutAndFill, EndCheck::Damaged, "carving"},
                    Damage{"ics", "ICalendarCut", CutAndFill, EndCheck::Damaged, "carving"},
                    Damage{"vcf", "VCardCut", CutAndFill, EndCheck::Damaged, "carving"}),
    [](const auto& info) { return std::string(info.param.name); });

// A small classic TIFF written field by field: directories with entries of (tag, type, count,
// value), in either byte order.
class TiffWriter {
 public:
  explicit TiffWriter(bool little, std::size_t size) : little_(little), bytes_(size, 0xEE) {}
  void Put16(std::size_t at, std::uint32_t v) {
    bytes_[at + (little_ ? 0 : 1)] = static_cast<std::uint8_t>(v);
    bytes_[at + (little_ ? 1 : 0)] = static_cast<std::uint8_t>(v >> 8);
  }
  void Put32(std::size_t at, std::uint32_t v) {
    Put16(at + (little_ ? 0 : 2), v & 0xFFFF);
    Put16(at + (little_ ? 2 : 0), v >> 16);
  }
  void Header(std::uint32_t firstIfd) {
    bytes_[0] = bytes_[1] = little_ ? 'I' : 'M';
    Put16(2, 42);
    Put32(4, firstIfd);
  }
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  void Directory(std::size_t at, std::vector<Entry> entries, std::uint32_t next) {
    Put16(at, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::size_t e = at + 2 + i * 12;
      Put16(e, entries[i].tag);
      Put16(e + 2, entries[i].type);
      Put32(e + 4, entries[i].count);
      if (entries[i].type == 3 && entries[i].count == 1)
        Put16(e + 8, entries[i].value);
      else
        Put32(e + 8, entries[i].value);
    }
    Put32(at + 2 + entries.size() * 12, next);
  }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  bool little_;
  std::vector<std::uint8_t> bytes_;
};

// The layouts of TIFF-based RAW files: CR2 (a chain of four directories, the raw strip behind
// the last), DNG (the raw image in a SubIFD), NEF (Exif with a maker note out of line, big
// endian), and where each ends: the furthest strip, value or directory.
TEST(FileEnds, TiffBasedRawEndsBehindItsFurthestData) {
  {  // CR2: "II*\0", first IFD at 16, "CR" 2 0 and the raw IFD's offset at 8.
    TiffWriter t(true, 9000);
    t.Header(16);
    t.Bytes()[8] = 'C';
    t.Bytes()[9] = 'R';
    t.Bytes()[10] = 2;
    t.Bytes()[11] = 0;
    t.Put32(12, 400);
    t.Directory(16, {{273, 4, 1, 1000}, {279, 4, 1, 2000}, {34665, 4, 1, 200}}, 100);
    t.Directory(100, {{513, 4, 1, 3000}, {514, 4, 1, 500}}, 300);
    t.Directory(200, {{37500, 7, 300, 3500}}, 0);  // Exif: a maker note of 300 bytes at 3500
    t.Directory(300, {{273, 4, 1, 3800}, {279, 4, 1, 200}}, 400);
    t.Directory(400, {{273, 4, 2, 600}, {279, 4, 2, 608}}, 0);  // two raw strips
    t.Put32(600, 4000);
    t.Put32(604, 6000);
    t.Put32(608, 2000);
    t.Put32(612, 2500);
    const FileEnd end = EndOf(EndRule::Tiff, t.Bytes());
    EXPECT_EQ(end.check, EndCheck::Whole) << end.reason;
    EXPECT_EQ(end.length, 8500u);
  }
  {  // DNG: the full-size image sits in a SubIFD.
    TiffWriter t(true, 20000);
    t.Header(8);
    t.Directory(8, {{273, 4, 1, 200}, {279, 4, 1, 100}, {330, 4, 1, 500}}, 0);
    t.Directory(500, {{324, 4, 1, 1000}, {325, 4, 1, 15000}}, 0);
    const FileEnd end = EndOf(EndRule::Tiff, t.Bytes());
    EXPECT_EQ(end.check, EndCheck::Whole) << end.reason;
    EXPECT_EQ(end.length, 16000u);
  }
  {  // NEF, big-endian: the maker note's value is the furthest thing.
    TiffWriter t(false, 5000);
    t.Header(8);
    t.Directory(8, {{273, 4, 1, 100}, {279, 4, 1, 100}, {34665, 4, 1, 300}}, 0);
    t.Directory(300, {{37500, 7, 1000, 3000}}, 0);
    const FileEnd end = EndOf(EndRule::Tiff, t.Bytes());
    EXPECT_EQ(end.check, EndCheck::Whole) << end.reason;
    EXPECT_EQ(end.length, 4000u);
  }
}

TEST(FileEnds, HostileTiffDirectoriesEnd) {
  TiffWriter loop(true, 4096);
  loop.Header(8);
  loop.Directory(8, {{273, 4, 1, 100}, {279, 4, 1, 100}}, 8);  // points back at itself
  EXPECT_EQ(EndOf(EndRule::Tiff, loop.Bytes()).check, EndCheck::Whole);

  TiffWriter counts(true, 4096);
  counts.Header(8);
  counts.Directory(8, {{273, 4, 2, 100}, {279, 4, 1, 100}}, 0);  // two offsets, one count
  EXPECT_EQ(EndOf(EndRule::Tiff, counts.Bytes()).check, EndCheck::Damaged);

  TiffWriter far(true, 4096);
  far.Header(8);
  far.Directory(8, {{273, 4, 1, 0xFFFFFF00}, {279, 4, 1, 0x1000}}, 0);  // data past the limit
  EXPECT_EQ(EndOf(EndRule::Tiff, far.Bytes()).check, EndCheck::NotFound);
}

// Every rule on bytes that are nothing like its format, on empty bytes and on bytes cut at
// every length: a verdict, never a read outside the bytes (the fuzz target does more of this).
TEST(FileEnds, EveryRuleGivesAVerdictOnShortAndForeignBytes) {
  const std::vector<std::uint8_t> noise = Random(70000, 7);
  for (int r = static_cast<int>(EndRule::Jpeg); r <= static_cast<int>(kLastEndRule); ++r) {
    const auto rule = static_cast<EndRule>(r);
    EXPECT_NE(EndOf(rule, noise).check, EndCheck::Whole) << r;
    EXPECT_NE(EndOf(rule, {}).check, EndCheck::Whole) << r;
  }
  for (const char* fixture : {"carving-trailing", "carving"}) {
    const fs::path image = test::FixtureDir() / (std::string(fixture) + ".img");
    ASSERT_TRUE(fs::exists(image)) << "fixture not unpacked";
    const nlohmann::json manifest = test::LoadManifest(image, "carving");
    for (const auto& file : manifest["files"]) {
      const EndRule rule = EndRuleFor(file["type"].get<std::string>());
      if (rule == EndRule::None || file.value("damaged", false)) continue;
      const auto bytes = ReadBytes(image, file["sector"].get<std::uint64_t>() * kSectorSize,
                                   file["size"].get<std::uint64_t>());
      // A PDF cut before its last %%EOF is its earlier revision, whole.
      const std::uint64_t shorter = rule == EndRule::Pdf ? 50 : bytes.size() - 1;
      // (Files of the other fixture may end in bytes their formats leave optional: a line end,
      // the zeros that fill a record.)
      const bool trailing = std::string_view(fixture) == "carving-trailing";
      for (std::uint64_t limit :
           {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{50}, trailing ? shorter : 0}) {
        if (limit < bytes.size()) {
          EXPECT_NE(EndOf(rule, bytes, limit).check, EndCheck::Whole)
              << file["type"] << " at sector " << file["sector"] << " limit " << limit;
        }
      }
    }
  }
}

TEST(FileEnds, StopEndsARuleWithoutAVerdictOfWhole) {
  std::vector<std::uint8_t> pdf(3 * 1024 * 1024, ' ');
  const std::string_view head = "%PDF-1.4\n";
  std::copy(head.begin(), head.end(), pdf.begin());
  MemoryBlockSource source(std::move(pdf));
  std::stop_source stop;
  stop.request_stop();
  FileBytes view(source, 0, UINT64_MAX, stop.get_token());
  const FileEnd end = FindFileEnd(EndRule::Pdf, view);
  EXPECT_EQ(end.check, EndCheck::NotFound);
  EXPECT_EQ(end.reason, "stopped");
}

TEST(FileEnds, RulesFollowTheTypeLabel) {
  EXPECT_EQ(EndRuleFor("JPG"), EndRule::Jpeg);
  EXPECT_EQ(EndRuleFor(".mp4"), EndRule::IsoMedia);
  EXPECT_EQ(EndRuleFor("CR2"), EndRule::Tiff);
  EXPECT_EQ(EndRuleFor("docx"), EndRule::Zip);
  EXPECT_EQ(EndRuleFor("WEBM"), EndRule::Ebml);
  EXPECT_EQ(EndRuleFor("WMA"), EndRule::Asf);
  EXPECT_EQ(EndRuleFor("jp2"), EndRule::Jp2);
  EXPECT_EQ(EndRuleFor("VOC"), EndRule::Voc);
  EXPECT_EQ(EndRuleFor("MPG"), EndRule::MpegPs);
  EXPECT_EQ(EndRuleFor("BZ2"), EndRule::Bzip2);
  EXPECT_EQ(EndRuleFor("F4V"), EndRule::IsoMedia);
  EXPECT_EQ(EndRuleFor("Y4M"), EndRule::Y4m);
  EXPECT_EQ(EndRuleFor("flac"), EndRule::None);
  EXPECT_EQ(EndRuleFor("plist"), EndRule::None);  // binary property lists are not XML
}

// A program stream without its end code ends at the end of its last pack only when every pack
// had the same size; packs of varying size that stop short are not taken for whole.
TEST(FileEnds, ProgramStreamWithoutEndCode) {
  const auto pack = [](std::size_t size) {
    std::vector<std::uint8_t> p = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8};
    const std::size_t payload = size - p.size() - 6;
    p.insert(p.end(), {0, 0, 1, 0xBE, static_cast<std::uint8_t>(payload >> 8),
                       static_cast<std::uint8_t>(payload & 0xFF)});
    p.resize(size, 0xFF);
    return p;
  };
  const auto join = [&](std::initializer_list<std::size_t> sizes) {
    std::vector<std::uint8_t> out;
    for (std::size_t s : sizes) std::ranges::copy(pack(s), std::back_inserter(out));
    return out;
  };
  auto fixed = join({2048, 2048, 2048});
  const auto junk = Random(3000, 3);
  fixed.insert(fixed.end(), junk.begin(), junk.end());
  EXPECT_EQ(EndOf(EndRule::MpegPs, fixed).check, EndCheck::Whole);
  EXPECT_EQ(EndOf(EndRule::MpegPs, fixed).length, 3u * 2048);
  auto varying = join({2048, 1024, 2048});
  varying.insert(varying.end(), junk.begin(), junk.end());
  EXPECT_EQ(EndOf(EndRule::MpegPs, varying).check, EndCheck::NotFound);
  auto ended = join({2048, 1024});
  ended.insert(ended.end(), {0, 0, 1, 0xB9});
  ended.insert(ended.end(), junk.begin(), junk.end());
  EXPECT_EQ(EndOf(EndRule::MpegPs, ended).length, 2048u + 1024 + 4);
}

// Compressed files written as several streams or frames in a row (parallel compressors, appends)
// end after the last one; the padding between xz streams belongs to the file only when another
// stream follows it.
TEST(FileEnds, ConcatenatedStreamsEndAfterTheLast) {
  const fs::path image = test::FixtureDir() / "carving.img";
  ASSERT_TRUE(fs::exists(image)) << "fixture not unpacked";
  const nlohmann::json manifest = test::LoadManifest(image, "carving");
  const auto junk = Random(5000, 11);
  for (const char* type : {"bz2", "zst", "xz", "gz"}) {
    std::vector<std::uint8_t> joined;
    std::uint64_t whole = 0;
    for (const auto& file : manifest["files"]) {
      if (file["type"] != type) continue;
      const auto bytes = ReadBytes(image, file["sector"].get<std::uint64_t>() * kSectorSize,
                                   file["size"].get<std::uint64_t>());
      if (!joined.empty() && std::string_view(type) == "xz")
        joined.insert(joined.end(), 8, 0);  // stream padding
      joined.insert(joined.end(), bytes.begin(), bytes.end());
      whole = joined.size();
    }
    ASSERT_GT(whole, 0u) << type;
    joined.insert(joined.end(), 4, 0);  // zeros behind the last stream are not its padding
    joined.insert(joined.end(), junk.begin(), junk.end());
    const FileEnd end = EndOf(EndRuleFor(type), joined);
    EXPECT_EQ(end.check, EndCheck::Whole) << type << ": " << end.reason;
    EXPECT_EQ(end.length, whole) << type;
  }
}

// Text formats: where the end lies, and what is not text or not well formed.
TEST(FileEnds, TextFormatsEndAtTheirClosingMarkup) {
  struct Case {
    EndRule rule;
    std::string text;
    std::optional<std::uint64_t> length;  // none: damaged
  };
  const std::string xmlHead = "<?xml version=\"1.0\"?>\n";
  const std::vector<Case> cases = {
      {EndRule::Xml, xmlHead + "<a><a>x</a><b/></a>\n", xmlHead.size() + 20},
      {EndRule::Xml, xmlHead + "<!-- </a> > --><a t='>' u=\"</a>\"><![CDATA[</a>]]></a>\r\n",
       xmlHead.size() + 55},
      {EndRule::Xml, xmlHead + "<!DOCTYPE a [<!ENTITY e \"x>\"><!ELEMENT a ANY>]>\n<a>&e;</a>",
       xmlHead.size() + 58},
      {EndRule::Xml, xmlHead + "<a/>", xmlHead.size() + 4},
      {EndRule::Xml, xmlHead + "<a>\x01</a>", std::nullopt},
      {EndRule::Xml, xmlHead + "text<a/>", std::nullopt},
      {EndRule::Xml, xmlHead + "<a></a></a>", xmlHead.size() + 7},
      {EndRule::Rtf, "{\\rtf1 {\\b x} \\{ \\} y}\n", 23},
      {EndRule::Rtf, "{\\rtf1 x\x02}", std::nullopt},
      {EndRule::Pem,
       "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"
       "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----\r\n",
       119},
      {EndRule::VCard, "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\nBEGIN:VCARD\r\nEND:VCARD\r\n", 54},
      {EndRule::ICalendar, "BEGIN:VCALENDAR\r\nEND:VEVENT\r\n\x00", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
    bytes.push_back(0x00);  // what follows on the medium: not text
    const auto junk = Random(300, 5);
    bytes.insert(bytes.end(), junk.begin(), junk.end());
    const FileEnd end = EndOf(c.rule, bytes);
    if (c.length) {
      EXPECT_EQ(end.check, EndCheck::Whole) << c.text << ": " << end.reason;
      EXPECT_EQ(end.length, *c.length) << c.text;
    } else {
      EXPECT_EQ(end.check, EndCheck::Damaged) << c.text;
    }
  }
}

}  // namespace
}  // namespace orvanta
