#pragma once
// What the files of the Deep Search share: DeepSearch.cpp reads the range and arranges what was
// found; DeepSearchFat.cpp, DeepSearchExfat.cpp and DeepSearchNtfs.cpp test sectors for their
// file systems, work out where those lie and assemble their trees. Only these files include it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Bytes.h"
#include "scan/DeepSearch.h"

namespace orvanta::deep_search {

// The range is read in blocks of 1024 sectors (512 KiB).
inline constexpr std::uint32_t kDeepBlockSectors = 1024;

// Assembly (DeepSearch.cpp).
void ShowStep(ScanObserver* observer, FsKind fs, AssemblyStep step, int index = 0, int count = 0);
std::uint64_t RangeBytes(const CurrentPartition& part);
void Graft(FoundEntries& to, const FoundEntries& from);

// FAT16/FAT32 (DeepSearchFat.cpp): the boot-sector, directory-start and continuation candidates
// of one sector; a found file system's geometry; the file systems, their FATs and the tree.
void TestFatSector(SearchSession& session, ByteSpan s, std::uint64_t sector);
VolumeParams ParamsOf(const DeepFileSystem& f);
void ArrangeFat(SearchSession& session, const DeepSearchOptions& options);

// exFAT (DeepSearchExfat.cpp): the boot sectors, FAT starts and entry sets from a sector on (`rest`
// runs to the end of the block read); the listing geometry of the further volume in row `row` of
// the found file systems; the volumes and the tree.
void TestExfatSector(SearchSession& session, ByteSpan rest, std::uint64_t sector);
DeepVolume ExfatDeepVolume(const DeepFileSystem& f, std::size_t row);
void ArrangeExfat(SearchSession& session, const DeepSearchOptions& options);

// NTFS (DeepSearchNtfs.cpp): numbers the records found and assembles the tree.
void AssembleNtfs(SearchSession& session, const DeepSearchOptions& options);

}  // namespace orvanta::deep_search
