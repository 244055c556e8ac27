#include "scan/DirectoryContinuations.h"

#include <algorithm>
#include <map>
#include <set>

#include "fs/FatChain.h"

namespace orvanta {
namespace {

// The state of one folder whose directory may go on.
struct OpenFolder {
  std::uint32_t last = 0;               // its last known cluster
  std::vector<std::uint64_t> activity;  // clusters its last cluster's entries were written after
  bool open = false;                    // its last cluster is full and its chain gone
};

}  // namespace

ContinuationAssignment AssignDirectoryContinuations(
    SectorReader& reader, const VolumeParams& params, FsKind fs, std::vector<std::uint32_t> folders,
    std::vector<std::uint32_t> candidates, std::uint64_t volumeBytes, std::stop_token stop) {
  ContinuationAssignment result;
  if (params.SPC == 0 || candidates.empty()) return result;
  const bool fat16 = fs == FsKind::Fat16;
  const std::uint64_t clusterBytes = std::uint64_t{params.SPC} * kSectorSize;
  FatEntries fat(reader, fs, params);
  const std::uint64_t clusterLimit =
      fat.Size() != 0 ? fat.Size() : (fat16 ? 0x10000ull : 0x0FFFFFF8ull);
  const DirectoryClusterLimits limits{
      .fat16 = fat16, .clusterLimit = clusterLimit, .volumeBytes = volumeBytes};
  std::vector<std::uint8_t> bytes(clusterBytes);
  const auto read = [&](std::uint32_t cluster) {
    return reader.ReadSectors(params.SPC,
                              params.Cluster0Start + std::uint64_t{cluster} * params.SPC, bytes);
  };
  // Fills in what a folder's last cluster says: whether it goes on and what it was written after.
  const auto describe = [&](OpenFolder& f, bool chainGone) {
    f.open = false;
    f.activity.clear();
    if (!read(f.last)) return;
    f.activity = DirectoryClusterActivity(bytes, clusterBytes, fat16);
    f.activity.push_back(f.last);
    std::sort(f.activity.begin(), f.activity.end());
    f.open = chainGone && DirectoryClusterFull(bytes);
  };

  std::set<std::uint32_t> onChains;
  std::map<std::uint32_t, OpenFolder> open;  // by the folder's first cluster
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::uint32_t folder : folders) {
    if (stop.stop_requested()) return result;
    if (folder < 2) continue;
    const ClusterChain chain =
        GetFatChain(reader, folder, fs, params.SPF, params.firstFAT, {.stop = stop});
    onChains.insert(chain.clusters.begin(), chain.clusters.end());
    OpenFolder f{.last = chain.clusters.back()};
    const auto entry = fat.Entry(f.last);
    describe(f, !entry || *entry == 0);
    if (f.open) open.emplace(folder, std::move(f));
  }

  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (const std::uint32_t c : candidates) {
    if (stop.stop_requested()) break;
    if (c < 2 || c >= clusterLimit || onChains.contains(c)) continue;
    // A cluster the FAT gives away belongs to a live file or directory.
    if (const auto entry = fat.Entry(c); entry && *entry != 0) continue;
    if (!read(c) || !IsDirectoryContinuation(bytes, limits)) continue;
    std::uint32_t best = 0;
    std::uint64_t bestScore = 0;
    bool found = false;
    for (const auto& [folder, f] : open) {
      if (!f.open || f.last >= c) continue;
      const auto below = std::lower_bound(f.activity.begin(), f.activity.end(), c);
      if (below == f.activity.begin()) continue;
      const std::uint64_t score = *std::prev(below);
      if (!found || score > bestScore) {
        found = true;
        best = folder;
        bestScore = score;
      }
    }
    OpenFolder next{.last = c};
    describe(next, true);
    if (found) {
      result.attached[{params.Cluster0Start, best}].push_back(c);
      open[best] = std::move(next);
    } else {
      result.lost.push_back(c);
      open[c] = std::move(next);
    }
  }
  return result;
}

}  // namespace orvanta
