// Scanning logs over hand-made results: the exact bytes of a small log, loading it back
// exactly, the conditional sections, the older marker, the nesting rules, damaged and hostile
// logs, and finding the source among the drives attached now.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "TestSupport.h"
#include "scan/DeepSearch.h"
#include "scanlog/LogArchive.h"
#include "scanlog/LogSource.h"
#include "scanlog/ScanLogWriter.h"
#include "storage/BlockSource.h"

namespace orvanta {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- the layout, spelled out byte by byte ---------------------------------------------------

struct Layout {
  // The bytes built so far; every builder appends at the end and returns *this, so the calls chain
  // in the order the log is read.
  Bytes b;
  Layout& Raw(std::initializer_list<std::uint8_t> bytes) {
    b.insert(b.end(), bytes);
    return *this;
  }
  // Little-endian: the low byte goes first, so 0x012C is written as 2C 01.
  Layout& U16(std::uint16_t v) {
    return Raw({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  }
  // Written as two 16-bit halves with the low half first, so U32(1) gives 01 00 00 00.
  Layout& U32(std::uint32_t v) {
    return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16));
  }
  // Two 32-bit halves with the low half first. This keeps the whole format little-endian, whatever
  // the host byte order is.
  Layout& U64(std::uint64_t v) {
    return U32(static_cast<std::uint32_t>(v)).U32(static_cast<std::uint32_t>(v >> 32));
  }
  // Each UTF-16 code unit is written as it stands, with no length and no conversion, so lone
  // surrogates and control characters reach the bytes unchanged.
  Layout& Units(std::u16string_view text) {
    for (char16_t c : text) U16(static_cast<std::uint16_t>(c));
    return *this;
  }
  // A text under 255 units: the tag FF FE FF and a one-byte length.
  Layout& Short(std::u16string_view text) {
    // The check only records a failure and the append still happens. Longer texts must be spelled
    // with Raw, as the 300-unit name is below.
    EXPECT_LT(text.size(), 255u);
    return Raw({0xFF, 0xFE, 0xFF, static_cast<std::uint8_t>(text.size())}).Units(text);
  }
  // Each byte is widened to one code unit and written in the short form, so "part" takes 4 + 2 × 4
  // = 12 bytes.
  Layout& Ascii(std::string_view text) { return Short(std::u16string(text.begin(), text.end())); }
  // A tree line has no length prefix. Its end is marked by CR LF as two UTF-16 units (0D 00 0A
  // 00).
  Layout& Line(std::u16string_view text) { return Units(text).Raw({0x0D, 0x00, 0x0A, 0x00}); }
  // One parameter set is nine 32-bit and three 64-bit fields, 60 bytes in this fixed order.
  // Sections C and D each hold one set.
  Layout& Params(const VolumeParams& p) {
    return U32(p.SPF)
        .U32(p.SPC)
        .U32(p.RootSec)
        .U32(p.RootStartSec)
        .U32(p.ReserveSecStart)
        .U64(p.Cluster0Start)
        .U32(p.firstFAT)
        .U32(p.secondFAT)
        .U64(p.mftStart)
        .U64(p.mftMirrStart)
        .U32(p.mftSize)
        .U32(p.indexSize);
  }
};

// At 300 units this name is too long for the one-byte length form, so section F needs the longer
// form for its record.
const std::u16string kLongName(300, u'd');

// Fields that are not named keep their defaults. These values appear in both parameter sections of
// the NTFS logs.
constexpr VolumeParams kNtfsParams{.SPC = 8,
                                   .Cluster0Start = 2048,
                                   .mftStart = 2080,
                                   .mftMirrStart = 4096,
                                   .mftSize = 2,
                                   .indexSize = 8};

// Drops the error and keeps only the bytes, for tests that check success through has_value.
std::optional<Bytes> LogBytes(const ScanLogInfo& info, const SearchSession& session) {
  auto bytes = ScanLogBytes(info, session);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A session needs a reader. This one is 64 zeroed sectors in memory, 32 KiB in all.
SectorReader MemoryReader() {
  return SectorReader::ForSource(std::make_shared<MemoryBlockSource>(Bytes(512 * 64)));
}

// "Root" with "Docs" and a deleted folder of 300 characters, and two NTFS file records.
void FillSmallNtfsResult(SearchSession& s) {
  // The end sector is the start plus the total sectors: 2048 + 2097152 = 2099200. The size is
  // 2097152 × 512 bytes, which is 1 GiB.
  s.partition = {.fs = FsKind::Ntfs,
                 .modeName = "Basic Search",
                 .startSector = 2048,
                 .endSector = 2099200,
                 .sizeBytes = 2097152ull * 512,
                 .baseStartSector = 2048,
                 .totalSectors = 2097152};
  // The current and saved parameters are set equal, so sections C and D carry the same 60 bytes.
  s.volume.params = kNtfsParams;
  s.volume.saved.params = kNtfsParams;
  s.volume.saved.fs = FsKind::Ntfs;
  const AssemblyOptions options{.variant = AssemblyVariant::Ntfs, .fs = FsKind::Ntfs};
  // Parent 0 and FirstItem() both place a folder one level under "Root", as the single tab on each
  // line in SmallNtfsLayout shows.
  InsertFolder(s.found, 0,
               {.name = u"Docs", .self = 64, .parent = 5, .date = 0x5A21, .time = 0x6000}, options);
  InsertFolder(
      s.found, s.found.tree.FirstItem(),
      {.name = kLongName, .self = 65, .parent = 5, .date = 0x5A22, .time = 0x6001, .deleted = true},
      options);
  // a.txt has only the plain facts. b.bin also carries a date, a time, a deleted mark, attributes
  // and an MFT record, which the writer packs into its first text.
  s.found.files.rows.push_back(
      {.name = u"a.txt", .key = 5, .sector = 786432, .size = 12, .ntfsTime = 132000000000000000});
  s.found.files.rows.push_back({.name = u"b.bin",
                                .key = 64,
                                .sector = 786434,
                                .size = 4096,
                                .date = 0x5A21,
                                .time = 0x6000,
                                .ntfsTime = 7,
                                .deleted = true,
                                .attributes = 0x20,
                                .mftRecord = 65});
}

// A physical source. Its disk index 1 becomes the final U16 of section A, and the disk and
// partition numbers become the start of section B.
ScanLogInfo SmallInfo() {
  return {.SelectedItemKind = "part",
          .SelectedDriveName = "CARD",
          .mode = ActiveMode::Basic,
          .source = {.kind = LogSourceKind::Physical,
                     .diskIdentity = "CARD||1.00 GB||2097152||1",
                     .diskIndex = 1},
          .diskNumber = 1,
          .partitionNumber = 1,
          .ResultsCaption = u"CARD (NTFS)",
          .selectedPartitionStart = 2048};
}

// The expected bytes of SmallLogBytes, spelled out by hand so the writer can be compared against
// the layout rather than against itself.
Bytes SmallNtfsLayout() {
  Layout l;
  // A: header and source
  l.Ascii("part")
      .Ascii("OVTWIN7SR2015_2023")
      .Ascii("CARD")
      .U32(1)
      .Ascii("PHY")
      .Ascii("CARD||1.00 GB||2097152||1")
      .U16(1);
  // B: disk, partition number, names, start, end, base start, total sectors, size
  l.U16(1)
      .U32(1)
      .Ascii("NTFS")
      .Ascii("Basic Search")
      .U64(2048)
      .U64(2099200)
      .U64(2048)
      .U64(2097152)
      .U64(2097152ull * 512);
  // C, D
  l.Params(kNtfsParams).Params(kNtfsParams).Ascii("NTFS");
  // F: placed count, pre-order lines each followed by a record (name, self, parent, date, time,
  // deleted, File_Count)
  l.U64(2);
  // Each record is the name, then self and parent (U32 each), date and time (U64 each), deleted
  // (U32), and File_Count (U64).
  l.Line(u"Root").Ascii("Root_Item").U32(0).U32(0).U64(0).U64(0).U32(0).U64(0);
  l.Line(u"\tDocs").Ascii("Docs").U32(64).U32(5).U64(0x5A21).U64(0x6000).U32(0).U64(0);
  // The line holds the 300 units plainly. Only the record that follows needs a length form.
  l.Line(u"\t" + kLongName);
  l.Raw({0xFF, 0xFE, 0xFF, 0xFF, 0x2C, 0x01})
      .Units(kLongName);  // 300 = 0x012C: the 0xFF + u16 form
  // The deleted flag is written as the U32 1.
  l.U32(65).U32(5).U64(0x5A22).U64(0x6001).U32(1).U64(0);
  // The end line closes section F. AfterEndLine and the hostile-count test find the start of the
  // later sections by searching for it.
  l.Line(u"OVTWIN7SR2015/:*?\"<>|");
  // G: two records of seven texts; the empty text is FF FE FF 00
  l.U64(2);
  // The seven texts are: key|sector|, name, size, time in decimal, an empty text, the key again,
  // and an empty text.
  l.Ascii("5|786432|")
      .Ascii("a.txt")
      .Ascii("12")
      .Ascii("132000000000000000")
      .Raw({0xFF, 0xFE, 0xFF, 0x00});
  l.Ascii("5").Raw({0xFF, 0xFE, 0xFF, 0x00});
  // The second record's facts beyond the plain form follow its second "|".
  l.Ascii("64|786434|1|32|65|0|0|23073|24576|")
      .Ascii("b.bin")
      .Ascii("4096")
      .Ascii("7")
      .Ascii("")
      .Ascii("64")
      .Ascii("");
  // The 32-bit mark 1 follows the file records. The same mark appears in the Deep Search NTFS
  // layout.
  l.U32(1);
  // H
  l.Ascii("CARD (NTFS)").U64(2048);
  return l.b;
}

// Written by the real writer. If writing fails, the empty result makes the byte comparisons fail
// instead of reading from an empty optional.
Bytes SmallLogBytes() {
  SectorReader reader = MemoryReader();
  SearchSession session(reader);
  FillSmallNtfsResult(session);
  auto bytes = LogBytes(SmallInfo(), session);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

TEST(ScanLogFormat, GoldenBytesOfASmallNtfsResult) {
  const Bytes written = SmallLogBytes();
  const Bytes expected = SmallNtfsLayout();
  // The sizes are compared first, so the loop below never indexes past either buffer. Stopping at
  // the first mismatch reports the earliest wrong offset.
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(written[i], expected[i]) << "first difference at byte " << i;
}

TEST(ScanLogFormat, TextLengthForms) {
  // Each call runs a fresh writer whose sink appends every chunk to out and reports success by
  // returning true.
  auto encoded = [](std::size_t n) {
    Bytes out;
    LogWriter w(
        [&](std::span<const std::uint8_t> c) {
          out.insert(out.end(), c.begin(), c.end());
          return true;
        },
        16);
    w.PutText(std::u16string(n, u'x'));
    // Flushed before out is returned, so no bytes stay behind in the writer.
    w.Flush();
    return out;
  };
  struct Case {
    std::size_t n;
    Bytes prefix;
  };
  // The length escalates through the forms: below 255 it is one byte; 255 becomes FF plus a 16-bit
  // length (FF 00); 0xFFFD still fits (FD FF); 0xFFFE becomes FF FF FF plus a 32-bit length (FE FF
  // 00 00).
  const Case cases[] = {{0, {0xFF, 0xFE, 0xFF, 0x00}},
                        {254, {0xFF, 0xFE, 0xFF, 0xFE}},
                        {255, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00}},
                        {0xFFFD, {0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF}},
                        {0xFFFE, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}}};
  for (const Case& c : cases) {
    const Bytes out = encoded(c.n);
    // Besides the prefix, every unit takes two bytes.
    ASSERT_EQ(out.size(), c.prefix.size() + 2 * c.n) << c.n;
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), out.begin())) << c.n;
    // Reading the text back must consume exactly what was written, with nothing left over.
    LogReader r(out);
    EXPECT_EQ(r.Text().size(), c.n);
    EXPECT_EQ(r.Remaining(), 0u);
  }
}

