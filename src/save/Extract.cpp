/*
 * Copies a file found on a source volume into a destination file, working from whatever describes
 * its data: a contiguous start and size, a FAT or exFAT cluster chain, free clusters after a
 * deleted FAT file's start, or an NTFS record whose data is resident, a run list, or compressed
 * units. Most paths turn that description into sector extents and pass them through Save to
 * SaveWith, which resolves the name, announces the file, opens the destination with retries, runs
 * a copy step and then files the result as whole, not whole, or failed. Copy and CopyCompressed
 * read blocks through reader_ and write them through WriteBlock, and ReportIncomplete then notes
 * truncation or damage. The run_ object holds the state they share: the skip and abort flags,
 * counters, the failure list and the observer.
 */
#include "save/Extract.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Text.h"
#include "fs/FatChain.h"
#include "fs/NtfsCompression.h"
#include "fs/NtfsMft.h"
#include "fs/NtfsRecord.h"
#include "fs/PartitionTable.h"
#include "platform/Files.h"

namespace orvanta {
namespace {

constexpr std::uint64_t kSmallFileSectors = 128;  // files up to 64 KiB copy in 4 KiB blocks
constexpr const char* kSourceGone = "The selected storage device is no longer available.";

// Rounds up, so a size one byte past a whole number of sectors takes one sector more; zero bytes
// give zero sectors.
std::uint64_t SectorsFor(std::uint64_t bytes) {
  return bytes / kSectorSize + (bytes % kSectorSize ? 1 : 0);
}

// A path without a slash is taken to lie in the current folder, returned as ".".
std::string ParentFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Everything after the last slash, or the whole path when there is none.
std::string FileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True only when WriteWholly reports 0; the code is handed back in error so callers can tell a
// full disk from other failures.
bool WriteAll(const SavingRun& run, int fd, const std::uint8_t* data, std::size_t size,
              int& error) {
  error = platform::WriteWholly(fd, {data, size}, nullptr, run.writeFile);
  return error == 0;
}

// Clamps to UINT64_MAX on overflow, so huge lengths from a damaged run list give an over-large
// limit instead of wrapping to a small one.
std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

bool IsNoSpace(int error) {
  return platform::IsOutOfSpace(error);
}

// Adds a run of sectors, merging it with the previous extent when they touch.
void Append(std::vector<Extent>& extents, Extent e) {
  // Two sparse extents merge whatever their firstSector, since both read as zeros; stored extents
  // merge only when the new one starts right after the last, e.g. {100, 8} then {108, 8} become
  // {100, 16}.
  if (e.sectors == 0) return;
  if (!extents.empty()) {
    Extent& last = extents.back();
    if (last.sparse == e.sparse && (e.sparse || last.firstSector + last.sectors == e.firstSector)) {
      last.sectors += e.sectors;
      return;
    }
  }
  extents.push_back(e);
}

}  // namespace

// Files over kSmallFileSectors sectors are copied 64 sectors at a time, others 8 at a time.
std::uint32_t Extractor::BlockSectors(std::uint64_t size) {
  return SectorsFor(size) > kSmallFileSectors ? 64 : 8;
}

// Succeeds only when the file is both created and closed without error.
bool Extractor::CreateEmptyFile(const std::string& path) {
  const int fd = platform::CreateOutputFile(path);
  if (fd < 0) return false;
  return platform::CloseFile(fd) == 0;
}

// One extent from firstSector covering the size rounded up to sectors; with a known partition end
// it is cut there, e.g. end 1000, start 990 and 20 sectors keep 10, and a start at or past the end
// gives no extents.
std::vector<Extent> Extractor::ContiguousExtents(std::uint64_t firstSector,
                                                 std::uint64_t size) const {
  std::uint64_t sectors = SectorsFor(size);
  if (volume_.partitionEnd > 0) {
    if (firstSector >= volume_.partitionEnd) return {};
    sectors = std::min(sectors, volume_.partitionEnd - firstSector);
  }
  return {{.firstSector = firstSector, .sectors = sectors}};
}

// Returns a descriptor, or -1 after recording why; path may change to where the file really goes.
// Each repair is tried at most once and never in opening mode: creating the missing folder on
// ENOENT, and rebuilding a shorter path on ENAMETOOLONG.
int Extractor::OpenDestination(std::string& path) {
  bool folderTried = false, rebuilt = false;
  for (;;) {
    std::string refusal;
    // A negative result is the negated error code; refusal is set when the run itself declines the
    // path.
    const int fd = run_.OpenDestinationFile(path, refusal);
    if (fd >= 0) return fd;
    const int error = -fd;
    // A refusal ends the attempt at once, with no retry.
    if (!refusal.empty()) {
      run_.RecordFailure(path, "refused: " + refusal);
      return -1;
    }
    // A full destination stops the whole run through AbortFlag, not only this file.
    if (IsNoSpace(error)) {
      if (!run_.OpeningMode)
        run_.Decisions().ShowMessage(MessageKind::Information, kDiskFullMessage);
      run_.AbortFlag = true;
      run_.RecordFailure(path, "no free space on the destination");
      return -1;
    }
    if (run_.DestinationRefused(ParentFolder(path), error)) {
      run_.RecordFailure(path, std::strerror(error));
      return -1;
    }
    // folderTried keeps a folder that still cannot be opened after creation from looping forever.
    if (error == ENOENT && !run_.OpeningMode && !folderTried) {
      folderTried = true;
      bool skipped = false;
      // CreateFolder may hand back another folder to use, or mark the file skipped; an empty
      // replacement keeps the path as it was and the open is simply tried again.
      const std::string replacement = run_.CreateFolder(ParentFolder(path), &skipped);
      if (skipped) {
        run_.RecordFailure(path, run_.FolderFailure().empty()
                                     ? "the destination path is too long; the file was skipped"
                                     : run_.FolderFailure());
        return -1;
      }
      if (!replacement.empty()) path = replacement + "/" + FileName(path);
      continue;
    }
    if (error == ENAMETOOLONG && !run_.OpeningMode && !rebuilt) {
      rebuilt = true;
      const std::string alternate = run_.RecoverLongPath(path, true);
      if (alternate.empty()) {
        run_.RecordFailure(path, "the destination path is too long; the file was skipped");
        return -1;
      }
      // The rebuilt path may collide with an existing file, so the name conflict is resolved
      // again; an empty result means the file is skipped.
      path = run_.ResolveNameConflict(alternate);
      if (path.empty()) return -1;
      continue;
    }
    run_.RecordFailure(path, std::strerror(error));
    return -1;
  }
}

// A non-null doubt is recorded against the path only after a copy that returned true.
void Extractor::Save(const ExtractRequest& request, const std::vector<Extent>& extents,
                     std::uint64_t size, std::uint64_t zeroFrom, const char* doubt) {
  SaveWith(request, size, [&](int fd, const std::string& path) {
    if (!Copy(fd, path, extents, size, zeroFrom)) return false;
    if (doubt) run_.RecordFailure(path, doubt, true);
    return true;
  });
}

// Only announced requests take a number; the count rises in opening mode too, but the observer
// hears of the file only outside it.
void Extractor::Announce(const ExtractRequest& request, std::uint64_t size,
                         const std::string& path) {
  if (!request.announce) return;
  const std::uint64_t number = ++run_.savedFiles;
  if (auto* o = run_.Observer(); o && !run_.OpeningMode)
    o->FileStarted(number, run_.totalFiles, request.displayName, size, path);
}

// The name is resolved before announcing so the observer sees the chosen name. The failure count
// is taken before opening, so anything recorded while opening or copying keeps the file out of the
// saved lists.
void Extractor::SaveWith(const ExtractRequest& request, std::uint64_t size, const CopyStep& copy) {
  std::string path = run_.ResolveNameConflict(request.destinationPath);
  if (path.empty()) return;  // skipped by the answer to a name conflict
  Announce(request, size, path);
  const std::size_t failures = run_.FailureCount();
  const int fd = OpenDestination(path);
  if (fd < 0) return;
  const bool ok = copy(fd, path);
  // A close error after a good copy means the data may not all be written, so the file is recorded
  // and removed; after a failed copy the close error is ignored, that failure having been handled
  // already.
  if (platform::CloseFile(fd) != 0 && ok) {
    const int error = errno;
    run_.RecordFailure(path, std::strerror(error));
    platform::RemoveFile(path);
    return;
  }
  // Only a file that holds all its data, with nothing recorded against it, counts as saved; a
  // deleted one whose clusters other files use now is listed apart.
  if (!ok || run_.FailureCount() != failures) return;
  // Deleted files whose condition is not Whole are listed with their condition's text; everything
  // else raises wholeFiles.
  if (request.deleted && request.condition != FileCondition::Whole) {
    run_.RecordNotWhole(path, std::string(ConditionText(request.condition)));
  } else {
    ++run_.wholeFiles;
    run_.RecordSaved(path);
  }
}

// Writes at most what is left up to progress.limit, and zeroes the block from zeroFrom on first.
// Example: written 4096, block 4096, limit 6000, zeroFrom 5000 give n 1904, and bytes 904 to 1903
// of the block become zeros.
bool Extractor::WriteBlock(int fd, const std::string& path, std::span<std::uint8_t> block,
                           CopyProgress& progress) {
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>(block.size(), progress.limit - progress.written));
  if (progress.zeroFrom < progress.written + n) {
    const std::size_t from = progress.zeroFrom > progress.written
                                 ? static_cast<std::size_t>(progress.zeroFrom - progress.written)
                                 : 0;
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(from),
              block.begin() + static_cast<std::ptrdiff_t>(n), 0);
  }
  int error = 0;
  if (!WriteAll(run_, fd, block.data(), n, error)) {
    if (IsNoSpace(error)) {
      if (!run_.OpeningMode)
        run_.Decisions().ShowMessage(MessageKind::Information, kDiskFullMessage);
      run_.AbortFlag = true;
    }
    run_.RecordFailure(
        path, IsNoSpace(error) ? "no free space on the destination" : std::strerror(error));
    platform::RemoveFile(path);  // a truncated copy must not look like a recovered file
    return false;
  }
  progress.written += n;
  // Opening a file shows its progress too, in the opening window that observes that run.
  if (auto* observer = run_.Observer()) observer->FileProgress(progress.written, progress.size);
  return true;
}

