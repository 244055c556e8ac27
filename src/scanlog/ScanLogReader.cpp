/*
 * Reads a scanning log into a LoadedScanLog and then applies it to a search session. LoadScanLog
 * and LoadScanLogBytes put a LogReader over a file or a byte span and hand it to LoadFrom.
 * LoadFrom runs ReadLog, which reads in this order: header and marker, mode, source, partition,
 * two volume-parameter sets, the optional FAT list, the folder tree, the file records with the
 * Deep Search lists, and the caption. Any LogFormatError thrown on the way becomes an Invalid
 * ScanLogError. PeekScanLog reads only the header and the mode. ApplyScanLog takes the finished
 * log and moves it into the session under the session's found-entries lock.
 */
#include "scanlog/ScanLogReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/Text.h"
#include "fs/NtfsMft.h"
#include "scan/Recoverability.h"
#include "scanlog/LogArchive.h"
#include "scanlog/LogFields.h"

namespace orvanta {
namespace {

using namespace log_fields;

// Field order and widths are the layout: everything is 32-bit except Cluster0Start and the two MFT
// starts. Reading one field at the wrong width would misalign every field after it.
void ReadParams(LogReader& r, VolumeParams& p) {
  p.SPF = r.U32();
  p.SPC = r.U32();
  p.RootSec = r.U32();
  p.RootStartSec = r.U32();
  p.ReserveSecStart = r.U32();
  p.Cluster0Start = r.U64();
  p.firstFAT = r.U32();
  p.secondFAT = r.U32();
  p.mftStart = r.U64();
  p.mftMirrStart = r.U64();
  p.mftSize = r.U32();
  p.indexSize = r.U32();
}

// Cluster0Start is present only in Deep logs and File_Count only under the current marker; when
// absent they keep their NodeFields defaults. So a node of an old-marker Basic log is a name
// followed by five numbers.
NodeFields ReadNode(LogReader& r, bool deep, bool withFileCount) {
  NodeFields n;
  n.name = r.Text();
  n.self = r.U32();
  n.parent = r.U32();
  n.date = r.U64();
  n.time = r.U64();
  n.deleted = r.U32();
  if (deep) n.Cluster0Start = r.U64();
  if (withFileCount) n.File_Count = r.U64();
  return n;
}

// Refuses a count that could not fit in the remaining bytes even if every item took only its
// minimum size, before any loop or reserve runs. Dividing avoids overflow on huge counts. Example:
// 100 bytes left with 10 bytes each allows at most 10 items, so 11 throws.
void CheckCount(const LogReader& r, std::uint64_t count, std::uint64_t minBytesEach,
                const char* what) {
  if (count > r.Remaining() / minBytesEach)
    throw LogFormatError(std::string(what) + " count exceeds the file");
}

// What ReadHeader yields: item kind, marker and drive name, plus whether nodes carry File_Count.
struct Header {
  ScanLogInfo info;
  bool withFileCount = true;
};

// The first text is either the marker itself (oldest layout) or an item kind followed by the
// marker. In the first case the marker is replaced by kOldLogMarker, whatever its exact text was.
Header ReadHeader(LogReader& r) {
  Header h;
  std::u16string first = r.Text();
  if (Contains(first, kLogMarkerFamily) || Contains(first, kOldFamilyText)) {
    // The oldest logs begin with their marker and keep no item kind; only Basic Search wrote them.
    h.info.marker = std::u16string(kOldLogMarker);
  } else {
    h.info.SelectedItemKind = ToUtf8(first);
    h.info.marker = r.Text();
  }
  if (!Contains(h.info.marker, kLogMarkerFamily))
    throw LogFormatError("the marker is not a scanning log's");
  // Example: kOldLogMarker contains the family text, so it passes the check above, but it lacks
  // the current marker, so its nodes carry no File_Count.
  h.withFileCount = Contains(h.info.marker, kLogMarker);
  h.info.SelectedDriveName = ToUtf8(r.Text());
  return h;
}

// The raw mode is stored in `error` before it is judged, so callers can report it. An unknown mode
// does not throw: it returns Main and sets UnknownMode, and each caller has to check for that.
ActiveMode ReadMode(LogReader& r, const Header& h, ScanLogError& error) {
  const std::uint32_t mode = r.U32();
  error.mode = mode;
  // True for logs read through ReadHeader's first branch, and also for a log whose item kind is
  // empty and whose marker is exactly the old one.
  const bool oldLayout = h.info.SelectedItemKind.empty() && h.info.marker == kOldLogMarker;
  if (mode == 1) return ActiveMode::Basic;
  if (mode == 2 && !oldLayout) return ActiveMode::Deep;
  if (mode == 2) throw LogFormatError("the oldest log layout holds Basic Search results only");
  error.failure = ScanLogFailure::UnknownMode;
  return ActiveMode::Main;
}

// Takes the name from text 1, the size from text 2 and the key from text 5, each required to be
// decimal. The sector is the value between the first and second kFieldEnd of text 0. Anything
// after the second separator is an optional group of seven facts.
void ReadFileRecord(LogReader& r, FileRecord& f, FsKind fs) {
  std::u16string texts[kFileRecordTexts];
  for (auto& t : texts) t = r.Text();
  f.name = std::move(texts[1]);
  f.key = NeedDec(texts[5], "a file record's key");
  f.size = NeedDec(texts[2], "a file record's second value");
  // "key|value|" and, when present, the facts after the second "|".
  const std::u16string_view first = texts[0];
  const std::size_t bar1 = first.find(kFieldEnd);
  const std::size_t bar2 =
      bar1 == std::u16string_view::npos ? bar1 : first.find(kFieldEnd, bar1 + 1);
  if (bar2 == std::u16string_view::npos)
    throw LogFormatError("a file record's first text lacks its fields");
  // Example: a first text of "12|3456|" gives sector 3456 and leaves an empty rest, so the
  // function returns at the emptiness check below.
  f.sector = NeedDec(first.substr(bar1 + 1, bar2 - bar1 - 1), "a file record's first value");
  std::u16string_view rest = first.substr(bar2 + 1);
  if (fs == FsKind::Exfat) {
    // Unparsable text gives 0 and values above 16 bits are clamped, so 70000 becomes 0xFFFF.
    f.date =
        static_cast<std::uint16_t>(std::min<std::uint64_t>(ParseDec(texts[4]).value_or(0), 0xFFFF));
    f.time =
        static_cast<std::uint16_t>(std::min<std::uint64_t>(ParseDec(texts[6]).value_or(0), 0xFFFF));
  } else {
    f.ntfsTime = ParseDec(texts[3]).value_or(0);
  }
  // Without facts, deleted, attributes, mftRecord, firstCluster and noFatChain keep the FileRecord
  // defaults.
  if (rest.empty()) return;
  // Exactly seven facts, each ended by kFieldEnd. A missing separator throws here, and any text
  // left after the seventh fact throws just below.
  std::uint64_t extras[7];
  for (auto& v : extras) {
    const std::size_t bar = rest.find(kFieldEnd);
    if (bar == std::u16string_view::npos)
      throw LogFormatError("a file record's facts are incomplete");
    v = NeedDec(rest.substr(0, bar), "a file record's fact");
    rest.remove_prefix(bar + 1);
  }
  // These range checks make the narrowing casts below lossless. Flags must be 0 or 1, attributes
  // must fit a byte, firstCluster 32 bits, date and time 16 bits. The mftRecord value is not
  // limited.
  if (!rest.empty() || extras[0] > 1 || extras[1] > 0xFF || extras[3] > UINT32_MAX ||
      extras[4] > 1 || extras[5] > 0xFFFF || extras[6] > 0xFFFF)
    throw LogFormatError("a file record's facts are out of range");
  f.deleted = extras[0] != 0;
  f.attributes = static_cast<std::uint8_t>(extras[1]);
  f.mftRecord = extras[2];
  f.firstCluster = static_cast<std::uint32_t>(extras[3]);
  f.noFatChain = extras[4] != 0;
  // For exFAT, these dates replace the ones taken from texts 4 and 6.
  f.date = static_cast<std::uint16_t>(extras[5]);
  f.time = static_cast<std::uint16_t>(extras[6]);
}

// Rebuilds the folder tree from its pre-order lines. The first line stands for the top item
// "Root"; every other line's depth must be at least 1 and at most one more than the line
// before, so each item's parent is on the path to the previous item.
constexpr std::uint64_t kProgressEvery = 256;

// Each line's folder count is checked against placedCount as it is read, and the total is checked
// again at the end, so both extra and missing folders are refused.
void ReadTree(LogReader& r, LoadedScanLog& log, bool deep, std::uint64_t placedCount,
              const LogProgress& progress) {
  FoundEntries& found = log.found;
  ResultTree& tree = found.tree;
  const LogLine first = r.Line(kMaxLogTreeDepth);
  // An end line right away means an empty tree. That is accepted only with a count of 0, and no
  // root item is created.
  if (first.tabs == 0 && first.text == kLogEndLine) {
    if (placedCount != 0) throw LogFormatError("the placed-folder count does not match the tree");
    return;
  }
  // Only a one-tab empty first line is refused; apart from that, the first line's text is not
  // used.
  if (first.tabs == 1 && first.text.empty()) throw LogFormatError("the tree has no top item");
  const TreeItem root = tree.Insert(0, std::u16string(kRootItemName), std::nullopt);
  tree.Expand(root);
  // The root's record is read only to step past it; its width still depends on deep and
  // withFileCount.
  ReadNode(r, deep, log.withFileCount);  // the "Root_Item" record carries nothing

  const AssemblyOptions options{.fs = log.partition.fs};
  std::vector<TreeItem> path{root};  // path[k]: the item at depth k on the way to the last item
  for (;;) {
    const LogLine line = r.Line(kMaxLogTreeDepth);
    if (line.tabs == 0 && line.text == kLogEndLine) break;
    // path holds depth+1 items, and a line at depth d takes path[d-1] as its parent. Example:
    // after a depth-2 line, path has 3 items, so the next line may have 1 to 3 tabs; 4 tabs
    // throws.
    if (line.tabs == 0 || line.tabs > path.size())
      throw LogFormatError("a tree line's depth does not follow");
    // Checked before the node is read, so an overlong tree stops at its first extra line.
    if (found.folderNodes.placedCount >= placedCount)
      throw LogFormatError("the tree holds more folders than counted");
    const NodeFields n = ReadNode(r, deep, log.withFileCount);
    const TreeItem parent = path[line.tabs - 1];
    const std::size_t before = tree.size();
    const TreeItem item = InsertFolder(found, parent,
                                       EntryRecord{.name = n.name,
                                                   .self = n.self,
                                                   .parent = n.parent,
                                                   .date = n.date,
                                                   .time = n.time,
                                                   .deleted = n.deleted != 0,
                                                   .Cluster0Start = n.Cluster0Start,
                                                   .File_Count = n.File_Count},
                                       options);
    // Placing a folder must add exactly one tree item; a zero item or any other change in size is
    // refused.
    if (item == 0 || tree.size() != before + 1)
      throw LogFormatError("a folder of the tree cannot be placed");
    FolderNode& node = found.folderNodes.nodes.back();
    // The names were made unique when the folders were first placed; keep them as they were.
    if (!n.name.empty() && node.name != n.name) {
      // The node and its tree item are both renamed. An empty stored name keeps the name
      // InsertFolder gave.
      node.name = n.name;
      tree.At(item).text = n.name;
    }
    node.File_Count = n.File_Count;
    // Progress is reported at 256, 512 and so on placed folders.
    if (progress && found.folderNodes.placedCount % kProgressEvery == 0)
      progress(found.folderNodes.placedCount, placedCount);
    // path is cut to line.tabs items before this item is appended, so path[line.tabs] is this
    // item. Example: a one-tab line leaves [root, item].
    path.resize(line.tabs);
    path.push_back(item);
  }
  if (found.folderNodes.placedCount != placedCount)
    throw LogFormatError("the placed-folder count does not match the tree");
  tree.Expand(root);
}

// Ten numeric cells, then the type, then the end sector. A row that FileSystemOfRow rejects
// throws. Otherwise the checked file system and the raw row are appended at the same index of
// their two lists.
void ReadFileSystemRow(LogReader& r, LoadedScanLog& log) {
  DeepFileSystemRow row;
  for (auto* cell :
       {&row.Sector, &row.SPF, &row.SPC, &row.RootSectors, &row.RootStart, &row.ReserveSectors,
        &row.Cluster0Start, &row.firstFAT, &row.secondFAT, &row.TotalSectors})
    *cell = CellValue(r.Text());
  row.PartType = ToUtf8(r.Text());
  row.EndSector = CellValue(r.Text());
  auto fileSystem = FileSystemOfRow(row);
  if (!fileSystem)
    throw LogFormatError("a row of the file-system list names no readable file system");
  log.fileSystems.push_back(std::move(*fileSystem));
  log.info.fileSystems.push_back(std::move(row));
}

// An unknown mode returns a half-filled log right away. LoadFrom turns that into an error, so such
// a log never reaches a session.
LoadedScanLog ReadLog(LogReader& r, ScanLogError& error, const LogProgress& progress) {
  LoadedScanLog log;
  Header header = ReadHeader(r);
  log.withFileCount = header.withFileCount;
  log.info = std::move(header.info);
  ScanLogInfo& info = log.info;
  info.mode = ReadMode(r, header, error);
  if (info.mode == ActiveMode::Main) return log;
  const bool deep = info.mode == ActiveMode::Deep;

  const std::u16string kind = r.Text();
  if (kind == kLogicalSourceText) {
    info.source.kind = LogSourceKind::Logical;
    info.source.devicePath = ToUtf8(r.Text());
    info.source.totalSectors = r.U64();
  } else if (kind == kPhysicalSourceText) {
    info.source.kind = LogSourceKind::Physical;
    info.source.diskIdentity = ToUtf8(r.Text());
    info.source.diskIndex = r.U16();
  } else {
    throw LogFormatError("the source kind is neither LOG nor PHY");
  }

  CurrentPartition& part = log.partition;
  info.diskNumber = r.U16();
  info.partitionNumber = r.U32();
  part.fs = FsKindOf(ToUtf8(r.Text()));
  part.modeName = ToUtf8(r.Text());
  part.startSector = r.U64();
  part.endSector = r.U64();
  part.baseStartSector = r.U64();
  part.totalSectors = r.U64();
  part.sizeBytes = r.U64();

  // The first set goes into `saved` and the second into `params`; ApplyScanLog installs both.
  ReadParams(r, log.saved.params);
  ReadParams(r, log.params);
  info.volumeFsName = ToUtf8(r.Text());
  // The volume's file system decides whether file records and exFAT rows follow. The partition's
  // file system decides whether the FAT list is present.
  const FsKind volumeFs = FsKindOf(info.volumeFsName);
  log.saved.fs = volumeFs;

  if (deep && IsFat1632(part.fs)) {
    const std::uint64_t rows = r.U64();
    CheckCount(r, rows, kFileSystemRowTexts * kEmptyTextBytes, "the file-system list");
    // The reserve is capped by kMaxReserve, so a large count that still passed CheckCount does not
    // preallocate everything at once.
    info.fileSystems.reserve(static_cast<std::size_t>(std::min(rows, kMaxReserve)));
    for (std::uint64_t i = 0; i < rows; ++i) ReadFileSystemRow(r, log);
  }

  const std::uint64_t placedCount = r.U64();
  CheckCount(r, placedCount, kMinLineBytes + kMinNodeBytes, "the placed-folder");
  ReadTree(r, log, deep, placedCount, progress);
  // A final report with equal values, so the caller sees completion even when the count is not a
  // multiple of 256.
  if (progress) progress(placedCount, placedCount);

  // For other kinds, the whole section is absent: no records, no fileSectionMark, no partition
  // list.
  if (KeepsFileRecords(volumeFs)) {
    const std::uint64_t count = r.U64();
    CheckCount(r, count, kFileRecordTexts * kEmptyTextBytes, "the file record");
    auto& rows = log.found.files.rows;
    rows.reserve(static_cast<std::size_t>(std::min(count, kMaxReserve)));
    for (std::uint64_t i = 0; i < count; ++i) {
      FileRecord f;
      ReadFileRecord(r, f, volumeFs);
      rows.push_back(std::move(f));
      if (progress && (i + 1) % kProgressEvery == 0) progress(i + 1, count);
    }
    // Two or more file records set FoldersFoundFlag.
    if (count >= 2) log.found.FoldersFoundFlag = true;
    // Written in key order; a hand-edited log must not break the listing's search by key.
    log.found.files.SortByKey();
    info.fileSectionMark = r.U32();
    if (deep) {
      // Unlike the other counts, the partition count is 32-bit.
      const std::uint32_t rowsCount = r.U32();
      CheckCount(r, rowsCount, kPartitionRowTexts * kEmptyTextBytes, "the partition list");
      info.partitions.reserve(
          static_cast<std::size_t>(std::min<std::uint64_t>(rowsCount, kMaxReserve)));
      for (std::uint32_t i = 0; i < rowsCount; ++i) {
        DeepPartitionRow row;
        row.Drive = ToUtf8(r.Text());
        row.Part = ToUtf8(r.Text());
        for (auto* cell : {&row.St_Sec, &row.End_Sec, &row.Clus0, &row.Drive_E_Sec})
          *cell = CellValue(r.Text());
        info.partitions.push_back(std::move(row));
      }
      if (volumeFs == FsKind::Exfat) {
        // One file-system row follows for each partition row after the first; for example, 3
        // partition rows bring 2 rows. The check then covers every entry of log.fileSystems,
        // whichever list it came from.
        for (std::uint32_t i = 1; i < rowsCount; ++i) ReadFileSystemRow(r, log);
        for (const DeepFileSystem& f : log.fileSystems)
          if (f.PartType != FsKind::Exfat)
            throw LogFormatError("a further exFAT volume is not an exFAT file system");
      }
    }
  }

  info.ResultsCaption = r.Text();
  // An empty caption falls back to the drive name.
  if (info.ResultsCaption.empty()) info.ResultsCaption = FromUtf8(info.SelectedDriveName);
  info.selectedPartitionStart = r.U64();
  return log;
}

// `error` is passed into ReadMode so that the mode gets recorded. An UnknownMode error carries no
// offset. Format errors become Invalid with the byte count consumed so far. Other exceptions are
// not caught here.
std::expected<LoadedScanLog, ScanLogError> LoadFrom(LogReader& reader,
                                                    const LogProgress& progress) {
  ScanLogError error;
  try {
    LoadedScanLog log = ReadLog(reader, error, progress);
    if (error.failure == ScanLogFailure::UnknownMode) {
      error.what = Format("unknown mode %u", error.mode);
      return std::unexpected(std::move(error));
    }
    return log;
  } catch (const LogFormatError& e) {
    error.failure = ScanLogFailure::Invalid;
    error.what = e.what();
    error.offset = reader.Consumed();
    return std::unexpected(std::move(error));
  }
}

// Reads only the header and the mode, not the rest of the file. Unlike LoadFrom, a bad format gets
// no offset.
std::expected<ActiveMode, ScanLogError> PeekFrom(LogReader& reader) {
  ScanLogError error;
  try {
    const Header header = ReadHeader(reader);
    const ActiveMode mode = ReadMode(reader, header, error);
    if (mode == ActiveMode::Main) {
      // Seen from the main window, a log of no known screen is just an invalid log.
      error.failure = ScanLogFailure::Invalid;
      error.what = Format("unknown mode %u", error.mode);
      return std::unexpected(std::move(error));
    }
    return mode;
  } catch (const LogFormatError& e) {
    error.failure = ScanLogFailure::Invalid;
    error.what = e.what();
    return std::unexpected(std::move(error));
  }
}

// An open log file with its size; reads go through the reader's buffer. Only a regular file is
// opened, so a FIFO or a device is refused instead of waited on.
class LogFile {
 public:
  // The path's status is checked first, so anything that is not a regular file is never opened. A
  // failure leaves only a message in error_.
  explicit LogFile(const std::string& path) {
    const std::filesystem::path file = PathFromUtf8(path);
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec) {
      error_ = ec.message();
    } else if (std::filesystem::is_directory(status)) {
      error_ = "it is a folder, not a scanning log file";
    } else if (!std::filesystem::is_regular_file(status)) {
      error_ = "it is not a regular file";
    } else {
      size_ = std::filesystem::file_size(file, ec);
      in_.open(file, std::ios::binary);
      // The file-size error takes precedence; otherwise the message comes from errno, as set by
      // the failed open.
      if (ec || !in_) error_ = ec ? ec.message() : std::strerror(errno);
    }
  }
  // The file counts as open exactly when no error message was recorded.
  bool Open() const { return error_.empty(); }
  ScanLogError Failure(const std::string& path) const {
    ScanLogError error;
    error.failure = ScanLogFailure::CannotOpen;
    error.what = error_;
    error.where = path;
    return error;
  }
  // The callback captures this object, so the LogFile must outlive the reader, as it does in
  // LoadScanLog and PeekScanLog. A short read near the end returns fewer bytes via gcount.
  LogReader Reader() {
    return LogReader(
        [this](std::uint8_t* out, std::size_t max) -> std::size_t {
          in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(max));
          return static_cast<std::size_t>(in_.gcount());
        },
        size_);
  }