// ---- loading back ---------------------------------------------------------------------------

std::vector<std::pair<std::size_t, std::u16string>> Outline(const ResultTree& tree) {
  // A pre-order walk with an explicit stack, recording (depth, text) for each item. It works on
  // deep trees without recursion.
  std::vector<std::pair<std::size_t, std::u16string>> out;
  std::vector<std::pair<TreeItem, std::size_t>> pending;
  if (!tree.empty()) pending.emplace_back(tree.FirstItem(), 0);
  while (!pending.empty()) {
    auto [item, depth] = pending.back();
    pending.pop_back();
    out.emplace_back(depth, tree.At(item).text);
    const auto children = tree.Children(item);
    // Children are pushed in reverse, so the first child is popped and listed first.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      pending.emplace_back(*it, depth + 1);
  }
  return out;
}

// Items in pre-order with their nodes.
std::vector<const FolderNode*> NodesInOrder(const FoundEntries& found) {
  // The same walk as Outline. Items without a node give nullptr; the root is one of them, as the
  // node count plus one equals the tree size.
  std::vector<const FolderNode*> out;
  std::vector<TreeItem> pending;
  if (!found.tree.empty()) pending.push_back(found.tree.FirstItem());
  while (!pending.empty()) {
    const TreeItem item = pending.back();
    pending.pop_back();
    const auto& it = found.tree.At(item);
    // These pointers are into folderNodes.nodes, so they stay valid only while found is left
    // unchanged.
    out.push_back(it.node ? &found.folderNodes.nodes[*it.node] : nullptr);
    for (auto c = it.children.rbegin(); c != it.children.rend(); ++c) pending.push_back(*c);
  }
  return out;
}

// The nodes are compared in tree order, so a node found under the wrong parent fails even if the
// same values exist elsewhere.
void ExpectSameNodes(const FoundEntries& a, const FoundEntries& b) {
  EXPECT_EQ(a.folderNodes.placedCount, b.folderNodes.placedCount);
  const auto x = NodesInOrder(a), y = NodesInOrder(b);
  ASSERT_EQ(x.size(), y.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Both sides must agree on which items have no node before the fields are compared.
    ASSERT_EQ(x[i] == nullptr, y[i] == nullptr) << i;
    if (!x[i]) continue;
    const FolderNode &n = *x[i], &m = *y[i];
    EXPECT_EQ(n.name, m.name);
    EXPECT_EQ(n.self, m.self);
    EXPECT_EQ(n.parent, m.parent);
    EXPECT_EQ(n.date, m.date);
    EXPECT_EQ(n.time, m.time);
    EXPECT_EQ(n.deleted, m.deleted);
    EXPECT_EQ(n.Cluster0Start, m.Cluster0Start);
    EXPECT_EQ(n.File_Count, m.File_Count);
  }
}

