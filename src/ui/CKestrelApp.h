#pragma once
// The application object: what every screen shares for the whole run (build settings, start-up
// options, the diagnostics logs, the definition files, the running DIR number, the Prompter) and
// the shell services (opening files and links, the clipboard).
#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>

#include "scan/Definitions.h"
#include "scan/FoundEntries.h"
#include "ui/BuildSettings.h"
#include "ui/Prompter.h"
#include "ui/Startup.h"

namespace orvanta::ui {

class CKestrelApp {
 public:
  CKestrelApp(Prompter& prompter, StartupOptions options);

  // Start-up: checks the definition files and sets the diagnostics-log paths. Returns the exit
  // code when the program must end here (a definition file is missing: its message is shown
  // first).
  std::optional<int> Initialise();

  Prompter& prompter() { return prompter_; }
  const StartupOptions& Options() const { return options_; }
  StartupOptions& Options() { return options_; }
  DiagnosticsLog& Diagnostics() { return diagnostics_; }
  const PhotoDefinitions& Definitions() const { return photo_; }
  // Where the signature definition files are read from.
  std::filesystem::path DefinitionsFolder() const;
  DirNumberCounter& DirNumbers() { return dirNumbers_; }
  const std::filesystem::path& TempFolder() const { return tempFolder_; }
  // The destination of the last saving run: the next one starts there.
  QString lastDestination;
  // "Scanning Log File (*.KVX)".
  QString LogFilter() const;

  Mode ActiveMode() const { return activeMode_.load(); }
  void SetActiveMode(Mode mode) { activeMode_ = mode; }
  void ReportError(std::string_view code, std::string_view source, std::string_view context);
  void TraceText(std::string_view text) { diagnostics_.TraceText(text); }

  // The user manual: docs/ beside the program in the build tree, else the installed copy.
  std::filesystem::path ManualPath() const;
  QString SupportMailLink() const;

  // Shell services. A missing path shows "Does not exist.", a file nothing can open says where
  // it is; links open without any message.
  void OpenInShell(const std::filesystem::path& path);
  void OpenLink(const QString& link);
  // Opens the help manual; when no program can, offers to copy its path.
  void OpenManual();
  void CopyText(const QString& text);
  // What hands a file, folder or link to the desktop (QDesktopServices unless replaced: tests
  // record the calls instead of starting programs).
  void SetUrlOpener(std::function<bool(const QUrl&)> opener) { urlOpener_ = std::move(opener); }

 private:
  Prompter& prompter_;
  StartupOptions options_;
  DiagnosticsLog diagnostics_;
  PhotoDefinitions photo_;
  DirNumberCounter dirNumbers_;
  std::filesystem::path tempFolder_;
  std::atomic<Mode> activeMode_{Mode::Main};
  // Says that nothing could open `address` and copies it when the user wants.
  void OfferToCopy(const QString& address);
  std::function<bool(const QUrl&)> urlOpener_;
};

}  // namespace orvanta::ui