 private:
  std::ifstream in_;
  std::string error_;
  std::uint64_t size_ = 0;
};

}  // namespace

std::expected<LoadedScanLog, ScanLogError> LoadScanLogBytes(std::span<const std::uint8_t> bytes,
                                                            const LogProgress& progress) {
  LogReader reader(bytes);
  return LoadFrom(reader, progress);
}

std::expected<LoadedScanLog, ScanLogError> LoadScanLog(const std::string& path,
                                                       const LogProgress& progress) {
  LogFile file(path);
  if (!file.Open()) return std::unexpected(file.Failure(path));
  LogReader reader = file.Reader();
  return LoadFrom(reader, progress);
}

std::expected<ActiveMode, ScanLogError> PeekScanLogBytes(std::span<const std::uint8_t> bytes) {
  LogReader reader(bytes);
  return PeekFrom(reader);
}

std::expected<ActiveMode, ScanLogError> PeekScanLog(const std::string& path) {
  LogFile file(path);
  if (!file.Open()) return std::unexpected(file.Failure(path));
  LogReader reader = file.Reader();
  return PeekFrom(reader);
}

// Holding foundMutex, replaces the partition, volume state, found entries, counters, MFT runs and
// Deep Search lists of the session. It then opens the shared handle if there is none, and re-reads
// the MFT run list for NTFS.
void ApplyScanLog(LoadedScanLog&& log, SearchSession& session, const TraceSink& trace) {
  std::lock_guard lock(session.foundMutex);
  session.partition = std::move(log.partition);
  session.volume = VolumeState{};
  session.volume.params = log.params;
  session.volume.saved = std::move(log.saved);
  if (session.partition.fs == FsKind::Exfat) {
    // Where the FAT lies follows from the geometry the log keeps.
    auto& x = session.volume.exfat;
    // Example: with SPC 8 and Cluster0Start 4096, HeapOffsetClusters is 512. An SPC of 0 gives 0
    // rather than dividing by zero.
    x.PartitionByteOffset = session.partition.startSector * kSectorSize;
    x.FatByteOffset = log.params.firstFAT * static_cast<std::uint32_t>(kSectorSize);
    x.HeapOffsetClusters =
        log.params.SPC != 0 ? static_cast<std::uint32_t>(log.params.Cluster0Start / log.params.SPC)
                            : 0;
  }
  // The program-wide DIR number counter stays the session's.
  DirNumberCounter* counter = session.found.dirNumbers;
  const DirNumberCounter own = session.found.ownDirNumbers;
  session.found = std::move(log.found);
  session.found.dirNumbers = counter;
  session.found.ownDirNumbers = own;
  session.counters.foldersFound = session.found.folderNodes.placedCount;
  session.counters.filesFound = session.found.files.size();
  session.mftRuns = MftRunList{};
  // The Deep Search lists: listing and saving pick each folder's file system from them.
  session.deep.clear();
  if (log.info.mode == ActiveMode::Deep) {
    session.deep.fileSystems = std::move(log.fileSystems);
    session.deep.partitions = std::move(log.info.partitions);
  }
  session.reader.activeMode = log.info.mode;
  if (!session.reader.HasSharedHandle()) session.reader.OpenSharedHandle();
  if (session.partition.fs == FsKind::Ntfs)
    ReadMftRunList(session.reader, session.volume.params, session.mftRuns, trace);
  // The log keeps no condition: it is worked out again from the volume as it is now.
  AssessDeletedFiles(session);
}

}  // namespace orvanta
