#pragma once
// Why an engine operation failed. Operations that can fail return std::expected<T, Error>, or an
// error type built on this one when callers must tell kinds of failure apart: what failed in
// words a front end may show, where (the file, device or structure), and for a parser the byte
// offset at which it found the fault.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace orvanta {

struct Error {
  std::string what;
  std::string where;
  std::optional<std::uint64_t> offset;

  // "where: what (at byte N)", leaving out the parts that are not known.
  std::string Text() const {
    std::string text = where.empty() ? what : where + ": " + what;
    if (offset) text += " (at byte " + std::to_string(*offset) + ")";
    return text;
  }
};

}  // namespace orvanta
