#pragma once
// Evidence of FAT, exFAT and NTFS volumes that a partition search recognises in single sectors:
// boot sectors, the start of a FAT, a FAT directory start, an FSInfo sector, a run of exFAT
// directory entries, the $MFTMirr record. And the geometry of an NTFS volume whose boot sector
// and backup are both gone, worked out from its own MFT records.
#include <cstdint>
#include <optional>
#include <string>

#include "base/Bytes.h"
#include "base/Trace.h"
#include "fs/VolumeParams.h"
#include "storage/SectorReader.h"

namespace orvanta {

// A sector that holds a volume boot sector, with the volume size it records.
struct BootCandidate {
  FsKind fs = FsKind::Unknown;
  std::uint64_t sizeSectors = 0;
};

// The boot-sector candidate test. `checkExfatShift`: an exFAT candidate also needs a nonzero
// sectors-per-cluster shift. Any bytes may come in; a span shorter than a sector is no candidate.
std::optional<BootCandidate> TestBootCandidate(ByteSpan sector, bool checkExfatShift = true);

// "." at 0 and ".." at 32: the first sector of a FAT directory; its own cluster in `cluster`.
bool IsFatDirectoryStart(ByteSpan sector, std::uint32_t& cluster);
// The first sector of a FAT32 table: the media byte 0xF8 and the reserved entry 1.
bool IsFatTableStart(ByteSpan sector);
// A FAT32 FSInfo sector ("RRaA" ... "rrAa"), which follows the boot sector.
bool IsFsInfoSector(ByteSpan sector);
// The first byte is one an exFAT directory run may start with.
bool HasExfatEntryType(ByteSpan sector);
// A run of exFAT directory entries (volume label, file, stream extension, file name) that hold
// together; the tests are logged.
bool IsExfatDirectoryRun(ByteSpan sector, const TraceSink& trace);
// A "FILE" record whose first name is "$MFTMirr" (record 1 of an MFT or of its mirror).
bool IsMftMirrRecord(ByteSpan sector);

// A volume worked out from what is left of it.
struct TracedVolume {
  FsKind fs = FsKind::Unknown;
  std::uint64_t startSector = 0;
  std::uint64_t endSector = 0;  // 0 when the traces do not tell
  VolumeParams params;
};

// The NTFS volume whose $MFTMirr record (record 1 of its MFT) lies at `recordSector`. The
// cluster size comes from $Boot's data attribute (its allocated size over its clusters), the
// volume start from where $MFT's own record lies against its first cluster, the end from the
// size of $Bitmap. nullopt when the record is that of the mirror, or the records disagree.
std::optional<TracedVolume> NtfsVolumeFromMftMirr(SectorReader& reader, std::uint64_t recordSector,
                                                  const TraceSink& trace);

// Searches [partition start, end) for the $MFTMirr record of an NTFS volume that begins at the
// partition's start and returns that volume's geometry (Basic Search of an NTFS volume whose
// boot sectors are gone). Reads in 512-sector blocks until found, the end, or a stop.
std::optional<VolumeParams> NtfsParamsFromTraces(SectorReader& reader,
                                                 const CurrentPartition& partition,
                                                 const TraceSink& trace, std::stop_token stop);

}  // namespace orvanta
