#include "scan/FileEnds.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <variant>

#include "base/Text.h"

namespace orvanta {
namespace {

// Bytes read ahead at a time; the rules mostly move forward, so one window serves many reads.
constexpr std::size_t kWindowBytes = 1024 * 1024;

// Caps on structure counts, so that hostile bytes cannot make a rule loop for long. Each lies far
// above what real files hold.
constexpr int kMaxJpegSegments = 100000;
constexpr int kMaxPngChunks = 1 << 22;
constexpr int kMaxGifBlocks = 1 << 24;
constexpr int kMaxTiffDirectories = 512;
constexpr std::uint64_t kMaxTiffEntries = 4096;
constexpr std::uint64_t kMaxTiffArray = 1 << 20;  // strip or tile offsets of one directory
constexpr int kMaxRiffChunks = 1 << 20;
constexpr int kMaxBoxes = 1 << 20;
constexpr int kMaxEbmlElements = 1 << 22;
constexpr int kMaxZipEntries = 1 << 20;
constexpr std::uint64_t kMaxPsdChannels = 56;
constexpr std::uint64_t kMaxPsdSide = 300000;
constexpr std::uint64_t kMaxIvfFrames = 1 << 24;
constexpr int kMaxAsfObjects = 1 << 16;
constexpr int kMaxOggPages = 1 << 24;
constexpr int kMaxOggStreams = 64;
constexpr int kMaxFlvTags = 1 << 24;
constexpr int kMaxIffChunks = 1 << 20;
constexpr int kMaxTarMembers = 1 << 20;
constexpr int kMaxVocBlocks = 1 << 22;
constexpr int kMaxMpegPackets = 1 << 24;
// tar writes whole records of 20 blocks; the zeros that fill the last one belong to the file.
constexpr std::uint64_t kTarRecord = 20 * 512;
// The highest "version needed to extract" in the ZIP specification is 6.3 (63).
constexpr std::uint32_t kMaxZipVersion = 63;
// ID3 tags and encoders may leave zero padding before the first MP3 frame.
constexpr std::uint64_t kMaxMp3Padding = 64 * 1024;
// An incremental update follows its predecessor's %%EOF closely; after this many bytes without
// another %%EOF the last one found is the end.
constexpr std::uint64_t kPdfUpdateGap = 64ull * 1024 * 1024;
// Where "startxref" must lie before the last %%EOF.
constexpr std::size_t kPdfTrailerWindow = 1024;

FileEnd Whole(std::uint64_t length) {
  return {.check = EndCheck::Whole, .length = length, .reason = {}};
}

FileEnd Damaged(std::string what, std::uint64_t at) {
  return {.check = EndCheck::Damaged,
          .length = 0,
          .reason = Format("%s at byte %llu", what.c_str(), static_cast<unsigned long long>(at))};
}

FileEnd NotFound(FileBytes& bytes, std::string what) {
  if (bytes.Stopped())
    what = "stopped";
  else if (bytes.ReadFailed())
    what = "a read failed";
  return {.check = EndCheck::NotFound, .length = 0, .reason = std::move(what)};
}

FileEnd Past(FileBytes& bytes) {
  return NotFound(bytes, "no end within " + std::to_string(bytes.Limit()) + " bytes");
}

std::optional<std::uint16_t> Be16(FileBytes& f, std::uint64_t at) {
  const ByteSpan b = f.Get(at, 2);
  if (b.size() < 2) return std::nullopt;
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

std::optional<std::uint32_t> Be32(FileBytes& f, std::uint64_t at) {
  const ByteSpan b = f.Get(at, 4);
  if (b.size() < 4) return std::nullopt;
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

std::optional<std::uint64_t> Be64(FileBytes& f, std::uint64_t at) {
  const auto hi = Be32(f, at);
  const auto lo = Be32(f, at + 4);
  if (!hi || !lo) return std::nullopt;
  return static_cast<std::uint64_t>(*hi) << 32 | *lo;
}

std::optional<std::uint8_t> Byte(FileBytes& f, std::uint64_t at) {
  const ByteSpan b = f.Get(at, 1);
  if (b.empty()) return std::nullopt;
  return b[0];
}

bool TextAt(FileBytes& f, std::uint64_t at, std::string_view text) {
  return HasText(f.Get(at, text.size()), 0, text);
}

// The first position from `from` on where `pattern` starts, with the whole pattern below the
// limit; nullopt when there is none before `until`.
std::optional<std::uint64_t> FindText(FileBytes& f, std::uint64_t from, std::string_view pattern,
                                      std::uint64_t until = UINT64_MAX) {
  std::uint64_t pos = from;
  while (pos < until) {
    const ByteSpan chunk = f.GetSome(pos);
    if (chunk.size() < pattern.size()) return std::nullopt;
    const auto* begin = reinterpret_cast<const char*>(chunk.data());
    const std::string_view view(begin, chunk.size());
    const std::size_t hit = view.find(pattern);
    if (hit != std::string_view::npos) {
      if (pos + hit >= until) return std::nullopt;
      return pos + hit;
    }
    pos += chunk.size() - pattern.size() + 1;
  }
  return std::nullopt;
}

bool IsFourCc(ByteSpan b) {
  if (b.size() < 4) return false;
  return std::all_of(b.begin(), b.begin() + 4,
                     [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// The CRC-32 of PNG, gzip, ZIP and xz: `crc` starts at 0xFFFFFFFF and is inverted at the end.
std::uint32_t Crc32Update(std::uint32_t crc, ByteSpan bytes) {
  static const std::array<std::uint32_t, 256> kTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  for (std::uint8_t b : bytes) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t Crc32(ByteSpan bytes) {
  return Crc32Update(0xFFFFFFFFu, bytes) ^ 0xFFFFFFFFu;
}

// A byte that plain text holds: printable ASCII, UTF-8 sequences, tab, line ends, form feed.
bool IsTextByte(std::uint8_t c) {
  return c >= 0x20 ? c != 0x7F : c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Reads a file one byte at a time from a window of it. Any other read of the same FileBytes may
// move its window: Seek before reading on after one.
class ByteCursor {
 public:
  ByteCursor(FileBytes& f, std::uint64_t pos) : f_(f), pos_(pos) {}
  std::optional<std::uint8_t> Next() {
    if (at_ >= chunk_.size()) {
      chunk_ = f_.GetSome(pos_);
      at_ = 0;
      if (chunk_.empty()) return std::nullopt;
    }
    ++pos_;
    return chunk_[at_++];
  }
  std::uint64_t Pos() const { return pos_; }  // the position of the byte Next reads
  void Seek(std::uint64_t pos) {
    pos_ = pos;
    chunk_ = {};
    at_ = 0;
  }

 private:
  FileBytes& f_;
  std::uint64_t pos_;
  ByteSpan chunk_;
  std::size_t at_ = 0;
};

// After a text file's last line: its line end (CRLF, LF or CR), when one follows.
std::uint64_t PastLineEnd(FileBytes& f, std::uint64_t pos) {
  if (TextAt(f, pos, "\r\n")) return pos + 2;
  if (TextAt(f, pos, "\n") || TextAt(f, pos, "\r")) return pos + 1;
  return pos;
}

// ---- JPEG -----------------------------------------------------------------------------------

bool IsFrameMarker(std::uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Moves past entropy-coded data; returns the position of the FF of the next marker. Stuffed
// zeros and restart markers belong to the data; restart markers must count 0..7 in turn.
std::optional<std::uint64_t> SkipEntropy(FileBytes& f, std::uint64_t pos, bool& restartsOk) {
  int nextRestart = 0;
  for (;;) {
    const ByteSpan chunk = f.GetSome(pos);
    if (chunk.empty()) return std::nullopt;
    const void* ff = std::memchr(chunk.data(), 0xFF, chunk.size());
    if (!ff) {
      pos += chunk.size();
      continue;
    }
    pos += static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(ff) - chunk.data());
    const auto next = Byte(f, pos + 1);
    if (!next) return std::nullopt;
    if (*next == 0x00) {
      pos += 2;
    } else if (*next >= 0xD0 && *next <= 0xD7) {
      if (*next - 0xD0 != nextRestart) restartsOk = false;
      nextRestart = (nextRestart + 1) % 8;
      pos += 2;
    } else if (*next == 0xFF) {
      pos += 1;  // fill byte before a marker
    } else {
      return pos;
    }
  }
}

}  // namespace

FileBytes::FileBytes(BlockSource& source, std::uint64_t base, std::uint64_t limit,
                     std::stop_token stop)
    : source_(source), base_(base), limit_(limit), stop_(std::move(stop)) {
  const std::uint64_t size = source.SizeBytes();
  limit_ = base >= size ? 0 : std::min(limit, size - base);
}

bool FileBytes::Load(std::uint64_t offset) {
  if (offset >= limit_) return false;
  if (stop_.stop_requested()) {
    stopped_ = readFailed_ = true;
    windowLength_ = 0;
    return false;
  }
  const std::uint64_t length = std::min<std::uint64_t>(kWindowBytes, limit_ - offset);
  window_.resize(static_cast<std::size_t>(length));
  if (!source_.ReadAt(base_ + offset, window_)) {
    readFailed_ = true;
    windowLength_ = 0;
    return false;
  }
  windowStart_ = offset;
  windowLength_ = static_cast<std::size_t>(length);
  return true;
}

ByteSpan FileBytes::Get(std::uint64_t offset, std::size_t length) {
  if (length > kMaxGet || offset >= limit_ || length > limit_ - offset) return {};
  if (offset < windowStart_ || offset + length > windowStart_ + windowLength_) {
    if (!Load(offset)) return {};
  }
  return ByteSpan(window_).subspan(static_cast<std::size_t>(offset - windowStart_), length);
}

ByteSpan FileBytes::GetSome(std::uint64_t offset) {
  if (offset >= limit_) return {};
  return Get(offset, static_cast<std::size_t>(std::min<std::uint64_t>(kMaxGet, limit_ - offset)));
}

static FileEnd RunRule(EndRule rule, FileBytes& bytes);

std::string_view EndCheckText(EndCheck check) {
  switch (check) {
    case EndCheck::Whole:
      return "whole";
    case EndCheck::Damaged:
      return "damaged";
    case EndCheck::NotFound:
      return "not verified";
  }
  return "not verified";
}

EndRule EndRuleFor(std::string_view typeLabel) {
  std::string label(typeLabel);
  if (!label.empty() && label.front() == '.') label.erase(0, 1);
  for (char& c : label)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const std::array<std::pair<std::string_view, EndRule>, 72> kRules{{
      {"jpg", EndRule::Jpeg},      {"jpeg", EndRule::Jpeg},    {"png", EndRule::Png},
      {"gif", EndRule::Gif},       {"bmp", EndRule::Bmp},      {"tif", EndRule::Tiff},
      {"tiff", EndRule::Tiff},     {"cr2", EndRule::Tiff},     {"nef", EndRule::Tiff},
      {"arw", EndRule::Tiff},      {"dng", EndRule::Tiff},     {"webp", EndRule::Riff},
      {"avi", EndRule::Riff},      {"wav", EndRule::Riff},     {"mp4", EndRule::IsoMedia},
      {"mov", EndRule::IsoMedia},  {"3gp", EndRule::IsoMedia}, {"3g2", EndRule::IsoMedia},
      {"m4v", EndRule::IsoMedia},  {"m4a", EndRule::IsoMedia}, {"heic", EndRule::IsoMedia},
      {"avif", EndRule::IsoMedia}, {"mkv", EndRule::Ebml},     {"webm", EndRule::Ebml},
      {"mp3", EndRule::Mp3},       {"pdf", EndRule::Pdf},      {"zip", EndRule::Zip},
      {"docx", EndRule::Zip},      {"xlsx", EndRule::Zip},     {"pptx", EndRule::Zip},
      {"odt", EndRule::Zip},       {"ods", EndRule::Zip},      {"odp", EndRule::Zip},
      {"epub", EndRule::Zip},      {"jar", EndRule::Zip},      {"sqlite", EndRule::Sqlite},
      {"psd", EndRule::Psd},       {"psb", EndRule::Psd},      {"ivf", EndRule::Ivf},
      {"asf", EndRule::Asf},       {"wma", EndRule::Asf},      {"wmv", EndRule::Asf},
      {"ogg", EndRule::Ogg},       {"oga", EndRule::Ogg},      {"ogv", EndRule::Ogg},
      {"opus", EndRule::Ogg},      {"flv", EndRule::Flv},      {"aif", EndRule::Iff},
      {"aiff", EndRule::Iff},      {"aifc", EndRule::Iff},     {"mid", EndRule::Midi},
      {"midi", EndRule::Midi},     {"tar", EndRule::Tar},      {"jp2", EndRule::Jp2},
      {"jpx", EndRule::Jp2},       {"voc", EndRule::Voc},      {"mpg", EndRule::MpegPs},
      {"mpeg", EndRule::MpegPs},   {"vob", EndRule::MpegPs},   {"f4v", EndRule::IsoMedia},
      {"xml", EndRule::Xml},       {"rtf", EndRule::Rtf},      {"pem", EndRule::Pem},
      {"ics", EndRule::ICalendar}, {"vcf", EndRule::VCard},    {"bz2", EndRule::Bzip2},
      {"zst", EndRule::Zstd},      {"xz", EndRule::Xz},        {"rm", EndRule::RealMedia},
      {"y4m", EndRule::Y4m},       {"au", EndRule::Au},        {"gz", EndRule::Gzip},
  }};
  for (const auto& [name, rule] : kRules)
    if (name == label) return rule;
  return EndRule::None;
}

FileEnd FindFileEnd(EndRule rule, FileBytes& bytes) {
  FileEnd end = RunRule(rule, bytes);
  // Bytes that could not be read were not seen: no verdict of damage rests on them.
  if (end.check == EndCheck::Damaged && bytes.ReadFailed()) return NotFound(bytes, "");
  return end;
}

FileEnd RunRule(EndRule rule, FileBytes& bytes) {
  switch (rule) {
    case EndRule::None:
      return NotFound(bytes, "no end rule for this type");
    case EndRule::Jpeg:
      return JpegEnd(bytes);
    case EndRule::Png:
      return PngEnd(bytes);
    case EndRule::Gif:
      return GifEnd(bytes);
    case EndRule::Bmp:
      return BmpEnd(bytes);
    case EndRule::Tiff:
      return TiffEnd(bytes);
    case EndRule::Riff:
      return RiffEnd(bytes);
    case EndRule::IsoMedia:
      return IsoMediaEnd(bytes);
    case EndRule::Ebml:
      return EbmlEnd(bytes);
    case EndRule::Mp3:
      return Mp3End(bytes);
    case EndRule::Pdf:
      return PdfEnd(bytes);
    case EndRule::Zip:
      return ZipEnd(bytes);
    case EndRule::Sqlite:
      return SqliteEnd(bytes);
    case EndRule::Psd:
      return PsdEnd(bytes);
    case EndRule::Ivf:
      return IvfEnd(bytes);
    case EndRule::Asf:
      return AsfEnd(bytes);
    case EndRule::Ogg:
      return OggEnd(bytes);
    case EndRule::Flv:
      return FlvEnd(bytes);
    case EndRule::Iff:
      return IffEnd(bytes);
    case EndRule::Midi:
      return MidiEnd(bytes);
    case EndRule::Tar:
      return TarEnd(bytes);
    case EndRule::Jp2:
      return Jp2End(bytes);
    case EndRule::Voc:
      return VocEnd(bytes);
    case EndRule::MpegPs:
      return MpegPsEnd(bytes);
    case EndRule::Xml:
      return XmlEnd(bytes);
    case EndRule::Rtf:
      return RtfEnd(bytes);
    case EndRule::Pem:
      return PemEnd(bytes);
    case EndRule::ICalendar:
      return ICalendarEnd(bytes);
    case EndRule::VCard:
      return VCardEnd(bytes);
    case EndRule::Bzip2:
      return Bzip2End(bytes);
    case EndRule::Zstd:
      return ZstdEnd(bytes);
    case EndRule::Xz:
      return XzEnd(bytes);
    case EndRule::RealMedia:
      return RealMediaEnd(bytes);
    case EndRule::Y4m:
      return Y4mEnd(bytes);
    case EndRule::Au:
      return AuEnd(bytes);
    case EndRule::Gzip:
      return GzipEnd(bytes);
  }
  return NotFound(bytes, "no end rule for this type");
}

// JPEG: SOI, marker segments, a frame header before the first scan, entropy-coded data after
// each scan header, and EOI.
FileEnd JpegEnd(FileBytes& f) {
  if (!TextAt(f, 0, "\xFF\xD8")) return Damaged("no start-of-image marker", 0);
  std::uint64_t pos = 2;
  bool frame = false;
  bool scan = false;
  bool restartsOk = true;
  for (int segment = 0; segment < kMaxJpegSegments; ++segment) {
    const auto lead = Byte(f, pos);
    if (!lead) return Past(f);
    if (*lead != 0xFF) return Damaged("no marker where one must stand", pos);
    std::optional<std::uint8_t> marker;
    while ((marker = Byte(f, pos + 1)) && *marker == 0xFF) ++pos;  // fill bytes
    if (!marker) return Past(f);
    const std::uint64_t at = pos;
    pos += 2;
    if (*marker == 0xD9) {
      if (!frame || !scan) return Damaged("end of image before any image data", at);
      if (!restartsOk) return Damaged("restart markers out of order", at);
      return Whole(pos);
    }
    if (*marker < 0xC0 || *marker == 0xD8 || (*marker >= 0xD0 && *marker <= 0xD7))
      return Damaged(Format("marker FF%02X out of place", *marker), at);
    const auto length = Be16(f, pos);
    if (!length) return Past(f);
    if (*length < 2) return Damaged("segment shorter than its length field", at);
    if (IsFrameMarker(*marker)) frame = true;
    pos += *length;
    if (*marker == 0xDA) {
      if (!frame) return Damaged("scan before the frame header", at);
      scan = true;
      const auto next = SkipEntropy(f, pos, restartsOk);
      if (!next) return Past(f);
      pos = *next;
    }
  }
  return Damaged("too many segments", pos);
}

// PNG: the signature, then chunks (length, type, data, CRC) from IHDR to IEND, each CRC checked.
FileEnd PngEnd(FileBytes& f) {
  if (!TextAt(f, 0, "\x89PNG\r\n\x1A\n")) return Damaged("no PNG signature", 0);
  std::uint64_t pos = 8;
  for (int chunk = 0; chunk < kMaxPngChunks; ++chunk) {
    const ByteSpan head = f.Get(pos, 8);
    if (head.size() < 8) return Past(f);
    const std::uint32_t length =
        static_cast<std::uint32_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    const std::string type(reinterpret_cast<const char*>(head.data() + 4), 4);
    if (length > 0x7FFFFFFFu) return Damaged("chunk length too large", pos);
    if (!std::all_of(type.begin(), type.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }))
      return Damaged("chunk type is not four letters", pos);
    if (chunk == 0 && type != "IHDR") return Damaged("first chunk is not IHDR", pos);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint64_t at = pos + 4, end = pos + 8 + length; at < end;) {
      const ByteSpan piece = f.Get(
          at, static_cast<std::size_t>(std::min<std::uint64_t>(FileBytes::kMaxGet, end - at)));
      if (piece.empty()) return Past(f);
      crc = Crc32Update(crc, piece);
      at += piece.size();
    }
    const auto stored = Be32(f, pos + 8 + length);
    if (!stored) return Past(f);
    if (*stored != (crc ^ 0xFFFFFFFFu)) return Damaged("chunk " + type + " fails its CRC", pos);
    pos += 12ull + length;
    if (type == "IEND") return Whole(pos);
  }
  return Damaged("too many chunks", pos);
}

// GIF: header, logical screen descriptor and global colour table, then extensions and images
// (each a run of sub-blocks) up to the trailer byte.
FileEnd GifEnd(FileBytes& f) {
  if (!TextAt(f, 0, "GIF87a") && !TextAt(f, 0, "GIF89a")) return Damaged("no GIF header", 0);
  const auto screen = Byte(f, 10);
  if (!screen) return Past(f);
  std::uint64_t pos = 13;
  if (*screen & 0x80) pos += 3ull << ((*screen & 7) + 1);
  int images = 0;
  const auto skipSubBlocks = [&]() -> bool {
    for (int block = 0; block < kMaxGifBlocks; ++block) {
      const auto size = Byte(f, pos);
      if (!size) return false;
      pos += 1 + *size;
      if (*size == 0) return true;
    }
    return false;
  };
  for (int block = 0; block < kMaxGifBlocks; ++block) {
    const auto introducer = Byte(f, pos);
    if (!introducer) return Past(f);
    if (*introducer == 0x3B) {
      if (images == 0) return Damaged("trailer before any image", pos);
      return Whole(pos + 1);
    }
    if (*introducer == 0x21) {
      pos += 2;
    } else if (*introducer == 0x2C) {
      const auto packed = Byte(f, pos + 9);
      if (!packed) return Past(f);
      pos += 10;
      if (*packed & 0x80) pos += 3ull << ((*packed & 7) + 1);
      const auto codeSize = Byte(f, pos);
      if (!codeSize) return Past(f);
      if (*codeSize < 1 || *codeSize > 11) return Damaged("LZW code size out of range", pos);
      pos += 1;
      ++images;
    } else {
      return Damaged(Format("block introducer %02X", *introducer), pos);
    }
    if (!skipSubBlocks()) return Past(f);
  }
  return Damaged("too many blocks", pos);
}

// BMP: the file header gives the size; the info header must be one of the known sizes and the
// pixel array must fit inside the size given.
FileEnd BmpEnd(FileBytes& f) {
  ByteSpan h = f.Get(0, 54);
  if (h.empty()) h = f.Get(0, 26);
  if (h.size() < 26) return Past(f);
  if (!HasText(h, 0, "BM")) return Damaged("no BMP signature", 0);
  const std::uint64_t size = U32(h, 2);
  const std::uint64_t dataOffset = U32(h, 10);
  const std::uint32_t info = U32(h, 14);
  static constexpr std::uint32_t kInfoSizes[] = {12, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kInfoSizes), std::end(kInfoSizes), info) == std::end(kInfoSizes))
    return Damaged("unknown info header size", 14);
  if (dataOffset < 14 + info || dataOffset > size) return Damaged("pixel data offset", 10);
  std::uint64_t width = 0, height = 0;
  std::uint32_t bits = 0, compression = 0;
  if (info == 12) {
    width = U16(h, 18);
    height = U16(h, 20);
    bits = U16(h, 24);
  } else {
    if (h.size() < 54) return Past(f);
    const auto w = static_cast<std::int32_t>(U32(h, 18));
    const auto hh = static_cast<std::int32_t>(U32(h, 22));
    width = static_cast<std::uint64_t>(w < 0 ? -static_cast<std::int64_t>(w) : w);
    height = static_cast<std::uint64_t>(hh < 0 ? -static_cast<std::int64_t>(hh) : hh);
    bits = U16(h, 28);
    compression = U32(h, 30);
  }
  if (width == 0 || height == 0) return Damaged("zero width or height", 18);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return Damaged("bits per pixel", 28);
  // Uncompressed (BI_RGB, BI_BITFIELDS): the rows must fit.
  if (compression == 0 || compression == 3) {
    const std::uint64_t row = (width * bits + 31) / 32 * 4;
    if (height > (UINT64_MAX - dataOffset) / std::max<std::uint64_t>(row, 1) ||
        dataOffset + row * height > size)
      return Damaged("pixel rows run past the file size", 2);
  }
  if (size > f.Limit()) return Past(f);
  return Whole(size);
}

// TIFF (and the RAW formats built on it): walks every image file directory (the chain, SubIFDs,
// Exif, GPS and interoperability directories) and takes the end of the furthest structure or
// data they point to: directories, out-of-line values, strips, tiles and JPEG thumbnails.
FileEnd TiffEnd(FileBytes& f) {
  const ByteSpan h = f.Get(0, 16);
  if (h.size() < 8) return Past(f);
  bool little;
  if (HasText(h, 0, "II"))
    little = true;
  else if (HasText(h, 0, "MM"))
    little = false;
  else
    return Damaged("no byte-order mark", 0);
  const auto u16 = [&](ByteSpan b, std::size_t at) -> std::uint64_t {
    return little ? U16(b, at) : static_cast<std::uint16_t>(U8(b, at) << 8 | U8(b, at + 1));
  };
  const auto u32 = [&](ByteSpan b, std::size_t at) -> std::uint64_t {
    return little ? U32(b, at) : (u16(b, at) << 16 | u16(b, at + 2));
  };
  const auto u64 = [&](ByteSpan b, std::size_t at) -> std::uint64_t {
    return little ? U64(b, at) : (u32(b, at) << 32 | u32(b, at + 4));
  };
  const std::uint64_t magic = u16(h, 2);
  // 42: TIFF and the RAW formats that keep its magic; 0x4F52, 0x5352 (Olympus), 0x55 (Panasonic)
  // keep the classic layout under their own magic; 43: BigTIFF.
  const bool big = magic == 43;
  if (!big && magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x55)
    return Damaged("unknown TIFF magic", 2);
  if (big && (h.size() < 16 || u16(h, 4) != 8)) return Damaged("BigTIFF header", 4);
  const std::uint64_t headerSize = big ? 16 : 8;
  const std::size_t countSize = big ? 8 : 2;
  const std::size_t entrySize = big ? 20 : 12;
  const std::size_t pointerSize = big ? 8 : 4;
  const auto pointer = [&](ByteSpan b, std::size_t at) { return big ? u64(b, at) : u32(b, at); };
  std::uint64_t end = headerSize;
  bool beyond = false;
  const auto reach = [&](std::uint64_t offset, std::uint64_t length) {
    if (offset > f.Limit() || length > f.Limit() - offset)
      beyond = true;
    else
      end = std::max(end, offset + length);
  };

  std::vector<std::uint64_t> queue{pointer(h, 4)};
  std::set<std::uint64_t> seen;
  static constexpr std::uint8_t kTypeSizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4,
                                                  8, 4, 8, 4, 0, 0, 8, 8, 8};
  // Reads the values of an entry (inline or out of line) as unsigned numbers.
  const auto values = [&](std::uint16_t type, std::uint64_t count, ByteSpan entry,
                          std::vector<std::uint64_t>& out) -> bool {
    const std::uint64_t unit = type < 19 ? kTypeSizes[type] : 0;
    if (unit == 0 || count > kMaxTiffArray) return false;
    const std::uint64_t bytes = unit * count;
    std::uint64_t at = 0;
    const bool inlineValue = bytes <= pointerSize;
    if (!inlineValue) at = pointer(entry, 4 + pointerSize);
    for (std::uint64_t i = 0; i < count; ++i) {
      ByteSpan v;
      std::size_t off = 0;
      if (inlineValue) {
        v = entry;
        off = 4 + pointerSize + static_cast<std::size_t>(i * unit);
      } else {
        v = f.Get(at + i * unit, static_cast<std::size_t>(unit));
        if (v.empty()) return false;
      }
      out.push_back(unit == 1   ? U8(v, off)
                    : unit == 2 ? u16(v, off)
                    : unit == 4 ? u32(v, off)
                                : u64(v, off));
    }
    return true;
  };

  for (int directories = 0; !queue.empty(); ++directories) {
    if (directories >= kMaxTiffDirectories) return Damaged("too many directories", 0);
    const std::uint64_t ifd = queue.back();
    queue.pop_back();
    if (ifd == 0 || !seen.insert(ifd).second) continue;
    if (ifd < headerSize) return Damaged("directory inside the header", ifd);
    const ByteSpan countBytes = f.Get(ifd, countSize);
    if (countBytes.empty()) {
      beyond = true;
      continue;
    }
    const std::uint64_t count = big ? u64(countBytes, 0) : u16(countBytes, 0);
    if (count == 0 || count > kMaxTiffEntries) return Damaged("directory entry count", ifd);
    reach(ifd, countSize + count * entrySize + pointerSize);
    std::vector<std::uint64_t> stripOffsets, stripCounts, tileOffsets, tileCounts;
    std::uint64_t thumbOffset = 0, thumbLength = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = ifd + countSize + i * entrySize;
      const ByteSpan entry = f.Get(at, entrySize);
      if (entry.empty()) return Past(f);
      const auto tag = static_cast<std::uint16_t>(u16(entry, 0));
      const auto type = static_cast<std::uint16_t>(u16(entry, 2));
      const std::uint64_t n = big ? u64(entry, 4) : u32(entry, 4);
      if (type == 0 || type >= 19 || kTypeSizes[type] == 0) continue;  // unknown types are skipped
      if (n > (UINT64_MAX / 8)) return Damaged("entry value count", at);
      const std::uint64_t bytes = n * kTypeSizes[type];
      if (bytes > pointerSize) reach(pointer(entry, 4 + pointerSize), bytes);
      std::vector<std::uint64_t> list;
      switch (tag) {
        case 273:  // StripOffsets
          if (!values(type, n, entry, stripOffsets)) beyond = true;
          break;
        case 279:  // StripByteCounts
          if (!values(type, n, entry, stripCounts)) beyond = true;
          break;
        case 324:  // TileOffsets
          if (!values(type, n, entry, tileOffsets)) beyond = true;
          break;
        case 325:  // TileByteCounts
          if (!values(type, n, entry, tileCounts)) beyond = true;
          break;
        case 513:  // JPEGInterchangeFormat
          if (values(type, 1, entry, list)) thumbOffset = list[0];
          break;
        case 514:  // JPEGInterchangeFormatLength
          if (values(type, 1, entry, list)) thumbLength = list[0];
          break;
        case 330:    // SubIFDs
        case 34665:  // Exif
        case 34853:  // GPS
        case 40965:  // Interoperability
          if (values(type, std::min<std::uint64_t>(n, 256), entry, list))
            queue.insert(queue.end(), list.begin(), list.end());
          break;
        default:
          break;
      }
    }
    if (stripOffsets.size() != stripCounts.size() || tileOffsets.size() != tileCounts.size())
      return Damaged("offsets and byte counts differ in number", ifd);
    for (std::size_t i = 0; i < stripOffsets.size(); ++i) reach(stripOffsets[i], stripCounts[i]);
    for (std::size_t i = 0; i < tileOffsets.size(); ++i) reach(tileOffsets[i], tileCounts[i]);
    if (thumbOffset != 0) reach(thumbOffset, thumbLength);
    const ByteSpan next = f.Get(ifd + countSize + count * entrySize, pointerSize);
    if (next.empty()) return Past(f);
    queue.push_back(pointer(next, 0));
  }
  if (beyond) return Past(f);
  return Whole(end);
}

// RIFF (WebP, AVI, WAV): the size field of the RIFF chunk, its sub-chunks tiling it exactly;
// an AVI larger than 1 GiB continues in RIFF AVIX chunks right behind it.
FileEnd RiffEnd(FileBytes& f) {
  std::uint64_t pos = 0;
  for (int riff = 0; riff < kMaxRiffChunks; ++riff) {
    const ByteSpan h = f.Get(pos, 12);
    if (riff > 0 && (h.size() < 12 || !HasText(h, 0, "RIFF") || !HasText(h, 8, "AVIX")))
      return Whole(pos);
    if (h.size() < 12) return Past(f);
    if (!HasText(h, 0, "RIFF")) return Damaged("no RIFF header", pos);
    const std::uint64_t size = U32(h, 4);
    if (size < 4 || !IsFourCc(h.subspan(8))) return Damaged("RIFF size or form type", pos);
    const std::uint64_t end = pos + 8 + size;
    std::uint64_t at = pos + 12;
    int chunks = 0;
    while (at + 8 <= end) {
      if (++chunks > kMaxRiffChunks) return Damaged("too many chunks", at);
      const ByteSpan c = f.Get(at, 8);
      if (c.empty()) return Past(f);
      if (!IsFourCc(c)) return Damaged("chunk id is not four characters", at);
      const std::uint64_t length = U32(c, 4);
      at += 8 + length + (length & 1);
    }
    // A last chunk of odd length may end one byte before its pad; anything else must tile.
    if (at != end && at != end + 1) return Damaged("chunks do not fill the RIFF size", end);
    pos = end + (size & 1);
    if (pos > f.Limit()) return Past(f);
    const ByteSpan form = f.Get(8, 4);
    if (!HasText(form, 0, "AVI ")) return Whole(pos);
  }
  return Damaged("too many RIFF chunks", pos);
}

namespace {

// The size of the ISO box (ISO base media, JPEG 2000) whose 8 or 16 header bytes `h` start at
// `pos`: 32-bit, or 64-bit after a size of 1. Instead the file's end when the size is none a box
// can have, runs to the end of the medium, or passes the limit.
std::variant<std::uint64_t, FileEnd> IsoBoxSize(FileBytes& f, ByteSpan h, std::uint64_t pos) {
  std::uint64_t size = static_cast<std::uint64_t>(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3];
  if (size == 1) {
    if (h.size() < 16) return Past(f);
    size = *Be64(f, pos + 8);
    if (size < 16) return Damaged("box size", pos);
  } else if (size == 0) {
    return NotFound(f, "last box runs to the end of the medium");
  } else if (size < 8) {
    return Damaged("box size", pos);
  }
  if (size > f.Limit() - pos) return Past(f);
  return size;
}

}  // namespace

// ISO base media (MP4, MOV, 3GP, M4A, HEIC, AVIF): the top-level boxes, walked by their sizes
// while they are boxes such files hold; a movie needs its moov box, a picture its meta box.
FileEnd IsoMediaEnd(FileBytes& f) {
  static const std::set<std::string, std::less<>> kTopLevel = {
      "ftyp", "styp", "moov", "mdat", "free", "skip", "wide", "meta", "uuid", "pdin",
      "moof", "mfra", "sidx", "ssix", "prft", "emsg", "pnot", "udta", "junk"};
  std::uint64_t pos = 0;
  bool movie = false;
  bool picture = false;
  for (int box = 0; box < kMaxBoxes; ++box) {
    ByteSpan h = f.Get(pos, 16);
    if (h.empty()) h = f.Get(pos, 8);
    if (h.size() < 8) {
      if (box == 0 || f.ReadFailed()) return Past(f);
      break;  // fewer than 8 bytes left before the limit
    }
    const std::string type(reinterpret_cast<const char*>(h.data() + 4), 4);
    if (!kTopLevel.contains(type)) {
      if (box == 0) return Damaged("first box is not a known top-level box", pos);
      break;
    }
    if (type == "ftyp" && box > 0) break;  // the next file
    const auto boxSize = IsoBoxSize(f, h, pos);
    if (const FileEnd* end = std::get_if<FileEnd>(&boxSize)) return *end;
    const std::uint64_t size = std::get<std::uint64_t>(boxSize);
    if (type == "moov" || type == "moof") movie = true;
    if (type == "meta") picture = true;
    pos += size;
  }
  if (!movie && !picture) return Damaged("no moov or meta box", pos);
  return Whole(pos);
}

namespace {

// An EBML variable-length number: its value (marker bit removed for sizes, kept for IDs) and
// its length; unknown sizes (all value bits set) are reported as UINT64_MAX.
struct Vint {
  std::uint64_t value = 0;
  std::size_t length = 0;
};

std::optional<Vint> ReadVint(FileBytes& f, std::uint64_t at, bool id) {
  const auto first = Byte(f, at);
  if (!first || *first == 0) return std::nullopt;
  std::size_t length = 1;
  while (!(*first & (0x80 >> (length - 1)))) ++length;
  if (id && length > 4) return std::nullopt;
  const ByteSpan b = f.Get(at, length);
  if (b.size() < length) return std::nullopt;
  std::uint64_t value = id ? *first : (*first & (0xFF >> length));
  bool allOnes = value == (0xFFu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    value = value << 8 | b[i];
    allOnes = allOnes && b[i] == 0xFF;
  }
  if (!id && allOnes) value = UINT64_MAX;
  return Vint{value, length};
}

}  // namespace

// Matroska and WebM: the EBML header (with its document type), then the Segment, whose children
// must tile its size exactly.
FileEnd EbmlEnd(FileBytes& f) {
  static const std::set<std::uint64_t> kSegmentChildren = {
      0x114D9B74, 0x1549A966, 0x1654AE6B, 0x1F43B675, 0x1C53BB6B,
      0x1043A770, 0x1254C367, 0x1941A469, 0xEC,       0xBF};
  const auto element = [&](std::uint64_t at, std::uint64_t& id, std::uint64_t& dataStart,
                           std::uint64_t& size) -> bool {
    const auto i = ReadVint(f, at, true);
    if (!i) return false;
    const auto s = ReadVint(f, at + i->length, false);
    if (!s) return false;
    id = i->value;
    dataStart = at + i->length + s->length;
    size = s->value;
    return true;
  };
  std::uint64_t id = 0, start = 0, size = 0;
  if (!element(0, id, start, size)) return Past(f);
  if (id != 0x1A45DFA3) return Damaged("no EBML header", 0);
  if (size == UINT64_MAX || size > f.Limit() - start) return Past(f);
  const std::uint64_t headerEnd = start + size;
  if (!FindText(f, start, "matroska", headerEnd) && !FindText(f, start, "webm", headerEnd))
    return Damaged("document type is neither matroska nor webm", start);
  std::uint64_t pos = headerEnd;
  bool segment = false;
  int elements = 0;
  while (element(pos, id, start, size) && id == 0x18538067) {
    if (size == UINT64_MAX) return NotFound(f, "segment of unknown size");
    if (size > f.Limit() - start) return Past(f);
    const std::uint64_t end = start + size;
    std::uint64_t at = start;
    while (at < end) {
      if (++elements > kMaxEbmlElements) return Damaged("too many elements", at);
      std::uint64_t childId = 0, childStart = 0, childSize = 0;
      if (!element(at, childId, childStart, childSize)) return Damaged("unreadable element", at);
      if (!kSegmentChildren.contains(childId))
        return Damaged(
            Format("element %llX in the segment", static_cast<unsigned long long>(childId)), at);
      if (childSize == UINT64_MAX) return NotFound(f, "element of unknown size");
      if (childSize > end - std::min(end, childStart))
        return Damaged("element runs past its segment", at);
      at = childStart + childSize;
    }
    pos = end;
    segment = true;
  }
  if (!segment) return Damaged("no segment after the EBML header", pos);
  return Whole(pos);
}

namespace {

// The length of the MPEG audio frame whose header is `h`, or 0 when `h` is not a frame header.
std::uint64_t Mp3FrameLength(std::uint32_t h) {
  if ((h >> 21) != 0x7FF) return 0;
  const std::uint32_t version = (h >> 19) & 3;  // 0: 2.5, 2: 2, 3: 1
  const std::uint32_t layer = (h >> 17) & 3;    // 1: III, 2: II, 3: I
  const std::uint32_t bitrateIndex = (h >> 12) & 0xF;
  const std::uint32_t rateIndex = (h >> 10) & 3;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    return 0;
  static constexpr std::uint32_t kBitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const std::uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const std::uint64_t bitrate = kBitrates[mpeg1 ? 0 : 1][3 - layer][bitrateIndex] * 1000ull;
  const std::uint32_t padding = (h >> 9) & 1;
  if (layer == 3) return (12 * bitrate / rate + padding) * 4;
  if (layer == 1 && !mpeg1) return 72 * bitrate / rate + padding;
  return 144 * bitrate / rate + padding;
}

}  // namespace

// MP3: an optional ID3v2 tag, then MPEG audio frames of one version, layer and sample rate
// back to back, then an optional ID3v1 tag.
FileEnd Mp3End(FileBytes& f) {
  std::uint64_t pos = 0;
  if (TextAt(f, 0, "ID3")) {
    const ByteSpan h = f.Get(0, 10);
    if (h.size() < 10) return Past(f);
    std::uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
      if (h[i] & 0x80) return Damaged("ID3 tag size is not sync-safe", i);
      size = size << 7 | h[i];
    }
    pos = 10 + size + ((h[5] & 0x10) ? 10 : 0);
    const std::uint64_t padEnd = pos + kMaxMp3Padding;
    while (pos < padEnd) {
      const auto b = Byte(f, pos);
      if (!b) return Past(f);
      if (*b != 0) break;
      ++pos;
    }
  }
  std::uint32_t first = 0;
  std::uint64_t frames = 0;
  for (;;) {
    const auto h = Be32(f, pos);
    if (!h) {
      if (pos == f.Limit() && frames > 0) return Whole(pos);
      return Past(f);
    }
    const std::uint64_t length = Mp3FrameLength(*h);
    // Version, layer and sample rate stay the same through a stream.
    constexpr std::uint32_t kStreamBits = 0xFFFE0C00;
    if (length == 0 || (frames > 0 && (*h & kStreamBits) != (first & kStreamBits))) break;
    if (frames == 0) first = *h;
    if (length > f.Limit() - pos) return Past(f);
    pos += length;
    ++frames;
  }
  if (frames == 0) return Damaged("no MPEG audio frame", pos);
  if (TextAt(f, pos, "TAG")) pos += 128;
  if (pos > f.Limit()) return Past(f);
  return Whole(pos);
}

// PDF: the last %%EOF (with its line end) before the next PDF that starts at a sector or a long
// stretch without another %%EOF; the trailer before it must point back into the file.
FileEnd PdfEnd(FileBytes& f) {
  if (!TextAt(f, 0, "%PDF-")) return Damaged("no PDF header", 0);
  std::optional<std::uint64_t> last;
  std::uint64_t eof = 0;
  std::uint64_t pos = 5;
  for (;;) {
    const std::uint64_t until = last ? std::min(f.Limit(), *last + kPdfUpdateGap) : f.Limit();
    const auto hit = FindText(f, pos, "%%EOF", until);
    if (!hit) break;
    // A PDF starting at a sector boundary before the hit is the next file.
    bool other = false;
    for (std::uint64_t s = (pos + kSectorSize - 1) / kSectorSize * kSectorSize; s < *hit && !other;
         s += kSectorSize)
      other = TextAt(f, s, "%PDF-");
    if (other) break;
    std::uint64_t end = *hit + 5;
    if (TextAt(f, end, "\r\n"))
      end += 2;
    else if (TextAt(f, end, "\n") || TextAt(f, end, "\r"))
      end += 1;
    last = end;
    eof = *hit;
    pos = *hit + 5;
  }
  if (!last) return Past(f);
  // The trailer: "startxref", the offset of the cross-reference section, then %%EOF.
  const std::uint64_t from = eof > kPdfTrailerWindow ? eof - kPdfTrailerWindow : 0;
  std::optional<std::uint64_t> startxref;
  for (auto at = FindText(f, from, "startxref", eof); at;
       at = FindText(f, *at + 1, "startxref", eof))
    startxref = at;
  if (!startxref) return Damaged("no startxref before the last %%EOF", eof);
  const ByteSpan tail = f.Get(*startxref + 9, static_cast<std::size_t>(eof - *startxref - 9));
  std::uint64_t offset = 0;
  bool digits = false;
  for (std::uint8_t c : tail) {
    if (c >= '0' && c <= '9') {
      if (offset > (UINT64_MAX - 9) / 10) return Damaged("startxref offset", *startxref);
      offset = offset * 10 + (c - '0');
      digits = true;
    } else if (digits) {
      break;
    }
  }
  if (!digits || offset >= *startxref) return Damaged("startxref offset", *startxref);
  // A cross-reference table, or a cross-reference stream object ("N G obj").
  const ByteSpan at = f.Get(offset, 32);
  const std::string_view head(reinterpret_cast<const char*>(at.data()), at.size());
  if (!head.starts_with("xref") && head.find(" obj") == std::string_view::npos)
    return Damaged("startxref does not point at a cross-reference section", offset);
  return Whole(*last);
}

// ZIP (and Office, OpenDocument, EPUB, JAR): local entries walked by their sizes up to the
// central directory, whose entries must point back at local entries, and its end record. When
// an entry's sizes follow its data (a data descriptor), the end record is searched instead and
// must point back at a central directory that ends right where it starts.
FileEnd ZipEnd(FileBytes& f) {
  constexpr std::uint32_t kLocal = 0x04034B50, kCentral = 0x02014B50, kEnd = 0x06054B50;
  constexpr std::uint32_t kDescriptor = 0x08074B50, kEnd64 = 0x06064B50, kLocator64 = 0x07064B50;
  const auto le32 = [&](std::uint64_t at) -> std::optional<std::uint32_t> {
    const ByteSpan b = f.Get(at, 4);
    if (b.size() < 4) return std::nullopt;
    return U32(b, 0);
  };
  // Walks the central directory at `cd`; returns the file's end or a failure.
  const auto centralDirectory = [&](std::uint64_t cd, std::int64_t localEntries) -> FileEnd {
    std::uint64_t pos = cd;
    std::uint64_t count = 0;
    for (;;) {
      const auto sig = le32(pos);
      if (!sig) return Past(f);
      if (*sig != kCentral) break;
      const ByteSpan e = f.Get(pos, 46);
      if (e.size() < 46) return Past(f);
      if (++count > kMaxZipEntries) return Damaged("too many entries", pos);
      const std::uint64_t local = U32(e, 42);
      if (local != 0xFFFFFFFFu) {
        if (local >= cd) return Damaged("central entry points past its local entries", pos);
        const auto sig = le32(local);
        if (!sig || *sig != kLocal) return Damaged("central entry points at no local entry", pos);
      }
      pos += 46ull + U16(e, 28) + U16(e, 30) + U16(e, 32);
    }
    const std::uint64_t cdEnd = pos;
    auto sig = le32(pos);
    if (!sig) return Past(f);
    if (*sig == kEnd64) {
      const ByteSpan e = f.Get(pos, 12);
      if (e.size() < 12) return Past(f);
      pos += 12 + U64(e, 4);
      sig = le32(pos);
      if (!sig || *sig != kLocator64) return Damaged("ZIP64 end locator", pos);
      pos += 20;
      sig = le32(pos);
    }
    if (!sig) return Past(f);
    if (*sig != kEnd) return Damaged("no end of central directory after it", pos);
    const ByteSpan e = f.Get(pos, 22);
    if (e.size() < 22) return Past(f);
    const std::uint64_t entries = U16(e, 10);
    const std::uint64_t size = U32(e, 12);
    const std::uint64_t offset = U32(e, 16);
    if ((entries != 0xFFFF && entries != count) || (size != 0xFFFFFFFFu && size != cdEnd - cd) ||
        (offset != 0xFFFFFFFFu && offset != cd))
      return Damaged("end record disagrees with the central directory", pos);
    if (localEntries >= 0 && static_cast<std::uint64_t>(localEntries) != count)
      return Damaged("central directory and local entries differ in number", cd);
    const std::uint64_t end = pos + 22 + U16(e, 20);
    if (end > f.Limit()) return Past(f);
    return Whole(end);
  };

  std::uint64_t pos = 0;
  std::int64_t locals = 0;
  if (const auto sig = le32(0); sig && *sig == kDescriptor) pos = 4;  // spanned-archive marker
  for (;;) {
    const auto sig = le32(pos);
    if (!sig) return Past(f);
    if (*sig == kCentral) return centralDirectory(pos, locals);
    if (*sig != kLocal) return Damaged("neither a local entry nor the central directory", pos);
    const ByteSpan h = f.Get(pos, 30);
    if (h.size() < 30) return Past(f);
    if (++locals > kMaxZipEntries) return Damaged("too many entries", pos);
    const std::uint32_t flags = U16(h, 6);
    // Compression methods in use: stored, deflate, deflate64, bzip2, LZMA, zstd, xz, PPMd, AES.
    static constexpr std::uint16_t kMethods[] = {0, 8, 9, 12, 14, 93, 95, 98, 99};
    if ((U16(h, 4) & 0xFF) > kMaxZipVersion ||
        std::find(std::begin(kMethods), std::end(kMethods), U16(h, 8)) == std::end(kMethods))
      return Damaged("local entry with an unknown version or compression method", pos);
    std::uint64_t compressed = U32(h, 18);
    const std::uint64_t nameLength = U16(h, 26);
    const std::uint64_t extraLength = U16(h, 28);
    const std::uint64_t data = pos + 30 + nameLength + extraLength;
    // Names hold no control characters; what of the name lies below the limit is looked at.
    const ByteSpan available = f.GetSome(pos + 30);
    const ByteSpan name = available.first(
        std::min<std::size_t>(available.size(), static_cast<std::size_t>(nameLength)));
    if (std::any_of(name.begin(), name.end(), [](std::uint8_t c) { return c < 0x20; }))
      return Damaged("local entry name with control characters", pos);
    if (compressed == 0xFFFFFFFFu) {
      // ZIP64: the sizes stand in the extra field 0x0001 (uncompressed first, then compressed).
      const ByteSpan extra = f.Get(pos + 30 + nameLength, static_cast<std::size_t>(extraLength));
      bool found = false;
      for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::size_t length = U16(extra, at + 2);
        if (U16(extra, at) == 0x0001 && length >= 16) {
          compressed = U64(extra, at + 12);
          found = true;
          break;
        }
        at += 4 + length;
      }
      if (!found) return Damaged("ZIP64 sizes missing", pos);
    }
    if ((flags & 8) && compressed == 0) {
      // Sizes follow the data: find the end record that points back at its central directory.
      for (auto end = FindText(f, data, "PK\x05\x06"); end;
           end = FindText(f, *end + 1, "PK\x05\x06")) {
        const ByteSpan e = f.Get(*end, 22);
        if (e.size() < 22) break;
        const std::uint64_t size = U32(e, 12);
        const std::uint64_t offset = U32(e, 16);
        if (offset + size == *end && offset < *end) {
          const auto sigAt = le32(offset);
          if (sigAt && *sigAt == kCentral) return centralDirectory(offset, -1);
        }
      }
      return Past(f);
    }
    pos = data + compressed;
    if (flags & 8) {
      const auto next = le32(pos);
      if (!next) return Past(f);
      pos += *next == kDescriptor ? 16 : 12;
    }
    if (pos > f.Limit()) return Past(f);
  }
}

