#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvanta {

// printf-style formatting for the system's fixed message and label texts.
// (MinGW builds use the C99 printf, so its checks are the GNU ones, not the Microsoft ones.)
// clang-format off
#ifdef __MINGW32__
[[gnu::format(gnu_printf, 1, 2)]] std::string Format(const char* format, ...);
#else
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);
#endif
// clang-format on

std::string Trim(std::string_view text);

// "<tag>[ %d hours ]%d minutes %d seconds ": hours and minutes are left out when they are 0.
std::string PassDurationText(std::chrono::seconds elapsed, std::string_view tag);

// Names read from media are UTF-16; these convert at the edges (paths, JSON, terminals).
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
// A file path from its UTF-8 text, whatever the system's own encoding of paths.
std::filesystem::path PathFromUtf8(std::string_view text);
// A file path as UTF-8 text, whatever the system's own encoding of paths.
std::string Utf8OfPath(const std::filesystem::path& path);

}  // namespace orvanta