// Skip is cleared when seen, so it stops only the current file; AbortFlag stays set and stops
// every later copy as well.
bool Extractor::StopRequested() {
  if (!run_.SkipFlag && !run_.AbortFlag) return false;
  run_.SkipFlag = false;
  return true;
}

// Returns false only when the source device is gone, after setting AbortFlag, removing the partial
// file and recording why.
bool Extractor::ReadInto(std::uint64_t lba, std::span<std::uint8_t> block, const std::string& path,
                         CopyProgress& progress) {
  const auto count = static_cast<std::uint32_t>(block.size() / kSectorSize);
  // An unreadable sector becomes zeros, so that everything after it stays at its right offset,
  // and the file is reported as damaged.
  const SalvagedRead read = reader_.ReadSectorsSalvaging(count, lba, block);
  progress.unreadable += read.unreadable;
  if (read.sourceLost) {
    run_.AbortFlag = true;
    // What was copied so far would look like a recovered file.
    platform::RemoveFile(path);
    run_.RecordFailure(path, std::string(kSourceGone) + " The incomplete copy was removed.");
    return false;
  }
  return true;
}

// Records at most one message, chosen in this order: stopped short (file removed), short because
// the data ran out, undecompressible units, then unreadable sectors; the last three keep the file
// and pass true to RecordFailure.
void Extractor::ReportIncomplete(const std::string& path, const CopyProgress& progress) {
  const auto count = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
  if (progress.stopped && progress.written < progress.size) {
    // Stopped by Skip or Stop: a truncated copy must not look like a recovered file.
    platform::RemoveFile(path);
    run_.RecordFailure(path,
                       Format("stopped after %llu of %llu bytes; the incomplete copy was removed",
                              count(progress.written), count(progress.size)));
  } else if (progress.written < progress.size) {
    run_.RecordFailure(path,
                       Format("only %llu of %llu bytes lie on the source", count(progress.written),
                              count(progress.size)),
                       true);
  } else if (progress.damagedUnits > 0) {
    run_.RecordFailure(path,
                       Format("%llu compressed unit(s) could not be decompressed and were "
                              "written as zeros",
                              count(progress.damagedUnits)),
                       true);
  } else if (progress.unreadable > 0) {
    run_.RecordFailure(
        path, Format("%llu unreadable sector(s) were written as zeros", count(progress.unreadable)),
        true);
  }
}