// SQLite: the header's page size times its page count, when the count is valid (the
// version-valid-for number equals the change counter).
FileEnd SqliteEnd(FileBytes& f) {
  const ByteSpan h = f.Get(0, 101);
  if (h.size() < 101) return Past(f);
  if (!HasText(h, 0, std::string_view("SQLite format 3\0", 16)))
    return Damaged("no SQLite header", 0);
  std::uint64_t pageSize = static_cast<std::uint64_t>(h[16]) << 8 | h[17];
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
    return Damaged("page size", 16);
  if (h[18] < 1 || h[18] > 2 || h[19] < 1 || h[19] > 2) return Damaged("file format version", 18);
  if (h[21] != 64 || h[22] != 32 || h[23] != 32) return Damaged("payload fractions", 21);
  if (h[100] != 0x0D && h[100] != 0x05) return Damaged("first page is not a table b-tree", 100);
  const auto be = [&](std::size_t at) {
    return static_cast<std::uint64_t>(h[at]) << 24 | h[at + 1] << 16 | h[at + 2] << 8 | h[at + 3];
  };
  const std::uint64_t pages = be(28);
  if (pages == 0 || be(24) != be(92)) return NotFound(f, "page count not valid in the header");
  const std::uint64_t length = pages * pageSize;
  if (length > f.Limit()) return Past(f);
  return Whole(length);
}

