#include "fs/FatDirectory.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <string_view>

#include "base/Text.h"
#include "fs/FatChain.h"

namespace orvanta {
namespace {

// Entry layout (little-endian).
constexpr std::size_t kNameOffset = 0, kNameLength = 8;
constexpr std::size_t kExtOffset = 8, kExtLength = 3;
constexpr std::size_t kAttrOffset = 11;
constexpr std::size_t kCaseOffset = 12;  // bit 3: base name lower case, bit 4: extension lower case
constexpr std::size_t kHighClusterOffset = 20;
constexpr std::size_t kTimeOffset = 22;
constexpr std::size_t kDateOffset = 24;
constexpr std::size_t kLowClusterOffset = 26;
constexpr std::size_t kSizeOffset = 28;
// Long-name entry: ordinal at 0 (0x40 marks the last part), checksum at 13, characters at
// 1-10, 14-25 and 28-31.
constexpr std::uint8_t kLongNameLastPart = 0x40;
constexpr std::size_t kLongNameChecksumOffset = 13;
constexpr std::array<std::size_t, 13> kLongNameCharOffsets = {1,  3,  5,  7,  9,  14, 16,
                                                              18, 20, 22, 24, 28, 30};
constexpr std::uint8_t kCaseLowerBase = 0x08, kCaseLowerExt = 0x10;
// Attribute bits no FAT entry carries (the two highest) and the volume-label bit.
constexpr std::uint8_t kAttrInvalidBits = 0xC0;
constexpr std::uint8_t kAttrVolumeLabel = 0x08;
// A long name spans at most 20 entries (256 characters), so it reaches back at most two sectors.
constexpr unsigned kMaxLongNameSectorsBack = 2;

int ThisYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

bool ForbiddenNameChar(unsigned char c, bool allowOem) {
  if (c < 32 || (c >= 128 && !allowOem)) return true;
  return std::string_view("\"\\?/*<>|:").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::u16string UpperAscii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return out;
}

// `allowOem`: code-page characters (bytes 128-255) may appear in the name.
bool NameAndExtensionPlausible(const std::string& name, bool allowOem) {
  if (std::any_of(name.begin(), name.end(), [&](char c) {
        return ForbiddenNameChar(static_cast<unsigned char>(c), allowOem);
      }))
    return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return true;
  const std::string ext = UpperAscii(std::string_view(name).substr(dot + 1));
  if (ext.empty()) return true;
  const bool alnum = std::all_of(ext.begin(), ext.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  const bool digits =
      std::all_of(ext.begin(), ext.end(), [](char c) { return c >= '0' && c <= '9'; });
  return alnum && !digits;
}

bool DateTimePlausible(std::uint16_t date, std::uint16_t time, int currentYear) {
  if (date != 0) {
    if (FatDateText(date).find("ERR") != std::string::npos) return false;
    const int day = date & 0x1F;
    if (day < 1 || day > 31) return false;
    if (1980 + (date >> 9) > currentYear) return false;
  }
  if (time != 0) {
    if ((time >> 11) > 24 || ((time >> 5) & 0x3F) > 60 || (time & 0x1F) * 2 > 60) return false;
  }
  return true;
}

// The first name byte that makes the checksum of the remaining ten come out as `checksum`. A
// deleted entry lost its first byte to the deletion mark; the long name still knows it.
std::optional<std::uint8_t> FirstByteForChecksum(ByteSpan eleven, std::uint8_t checksum) {
  std::array<std::uint8_t, 11> bytes{};
  std::copy_n(eleven.begin(), 11, bytes.begin());
  for (unsigned c = 0; c < 256; ++c) {
    bytes[0] = static_cast<std::uint8_t>(c);
    if (LongNameChecksum(bytes) == checksum) return static_cast<std::uint8_t>(c);
  }
  return std::nullopt;
}

bool PlausibleShortNameByte(std::uint8_t c) {
  if (c <= 0x20 || c >= 0x7F) return c >= 0x80;  // code-page characters are allowed in 8.3 names
  if (c >= 'a' && c <= 'z') return false;        // stored short names are upper case
  return std::string_view("\"*+,./:;<=>?[\\]|").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

// Collects the long-name entries that directly precede the entry, walking back across at most
// two earlier sectors. Parts must carry the entry's checksum (and, for live entries, the ordinals
// 1, 2, ...); a name whose parts do not belong to the entry is not used.
std::u16string CollectLongName(ByteSpan sector, unsigned index, std::uint64_t sectorNumber,
                               bool deleted, const FatEntryContext& context) {
  const ByteSpan shortEntry = sector.subspan(index * kFatEntrySize, kFatEntrySize);
  const ByteSpan eleven = shortEntry.subspan(0, 11);
  std::optional<std::uint8_t> expected;
  if (!deleted) expected = LongNameChecksum(eleven);

  std::u16string name;
  std::array<std::uint8_t, kSectorSize> earlier{};
  ByteSpan current = sector;
  unsigned position = index;
  unsigned sectorsBack = 0;
  unsigned part = 0;
  bool complete = false;
  while (!complete) {
    if (position == 0) {
      if (sectorsBack == kMaxLongNameSectorsBack || sectorNumber < sectorsBack + 1) break;
      if (sectorsBack == 0 && context.previousSector.size() >= kSectorSize) {
        current = context.previousSector;
      } else {
        if (context.reader == nullptr ||
            !context.reader->ReadSectors(1, sectorNumber - sectorsBack - 1, earlier))
          break;
        current = earlier;
      }
      ++sectorsBack;
      position = kFatEntriesPerSector;
    }
    --position;
    const ByteSpan entry = current.subspan(position * kFatEntrySize, kFatEntrySize);
    if (U8(entry, kAttrOffset) != kFatAttrLongName) break;
    const std::uint8_t ordinal = U8(entry, 0);
    const std::uint8_t checksum = U8(entry, kLongNameChecksumOffset);
    if (!expected) expected = checksum;
    if (checksum != *expected) break;
    ++part;
    if (deleted && ordinal == kFatDeletedMark) {
      // Most systems mark every part deleted with the short entry.
    } else if (deleted && part == 1 && (ordinal & 0x1F) != 1) {
      break;
    } else if (deleted) {
      // Others mark only the short entry: the parts keep their ordinals, checked as live ones.
      if ((ordinal & 0x1F) != part) break;
      complete = (ordinal & kLongNameLastPart) != 0;
    } else {
      if ((ordinal & 0x1F) != part) break;
      complete = (ordinal & kLongNameLastPart) != 0;
    }
    if (name.size() >= kMaxLongNameChars) break;
    for (std::size_t offset : kLongNameCharOffsets)
      name.push_back(static_cast<char16_t>(U16(entry, offset)));
  }
  const auto end = name.find(u'\0');
  if (end != std::u16string::npos) name.resize(end);
  while (!name.empty() && name.back() == u'\xFFFF') name.pop_back();
  if (name.size() > kMaxLongNameChars) name.resize(kMaxLongNameChars);
  if (name.empty()) return {};
  if (!deleted && !complete) return {};  // the first part (with the last-part mark) is missing
  if (deleted) {
    // Only one first byte fits the checksum; a long name left over from another entry rarely
    // yields a character a short name can hold.
    const auto first = FirstByteForChecksum(eleven, *expected);
    if (!first || !PlausibleShortNameByte(*first)) return {};
  }
  return name;
}

// A long name is shown with the short entry's extension: when it has none, the short one is
// appended; when it differs, it is replaced, unless the short extension is merely the long one
// cut to three characters ("photo.jpeg" keeps its name beside PHOTO~1.JPE).
std::u16string ReconcileExtension(std::u16string longName, std::string_view shortName) {
  const auto shortDot = shortName.rfind('.');
  if (shortDot == std::string_view::npos) return longName;
  const std::u16string shortExt = FromUtf8(shortName.substr(shortDot + 1));
  if (shortExt.empty()) return longName;
  const auto longDot = longName.rfind(u'.');
  if (longDot == std::u16string::npos) return longName + u"." + shortExt;
  const std::u16string longExt = UpperAscii(std::u16string_view(longName).substr(longDot + 1));
  if (longExt == shortExt || longExt.starts_with(shortExt)) return longName;
  return longName.substr(0, longDot + 1) + shortExt;
}

std::u16string ShortDisplayName(ByteSpan entry, const std::string& shortName) {
  const std::uint8_t caseBits = U8(entry, kCaseOffset);
  std::string shown = shortName;
  const auto dot = shown.find('.');
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const bool inExt = dot != std::string::npos && i > dot;
    const bool lower = inExt ? (caseBits & kCaseLowerExt) != 0 : (caseBits & kCaseLowerBase) != 0;
    if (lower && shown[i] >= 'A' && shown[i] <= 'Z')
      shown[i] = static_cast<char>(shown[i] - 'A' + 'a');
  }
  return FromUtf8(shown);
}

}  // namespace

std::uint8_t LongNameChecksum(ByteSpan elevenBytes) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11; ++i)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + U8(elevenBytes, i));
  return sum;
}