// The rows are compared pairwise in order, so reordered rows fail.
void ExpectSameFiles(const FileTable& a, const FileTable& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const FileRecord &x = a.rows[i], &y = b.rows[i];
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.key, y.key);
    EXPECT_EQ(x.sector, y.sector);
    EXPECT_EQ(x.size, y.size);
    EXPECT_EQ(x.date, y.date);
    EXPECT_EQ(x.time, y.time);
    EXPECT_EQ(x.ntfsTime, y.ntfsTime);
    EXPECT_EQ(x.deleted, y.deleted);
    EXPECT_EQ(x.attributes, y.attributes);
    EXPECT_EQ(x.mftRecord, y.mftRecord);
    EXPECT_EQ(x.firstCluster, y.firstCluster);
    EXPECT_EQ(x.noFatChain, y.noFatChain);
  }
}

TEST(ScanLogLoad, RebuildsTheSessionExactly) {
  SectorReader reader = MemoryReader();
  SearchSession original(reader);
  FillSmallNtfsResult(original);
  // The log comes from a second session filled the same way, so comparing it against original
  // checks the whole write-then-load round trip.
  const auto loaded = LoadScanLogBytes(SmallLogBytes());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  const ScanLogInfo& info = loaded->info;
  EXPECT_EQ(info.SelectedItemKind, "part");
  EXPECT_EQ(info.SelectedDriveName, "CARD");
  EXPECT_EQ(info.mode, ActiveMode::Basic);
  EXPECT_EQ(info.source, SmallInfo().source);
  EXPECT_EQ(info.diskNumber, 1);
  EXPECT_EQ(info.partitionNumber, 1u);
  EXPECT_EQ(info.ResultsCaption, u"CARD (NTFS)");
  EXPECT_EQ(info.selectedPartitionStart, 2048u);
  EXPECT_EQ(loaded->partition.fs, FsKind::Ntfs);
  EXPECT_EQ(loaded->partition.startSector, original.partition.startSector);
  EXPECT_EQ(loaded->partition.endSector, original.partition.endSector);
  EXPECT_EQ(loaded->partition.baseStartSector, original.partition.baseStartSector);
  EXPECT_EQ(loaded->partition.totalSectors, original.partition.totalSectors);
  EXPECT_EQ(loaded->partition.sizeBytes, original.partition.sizeBytes);
  EXPECT_EQ(loaded->params, kNtfsParams);
  EXPECT_EQ(loaded->saved.params, kNtfsParams);
  EXPECT_EQ(Outline(loaded->found.tree), Outline(original.found.tree));
  ExpectSameNodes(original.found, loaded->found);
  ExpectSameFiles(original.found.files, loaded->found.files);
  EXPECT_TRUE(loaded->found.FoldersFoundFlag);  // two or more file records
  // The folder map is keyed by the self number; 65 is the deleted folder with the 300-unit name.
  EXPECT_TRUE(loaded->found.folderMap.Find(65).has_value());

  // Applied to a session, it replaces what was there.
  SectorReader other = MemoryReader();
  SearchSession target(other);
  // A stale folder in the target shows that ApplyScanLog replaces the tree rather than merging
  // into it.
  InsertFolder(target.found, 0, {.name = u"stale", .self = 9}, {});
  // loaded is const, so a copy is handed over here.
  ApplyScanLog(LoadedScanLog(*loaded), target);
  EXPECT_EQ(Outline(target.found.tree), Outline(original.found.tree));
  EXPECT_EQ(target.partition.fs, FsKind::Ntfs);
  EXPECT_EQ(target.volume.params, kNtfsParams);
}

TEST(ScanLogLoad, KeepsOddNamesExactly) {
  // Names are kept as UTF-16 code units: control characters, a lone surrogate, a pair, and two
  // siblings that ended with the same name when first placed.
  const std::u16string odd[] = {u"tab\there", u"cr\rlf\n",
                                std::u16string(1, char16_t(0xD800)) + u"x", u"\U0001F600 smile",
                                u"\tleading tab"};
  SectorReader reader = MemoryReader();
  SearchSession s(reader);
  s.partition.fs = FsKind::Ntfs;
  const AssemblyOptions options{.variant = AssemblyVariant::Ntfs, .fs = FsKind::Ntfs};
  // Every odd-named folder gets its own self number, starting at 40.
  std::uint64_t self = 40;
  for (const auto& name : odd)
    InsertFolder(s.found, 0, {.name = name, .self = self++, .parent = 5}, options);
  // A real folder already named "x_7" makes the later rename of the duplicate "x" produce a second
  // sibling with that same text.
  InsertFolder(s.found, 0, {.name = u"x_7", .self = 50, .parent = 5}, options);
  InsertFolder(s.found, 0, {.name = u"x", .self = 7, .parent = 5}, options);
  const TreeItem twin = InsertFolder(s.found, 0, {.name = u"x", .self = 7, .parent = 5}, options);
  ASSERT_EQ(s.found.tree.At(twin).text, u"x_7");  // renamed beside the first "x_7"
  const TreeItem sub =
      InsertFolder(s.found, 0, {.name = u"under", .self = 51, .parent = 5}, options);
  // A name made of a lone CR, on a line that itself ends in CR LF. The loader must not end the
  // line early.
  InsertFolder(s.found, sub, {.name = u"\r", .self = 52, .parent = 51}, options);

  const auto bytes = LogBytes(SmallInfo(), s);
  ASSERT_TRUE(bytes.has_value());
  const auto loaded = LoadScanLogBytes(*bytes);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(Outline(loaded->found.tree), Outline(s.found.tree));
  ExpectSameNodes(s.found, loaded->found);
}

// ---- conditional sections and versions ------------------------------------------------------

// The bytes after the end line.
Bytes AfterEndLine(const Bytes& log) {
  // The first occurrence of the end line is used. The result is everything after it, which is
  // where the optional sections begin.
  Layout end;
  end.Line(u"OVTWIN7SR2015/:*?\"<>|");
  const auto at = std::search(log.begin(), log.end(), end.b.begin(), end.b.end());
  EXPECT_NE(at, log.end());
  return Bytes(at + static_cast<std::ptrdiff_t>(end.b.size()), log.end());
}

// A one-folder result for any file-system name: DCIM sits under the root with parent 0 and no
// volume parameters.
void FillFatResult(SearchSession& s, const std::string& fs) {
  s.partition = {.fs = FsKindOf(fs),
                 .modeName = "Basic Search",
                 .startSector = 0,
                 .endSector = 4096,
                 .totalSectors = 4096};
  const AssemblyOptions options{.fs = FsKindOf(fs)};
  InsertFolder(s.found, 0, {.name = u"DCIM", .self = 3, .parent = 0}, options);
}

