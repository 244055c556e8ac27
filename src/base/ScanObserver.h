#pragma once
// What a long operation tells the front end while it runs. Called from worker threads: the GUI
// marshals to its own thread, the command line draws a progress line. Calls come at block
// granularity, never per byte.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta {

struct CarvedFileInfo;  // scan/CarvedFileInfo.h

class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  virtual void Status(std::string_view /*text*/) {}
  // Current sector within [first, last].
  virtual void Progress(std::uint64_t /*current*/, std::uint64_t /*first*/,
                        std::uint64_t /*last*/) {}
  virtual void Trace(std::string_view /*text*/) {}
  // The bar of a numbered step (tree assembly): position within [0, range].
  virtual void StepProgress(std::uint64_t /*position*/, std::uint64_t /*range*/) {}
  // A file name for the screen's running list of found names.
  virtual void FoundFileName(std::u16string_view /*name*/) {}
  // The folders found so far were arranged into the result tree while the scan runs.
  virtual void TreeArranged() {}
  // A carved file was finished (closed) by the carving scan.
  virtual void FileFinished(const CarvedFileInfo& /*file*/) {}
};

// Counters a scan keeps while it runs; the front end's timer reads them.
struct ScanCounters {
  std::atomic<std::uint64_t> foldersFound{0};
  std::atomic<std::uint64_t> filesFound{0};
};

}  // namespace orvanta