FatEntryResult ReadFatEntry(ByteSpan sector, unsigned index, std::uint64_t sectorNumber,
                            FatEntryMode mode, const FatEntryContext& context) {
  FatEntryResult result;
  if (index >= kFatEntriesPerSector || !Fits(sector, index * kFatEntrySize, kFatEntrySize))
    return result;
  const ByteSpan entry = sector.subspan(index * kFatEntrySize, kFatEntrySize);
  const std::uint8_t first = U8(entry, 0);
  if (first == 0) {
    result.endOfDirectory = true;
    return result;
  }
  if (first == '.' && U8(entry, 3) == ' ') return result;  // "." and ".."

  const std::uint8_t attr = U8(entry, kAttrOffset);
  if (attr == kFatAttrLongName || (attr & kAttrInvalidBits) != 0 || (attr & kAttrVolumeLabel) != 0)
    return result;
  const std::uint32_t size = U32(entry, kSizeOffset);
  if (mode == FatEntryMode::Files) {
    if (attr & kFatAttrDirectory) return result;
    if (context.partitionSizeBytes != 0 && context.partitionSizeBytes <= 0xFFFFFFFFull &&
        size > context.partitionSizeBytes)
      return result;
    if (attr == 0) return result;
  } else if ((attr & kFatAttrDirectory) == 0) {
    return result;
  }

  std::string shortName;
  for (std::size_t i = 0; i < kNameLength; ++i)
    if (const char c = static_cast<char>(U8(entry, kNameOffset + i)); c != ' ') shortName += c;
  if (U8(entry, kExtOffset) != ' ') {
    shortName += '.';
    for (std::size_t i = 0; i < kExtLength; ++i)
      if (const char c = static_cast<char>(U8(entry, kExtOffset + i)); c != ' ') shortName += c;
  }
  bool deleted = false;
  if (!shortName.empty() && static_cast<std::uint8_t>(shortName[0]) == kFatDeletedMark) {
    shortName[0] = '_';
    deleted = true;
  }
  if (shortName.empty()) return result;
  // Short names may hold code-page characters ("CAF\x90" for Café). Random sector contents
  // often do too, so such an entry is accepted only with a long name that belongs to it.
  const bool plainName = NameAndExtensionPlausible(shortName, false);
  if (!plainName && !NameAndExtensionPlausible(shortName, true)) return result;

  const std::uint16_t date = U16(entry, kDateOffset), time = U16(entry, kTimeOffset);
  if (!DateTimePlausible(date, time, context.currentYear != 0 ? context.currentYear : ThisYear()))
    return result;

  FatEntry out;
  const std::u16string longName = CollectLongName(sector, index, sectorNumber, deleted, context);
  if (!plainName && longName.empty()) return result;
  out.name = longName.empty() ? ShortDisplayName(entry, shortName)
                              : ReconcileExtension(longName, shortName);
  out.shortName = std::move(shortName);
  out.attributes = attr;
  out.highWord = U16(entry, kHighClusterOffset);
  out.lowWord = U16(entry, kLowClusterOffset);
  out.firstCluster = (static_cast<std::uint32_t>(out.highWord) << 16) | out.lowWord;
  out.size = size;
  out.date = date;
  out.time = time;
  out.deleted = deleted;
  out.sector = sectorNumber;
  out.index = index;
  result.entry = std::move(out);
  return result;
}