// Photoshop: the header, three sections each led by its length (the layer section's length is 8
// bytes in PSB), then the merged image: raw rows, or RLE rows whose byte counts lead the data.
// ZIP-compressed image data carries no length, so its end cannot be told.
FileEnd PsdEnd(FileBytes& f) {
  const ByteSpan h = f.Get(0, 26);
  if (h.size() < 26) return Past(f);
  if (!HasText(h, 0, "8BPS")) return Damaged("no PSD header", 0);
  const std::uint16_t version = static_cast<std::uint16_t>(h[4] << 8 | h[5]);
  if (version != 1 && version != 2) return Damaged("version", 4);
  const bool big = version == 2;
  const auto be32 = [&](std::size_t at) {
    return static_cast<std::uint64_t>(h[at]) << 24 | h[at + 1] << 16 | h[at + 2] << 8 | h[at + 3];
  };
  const std::uint64_t channels = static_cast<std::uint64_t>(h[12]) << 8 | h[13];
  const std::uint64_t height = be32(14);
  const std::uint64_t width = be32(18);
  const std::uint64_t depth = static_cast<std::uint64_t>(h[22]) << 8 | h[23];
  if (channels < 1 || channels > kMaxPsdChannels) return Damaged("channel count", 12);
  if (height < 1 || width < 1 || height > kMaxPsdSide || width > kMaxPsdSide)
    return Damaged("image size", 14);
  if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return Damaged("bit depth", 22);

  std::uint64_t pos = 26;
  for (int section = 0; section < 3; ++section) {
    std::optional<std::uint64_t> length;
    if (section == 2 && big)
      length = Be64(f, pos);
    else
      length = Be32(f, pos);
    if (!length) return Past(f);
    pos += (section == 2 && big ? 8 : 4) + *length;
    if (pos > f.Limit()) return Past(f);
  }
  const auto compression = Be16(f, pos);
  if (!compression) return Past(f);
  pos += 2;
  const std::uint64_t rows = channels * height;
  if (*compression == 0) {
    pos += rows * ((width * depth + 7) / 8);
  } else if (*compression == 1) {
    const std::size_t countBytes = big ? 4 : 2;
    std::uint64_t data = 0;
    for (std::uint64_t row = 0; row < rows; ++row) {
      const std::uint64_t at = pos + row * countBytes;
      const std::optional<std::uint32_t> count =
          big ? Be32(f, at)
              : Be16(f, at).transform([](std::uint16_t v) -> std::uint32_t { return v; });
      if (!count) return Past(f);
      data += *count;
    }
    pos += rows * countBytes + data;
  } else if (*compression == 2 || *compression == 3) {
    return NotFound(f, "ZIP-compressed image data has no length");
  } else {
    return Damaged("compression method", pos - 2);
  }
  if (pos > f.Limit()) return Past(f);
  return Whole(pos);
}