// Returns false only when a write failed. A lost source returns true, its failure already recorded
// by ReadInto, which SaveWith then sees in the failure count.
bool Extractor::Copy(int fd, const std::string& path, const std::vector<Extent>& extents,
                     std::uint64_t size, std::uint64_t zeroFrom) {
  const std::uint32_t blockSectors = BlockSectors(size);
  // Sized once for the largest block; shorter blocks use its front.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(blockSectors) * kSectorSize);
  CopyProgress progress{.size = size, .limit = size, .zeroFrom = zeroFrom};
  for (const Extent& extent : extents) {
    // Stops once size bytes are written, so sectors of the last extent past the file's end are
    // never read.
    for (std::uint64_t t = 0; t < extent.sectors && progress.written < size; t += blockSectors) {
      if (StopRequested()) {
        progress.stopped = true;
        break;
      }
      // The last step of an extent takes only what remains: 100 sectors in 64-sector blocks are
      // read as 64, then 36.
      const auto count =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(blockSectors, extent.sectors - t));
      const std::span<std::uint8_t> block(buffer.data(),
                                          static_cast<std::size_t>(count) * kSectorSize);
      if (extent.sparse)
        std::fill(block.begin(), block.end(), 0);
      else if (!ReadInto(extent.firstSector + t, block, path, progress))
        return true;
      if (!WriteBlock(fd, path, block, progress)) return false;
    }
    // A stop also leaves the outer loop, so ReportIncomplete sees stopped and removes the short
    // copy.
    if (progress.stopped) break;
  }
  ReportIncomplete(path, progress);
  return true;
}

