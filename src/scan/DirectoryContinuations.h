#pragma once
// Directory clusters past the end of a folder's chain. A quick format empties the FAT and a
// deletion frees a folder's chain, so a folder spanning several clusters keeps only its first
// one ("." and "..") as a recognisable start; the clusters that carried it on hold nothing but
// directory entries. Each is given to the folder whose directory it most likely continues, or
// begins a lost folder of its own.
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "fs/FatDirectory.h"
#include "fs/VolumeParams.h"
#include "storage/SectorReader.h"

namespace orvanta {

struct ContinuationAssignment {
  DirectoryContinuations attached;  // keyed by the volume's Cluster0Start and the folder
  std::vector<std::uint32_t> lost;  // each begins a lost folder (its own continuations attached)
};

// `folders`: first clusters of the folders found (the FAT32 root's included); `candidates`:
// clusters that looked like directory continuations. A candidate the FAT gives to a file or
// directory, or that lies on a folder's chain, is none. The others, in ascending order, go to the
// folder whose chain is gone (its last cluster free in the FAT, or the FAT unreadable) and
// whose last known cluster is full and precedes the candidate, choosing the folder whose
// entries were written closest before it: allocation runs upward, so a directory's next cluster
// follows the data of the files it listed last.
ContinuationAssignment AssignDirectoryContinuations(
    SectorReader& reader, const VolumeParams& params, FsKind fs, std::vector<std::uint32_t> folders,
    std::vector<std::uint32_t> candidates, std::uint64_t volumeBytes, std::stop_token stop);

}  // namespace orvanta
