#pragma once
// Deep Search: reads every sector of a range and collects FAT boot sectors, FAT directory starts
// (live and deleted), exFAT entry sets and NTFS file and index records wherever they lie; works
// out which file systems they belong to (their geometry) without trusting any boot sector, and
// assembles the folder tree from them. Each folder keeps the Cluster0Start of its file system,
// so listing and saving read it through that file system's geometry.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "scan/BasicSearch.h"

namespace orvanta {

inline constexpr const char* kDeepNothingText =
    "Recovery is not possible in Deep Search Mode, use other search modes to "
    "recover your data.";
inline constexpr const char* kDeepStoppedText =
    "Recovery is stopped in Deep Search Mode, If your data is not recovered, "
    "use other search "
    "modes to recover your "
    "data.";

using DeepSearchResult = SearchResult;

struct DeepSearchOptions {
  ScanObserver* observer = nullptr;
  TraceSink trace;
  // How often what the sector scan has found so far is arranged into the tree while it reads;
  // nothing: never; 0: after every block read (as tests want it).
  std::optional<std::chrono::milliseconds> arrangeEvery = std::chrono::milliseconds(10000);
};

// Runs the search on the calling thread over [partition.startSector, partition.endSector) with the
// file system named by `partition.fs`; a stop ends the reading early and what was found is still
// analysed and assembled.
DeepSearchResult RunDeepSearch(SearchSession& session, const DeepSearchOptions& options,
                               std::stop_token stop);

// The phases, public so they can be driven and checked one by one. The sector scans call
// `afterBlock` after every block they read.
// FAT16/FAT32: boot-sector and directory candidates of every sector; exFAT: entry-set starts
// walked as directories.
void DeepFatSectorScan(SearchSession& session, const DeepSearchOptions& options,
                       std::stop_token stop, const std::function<void()>& afterBlock = {});
// Assigns every directory candidate to a found file system (appending file systems as they are
// recognised). `silent` tries every later partner for a directory pair instead of giving up.
void AnalyzeFileSystems(SearchSession& session, const DeepSearchOptions& options, bool silent);
// Looks for the two FATs of file systems found from directory pairs.
void ManageMultipleFileSystems(SearchSession& session, const DeepSearchOptions& options,
                               std::stop_token stop);
// NTFS: file records and index records of every sector.
void DeepNtfsScan(SearchSession& session, const DeepSearchOptions& options, std::stop_token stop,
                  const std::function<void()>& afterBlock = {});
// Works out the file systems from what the sector scan has found and assembles the tree from
// them (NTFS: numbers the records first), on a scratch session; the tree, the found file systems
// and the volume then replace what the session shows, under its mutex. `boot` is the selection's
// volume as its own boot sector gave it (all 0 when it gave none). With `scanEnded` the findings
// are handed over to the result; otherwise they are copied and the scan goes on adding to them.
void ArrangeDeepFindings(SearchSession& session, const DeepSearchOptions& options,
                         const VolumeState& boot, bool scanEnded);

// The geometry and file-system name of the found file system whose Cluster0Start is
// `Cluster0Start` (Deep Search results); nothing when no found file system has it.
struct DeepVolume {
  VolumeParams params;
  FsKind fs = FsKind::Unknown;
  ExfatLayout exfat;              // exFAT: where the volume's FAT and heap lie
  std::uint64_t fileKeyBase = 0;  // exFAT: a folder's files are keyed by this + its first cluster
};
std::optional<DeepVolume> DeepVolumeFor(const SearchSession& session, std::uint64_t Cluster0Start);

}  // namespace orvanta