std::string FatDateText(std::uint16_t date) {
  if (date == 0) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%d-%b-%Y", &local);
    return text.data();
  }
  static constexpr std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const unsigned month = (date >> 5) & 0x0F;
  const char* monthText = month >= 1 && month <= 12 ? kMonths[month - 1] : "ERR";
  return Format("%02d-%s-%04d", date & 0x1F, monthText, 1980 + (date >> 9));
}

std::string FatTimeText(std::uint16_t time) {
  if (time == 0) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::array<char, 16> text{};
    std::strftime(text.data(), text.size(), "%H:%M:%S", &local);
    return text.data();
  }
  return Format("%02d:%02d:%02d", time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
}

namespace {

// Deleted FAT32 entries often lost their high cluster word. The listing keeps the high word of
// the last entry that had one (starting from the folder's own cluster) and moves it on by one
// when the low words wrap, as allocation runs upward through the volume. Only a drop of more than
// half the low range is a wrap: files are not written in cluster order (freed clusters are taken
// again, entries reuse free slots), so a small drop is no sign of the next 65536 clusters.
constexpr std::uint32_t kLowWordWrap = 0x8000;

class HighWordEstimate {
 public:
  explicit HighWordEstimate(std::uint32_t folderCluster)
      : high_(folderCluster >> 16), previousLow_(folderCluster & 0xFFFF) {}

