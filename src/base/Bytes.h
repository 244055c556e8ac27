#pragma once
// Little-endian field readers over byte spans. Every read is bounds-checked: a field that does
// not lie wholly inside the span reads as zero, so hostile lengths and offsets can never reach
// memory outside the buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvanta {

using ByteSpan = std::span<const std::uint8_t>;

constexpr bool Fits(ByteSpan bytes, std::size_t offset, std::size_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

constexpr std::uint8_t U8(ByteSpan b, std::size_t off) {
  return off < b.size() ? b[off] : 0;
}

constexpr std::uint16_t U16(ByteSpan b, std::size_t off) {
  if (!Fits(b, off, 2)) return 0;
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

constexpr std::uint32_t U32(ByteSpan b, std::size_t off) {
  if (!Fits(b, off, 4)) return 0;
  return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
         (static_cast<std::uint32_t>(b[off + 2]) << 16) |
         (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

constexpr std::uint64_t U64(ByteSpan b, std::size_t off) {
  if (!Fits(b, off, 8)) return 0;
  return static_cast<std::uint64_t>(U32(b, off)) |
         (static_cast<std::uint64_t>(U32(b, off + 4)) << 32);
}

// Signed 8-bit value (NTFS encodes record sizes below one cluster as negative powers of two).
constexpr std::int8_t S8(ByteSpan b, std::size_t off) {
  return static_cast<std::int8_t>(U8(b, off));
}

// True when the bytes at `off` equal `text` exactly (false when they would run past the span).
constexpr bool HasText(ByteSpan b, std::size_t off, std::string_view text) {
  if (!Fits(b, off, text.size())) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (b[off + i] != static_cast<std::uint8_t>(text[i])) return false;
  return true;
}

}  // namespace orvanta