// IVF: a 32-byte header whose frame count says how many frames follow, each led by its size and
// timestamp; timestamps never go back.
FileEnd IvfEnd(FileBytes& f) {
  const ByteSpan h = f.Get(0, 32);
  if (h.size() < 32) return Past(f);
  if (!HasText(h, 0, "DKIF")) return Damaged("no IVF header", 0);
  if (U16(h, 4) != 0 || U16(h, 6) != 32) return Damaged("version or header length", 4);
  const std::uint64_t frames = U32(h, 24);
  if (frames == 0) return NotFound(f, "the header gives no frame count");
  if (frames > kMaxIvfFrames) return Damaged("frame count", 24);
  std::uint64_t pos = 32;
  std::uint64_t last = 0;
  for (std::uint64_t frame = 0; frame < frames; ++frame) {
    const ByteSpan fh = f.Get(pos, 12);
    if (fh.size() < 12) return Past(f);
    const std::uint64_t size = U32(fh, 0);
    const std::uint64_t time = U64(fh, 4);
    if (size == 0) return Damaged("empty frame", pos);
    if (frame > 0 && time < last) return Damaged("timestamp goes back", pos + 4);
    last = time;
    pos += 12 + size;
    if (pos > f.Limit()) return Past(f);
  }
  return Whole(pos);
}

