#include "scanlog/LogArchive.h"

#include <algorithm>
#include <cstring>

namespace orvanta {
namespace {

// A text starts with the byte 0xFF and the 16-bit value 0xFFFE: the tag of UTF-16 content.
constexpr std::uint8_t kLengthEscape = 0xFF;
constexpr std::uint16_t kUnicodeTag = 0xFFFE;
constexpr std::uint16_t kWideLengthEscape = 0xFFFF;
constexpr std::uint32_t kLongLengthEscape = 0xFFFFFFFF;
constexpr char16_t kCr = 0x000D;
constexpr char16_t kLf = 0x000A;
constexpr char16_t kTab = 0x0009;

}  // namespace

LogWriter::LogWriter(Sink sink, std::size_t bufferSize)
    : sink_(std::move(sink)), capacity_(std::max<std::size_t>(bufferSize, 16)) {
  buffer_.reserve(capacity_);
}

void LogWriter::PutByte(std::uint8_t value) {
  if (buffer_.size() == capacity_) Flush();
  buffer_.push_back(value);
}

void LogWriter::PutU16(std::uint16_t value) {
  PutByte(static_cast<std::uint8_t>(value));
  PutByte(static_cast<std::uint8_t>(value >> 8));
}

void LogWriter::PutU32(std::uint32_t value) {
  PutU16(static_cast<std::uint16_t>(value));
  PutU16(static_cast<std::uint16_t>(value >> 16));
}

void LogWriter::PutU64(std::uint64_t value) {
  PutU32(static_cast<std::uint32_t>(value));
  PutU32(static_cast<std::uint32_t>(value >> 32));
}

void LogWriter::PutUnit(char16_t unit) {
  PutU16(static_cast<std::uint16_t>(unit));
}

void LogWriter::PutText(std::u16string_view text) {
  PutByte(kLengthEscape);
  PutU16(kUnicodeTag);
  const std::uint64_t n = text.size();
  if (n < kLengthEscape) {
    PutByte(static_cast<std::uint8_t>(n));
  } else if (n < kUnicodeTag) {
    PutByte(kLengthEscape);
    PutU16(static_cast<std::uint16_t>(n));
  } else if (n < kLongLengthEscape) {
    PutByte(kLengthEscape);
    PutU16(kWideLengthEscape);
    PutU32(static_cast<std::uint32_t>(n));
  } else {
    PutByte(kLengthEscape);
    PutU16(kWideLengthEscape);
    PutU32(kLongLengthEscape);
    PutU64(n);
  }
  for (char16_t unit : text) PutUnit(unit);
}

void LogWriter::PutLine(std::u16string_view text) {
  for (char16_t unit : text) PutUnit(unit);
  PutUnit(kCr);
  PutUnit(kLf);
}

bool LogWriter::Flush() {
  if (!buffer_.empty()) {
    if (ok_ && !sink_(buffer_)) ok_ = false;
    buffer_.clear();
  }
  return ok_;
}

LogReader::LogReader(Fill fill, std::uint64_t totalBytes, std::size_t bufferSize)
    : fill_(std::move(fill)), total_(totalBytes), buffer_(std::max<std::size_t>(bufferSize, 16)) {}

LogReader::LogReader(std::span<const std::uint8_t> bytes)
    : total_(bytes.size()), memory_(bytes), filled_(bytes.size()), fromMemory_(true) {}

void LogReader::Refill() {
  if (fromMemory_ || consumed_ >= total_) throw LogFormatError("the log ends early");
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), total_ - consumed_));
  const std::size_t got = fill_(buffer_.data(), want);
  if (got == 0) throw LogFormatError("the log could not be read to its end");
  position_ = 0;
  filled_ = got;
}

std::uint8_t LogReader::Byte() {
  if (position_ == filled_) Refill();
  ++consumed_;
  return fromMemory_ ? memory_[position_++] : buffer_[position_++];
}

std::uint16_t LogReader::U16() {
  const std::uint16_t low = Byte();
  return static_cast<std::uint16_t>(low | (Byte() << 8));
}

std::uint32_t LogReader::U32() {
  const std::uint32_t low = U16();
  return low | (static_cast<std::uint32_t>(U16()) << 16);
}

std::uint64_t LogReader::U64() {
  const std::uint64_t low = U32();
  return low | (static_cast<std::uint64_t>(U32()) << 32);
}

char16_t LogReader::Unit() {
  return static_cast<char16_t>(U16());
}

std::u16string LogReader::Text() {
  // Texts of single-byte characters (no tag) are never written, so they are not accepted.
  if (Byte() != kLengthEscape || U16() != kUnicodeTag)
    throw LogFormatError("a text lacks its UTF-16 tag");
  std::uint64_t n = Byte();
  if (n == kLengthEscape) {
    n = U16();
    if (n == kWideLengthEscape) {
      n = U32();
      if (n == kLongLengthEscape) n = U64();
    }
  }
  // The length is checked against the rest of the file before anything is allocated.
  if (n > Remaining() / 2) throw LogFormatError("a text is longer than the rest of the log");
  std::u16string text;
  text.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n; ++i) text.push_back(Unit());
  return text;
}

LogLine LogReader::Line(std::size_t maxTabs) {
  LogLine line;
  char16_t unit = Unit();
  while (unit == kTab) {
    if (++line.tabs > maxTabs) throw LogFormatError("a tree line is nested too deeply");
    unit = Unit();
  }
  while (unit != kCr && unit != kLf) {
    if (line.text.size() < kMaxLineText)
      line.text.push_back(unit);
    else
      line.truncated = true;
    unit = Unit();
  }
  if (unit == kCr) Unit();  // the LF that follows a CR
  return line;
}

}  // namespace orvanta
