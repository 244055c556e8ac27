/*
 * Tests Carver, which reads a sector range through a SectorReader in blocks of up to 512 sectors
 * and matches each type's header at its offset in every sector. For each match it writes a carved
 * file from the header's sector to the next header, the type's maximum size or the range's end,
 * and reports it to a ScanObserver. The Search helper builds a fresh CarveNaming, job and Carver
 * for each run and holds the observer, stop source and media-removed answer, so a test can stop on
 * progress or script read failures. Later tests run searches together through CarveTogether and
 * run the command line on the committed fixture image.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "TestSupport.h"
#include "base/Text.h"
#include "scan/Carver.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::ImageBuilder;

using test::TempDir;

// maxSize is kept as decimal text and defaults to 2^40 bytes, far beyond any test image, so in
// most tests only headers and the range end close files. Offset is one-based: with offset 5 the
// header is compared from byte 4 of the sector.
FileType1 Def(std::string extension, std::string_view header, std::int32_t offset = 1,
              std::uint64_t maxSize = 1ull << 40) {
  FileType1 type;
  type.extension = std::move(extension);
  type.maxSize = std::to_string(maxSize);
  type.offset = offset;
  ParseHeaderText(header, type);
  return type;
}

// Bytes that never hold 0xFF, so that no test header appears where it was not put.
ImageBuilder PatternImage(std::uint64_t sectors) {
  ImageBuilder image(sectors);
  auto& bytes = image.Bytes();
  // Byte i is (7i + i/512 + 3) masked to 7 bits, so it stays below 0x80; byte 0 is 3 and byte 1 is
  // 10. The i/512 term shifts each sector's pattern, so a slice taken one sector off does not
  // compare equal.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 512 + 3) & 0x7F);
  return image;
}

void PutHex(ImageBuilder& image, std::uint64_t lba, std::size_t offset, std::string_view hex) {
  // Writes one byte per pair of hex digits, starting at the given byte of the sector; a lone
  // trailing digit is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    image.Put8(lba, offset + i / 2,
               static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
}

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A path that cannot be read yields an empty vector, which then fails the comparison.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> Slice(ImageBuilder& image, std::uint64_t fromSector,
                                std::uint64_t bytes) {
  // These are the bytes a correct carve must hold: `bytes` bytes from the start of sector
  // fromSector.
  const auto begin = image.Bytes().begin() + static_cast<std::ptrdiff_t>(fromSector * kSectorSize);
  return std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(bytes));
}

// Records what a source was asked to read.
class RecordingSource final : public BlockSource {
 public:
  explicit RecordingSource(std::shared_ptr<BlockSource> inner) : inner_(std::move(inner)) {}
  // Each read is logged before it is passed on, so failed reads show up too; the lock guards the
  // log if reads come from more than one thread.
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::lock_guard lock(mutex_);
    reads.emplace_back(offset, out.size());
    return inner_->ReadAt(offset, out);
  }
  std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;

 private:
  std::shared_ptr<BlockSource> inner_;
  std::mutex mutex_;
};

// Keeps every reported file in order and passes the current position of each progress report to
// onProgress, which tests use to request a stop at a chosen point.
class Recorder final : public ScanObserver {
 public:
  void FileFinished(const CarvedFileInfo& file) override { files.push_back(file); }
  void Progress(std::uint64_t current, std::uint64_t, std::uint64_t) override {
    if (onProgress) onProgress(current);
  }
  std::vector<CarvedFileInfo> files;
  std::function<void(std::uint64_t)> onProgress;
};

// Holds what one search needs around it. The decider answers Cancel unless a test sets another
// answer, and naming is rebuilt for each run so its counters start fresh.
struct Search {
  TempDir dir;
  Recorder observer;
  FixedMediaRemovedAnswer decider{MediaRemovedAnswer::Cancel};
  std::stop_source stop;
  std::optional<CarveNaming> naming;
  CarveResult result;

  CarveResult Photo(std::shared_ptr<BlockSource> source, const PhotoDefinitions& defs,
                    std::uint64_t start, std::uint64_t end, bool thorough = false) {
    // The job holds the definitions by pointer, so defs must stay alive until Run returns; as an
    // argument of this call it does.
    naming.emplace(CarveMode::Photo);
    naming->BuildPhotoRows(defs);
    CarveJob job{.mode = CarveMode::Photo,
                 .startSector = start,
                 .endSector = end,
                 .carveRoot = dir.Path(),
                 .thorough = thorough,
                 .photo = &defs};
    SectorReader reader = SectorReader::ForSource(std::move(source));
    return Run(reader, std::move(job));
  }
  // Video runs the Thorough pass only when an advance file is given, and that pass takes its types
  // from the file.
  CarveResult Video(std::shared_ptr<BlockSource> source, TypeList general,
                    const TypeListModel& list, std::uint64_t start, std::uint64_t end,
                    fs::path advance = {}) {
    naming.emplace(CarveMode::Video);
    naming->BuildCheckedRows(list);
    CarveJob job{.mode = CarveMode::Video,
                 .startSector = start,
                 .endSector = end,
                 .carveRoot = dir.Path(),
                 .thorough = !advance.empty(),
                 .passTypes = std::move(general),
                 .typeList = &list,
                 .advanceFile = std::move(advance)};
    SectorReader reader = SectorReader::ForSource(std::move(source));
    return Run(reader, std::move(job));
  }
  // The result is also kept on the Search, so tests can inspect it after a helper returns.
  CarveResult Run(SectorReader& reader, CarveJob job) {
    Carver carver(reader, std::move(job), *naming, observer, decider);
    result = carver.CarveWorker(stop.get_token());
    return result;
  }
  // Returns the bytes of the index-th file reported through FileFinished, read back from disk.
  std::vector<std::uint8_t> File(std::size_t index) const {
    return ReadFile(observer.files.at(index).path);
  }
};

PhotoDefinitions Jpeg(std::uint64_t maxSize = 1ull << 40) {
  PhotoDefinitions defs;
  defs.general.Append(Def(".jpg", "FFD8FFE0", 1, maxSize));
  return defs;
}

TEST(Carver, NextHeaderEndsTheFileAtItsSector) {
  ImageBuilder image = PatternImage(100);
  // The file at sector 10 ends at the sector of the next header, after 20 sectors. The file at
  // sector 30 runs to the range's end at 100, after 70 sectors.
  PutHex(image, 10, 0, "FFD8FFE0");
  PutHex(image, 30, 0, "FFD8FFE0");
  Search search;
  ASSERT_EQ(search.Photo(image.Source(), Jpeg(), 0, 100).outcome, CarveOutcome::Completed);
  ASSERT_EQ(search.observer.files.size(), 2u);
  EXPECT_EQ(search.observer.files[0].fileName, "GNDR00001.jpg");
  EXPECT_EQ(search.File(0), Slice(image, 10, 20 * kSectorSize));  // exactly 20 sectors
  EXPECT_EQ(search.File(1), Slice(image, 30, 70 * kSectorSize));  // to the end of the range
  EXPECT_EQ(fs::path(search.observer.files[1].path),
            search.dir.Path() / "General" / "jpg" / "GNDR00002.jpg");
  EXPECT_EQ(search.result.generalFiles, 2u);
}

TEST(Carver, HeaderDeeperInTheSectorStartsTheFileAtTheSector) {
  ImageBuilder image = PatternImage(1100);
  // The header with offset 5 starts at byte 4, yet the carved file begins at the start of sector
  // 1000.
  PutHex(image, 1000, 4, "6674797069736F6D");  // "ftypisom" at offset 5
  PhotoDefinitions defs;
  defs.general.Append(Def(".mp4", "6674797069736F6D", 5));
  Search search;
  search.Photo(image.Source(), defs, 0, 1100);
  ASSERT_EQ(search.observer.files.size(), 1u);
  EXPECT_EQ(search.File(0), Slice(image, 1000, 100 * kSectorSize));
}

TEST(Carver, SevenHundredSectorsAreReadAsOneFullAndOnePartialBlock) {
  ImageBuilder image = PatternImage(800);
  PutHex(image, 0, 0, "FFD8FFE0");
  auto source = std::make_shared<RecordingSource>(image.Source());
  Search search;
  search.Photo(source, Jpeg(), 0, 700);
  // Reads are logged as (byte offset, byte count). The 700 sectors split into a full block of 512
  // and a partial block of 188; sector 700 is the exclusive end.
  const std::vector<std::pair<std::uint64_t, std::size_t>> expected = {
      {0, 512 * kSectorSize}, {512 * kSectorSize, 188 * kSectorSize}};
  EXPECT_EQ(source->reads, expected);  // the end sector itself is never read
  ASSERT_EQ(search.observer.files.size(), 1u);
  EXPECT_EQ(search.File(0), Slice(image, 0, 700 * kSectorSize));
}

TEST(Carver, MaximumSizeDropsTheBlockThatWouldExceedIt) {
  struct Case {
    std::string name;
    std::uint64_t maxSize;
    std::vector<std::uint64_t> headers;
    std::uint64_t firstFileBytes;
  };
  // A block of 512 sectors holds 262144 bytes. In the block rule case, the second block would
  // bring the file to 524288, over 300000, so the file stops at 262144. The header at 10 ends the
  // first file at 5120 bytes, though the maximum is 1000. A 100000 maximum cuts inside block 0,
  // and the header at 600 still starts a second file. A file from sector 400 gets the 112 sectors
  // left in block 0, 57344 bytes; another block would make 319488.
  const Case cases[] = {
      // 262144 fits 300000; the next block would make 524288, so it is left out and the file
      // closed.
      {"block rule", 300000, {0}, 262144},
      // The next header in the same block ends the file, even past its maximum size.
      {"header in the same block", 1000, {0, 10}, 10 * kSectorSize},
      // A maximum inside the first block cuts the file there and ends it, so that no later piece
      // can follow a gap.
      {"cut inside a block", 100000, {0, 600}, 100000},
      {"file starting mid-block", 300000, {400}, 112 * kSectorSize},
  };
  for (const Case& c : cases) {
    ImageBuilder image = PatternImage(1100);
    for (std::uint64_t lba : c.headers) PutHex(image, lba, 0, "FFD8FFE0");
    Search search;
    search.Photo(image.Source(), Jpeg(c.maxSize), 0, 1100);
    // Each header yields its own file, so a file cut short does not hide later headers.
    ASSERT_EQ(search.observer.files.size(), c.headers.size()) << c.name;
    EXPECT_EQ(search.File(0), Slice(image, c.headers[0], c.firstFileBytes)) << c.name;
  }
}

TEST(Carver, PhotoTakesTheFirstMatchVideoTakesEveryMatch) {
  ImageBuilder image = PatternImage(50);
  // In sector 5 the JP header sits at byte 0 and the AB header at byte 2, which is AB's offset 3.
  PutHex(image, 5, 0, "FFD8");
  PutHex(image, 5, 2, "ABCD");
  TypeList list;
  list.Append(Def(".AB", "ABCD", 3));  // its offset comes first in the offset set
  list.Append(Def(".JP", "FFD8", 1));

  PhotoDefinitions defs;
  defs.general = list;
  Search photo;
  // Photo keeps one type per sector, here AB, the one tried first. Video writes a file for each
  // matching type; both files hold the same 45 sectors up to the range's end, and each is numbered
  // by its own type counter.
  photo.Photo(image.Source(), defs, 0, 50);
  ASSERT_EQ(photo.observer.files.size(), 1u);
  EXPECT_EQ(photo.observer.files[0].typeLabel, "AB");

  TypeListModel rows;
  rows.Rows() = {{"AB", "", true}, {"JP", "", true}};
  Search video;
  video.Video(image.Source(), list, rows, 0, 50);
  ASSERT_EQ(video.observer.files.size(), 2u);
  EXPECT_EQ(video.observer.files[0].fileName, "AB00001.AB");
  EXPECT_EQ(video.observer.files[1].fileName, "JP00001.JP");
  EXPECT_EQ(video.File(0), Slice(image, 5, 45 * kSectorSize));
  EXPECT_EQ(video.File(1), video.File(0));
}

TEST(Carver, FilesStartedInOneSectorAreBounded) {
  ImageBuilder image = PatternImage(20);
  PutHex(image, 3, 0, "FFD8");
  TypeList list;
  // All forty definitions match sector 3, but at most kMaxFilesPerSector files are started there.
  for (int i = 0; i < 40; ++i) list.Append(Def(".X", "FFD8"));
  TypeListModel rows;
  rows.Rows() = {{"X", "", true}};
  Search search;
  search.Video(image.Source(), list, rows, 0, 20);
  EXPECT_EQ(search.observer.files.size(), static_cast<std::size_t>(kMaxFilesPerSector));
}

TEST(Carver, HeaderRunningPastTheBlockDoesNotMatch) {
  ImageBuilder image = PatternImage(600);
  // With offset 510 the four header bytes cover bytes 509 to 512, running one byte past the
  // sector. At sector 100 that byte is still in block 0, so the header matches. At sector 511, the
  // last sector of block 0, it would fall in the next block, so the header is not compared and the
  // file from 100 runs on to 600, 500 sectors.
  PutHex(image, 100, 509, "11223344");  // runs into sector 101 of the same block: compared
  PutHex(image, 511, 509, "11223344");  // runs past the block's end: no match, nothing read outside
  PhotoDefinitions defs;
  defs.general.Append(Def(".x", "11223344", 510));
  Search search;
  search.Photo(image.Source(), defs, 0, 600);
  ASSERT_EQ(search.observer.files.size(), 1u);
  EXPECT_EQ(search.File(0), Slice(image, 100, 500 * kSectorSize));
}

TEST(Carver, StopKeepsWhatWasWrittenUpToTheLastBlock) {
  ImageBuilder image = PatternImage(2000);
  PutHex(image, 0, 0, "FFD8FFE0");
  Search search;
  // Progress reaches 512 once the first block is done; stopping then leaves the file with that
  // block only and the outcome Stopped.
  search.observer.onProgress = [&](std::uint64_t current) {
    if (current >= 512) search.stop.request_stop();
  };
  EXPECT_EQ(search.Photo(image.Source(), Jpeg(), 0, 2000).outcome, CarveOutcome::Stopped);
  ASSERT_EQ(search.observer.files.size(), 1u);
  EXPECT_EQ(search.File(0), Slice(image, 0, 512 * kSectorSize));
}

TEST(Carver, EmptyRangeIsRefusedWithoutReading) {
  ImageBuilder image = PatternImage(10);
  auto source = std::make_shared<RecordingSource>(image.Source());
  Search search;
  // A start equal to the end is an empty range: it is refused with kRangeRefusedText before any
  // read and before any folder is made.
  const CarveResult result = search.Photo(source, Jpeg(), 5, 5);
  EXPECT_EQ(result.outcome, CarveOutcome::RangeRefused);
  EXPECT_EQ(result.message, kRangeRefusedText);
  EXPECT_TRUE(source->reads.empty());
  EXPECT_FALSE(fs::exists(search.dir.Path() / "General"));
}

TEST(Carver, UnreadableBlocksFollowTheMediaRemovedAnswer) {
  struct Case {
    std::string name;
    MediaRemovedAnswer answer;
    std::vector<std::uint64_t> failing;
    CarveOutcome outcome;
    int asked;
    std::uint64_t fileSectors;
    bool incomplete;
  };
  // The 1600 sectors are blocks at 0, 512 and 1024, plus a partial block at 1536. Cancel on the
  // failing second block stops with 512 sectors written. With Retry the decider is asked once and
  // the file still reaches 1600 sectors, with the failed block as zeros and marked incomplete.
  // RetryForAll covers both failing blocks with one question, while Dismiss is asked once for
  // each. A failure in the last partial block is not asked about: the file ends at 1536 sectors
  // and is not marked incomplete.
  const Case cases[] = {
      {"cancel", MediaRemovedAnswer::Cancel, {600}, CarveOutcome::Stopped, 1, 512, false},
      {"retry, still failing",
       MediaRemovedAnswer::Retry,
       {600},
       CarveOutcome::Completed,
       1,
       1600,
       true},
      {"retry for all",
       MediaRemovedAnswer::RetryForAll,
       {600, 1100},
       CarveOutcome::Completed,
       1,
       1600,
       true},
      {"dismissed",
       MediaRemovedAnswer::Dismiss,
       {600, 1100},
       CarveOutcome::Completed,
       2,
       1600,
       true},
      {"last partial block",
       MediaRemovedAnswer::Cancel,
       {1590},
       CarveOutcome::Completed,
       0,
       1536,
       false},
  };
  for (const Case& c : cases) {
    ImageBuilder image = PatternImage(1600);
    PutHex(image, 0, 0, "FFD8FFE0");
    auto faulty = std::make_shared<FaultInjectingSource>(image.Source());
    for (std::uint64_t lba : c.failing) faulty->FailSector(lba);
    Search search;
    // The decider counts how often it is asked.
    search.decider = FixedMediaRemovedAnswer(c.answer);
    EXPECT_EQ(search.Photo(faulty, Jpeg(), 0, 1600).outcome, c.outcome) << c.name;
    EXPECT_EQ(search.decider.asked, c.asked) << c.name;
    ASSERT_EQ(search.observer.files.size(), 1u) << c.name;
    const auto bytes = search.File(0);
    ASSERT_EQ(bytes.size(), c.fileSectors * kSectorSize) << c.name;
    EXPECT_EQ(search.observer.files[0].incomplete, c.incomplete) << c.name;
    // Readable blocks keep their place; an unreadable block is zeros.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 512 * kSectorSize, image.Bytes().begin()))
        << c.name;
    // Only an incomplete file keeps a place for the second block, which must read as zeros.
    if (c.incomplete) {
      EXPECT_TRUE(std::all_of(bytes.begin() + 512 * kSectorSize, bytes.begin() + 1024 * kSectorSize,
                              [](std::uint8_t b) { return b == 0; }))
          << c.name;
    }
  }
}

TEST(Carver, RetryRereadsTheBlockFromAFreshHandle) {
  ImageBuilder image = PatternImage(1200);
  PutHex(image, 0, 0, "FFD8FFE0");
  auto faulty = std::make_shared<FaultInjectingSource>(image.Source());
  // The first source serves one read and then fails; the reader's opener hands out the healthy
  // source on the second opening.
  faulty->VanishAfterReads(1);  // the first block reads, the second fails once...
  std::shared_ptr<BlockSource> healthy = image.Source();
  int opens = 0;
  // SectorReader opens and reopens its source through this callback, so a Retry gets a fresh
  // handle; opens counts the calls.
  SectorReader reader("card",
                      [&](const std::string&, std::string&) -> std::shared_ptr<BlockSource> {
                        return ++opens == 1 ? std::shared_ptr<BlockSource>(faulty)
                                            : healthy;  // ...and reads again after reopening
                      });
  Search search;
  search.decider = FixedMediaRemovedAnswer(MediaRemovedAnswer::Retry);
  search.naming.emplace(CarveMode::Photo);
  const PhotoDefinitions defs = Jpeg();
  search.naming->BuildPhotoRows(defs);
  search.Run(reader, CarveJob{.mode = CarveMode::Photo,
                              .startSector = 0,
                              .endSector = 1200,
                              .carveRoot = search.dir.Path(),
                              .photo = &defs});
  // After one question the reread succeeds, and the file is whole: 1200 sectors, not incomplete.
  EXPECT_EQ(search.decider.asked, 1);
  ASSERT_EQ(search.observer.files.size(), 1u);
  EXPECT_FALSE(search.observer.files[0].incomplete);
  EXPECT_EQ(search.File(0), Slice(image, 0, 1200 * kSectorSize));
}

// When the opener returns no source, the media-removed question comes before any read; the answer
// Cancel stops the search with no files.
TEST(Carver, SourceThatCannotBeOpenedAsksFirst) {
  SectorReader reader("gone",
                      [](const std::string&, std::string& error) -> std::shared_ptr<BlockSource> {
                        error = "No such device";
                        return nullptr;
                      });
  Search search;
  search.naming.emplace(CarveMode::Photo);
  const PhotoDefinitions defs = Jpeg();
  search.naming->BuildPhotoRows(defs);
  const CarveResult result = search.Run(reader, CarveJob{.mode = CarveMode::Photo,
                                                         .startSector = 0,
                                                         .endSector = 100,
                                                         .carveRoot = search.dir.Path(),
                                                         .photo = &defs});
  EXPECT_EQ(result.outcome, CarveOutcome::Stopped);
  EXPECT_EQ(search.decider.asked, 1);
  EXPECT_TRUE(search.observer.files.empty());
}

// The carve root cannot be created under /proc, so preparing the first file, at sector 3, ends the
// search with OutputFailed.
TEST(Carver, OutputThatCannotBeCreatedEndsTheSearch) {
  ImageBuilder image = PatternImage(100);
  PutHex(image, 3, 0, "FFD8FFE0");
  Search search;
  search.naming.emplace(CarveMode::Photo);
  const PhotoDefinitions defs = Jpeg();
  search.naming->BuildPhotoRows(defs);
  SectorReader reader = image.Reader();
  const CarveResult result =
      search.Run(reader, CarveJob{.mode = CarveMode::Photo,
                                  .startSector = 0,
                                  .endSector = 100,
                                  .carveRoot = "/proc/orvanta-no-such-folder",
                                  .photo = &defs});
  EXPECT_EQ(result.outcome, CarveOutcome::OutputFailed);
  EXPECT_EQ(result.message, kOutputFailedText);
}

// The png type is only in the advance list, so it is searched only in the Thorough pass and
// written under Omitted with THDR numbering and the thorough flag.
TEST(Carver, ThoroughPassWritesUnderOmittedWithItsOwnNumbering) {
  ImageBuilder image = PatternImage(100);
  PutHex(image, 10, 0, "FFD8FFE0");
  PutHex(image, 40, 0, "89504E47");
  PhotoDefinitions defs = Jpeg();
  defs.advance.Append(Def(".png", "89504E47"));
  Search photo;
  photo.Photo(image.Source(), defs, 0, 100, true);
  ASSERT_EQ(photo.observer.files.size(), 2u);
  EXPECT_EQ(fs::path(photo.observer.files[0].path),
            photo.dir.Path() / "General" / "jpg" / "GNDR00001.jpg");
  EXPECT_EQ(fs::path(photo.observer.files[1].path),
            photo.dir.Path() / "Omitted" / "png" / "THDR00001.png");
  EXPECT_TRUE(photo.observer.files[1].thorough);
  // png is not a General type, so in the General pass its header at 40 does not end the jpg
  // started at 10.
  EXPECT_EQ(photo.File(0), Slice(image, 10, 90 * kSectorSize));  // png is not a General type

  // Video/Signature reload the checked types of the Advance file; numbering goes on.
  TempDir defsDir;
  // This advance file uses the key:value text format; only types checked in the list are loaded
  // from it.
  std::ofstream(defsDir.Path() / "adv")
      << "Extension:.png\nMaxSize:100000000\nHeader:89504E47\nOffset:1\n\nDescription:p\n"
      << "Extension:.jpg\nMaxSize:100000000\nHeader:FFD8FFE0\nOffset:1\n\nDescription:j\n";
  TypeListModel rows;
  rows.Rows() = {{"JPG", "", true}, {"PNG", "", false}};
  TypeList general;
  general.Append(Def(".JPG", "FFD8FFE0"));
  Search video;
  // JPG continues its counter into the Thorough pass, giving JPG00002 under Omitted. PNG is
  // unchecked, so the png header at 40 does not cut that file.
  video.Video(image.Source(), general, rows, 0, 100, defsDir.Path() / "adv");
  ASSERT_EQ(video.observer.files.size(), 2u);
  EXPECT_EQ(fs::path(video.observer.files[1].path),
            video.dir.Path() / "Omitted" / "JPG" / "JPG00002.JPG");
  EXPECT_EQ(video.File(1),
            Slice(image, 10, 90 * kSectorSize));  // the unchecked png type is not loaded

  Search vanished;
  // A missing advance file ends the search with DefinitionsMissing.
  vanished.Video(image.Source(), general, rows, 0, 100, defsDir.Path() / "missing");
  EXPECT_EQ(vanished.result.outcome, CarveOutcome::DefinitionsMissing);
}

// Relative path -> bytes of every file under `root`.
std::map<std::string, std::vector<std::uint8_t>> Tree(const fs::path& root) {
  // Keys are paths relative to root, so trees under different roots compare equal when they hold
  // the same files.
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path());
  return files;
}

// The 1300 sectors make blocks at 0, 512 and 1024; the images hold JPEGs at 10 and 700, a png at
// 600 and AB at 900.
TEST(Carver, SearchesTogetherReadEachBlockOnceAndWriteWhatEachWritesAlone) {
  ImageBuilder image = PatternImage(1300);
  PutHex(image, 10, 0, "FFD8FFE0");
  PutHex(image, 600, 0, "89504E47");
  PutHex(image, 700, 0, "FFD8FFE0");
  PutHex(image, 900, 0, "ABCD");
  PhotoDefinitions photoDefs = Jpeg();
  photoDefs.advance.Append(Def(".png", "89504E47"));
  TempDir defsDir;
  std::ofstream(defsDir.Path() / "adv")
      << "Extension:.AB\nMaxSize:100000000\nHeader:ABCD\nOffset:1\n\nDescription:a\n";
  TypeListModel rows;
  rows.Rows() = {{"AB", "", true}, {"JPG", "", true}};
  TypeList general;
  general.Append(Def(".JPG", "FFD8FFE0"));
  general.Append(Def(".AB", "ABCD"));

  // Each Run writes into its own folders and records its reads, so the two ways of running can be
  // compared.
  struct Run {
    TempDir photoDir, videoDir;
    Recorder photoSeen, videoSeen;
    std::vector<std::pair<std::uint64_t, std::size_t>> reads;
  };
  FixedMediaRemovedAnswer decider(MediaRemovedAnswer::Cancel);
  // together: both searches in one call; otherwise one after the other.
  const auto run = [&](Run& r, bool together, std::stop_source stop = {}) {
    // Both Carvers share one reader and one decider, each with its own naming and observer.
    auto source = std::make_shared<RecordingSource>(image.Source());
    SectorReader reader = SectorReader::ForSource(source);
    CarveNaming photoNames(CarveMode::Photo), videoNames(CarveMode::Video);
    photoNames.BuildPhotoRows(photoDefs);
    videoNames.BuildCheckedRows(rows);
    Carver photo(reader,
                 {.mode = CarveMode::Photo,
                  .startSector = 0,
                  .endSector = 1300,
                  .carveRoot = r.photoDir.Path(),
                  .thorough = true,
                  .photo = &photoDefs},
                 photoNames, r.photoSeen, decider);
    Carver video(reader,
                 {.mode = CarveMode::Video,
                  .startSector = 0,
                  .endSector = 1300,
                  .carveRoot = r.videoDir.Path(),
                  .thorough = true,
                  .passTypes = general,
                  .typeList = &rows,
                  .advanceFile = defsDir.Path() / "adv"},
                 videoNames, r.videoSeen, decider);
    std::vector<CarveResult> results;
    // CarveTogether runs both searches in one call; otherwise each search reads the source on its
    // own, one after the other.
    if (together) {
      Carver* const both[] = {&photo, &video};
      results = CarveTogether(both, stop.get_token());
    } else {
      results = {photo.CarveWorker(stop.get_token()), video.CarveWorker(stop.get_token())};
    }
    r.reads = source->reads;
    return results;
  };

  Run alone, shared;
  const std::vector<CarveResult> aloneResults = run(alone, false);
  const std::vector<CarveResult> sharedResults = run(shared, true);
  ASSERT_EQ(sharedResults.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sharedResults[i].outcome, CarveOutcome::Completed) << i;
    EXPECT_EQ(sharedResults[i].generalFiles, aloneResults[i].generalFiles) << i;
    EXPECT_EQ(sharedResults[i].thoroughFiles, aloneResults[i].thoroughFiles) << i;
  }
  // Both searches must find something in their Thorough passes, so the comparison covers the
  // second pass too.
  EXPECT_GE(aloneResults[0].thoroughFiles, 1u);
  EXPECT_GE(aloneResults[1].thoroughFiles, 1u);
  EXPECT_EQ(Tree(shared.photoDir.Path()), Tree(alone.photoDir.Path()));
  EXPECT_EQ(Tree(shared.videoDir.Path()), Tree(alone.videoDir.Path()));
  // Two passes of three blocks each, read once for both searches.
  ASSERT_EQ(alone.reads.size(), 12u);
  // Each search reads the three blocks in both passes, so running them one after the other takes
  // 12 reads. Run together, the reads must equal the first six of that run, one read per block per
  // pass.
  const std::vector<std::pair<std::uint64_t, std::size_t>> onePerBlock(alone.reads.begin(),
                                                                       alone.reads.begin() + 6);
  EXPECT_EQ(shared.reads, onePerBlock);

  // Stopping ends every search and keeps what each has written.
  Run stopped;
  std::stop_source stop;
  // Stop once the video search reports 1024 sectors, two blocks in; by then photo has the JPEGs at
  // 10 and 700 and video also has AB at 900.
  stopped.videoSeen.onProgress = [&](std::uint64_t current) {
    if (current >= 1024) stop.request_stop();
  };
  for (const CarveResult& result : run(stopped, true, stop))
    EXPECT_EQ(result.outcome, CarveOutcome::Stopped);
  EXPECT_EQ(stopped.photoSeen.files.size(), 2u);  // the two JPEGs of the first two blocks
  EXPECT_EQ(stopped.videoSeen.files.size(), 3u);  // and AB at sector 900
}

// The committed fixture: real files of many types at sector-aligned offsets in random data. The
// three searches together must start a carved file at every placed file, and each such carved
// file begins with all of that file's bytes. The image is unchanged afterwards.
TEST(CarvingFixture, EveryPlacedFileStartsACarvedFileThatHoldsIt) {
  // The image's MD5 is checked here and again at the end, so carving must leave the image
  // unchanged.
  const fs::path image = test::FixtureDir() / "carving.img";
  ASSERT_TRUE(fs::exists(image)) << "fixture not unpacked";
  const nlohmann::json manifest = test::LoadManifest(image, "carving");
  ASSERT_EQ(test::Md5OfFilePrefix(image, fs::file_size(image)), manifest["md5"].get<std::string>());

  TempDir dest;
  // Each mode runs alone into the same destination, where each gets its own search folder.
  for (const char* mode : {"photo", "video", "signature"}) {
    std::string output;
    const std::string command =
        std::string(ORVANTA_CLI) + " carve " + test::ShellQuote(image.string()) + " --mode " +
        mode + " --thorough --json --dest " + test::ShellQuote(dest.Path().string());
    ASSERT_EQ(test::RunCommand(command, output), 0) << command << "\n" << output;
    const nlohmann::json summary = nlohmann::json::parse(output);
    EXPECT_GT(summary["generalFiles"].get<int>(), 0) << mode;
  }
  // The three searches in one read write the same folders, names and bytes.
  {
    TempDir together;
    std::string output;
    // The combined mode must produce the same tree as the three separate runs.
    const std::string command = std::string(ORVANTA_CLI) + " carve " +
                                test::ShellQuote(image.string()) +
                                " --mode photo,video,signature --thorough --json --dest " +
                                test::ShellQuote(together.Path().string());
    ASSERT_EQ(test::RunCommand(command, output), 0) << command << "\n" << output;
    EXPECT_EQ(nlohmann::json::parse(output)["searches"].size(), 3u);
    EXPECT_EQ(Tree(together.Path()), Tree(dest.Path()));
  }

  // Carved files by their first 16 bytes.
  std::multimap<std::string, fs::path> carved;
  // Carved files are indexed by their first 16 bytes, or all their bytes when shorter, to narrow
  // the candidates for each placed file.
  for (const auto& entry : fs::recursive_directory_iterator(dest.Path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), 16);
    head.resize(static_cast<std::size_t>(in.gcount()));
    carved.emplace(head, entry.path());
  }

  std::ifstream img(image, std::ios::binary);
  std::set<std::string> types;
  int found = 0;
  const auto& files = manifest["files"];
  ASSERT_GE(files.size(), 150u);
  for (const auto& file : files) {
    const std::uint64_t sector = file["sector"];
    const std::uint64_t size = file["size"];
    // A placed file shorter than 16 bytes is compared only over its own length.
    std::string head(std::min<std::uint64_t>(size, 16), '\0');
    img.seekg(static_cast<std::streamoff>(sector * kSectorSize));
    img.read(head.data(), static_cast<std::streamsize>(head.size()));
    bool ok = false;
    for (const auto& [key, path] : carved) {
      // The key must start with the placed file's head. The MD5 of the carved file's first `size`
      // bytes then shows that the whole placed file is there, since a carved file may run longer.
      if (key.compare(0, head.size(), head) != 0) continue;
      if (test::Md5OfFilePrefix(path, size) == file["md5"].get<std::string>()) {
        ok = true;
        break;
      }
    }
    EXPECT_TRUE(ok) << file["type"] << " at sector " << sector << " (" << file["recipe"] << ")";
    found += ok;
    types.insert(file["type"]);
  }
  // Every placed file must be found: at least 150 files over at least 20 types.
  EXPECT_EQ(found, static_cast<int>(files.size()));
  EXPECT_GE(types.size(), 20u);
  EXPECT_EQ(test::Md5OfFilePrefix(image, fs::file_size(image)), manifest["md5"].get<std::string>());
}

}  // namespace
}  // namespace orvanta