TEST(ScanLogSections, FatLogHasNeitherFileSystemListNorFileRecords) {
  SectorReader reader = MemoryReader();
  SearchSession s(reader);
  FillFatResult(s, "FAT32");
  ScanLogInfo info = SmallInfo();
  // Assigned by count: operator= from a one-character literal trips GCC 12's -Wrestrict.
  info.ResultsCaption.assign(1, u'c');
  info.selectedPartitionStart = 7;
  const auto bytes = LogBytes(info, s);
  ASSERT_TRUE(bytes.has_value());
  Layout h;
  // With neither the file-system list nor file records present, section H is the whole tail: "c"
  // in the short form, then 7.
  h.Ascii("c").U64(7);
  EXPECT_EQ(AfterEndLine(*bytes), h.b);  // the byte after the end line starts section H
  const auto loaded = LoadScanLogBytes(*bytes);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  // The parent 0 of DCIM survives loading unchanged.
  EXPECT_EQ(loaded->found.folderNodes.nodes.at(0).parent, 0u);
}

TEST(ScanLogSections, DeepListsRoundTrip) {
  const std::vector<DeepFileSystemRow> fileSystems{
      {.Sector = 0,
       .SPF = 1009,
       .SPC = 8,
       .RootSectors = 0,
       .RootStart = 2,
       .ReserveSectors = 32,
       .Cluster0Start = 2034,
       .firstFAT = 32,
       .secondFAT = 1041,
       .TotalSectors = 1048576,
       .PartType = "FAT32",
       .EndSector = 1048576},
      {.SPC = 16,
       .Cluster0Start = 90000,
       .PartType = "FAT16"}};  // found from directory pairs: cells empty
  const std::vector<DeepPartitionRow> partitions{{.Drive = "Disk1",
                                                  .Part = "NTFS",
                                                  .St_Sec = 2048,
                                                  .End_Sec = 4096,
                                                  .Clus0 = 2048,
                                                  .Drive_E_Sec = 8192}};
  struct Case {
    std::string fs;
    bool fileSystemList;
    bool fileRecords;
  };
  // Only FAT32 keeps the file-system list. Only NTFS and exFAT keep the file records, and the
  // partition list is written with them, so each list comes back empty where its section is
  // absent.
  for (const Case& c :
       {Case{"FAT32", true, false}, Case{"NTFS", false, true}, Case{"exFAT", false, true}}) {
    SCOPED_TRACE(c.fs);
    SectorReader reader = MemoryReader();
    SearchSession s(reader);
    FillFatResult(s, c.fs);
    // Deep Search records carry Cluster0Start, so a value set on DCIM must survive in every case.
    s.found.folderNodes.nodes[0].Cluster0Start = 2034;
    ScanLogInfo info = SmallInfo();
    info.mode = ActiveMode::Deep;
    info.fileSystems = fileSystems;
    info.partitions = partitions;
    const auto bytes = LogBytes(info, s);
    ASSERT_TRUE(bytes.has_value());
    const auto loaded = LoadScanLogBytes(*bytes);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(loaded->info.mode, ActiveMode::Deep);
    EXPECT_EQ(loaded->info.fileSystems,
              c.fileSystemList ? fileSystems : std::vector<DeepFileSystemRow>{});
    EXPECT_EQ(loaded->info.partitions,
              c.fileRecords ? partitions : std::vector<DeepPartitionRow>{});
    EXPECT_EQ(loaded->found.folderNodes.nodes.at(0).Cluster0Start, 2034u);
    const Bytes after = AfterEndLine(*bytes);
    Layout h;
    h.Short(info.ResultsCaption).U64(info.selectedPartitionStart);
    // The tail is section H alone exactly when no file records were written.
    EXPECT_EQ(after == h.b, !c.fileRecords);
  }
}

// ---- Deep Search logs, byte by byte ----------------------------------------------------------

// A card of 81920 sectors searched as FAT32: a file system from its boot sector and an older one
// worked out from directory pairs (its end unknown), with a folder of each.
const DeepFileSystem kNewCard{.sector = 0,
                              .SPF = 630,
                              .SPC = 1,
                              .RootStart = 2,
                              .ReserveSec = 96,
                              .Cluster0Start = 1354,
                              .firstFAT = 96,
                              .secondFAT = 726,
                              .TotalSectors = 81920,
                              .PartType = FsKind::Fat32,
                              .EndSector = 81920};
// Without a sector, total sectors or end sector, these cells are written empty in section E.
const DeepFileSystem kOldCard{.SPF = 600,
                              .SPC = 8,
                              .RootStart = 2,
                              .ReserveSec = 32,
                              .Cluster0Start = 1200,
                              .firstFAT = 32,
                              .secondFAT = 632,
                              .PartType = FsKind::Fat32,
                              .Read_4_fat_0 = true};
// The volume parameters repeat those of kNewCard, the first file system.
constexpr VolumeParams kCardParams{.SPF = 630,
                                   .SPC = 1,
                                   .RootStartSec = 2,
                                   .ReserveSecStart = 96,
                                   .Cluster0Start = 1354,
                                   .firstFAT = 96,
                                   .secondFAT = 726};

// 8192 sectors; the Deep Search NTFS layout records 8192 as the drive's end sector in its
// partition list.
SectorReader DriveReader() {
  return SectorReader::ForSource(std::make_shared<MemoryBlockSource>(Bytes(512 * 8192)));
}

// The source is logical, so section A ends with the device path and the total sectors rather than
// a disk identity and index.
ScanLogInfo DeepInfo(SearchSession& s) {
  ScanLogInfo info{
      .SelectedItemKind = "Logical",
      .SelectedDriveName = "CARD",
      .mode = ActiveMode::Deep,
      .source = {.kind = LogSourceKind::Logical, .devicePath = "/dev/sdz1", .totalSectors = 81920},
      .ResultsCaption = u"CARD (deep)"};
  // The Deep Search lists are filled from the session, so the session must be filled before this
  // is called, as DeepLogBytes and the reload test both do.
  FillDeepLogLists(s, "CARD", info);
  return info;
}

void FillDeepFatResult(SearchSession& s) {
  s.partition = {.fs = FsKind::Fat32,
                 .modeName = "Deep Search",
                 .startSector = 0,
                 .endSector = 81920,
                 .sizeBytes = 81920ull * 512,
                 .baseStartSector = 0,
                 .totalSectors = 81920};
  s.volume.params = kCardParams;
  s.volume.saved.params = kCardParams;
  s.volume.saved.fs = FsKind::Fat32;
  // Two file systems, told apart by Cluster0Start: 1354 for kNewCard and 1200 for kOldCard.
  s.deep.fileSystems = {kNewCard, kOldCard};
  const AssemblyOptions options{.variant = AssemblyVariant::Deep, .fs = FsKind::Fat32};
  // NEWDIR and its child share the Cluster0Start of kNewCard; OLD below uses that of kOldCard.
  const TreeItem dir = InsertFolder(s.found, 0,
                                    {.name = u"NEWDIR",
                                     .self = 3,
                                     .parent = 0,
                                     .date = 0x58A1,
                                     .time = 0x5290,
                                     .Cluster0Start = 1354},
                                    options);
  InsertFolder(s.found, dir, {.name = u"inner", .self = 4, .parent = 3, .Cluster0Start = 1354},
               options);
  InsertFolder(s.found, s.found.tree.FirstItem(),
               {.name = u"OLD", .self = 40, .parent = 0, .deleted = true, .Cluster0Start = 1200},
               options);
}