  void Apply(FatEntry& entry) {
    if (entry.highWord != 0) {
      high_ = entry.highWord;
    } else if (entry.deleted && entry.lowWord != 0) {
      if (previousLow_ - std::min(previousLow_, std::uint32_t{entry.lowWord}) > kLowWordWrap &&
          high_ < 0x0FFF)
        ++high_;
      entry.firstCluster = (high_ << 16) | entry.lowWord;
      entry.clusterEstimated = high_ != 0;
    }
    if (entry.lowWord != 0) previousLow_ = entry.lowWord;
  }

 private:
  std::uint32_t high_;
  std::uint32_t previousLow_;
};

}  // namespace

FatFolderListing ListFatFolder(const FatListContext& context, std::uint32_t firstCluster,
                               FatListPurpose purpose) {
  FatFolderListing listing;
  const VolumeParams& p = context.params;
  const bool fat16 = context.fs == FsKind::Fat16;

  // The sectors of the folder, in directory order, as runs of (first sector, count).
  std::vector<std::pair<std::uint64_t, std::uint32_t>> runs;
  std::uint32_t folderCluster = firstCluster;
  if (firstCluster == 0 && fat16) {
    if (p.RootSec != 0) runs.emplace_back(p.RootStartSec, p.RootSec);
  } else {
    if (firstCluster == 0) folderCluster = p.RootStartSec;
    if (p.SPC == 0) return listing;
    const ChainContext chainContext{.stop = context.stop};
    ClusterChain chain;
    switch (purpose) {
      case FatListPurpose::List:
        chain =
            GetFatChain(context.reader, folderCluster, context.fs, p.SPF, p.firstFAT, chainContext);
        break;
      case FatListPurpose::Count:
        chain = GetFolderListingChain(context.reader, folderCluster, context.fs, p, chainContext);
        break;
      case FatListPurpose::Collect:
        chain = GetSavingWalkChain(context.reader, folderCluster, context.fs, p, chainContext);
        break;
    }
    for (std::uint32_t c : chain.clusters)
      runs.emplace_back(p.Cluster0Start + std::uint64_t{c} * p.SPC, p.SPC);
    // Clusters that carry the directory on where its chain is gone (a quick format, a deletion).
    if (context.continuations) {
      const auto it = context.continuations->find({p.Cluster0Start, folderCluster});
      if (it != context.continuations->end())
        for (std::uint32_t c : it->second)
          if (std::find(chain.clusters.begin(), chain.clusters.end(), c) == chain.clusters.end())
            runs.emplace_back(p.Cluster0Start + std::uint64_t{c} * p.SPC, p.SPC);
    }
  }

  HighWordEstimate estimate(folderCluster);
  FatEntryContext entryContext{
      .reader = &context.reader,
      .partitionSizeBytes = context.partitionSizeBytes,
      .currentYear = context.currentYear != 0 ? context.currentYear : ThisYear()};
  std::array<std::uint8_t, kSectorSize> previous{};
  bool havePrevious = false;
  std::vector<std::uint8_t> block;
  for (const auto& [firstSector, count] : runs) {
    block.resize(static_cast<std::size_t>(count) * kSectorSize);
    const bool whole = context.reader.ReadSectors(count, firstSector, block);
    for (std::uint32_t s = 0; s < count; ++s) {
      if (context.stop.stop_requested()) return listing;
      const std::span<std::uint8_t> sector(block.data() + std::size_t{s} * kSectorSize,
                                           kSectorSize);
      // A sector that cannot be read is skipped; the listing goes on with the next one.
      if (!whole && !context.reader.ReadSectors(1, firstSector + s, sector)) {
        havePrevious = false;
        continue;
      }
      entryContext.previousSector = havePrevious ? ByteSpan(previous) : ByteSpan();
      for (unsigned i = 0; i < kFatEntriesPerSector; ++i) {
        FatEntryResult r = ReadFatEntry(sector, i, firstSector + s, context.mode, entryContext);
        if (r.endOfDirectory) return listing;
        if (!r.entry) continue;
        FatEntry& entry = *r.entry;
        if (fat16) {
          entry.firstCluster = entry.lowWord;
        } else {
          estimate.Apply(entry);
        }
        ++listing.count;
        listing.totalSize += entry.size;
        if (context.onEntry) context.onEntry(entry);
        if (purpose != FatListPurpose::Count) listing.entries.push_back(std::move(entry));
      }
      std::copy(sector.begin(), sector.end(), previous.begin());
      havePrevious = true;
    }
  }
  return listing;
}