// Decodes a compressed stream one compression unit at a time. Stored units are read straight into
// unit; other units are read into packed, and compressed ones are then decompressed into unit. The
// loop ends once limit bytes are written, so limit bounds the work even when the run list ends
// early.
bool Extractor::CopyCompressed(int fd, const std::string& path, const CompressedStream& stream,
                               std::uint64_t size, std::uint64_t limit, std::uint64_t zeroFrom) {
  const std::uint64_t spc = volume_.params.SPC;
  // A unit is 2^unitShift clusters; with 8 sectors per cluster and unitShift 4 it is 16 clusters,
  // 128 sectors.
  const std::uint64_t unitClusters = std::uint64_t{1} << stream.unitShift;
  const std::size_t unitBytes = static_cast<std::size_t>(unitClusters * spc * kSectorSize);
  std::vector<std::uint8_t> unit(unitBytes), packed(unitBytes);
  CopyProgress progress{.size = size, .limit = limit, .zeroFrom = zeroFrom};
  // WriteBlock always adds at least one byte while written is below limit, so the loop ends.
  for (std::uint64_t vcn = 0; progress.written < limit; vcn += unitClusters) {
    if (StopRequested()) {
      progress.stopped = true;
      break;
    }
    const CompressionUnit described = DescribeCompressionUnit(stream.runs, vcn, unitClusters);
    // Cleared for every unit, so anything not filled by reading or decompression is written as
    // zeros.
    std::fill(unit.begin(), unit.end(), 0);
    // The unit's stored clusters, one after another; a cluster off the volume ends the file.
    std::size_t stored = 0;
    std::span<std::uint8_t> into = described.kind == CompressionUnitKind::Stored ? unit : packed;
    for (const ClusterStretch& c : described.stretches) {
      // Fails on overflow or when the stretch ends past the volume; the file then ends at what was
      // written so far.
      const auto lba = VolumeSector(c.lcn, c.clusters);
      if (!lba) {
        ReportIncomplete(path, progress);
        return true;
      }
      const std::span<std::uint8_t> part =
          into.subspan(stored, static_cast<std::size_t>(c.clusters * spc * kSectorSize));
      if (!ReadInto(*lba, part, path, progress)) return true;
      stored += part.size();
    }
    // A unit that fails to decompress is still written, and counted so ReportIncomplete can say
    // so.
    if (described.kind == CompressionUnitKind::Compressed &&
        !DecompressLznt1(ByteSpan(packed).first(stored), unit))
      ++progress.damagedUnits;
    // Damaged units are read into packed and never decompressed, so they are written as zeros.
    if (described.kind == CompressionUnitKind::Damaged) ++progress.damagedUnits;
    if (!WriteBlock(fd, path, unit, progress)) return false;
  }
  ReportIncomplete(path, progress);
  return true;
}