Bytes DeepFatLayout() {
  Layout l;
  // A: mode 2, a logical drive
  l.Ascii("Logical")
      .Ascii("OVTWIN7SR2015_2023")
      .Ascii("CARD")
      .U32(2)
      .Ascii("LOG")
      .Ascii("/dev/sdz1")
      .U64(81920);
  // B, C, D
  l.U16(0)
      .U32(0)
      .Ascii("FAT32")
      .Ascii("Deep Search")
      .U64(0)
      .U64(81920)
      .U64(0)
      .U64(81920)
      .U64(81920ull * 512);
  l.Params(kCardParams).Params(kCardParams).Ascii("FAT32");
  // E: the partition is FAT32 and the log is a Deep Search log. Twelve texts a row: Sector, SPF,
  // SPC, Root Sectors, Root Start, Reserve Sectors, Cluster0Start, firstFAT, secondFAT,
  // TotalSectors, PartType, End Sector; a file system from directory pairs has no end.
  l.U64(2);
  for (const char* cell :
       {"0", "630", "1", "0", "2", "96", "1354", "96", "726", "81920", "FAT32", "81920"})
    l.Ascii(cell);
  // kOldCard has no total sectors and no end sector, so cells 9 and 11 are empty texts, while its
  // unset sector is written as "0".
  for (const char* cell : {"0", "600", "8", "0", "2", "32", "1200", "32", "632", "", "FAT32", ""})
    l.Ascii(cell);
  // F: every record carries Cluster0Start before File_Count
  l.U64(3);
  // Even the root record carries a Cluster0Start of 0 before its File_Count.
  l.Line(u"Root").Ascii("Root_Item").U32(0).U32(0).U64(0).U64(0).U32(0).U64(0).U64(0);
  l.Line(u"\tNEWDIR").Ascii("NEWDIR").U32(3).U32(0).U64(0x58A1).U64(0x5290).U32(0).U64(1354).U64(0);
  l.Line(u"\t\tinner").Ascii("inner").U32(4).U32(3).U64(0).U64(0).U32(0).U64(1354).U64(0);
  l.Line(u"\tOLD").Ascii("OLD").U32(40).U32(0).U64(0).U64(0).U32(1).U64(1200).U64(0);
  l.Line(u"OVTWIN7SR2015/:*?\"<>|");
  // No G: the volume is FAT32. H follows the end line at once.
  l.Ascii("CARD (deep)").U64(0);
  return l.b;
}

void FillDeepNtfsResult(SearchSession& s) {
  s.partition = {.fs = FsKind::Ntfs,
                 .modeName = "Deep Search",
                 .startSector = 2048,
                 .endSector = 4096,
                 .sizeBytes = 2048ull * 512,
                 .baseStartSector = 2048,
                 .totalSectors = 2048};
  s.volume.params = kNtfsParams;
  s.volume.saved.params = kNtfsParams;
  s.volume.saved.fs = FsKind::Ntfs;
  const AssemblyOptions options{.variant = AssemblyVariant::Deep, .fs = FsKind::Ntfs};
  InsertFolder(s.found, 0, {.name = u"Docs", .self = 64, .parent = 5, .Cluster0Start = 2048},
               options);
  // The key 64 matches the self of Docs.
  s.found.files.rows.push_back(
      {.name = u"a.txt", .key = 64, .sector = 2100, .size = 12, .ntfsTime = 5});
}

Bytes DeepNtfsLayout() {
  Layout l;
  l.Ascii("Logical")
      .Ascii("OVTWIN7SR2015_2023")
      .Ascii("CARD")
      .U32(2)
      .Ascii("LOG")
      .Ascii("/dev/sdz1")
      .U64(81920);
  l.U16(0)
      .U32(0)
      .Ascii("NTFS")
      .Ascii("Deep Search")
      .U64(2048)
      .U64(4096)
      .U64(2048)
      .U64(2048)
      .U64(2048ull * 512);
  l.Params(kNtfsParams).Params(kNtfsParams).Ascii("NTFS");
  // No E: the partition is not FAT. F:
  l.U64(1);
  l.Line(u"Root").Ascii("Root_Item").U32(0).U32(0).U64(0).U64(0).U32(0).U64(0).U64(0);
  l.Line(u"\tDocs").Ascii("Docs").U32(64).U32(5).U64(0).U64(0).U32(0).U64(2048).U64(0);
  l.Line(u"OVTWIN7SR2015/:*?\"<>|");
  // G: one record (key|sector|, name, size, creation time, the second text shown as "INDX" in
  // Deep Search — empty for NTFS —, key, third text), the mark 1, then the partition list: the
  // rebuilt volume on its drive of 8192 sectors.
  l.U64(1);
  l.Ascii("64|2100|").Ascii("a.txt").Ascii("12").Ascii("5").Ascii("").Ascii("64").Ascii("");
  l.U32(1);
  // The partition list: a count of 1, then the drive, the type, and the start, end, Cluster0Start
  // and drive-end sectors as decimal texts.
  l.U32(1).Ascii("CARD").Ascii("NTFS").Ascii("2048").Ascii("4096").Ascii("2048").Ascii("8192");
  l.Ascii("CARD (deep)").U64(0);
  return l.b;
}

// Takes a plain function so each golden test can choose which result to fill before the lists are
// derived.
Bytes DeepLogBytes(void (*fill)(SearchSession&)) {
  SectorReader reader = DriveReader();
  SearchSession s(reader);
  fill(s);
  auto bytes = LogBytes(DeepInfo(s), s);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

void ExpectSameFileSystems(const std::vector<DeepFileSystem>& a,
                           const std::vector<DeepFileSystem>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].sector, b[i].sector);
    EXPECT_EQ(a[i].SPF, b[i].SPF);
    EXPECT_EQ(a[i].SPC, b[i].SPC);
    EXPECT_EQ(a[i].RootSec, b[i].RootSec);
    EXPECT_EQ(a[i].RootStart, b[i].RootStart);
    EXPECT_EQ(a[i].ReserveSec, b[i].ReserveSec);
    EXPECT_EQ(a[i].Cluster0Start, b[i].Cluster0Start);
    EXPECT_EQ(a[i].firstFAT, b[i].firstFAT);
    EXPECT_EQ(a[i].secondFAT, b[i].secondFAT);
    EXPECT_EQ(a[i].TotalSectors, b[i].TotalSectors);
    EXPECT_EQ(a[i].PartType, b[i].PartType);
    EXPECT_EQ(a[i].EndSector, b[i].EndSector);
    EXPECT_EQ(a[i].Read_4_fat_0, b[i].Read_4_fat_0);
  }
}