// ASF (WMA, WMV): the top-level objects, each led by its GUID and 64-bit size: the header object,
// the data object, then any index objects. The file ends where no such object follows.
FileEnd AsfEnd(FileBytes& f) {
  using Guid = std::array<std::uint8_t, 16>;
  static constexpr Guid kHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static constexpr Guid kData = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static constexpr std::array<Guid, 4> kIndexes = {{
      {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49,
       0xCB},  // simple index
      {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49,
       0xBE},  // index
      {0xF8, 0x03, 0xB1, 0xFE, 0xAD, 0x12, 0x64, 0x4C, 0x84, 0x0F, 0x2A, 0x1D, 0x2F, 0x7A, 0xD4,
       0x8C},  // media object index
      {0xD0, 0x3F, 0xB7, 0x3C, 0x4A, 0x0C, 0x03, 0x48, 0x95, 0x3D, 0xED, 0xF7, 0xB6, 0x22, 0x8F,
       0x65},  // timecode index
  }};
  const auto is = [](ByteSpan b, const Guid& guid) {
    return std::equal(guid.begin(), guid.end(), b.begin());
  };
  std::uint64_t pos = 0;
  for (int object = 0; object < kMaxAsfObjects; ++object) {
    const ByteSpan o = f.Get(pos, 24);
    if (object >= 2) {
      if (o.size() < 24 ||
          std::none_of(kIndexes.begin(), kIndexes.end(), [&](const Guid& g) { return is(o, g); }))
        return Whole(pos);
    } else {
      if (o.size() < 24) return Past(f);
      if (!is(o, object == 0 ? kHeader : kData))
        return Damaged(object == 0 ? "no ASF header object" : "no data object after the header",
                       pos);
    }
    const std::uint64_t size = U64(o, 16);
    if (object == 1 && size == 0) return NotFound(f, "the data object's size is not known");
    if (size < 24) return Damaged("object size", pos + 16);
    if (size > f.Limit() - pos) return Past(f);
    pos += size;
  }
  return Damaged("too many objects", pos);
}

// Ogg: pages, each led by "OggS" and sized by its segment table. Every logical stream begins with
// a page marked first and ends with one marked last; the file ends after the page that ends the
// last open stream.
FileEnd OggEnd(FileBytes& f) {
  std::vector<std::uint32_t> open;
  std::uint64_t pos = 0;
  for (int page = 0; page < kMaxOggPages; ++page) {
    const ByteSpan h = f.Get(pos, 27);
    if (h.size() < 27) return Past(f);
    if (!HasText(h, 0, "OggS") || h[4] != 0) return Damaged("no Ogg page", pos);
    const std::uint8_t flags = h[5];
    if (flags & ~0x07) return Damaged("page flags", pos + 5);
    const std::uint32_t serial = U32(h, 14);
    const bool known = std::find(open.begin(), open.end(), serial) != open.end();
    if (flags & 0x02) {
      if (known) return Damaged("stream begins twice", pos);
      if (open.size() >= kMaxOggStreams) return Damaged("too many streams", pos);
      open.push_back(serial);
    } else if (!known) {
      return Damaged("page of a stream that never began", pos);
    }
    const ByteSpan table = f.Get(pos + 27, h[26]);
    if (table.size() < h[26]) return Past(f);
    std::uint64_t body = 0;
    for (std::uint8_t segment : table) body += segment;
    pos += 27 + h[26] + body;
    if (pos > f.Limit()) return Past(f);
    if (flags & 0x04) {
      std::erase(open, serial);
      // A chained file goes on with the first page of its next stream.
      const ByteSpan next = f.Get(pos, 6);
      if (open.empty() &&
          !(next.size() == 6 && HasText(next, 0, "OggS") && next[4] == 0 && (next[5] & 0x02)))
        return Whole(pos);
    }
  }
  return Damaged("too many pages", pos);
}

// FLV: the header, then tags (audio, video, script data) each followed by its own size; the file
// ends where no tag follows.
FileEnd FlvEnd(FileBytes& f) {
  const ByteSpan h = f.Get(0, 9);
  if (h.size() < 9) return Past(f);
  if (!HasText(h, 0, "FLV") || h[3] != 1) return Damaged("no FLV header", 0);
  const std::uint64_t headerSize =
      static_cast<std::uint64_t>(h[5]) << 24 | h[6] << 16 | h[7] << 8 | h[8];
  if (headerSize < 9) return Damaged("header size", 5);
  std::uint64_t pos = headerSize + 4;  // the first "previous tag size" is 0
  for (int tag = 0; tag < kMaxFlvTags; ++tag) {
    const ByteSpan t = f.Get(pos, 11);
    const bool isTag = t.size() == 11 && (t[0] == 8 || t[0] == 9 || t[0] == 18) && t[8] == 0 &&
                       t[9] == 0 && t[10] == 0;
    if (!isTag) {
      if (tag == 0) return t.size() < 11 ? Past(f) : Damaged("no tag after the header", pos);
      return Whole(pos);
    }
    const std::uint64_t size = static_cast<std::uint64_t>(t[1]) << 16 | t[2] << 8 | t[3];
    const auto previous = Be32(f, pos + 11 + size);
    if (!previous) return Past(f);
    if (*previous != 11 + size) return Damaged("tag size", pos + 11 + size);
    pos += 11 + size + 4;
  }
  return Damaged("too many tags", pos);
}

// AIFF: one big-endian FORM chunk whose chunks fill it.
FileEnd IffEnd(FileBytes& f) {
  const ByteSpan h = f.Get(0, 12);
  if (h.size() < 12) return Past(f);
  if (!HasText(h, 0, "FORM") || !IsFourCc(h.subspan(8))) return Damaged("no FORM header", 0);
  const auto size = Be32(f, 4);
  if (*size < 4) return Damaged("FORM size", 4);
  const std::uint64_t end = 8 + static_cast<std::uint64_t>(*size);
  std::uint64_t at = 12;
  for (int chunk = 0; at + 8 <= end; ++chunk) {
    if (chunk >= kMaxIffChunks) return Damaged("too many chunks", at);
    const ByteSpan c = f.Get(at, 8);
    if (c.empty()) return Past(f);
    if (!IsFourCc(c)) return Damaged("chunk id is not four characters", at);
    const std::uint64_t length = *Be32(f, at + 4);
    at += 8 + length + (length & 1);
  }
  if (at != end && at != end + 1) return Damaged("chunks do not fill the FORM size", end);
  const std::uint64_t length = end + (*size & 1);
  if (length > f.Limit()) return Past(f);
  return Whole(length);
}

// MIDI: the header chunk gives the number of tracks; the file ends after the last track chunk
// (chunks of other kinds between them are skipped).
FileEnd MidiEnd(FileBytes& f) {
  const ByteSpan h = f.Get(0, 14);
  if (h.size() < 14) return Past(f);
  if (!HasText(h, 0, "MThd")) return Damaged("no MIDI header", 0);
  const std::uint64_t headerLength = *Be32(f, 4);
  if (headerLength < 6) return Damaged("header length", 4);
  const std::uint64_t format = *Be16(f, 8);
  const std::uint64_t tracks = *Be16(f, 10);
  if (format > 2 || tracks == 0 || (format == 0 && tracks != 1))
    return Damaged("format or track count", 8);
  std::uint64_t pos = 8 + headerLength;
  for (std::uint64_t found = 0; found < tracks;) {
    const ByteSpan c = f.Get(pos, 8);
    if (c.size() < 8) return Past(f);
    if (!IsFourCc(c)) return Damaged("chunk id is not four characters", pos);
    if (HasText(c, 0, "MTrk")) ++found;
    pos += 8 + *Be32(f, pos + 4);
    if (pos > f.Limit()) return Past(f);
  }
  return Whole(pos);
}

// tar: 512-byte member headers, each with a valid checksum, followed by the member's data in
// whole blocks; two zero blocks end the archive, and the zeros that fill its last record too.
FileEnd TarEnd(FileBytes& f) {
  const auto octal = [](ByteSpan field) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    bool digits = false;
    for (std::uint8_t c : field) {
      if (c == 0 || c == ' ') {
        if (digits) break;
        continue;
      }
      if (c < '0' || c > '7' || value > (UINT64_MAX >> 3)) return std::nullopt;
      value = value << 3 | static_cast<std::uint64_t>(c - '0');
      digits = true;
    }
    if (!digits) return std::nullopt;
    return value;
  };
  const auto zero = [](ByteSpan b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c == 0; });
  };
  std::uint64_t pos = 0;
  for (int member = 0; member < kMaxTarMembers; ++member) {
    const ByteSpan h = f.Get(pos, 512);
    if (h.size() < 512) return Past(f);
    if (zero(h)) {
      if (member == 0) return Damaged("no tar header", 0);
      const ByteSpan second = f.Get(pos + 512, 512);
      if (second.size() < 512) return Past(f);
      if (!zero(second)) return Damaged("one zero block where two end the archive", pos);
      std::uint64_t end = pos + 1024;
      const std::uint64_t record = (end + kTarRecord - 1) / kTarRecord * kTarRecord;
      const ByteSpan fill = f.Get(end, static_cast<std::size_t>(record - end));
      if (fill.size() == record - end && zero(fill)) end = record;
      return Whole(end);
    }
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    const auto stored = octal(h.subspan(148, 8));
    if (!stored || *stored != sum) return Damaged("header checksum", pos + 148);
    if (h[124] & 0x80) return NotFound(f, "member size in base-256");
    const auto size = octal(h.subspan(124, 12));
    if (!size) return Damaged("member size", pos + 124);
    if (*size > f.Limit()) return Past(f);
    pos += 512 + (*size + 511) / 512 * 512;
    if (pos > f.Limit()) return Past(f);
  }
  return Damaged("too many members", pos);
}

