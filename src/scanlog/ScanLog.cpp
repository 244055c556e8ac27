/*
 * Writes a search's results in the scanning log format and reads them back into a session. Writing
 * runs CheckWritable first. WriteBody then emits sections in a fixed order: header and source (A),
 * partition (B), saved and current volume parameters (C, D), the Deep FAT file-system list (E),
 * the folder tree as tab-indented lines each followed by a node record (F), the NTFS or exFAT file
 * records with the Deep partition list (G), and the caption (H). ReadLog reads the same sections
 * in the same order, checks each count against the bytes left, and throws LogFormatError, which
 * LoadFrom turns into an Invalid failure. ApplyScanLog moves a loaded log into a session under its
 * found-results lock and works out again what the log does not keep.
 */
#include "scanlog/ScanLog.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/Text.h"
#include "fs/FatDirectory.h"
#include "fs/NtfsMft.h"
#include "platform/Files.h"
#include "scan/Recoverability.h"
#include "scanlog/LogArchive.h"

namespace orvanta {
namespace {

// Source-kind tags written after the mode; ReadLog refuses any other text in that place.
constexpr std::u16string_view kLogicalSourceText = u"LOG";
constexpr std::u16string_view kPhysicalSourceText = u"PHY";
// Found in a log's first text, this marks the oldest layout, just as kLogMarkerFamily does.
constexpr std::u16string_view kOldFamilyText = u"VTWIN7SR";
// Separator inside a file record's first text; every field, the last included, is followed by it.
constexpr char16_t kFieldEnd = u'|';

// Smallest stored sizes, used to refuse counts that the rest of the file cannot hold.
constexpr std::uint64_t kEmptyTextBytes = 4;
// The fields every node record stores: an empty name text, self, parent, date, time and deleted,
// 32 bytes in all. The optional Cluster0Start and File_Count are left out, so the bound is never
// too high.
constexpr std::uint64_t kMinNodeBytes = kEmptyTextBytes + 4 + 4 + 8 + 8 + 4;
// A tree line's smallest stored form.
constexpr std::uint64_t kMinLineBytes = 4;
// Texts stored per file record, per file-system row and per partition row; each text takes at
// least kEmptyTextBytes.
constexpr std::uint64_t kFileRecordTexts = 7;
constexpr std::uint64_t kFileSystemRowTexts = 12;
constexpr std::uint64_t kPartitionRowTexts = 6;

// Counts are checked against the rest of the file; room is still made step by step beyond this,
// since a record in memory is larger than its smallest stored form.
constexpr std::uint64_t kMaxReserve = 1 << 16;

// Only these two partition file systems get the Deep file-system list of section E.
bool IsFat1632(std::string_view fs) {
  return fs == "FAT16" || fs == "FAT32";
}
bool IsClusterSize(std::uint64_t spc) {
  // Sectors per cluster must be a power of two from 1 to 128. For example, 64 passes because 64 &
  // 63 is 0, and 96 fails because 96 & 95 is 64.
  return spc >= 1 && spc <= 128 && (spc & (spc - 1)) == 0;
}
// exFAT clusters are 512 bytes to 32 MiB.
bool IsExfatClusterSize(std::uint64_t spc) {
  return spc >= 1 && spc <= 65536 && (spc & (spc - 1)) == 0;
}
// Only these volumes write section G. Writer and reader test this same name, so both agree on
// whether the section is there.
bool KeepsFileRecords(std::string_view fs) {
  return fs == "NTFS" || fs == "exFAT";
}

std::u16string Dec(std::uint64_t value) {
  return FromUtf8(std::to_string(value));
}

std::optional<std::uint64_t> ParseDec(std::u16string_view text) {
  // At most 20 characters, enough for any 64-bit value. Each character must be an ASCII digit, so
  // signs, spaces and other digit forms are refused. from_chars then reports values above 2^64-1,
  // such as twenty nines, as out of range.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::string narrow;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  if (ec != std::errc() || end != narrow.data() + narrow.size()) return std::nullopt;
  return value;
}

// Turns a bad number into a LogFormatError, so one malformed field makes the whole log invalid.
std::uint64_t NeedDec(std::u16string_view text, const char* what) {
  if (auto v = ParseDec(text)) return *v;
  throw LogFormatError(std::string(what) + " is not a decimal number");
}

// An absent cell is stored as empty text, and CellValue maps empty text back to absent; a present
// 0 stays "0".
std::u16string CellText(const std::optional<std::uint64_t>& value) {
  return value ? Dec(*value) : std::u16string();
}

std::optional<std::uint64_t> CellValue(std::u16string_view text) {
  if (text.empty()) return std::nullopt;
  return NeedDec(text, "a list cell");
}

bool Contains(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

// Tree lines carry the depth and the item's text; the name itself travels in the record. A
// name may hold tabs, CR or LF (NTFS allows them), which would break the line structure, so
// control characters are replaced in the line only.
std::u16string LineText(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c < 0x20) c = u'\uFFFD';
  return out;
}

// ---- writing --------------------------------------------------------------------------------

struct FileExtras {
  // The typed facts of a file record, widened to 64 bits and carried in the first text.
  std::uint64_t deleted, attributes, mftRecord, firstCluster, noFatChain, date, time;
  // True when any fact is non-zero. An all-zero record writes only "key|sector|" and reads back
  // with the same zeros.
  bool Any() const {
    return deleted || attributes || mftRecord || firstCluster || noFatChain || date || time;
  }
};

FileExtras ExtrasOf(const FileRecord& f) {
  // The two booleans become 0 or 1, so they share the numeric form of the other facts.
  return {f.deleted ? 1u : 0u,    f.attributes, f.mftRecord, f.firstCluster,
          f.noFatChain ? 1u : 0u, f.date,       f.time};
}

// The first text is "key|value|". The facts of the typed record that the other six texts do
// not carry follow after the second "|", where readers of the plain form stop looking.
std::u16string FirstFileText(const FileRecord& f) {
  // With no facts, key 5 at sector 900 gives "5|900|". With facts, seven more "value|" fields
  // follow in FileExtras order.
  std::u16string text = Dec(f.key) + kFieldEnd + Dec(f.sector) + kFieldEnd;
  const FileExtras x = ExtrasOf(f);
  if (x.Any()) {
    for (std::uint64_t v :
         {x.deleted, x.attributes, x.mftRecord, x.firstCluster, x.noFatChain, x.date, x.time})
      text += Dec(v) + kFieldEnd;
  }
  return text;
}

void WriteFileRecord(LogWriter& w, const FileRecord& f, std::string_view fs) {
  // Seven texts in a fixed order: first text, name, size, a time text, two slots only exFAT uses,
  // and the key again. exFAT stores a readable date and time, then the raw date and time. Other
  // file systems store the NTFS time and leave the fifth and seventh texts empty.
  std::u16string first, second, third;
  if (fs == "exFAT") {
    first = FromUtf8(FatDateText(f.date) + FatTimeText(f.time));
    second = Dec(f.date);
    third = Dec(f.time);
  } else {
    first = Dec(f.ntfsTime);
  }
  w.PutText(FirstFileText(f));
  w.PutText(f.name);
  w.PutText(Dec(f.size));
  w.PutText(first);
  w.PutText(second);
  w.PutText(Dec(f.key));
  w.PutText(third);
}

void WriteParams(LogWriter& w, const VolumeParams& p) {
  // Twelve fields in fixed widths; ReadParams must read them in exactly this order.
  w.PutU32(p.SPF);
  w.PutU32(p.SPC);
  w.PutU32(p.RootSec);
  w.PutU32(p.RootStartSec);
  w.PutU32(p.ReserveSecStart);
  w.PutU64(p.Cluster0Start);
  w.PutU32(p.firstFAT);
  w.PutU32(p.secondFAT);
  w.PutU64(p.mftStart);
  w.PutU64(p.mftMirrStart);
  w.PutU32(p.mftSize);
  w.PutU32(p.indexSize);
}

// One node record as stored. The defaults form the empty record written for lines that have no
// folder.
struct NodeFields {
  std::u16string name;
  std::uint32_t self = 0, parent = 0;
  std::uint64_t date = 0, time = 0;
  std::uint32_t deleted = 0;
  std::uint64_t Cluster0Start = 0, File_Count = 0;
};

void WriteNode(LogWriter& w, const NodeFields& n, bool deep) {
  w.PutText(n.name);
  w.PutU32(n.self);
  w.PutU32(n.parent);
  w.PutU64(n.date);
  w.PutU64(n.time);
  w.PutU32(n.deleted);
  // Cluster0Start is stored only in Deep logs. File_Count is always written, but ReadNode reads it
  // only when the log's marker says it is there.
  if (deep) w.PutU64(n.Cluster0Start);
  w.PutU64(n.File_Count);
}

// Items in pre-order with their depth.
template <typename Visit>
void PreOrder(const ResultTree& tree, Visit visit) {
  // Stops as soon as visit returns false. Top-level items are pushed from last to first, and
  // children in reverse, so the stack pops them in tree order.
  if (tree.empty()) return;
  std::vector<std::pair<TreeItem, std::size_t>> pending;
  // Items are numbered from 1 to size(); a parent of 0 marks a top-level item.
  for (TreeItem item = static_cast<TreeItem>(tree.size()); item >= 1; --item)
    if (tree.At(item).parent == 0) pending.emplace_back(item, 0);
  while (!pending.empty()) {
    const auto [item, depth] = pending.back();
    pending.pop_back();
    if (!visit(item, depth)) return;
    const auto children = tree.Children(item);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      pending.emplace_back(*it, depth + 1);
  }
}

void WriteFileSystemRow(LogWriter& w, const DeepFileSystemRow& r) {
  // Ten numeric cells, then the type name and the end sector: the twelve texts that
  // kFileSystemRowTexts counts.
  for (const auto* cell :
       {&r.Sector, &r.SPF, &r.SPC, &r.RootSectors, &r.RootStart, &r.ReserveSectors,
        &r.Cluster0Start, &r.firstFAT, &r.secondFAT, &r.TotalSectors})
    w.PutText(CellText(*cell));
  w.PutText(FromUtf8(r.PartType));
  w.PutText(CellText(r.EndSector));
}

void WriteBody(LogWriter& w, const ScanLogInfo& info, const SearchSession& session) {
  const bool deep = info.mode == ActiveMode::Deep;
  const CurrentPartition& part = session.partition;
  // The volume's own file-system name, when set, decides whether section G is written, not the
  // partition's name.
  const std::string volumeFs = info.volumeFsName.empty() ? part.fsName : info.volumeFsName;
  // A
  w.PutText(FromUtf8(info.SelectedItemKind));
  w.PutText(kLogMarker);
  w.PutText(FromUtf8(info.SelectedDriveName));
  // Stored as a number; ReadMode maps 1 to Basic and 2 to Deep and takes nothing else.
  w.PutU32(static_cast<std::uint32_t>(info.mode));
  if (info.source.kind == LogSourceKind::Logical) {
    w.PutText(kLogicalSourceText);
    w.PutText(FromUtf8(info.source.devicePath));
    w.PutU64(info.source.totalSectors);
  } else {
    w.PutText(kPhysicalSourceText);
    w.PutText(FromUtf8(info.source.diskIdentity));
    w.PutU16(info.source.diskIndex);
  }
  // B: note the order of the last three.
  w.PutU16(info.diskNumber);
  w.PutU32(info.partitionNumber);
  w.PutText(FromUtf8(part.fsName));
  w.PutText(FromUtf8(part.modeName));
  w.PutU64(part.startSector);
  w.PutU64(part.endSector);
  w.PutU64(part.baseStartSector);
  w.PutU64(part.totalSectors);
  w.PutU64(part.sizeBytes);
  // C, D
  WriteParams(w, session.volume.saved.params);
  WriteParams(w, session.volume.params);
  w.PutText(FromUtf8(volumeFs));
  // E
  if (deep && IsFat1632(part.fsName)) {
    w.PutU64(info.fileSystems.size());
    for (const DeepFileSystemRow& r : info.fileSystems) WriteFileSystemRow(w, r);
  }
  // F
  const FoundEntries& found = session.found;
  const ResultTree& tree = found.tree;
  // The placed-folder count lets the reader bound the tree before reading it and check the total
  // afterwards.
  w.PutU64(found.folderNodes.placedCount);
  PreOrder(tree, [&](TreeItem item, std::size_t depth) {
    const auto& it = tree.At(item);
    // Each line is the item's depth in tabs, then its text with control characters replaced.
    w.PutLine(std::u16string(depth, u'\t') + LineText(it.text));
    // The first item always gets the fixed root record name with all other fields zero; ReadTree
    // reads this record and discards it.
    if (item == tree.FirstItem()) {
      WriteNode(w, {.name = std::u16string(kRootRecordName)}, deep);
    } else if (it.node) {
      const FolderNode& n = found.folderNodes.nodes[*it.node];
      WriteNode(w,
                {.name = n.name,
                 .self = n.self,
                 .parent = n.parent,
                 .date = n.date,
                 .time = n.time,
                 .deleted = n.deleted,
                 .Cluster0Start = n.Cluster0Start,
                 .File_Count = n.File_Count},
                deep);
    } else {
      // Every line but the end line is followed by a record, so the loader never has to guess.
      WriteNode(w, {}, deep);
    }
    return true;
  });
  // The end line at depth 0 closes the tree and has no node record after it.
  w.PutLine(kLogEndLine);
  // G
  if (KeepsFileRecords(volumeFs)) {
    w.PutU64(found.files.size());
    for (const FileRecord& f : found.files.rows) WriteFileRecord(w, f, volumeFs);
    // The file-section mark goes out as the caller's info holds it, after the records, where
    // ReadLog reads it back.
    w.PutU32(info.fileSectionMark);
    if (deep) {
      // Stored as 32 bits; CheckWritable has already refused longer lists.
      w.PutU32(static_cast<std::uint32_t>(info.partitions.size()));
      for (const DeepPartitionRow& r : info.partitions) {
        w.PutText(FromUtf8(r.Drive));
        w.PutText(FromUtf8(r.Part));
        for (const auto* cell : {&r.St_Sec, &r.End_Sec, &r.Clus0, &r.Drive_E_Sec})
          w.PutText(CellText(*cell));
      }
      // exFAT: the rows after the first describe further volumes; their geometry follows.
      if (volumeFs == "exFAT")
        for (std::size_t i = 1; i < info.partitions.size(); ++i)
          WriteFileSystemRow(w, info.fileSystems[i - 1]);
    }
  }
  // H
  w.PutText(info.ResultsCaption);
  w.PutU64(info.selectedPartitionStart);
}

// Refuses what a log cannot hold before any byte is written.
bool CheckWritable(const ScanLogInfo& info, const SearchSession& session, std::string& error) {
  if (info.mode != ActiveMode::Basic && info.mode != ActiveMode::Deep) {
    error = "Only Basic and Deep Search results can be kept in a scanning log.";
    return false;
  }
  // An empty tree has no first line for ReadTree to read as the root, so it is refused.
  if (session.found.tree.empty()) {
    error = kNothingToLogMessage;
    return false;
  }
  if (info.mode == ActiveMode::Deep && info.partitions.size() > UINT32_MAX) {
    error = "The partition list is too long for a scanning log.";
    return false;
  }
  // exFAT: every partition row after the first needs the geometry of its volume.
  const std::string& volumeFs =
      info.volumeFsName.empty() ? session.partition.fsName : info.volumeFsName;
  // For example, three partition rows need exactly two file-system rows, because WriteBody writes
  // fileSystems[i - 1] for rows 1 and 2.
  if (info.mode == ActiveMode::Deep && volumeFs == "exFAT" && info.partitions.size() > 1 &&
      info.fileSystems.size() != info.partitions.size() - 1) {
    error = "The found file systems do not match the partition list.";
    return false;
  }
  bool tooDeep = false;
  // The first item deeper than kMaxLogTreeDepth stops the walk; LogReader::Line is given the same
  // limit when reading.
  PreOrder(session.found.tree, [&](TreeItem, std::size_t depth) {
    tooDeep = depth > kMaxLogTreeDepth;
    return !tooDeep;
  });
  if (tooDeep) {
    error = "The folder tree is nested too deeply to be kept in a scanning log.";
    return false;
  }
  return true;
}

// ---- reading --------------------------------------------------------------------------------

void ReadParams(LogReader& r, VolumeParams& p) {
  // Mirrors WriteParams: the same fields, the same widths, the same order.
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

void CheckCount(const LogReader& r, std::uint64_t count, std::uint64_t minBytesEach,
                const char* what) {
  // Divides rather than multiplies, so a huge count cannot overflow. For example, 100 bytes left
  // at 32 bytes each allow at most 3 items.
  if (count > r.Remaining() / minBytesEach)
    throw LogFormatError(std::string(what) + " count exceeds the file");
}

// The first texts of a log, and whether its node records carry File_Count.
struct Header {
  ScanLogInfo info;
  bool withFileCount = true;
};

Header ReadHeader(LogReader& r) {
  Header h;
  // This is either the item kind or, in the oldest layout, the marker itself.
  std::u16string first = r.Text();
  if (Contains(first, kLogMarkerFamily) || Contains(first, kOldFamilyText)) {
    // The oldest logs begin with their marker and keep no item kind; only Basic Search wrote them.
    h.info.marker = std::u16string(kOldLogMarker);
  } else {
    h.info.SelectedItemKind = ToUtf8(first);
    h.info.marker = r.Text();
  }
  // Any marker of the family is accepted; anything else stops reading at once.
  if (!Contains(h.info.marker, kLogMarkerFamily))
    throw LogFormatError("the marker is not a scanning log's");
  // Only markers that hold kLogMarker have File_Count in their node records.
  h.withFileCount = Contains(h.info.marker, kLogMarker);
  h.info.SelectedDriveName = ToUtf8(r.Text());
  return h;
}

ActiveMode ReadMode(LogReader& r, const Header& h, ScanLogError& error) {
  // The raw mode goes into error first, so an unknown mode can still be reported. An unknown value
  // returns Main with UnknownMode set, and the caller stops reading.
  const std::uint32_t mode = r.U32();
  error.mode = mode;
  // The oldest layout shows as an empty item kind together with the old marker that ReadHeader
  // filled in.
  const bool oldLayout = h.info.SelectedItemKind.empty() && h.info.marker == kOldLogMarker;
  if (mode == 1) return ActiveMode::Basic;
  if (mode == 2 && !oldLayout) return ActiveMode::Deep;
  if (mode == 2) throw LogFormatError("the oldest log layout holds Basic Search results only");
  error.failure = ScanLogFailure::UnknownMode;
  return ActiveMode::Main;
}

void ReadFileRecord(LogReader& r, FileRecord& f, std::string_view fs) {
  std::u16string texts[kFileRecordTexts];
  for (auto& t : texts) t = r.Text();
  // Texts are picked by position, as WriteFileRecord placed them: name at 1, size at 2, key at 5.
  f.name = std::move(texts[1]);
  f.key = NeedDec(texts[5], "a file record's key");
  f.size = NeedDec(texts[2], "a file record's second value");
  // "key|value|" and, when present, the facts after the second "|".
  const std::u16string_view first = texts[0];
  const std::size_t bar1 = first.find(kFieldEnd);
  // bar2 is the second "|". For "5|900|", bar1 is 1 and bar2 is 5, the sector text is "900" and
  // the rest is empty.
  const std::size_t bar2 =
      bar1 == std::u16string_view::npos ? bar1 : first.find(kFieldEnd, bar1 + 1);
  if (bar2 == std::u16string_view::npos)
    throw LogFormatError("a file record's first text lacks its fields");
  f.sector = NeedDec(first.substr(bar1 + 1, bar2 - bar1 - 1), "a file record's first value");
  std::u16string_view rest = first.substr(bar2 + 1);
  if (fs == "exFAT") {
    // An unreadable date or time becomes 0, and larger values are capped at 0xFFFF instead of
    // failing; facts present below replace both.
    f.date =
        static_cast<std::uint16_t>(std::min<std::uint64_t>(ParseDec(texts[4]).value_or(0), 0xFFFF));
    f.time =
        static_cast<std::uint16_t>(std::min<std::uint64_t>(ParseDec(texts[6]).value_or(0), 0xFFFF));
  } else {
    // The NTFS time is read with the same leniency: text that is not a number gives 0.
    f.ntfsTime = ParseDec(texts[3]).value_or(0);
  }
  // A plain record with no facts ends here.
  if (rest.empty()) return;
  std::uint64_t extras[7];
  // Exactly seven "value|" fields must follow, each closed by "|".
  for (auto& v : extras) {
    const std::size_t bar = rest.find(kFieldEnd);
    if (bar == std::u16string_view::npos)
      throw LogFormatError("a file record's facts are incomplete");
    v = NeedDec(rest.substr(0, bar), "a file record's fact");
    rest.remove_prefix(bar + 1);
  }
  // Leftover text or an out-of-range value rejects the log: the flags must be 0 or 1, attributes
  // must fit a byte, the first cluster 32 bits, and date and time 16 bits.
  if (!rest.empty() || extras[0] > 1 || extras[1] > 0xFF || extras[3] > UINT32_MAX ||
      extras[4] > 1 || extras[5] > 0xFFFF || extras[6] > 0xFFFF)
    throw LogFormatError("a file record's facts are out of range");
  f.deleted = extras[0] != 0;
  f.attributes = static_cast<std::uint8_t>(extras[1]);
  f.mftRecord = extras[2];
  f.firstCluster = static_cast<std::uint32_t>(extras[3]);
  f.noFatChain = extras[4] != 0;
  f.date = static_cast<std::uint16_t>(extras[5]);
  f.time = static_cast<std::uint16_t>(extras[6]);
}

// Rebuilds the folder tree from its pre-order lines. The first line stands for the top item
// "Root"; every other line's depth must be at least 1 and at most one more than the line
// before, so each item's parent is on the path to the previous item.
constexpr std::uint64_t kProgressEvery = 256;

void ReadTree(LogReader& r, LoadedScanLog& log, bool deep, std::uint64_t placedCount,
              const LogProgress& progress) {
  FoundEntries& found = log.found;
  ResultTree& tree = found.tree;
  const LogLine first = r.Line(kMaxLogTreeDepth);
  // A log whose first line is already the end line has an empty tree, and its placed-folder count
  // must then be 0.
  if (first.tabs == 0 && first.text == kLogEndLine) {
    if (placedCount != 0) throw LogFormatError("the placed-folder count does not match the tree");
    return;
  }
  if (first.tabs == 1 && first.text.empty()) throw LogFormatError("the tree has no top item");
  // The root always gets the fixed root item name, whatever text the first line held.
  const TreeItem root = tree.Insert(0, std::u16string(kRootItemName), std::nullopt);
  tree.Expand(root);
  ReadNode(r, deep, log.withFileCount);  // the "Root_Item" record carries nothing

  const AssemblyOptions options{.fsName = log.partition.fsName};
  std::vector<TreeItem> path{root};  // path[k]: the item at depth k on the way to the last item
  for (;;) {
    const LogLine line = r.Line(kMaxLogTreeDepth);
    if (line.tabs == 0 && line.text == kLogEndLine) break;
    // Depth must lie from 1 to path.size(). After an item at depth 2, path holds three items, so
    // the next line may be at depth 1, 2 or 3.
    if (line.tabs == 0 || line.tabs > path.size())
      throw LogFormatError("a tree line's depth does not follow");
    // Checked before inserting, so a tree longer than its count fails at the first surplus folder.
    if (found.folderNodes.placedCount >= placedCount)
      throw LogFormatError("the tree holds more folders than counted");
    const NodeFields n = ReadNode(r, deep, log.withFileCount);
    // The parent is the item one level up on the current path.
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
    // InsertFolder must add exactly one item. A result of 0, or a size change other than one,
    // rejects the log.
    if (item == 0 || tree.size() != before + 1)
      throw LogFormatError("a folder of the tree cannot be placed");
    FolderNode& node = found.folderNodes.nodes.back();
    // The names were made unique when the folders were first placed; keep them as they were.
    if (!n.name.empty() && node.name != n.name) {
      node.name = n.name;
      tree.At(item).text = n.name;
    }
    // Set from the record, so the node keeps the logged file count.
    node.File_Count = n.File_Count;
    // Progress is reported every kProgressEvery folders, against the logged total.
    if (progress && found.folderNodes.placedCount % kProgressEvery == 0)
      progress(found.folderNodes.placedCount, placedCount);
    // Cuts the path back to the new item's parent and appends the item, so path[k] again holds the
    // item at depth k.
    path.resize(line.tabs);
    path.push_back(item);
  }
  // A tree with fewer folders than counted is refused as well.
  if (found.folderNodes.placedCount != placedCount)
    throw LogFormatError("the placed-folder count does not match the tree");
  tree.Expand(root);
}

void ReadFileSystemRow(LogReader& r, LoadedScanLog& log) {
  // Reads the twelve texts in WriteFileSystemRow's order. Both the parsed file system and the row
  // are kept, so log.fileSystems and info.fileSystems grow together.
  DeepFileSystemRow row;
  for (auto* cell :
       {&row.Sector, &row.SPF, &row.SPC, &row.RootSectors, &row.RootStart, &row.ReserveSectors,
        &row.Cluster0Start, &row.firstFAT, &row.secondFAT, &row.TotalSectors})
    *cell = CellValue(r.Text());
  row.PartType = ToUtf8(r.Text());
  row.EndSector = CellValue(r.Text());
  auto fileSystem = FileSystemOfRow(row);
  // A row that is not a FAT16, FAT32 or exFAT volume with a valid cluster size and a cluster-0
  // start rejects the log.
  if (!fileSystem)
    throw LogFormatError("a row of the file-system list names no readable file system");
  log.fileSystems.push_back(std::move(*fileSystem));
  log.info.fileSystems.push_back(std::move(row));
}

LoadedScanLog ReadLog(LogReader& r, ScanLogError& error, const LogProgress& progress) {
  LoadedScanLog log;
  Header header = ReadHeader(r);
  log.withFileCount = header.withFileCount;
  log.info = std::move(header.info);
  ScanLogInfo& info = log.info;
  info.mode = ReadMode(r, header, error);
  // An unknown mode stops reading here with only the header filled in; LoadFrom turns it into an
  // error.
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
  part.fsName = ToUtf8(r.Text());
  part.modeName = ToUtf8(r.Text());
  part.startSector = r.U64();
  part.endSector = r.U64();
  part.baseStartSector = r.U64();
  part.totalSectors = r.U64();
  part.sizeBytes = r.U64();

  ReadParams(r, log.saved.params);
  ReadParams(r, log.params);
  info.volumeFsName = ToUtf8(r.Text());
  // The saved state carries the volume's file-system name too.
  log.saved.fsName = info.volumeFsName;

  // Read under the same two conditions WriteBody wrote it under, so both sides agree on whether
  // section E exists.
  if (deep && IsFat1632(part.fsName)) {
    const std::uint64_t rows = r.U64();
    // The smallest row is twelve empty texts, 48 bytes. The reserve is capped at kMaxReserve, and
    // the vector grows as further rows arrive.
    CheckCount(r, rows, kFileSystemRowTexts * kEmptyTextBytes, "the file-system list");
    info.fileSystems.reserve(static_cast<std::size_t>(std::min(rows, kMaxReserve)));
    for (std::uint64_t i = 0; i < rows; ++i) ReadFileSystemRow(r, log);
  }

  const std::uint64_t placedCount = r.U64();
  // Each placed folder needs at least one tree line and one node record.
  CheckCount(r, placedCount, kMinLineBytes + kMinNodeBytes, "the placed-folder");
  ReadTree(r, log, deep, placedCount, progress);
  // A final report at the full count, since the periodic reports stop short of it.
  if (progress) progress(placedCount, placedCount);

  if (KeepsFileRecords(info.volumeFsName)) {
    const std::uint64_t count = r.U64();
    CheckCount(r, count, kFileRecordTexts * kEmptyTextBytes, "the file record");
    auto& rows = log.found.files.rows;
    rows.reserve(static_cast<std::size_t>(std::min(count, kMaxReserve)));
    for (std::uint64_t i = 0; i < count; ++i) {
      FileRecord f;
      ReadFileRecord(r, f, info.volumeFsName);
      rows.push_back(std::move(f));
      if (progress && (i + 1) % kProgressEvery == 0) progress(i + 1, count);
    }
    if (count >= 2) log.found.FoldersFoundFlag = true;
    // Written in key order; a hand-edited log must not break the listing's search by key.
    log.found.files.SortByKey();
    // Read after the records, where WriteBody put it.
    info.fileSectionMark = r.U32();
    if (deep) {
      // Stored as 32 bits, as WriteBody wrote it.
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
      if (info.volumeFsName == "exFAT") {
        // exFAT logs keep one geometry row for each partition row after the first, and every kept
        // file system must then be exFAT.
        for (std::uint32_t i = 1; i < rowsCount; ++i) ReadFileSystemRow(r, log);
        for (const DeepFileSystem& f : log.fileSystems)
          if (f.PartType != "exFAT")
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

// ReadLog reports an unknown mode through error rather than by throwing, so error is checked after
// a normal return. A thrown format error is given the byte offset reached so far.
LogResult<LoadedScanLog> LoadFrom(LogReader& reader, const LogProgress& progress) {
  ScanLogError error;
  try {
    LoadedScanLog log = ReadLog(reader, error, progress);
    if (error.failure == ScanLogFailure::UnknownMode) return error;
    return log;
  } catch (const LogFormatError& e) {
    error.failure = ScanLogFailure::Invalid;
    error.detail =
        Format("%s (at byte %llu)", e.what(), static_cast<unsigned long long>(reader.Consumed()));
    return error;
  }
}

// Reads only the header and the mode, enough to choose a screen, and none of the results.
LogResult<ActiveMode> PeekFrom(LogReader& reader) {
  ScanLogError error;
  try {
    const Header header = ReadHeader(reader);
    const ActiveMode mode = ReadMode(reader, header, error);
    if (mode == ActiveMode::Main) {
      // Seen from the main window, a log of no known screen is just an invalid log.
      error.failure = ScanLogFailure::Invalid;
      error.detail = Format("unknown mode %u", error.mode);
      return error;
    }
    return mode;
  } catch (const LogFormatError& e) {
    error.failure = ScanLogFailure::Invalid;
    error.detail = e.what();
    return error;
  }
}

// An open log file with its size; reads go through the reader's buffer.
class LogFile {
 public:
  // A negative result from OpenInputFile is taken as a negated errno; it is kept positive in
  // error_, and fd_ is reset to -1.
  explicit LogFile(const std::string& path) : fd_(platform::OpenInputFile(path)) {
    error_ = fd_ < 0 ? -fd_ : 0;
    if (fd_ < 0) fd_ = -1;
    // A negative file size is taken as 0.
    if (fd_ >= 0)
      size_ = static_cast<std::uint64_t>(std::max<std::int64_t>(platform::FileSize(fd_), 0));
  }
  // Why the file could not be opened.
  std::string ErrorText() const {
    if (error_ == EISDIR) return "it is a folder, not a scanning log file";
    if (error_ == EINVAL) return "it is not a regular file";
    return std::strerror(error_);
  }
  ~LogFile() {
    if (fd_ >= 0) platform::CloseFile(fd_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  bool Open() const { return fd_ >= 0; }
  // The reader calls back into this LogFile, so it must not outlive it. A read interrupted by a
  // signal is retried; an error or the end of the file returns 0.
  LogReader Reader() {
    return LogReader(
        [this](std::uint8_t* out, std::size_t max) -> std::size_t {
          for (;;) {
            const ssize_t n = platform::ReadFromFile(fd_, out, max);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? static_cast<std::size_t>(n) : 0;
          }
        },
        size_);
  }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::uint64_t size_ = 0;
};

ScanLogError CannotOpen(const std::string& path, const LogFile& file) {
  return {.failure = ScanLogFailure::CannotOpen, .detail = path + ": " + file.ErrorText()};
}

}  // namespace

// Runs the same checks and body as WriteScanLog but collects the bytes in memory; the sink accepts
// every chunk.
std::optional<std::vector<std::uint8_t>> ScanLogBytes(const ScanLogInfo& info,
                                                      const SearchSession& session,
                                                      std::string& error) {
  if (!CheckWritable(info, session, error)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  LogWriter writer([&bytes](std::span<const std::uint8_t> chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return true;
  });
  WriteBody(writer, info, session);
  writer.Flush();
  return bytes;
}

bool WriteScanLog(const std::string& path, const ScanLogInfo& info, const SearchSession& session,
                  std::string& error) {
  if (!CheckWritable(info, session, error)) return false;
  // A negative result is taken as a negated errno for the message.
  const int fd = platform::CreateOutputFile(path);
  if (fd < 0) {
    error = "Cannot create " + path + ": " + std::strerror(-fd);
    return false;
  }
  int writeErrno = 0;
  LogWriter writer(
      [fd, &writeErrno](std::span<const std::uint8_t> chunk) {
        std::size_t done = 0;
        // Loops until the whole chunk is written, since one write may take only part of it. EINTR
        // retries, and a write of zero bytes is reported as ENOSPC.
        while (done < chunk.size()) {
          const ssize_t n = platform::WriteToFile(fd, chunk.data() + done, chunk.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            writeErrno = n < 0 ? errno : ENOSPC;
            return false;
          }
          done += static_cast<std::size_t>(n);
        }
        return true;
      },
      64 * 1024);
  WriteBody(writer, info, session);
  bool ok = writer.Flush();
  // The close is checked too. An earlier write error is kept rather than replaced by the close's.
  if (platform::CloseFile(fd) != 0 && ok) {
    writeErrno = errno;
    ok = false;
  }
  if (!ok) error = "Cannot write " + path + ": " + std::strerror(writeErrno);
  return ok;
}

DeepFileSystemRow FileSystemRow(const DeepFileSystem& f) {
  // A file system found from directory pairs has no known end: those cells stay empty.
  auto known = [](std::uint64_t v) {
    // Zero counts as unknown, so a 0 total or end sector is written as an empty cell and reads
    // back as 0 through value_or.
    return v != 0 ? std::optional<std::uint64_t>(v) : std::nullopt;
  };
  return {.Sector = f.sector,
          .SPF = f.SPF,
          .SPC = f.SPC,
          .RootSectors = f.RootSec,
          .RootStart = f.RootStart,
          .ReserveSectors = f.ReserveSec,
          .Cluster0Start = f.Cluster0Start,
          .firstFAT = f.firstFAT,
          .secondFAT = f.secondFAT,
          .TotalSectors = known(f.TotalSectors),
          .PartType = f.PartType,
          .EndSector = known(f.EndSector)};
}

std::optional<DeepFileSystem> FileSystemOfRow(const DeepFileSystemRow& row) {
  // exFAT rows (further volumes of an exFAT Deep Search) keep their FAT's sector on the source.
  const bool exfat = row.PartType == "exFAT";
  // Requires a FAT16, FAT32 or exFAT type, a valid sectors-per-cluster and a cluster-0 start. For
  // example, an SPC of 256 is refused for FAT32 but accepted for exFAT.
  if (!(IsFat1632(row.PartType) || exfat) || !row.SPC ||
      !(exfat ? IsExfatClusterSize(*row.SPC) : IsClusterSize(*row.SPC)) || !row.Cluster0Start)
    return std::nullopt;
  // The geometry words of a FAT volume are 32-bit.
  for (const auto* cell : {&row.SPF, &row.RootSectors, &row.RootStart, &row.ReserveSectors,
                           &row.firstFAT, &row.secondFAT})
    if (cell->value_or(0) > UINT32_MAX && !(exfat && cell == &row.firstFAT)) return std::nullopt;
  // Absent cells become 0. exFAT's firstFAT keeps all 64 bits, as the only cell exempt from the
  // 32-bit check.
  DeepFileSystem f{.sector = row.Sector.value_or(0),
                   .SPF = static_cast<std::uint32_t>(row.SPF.value_or(0)),
                   .SPC = static_cast<std::uint32_t>(*row.SPC),
                   .RootSec = static_cast<std::uint32_t>(row.RootSectors.value_or(0)),
                   .RootStart = static_cast<std::uint32_t>(row.RootStart.value_or(0)),
                   .ReserveSec = static_cast<std::uint32_t>(row.ReserveSectors.value_or(0)),
                   .Cluster0Start = *row.Cluster0Start,
                   .firstFAT = row.firstFAT.value_or(0),
                   .secondFAT = row.secondFAT.value_or(0),
                   .TotalSectors = row.TotalSectors.value_or(0),
                   .PartType = row.PartType,
                   .EndSector = row.EndSector.value_or(0)};
  // Only a file system worked out from directory pairs (no boot sector, no end) had its FATs
  // looked for by a sector search.
  f.Read_4_fat_0 = f.sector == 0 && f.TotalSectors == 0;
  return f;
}

void FillDeepLogLists(SearchSession& session, const std::string& driveName, ScanLogInfo& info) {
  // Both lists are rebuilt from the session on every call, so calling twice does not duplicate
  // rows.
  info.fileSystems.clear();
  for (const DeepFileSystem& f : session.deep.fileSystems)
    info.fileSystems.push_back(FileSystemRow(f));
  info.partitions = session.deep.partitions;
  const CurrentPartition& part = session.partition;
  // When the search found no partition list and the volume keeps file records, one row is made for
  // the selected partition. Its end column is the source's size in sectors.
  if (info.partitions.empty() && KeepsFileRecords(part.fsName)) {
    info.partitions.push_back({.Drive = driveName,
                               .Part = part.fsName,
                               .St_Sec = part.startSector,
                               .End_Sec = part.endSector,
                               .Clus0 = session.volume.params.Cluster0Start,
                               .Drive_E_Sec = session.reader.SizeSectors()});
    // Further exFAT volumes: one row each, in the order of their found file systems.
    if (part.fsName == "exFAT")
      for (const DeepFileSystem& f : session.deep.fileSystems)
        info.partitions.push_back(
            {.Drive = driveName,
             .Part = f.PartType,
             .St_Sec = f.sector != 0 ? std::optional<std::uint64_t>(f.sector) : std::nullopt,
             .End_Sec = f.EndSector,
             .Clus0 = f.Cluster0Start,
             .Drive_E_Sec = session.reader.SizeSectors()});
  }
}

// The byte and file forms of loading and peeking share LoadFrom or PeekFrom, and differ only in
// where the reader takes its bytes.
LogResult<LoadedScanLog> LoadScanLogBytes(std::span<const std::uint8_t> bytes,
                                          const LogProgress& progress) {
  LogReader reader(bytes);
  return LoadFrom(reader, progress);
}

LogResult<LoadedScanLog> LoadScanLog(const std::string& path, const LogProgress& progress) {
  LogFile file(path);
  // A path that cannot be opened returns CannotOpen with its reason, before any parsing.
  if (!file.Open()) return CannotOpen(path, file);
  LogReader reader = file.Reader();
  return LoadFrom(reader, progress);
}

LogResult<ActiveMode> PeekScanLogBytes(std::span<const std::uint8_t> bytes) {
  LogReader reader(bytes);
  return PeekFrom(reader);
}

LogResult<ActiveMode> PeekScanLog(const std::string& path) {
  LogFile file(path);
  if (!file.Open()) return CannotOpen(path, file);
  LogReader reader = file.Reader();
  return PeekFrom(reader);
}

LogScreen DecideLogScreen(ActiveMode screen, ActiveMode logMode) {
  // A mode other than Basic or Deep is refused. A Deep log asked for on the Basic screen is handed
  // over; asked for on the Deep screen, it loads.
  if (logMode != ActiveMode::Basic && logMode != ActiveMode::Deep) return LogScreen::Refuse;
  return logMode == screen ? LogScreen::Load : LogScreen::HandOver;
}

std::optional<MatchedSource> MatchLogSource(const LogSource& source, const AttachedDrives& drives) {
  // Logical sources match by path and sector count, then by count alone. Disks match by exact
  // identity with the logged number, then by identity without its number, using the attached
  // disk's number.
  if (source.kind == LogSourceKind::Logical) {
    const std::string sectors = std::to_string(source.totalSectors);
    const std::string key = source.devicePath + "|" + sectors;
    for (const std::string& k : drives.volumeKeys)
      if (k == key) return MatchedSource{.devicePath = source.devicePath};
    // Moved: another device path, the same size.
    for (const std::string& k : drives.volumeKeys) {
      const std::size_t bar = k.rfind('|');
      if (bar != std::string::npos && bar > 0 && k.substr(bar + 1) == sectors)
        return MatchedSource{.devicePath = k.substr(0, bar)};
    }
    return std::nullopt;
  }
  auto pathOf = [&](std::size_t number) -> std::optional<MatchedSource> {
    if (number >= drives.drivePaths.size() || drives.drivePaths[number].empty())
      return std::nullopt;
    return MatchedSource{.devicePath = drives.drivePaths[number],
                         .diskIndex = static_cast<int>(number)};
  };
  for (const std::string& identity : drives.diskIdentities)
    if (identity == source.diskIdentity) return pathOf(source.diskIndex);
  // Renumbered: the same disk without its number (the last field and the "|" before it).
  auto withoutNumber = [](const std::string& identity) -> std::optional<std::string> {
    const std::size_t bar = identity.rfind('|');
    if (bar == std::string::npos) return std::nullopt;
    return identity.substr(0, bar);
  };
  const auto wanted = withoutNumber(source.diskIdentity);
  if (!wanted) return std::nullopt;
  for (const std::string& identity : drives.diskIdentities) {
    if (withoutNumber(identity) != wanted) continue;
    const std::string numberText = identity.substr(identity.rfind('|') + 1);
    std::uint64_t number = 0;
    const auto [end, ec] =
        std::from_chars(numberText.data(), numberText.data() + numberText.size(), number);
    if (ec != std::errc() || end != numberText.data() + numberText.size()) continue;
    // A number too large for size_t is capped at SIZE_MAX, which pathOf rejects.
    return pathOf(static_cast<std::size_t>(std::min<std::uint64_t>(number, SIZE_MAX)));
  }
  return std::nullopt;
}

void ApplyScanLog(LoadedScanLog&& log, SearchSession& session, const TraceSink& trace) {
  // Held for the whole replacement, so code taking this lock never sees a half-applied log.
  std::lock_guard lock(session.foundMutex);
  session.partition = std::move(log.partition);
  // The volume state is reset before the logged parameters go in, so nothing of the previous
  // volume remains.
  session.volume = VolumeState{};
  session.volume.params = log.params;
  session.volume.saved = std::move(log.saved);
  if (session.partition.fsName == "exFAT") {
    // Where the FAT lies follows from the geometry the log keeps.
    auto& x = session.volume.exfat;
    // With 512-byte sectors, a partition at sector 2048 starts at byte 1,048,576.
    x.PartitionByteOffset = session.partition.startSector * kSectorSize;
    x.FatByteOffset = log.params.firstFAT * static_cast<std::uint32_t>(kSectorSize);
    // A cluster-0 start of 1024 with SPC 8 gives a heap offset of 128 clusters. An SPC of 0 gives
    // 0 instead of dividing by zero.
    x.HeapOffsetClusters =
        log.params.SPC != 0 ? static_cast<std::uint32_t>(log.params.Cluster0Start / log.params.SPC)
                            : 0;
  }
  // The program-wide DIR number counter stays the session's.
  DirNumberCounter* counter = session.found.dirNumbers;
  // The counter pointer and the session's own counter are saved before the move and restored after
  // it, so the loaded folders continue the session's numbering.
  const DirNumberCounter own = session.found.ownDirNumbers;
  session.found = std::move(log.found);
  session.found.dirNumbers = counter;
  session.found.ownDirNumbers = own;
  // The found counters are taken from the loaded results.
  session.counters.foldersFound = session.found.folderNodes.placedCount;
  session.counters.filesFound = session.found.files.size();
  // The run list is emptied here; for NTFS it is read again from the device below.
  session.mftRuns = MftRunList{};
  // The Deep Search lists: listing and saving pick each folder's file system from them.
  session.deep.clear();
  // Only Deep logs refill the Deep lists; a Basic log leaves them cleared.
  if (log.info.mode == ActiveMode::Deep) {
    session.deep.fileSystems = std::move(log.fileSystems);
    session.deep.partitions = std::move(log.info.partitions);
  }
  session.reader.activeMode = log.info.mode;
  // Opens a shared handle only when the reader has none yet.
  if (!session.reader.HasSharedHandle()) session.reader.OpenSharedHandle();
  // The log keeps only the MFT's parameters, so for NTFS the run list is read from the volume
  // again.
  if (session.partition.fsName == "NTFS")
    ReadMftRunList(session.reader, session.volume.params, session.mftRuns, trace);
  // The log keeps no condition: it is worked out again from the volume as it is now.
  AssessDeletedFiles(session);
}

}  // namespace orvanta