// As in the first golden test, the sizes are checked before indexing and the first differing byte
// is reported.
void ExpectSameBytes(const Bytes& written, const Bytes& expected) {
  ASSERT_EQ(written.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(written[i], expected[i]) << "first difference at byte " << i;
}

TEST(ScanLogDeep, GoldenBytesOfAFatResultWithTwoFileSystems) {
  ExpectSameBytes(DeepLogBytes(FillDeepFatResult), DeepFatLayout());
}

TEST(ScanLogDeep, GoldenBytesOfAnNtfsResult) {
  ExpectSameBytes(DeepLogBytes(FillDeepNtfsResult), DeepNtfsLayout());
}

TEST(ScanLogDeep, LoadingBringsBackTheListsEachFolderIsReadThrough) {
  SectorReader reader = DriveReader();
  SearchSession original(reader);
  FillDeepFatResult(original);
  // This loads the hand-written layout, not the writer's output, so the loader is checked against
  // the spelled-out format.
  auto loaded = LoadScanLogBytes(DeepFatLayout());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(loaded->info.mode, ActiveMode::Deep);
  EXPECT_EQ(Outline(loaded->found.tree), Outline(original.found.tree));
  ExpectSameNodes(original.found, loaded->found);

  SectorReader other = DriveReader();
  SearchSession target(other);
  target.deep.fileSystems.push_back(kOldCard);  // a stale list is replaced, not added to
  ApplyScanLog(std::move(*loaded), target);
  ExpectSameFileSystems(target.deep.fileSystems, original.deep.fileSystems);
  // The FAT32 log has no partition list, so none is rebuilt.
  EXPECT_TRUE(target.deep.partitions.empty());
  // Each folder finds its own file system by its Cluster0Start; the root's is the first one.
  for (const auto& [c0, spc] :
       {std::pair{1354ull, 1u}, std::pair{1200ull, 8u}, std::pair{0ull, 1u}}) {
    const auto volume = DeepVolumeFor(target, c0);
    ASSERT_TRUE(volume.has_value()) << c0;
    EXPECT_EQ(volume->params.SPC, spc) << c0;
    EXPECT_EQ(volume->fs, FsKind::Fat32);
  }
  // Written again from the loaded session, the log is the same to the byte.
  ExpectSameBytes(LogBytes(DeepInfo(target), target).value_or(Bytes{}), DeepFatLayout());

  auto ntfs = LoadScanLogBytes(DeepNtfsLayout());
  ASSERT_TRUE(ntfs.has_value()) << ntfs.error().Text();
  SectorReader third = DriveReader();
  SearchSession fromNtfs(third);
  fromNtfs.deep.fileSystems.push_back(kOldCard);
  ApplyScanLog(std::move(*ntfs), fromNtfs);
  EXPECT_TRUE(fromNtfs.deep.fileSystems.empty());  // NTFS folders are never read through a FAT list
  ASSERT_EQ(fromNtfs.deep.partitions.size(), 1u);
  // The drive-end sector comes back from the text "8192".
  EXPECT_EQ(fromNtfs.deep.partitions[0].Drive_E_Sec, 8192u);
  EXPECT_EQ(fromNtfs.found.files.size(), 1u);
  ExpectSameBytes(LogBytes(DeepInfo(fromNtfs), fromNtfs).value_or(Bytes{}), DeepNtfsLayout());
}

TEST(ScanLogDeep, RowsNoFileSystemCanBeReadThroughMakeTheLogInvalid) {
  const std::vector<std::string> good{"0",    "630", "1",   "0",     "2",     "96",
                                      "1354", "96",  "726", "81920", "FAT32", "81920"};
  auto rowBytes = [](const std::vector<std::string>& cells) {
    Layout row;
    for (const std::string& cell : cells) row.Ascii(cell);
    return row.b;
  };
  const Bytes goodRow = rowBytes(good);
  const Bytes log = DeepFatLayout();
  // Finds the offset of kNewCard's row in section E so that one corrupted row can be spliced in
  // its place.
  const std::size_t at = static_cast<std::size_t>(
      std::search(log.begin(), log.end(), goodRow.begin(), goodRow.end()) - log.begin());
  ASSERT_LT(at, log.size());
  struct Case {
    const char* what;
    std::size_t cell;
    std::string text;
  };
  // Cell indexes follow section E's order: 1 is SPF, 2 is SPC, 6 is Cluster0Start, 7 is firstFAT,
  // 10 is PartType.
  const Case cases[] = {
      {"a cluster size that is none", 2, "3"},
      {"no cluster size", 2, ""},
      {"no Cluster0Start", 6, ""},
      {"a file-system type that is not FAT", 10, "NTFS"},
      {"sectors per FAT beyond 32 bits", 1, "4294967296"},
      {"a cell that is not a number", 7, "9x"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> cells = good;
    cells[c.cell] = c.text;
    const Bytes bad = rowBytes(cells);
    // Everything before and after the row is kept, so each case changes only the cells of that one
    // row.
    Bytes damaged(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(at));
    damaged.insert(damaged.end(), bad.begin(), bad.end());
    damaged.insert(damaged.end(), log.begin() + static_cast<std::ptrdiff_t>(at + goodRow.size()),
                   log.end());
    const auto loaded = LoadScanLogBytes(damaged);
    ASSERT_FALSE(loaded.has_value()) << c.what;
    EXPECT_EQ(loaded.error().failure, ScanLogFailure::Invalid) << c.what;
  }
}

// A hand-made log of the older marker: records without File_Count.
Bytes OldMarkerLog(bool withItemKind) {
  Layout l;
  if (withItemKind)
    l.Ascii("Logical").Ascii("OVTWIN7SR2015");
  else
    l.Ascii("OVTWIN7SR2015");  // the oldest layout starts with its marker
  // A logical source with its path and a total of 4096 sectors.
  l.Ascii("CARD").U32(1).Ascii("LOG").Ascii("/dev/sdz1").U64(4096);
  l.U16(0)
      .U32(0)
      .Ascii("FAT16")
      .Ascii("Basic Search")
      .U64(0)
      .U64(4096)
      .U64(0)
      .U64(4096)
      .U64(4096 * 512);
  // Zeroed parameter sets, as a FAT16 Basic Search log needs none here.
  l.Params({}).Params({}).Ascii("FAT16");
  l.U64(2);
  // The records stop at the deleted flag, with no File_Count, unlike the current marker.
  l.Line(u"Root").Ascii("Root_Item").U32(0).U32(0).U64(0).U64(0).U32(0);
  l.Line(u"\tA").Ascii("A").U32(3).U32(0).U64(1).U64(2).U32(0);
  l.Line(u"\t\tB").Ascii("B").U32(4).U32(3).U64(1).U64(2).U32(1);
  l.Line(u"OVTWIN7SR2015/:*?\"<>|");
  // The caption is empty, so the loader falls back to the drive name.
  l.Ascii("").U64(0);
  return l.b;
}

TEST(ScanLogVersions, OldMarkerLoadsWithoutFileCounts) {
  for (bool withItemKind : {true, false}) {
    SCOPED_TRACE(withItemKind);
    const auto loaded = LoadScanLogBytes(OldMarkerLog(withItemKind));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
    EXPECT_EQ(loaded->withFileCount, false);
    EXPECT_EQ(loaded->info.marker, u"OVTWIN7SR2015");
    ASSERT_EQ(loaded->found.folderNodes.nodes.size(), 2u);
    for (const auto& n : loaded->found.folderNodes.nodes) EXPECT_EQ(n.File_Count, 0u);
    EXPECT_EQ(loaded->found.folderNodes.nodes[1].deleted, 1u);
    EXPECT_EQ(loaded->info.ResultsCaption, u"CARD");  // an empty caption takes the drive name
    EXPECT_EQ(loaded->info.source.devicePath, "/dev/sdz1");
    // The peek reads only the header up to the mode, where 1 means Basic Search.
    EXPECT_EQ(PeekScanLogBytes(OldMarkerLog(withItemKind)).value_or(ActiveMode::Main),
              ActiveMode::Basic);
  }
}

TEST(ScanLogVersions, MarkersAndModes) {
  Bytes log = SmallLogBytes();
  EXPECT_EQ(PeekScanLogBytes(log).value_or(ActiveMode::Main), ActiveMode::Basic);
  // The marker sits after "part" (4 + 8 bytes); its first unit 'O' becomes 'X'.
  Bytes badMarker = log;
  // "part" takes 12 bytes and the marker's tag and length take 4 more, so offset 16 holds the low
  // byte of the marker's first unit.
  ASSERT_EQ(badMarker[12 + 4], 'O');
  badMarker[12 + 4] = 'X';
  EXPECT_EQ(LoadScanLogBytes(badMarker).error().failure, ScanLogFailure::Invalid);
  EXPECT_EQ(PeekScanLogBytes(badMarker).error().failure, ScanLogFailure::Invalid);
  // Mode 3: unknown to both screens (the media-moved message), invalid from the main window.
  Bytes mode3 = log;
  // "part" is 12 bytes, the 18-unit marker is 4 + 36, and "CARD" is 4 + 8. Offset 64 is therefore
  // the low byte of the U32 mode.
  const std::size_t modeAt = 12 + 4 + 36 + 4 + 8;
  ASSERT_EQ(mode3[modeAt], 1);
  mode3[modeAt] = 3;
  // The same bad mode gives UnknownMode from the full load but Invalid from the peek. Setting it
  // to 2 makes the peek report Deep Search.
  EXPECT_EQ(LoadScanLogBytes(mode3).error().failure, ScanLogFailure::UnknownMode);
  EXPECT_EQ(PeekScanLogBytes(mode3).error().failure, ScanLogFailure::Invalid);
  mode3[modeAt] = 2;
  EXPECT_EQ(PeekScanLogBytes(mode3).value_or(ActiveMode::Main), ActiveMode::Deep);

  // The same mode loads; Basic and Deep hand over to each other in either order; Deep with Photo
  // is refused.
  EXPECT_EQ(DecideLogScreen(ActiveMode::Basic, ActiveMode::Basic), LogScreen::Load);
  EXPECT_EQ(DecideLogScreen(ActiveMode::Basic, ActiveMode::Deep), LogScreen::HandOver);
  EXPECT_EQ(DecideLogScreen(ActiveMode::Deep, ActiveMode::Basic), LogScreen::HandOver);
  EXPECT_EQ(DecideLogScreen(ActiveMode::Deep, ActiveMode::Photo), LogScreen::Refuse);
}

// ---- nesting --------------------------------------------------------------------------------

Bytes TreeLog(const std::vector<std::pair<std::size_t, std::u16string>>& lines,
              std::uint64_t placed) {
  Layout l;
  l.Ascii("Logical")
      .Ascii("OVTWIN7SR2015_2023")
      .Ascii("CARD")
      .U32(1)
      .Ascii("LOG")
      .Ascii("/dev/sdz1")
      .U64(4096);
  l.U16(0)
      .U32(0)
      .Ascii("FAT32")
      .Ascii("Basic Search")
      .U64(0)
      .U64(4096)
      .U64(0)
      .U64(4096)
      .U64(4096 * 512);
  l.Params({}).Params({}).Ascii("FAT32");
  l.U64(placed);
  l.Line(u"Root").Ascii("Root_Item").U32(0).U32(0).U64(0).U64(0).U32(0).U64(0);
  std::uint32_t self = 10;
  for (const auto& [depth, name] : lines) {
    // Every record has parent 0, so any nesting the loader builds can only come from the leading
    // tabs.
    l.Line(std::u16string(depth, u'\t') + name)
        .Short(name)
        .U32(self++)
        .U32(0)
        .U64(0)
        .U64(0)
        .U32(0)
        .U64(3);
  }
  l.Line(u"OVTWIN7SR2015/:*?\"<>|");
  l.Ascii("cap").U64(0);
  return l.b;
}

TEST(ScanLogNesting, ParentsFollowFromDepths) {
  const auto loaded = LoadScanLogBytes(
      TreeLog({{1, u"a"}, {2, u"b"}, {3, u"c"}, {1, u"d"}, {2, u"e"}, {2, u"f"}}, 6));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  using O = std::vector<std::pair<std::size_t, std::u16string>>;
  // "d" at depth 1 after "c" at depth 3 goes under the depth-0 ancestor of "c".
  EXPECT_EQ(Outline(loaded->found.tree),
            (O{{0, u"Root"}, {1, u"a"}, {2, u"b"}, {3, u"c"}, {1, u"d"}, {2, u"e"}, {2, u"f"}}));
  // nodes[0] is "a", since the root has no node; every TreeLog record carries a File_Count of 3.
  EXPECT_EQ(loaded->found.folderNodes.nodes[0].File_Count, 3u);
}

TEST(ScanLogNesting, InconsistentTreesAreInvalid) {
  struct Case {
    const char* what;
    Bytes log;
  };
  const Case cases[] = {
      {"a jump of two levels", TreeLog({{1, u"a"}, {3, u"b"}}, 2)},
      {"a second top item", TreeLog({{1, u"a"}, {0, u"b"}}, 2)},
      {"more folders than counted", TreeLog({{1, u"a"}, {1, u"b"}}, 1)},
      {"fewer folders than counted", TreeLog({{1, u"a"}}, 2)},
      {"a folder the tree refuses", TreeLog({{1, u"OVT_Miscellaneous"}}, 1)},
      {"a count the file cannot hold", TreeLog({{1, u"a"}}, 1ull << 60)},
  };
  for (const Case& c : cases) {
    const auto loaded = LoadScanLogBytes(c.log);
    ASSERT_FALSE(loaded.has_value()) << c.what;
    EXPECT_EQ(loaded.error().failure, ScanLogFailure::Invalid) << c.what;
  }
}

TEST(ScanLogNesting, DeepTreesAreRefusedByWriterAndLoader) {
  // A line of a million tabs is refused while its tabs are counted, without keeping them.
  Bytes log = TreeLog({{1, u"a"}}, 1);
  Layout deep;
  // About two million bytes of tab units, placed just before the end line.
  deep.Line(std::u16string(1000000, u'\t') + u"x");
  Layout end;
  end.Line(u"OVTWIN7SR2015/:*?\"<>|");
  const auto at = std::search(log.begin(), log.end(), end.b.begin(), end.b.end());
  log.insert(at, deep.b.begin(), deep.b.end());
  EXPECT_EQ(LoadScanLogBytes(log).error().failure, ScanLogFailure::Invalid);

  // The writer refuses a tree deeper than a log keeps before writing anything.
  SectorReader reader = MemoryReader();
  SearchSession s(reader);
  s.partition.fs = FsKind::Fat32;
  TreeItem parent = 0;
  // The loop runs from 0 to kMaxLogTreeDepth inclusive, so each folder nests under the previous
  // one and the chain goes one level past the limit.
  for (std::uint64_t d = 0; d <= kMaxLogTreeDepth; ++d)
    parent = InsertFolder(s.found, parent, {.name = u"n", .self = 100 + d, .parent = 99 + d},
                          {.fs = FsKind::Fat32});
  const auto bytes = ScanLogBytes(SmallInfo(), s);
  ASSERT_FALSE(bytes.has_value());
  // The refusal is recognized by the words in its message.
  EXPECT_NE(bytes.error().what.find("too deeply"), std::string::npos);
}

// ---- damaged and hostile logs ---------------------------------------------------------------

// The Basic Search log and both Deep Search logs.
std::vector<std::pair<const char*, Bytes>> DamageCases() {
  return {{"basic NTFS", SmallLogBytes()},
          {"deep FAT32", DeepFatLayout()},
          {"deep NTFS", DeepNtfsLayout()}};
}

TEST(ScanLogDamage, EveryTruncationFailsCleanly) {
  for (const auto& [what, log] : DamageCases()) {
    SCOPED_TRACE(what);
    for (std::size_t n = 0; n < log.size(); ++n) {
      // Each prefix is a view of the log, not a copy, and every length short of the whole must
      // fail as Invalid.
      const auto loaded = LoadScanLogBytes(std::span(log).first(n));
      ASSERT_FALSE(loaded.has_value()) << "a log cut at byte " << n << " loaded";
      EXPECT_EQ(loaded.error().failure, ScanLogFailure::Invalid);
    }
    // The uncut log must load, so the failures above come from the cuts and not from the log
    // itself.
    EXPECT_TRUE(LoadScanLogBytes(log).has_value());
  }
}

TEST(ScanLogDamage, EveryFlippedByteLoadsOrFailsCleanly) {
  for (const auto& [what, log] : DamageCases()) {
    SCOPED_TRACE(what);
    std::size_t failures = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
      // Each byte has its low bit flipped, then its high bit, then all eight bits.
      for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        Bytes damaged = log;
        damaged[i] ^= flip;
        const auto loaded = LoadScanLogBytes(damaged);
        if (!loaded) {
          ++failures;
          continue;
        }
        // What loads is a whole, consistent tree, and every file-system row can be read through.
        EXPECT_EQ(loaded->found.folderNodes.nodes.size() + 1, loaded->found.tree.size());
        EXPECT_EQ(loaded->fileSystems.size(), loaded->info.fileSystems.size());
        for (const DeepFileSystem& f : loaded->fileSystems) EXPECT_TRUE(f.SPC >= 1 && f.SPC <= 128);
      }
    }
    // At least one flip must fail, which shows the loop really tested damaged input.
    EXPECT_GT(failures, 0u);
  }
}