// JPEG 2000: the signature box, then boxes each led by its 32-bit size (1: a 64-bit size
// follows; 0: it runs to the end of the medium) and type. The file ends after the last box once
// the contiguous codestream box was met, where no known box type follows.
FileEnd Jp2End(FileBytes& f) {
  static constexpr std::array<std::uint8_t, 12> kSignature = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                                              0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  static const std::set<std::string, std::less<>> kBoxes = {
      "ftyp", "jp2h", "jp2c", "jp2i", "xml ", "uuid", "uinf", "rreq", "ftbl", "asoc",
      "nlst", "cref", "jpch", "jplh", "free", "res ", "dtbl", "cgrp", "roid", "mdat"};
  const ByteSpan sig = f.Get(0, kSignature.size());
  if (sig.size() < kSignature.size()) return Past(f);
  if (!std::equal(kSignature.begin(), kSignature.end(), sig.begin()))
    return Damaged("no JPEG 2000 signature box", 0);
  std::uint64_t pos = kSignature.size();
  bool codestream = false;
  for (int box = 0; box < kMaxBoxes; ++box) {
    ByteSpan h = f.Get(pos, 16);
    if (h.empty()) h = f.Get(pos, 8);
    if (h.size() < 8) {
      if (!codestream || f.ReadFailed()) return Past(f);
      break;
    }
    const std::string type(reinterpret_cast<const char*>(h.data() + 4), 4);
    if (!kBoxes.contains(type)) {
      if (!codestream) return Damaged("unknown box before the codestream", pos);
      break;
    }
    if (box == 0 && type != "ftyp") return Damaged("no file type box", pos);
    const auto boxSize = IsoBoxSize(f, h, pos);
    if (const FileEnd* end = std::get_if<FileEnd>(&boxSize)) return *end;
    const std::uint64_t size = std::get<std::uint64_t>(boxSize);
    if (type == "jp2c") codestream = true;
    pos += size;
  }
  if (!codestream) return Damaged("no codestream box", pos);
  return Whole(pos);
}

// Creative Voice: a 26-byte header whose check word is the version's complement plus 0x1234,
// then blocks of a type byte and a 24-bit little-endian length, up to the terminator block 0.
FileEnd VocEnd(FileBytes& f) {
  const ByteSpan h = f.Get(0, 26);
  if (h.size() < 26) return Past(f);
  if (!HasText(h, 0, "Creative Voice File\x1A")) return Damaged("no Creative Voice header", 0);
  const std::uint16_t version = U16(h, 22);
  if (U16(h, 24) != static_cast<std::uint16_t>(~version + 0x1234)) return Damaged("check word", 24);
  std::uint64_t pos = U16(h, 20);
  if (pos < 26) return Damaged("header size", 20);
  for (int block = 0; block < kMaxVocBlocks; ++block) {
    const ByteSpan b = f.Get(pos, 4);
    if (b.empty()) return Past(f);
    if (b[0] == 0) return Whole(pos + 1);
    if (b[0] > 9) return Damaged("block type", pos);
    if (b.size() < 4) return Past(f);
    pos += 4 + (static_cast<std::uint64_t>(b[1]) | b[2] << 8 | b[3] << 16);
    if (pos > f.Limit()) return Past(f);
  }
  return Damaged("too many blocks", pos);
}

// MPEG-1/2 program stream: pack headers (00 00 01 BA), system headers and PES packets (each with
// a 16-bit length) up to the program end code 00 00 01 B9, which ends the file. Muxers that
// write packs of one fixed size (DVD, VCD, most encoders) may leave the end code out: such a
// stream ends where the packets stop exactly at the end of a pack of that size.
FileEnd MpegPsEnd(FileBytes& f) {
  std::uint64_t pos = 0;
  std::uint64_t lastPack = 0, packSize = 0;
  bool fixedPacks = true;
  for (int packet = 0; packet < kMaxMpegPackets; ++packet) {
    const ByteSpan h = f.Get(pos, 14);
    if (h.size() < 6) return Past(f);
    if (h[0] != 0 || h[1] != 0 || h[2] != 1) {
      if (packet == 0) return Damaged("no start code", pos);
      if (fixedPacks && packSize != 0 && pos - lastPack == packSize) return Whole(pos);
      return NotFound(f, "the stream stops before its end code");
    }
    const std::uint8_t code = h[3];
    if (packet == 0 && code != 0xBA) return Damaged("no pack header first", pos);
    if (code == 0xB9) return Whole(pos + 4);
    if (code == 0xBA) {
      if (pos != 0) {
        if (packSize == 0) packSize = pos - lastPack;
        fixedPacks = fixedPacks && pos - lastPack == packSize;
      }
      lastPack = pos;
      if ((h[4] >> 6) == 1) {  // MPEG-2: 14 bytes and up to 7 stuffing bytes
        if (h.size() < 14) return Past(f);
        pos += 14 + (h[13] & 7);
      } else if ((h[4] >> 4) == 2) {  // MPEG-1
        pos += 12;
      } else {
        return Damaged("pack header", pos);
      }
    } else if (code >= 0xBB) {
      pos += 6 + (static_cast<std::uint64_t>(h[4]) << 8 | h[5]);
    } else {
      return Damaged("start code", pos);
    }
  }
  return Damaged("too many packets", pos);
}

namespace {

// A text file that begins with `begin` and ends with a line holding `end`; several such blocks
// may follow one another. Every byte up to the end must be text.
FileEnd MarkedTextEnd(FileBytes& f, std::string_view begin, std::string_view end) {
  if (!TextAt(f, 0, begin)) return Damaged("no " + std::string(begin) + " line", 0);
  std::uint64_t pos = begin.size();
  for (;;) {
    // The run of text from pos on: the end line must lie inside it.
    std::uint64_t run = pos;
    ByteCursor cursor(f, pos);
    std::optional<std::uint64_t> hit;
    for (;;) {
      const auto c = cursor.Next();
      if (!c || !IsTextByte(*c)) break;
      ++run;
    }
    hit = FindText(f, pos, end, run);
    if (!hit) {
      if (run < f.Limit() && !f.ReadFailed()) return Damaged("a byte that is not text", run);
      return Past(f);
    }
    // The rest of the end line, then its line end.
    pos = *hit + end.size();
    const ByteSpan rest = f.Get(
        pos, static_cast<std::size_t>(std::min<std::uint64_t>(run - pos, FileBytes::kMaxGet)));
    const auto eol = std::find_if(rest.begin(), rest.end(),
                                  [](std::uint8_t b) { return b == '\r' || b == '\n'; });
    if (eol == rest.end() && run == f.Limit()) return Past(f);
    pos = PastLineEnd(f, pos + static_cast<std::uint64_t>(eol - rest.begin()));
    if (!TextAt(f, pos, begin)) return Whole(pos);
    pos += begin.size();
  }
}

}  // namespace

// XML: a prolog (declaration, comments, processing instructions, document type), then one root
// element, whose end tag (with the line end behind it) ends the file. Tags are followed with
// their quoted attribute values, comments, CDATA sections and the document type's internal subset.
FileEnd XmlEnd(FileBytes& f) {
  constexpr int kMaxXmlDepth = 1 << 16;
  std::uint64_t start = 0;
  if (TextAt(f, 0, "\xEF\xBB\xBF")) start = 3;
  if (!TextAt(f, start, "<?xml")) return Damaged("no XML declaration", 0);
  ByteCursor c(f, start);
  // Reads on up to and past `terminator`; false when a byte is not text or the bytes run out.
  bool bad = false;
  const auto skipPast = [&](std::string_view terminator) {
    std::size_t matched = 0;
    while (const auto b = c.Next()) {
      if (!IsTextByte(*b)) {
        bad = true;
        return false;
      }
      if (*b == static_cast<std::uint8_t>(terminator[matched]))
        ++matched;
      else
        matched = *b == static_cast<std::uint8_t>(terminator[0]) ? 1 : 0;
      if (matched == terminator.size()) return true;
    }
    return false;
  };
  // Reads on past the '>' that closes a tag, outside quoted values; returns the byte before it.
  const auto skipTag = [&]() -> std::optional<std::uint8_t> {
    std::uint8_t quote = 0, previous = 0;
    while (const auto b = c.Next()) {
      if (!IsTextByte(*b)) {
        bad = true;
        return std::nullopt;
      }
      if (quote) {
        if (*b == quote) quote = 0;
      } else if (*b == '"' || *b == '\'') {
        quote = *b;
      } else if (*b == '>') {
        return previous;
      }
      previous = *b;
    }
    return std::nullopt;
  };
  const auto fail = [&]() {
    return bad ? Damaged("a byte that is not text", c.Pos() - 1) : Past(f);
  };
  int depth = 0;
  bool root = false;
  for (;;) {
    const auto b = c.Next();
    if (!b) return Past(f);
    if (!IsTextByte(*b)) return Damaged("a byte that is not text", c.Pos() - 1);
    if (*b != '<') {
      if (depth == 0 && *b != ' ' && *b != '\t' && *b != '\r' && *b != '\n')
        return Damaged("text outside the root element", c.Pos() - 1);
      continue;
    }
    const std::uint64_t tag = c.Pos() - 1;
    const auto kind = c.Next();
    if (!kind) return Past(f);
    if (*kind == '?') {
      if (!skipPast("?>")) return fail();
    } else if (*kind == '!') {
      c.Seek(tag + 2);
      if (TextAt(f, tag, "<!--")) {
        c.Seek(tag + 4);
        if (!skipPast("-->")) return fail();
      } else if (TextAt(f, tag, "<![CDATA[")) {
        if (depth == 0) return Damaged("CDATA outside the root element", tag);
        c.Seek(tag + 9);
        if (!skipPast("]]>")) return fail();
      } else {
        if (root || !TextAt(f, tag, "<!DOCTYPE")) return Damaged("markup declaration", tag);
        // The internal subset in brackets holds declarations with '>' of their own.
        c.Seek(tag + 9);
        std::uint8_t quote = 0;
        int brackets = 0;
        for (;;) {
          const auto d = c.Next();
          if (!d) return Past(f);
          if (!IsTextByte(*d)) return Damaged("a byte that is not text", c.Pos() - 1);
          if (quote) {
            if (*d == quote) quote = 0;
          } else if (*d == '"' || *d == '\'') {
            quote = *d;
          } else if (*d == '[') {
            ++brackets;
          } else if (*d == ']') {
            --brackets;
          } else if (*d == '>' && brackets <= 0) {
            break;
          }
        }
      }
    } else if (*kind == '/') {
      if (!skipTag()) return fail();
      if (--depth < 0) return Damaged("end tag without its start tag", tag);
      if (depth == 0) return Whole(PastLineEnd(f, c.Pos()));
    } else {
      if (depth == 0 && root) return Damaged("a second root element", tag);
      const auto last = skipTag();
      if (!last) return fail();
      root = true;
      if (*last == '/') {
        if (depth == 0) return Whole(PastLineEnd(f, c.Pos()));
      } else if (++depth > kMaxXmlDepth) {
        return Damaged("elements nested too deep", tag);
      }
    }
  }
}

// RTF: one group in braces; backslashes escape braces and start control words.
FileEnd RtfEnd(FileBytes& f) {
  constexpr int kMaxRtfDepth = 1 << 16;
  if (!TextAt(f, 0, "{\\rtf")) return Damaged("no RTF header", 0);
  ByteCursor c(f, 0);
  int depth = 0;
  while (const auto b = c.Next()) {
    if (!IsTextByte(*b)) return Damaged("a byte that is not text", c.Pos() - 1);
    if (*b == '\\') {
      if (!c.Next()) break;
    } else if (*b == '{') {
      if (++depth > kMaxRtfDepth) return Damaged("groups nested too deep", c.Pos() - 1);
    } else if (*b == '}') {
      if (--depth == 0) return Whole(PastLineEnd(f, c.Pos()));
    }
  }
  return Past(f);
}

FileEnd PemEnd(FileBytes& f) {
  return MarkedTextEnd(f, "-----BEGIN ", "-----END ");
}

FileEnd ICalendarEnd(FileBytes& f) {
  return MarkedTextEnd(f, "BEGIN:VCALENDAR", "END:VCALENDAR");
}

FileEnd VCardEnd(FileBytes& f) {
  return MarkedTextEnd(f, "BEGIN:VCARD", "END:VCARD");
}

