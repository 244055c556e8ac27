#pragma once
// What the program is started with, and the diagnostics it keeps while it runs.
#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"

namespace orvanta::ui {

struct StartupOptions {
  std::vector<std::string> images;  // disk images attached as "Disk Image" disks
  bool allDisks = false;            // list fixed disks too
  bool trace = false;               // record trace texts in the troubleshooting log
  std::string definitionFolder;     // empty: beside the program or the installed data folder
  // A scanning log handed over on the command line (by the file manager), quotes removed; it is
  // loaded once the main window is up.
  std::string PendingLogPath;
};

// Reads the arguments after the program name. Fails with a one-line reason.
std::expected<StartupOptions, std::string> ParseCommandLine(
    const std::vector<std::string>& arguments);

// The command-line log path: trimmed, and when its first or its last character is a double quote
// a leading and a trailing double quote are removed.
std::string StripLogQuotes(std::string_view text);

// PassDurationText (base/Text.h) of the time elapsed since `start`.
std::string PassDuration(
    std::chrono::steady_clock::time_point start, std::string_view tag,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// $XDG_STATE_HOME/orvanta, else ~/.local/state/orvanta.
std::filesystem::path StateFolder();

// The two diagnostics logs. Failures caught by workers and handlers are appended to
// "Error_Log.txt"; trace texts go to "Troubleshooting_Log.txt" only when tracing is on. Called
// from any thread.
class DiagnosticsLog {
 public:
  DiagnosticsLog() = default;
  DiagnosticsLog(std::filesystem::path folder, bool tracing);
  // Start-up sets the paths once, before any worker can write.
  DiagnosticsLog& operator=(DiagnosticsLog&& other) noexcept {
    errorLog_ = std::move(other.errorLog_);
    troubleshootingLog_ = std::move(other.troubleshootingLog_);
    tracing_ = other.tracing_;
    return *this;
  }

  const std::filesystem::path& ErrorLogPath() const { return errorLog_; }
  const std::filesystem::path& TroubleshootingLogPath() const { return troubleshootingLog_; }
  bool Tracing() const { return tracing_; }

  // mode letter: "M" main window, "B", "D", "P", "S" (Video and Signature).
  void ReportError(std::string_view code, std::string_view source, std::string_view context,
                   std::string_view modeLetter);
  void TraceText(std::string_view text);

 private:
  void Append(const std::filesystem::path& path, const std::string& line);

  std::filesystem::path errorLog_, troubleshootingLog_;
  bool tracing_ = false;
  std::mutex mutex_;
};

}  // namespace orvanta::ui