// Maps clusters from lcn on to an absolute first sector, failing on any overflow or when the
// stretch ends past VolumeEnd. With 0 clusters a start equal to VolumeEnd still passes, which
// NtfsExtents checks for itself.
std::optional<std::uint64_t> Extractor::VolumeSector(std::uint64_t lcn,
                                                     std::uint64_t clusters) const {
  const std::uint64_t spc = volume_.params.SPC;
  std::uint64_t offset = 0, first = 0, sectors = 0, end = 0;
  if (__builtin_mul_overflow(lcn, spc, &offset) ||
      __builtin_add_overflow(NtfsBase(), offset, &first) ||
      __builtin_mul_overflow(clusters, spc, &sectors) ||
      __builtin_add_overflow(first, sectors, &end) || end > VolumeEnd())
    return std::nullopt;
  return first;
}

// The partition end when it is known, otherwise the size of the whole device.
std::uint64_t Extractor::VolumeEnd() const {
  return volume_.partitionEnd > 0 ? volume_.partitionEnd : reader_.SizeSectors();
}

// For a recognised volume with a non-zero Cluster0Start, the partition start is subtracted,
// clamped at zero, e.g. 2048 and 2048 give base 0.
std::uint64_t Extractor::NtfsBase() const {
  std::uint64_t base = volume_.params.Cluster0Start;
  if (volume_.recognised && volume_.params.Cluster0Start != 0)
    base -= std::min(base, volume_.partitionStart);
  return base;
}

// Example with 8 sectors per cluster, Cluster0Start 100 and cluster 5: exFAT gives partitionStart
// + 100 + 24, FAT gives 100 + 40.
std::uint64_t Extractor::ClusterSector(std::uint32_t cluster, bool exfat) const {
  const std::uint64_t spc = volume_.params.SPC;
  // exFAT's heap offset is volume-relative and holds cluster 2; FAT's Cluster0Start is where a
  // cluster 0 would begin.
  if (exfat)
    return volume_.partitionStart + volume_.params.Cluster0Start +
           (std::uint64_t{cluster} - 2) * spc;
  return volume_.params.Cluster0Start + std::uint64_t{cluster} * spc;
}

// Succeeds only when the chain holds exactly the clusters the size needs, e.g. 10000 bytes in
// 4096-byte clusters need 3. linked is set even on a mismatch, so a caller can tell a chain that
// links on from one that links nothing.
std::optional<std::vector<Extent>> Extractor::FatChainExtents(std::uint32_t first,
                                                              std::uint64_t size, bool exfat,
                                                              std::size_t* linked) {
  const std::uint64_t clusterBytes = std::uint64_t{volume_.params.SPC} * kSectorSize;
  // Clusters 0 and 1 hold no data, and a zero cluster size would divide by zero.
  if (clusterBytes == 0 || first < 2) return std::nullopt;
  const std::uint64_t expected = size / clusterBytes + (size % clusterBytes ? 1 : 0);
  // An empty file needs no chain and no notice.
  if (expected == 0) return std::vector<Extent>{};
  if (auto* o = run_.Observer(); o && !run_.OpeningMode)
    o->Notice(
        "Gathering Clusters Linking Information. This may take a while, "
        "Please wait...");
  std::vector<std::uint32_t> clusters;
  if (exfat) {
    auto chain = ExfatChainOfSize(reader_, volume_.exfatFat, first, expected);
    if (!chain) return std::nullopt;
    clusters = std::move(*chain);
  } else {
    clusters = GetSavingWalkChain(reader_, first, volume_.fs, volume_.params, {}).clusters;
  }
  if (linked) *linked = clusters.size();
  if (clusters.size() != expected) return std::nullopt;
  std::vector<Extent> extents;
  for (std::uint32_t c : clusters)
    Append(extents, {.firstSector = ClusterSector(c, exfat), .sectors = volume_.params.SPC});
  return extents;
}