// bzip2: "BZh" and the block size, then blocks, each led by the 48-bit block magic and its CRC,
// up to the end-of-stream magic and the stream CRC, which combines the block CRCs; none of these
// lie on byte boundaries. The stream ends at the byte that holds its last bit. Several streams
// may follow one another (parallel compressors write them so).
FileEnd Bzip2End(FileBytes& f) {
  constexpr std::uint64_t kBlockMagic = 0x314159265359, kEndMagic = 0x177245385090;
  constexpr std::uint64_t kMask = (1ull << 48) - 1;
  // The byte before the last byte of a magic, at each of the eight bit alignments: a magic can
  // end in a byte only when this one stands before it.
  static const std::array<bool, 256> kSecondLast = [] {
    std::array<bool, 256> table{};
    for (std::uint64_t magic : {kBlockMagic, kEndMagic})
      for (int shift = 0; shift < 8; ++shift) table[((magic << shift) >> 8) & 0xFF] = true;
    return table;
  }();
  // `count` (at most 56) bits from bit position `bit` on.
  const auto bitsAt = [&](std::uint64_t bit, int count) -> std::optional<std::uint64_t> {
    const std::size_t bytes = static_cast<std::size_t>(bit % 8 + count + 7) / 8;
    const ByteSpan b = f.Get(bit / 8, bytes);
    if (b.size() < bytes) return std::nullopt;
    std::uint64_t v = 0;
    for (std::uint8_t byte : b) v = v << 8 | byte;
    return (v >> (bytes * 8 - bit % 8 - count)) & ((1ull << count) - 1);
  };
  std::uint64_t pos = 0;
  for (int stream = 0;; ++stream) {
    const ByteSpan h = f.Get(pos, 4);
    const bool header = h.size() == 4 && HasText(h, 0, "BZh") && h[3] >= '1' && h[3] <= '9';
    if (stream > 0 && !header) return Whole(pos);
    if (h.size() < 4) return Past(f);
    if (!header) return Damaged("no bzip2 header", pos);
    // A block of 100k to 900k bytes never grows much when compressed.
    const std::uint64_t maxBlockBits = ((h[3] - '0') * 100000ull * 5 / 4 + 1024) * 8;
    std::uint64_t bit = (pos + 4) * 8;  // where the next magic must stand
    std::uint32_t combined = 0;
    bool first = true;
    for (;;) {
      std::uint64_t magicBit = 0, magic = 0;
      if (first) {
        const auto m = bitsAt(bit, 48);
        if (!m) return Past(f);
        if (*m != kBlockMagic && *m != kEndMagic) return Damaged("no block after the header", pos);
        magicBit = bit;
        magic = *m;
        first = false;
      } else {
        // Searched bit by bit from the block's data on.
        ByteCursor c(f, bit / 8);
        std::uint64_t window = 0;
        int have = 0;
        bool found = false;
        while (!found) {
          const auto b = c.Next();
          if (!b) return Past(f);
          window = window << 8 | *b;
          have += 8;
          if (have < 56 || !kSecondLast[(window >> 8) & 0xFF]) {
            if ((c.Pos() * 8) - bit > maxBlockBits)
              return Damaged("block longer than its size", bit / 8);
            continue;
          }
          for (int shift = 7; shift >= 0; --shift) {
            const std::uint64_t value = (window >> shift) & kMask;
            const std::uint64_t at = c.Pos() * 8 - static_cast<std::uint64_t>(shift) - 48;
            if ((value == kBlockMagic || value == kEndMagic) && at >= bit) {
              magicBit = at;
              magic = value;
              found = true;
              break;
            }
          }
          if (!found && c.Pos() * 8 - bit > maxBlockBits)
            return Damaged("block longer than its size", bit / 8);
        }
      }
      const auto crc = bitsAt(magicBit + 48, 32);
      if (!crc) return Past(f);
      if (magic == kEndMagic) {
        if (*crc != combined) return Damaged("stream CRC", magicBit / 8);
        pos = (magicBit + 80 + 7) / 8;
        break;
      }
      combined = (combined << 1 | combined >> 31) ^ static_cast<std::uint32_t>(*crc);
      bit = magicBit + 80;
    }
  }
}

// Zstandard: frames (magic, frame header, blocks up to the one marked last, optional checksum)
// and skippable frames, one after another.
FileEnd ZstdEnd(FileBytes& f) {
  constexpr std::uint32_t kFrame = 0xFD2FB528;
  constexpr std::uint64_t kMaxBlock = 128 * 1024;
  constexpr int kMaxZstdBlocks = 1 << 24;
  std::uint64_t pos = 0;
  for (int frame = 0;; ++frame) {
    const ByteSpan m = f.Get(pos, 8);
    const std::uint32_t magic = m.size() >= 4 ? U32(m, 0) : 0;
    const bool skippable = (magic & 0xFFFFFFF0u) == 0x184D2A50u;
    if (magic != kFrame && !skippable) {
      if (frame > 0 && (m.size() >= 4 || !f.ReadFailed())) return Whole(pos);
      if (m.size() < 4) return Past(f);
      return Damaged("no Zstandard frame", pos);
    }
    if (skippable) {
      if (m.size() < 8) return Past(f);
      pos += 8 + static_cast<std::uint64_t>(U32(m, 4));
      if (pos > f.Limit()) return Past(f);
      continue;
    }
    const auto descriptor = Byte(f, pos + 4);
    if (!descriptor) return Past(f);
    if (*descriptor & 0x08) return Damaged("reserved bit of the frame header", pos + 4);
    const bool single = *descriptor & 0x20;
    static constexpr std::uint64_t kDictionaryBytes[4] = {0, 1, 2, 4};
    static constexpr std::uint64_t kContentBytes[4] = {0, 2, 4, 8};
    const std::uint64_t content =
        (*descriptor >> 6) == 0 && single ? 1 : kContentBytes[*descriptor >> 6];
    std::uint64_t at = pos + 5 + (single ? 0 : 1) + kDictionaryBytes[*descriptor & 3] + content;
    for (int block = 0;; ++block) {
      if (block >= kMaxZstdBlocks) return Damaged("too many blocks", at);
      const ByteSpan b = f.Get(at, 3);
      if (b.size() < 3) return Past(f);
      const std::uint32_t header = b[0] | b[1] << 8 | b[2] << 16;
      const std::uint32_t type = (header >> 1) & 3;
      const std::uint64_t size = header >> 3;
      if (type == 3) return Damaged("reserved block type", at);
      if (size > kMaxBlock) return Damaged("block size", at);
      at += 3 + (type == 1 ? 1 : size);
      if (at > f.Limit()) return Past(f);
      if (header & 1) break;
    }
    if (*descriptor & 0x04) at += 4;  // content checksum
    if (at > f.Limit()) return Past(f);
    pos = at;
  }
}

namespace {

// An xz variable-length integer (7 bits a byte, at most 9 bytes).
std::optional<std::uint64_t> XzNumber(ByteSpan b, std::size_t& at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 9 && at < b.size(); ++i) {
    const std::uint8_t c = b[at++];
    value |= static_cast<std::uint64_t>(c & 0x7F) << (7 * i);
    if (!(c & 0x80)) return (i > 0 && c == 0) ? std::nullopt : std::optional(value);
  }
  return std::nullopt;
}

}  // namespace

// xz: the stream header, blocks, the index and the stream footer. The footer is searched for: its
// CRC must hold, its flags equal the header's, its backward size must point at an index whose CRC
// holds and whose records add up to exactly the bytes between the header and the index. Several
// streams may follow one another, with zero padding between them.
FileEnd XzEnd(FileBytes& f) {
  static constexpr std::uint8_t kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  constexpr std::uint64_t kMaxIndexBytes = 16 * 1024 * 1024;
  std::uint64_t pos = 0;
  for (int stream = 0;; ++stream) {
    const ByteSpan h = f.Get(pos, 12);
    const bool header =
        h.size() == 12 && std::equal(std::begin(kMagic), std::end(kMagic), h.begin());
    if (stream > 0 && !header) return Whole(pos);
    if (h.size() < 12) return Past(f);
    if (!header) return Damaged("no xz header", pos);
    if (Crc32(h.subspan(6, 2)) != U32(h, 8) || h[6] != 0 || h[7] > 0x0F)
      return Damaged("stream flags", pos + 6);
    const std::uint16_t flags = U16(h, 6);
    const std::uint64_t blocks = pos + 12;
    std::optional<std::uint64_t> end;
    std::uint64_t from = blocks + 10;
    while (!end) {
      const auto yz = FindText(f, from, "YZ");
      if (!yz) break;
      from = *yz + 1;
      const std::uint64_t footer = *yz - 10;
      if ((footer - pos) % 4 != 0) continue;
      const ByteSpan ft = f.Get(footer, 12);
      if (ft.size() < 12 || U16(ft, 8) != flags || Crc32(ft.subspan(4, 6)) != U32(ft, 0)) continue;
      const std::uint64_t backward = (static_cast<std::uint64_t>(U32(ft, 4)) + 1) * 4;
      if (backward > footer - blocks || backward > kMaxIndexBytes) continue;
      const std::uint64_t index = footer - backward;
      std::uint32_t crc = 0xFFFFFFFFu;
      std::vector<std::uint8_t> bytes;
      for (std::uint64_t at = index; at < footer - 4;) {
        const ByteSpan piece = f.Get(at, static_cast<std::size_t>(std::min<std::uint64_t>(
                                             FileBytes::kMaxGet, footer - 4 - at)));
        if (piece.empty()) return Past(f);
        crc = Crc32Update(crc, piece);
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        at += piece.size();
      }
      const ByteSpan stored = f.Get(footer - 4, 4);
      if (stored.size() < 4 || (crc ^ 0xFFFFFFFFu) != U32(stored, 0) || bytes.empty() ||
          bytes[0] != 0)
        continue;
      // The records: unpadded and uncompressed size of each block.
      std::size_t at = 1;
      const auto count = XzNumber(bytes, at);
      if (!count || *count > bytes.size()) return Damaged("index", index);
      std::uint64_t total = 0;
      for (std::uint64_t i = 0; i < *count; ++i) {
        const auto unpadded = XzNumber(bytes, at);
        const auto uncompressed = XzNumber(bytes, at);
        if (!unpadded || !uncompressed || *unpadded > footer) return Damaged("index", index);
        total += (*unpadded + 3) / 4 * 4;
      }
      if (total != index - blocks) return Damaged("index and blocks differ in size", index);
      end = footer + 12;
    }
    if (!end) return Past(f);
    pos = *end;
    // Stream padding belongs to the file only when another stream follows it.
    std::uint64_t next = pos;
    while (TextAt(f, next, std::string_view("\0\0\0\0", 4))) next += 4;
    const ByteSpan more = f.Get(next, 6);
    if (next != pos && more.size() == 6 &&
        std::equal(std::begin(kMagic), std::end(kMagic), more.begin()))
      pos = next;
  }
}

// RealMedia: chunks, each led by its id, 32-bit size and version: the file header, properties,
// media properties, content description, data and index chunks. The data chunk is walked by its
// packets (some muxers give it a wrong size); a file without an index ends with an empty end
// header of eight zero bytes where one follows. The file ends where no such chunk follows.
FileEnd RealMediaEnd(FileBytes& f) {
  static constexpr std::array<std::string_view, 8> kChunks = {".RMF", "PROP", "MDPR", "CONT",
                                                              "DATA", "INDX", "RMMD", "RJMD"};
  constexpr int kMaxRmChunks = 1 << 20;
  std::uint64_t pos = 0;
  bool data = false, index = false;
  for (int chunk = 0; chunk < kMaxRmChunks; ++chunk) {
    const ByteSpan c = f.Get(pos, 18);
    const std::string_view id(reinterpret_cast<const char*>(c.data()),
                              std::min<std::size_t>(c.size(), 4));
    const bool known =
        c.size() >= 10 && std::find(kChunks.begin(), kChunks.end(), id) != kChunks.end();
    if (!known) {
      if (chunk == 0) return c.size() < 10 ? Past(f) : Damaged("no RealMedia header", 0);
      if (c.empty() && f.ReadFailed()) return Past(f);
      if (!data) return Damaged("no data chunk", pos);
      if (!index && TextAt(f, pos, std::string_view("\0\0\0\0\0\0\0\0", 8))) pos += 8;
      return Whole(pos);
    }
    if (chunk == 0 && id != ".RMF") return Damaged("no RealMedia header", 0);
    const std::uint64_t size = *Be32(f, pos + 4);
    if (size < 10) return Damaged("chunk size", pos + 4);
    if (id == "INDX") index = true;
    if (id == "DATA") {
      if (c.size() < 18) return Past(f);
      data = true;
      const std::uint64_t packets = *Be32(f, pos + 10);
      std::uint64_t at = pos + 18;
      for (std::uint64_t packet = 0; packet < packets; ++packet) {
        const ByteSpan p = f.Get(at, 4);
        if (p.size() < 4) return Past(f);
        const std::uint64_t length = static_cast<std::uint64_t>(p[2]) << 8 | p[3];
        if ((p[0] != 0 || p[1] > 1) || length < 12) return Damaged("data packet", at);
        at += length;
      }
      if (packets == 0 && size == 18) return NotFound(f, "the data chunk's size is not known");
      pos = packets == 0 ? pos + size : at;
    } else {
      pos += size;
    }
    if (pos > f.Limit()) return Past(f);
  }
  return Damaged("too many chunks", pos);
}