namespace {

bool AllZero(ByteSpan bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool PlausibleStoredNameByte(std::uint8_t c) {
  if (c == ' ') return true;  // padding
  return c > 0x20 && c != 0x7F && PlausibleShortNameByte(c);
}

}  // namespace

bool IsDirectoryContinuation(ByteSpan cluster, const DirectoryClusterLimits& limits) {
  const std::size_t count = cluster.size() / kFatEntrySize;
  if (count == 0) return false;
  const int year = limits.currentYear != 0 ? limits.currentYear : ThisYear();
  unsigned shorts = 0;
  // The long-name run being read: its checksum and the ordinal the next part must carry.
  // (Two plain fields rather than an optional: GCC 12 warns of an optional byte read
  // uninitialised.)
  bool inRun = false;
  std::uint8_t runChecksum = 0;
  unsigned runNext = 0;
  bool runDeleted = false;
  for (std::size_t i = 0; i < count; ++i) {
    const ByteSpan e = cluster.subspan(i * kFatEntrySize, kFatEntrySize);
    const std::uint8_t first = U8(e, 0);
    if (first == 0) {
      // End of the directory: the rest of the cluster was never written.
      if (i == 0 || (inRun && !runDeleted)) return false;
      return shorts > 0 && AllZero(cluster.subspan(i * kFatEntrySize));
    }
    const std::uint8_t attr = U8(e, kAttrOffset);
    if (attr == kFatAttrLongName) {
      if (U8(e, kCaseOffset) != 0 || U16(e, kLowClusterOffset) != 0) return false;
      const std::uint8_t checksum = U8(e, kLongNameChecksumOffset);
      if (first == kFatDeletedMark) {
        runChecksum = checksum;
        inRun = true;
        runDeleted = true;
        runNext = 0;
        continue;
      }
      const unsigned ordinal = first & 0x1F;
      if ((first & ~(kLongNameLastPart | 0x1F)) != 0 || ordinal == 0 || ordinal > 20) return false;
      const bool startsRun = (first & kLongNameLastPart) != 0;
      const bool continuesRun =
          inRun && !runDeleted && runChecksum == checksum && runNext == ordinal;
      // A run may also have begun in the cluster before this one.
      const bool carriedOver = !inRun && shorts == 0;
      if (!startsRun && !continuesRun && !carriedOver) return false;
      if (startsRun && inRun && !runDeleted) return false;  // the run before never ended
      runChecksum = checksum;
      inRun = true;
      runDeleted = false;
      runNext = ordinal - 1;
      continue;
    }
    if ((attr & kAttrInvalidBits) != 0 || first == '.') return false;
    if (first != kFatDeletedMark && first != 0x05 && !PlausibleStoredNameByte(first)) return false;
    if (first == ' ') return false;
    for (std::size_t k = 1; k < kNameLength + kExtLength; ++k)
      if (!PlausibleStoredNameByte(U8(e, k))) return false;
    const std::uint16_t high = U16(e, kHighClusterOffset), low = U16(e, kLowClusterOffset);
    const std::uint64_t firstCluster = (std::uint64_t{high} << 16) | low;
    const std::uint32_t size = U32(e, kSizeOffset);
    if (limits.fat16 && high != 0) return false;
    if (!DateTimePlausible(U16(e, kDateOffset), U16(e, kTimeOffset), year)) return false;
    const bool inVolume = firstCluster >= 2 && firstCluster < limits.clusterLimit;
    if (attr & kAttrVolumeLabel) {
      if (attr != kAttrVolumeLabel || firstCluster != 0 || size != 0) return false;
    } else if (attr & kFatAttrDirectory) {
      if (size != 0 || (!inVolume && first != kFatDeletedMark)) return false;
    } else {
      if (limits.volumeBytes != 0 && size > limits.volumeBytes) return false;
      if (size != 0 && !inVolume && !(first == kFatDeletedMark && high == 0 && low >= 2))
        return false;
      if (size == 0 && firstCluster != 0 && !inVolume) return false;
    }
    if (inRun && !runDeleted) {
      // A live run ends with ordinal 1 right before its short entry, with its checksum.
      if (runNext != 0) return false;
      if (first != kFatDeletedMark && runChecksum != LongNameChecksum(e.subspan(0, 11)))
        return false;
    }
    inRun = false;
    ++shorts;
  }
  return shorts > 0;
}

bool DirectoryClusterFull(ByteSpan cluster) {
  for (std::size_t at = 0; at + kFatEntrySize <= cluster.size(); at += kFatEntrySize)
    if (U8(cluster, at) == 0) return false;
  return true;
}

std::vector<std::uint64_t> DirectoryClusterActivity(ByteSpan cluster, std::uint64_t clusterBytes,
                                                    bool fat16) {
  std::vector<std::uint64_t> out;
  for (std::size_t at = 0; at + kFatEntrySize <= cluster.size(); at += kFatEntrySize) {
    const ByteSpan e = cluster.subspan(at, kFatEntrySize);
    const std::uint8_t attr = U8(e, kAttrOffset);
    if (U8(e, 0) == 0) break;
    if (U8(e, 0) == '.' || attr == kFatAttrLongName || (attr & kAttrVolumeLabel)) continue;
    const std::uint64_t first =
        (fat16 ? 0 : std::uint64_t{U16(e, kHighClusterOffset)} << 16) | U16(e, kLowClusterOffset);
    if (first < 2) continue;
    const std::uint64_t size = U32(e, kSizeOffset);
    out.push_back(first);
    if (!(attr & kFatAttrDirectory) && size > clusterBytes && clusterBytes != 0)
      out.push_back(first + (size - 1) / clusterBytes);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::map<std::uint64_t, FatEntry> EntriesByCluster(const FatListContext& context,
                                                   const std::vector<std::uint64_t>& folders) {
  std::map<std::uint64_t, FatEntry> entries;
  for (const std::uint64_t folder : folders) {
    if (context.stop.stop_requested()) break;
    for (FatEntry& e :
         ListFatFolder(context, static_cast<std::uint32_t>(folder), FatListPurpose::Collect)
             .entries)
      entries.try_emplace(e.firstCluster, std::move(e));
  }
  return entries;
}

}  // namespace orvanta
