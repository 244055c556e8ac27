#pragma once
// The signature carving scan behind Photo, Video and Signature Search: reads a sector range in
// blocks of 512 sectors, recognises file headers at their offsets in every sector, and copies
// everything from such a sector on into a new file under the carve root until the next
// recognised header, the type's maximum size or the end of the range ends it. Several searches
// over the same range can share one read of each block (CarveTogether).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/ScanObserver.h"
#include "scan/CarveNaming.h"
#include "scan/CarvedFileInfo.h"
#include "scan/Definitions.h"
#include "storage/SectorReader.h"

namespace orvanta {

constexpr std::uint32_t kCarveBlockSectors = 512;
constexpr std::size_t kCarveBlockBytes = kCarveBlockSectors * kSectorSize;  // 0x40000
// Files that one sector may start in the Video/Signature searches; further matches in the same
// sector are ignored (they would all receive the same bytes anyway).
constexpr int kMaxFilesPerSector = 30;

constexpr std::string_view kRangeRefusedText =
    "The value of 'End Sector' should be greater than 'Start Sector' of the Drive.";
constexpr std::string_view kCarveDoneGuidanceText =
    "To view the recovered Data, please click on 'Open Containing Folder' button. Or\n"
    "Click on 'Back' button to select another disk for recovery.";
constexpr std::string_view kMediaRemovedTitleText =
    "The selected storage device is no longer available.";
constexpr std::string_view kMediaRemovedReasonText =
    "The drive(from which you are trying recover data) either has been removed or no longer "
    "available.";
constexpr std::string_view kMediaRemovedAdviceText =
    "Make sure that the storage media is connected properly. If you are connecting the storage "
    "media "
    "through a USB hub or extension cable connect the media to system USB ports directly.";

// The question a carving pass waits on when the source cannot be opened or a block cannot be
// read. Dismiss: the dialog was closed another way (the unreadable block is examined as zeros).
enum class MediaRemovedAnswer { Cancel, Retry, RetryForAll, Dismiss };

class MediaRemovedDecider {
 public:
  virtual ~MediaRemovedDecider() = default;
  // Called on the worker thread; blocks until answered.
  virtual MediaRemovedAnswer MediaRemoved() = 0;
};

// Answers every question the same way (the command line's flag, tests).
class FixedMediaRemovedAnswer final : public MediaRemovedDecider {
 public:
  explicit FixedMediaRemovedAnswer(MediaRemovedAnswer answer) : answer_(answer) {}
  MediaRemovedAnswer MediaRemoved() override {
    ++asked;
    return answer_;
  }
  int asked = 0;

 private:
  MediaRemovedAnswer answer_;
};

// What a search is asked to do.
struct CarveJob {
  CarveMode mode = CarveMode::Photo;
  std::uint64_t startSector = 0;
  std::uint64_t endSector = 0;  // sectors start .. end - 1 are scanned
  std::filesystem::path carveRoot;
  bool thorough = false;
  // Photo: the start-up lists.
  const PhotoDefinitions* photo = nullptr;
  // Video/Signature: the General records of the checked types (PassTypes) are loaded by the
  // caller; the Advance file is loaded for the Thorough pass with the same checked types.
  TypeList passTypes;
  const TypeListModel* typeList = nullptr;
  std::filesystem::path advanceFile;
  // Ends found from the format: a file of a type with an end rule ends at its real end (headers
  // inside it start no file); a file whose structure is broken goes to the damaged folder; where
  // no end is found, today's end applies and the file is marked not verified.
  bool findEnds = false;
};

enum class CarveOutcome {
  Completed,
  Stopped,             // stop requested, or "Cancel Searching" on the media-removed question
  RangeRefused,        // start not below end; nothing read
  OutputFailed,        // an output file could not be created (kOutputFailedText)
  DefinitionsMissing,  // the Advance file vanished before the Thorough pass
  Failed,              // an unexpected failure, reported through the observer's trace
};

struct CarveResult {
  CarveOutcome outcome = CarveOutcome::Completed;
  std::string message;
  std::uint64_t generalFiles = 0;
  std::uint64_t thoroughFiles = 0;
  std::uint64_t incompleteFiles = 0;
  std::uint64_t unreadableBlocks = 0;
  // With ends found: files that end at their real end, files whose structure is broken (in the
  // damaged folder), and files whose end was not found.
  std::uint64_t wholeFiles = 0;
  std::uint64_t damagedFiles = 0;
  std::uint64_t unverifiedFiles = 0;
};

class Carver {
 public:
  Carver(SectorReader& reader, CarveJob job, CarveNaming& naming, ScanObserver& observer,
         MediaRemovedDecider& decider);
  ~Carver();
  Carver(const Carver&) = delete;
  Carver& operator=(const Carver&) = delete;

  // The whole search: the General pass, then the Thorough pass when asked for and not stopped.
  CarveResult CarveWorker(std::stop_token stop);

  // Several searches over the same source and range, each block read once and handed to every
  // search: each writes the same files, names and counts as when run alone, and the Thorough
  // passes share a second read. One media-removed question (the first search's decider) answers
  // for all. Results are in the order of `searches`.
  friend std::vector<CarveResult> CarveTogether(std::span<Carver* const> searches,
                                                std::stop_token stop);

  // The sector the scan is at, for the front end's timer.
  std::uint64_t CurrentSector() const { return currentSector_.load(std::memory_order_relaxed); }

 private:
  struct Pass;
  struct PendingFile;
  enum class PassEnd { Scanning, Done, Stopped, OutputFailed, Failed };
  // Reads the range once for every search in `searches` whose pass has begun; each search's
  // pass end is left in its passEnd_.
  static void RunPasses(std::span<Carver* const> searches, std::stop_token stop);
  // False when the range is refused (result_ says why).
  bool BeginWorker();
  // Sets up the General or Thorough pass; a pass with nothing to look for ends at once (Done).
  void BeginPass(bool thorough);
  // Between the passes: whether the Thorough pass runs (loads the Advance types of the
  // Video/Signature search; a vanished Advance file ends the search).
  bool PrepareThoroughPass(std::stop_token stop);
  // One block of the range, `data` holding its sectors from `cur` on; Scanning while the pass
  // goes on, otherwise how it ended (its files are finished then).
  PassEnd ScanBlock(DeviceHandle* device, std::uint64_t cur, std::span<const std::uint8_t> data,
                    bool unreadable, std::stop_token stop);
  // The last block: every file still open ends.
  void EndPass(PassEnd end);
  void EndWorker(std::stop_token stop);
  void FinishFile(PendingFile& file);
  void FinishAll();
  void WriteFile(PendingFile& file, std::span<const std::uint8_t> data, std::size_t from,
                 std::size_t to);
  // Reports an unexpected failure as the search's own and ends it.
  void Fail(const std::exception& e);
  // Copies [offset, offset + length) of the source into `output`; false when a read failed or a
  // stop was requested before the end.
  bool CopyFromSource(DeviceHandle& device, std::uint64_t offset, std::uint64_t length,
                      CarvedOutput& output, std::stop_token stop);

  SectorReader& reader_;
  CarveJob job_;
  CarveNaming& naming_;
  ScanObserver& observer_;
  MediaRemovedDecider& decider_;
  std::vector<std::uint8_t> copyBuffer_;
  std::atomic<std::uint64_t> currentSector_{0};
  CarveResult result_;
  std::unique_ptr<Pass> pass_;
  PassEnd passEnd_ = PassEnd::Done;
  bool outOfSpace_ = false;
};

std::vector<CarveResult> CarveTogether(std::span<Carver* const> searches, std::stop_token stop);

}  // namespace orvanta