// YUV4MPEG2: a header line with the picture's width, height and colour space, then frames, each a
// "FRAME" line followed by the picture's planes.
FileEnd Y4mEnd(FileBytes& f) {
  constexpr std::size_t kMaxLine = 4096;
  constexpr std::uint64_t kMaxSide = 1 << 16;
  constexpr std::uint64_t kMaxFrames = 1 << 24;
  // The line from `pos` on, up to (not including) its '\n'; nullopt when none within kMaxLine.
  const auto line = [&](std::uint64_t pos) -> std::optional<std::string> {
    const ByteSpan b = f.GetSome(pos);
    const std::size_t n = std::min(b.size(), kMaxLine);
    const auto nl = std::find(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), '\n');
    if (nl == b.begin() + static_cast<std::ptrdiff_t>(n)) return std::nullopt;
    return std::string(b.begin(), nl);
  };
  if (!TextAt(f, 0, "YUV4MPEG2 ")) return Damaged("no YUV4MPEG2 header", 0);
  const auto header = line(0);
  if (!header) return f.GetSome(0).size() >= kMaxLine ? Damaged("header line", 0) : Past(f);
  std::uint64_t width = 0, height = 0;
  std::string colour = "420jpeg";
  std::string_view rest(*header);
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::string_view token = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (token.empty()) continue;
    const auto number = [&]() -> std::uint64_t {
      std::uint64_t v = 0;
      for (char ch : token.substr(1)) {
        if (ch < '0' || ch > '9' || v > kMaxSide) return 0;
        v = v * 10 + static_cast<std::uint64_t>(ch - '0');
      }
      return v;
    };
    if (token[0] == 'W') width = number();
    if (token[0] == 'H') height = number();
    if (token[0] == 'C') colour = std::string(token.substr(1));
  }
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
    return Damaged("picture size", 0);
  const std::uint64_t luma = width * height;
  const std::uint64_t halfWidth = (width + 1) / 2, halfHeight = (height + 1) / 2;
  std::uint64_t samples = 0;
  if (colour.starts_with("420"))
    samples = luma + 2 * halfWidth * halfHeight;
  else if (colour.starts_with("422"))
    samples = luma + 2 * halfWidth * height;
  else if (colour.starts_with("444alpha"))
    samples = 4 * luma;
  else if (colour.starts_with("444"))
    samples = 3 * luma;
  else if (colour.starts_with("411"))
    samples = luma + 2 * ((width + 3) / 4) * height;
  else if (colour.starts_with("mono"))
    samples = luma;
  else
    return NotFound(f, "colour space " + colour);
  // Deeper samples ("420p10", "mono16") take two bytes.
  const std::size_t p = colour.find_first_of("p", 3);
  const bool deep = (colour.starts_with("mono") && colour.size() > 4) ||
                    (p != std::string::npos && p + 1 < colour.size() && colour[p + 1] >= '0' &&
                     colour[p + 1] <= '9');
  const std::uint64_t frameBytes = samples * (deep ? 2 : 1);
  std::uint64_t pos = header->size() + 1;
  for (std::uint64_t frame = 0; frame < kMaxFrames; ++frame) {
    if (!TextAt(f, pos, "FRAME")) {
      if (frame == 0) return f.Get(pos, 5).empty() ? Past(f) : Damaged("no frame", pos);
      return Whole(pos);
    }
    const auto frameLine = line(pos);
    if (!frameLine) return Past(f);
    pos += frameLine->size() + 1 + frameBytes;
    if (pos > f.Limit()) return Past(f);
  }
  return Damaged("too many frames", pos);
}

// Sun/NeXT audio: the header gives the data's offset and, unless unknown, its size.
FileEnd AuEnd(FileBytes& f) {
  const ByteSpan h = f.Get(0, 24);
  if (h.size() < 24) return Past(f);
  if (!HasText(h, 0, ".snd")) return Damaged("no .snd header", 0);
  const auto be = [&](std::size_t at) {
    return static_cast<std::uint64_t>(h[at]) << 24 | h[at + 1] << 16 | h[at + 2] << 8 | h[at + 3];
  };
  const std::uint64_t offset = be(4), size = be(8), encoding = be(12), channels = be(20);
  if (offset < 24 || encoding == 0 || encoding > 27 || channels == 0 || channels > 256)
    return Damaged("header fields", 4);
  if (size == 0xFFFFFFFFu) return NotFound(f, "the data size is not known");
  if (offset + size > f.Limit()) return Past(f);
  return Whole(offset + size);
}

namespace {

// Reads bits from the least significant end of each byte on, as deflate packs them.
class DeflateBits {
 public:
  DeflateBits(FileBytes& f, std::uint64_t pos) : cursor_(f, pos) {}
  std::optional<std::uint32_t> Get(int n) {
    while (count_ < n) {
      const auto b = cursor_.Next();
      if (!b) return std::nullopt;
      bits_ |= static_cast<std::uint64_t>(*b) << count_;
      count_ += 8;
    }
    const auto v = static_cast<std::uint32_t>(bits_ & ((1ull << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return v;
  }
  // Drops the bits up to the next byte boundary; returns the byte position reached.
  std::uint64_t Align() {
    bits_ = 0;
    const std::uint64_t pos = cursor_.Pos() - static_cast<std::uint64_t>(count_ / 8);
    count_ = 0;
    cursor_.Seek(pos);
    return pos;
  }
  void Seek(std::uint64_t pos) { cursor_.Seek(pos); }

 private:
  ByteCursor cursor_;
  std::uint64_t bits_ = 0;
  int count_ = 0;
};

// A canonical Huffman code of deflate: how many codes of each length, and the symbols in order.
struct Huffman {
  std::array<std::uint16_t, 16> count{};
  std::array<std::uint16_t, 320> symbol{};
  // False when the lengths give more codes than bits allow; an incomplete code is allowed only
  // with a single code (a block that uses one distance).
  bool Build(std::span<const std::uint8_t> lengths) {
    count.fill(0);
    for (std::uint8_t l : lengths) ++count[l];
    if (count[0] == lengths.size()) return true;
    int left = 1;
    for (int len = 1; len < 16; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, 16> offsets{};
    for (int len = 1; len < 15; ++len)
      offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + count[len]);
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] != 0) symbol[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
    return left == 0 || lengths.size() - count[0] == 1;
  }
  // The next symbol, or -1 for a code not in the table, -2 when the bits ran out.
  int Decode(DeflateBits& in) const {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      const auto bit = in.Get(1);
      if (!bit) return -2;
      code |= static_cast<int>(*bit);
      const int n = count[len];
      if (code - n < first) return symbol[index + (code - first)];
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return -1;
  }
};

}  // namespace

// gzip: members, each a header, a deflate stream walked block by block and symbol by symbol
// (codes valid, distances never reaching before the data), and a trailer whose size field
// must equal the bytes the stream holds. Several members may follow one another.
FileEnd GzipEnd(FileBytes& f) {
  static constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                    15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr std::uint16_t kDistanceBase[30] = {
      1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                      4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                      9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
  static const std::pair<Huffman, Huffman> kFixed = [] {
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    std::pair<Huffman, Huffman> fixed;
    fixed.first.Build(lengths);
    std::array<std::uint8_t, 30> distances{};
    distances.fill(5);
    fixed.second.Build(distances);
    return fixed;
  }();
  constexpr std::uint64_t kMaxNameBytes = 64 * 1024;

  std::uint64_t pos = 0;
  for (int member = 0;; ++member) {
    const ByteSpan h = f.Get(pos, 10);
    const bool header = h.size() == 10 && h[0] == 0x1F && h[1] == 0x8B && h[2] == 8;
    if (member > 0 && !header) return Whole(pos);
    if (h.size() < 10) return Past(f);
    if (!header) return Damaged("no gzip header", pos);
    const std::uint8_t flags = h[3];
    if (flags & 0xE0) return Damaged("reserved header flags", pos + 3);
    std::uint64_t at = pos + 10;
    if (flags & 0x04) {  // extra field
      const ByteSpan x = f.Get(at, 2);
      if (x.size() < 2) return Past(f);
      at += 2 + U16(x, 0);
    }
    for (const std::uint8_t text : {std::uint8_t{0x08}, std::uint8_t{0x10}}) {  // name, comment
      if (!(flags & text)) continue;
      const ByteSpan rest = f.GetSome(at);
      const std::size_t n = std::min<std::size_t>(rest.size(), kMaxNameBytes);
      const auto* zero = static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, n));
      if (!zero) return n == kMaxNameBytes ? Damaged("header name", at) : Past(f);
      at += static_cast<std::uint64_t>(zero - rest.data()) + 1;
    }
    if (flags & 0x02) at += 2;  // header CRC
    if (at > f.Limit()) return Past(f);

    DeflateBits in(f, at);
    std::uint64_t produced = 0;
    bool last = false;
    Huffman lengthCodes, distanceCodes;
    while (!last) {
      const auto head = in.Get(3);
      if (!head) return Past(f);
      last = *head & 1;
      const std::uint32_t type = *head >> 1;
      if (type == 0) {
        const std::uint64_t block = in.Align();
        const ByteSpan l = f.Get(block, 4);
        if (l.size() < 4) return Past(f);
        const std::uint16_t length = U16(l, 0);
        if (static_cast<std::uint16_t>(~length) != U16(l, 2))
          return Damaged("stored block length", block);
        if (block + 4 + length > f.Limit()) return Past(f);
        in.Seek(block + 4 + length);
        produced += length;
        continue;
      }
      if (type == 3) return Damaged("reserved block type", at);
      const Huffman* lengths = &kFixed.first;
      const Huffman* distances = &kFixed.second;
      if (type == 2) {
        const auto hlit = in.Get(5), hdist = in.Get(5), hclen = in.Get(4);
        if (!hlit || !hdist || !hclen) return Past(f);
        const std::uint32_t nlen = *hlit + 257, ndist = *hdist + 1;
        if (nlen > 286 || ndist > 30) return Damaged("code counts", at);
        std::array<std::uint8_t, 19> order{};
        for (std::uint32_t i = 0; i < *hclen + 4; ++i) {
          const auto v = in.Get(3);
          if (!v) return Past(f);
          order[kOrder[i]] = static_cast<std::uint8_t>(*v);
        }
        Huffman codeCodes;
        if (!codeCodes.Build(order)) return Damaged("code length codes", at);
        std::array<std::uint8_t, 320> all{};
        for (std::uint32_t i = 0; i < nlen + ndist;) {
          const int sym = codeCodes.Decode(in);
          if (sym == -2) return Past(f);
          if (sym < 0) return Damaged("code lengths", at);
          if (sym < 16) {
            all[i++] = static_cast<std::uint8_t>(sym);
            continue;
          }
          std::uint8_t value = 0;
          std::optional<std::uint32_t> repeat;
          if (sym == 16) {
            if (i == 0) return Damaged("repeat of no code length", at);
            value = all[i - 1];
            repeat = in.Get(2).transform([](std::uint32_t r) { return r + 3; });
          } else if (sym == 17) {
            repeat = in.Get(3).transform([](std::uint32_t r) { return r + 3; });
          } else {
            repeat = in.Get(7).transform([](std::uint32_t r) { return r + 11; });
          }
          if (!repeat) return Past(f);
          if (i + *repeat > nlen + ndist) return Damaged("code lengths overrun", at);
          for (std::uint32_t r = 0; r < *repeat; ++r) all[i++] = value;
        }
        if (all[256] == 0) return Damaged("no end-of-block code", at);
        if (!lengthCodes.Build(std::span(all).first(nlen)) ||
            !distanceCodes.Build(std::span(all).subspan(nlen, ndist)))
          return Damaged("Huffman code", at);
        lengths = &lengthCodes;
        distances = &distanceCodes;
      }
      for (;;) {
        const int sym = lengths->Decode(in);
        if (sym == -2) return Past(f);
        if (sym < 0 || sym > 285) return Damaged("literal or length code", at);
        if (sym < 256) {
          ++produced;
          continue;
        }
        if (sym == 256) break;
        const int l = sym - 257;
        const auto extra = in.Get(kLengthExtra[l]);
        const int d = distances->Decode(in);
        if (!extra || d == -2) return Past(f);
        if (d < 0 || d > 29) return Damaged("distance code", at);
        const auto dExtra = in.Get(kDistanceExtra[d]);
        if (!dExtra) return Past(f);
        if (kDistanceBase[d] + *dExtra > produced) return Damaged("distance before the data", at);
        produced += kLengthBase[l] + *extra;
      }
    }
    const std::uint64_t trailer = in.Align();
    const ByteSpan t = f.Get(trailer, 8);
    if (t.size() < 8) return Past(f);
    if (U32(t, 4) != static_cast<std::uint32_t>(produced))
      return Damaged("trailer size differs from the data", trailer + 4);
    pos = trailer + 8;
  }
}

}  // namespace orvanta
