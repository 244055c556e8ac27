#pragma once
// Basic Search: recovers the folders and files of one partition from its file-system
// structures. FAT16/FAT32: the root directory, then every data cluster checked for a directory
// start (lost directories); exFAT: the directory tree from its root; NTFS: every MFT record.
// The folders found are assembled into the result tree.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/ScanObserver.h"
#include "fs/NtfsMft.h"
#include "fs/VolumeParams.h"
#include "scan/DeepSearchState.h"
#include "scan/FoundEntries.h"
#include "storage/SectorReader.h"

namespace orvanta {

inline constexpr const char* kExfatBootUnusableMessage =
    "The exFAT boot sector and its backup are both unusable, so Basic Search cannot read this "
    "volume.\n\nUse Deep Search: it finds the volume's folders and files without its boot sector.";
inline constexpr const char* kParamsFailMessage =
    "Unable to calculate partition parameters.\n\nPlease select the partition from the list of "
    "Logical Drive or "
    "click on 'Search more Partitions' in case of deleted or missing Drives.";
inline constexpr const char* kBasicNothingText =
    "Recovery is not possible in Basic Search Mode, use other search modes to recover your data.";
inline constexpr const char* kBasicStoppedText =
    "Recovery is stopped in Basic Search Mode, If your data is not recovered, use other search "
    "modes to recover your "
    "data.";

// What one search screen holds between a scan and the saving of its results.
struct SearchSession {
  explicit SearchSession(SectorReader& r) : reader(r) {}
  SectorReader& reader;
  CurrentPartition partition;  // the partition being searched
  VolumeState volume;
  FoundEntries found;
  ScanCounters counters;
  MftRunList mftRuns;    // NTFS: where the records lie, for saving
  DeepSearchState deep;  // Deep Search: candidates, found file systems, NTFS record tables
  // Which clusters each FAT volume of the result uses, read once after the search or log load
  // (AssessDeletedFiles), for the condition of deleted FAT files when their folder is listed.
  std::vector<std::pair<VolumeParams, AllocationMap>> fatAllocation;
  // Held by the scan while it changes `found`; a front end holds it while it reads the tree.
  std::mutex foundMutex;
};

// How a Basic or Deep Search ended.
struct SearchResult {
  bool scanned = false;           // a file system (Deep Search: a range) was searched
  bool stopped = false;           // the user stopped the scan (what was found is assembled)
  bool nothingRecovered = false;  // the result tree is empty
  std::string message;            // a message the front end shows (empty: none)
  std::string endText;  // the result view's closing text when nothing was recovered or stopped
  std::chrono::milliseconds elapsed{0};
};
using BasicSearchResult = SearchResult;

// The texts a search ends with: its trace label and its closing texts.
struct SearchEndTexts {
  const char* traceLabel;  // "Basic Recovery", "Deep Recovery"
  const char* stoppedText;
  const char* nothingText;
};

// The closing steps every search shares: the elapsed time since `began`, whether the tree came
// out empty, the closing text of a stopped or empty result, and the trace line with the counters.
SearchResult FinishSearch(SearchSession& session, SearchResult result,
                          std::chrono::steady_clock::time_point began, const SearchEndTexts& texts,
                          const TraceSink& trace);

struct BasicSearchOptions {
  ScanObserver* observer = nullptr;
  TraceSink trace;
  // How often the folders found so far are arranged into the tree while the scan runs.
  std::chrono::milliseconds arrangeEvery{10000};
};

// Runs the search on the calling thread until it ends or `stop` is requested; a stopped search
// still assembles what it found.
BasicSearchResult RunBasicSearch(SearchSession& session, const BasicSearchOptions& options,
                                 std::stop_token stop);

}  // namespace orvanta
