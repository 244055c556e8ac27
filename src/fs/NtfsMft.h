#pragma once
// The walk over an NTFS volume's Master File Table: where the MFT lies (it may be fragmented),
// where a record lies, a record's names, and the scan that turns every record, in use or not,
// into found folders and files.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/ScanObserver.h"
#include "base/Trace.h"
#include "fs/EntrySink.h"
#include "fs/NtfsRecord.h"
#include "fs/VolumeParams.h"
#include "storage/SectorReader.h"

namespace orvanta {

// One extent of the MFT in absolute sectors. A hole (a part of the MFT whose clusters are not
// known) still counts its records, so record numbers stay right after it; it is not read.
struct MftRun {
  std::uint64_t startSector = 0;
  std::uint64_t sectors = 0;
  bool hole = false;
  bool operator==(const MftRun&) const = default;
};

struct MftRunList {
  std::vector<MftRun> runs;
  std::uint32_t recordSectors = 2;
  std::vector<std::uint64_t> firstSectorOffset;  // offset of each run within the MFT, in sectors

  void Add(MftRun run);
  void clear() {
    runs.clear();
    firstSectorOffset.clear();
  }
  std::uint64_t TotalSectors() const;
  std::uint64_t RecordCount() const { return recordSectors ? TotalSectors() / recordSectors : 0; }
};

// Sectors per file record: the volume's record size when it is one NTFS writes (1, 2 or 4 KiB
// as 2, 4 or 8 sectors), otherwise the common 1 KiB.
std::uint32_t MftRecordSectors(const VolumeParams& params);

// Builds the MFT's run list from the $DATA of record 0, following $ATTRIBUTE_LIST into extension
// records when the MFT is too fragmented for one record. Reads record 0 from `mftStart`, or
// from the mirror when the MFT's own copy is unreadable. False when no usable run list results.
bool ReadMftRunList(SectorReader& reader, const VolumeParams& params, MftRunList& list,
                    const TraceSink& trace = {});

// Absolute sector of a record's first sector; nullopt beyond the MFT or inside a hole.
std::optional<std::uint64_t> RecordSector(const MftRunList& list, std::uint64_t recordNumber);

// Reads one record (all its sectors, even across two runs) and applies its fix-ups. False when
// a read fails or the bytes are not a "FILE" record.
bool ReadMftRecord(SectorReader& reader, const MftRunList& list, std::uint64_t recordNumber,
                   std::vector<std::uint8_t>& record, FixupResult* fixups = nullptr);

// The first $FILE_NAME of one namespace in a record.
struct FileNameHit {
  std::u16string name;
  std::uint64_t parent = 0;        // parent record number
  FatDateTime modified;            // local date and time of the name's last-write time
  std::uint64_t creationTime = 0;  // the name's creation time, 100-ns units since 1601
  std::uint64_t realSize = 0;      // as noted in the name (may lag behind the data)
  std::uint8_t nameSpace = 0;
};

// Looks in a record whose fix-ups are applied.
std::optional<FileNameHit> FindFileName(ByteSpan record, std::uint8_t nameSpace);
// Reads the record at `recordSector` (recordSectors sectors) and applies its fix-ups first.
std::optional<FileNameHit> FindFileName(SectorReader& reader, std::uint64_t recordSector,
                                        std::uint8_t nameSpace, std::uint32_t recordSectors = 2);

// The content of a non-resident attribute (an $ATTRIBUTE_LIST too long for its record), read
// from its clusters. At most `maxBytes`; sparse runs read as zeros. False when a read fails or
// the run list is unusable.
bool ReadNonResidentValue(SectorReader& reader, const VolumeParams& params,
                          const NtfsAttribute& attribute, std::size_t maxBytes,
                          std::vector<std::uint8_t>& value);

// Reads an MFT record by number with its fix-ups applied (for the extension records that an
// $ATTRIBUTE_LIST names).
using NtfsRecordReader =
    std::function<bool(std::uint64_t record, std::vector<std::uint8_t>& bytes)>;

// The unnamed $DATA of a file record: the attribute that starts the stream (at VCN 0, or the
// resident one) and the decoded runs of each non-resident segment, those in the extension records
// that an $ATTRIBUTE_LIST names included.
struct NtfsDataStream {
  std::optional<NtfsAttribute> first;
  std::vector<std::vector<NtfsRun>> segments;
  // The extension records read, kept so that `first` stays valid when it lies in one of them.
  std::vector<std::vector<std::uint8_t>> extensions;
};
NtfsDataStream CollectDataStream(SectorReader& reader, const VolumeParams& params, ByteSpan record,
                                 const NtfsRecordReader& readRecord);

struct MftScanOptions {
  ScanCounters* counters = nullptr;
  ScanObserver* observer = nullptr;
  std::stop_token stop;
  TraceSink trace;
  // How often (in records) progress is reported.
  std::uint32_t progressEvery = 1024;
};

struct MftScanResult {
  bool runListRead = false;
  bool stopped = false;
  std::uint64_t recordsRead = 0;     // "FILE" records handled
  std::uint64_t recordsSkipped = 0;  // unreadable or without the signature
  std::uint64_t badFixups = 0;       // records whose fix-ups did not match or were unusable
  std::uint64_t totalSectors = 0;    // sum of the MFT's run lengths
};

// Reads every record of the MFT, in use or not, and hands each to the sink in record order:
// folders as `EntryRecord`s (with their deleted mark), files as `FileRecord`s. Extension records
// belong to their base record and are not recorded on their own. May correct the cluster size from
// $MFTMirr.
MftScanResult ScanMft(SectorReader& reader, VolumeState& volume, EntrySink& sink,
                      const MftScanOptions& options = {});

}  // namespace orvanta
