/*
 * Turns the program's arguments into StartupOptions, finds the folder for the program's state and
 * writes the two diagnostics logs. ParseCommandLine reads the options and at most one scanning log
 * path, which StripLogQuotes cleans. PassDuration formats the elapsed time. DiagnosticsLog appends
 * timestamped lines under one mutex, so workers and handlers can write at the same time.
 */
#include "ui/Startup.h"

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "base/Text.h"

namespace orvanta::ui {

std::expected<StartupOptions, std::string> ParseCommandLine(
    const std::vector<std::string>& arguments) {
  StartupOptions options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // Accepts both "--name=value" and "--name value". The second form advances i past the value,
    // so "--image a.img" consumes two arguments.
    auto value = [&](std::string_view name) -> std::expected<std::string, std::string> {
      const std::string prefix = std::string(name) + "=";
      if (arg.starts_with(prefix)) return arg.substr(prefix.size());
      if (i + 1 >= arguments.size()) return std::unexpected(std::string(name) + " needs a value");
      return arguments[++i];
    };
    if (arg == "--image" || arg.starts_with("--image=")) {
      auto v = value("--image");
      if (!v) return std::unexpected(v.error());
      // Each --image adds one image, while a repeated --definitions keeps only the last value.
      options.images.push_back(*v);
    } else if (arg == "--definitions" || arg.starts_with("--definitions=")) {
      auto v = value("--definitions");
      if (!v) return std::unexpected(v.error());
      options.definitionFolder = *v;
    } else if (arg == "--all-disks") {
      options.allDisks = true;
    } else if (arg == "--trace") {
      options.trace = true;
    } else if (arg == "--") {
      positional.insert(positional.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        arguments.end());
      break;
    } else if (arg.starts_with("--")) {
      return std::unexpected("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  // More than one positional argument is an error; extra ones are not ignored.
  if (positional.size() > 1)
    return std::unexpected("only one scanning log can be opened at a time");
  if (!positional.empty()) options.PendingLogPath = StripLogQuotes(positional.front());
  return options;
}

std::string StripLogQuotes(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  std::string_view trimmed = text.substr(first, last - first + 1);
  // Quotes are removed at each end separately, so "\"log" loses only its leading quote. A lone
  // quote becomes an empty string, because the empty check guards the second removal.
  if (trimmed.front() == '"' || trimmed.back() == '"') {
    if (trimmed.front() == '"') trimmed.remove_prefix(1);
    if (!trimmed.empty() && trimmed.back() == '"') trimmed.remove_suffix(1);
  }
  return std::string(trimmed);
}

std::string PassDuration(std::chrono::steady_clock::time_point start, std::string_view tag,
                         std::chrono::steady_clock::time_point now) {
  // The elapsed time is truncated to whole seconds.
  return PassDurationText(std::chrono::duration_cast<std::chrono::seconds>(now - start), tag);
}

std::filesystem::path StateFolder() {
  // XDG_STATE_HOME counts only when it is an absolute path. Otherwise HOME is used, and with
  // neither set, the system temp folder.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
    return std::filesystem::path(state) / "orvanta";
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    return std::filesystem::path(home) / ".local" / "state" / "orvanta";
  return std::filesystem::temp_directory_path() / "orvanta";
}

DiagnosticsLog::DiagnosticsLog(std::filesystem::path folder, bool tracing)
    : errorLog_(folder / "Error_Log.txt"),
      troubleshootingLog_(folder / "Troubleshooting_Log.txt"),
      tracing_(tracing) {}

void DiagnosticsLog::ReportError(std::string_view code, std::string_view source,
                                 std::string_view context, std::string_view modeLetter) {
  // Each line reads "[mode] code/source: context", with the mode letter first even though it is
  // the last parameter.
  Append(errorLog_,
         Format("[%.*s] %.*s/%.*s: %.*s", static_cast<int>(modeLetter.size()), modeLetter.data(),
                static_cast<int>(code.size()), code.data(), static_cast<int>(source.size()),
                source.data(), static_cast<int>(context.size()), context.data()));
}

void DiagnosticsLog::TraceText(std::string_view text) {
  if (tracing_) Append(troubleshootingLog_, std::string(text));
}

void DiagnosticsLog::Append(const std::filesystem::path& path, const std::string& line) {
  // A default-constructed log has empty paths and writes nothing.
  if (path.empty()) return;
  const std::scoped_lock lock(mutex_);
  std::error_code ec;
  // Folder creation errors are ignored; if the open below then fails, the line is simply skipped.
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::app);
  if (!out) return;  // diagnostics never stop the program
  const std::time_t now = std::time(nullptr);
  char stamp[32] = {};
  std::tm local{};
  // Timestamps are in local time, formatted as year-month-day hour:minute:second.
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  out << stamp << ' ' << line << '\n';
}

}  // namespace orvanta::ui
