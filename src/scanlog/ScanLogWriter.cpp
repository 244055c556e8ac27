#include "scanlog/ScanLogWriter.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/Text.h"
#include "fs/FatDirectory.h"
#include "scanlog/LogArchive.h"
#include "scanlog/LogFields.h"

namespace orvanta {
namespace {

using namespace log_fields;

struct FileExtras {
  std::uint64_t deleted, attributes, mftRecord, firstCluster, noFatChain, date, time;
  bool Any() const {
    return deleted || attributes || mftRecord || firstCluster || noFatChain || date || time;
  }
};

FileExtras ExtrasOf(const FileRecord& f) {
  return {f.deleted ? 1u : 0u,    f.attributes, f.mftRecord, f.firstCluster,
          f.noFatChain ? 1u : 0u, f.date,       f.time};
}

// The first text is "key|value|". The facts of the typed record that the other six texts do
// not carry follow after the second "|", where readers of the plain form stop looking.
std::u16string FirstFileText(const FileRecord& f) {
  std::u16string text = Dec(f.key) + kFieldEnd + Dec(f.sector) + kFieldEnd;
  const FileExtras x = ExtrasOf(f);
  if (x.Any()) {
    for (std::uint64_t v :
         {x.deleted, x.attributes, x.mftRecord, x.firstCluster, x.noFatChain, x.date, x.time})
      text += Dec(v) + kFieldEnd;
  }
  return text;
}

void WriteFileRecord(LogWriter& w, const FileRecord& f, FsKind fs) {
  std::u16string first, second, third;
  if (fs == FsKind::Exfat) {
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

void WriteNode(LogWriter& w, const NodeFields& n, bool deep) {
  w.PutText(n.name);
  w.PutU32(n.self);
  w.PutU32(n.parent);
  w.PutU64(n.date);
  w.PutU64(n.time);
  w.PutU32(n.deleted);
  if (deep) w.PutU64(n.Cluster0Start);
  w.PutU64(n.File_Count);
}

// The items a log keeps in pre-order with their depth: the carved files' folders are left out,
// as a log has no place for carved files.
template <typename Visit>
void PreOrder(const FoundEntries& found, Visit visit) {
  const ResultTree& tree = found.tree;
  const auto kept = [&](TreeItem item) { return found.carvedFrom == 0 || item < found.carvedFrom; };
  std::vector<std::pair<TreeItem, std::size_t>> pending;
  for (TreeItem item = static_cast<TreeItem>(tree.size()); item >= 1; --item)
    if (tree.At(item).parent == 0 && kept(item)) pending.emplace_back(item, 0);
  while (!pending.empty()) {
    const auto [item, depth] = pending.back();
    pending.pop_back();
    if (!visit(item, depth)) return;
    const auto children = tree.Children(item);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (kept(*it)) pending.emplace_back(*it, depth + 1);
  }
}

// Nothing but carved files: nothing a log keeps.
bool NothingToLog(const FoundEntries& found) {
  return found.tree.empty() || found.carvedFrom == found.tree.FirstItem();
}

void WriteFileSystemRow(LogWriter& w, const DeepFileSystemRow& r) {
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
  const std::string volumeFsName =
      info.volumeFsName.empty() ? std::string(FsKindText(part.fs)) : info.volumeFsName;
  const FsKind volumeFs = FsKindOf(volumeFsName);
  // A
  w.PutText(FromUtf8(info.SelectedItemKind));
  w.PutText(kLogMarker);
  w.PutText(FromUtf8(info.SelectedDriveName));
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
  w.PutText(FromUtf8(FsKindText(part.fs)));
  w.PutText(FromUtf8(part.modeName));
  w.PutU64(part.startSector);
  w.PutU64(part.endSector);
  w.PutU64(part.baseStartSector);
  w.PutU64(part.totalSectors);
  w.PutU64(part.sizeBytes);
  // C, D
  WriteParams(w, session.volume.saved.params);
  WriteParams(w, session.volume.params);
  w.PutText(FromUtf8(volumeFsName));
  // E
  if (deep && IsFat1632(part.fs)) {
    w.PutU64(info.fileSystems.size());
    for (const DeepFileSystemRow& r : info.fileSystems) WriteFileSystemRow(w, r);
  }
  // F
  const FoundEntries& found = session.found;
  const ResultTree& tree = found.tree;
  w.PutU64(found.NamedFolderCount());
  PreOrder(found, [&](TreeItem item, std::size_t depth) {
    const auto& it = tree.At(item);
    w.PutLine(std::u16string(depth, u'\t') + LineText(it.text));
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
  w.PutLine(kLogEndLine);
  // G
  if (KeepsFileRecords(volumeFs)) {
    w.PutU64(found.files.size());
    for (const FileRecord& f : found.files.rows) WriteFileRecord(w, f, volumeFs);
    w.PutU32(info.fileSectionMark);
    if (deep) {
      w.PutU32(static_cast<std::uint32_t>(info.partitions.size()));
      for (const DeepPartitionRow& r : info.partitions) {
        w.PutText(FromUtf8(r.Drive));
        w.PutText(FromUtf8(r.Part));
        for (const auto* cell : {&r.St_Sec, &r.End_Sec, &r.Clus0, &r.Drive_E_Sec})
          w.PutText(CellText(*cell));
      }
      // exFAT: the rows after the first describe further volumes; their geometry follows.
      if (volumeFs == FsKind::Exfat)
        for (std::size_t i = 1; i < info.partitions.size(); ++i)
          WriteFileSystemRow(w, info.fileSystems[i - 1]);
    }
  }
  // H
  w.PutText(info.ResultsCaption);
  w.PutU64(info.selectedPartitionStart);
}

// Refuses what a log cannot hold before any byte is written.
std::expected<void, Error> CheckWritable(const ScanLogInfo& info, const SearchSession& session) {
  auto refuse = [](std::string what) { return std::unexpected(Error{.what = std::move(what)}); };
  if (info.mode != ActiveMode::Basic && info.mode != ActiveMode::Deep)
    return refuse("Only Basic and Deep Search results can be kept in a scanning log.");
  if (NothingToLog(session.found)) return refuse(kNothingToLogMessage);
  if (info.mode == ActiveMode::Deep && info.partitions.size() > UINT32_MAX)
    return refuse("The partition list is too long for a scanning log.");
  // exFAT: every partition row after the first needs the geometry of its volume.
  const FsKind volumeFs =
      info.volumeFsName.empty() ? session.partition.fs : FsKindOf(info.volumeFsName);
  if (info.mode == ActiveMode::Deep && volumeFs == FsKind::Exfat && info.partitions.size() > 1 &&
      info.fileSystems.size() != info.partitions.size() - 1)
    return refuse("The found file systems do not match the partition list.");
  bool tooDeep = false;
  PreOrder(session.found, [&](TreeItem, std::size_t depth) {
    tooDeep = depth > kMaxLogTreeDepth;
    return !tooDeep;
  });
  if (tooDeep) return refuse("The folder tree is nested too deeply to be kept in a scanning log.");
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> ScanLogBytes(const ScanLogInfo& info,
                                                             const SearchSession& session) {
  if (auto writable = CheckWritable(info, session); !writable)
    return std::unexpected(std::move(writable.error()));
  std::vector<std::uint8_t> bytes;
  LogWriter writer([&bytes](std::span<const std::uint8_t> chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return true;
  });
  WriteBody(writer, info, session);
  writer.Flush();
  return bytes;
}

std::expected<void, Error> WriteScanLog(const std::string& path, const ScanLogInfo& info,
                                        const SearchSession& session) {
  if (auto writable = CheckWritable(info, session); !writable) return writable;
  std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  if (!out)
    return std::unexpected(Error{.what = "Cannot create " + path + ": " + std::strerror(errno)});
  int writeErrno = 0;
  LogWriter writer(
      [&out, &writeErrno](std::span<const std::uint8_t> chunk) {
        errno = 0;
        out.write(reinterpret_cast<const char*>(chunk.data()),
                  static_cast<std::streamsize>(chunk.size()));
        if (out) return true;
        writeErrno = errno != 0 ? errno : ENOSPC;
        return false;
      },
      64 * 1024);
  WriteBody(writer, info, session);
  bool ok = writer.Flush();
  if (ok) {
    errno = 0;
    out.close();
    ok = !out.fail();
    if (!ok) writeErrno = errno != 0 ? errno : EIO;
  }
  if (!ok)
    return std::unexpected(
        Error{.what = "Cannot write " + path + ": " + std::strerror(writeErrno)});
  return {};
}

void FillDeepLogLists(SearchSession& session, const std::string& driveName, ScanLogInfo& info) {
  info.fileSystems.clear();
  for (const DeepFileSystem& f : session.deep.fileSystems)
    info.fileSystems.push_back(FileSystemRow(f));
  info.partitions = session.deep.partitions;
  const CurrentPartition& part = session.partition;
  if (info.partitions.empty() && KeepsFileRecords(part.fs)) {
    info.partitions.push_back({.Drive = driveName,
                               .Part = std::string(FsKindText(part.fs)),
                               .St_Sec = part.startSector,
                               .End_Sec = part.endSector,
                               .Clus0 = session.volume.params.Cluster0Start,
                               .Drive_E_Sec = session.reader.SizeSectors()});
    // Further exFAT volumes: one row each, in the order of their found file systems.
    if (part.fs == FsKind::Exfat)
      for (const DeepFileSystem& f : session.deep.fileSystems)
        info.partitions.push_back(
            {.Drive = driveName,
             .Part = std::string(FsKindText(f.PartType)),
             .St_Sec = f.sector != 0 ? std::optional<std::uint64_t>(f.sector) : std::nullopt,
             .End_Sec = f.EndSector,
             .Clus0 = f.Cluster0Start,
             .Drive_E_Sec = session.reader.SizeSectors()});
  }
}

}  // namespace orvanta