void Extractor::ExtractFatFile(const ExtractRequest& request) {
  const auto cluster = static_cast<std::uint32_t>(request.start);
  // A deleted file's chain was cleared with it, and a table that links nothing from its first
  // cluster (formatted over) no longer describes it: its clusters are taken as consecutive. A
  // chain that links on but does not match the size is damaged, and saving says so.
  std::optional<std::vector<Extent>> extents;
  std::size_t linked = 0;
  // linked stays 0 for deleted files, so their consecutive fallback never carries the broken-chain
  // note.
  if (!request.deleted) extents = FatChainExtents(cluster, request.size, false, &linked);
  if (extents) return Save(request, *extents, request.size);
  // A deleted file whose free clusters cannot be found falls through to consecutive clusters from
  // its start.
  if (request.deleted) {
    if (auto free = FreeClusterExtents(cluster, request.size))
      return Save(request, *free, request.size);
  }
  // More than one linked cluster means the table did describe a chain, but not one that fits the
  // size.
  const bool doubtful = linked > 1;
  Save(request, ContiguousExtents(ClusterSector(cluster, false), request.size), request.size,
       UINT64_MAX, doubtful ? kBrokenChainNote : nullptr);
}

std::optional<std::vector<Extent>> Extractor::FreeClusterExtents(std::uint32_t first,
                                                                 std::uint64_t size) {
  const std::uint64_t clusterBytes = std::uint64_t{volume_.params.SPC} * kSectorSize;
  if (clusterBytes == 0 || first < 2 || size == 0) return std::nullopt;
  // The size is rounded up to whole clusters for the number of free clusters wanted.
  const auto runs = FreeClusterRuns(reader_, first, (size + clusterBytes - 1) / clusterBytes,
                                    volume_.fs, volume_.params, {});
  if (!runs) return std::nullopt;
  std::vector<Extent> extents;
  for (const ClusterRun& r : *runs) {
    const std::uint64_t firstSector = ClusterSector(r.first, false);
    std::uint64_t sectors = r.count * volume_.params.SPC;
    // Nothing of the volume lies past its end.
    if (volume_.partitionEnd > 0) {
      // A run that starts past the partition ends the list; one that crosses its end is cut there.
      if (firstSector >= volume_.partitionEnd) break;
      sectors = std::min(sectors, volume_.partitionEnd - firstSector);
    }
    Append(extents, {.firstSector = firstSector, .sectors = sectors});
  }
  return extents;
}

void Extractor::ExtractContiguous(const ExtractRequest& request) {
  Save(request, ContiguousExtents(request.start, request.size), request.size);
}

// With noFatChain the request's start is saved as one contiguous extent.
void Extractor::ExtractExfatFile(const ExtractRequest& request, std::uint32_t firstCluster,
                                 bool noFatChain) {
  if (noFatChain)
    return Save(request, ContiguousExtents(request.start, request.size), request.size);
  // Deleting an exFAT file clears its allocation bits and leaves its FAT entries, so a deleted
  // file's chain is followed too while it still ends exactly where the size says.
  std::optional<std::vector<Extent>> extents;
  // Without a known FAT the chain is not followed at all.
  if (volume_.exfatFat.known) extents = FatChainExtents(firstCluster, request.size, true);
  if (extents) return Save(request, *extents, request.size);
  // The clusters are taken as consecutive, which is right only when the file was written in one
  // piece; a file of more than one cluster says so.
  const std::uint64_t clusterBytes = std::uint64_t{volume_.params.SPC} * kSectorSize;
  // A file that fits in one cluster cannot be fragmented, so it gets no note; an unknown cluster
  // size counts as doubtful.
  const bool doubtful = clusterBytes == 0 || request.size > clusterBytes;
  // The note says whether a known FAT gave a chain that did not fit, or no FAT was available.
  const char* note = volume_.exfatFat.known ? kBrokenChainNote : kUnknownChainNote;
  Save(request, ContiguousExtents(request.start, request.size), request.size, UINT64_MAX,
       doubtful ? note : nullptr);
}

