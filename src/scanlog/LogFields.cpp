#include "scanlog/LogFields.h"

#include <charconv>

#include "base/Text.h"
#include "fs/BootSector.h"
#include "scanlog/LogArchive.h"
#include "scanlog/ScanLog.h"

namespace orvanta {
namespace log_fields {

bool KeepsFileRecords(FsKind fs) {
  return fs == FsKind::Ntfs || fs == FsKind::Exfat;
}

std::u16string Dec(std::uint64_t value) {
  return FromUtf8(std::to_string(value));
}

std::optional<std::uint64_t> ParseDec(std::u16string_view text) {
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

std::uint64_t NeedDec(std::u16string_view text, const char* what) {
  if (auto v = ParseDec(text)) return *v;
  throw LogFormatError(std::string(what) + " is not a decimal number");
}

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

std::u16string LineText(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c < 0x20) c = u'\uFFFD';
  return out;
}

}  // namespace log_fields

using namespace log_fields;

DeepFileSystemRow FileSystemRow(const DeepFileSystem& f) {
  // A file system found from directory pairs has no known end: those cells stay empty.
  auto known = [](std::uint64_t v) {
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
          .PartType = std::string(FsKindText(f.PartType)),
          .EndSector = known(f.EndSector)};
}

std::optional<DeepFileSystem> FileSystemOfRow(const DeepFileSystemRow& row) {
  // exFAT rows (further volumes of an exFAT Deep Search) keep their FAT's sector on the source.
  const FsKind fs = FsKindOf(row.PartType);
  const bool exfat = fs == FsKind::Exfat;
  if (!(IsFat1632(fs) || exfat) || !row.SPC ||
      !(exfat ? IsExfatClusterSectors(*row.SPC) : IsFatClusterSectors(*row.SPC)) ||
      !row.Cluster0Start)
    return std::nullopt;
  // The geometry words of a FAT volume are 32-bit.
  for (const auto* cell : {&row.SPF, &row.RootSectors, &row.RootStart, &row.ReserveSectors,
                           &row.firstFAT, &row.secondFAT})
    if (cell->value_or(0) > UINT32_MAX && !(exfat && cell == &row.firstFAT)) return std::nullopt;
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
                   .PartType = fs,
                   .EndSector = row.EndSector.value_or(0)};
  // Only a file system worked out from directory pairs (no boot sector, no end) had its FATs
  // looked for by a sector search.
  f.Read_4_fat_0 = f.sector == 0 && f.TotalSectors == 0;
  return f;
}

}  // namespace orvanta