TEST(ScanLogDamage, HostileLengthsAndCountsAreRefusedBeforeAllocating) {
  // A text claiming 2^64 - 2 units, and a file-record count of 2^40, each at the end of a log.
  Layout header;
  // After FF FE FF, the bytes FF, FF FF and FF FF FF FF climb past the one-, two- and four-byte
  // forms to a 64-bit length of 2^64 - 2.
  header.Ascii("part")
      .Raw({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
      .U64(0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(LoadScanLogBytes(header.b).error().failure, ScanLogFailure::Invalid);

  Bytes log = SmallLogBytes();
  Layout end;
  end.Line(u"OVTWIN7SR2015/:*?\"<>|");
  const auto at = std::search(log.begin(), log.end(), end.b.begin(), end.b.end()) +
                  static_cast<std::ptrdiff_t>(end.b.size());
  const std::uint64_t huge = 1ull << 40;
  // This overwrites the first eight bytes after the end line, which hold the file-record count,
  // with 2^40.
  std::memcpy(&*at, &huge, 8);
  EXPECT_EQ(LoadScanLogBytes(log).error().failure, ScanLogFailure::Invalid);
}

TEST(ScanLogFiles, WriteAndPeekThroughFiles) {
  namespace fs = std::filesystem;
  const test::TempDir tmp("scanlog-files");
  const fs::path& dir = tmp.Path();
  SectorReader reader = MemoryReader();
  SearchSession s(reader);
  FillSmallNtfsResult(s);
  const std::string path = (dir / "card.KVX").string();
  // The file written to disk must equal the hand-spelled layout byte for byte, just like the
  // in-memory bytes.
  const auto written = WriteScanLog(path, SmallInfo(), s);
  ASSERT_TRUE(written) << written.error().Text();
  std::ifstream in(path, std::ios::binary);
  const Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(onDisk, SmallNtfsLayout());
  EXPECT_EQ(PeekScanLog(path).value_or(ActiveMode::Main), ActiveMode::Basic);
  EXPECT_TRUE(LoadScanLog(path).has_value());
  // Both a load and a peek of a missing file report CannotOpen, not Invalid.
  EXPECT_EQ(LoadScanLog((dir / "none.KVX").string()).error().failure, ScanLogFailure::CannotOpen);
  EXPECT_EQ(PeekScanLog((dir / "none.KVX").string()).error().failure, ScanLogFailure::CannotOpen);
  // Writing into a directory that does not exist fails.
  EXPECT_FALSE(WriteScanLog((dir / "missing" / "x.KVX").string(), SmallInfo(), s));

  SectorReader emptyReader = MemoryReader();
  SearchSession empty(emptyReader);
  // A session with no results refuses to write, and reports kNothingToLogMessage.
  const auto nothing = WriteScanLog(path, SmallInfo(), empty);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().what, kNothingToLogMessage);
}

// ---- finding the source again ---------------------------------------------------------------

TEST(ScanLogMatch, FindsTheSourceAmongAttachedDrives) {
  // Volume keys are a path and a sector count joined by "|". Disk identities join fields with
  // "||", and the last field is the disk number. drivePaths is indexed by that number.
  const AttachedDrives drives{
      .volumeKeys = {"/dev/sdb1|7800000", "/dev/sdc1|15000000"},
      .diskIdentities = {"Card Reader||3.72 GB||7800832||1", "USB Stick||7.15 GB||15000000||2"},
      .drivePaths = {"/dev/sda", "/dev/sdb", "/dev/sdc"}};
  struct Case {
    const char* what;
    LogSource source;
    std::optional<std::string> path;
    int disk;
  };
  // Logical sources match on sector count: the same path with another size fails, and a moved path
  // of the same size is found. Disk sources match on the identity apart from its last field, and
  // report the number of the attached disk.
  const Case cases[] = {
      {"same path and size",
       {.kind = LogSourceKind::Logical, .devicePath = "/dev/sdc1", .totalSectors = 15000000},
       "/dev/sdc1",
       -1},
      {"moved, same size",
       {.kind = LogSourceKind::Logical, .devicePath = "/dev/sdd1", .totalSectors = 7800000},
       "/dev/sdb1",
       -1},
      {"same path, other size",
       {.kind = LogSourceKind::Logical, .devicePath = "/dev/sdb1", .totalSectors = 7800001},
       std::nullopt,
       -1},
      {"same identity",
       {.diskIdentity = "USB Stick||7.15 GB||15000000||2", .diskIndex = 2},
       "/dev/sdc",
       2},
      {"renumbered disk",
       {.diskIdentity = "Card Reader||3.72 GB||7800832||4", .diskIndex = 4},
       "/dev/sdb",
       1},
      {"other disk",
       {.diskIdentity = "Card Reader||3.72 GB||7800833||1", .diskIndex = 1},
       std::nullopt,
       -1},
      {"identity of a free number",
       {.diskIdentity = "Gone||1 GB||2||7", .diskIndex = 7},
       std::nullopt,
       -1},
  };
  for (const Case& c : cases) {
    const auto match = MatchLogSource(c.source, drives);
    // A match must be found exactly when a path is expected; the path and disk are checked only
    // when there is one.
    ASSERT_EQ(match.has_value(), c.path.has_value()) << c.what;
    if (!match) continue;
    EXPECT_EQ(match->devicePath, *c.path) << c.what;
    EXPECT_EQ(match->diskIndex, c.disk) << c.what;
  }
}

}  // namespace
}  // namespace orvanta
