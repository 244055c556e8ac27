#pragma once
// Deep Search: reads every sector of a range and collects FAT boot sectors, FAT directory starts
// (live and deleted), exFAT entry sets and NTFS file and index records wherever they lie; works
// out which file systems they belong to (their geometry) without trusting any boot sector, and
// assembles the folder tree from them. Each folder keeps the Cluster0Start of its file system,
// so listing and saving read it through that file system's geometry.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "scan/BasicSearch.h"

namespace orvanta {

inline constexpr const char* kDeepNothingText =
    "Recovery is not possible in Deep Search Mode, use other search modes to recover your data.";
inline constexpr const char* kDeepStoppedText =
    "Recovery is stopped in Deep Search Mode, If your data is not recovered, use other search modes to recover your "
    "data.";

using DeepSearchResult = SearchResult;

struct DeepSearchOptions {
  ScanObserver* observer = nullptr;
  TraceSink trace;
};

// Runs the search on the calling thread over [partition.startSector, partition.endSector) with
// the file system named by `partition.fsName`; a stop ends the reading early and what was found
// is still analysed and assembled.
DeepSearchResult RunDeepSearch(SearchSession& session, const DeepSearchOptions& options, std::stop_token stop);

// The phases, public so they can be driven and checked one by one.
// FAT16/FAT32: boot-sector and directory candidates of every sector; exFAT: entry-set starts
// walked as directories.
void DeepFatSectorScan(SearchSession& session, const DeepSearchOptions& options, std::stop_token stop);
// Assigns every directory candidate to a found file system (appending file systems as they are
// recognised). `silent` tries every later partner for a directory pair instead of giving up.
void AnalyzeFileSystems(SearchSession& session, const DeepSearchOptions& options, bool silent);
// Looks for the two FATs of file systems found from directory pairs.
void ManageMultipleFileSystems(SearchSession& session, const DeepSearchOptions& options, std::stop_token stop);
// NTFS: file records and index records of every sector.
void DeepNtfsScan(SearchSession& session, const DeepSearchOptions& options, std::stop_token stop);

// The geometry and file-system name of the found file system whose Cluster0Start is
// `Cluster0Start` (Deep Search results); nothing when no found file system has it.
struct DeepVolume {
  VolumeParams params;
  std::string fsName;
};
std::optional<DeepVolume> DeepVolumeFor(const SearchSession& session, std::uint64_t Cluster0Start);

// The search on a worker thread, with a cooperative stop.
class DeepSearch {
 public:
  DeepSearch(SearchSession& session, DeepSearchOptions options) : session_(session), options_(std::move(options)) {}
  ~DeepSearch() { StopDeepSearch(); }
  void Start();
  // Asks the worker to stop and waits until it has assembled what it found.
  void StopDeepSearch();
  DeepSearchResult Wait();
  bool Running() const { return worker_.joinable() && !finished_; }

 private:
  SearchSession& session_;
  DeepSearchOptions options_;
  std::jthread worker_;
  DeepSearchResult result_;
  std::atomic<bool> finished_{false};
};

}  // namespace orvanta
