#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace orvanta {

// printf-style formatting for the system's fixed message and label texts.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);

std::string Trim(std::string_view text);

// Names read from media are UTF-16; these convert at the edges (paths, JSON, terminals).
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
// A file path from its UTF-8 text, whatever the system's own encoding of paths.
std::filesystem::path PathFromUtf8(std::string_view text);

}  // namespace orvanta
