#pragma once
// A carved file as the carving scan reports it to the front end (ScanObserver::FileFinished).
#include <cstdint>
#include <optional>
#include <string>

#include "scan/FileEnds.h"

namespace orvanta {

// A carved file that the carving scan has closed.
struct CarvedFileInfo {
  std::string fileName;
  std::string path;
  std::string typeLabel;
  std::uint64_t size = 0;
  bool thorough = false;     // written by the Thorough pass (under "Omitted")
  bool incomplete = false;   // a write failed, or unreadable sectors were written as zeros
  std::uint64_t offset = 0;  // byte offset of its first byte in the source
  // With ends found from the format: what the file's own structure said (Whole: it ends at its
  // real end); empty when the search does not look for ends.
  std::optional<EndCheck> check;
};

}  // namespace orvanta
