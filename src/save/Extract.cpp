#include "save/Extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Text.h"
#include "fs/FatChain.h"
#include "fs/NtfsMft.h"
#include "fs/NtfsRecord.h"
#include "storage/PartitionTable.h"

namespace orvanta {
namespace {

constexpr std::uint64_t kSmallFileSectors = 128;  // files up to 64 KiB copy in 4 KiB blocks
// An attribute list holds at most this many bytes of entries (each at least 32 bytes long).
constexpr std::size_t kMaxAttributeListBytes = kNtfsMaxAttributeListEntries * 32;
constexpr const char* kSourceGone = "The selected storage device is no longer available.";

std::uint64_t SectorsFor(std::uint64_t bytes) {
  return bytes / kSectorSize + (bytes % kSectorSize ? 1 : 0);
}

std::string ParentFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string FileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(const SavingRun& run, int fd, const std::uint8_t* data, std::size_t size,
              int& error) {
  while (size > 0) {
    const long n = run.writeFile ? run.writeFile(fd, data, size) : ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool IsNoSpace(int error) {
  return error == ENOSPC || error == EDQUOT;
}

// Adds a run of sectors, merging it with the previous extent when they touch.
void Append(std::vector<Extent>& extents, Extent e) {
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

std::uint32_t Extractor::BlockSectors(std::uint64_t size) {
  return SectorsFor(size) > kSmallFileSectors ? 64 : 8;
}

bool Extractor::CreateEmptyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

std::vector<Extent> Extractor::ContiguousExtents(std::uint64_t firstSector,
                                                 std::uint64_t size) const {
  std::uint64_t sectors = SectorsFor(size);
  if (volume_.partitionEnd > 0) {
    if (firstSector >= volume_.partitionEnd) return {};
    sectors = std::min(sectors, volume_.partitionEnd - firstSector);
  }
  return {{.firstSector = firstSector, .sectors = sectors}};
}

int Extractor::OpenDestination(std::string& path) {
  bool folderTried = false, rebuilt = false;
  for (;;) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return fd;
    const int error = errno;
    if (IsNoSpace(error)) {
      if (!run_.OpeningMode)
        run_.Decisions().ShowMessage(MessageKind::Information, kDiskFullMessage);
      run_.AbortFlag = true;
      run_.RecordFailure(path, "no free space on the destination");
      return -1;
    }
    if ((error == ENOENT || error == ENAMETOOLONG) && !run_.OpeningMode && !rebuilt) {
      if (!folderTried) {
        folderTried = true;
        bool skipped = false;
        const std::string replacement = run_.CreateFolder(ParentFolder(path), &skipped);
        if (!replacement.empty()) path = replacement + "/" + FileName(path);
        if (!skipped) continue;
      }
      rebuilt = true;
      const std::string alternate = run_.RecoverLongPath(path, true);
      if (alternate.empty()) {
        run_.RecordFailure(path, "the destination path is too long; the file was skipped");
        return -1;
      }
      path = run_.ResolveNameConflict(alternate);
      if (path.empty()) return -1;
      continue;
    }
    run_.RecordFailure(path, std::strerror(error));
    return -1;
  }
}

void Extractor::Save(const ExtractRequest& request, const std::vector<Extent>& extents,
                     std::uint64_t size, std::uint64_t zeroFrom, const char* doubt) {
  SaveWith(request, size, [&](int fd, const std::string& path) {
    if (!Copy(fd, path, extents, size, zeroFrom)) return false;
    if (doubt) run_.RecordFailure(path, doubt, true);
    return true;
  });
}

void Extractor::Announce(const ExtractRequest& request, std::uint64_t size,
                         const std::string& path) {
  if (!request.announce) return;
  const std::uint64_t number = ++run_.savedFiles;
  if (auto* o = run_.Observer(); o && !run_.OpeningMode)
    o->FileStarted(number, run_.totalFiles, request.displayName, size, path);
}

void Extractor::SaveWith(const ExtractRequest& request, std::uint64_t size, const CopyStep& copy) {
  std::string path = run_.ResolveNameConflict(request.destinationPath);
  if (path.empty()) return;  // skipped by the answer to a name conflict
  Announce(request, size, path);
  const int fd = OpenDestination(path);
  if (fd < 0) return;
  const bool ok = copy(fd, path);
  if (::close(fd) != 0 && ok) {
    const int error = errno;
    run_.RecordFailure(path, std::strerror(error));
    ::unlink(path.c_str());
  }
}

bool Extractor::Copy(int fd, const std::string& path, const std::vector<Extent>& extents,
                     std::uint64_t size, std::uint64_t zeroFrom) {
  const std::uint32_t blockSectors = BlockSectors(size);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(blockSectors) * kSectorSize);
  std::uint64_t written = 0, unreadable = 0;
  bool stopped = false;
  auto* observer = run_.OpeningMode ? nullptr : run_.Observer();
  for (const Extent& extent : extents) {
    for (std::uint64_t t = 0; t < extent.sectors && written < size && !stopped; t += blockSectors) {
      if (run_.SkipFlag || run_.AbortFlag) {
        run_.SkipFlag = false;
        stopped = true;
        break;
      }
      const auto count =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(blockSectors, extent.sectors - t));
      const std::span<std::uint8_t> block(buffer.data(),
                                          static_cast<std::size_t>(count) * kSectorSize);
      if (extent.sparse) {
        std::fill(block.begin(), block.end(), 0);
      } else if (!reader_.ReadSectors(count, extent.firstSector + t, block)) {
        // Read what can be read sector by sector; an unreadable sector becomes zeros so that
        // everything after it stays at its right offset, and the file is reported as damaged.
        for (std::uint32_t k = 0; k < count; ++k) {
          const auto sector = block.subspan(static_cast<std::size_t>(k) * kSectorSize, kSectorSize);
          if (!reader_.ReadSectors(1, extent.firstSector + t + k, sector)) {
            std::fill(sector.begin(), sector.end(), 0);
            ++unreadable;
          }
        }
        if (unreadable > 0 && !reader_.IsDeviceAvailable()) {
          run_.AbortFlag = true;
          run_.RecordFailure(path, kSourceGone, true);
          return true;
        }
      }
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
      if (zeroFrom < written + n) {
        const std::size_t from =
            zeroFrom > written ? static_cast<std::size_t>(zeroFrom - written) : 0;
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
        ::unlink(path.c_str());  // a truncated copy must not look like a recovered file
        return false;
      }
      written += n;
      if (observer) observer->FileProgress(written, size);
    }
  }
  if (stopped && written < size) {
    run_.RecordFailure(
        path,
        Format("stopped after %llu of %llu bytes", static_cast<unsigned long long>(written),
               static_cast<unsigned long long>(size)),
        true);
  } else if (written < size) {
    run_.RecordFailure(
        path,
        Format("only %llu of %llu bytes lie on the source",
               static_cast<unsigned long long>(written), static_cast<unsigned long long>(size)),
        true);
  } else if (unreadable > 0) {
    run_.RecordFailure(path,
                       Format("%llu unreadable sector(s) were written as zeros",
                              static_cast<unsigned long long>(unreadable)),
                       true);
  }
  return true;
}

std::uint64_t Extractor::ClusterSector(std::uint32_t cluster, bool exfat) const {
  const std::uint64_t spc = volume_.params.SPC;
  // exFAT's heap offset is volume-relative and holds cluster 2; FAT's Cluster0Start is where a
  // cluster 0 would begin.
  if (exfat)
    return volume_.partitionStart + volume_.params.Cluster0Start +
           (std::uint64_t{cluster} - 2) * spc;
  return volume_.params.Cluster0Start + std::uint64_t{cluster} * spc;
}

std::optional<std::vector<Extent>> Extractor::FatChainExtents(std::uint32_t first,
                                                              std::uint64_t size, bool exfat,
                                                              std::size_t* linked) {
  const std::uint64_t clusterBytes = std::uint64_t{volume_.params.SPC} * kSectorSize;
  if (clusterBytes == 0 || first < 2) return std::nullopt;
  const std::uint64_t expected = size / clusterBytes + (size % clusterBytes ? 1 : 0);
  if (expected == 0) return std::vector<Extent>{};
  if (auto* o = run_.Observer(); o && !run_.OpeningMode)
    o->Notice("Gathering Clusters Linking Information. This may take a while, Please wait...");
  std::vector<std::uint32_t> clusters;
  if (exfat) {
    // The chain must end exactly where the size says; the walk never goes past that count.
    clusters.push_back(first);
    std::optional<std::uint32_t> next = first;
    while (clusters.size() <= expected) {
      next = NextExfatCluster(reader_, volume_.exfatFat, clusters.back());
      if (!next || *next < 2) break;
      clusters.push_back(*next);
    }
    if (next) return std::nullopt;  // no end-of-chain mark where the file ends
  } else {
    clusters = GetSavingWalkChain(reader_, first, volume_.fsName, volume_.params, {}).clusters;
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
  if (!request.deleted) extents = FatChainExtents(cluster, request.size, false, &linked);
  if (extents) return Save(request, *extents, request.size);
  if (request.deleted) {
    if (auto free = FreeClusterExtents(cluster, request.size))
      return Save(request, *free, request.size);
  }
  const bool doubtful = linked > 1;
  Save(request, ContiguousExtents(ClusterSector(cluster, false), request.size), request.size,
       UINT64_MAX, doubtful ? kBrokenChainNote : nullptr);
}

std::optional<std::vector<Extent>> Extractor::FreeClusterExtents(std::uint32_t first,
                                                                 std::uint64_t size) {
  const std::uint64_t clusterBytes = std::uint64_t{volume_.params.SPC} * kSectorSize;
  if (clusterBytes == 0 || first < 2 || size == 0) return std::nullopt;
  const auto runs = FreeClusterRuns(reader_, first, (size + clusterBytes - 1) / clusterBytes,
                                    volume_.fsName, volume_.params, {});
  if (!runs) return std::nullopt;
  std::vector<Extent> extents;
  for (const ClusterRun& r : *runs) {
    const std::uint64_t firstSector = ClusterSector(r.first, false);
    std::uint64_t sectors = r.count * volume_.params.SPC;
    // Nothing of the volume lies past its end.
    if (volume_.partitionEnd > 0) {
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

void Extractor::ExtractExfatFile(const ExtractRequest& request, std::uint32_t firstCluster,
                                 bool noFatChain) {
  if (noFatChain)
    return Save(request, ContiguousExtents(request.start, request.size), request.size);
  // Deleting an exFAT file clears its allocation bits and leaves its FAT entries, so a deleted
  // file's chain is followed too while it still ends exactly where the size says.
  std::optional<std::vector<Extent>> extents;
  if (volume_.exfatFat.known) extents = FatChainExtents(firstCluster, request.size, true);
  if (extents) return Save(request, *extents, request.size);
  // The clusters are taken as consecutive, which is right only when the file was written in one
  // piece; a file of more than one cluster says so.
  const std::uint64_t clusterBytes = std::uint64_t{volume_.params.SPC} * kSectorSize;
  const bool doubtful = clusterBytes == 0 || request.size > clusterBytes;
  const char* note = volume_.exfatFat.known ? kBrokenChainNote : kUnknownChainNote;
  Save(request, ContiguousExtents(request.start, request.size), request.size, UINT64_MAX,
       doubtful ? note : nullptr);
}

void Extractor::ExtractNtfsFile(const ExtractRequest& request) {
  if (volume_.fsName == "exFAT") return ExtractContiguous(request);
  if (request.start == kNoFileRecord) {
    // Counted as handled, but nothing is written: a file of the right size with made-up
    // content would look recovered.
    Announce(request, request.size, request.destinationPath);
    run_.RecordFailure(request.destinationPath, kNoFileRecordNote);
    return;
  }
  const std::uint32_t recordSectors =
      volume_.params.mftSize >= 2 && volume_.params.mftSize <= 8 ? volume_.params.mftSize : 2;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(recordSectors) * kSectorSize, 0);
  if (!reader_.ReadSectors(recordSectors, request.start, record)) {
    run_.RecordFailure(request.destinationPath, "its file record cannot be read");
    return;
  }
  ApplyFixups(record);
  ExtractNtfsRecord(request, record);
}

void Extractor::ExtractNtfsRecord(const ExtractRequest& request,
                                  std::span<const std::uint8_t> record) {
  // Index records carry their run list at the offset stored at byte 24.
  if (HasText(record, 0, "INDX")) {
    std::vector<NtfsRun> runs;
    const std::size_t at = std::size_t{U32(record, 24)} + 24;
    DecodeRunList(record.size() > at ? record.subspan(at) : ByteSpan{}, 0, runs);
    std::vector<Extent> extents;
    const std::uint64_t spc = volume_.params.SPC;
    for (const NtfsRun& r : runs)
      Append(extents, {.firstSector = volume_.params.Cluster0Start + r.lcn * spc,
                       .sectors = r.length * spc,
                       .sparse = r.sparse});
    return Save(request, extents, request.size);
  }

  // The unnamed $DATA may be split over extension records that the $ATTRIBUTE_LIST names.
  std::vector<std::vector<NtfsRun>> segments;
  std::optional<NtfsAttribute> first;  // the segment that starts at VCN 0
  auto collect = [&](ByteSpan bytes) {
    for (const NtfsAttribute& a : ListAttributes(bytes)) {
      if (a.type != kNtfsAttrData || a.nameLength != 0) continue;
      if (!a.nonResident) {
        if (!first) first = a;
        continue;
      }
      if (a.startVcn == 0) first = a;
      std::vector<NtfsRun> runs;
      DecodeRunList(a.mappingPairs, a.startVcn, runs);
      segments.push_back(std::move(runs));
    }
  };
  collect(record);
  for (const NtfsAttribute& a : ListAttributes(record)) {
    if (a.type != kNtfsAttrAttributeList || !volume_.readRecord) continue;
    // A long attribute list lives in clusters of its own.
    std::vector<std::uint8_t> listBytes;
    if (a.nonResident &&
        !ReadNonResidentValue(reader_, volume_.params, a, kMaxAttributeListBytes, listBytes))
      continue;
    if (!a.nonResident && !a.valueValid) continue;
    const ByteSpan listValue = a.nonResident ? ByteSpan(listBytes) : a.value;
    std::vector<std::uint64_t> seen;
    for (const NtfsAttributeListEntry& e : ParseAttributeList(listValue)) {
      if (e.type != kNtfsAttrData || !e.name.empty()) continue;
      if (std::find(seen.begin(), seen.end(), e.recordNumber) != seen.end()) continue;
      seen.push_back(e.recordNumber);
      std::vector<std::uint8_t> bytes;
      if (!volume_.readRecord(e.recordNumber, bytes)) continue;
      const auto header = ParseRecordHeader(bytes);
      if (!header || !header->IsExtension()) continue;  // the base record, collected above
      collect(bytes);
    }
  }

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
    const ByteSpan value = first->value.first(static_cast<std::size_t>(size));
    return SaveWith(request, size, [&](int fd, const std::string& path) {
      int error = 0;
      if (WriteAll(run_, fd, value.data(), value.size(), error)) return true;
      run_.RecordFailure(
          path, IsNoSpace(error) ? "no free space on the destination" : std::strerror(error));
      ::unlink(path.c_str());
      return false;
    });
  }
  if (size == 0) size = first->dataSize;
  std::vector<NtfsRun> runs;
  if (!JoinRunSegments(std::move(segments), runs)) {
    run_.RecordFailure(request.destinationPath, "its run list is damaged");
    return;
  }
  std::vector<Extent> extents;
  const std::uint64_t spc = volume_.params.SPC;
  std::uint64_t base = volume_.params.Cluster0Start;
  if (volume_.recognised && volume_.params.Cluster0Start != 0)
    base -= std::min(base, volume_.partitionStart);
  std::uint64_t nextVcn = 0;
  for (const NtfsRun& r : runs) {
    if (r.vcn > nextVcn)
      Append(extents,
             {.sectors = (r.vcn - nextVcn) * spc, .sparse = true});  // a gap reads as zeros
    Append(extents,
           {.firstSector = base + r.lcn * spc, .sectors = r.length * spc, .sparse = r.sparse});
    nextVcn = r.vcn + r.length;
  }
  Save(request, extents, size, first->initializedSize < size ? first->initializedSize : UINT64_MAX);
}

}  // namespace orvanta
