#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace orvanta::cli {

struct CarveOptions {
  std::string source;
  std::string mode;  // photo, video, signature; several, comma-separated, share one read
  std::string destination;
  std::string types;  // comma-separated type labels; empty: all
  bool thorough = false;
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
  std::string onReadError = "cancel";  // cancel, retry, retry-all, zero
  std::string definitions;             // folder of the definition files; empty: the program's
  bool json = false;
  bool findEnds = false;  // end files where their format says, check them (Damaged folder)
};
int RunCarve(const CarveOptions& options);

}  // namespace orvanta::cli