void Extractor::ExtractNtfsFile(const ExtractRequest& request) {
  // On exFAT the request is saved from its start as contiguous sectors.
  if (volume_.fs == FsKind::Exfat) return ExtractContiguous(request);
  if (request.start == kNoFileRecord) {
    // Counted as handled, but nothing is written: a file of the right size with made-up
    // content would look recovered.
    Announce(request, request.size, request.destinationPath);
    run_.RecordFailure(request.destinationPath, kNoFileRecordNote);
    return;
  }
  // The record size comes from mftSize only when it is 2 to 8 sectors, otherwise 2 sectors are
  // read.
  const std::uint32_t recordSectors =
      volume_.params.mftSize >= 2 && volume_.params.mftSize <= 8 ? volume_.params.mftSize : 2;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(recordSectors) * kSectorSize, 0);
  // An unreadable record is recorded as a failure, and no file is created.
  if (!reader_.ReadSectors(recordSectors, request.start, record)) {
    run_.RecordFailure(request.destinationPath, "its file record cannot be read");
    return;
  }
  // Without a usable update-sequence array the last two bytes of every 512 of the record keep
  // the check value instead of their own: what the record holds may be wrong there.
  const bool unrepaired = ApplyFixups(record) == FixupResult::Invalid;
  ExtractNtfsRecord(request, record, unrepaired ? kUnrepairedRecordNote : nullptr);
}

void Extractor::ExtractNtfsRecord(const ExtractRequest& request,
                                  std::span<const std::uint8_t> record) {
  ExtractNtfsRecord(request, record, nullptr);
}

// Handles an INDX record's run list, resident data written straight from the attribute, and
// non-resident data that is either compressed or mapped to extents; an empty file with no data
// attribute is still saved, as an empty file.
void Extractor::ExtractNtfsRecord(const ExtractRequest& request,
                                  std::span<const std::uint8_t> record, const char* doubt) {
  // Index records carry their run list at the offset stored at byte 24.
  if (HasText(record, 0, "INDX")) {
    std::vector<NtfsRun> runs;
    // The stored value counts from byte 24; it is widened before the addition, and an offset past
    // the record gives an empty run list.
    const std::size_t at = std::size_t{U32(record, 24)} + 24;
    DecodeRunList(record.size() > at ? record.subspan(at) : ByteSpan{}, 0, runs);
    std::vector<Extent> extents;
    const std::uint64_t spc = volume_.params.SPC;
    for (const NtfsRun& r : runs)
      Append(extents, {.firstSector = volume_.params.Cluster0Start + r.lcn * spc,
                       .sectors = r.length * spc,
                       .sparse = r.sparse});
    return Save(request, extents, request.size, UINT64_MAX, doubt);
  }

  // The unnamed $DATA may be split over extension records that the $ATTRIBUTE_LIST names.
  NtfsDataStream stream = CollectDataStream(reader_, volume_.params, record, volume_.readRecord);
  const std::optional<NtfsAttribute>& first = stream.first;
  std::vector<std::vector<NtfsRun>>& segments = stream.segments;

  std::uint64_t size = request.size;
  if (!first) {
    if (size == 0) return Save(request, {}, 0);
    run_.RecordFailure(request.destinationPath, "its file record holds no data attribute");
    return;
  }
  if (!first->nonResident) {
    if (size == 0) size = first->value.size();  // the listing did not know the size
    if (first->value.size() < size) {
      run_.RecordFailure(request.destinationPath, "its resident data is damaged");
      return;
    }
    // Only size bytes are written, dropping anything the value holds past the file's size.
    const ByteSpan value = first->value.first(static_cast<std::size_t>(size));
    return SaveWith(request, size, [&](int fd, const std::string& path) {
      int error = 0;
      if (WriteAll(run_, fd, value.data(), value.size(), error)) {
        if (doubt) run_.RecordFailure(path, doubt, true);
        return true;
      }
      run_.RecordFailure(
          path, IsNoSpace(error) ? "no free space on the destination" : std::strerror(error));
      platform::RemoveFile(path);
      return false;
    });
  }
  // A listing size of 0 falls back to the attribute's data size.
  if (size == 0) size = first->dataSize;
  std::vector<NtfsRun> runs;
  // Extension records' run lists must join into one list, or the file is refused before anything
  // is created.
  if (!JoinRunSegments(std::move(segments), runs)) {
    run_.RecordFailure(request.destinationPath, "its run list is damaged");
    return;
  }
  // Bytes past the initialized size are written as zeros; UINT64_MAX zeroes nothing. Example: size
  // 10000 and initializedSize 4096 zero bytes 4096 to 9999.
  const std::uint64_t zeroFrom =
      first->initializedSize < size ? first->initializedSize : UINT64_MAX;
  // A stream larger than its volume can only be damaged: it is saved as far as its clusters lie
  // on the volume, and never past the volume's size.
  const std::uint64_t volumeSectors = VolumeEnd() - std::min(VolumeEnd(), volume_.partitionStart);
  // Compared in whole sectors against the volume's length from its partition start.
  const bool impossible = size / kSectorSize > volumeSectors;
  if (first->Compressed()) {
    // The shift is capped at 32 so it stays defined; 8 sectors per cluster and compressionUnit 4
    // give units of 16 clusters.
    const std::uint64_t unitBytes = (std::uint64_t{volume_.params.SPC} * kSectorSize)
                                    << std::min<unsigned>(first->compressionUnit, 32);
    // Such units cannot be decoded here, so the file is refused before any destination is created.
    if (first->compressionUnit == 0 || unitBytes == 0 || unitBytes > kNtfsMaxCompressionUnitBytes) {
      run_.RecordFailure(request.destinationPath,
                         "its data is compressed in units this program cannot read");
      return;
    }
    // Too large for its volume: no further than its last allocated cluster (and the volume).
    std::uint64_t limit = size;
    if (impossible) {
      std::uint64_t allocatedEnd = 0;
      for (const NtfsRun& r : runs)
        if (!r.sparse) allocatedEnd = r.vcn + r.length;
      // allocatedEnd is the VCN just past the last non-sparse run in list order; unitBytes >>
      // compressionUnit is one cluster's bytes, so with a last run ending at VCN 100 and 4096-byte
      // clusters, limit is 409600, capped at the volume's bytes.
      limit = std::min(SaturatingMul(allocatedEnd, unitBytes >> first->compressionUnit),
                       volumeSectors * kSectorSize);
    }
    const CompressedStream stream{.runs = std::move(runs), .unitShift = first->compressionUnit};
    return SaveWith(request, size, [&](int fd, const std::string& path) {
      if (!CopyCompressed(fd, path, stream, size, limit, zeroFrom)) return false;
      if (doubt) run_.RecordFailure(path, doubt, true);
      return true;
    });
  }
  Save(request, NtfsExtents(runs, volumeSectors, impossible), size, zeroFrom, doubt);
}

// Turns runs into extents in VCN order: a gap before a run and a sparse run become sparse extents,
// and stored runs are mapped through VolumeSector. add trims each extent to what remains of
// volumeSectors and returns false once the total reaches it, so the extents never add up to more
// than the volume.
std::vector<Extent> Extractor::NtfsExtents(const std::vector<NtfsRun>& runs,
                                           std::uint64_t volumeSectors, bool impossible) const {
  const std::uint64_t spc = volume_.params.SPC;
  std::vector<Extent> extents;
  std::uint64_t nextVcn = 0, total = 0;
  auto add = [&](Extent e) {
    e.sectors = std::min(e.sectors, volumeSectors - total);  // never more than the volume holds
    total += e.sectors;
    Append(extents, e);
    return total < volumeSectors;
  };
  for (const NtfsRun& r : runs) {
    if (r.vcn > nextVcn && !add({.sectors = SaturatingMul(r.vcn - nextVcn, spc), .sparse = true}))
      break;  // a gap reads as zeros
    nextVcn = r.vcn + r.length;
    if (r.sparse) {
      if (!add({.sectors = SaturatingMul(r.length, spc), .sparse = true})) break;
      continue;
    }
    // A run that leaves the volume is cut at the volume's end, and the file ends there.
    const auto first = VolumeSector(r.lcn, 0);
    // A start outside the volume ends the list, since nothing after it could land at its right
    // offset.
    if (!first || *first >= VolumeEnd()) break;
    const std::uint64_t sectors = std::min(SaturatingMul(r.length, spc), VolumeEnd() - *first);
    // A run cut at the volume's end ends the list too. Example: VolumeEnd 1000, a run starting at
    // 990 with 4 clusters of 8 sectors keeps 10 sectors, and the loop stops.
    if (!add({.firstSector = *first, .sectors = sectors}) || sectors < SaturatingMul(r.length, spc))
      break;
  }
  // Zeros after the last cluster on the volume are no part of a stream too large for it.
  if (impossible)
    while (!extents.empty() && extents.back().sparse) extents.pop_back();
  return extents;
}

}  // namespace orvanta
