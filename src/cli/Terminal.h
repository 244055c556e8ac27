#pragma once
// What the command line shares between its commands: a progress line on stderr, turning
// Ctrl-C into a cooperative stop, and one-line failure reasons.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/ScanObserver.h"
#include "platform/Interrupts.h"
#include "save/SavingRun.h"

namespace orvanta::cli {

using platform::InterruptToStop;

// Newlines and tabs of a message become spaces so that it fits one line.
std::string OneLine(std::string_view text);

// Prints `reason` as one line on stderr and returns `status`.
int Fail(std::string_view reason, int status = 2);

// Status texts and a progress line on stderr, drawn only when stderr is a terminal.
class TerminalProgress : public ScanObserver, public SaveObserver {
 public:
  explicit TerminalProgress(bool draw) : draw_(draw) {}
  void Status(std::string_view text) override;
  void Progress(std::uint64_t current, std::uint64_t first, std::uint64_t last) override;
  void FileStarted(std::uint64_t number, std::uint64_t total, const std::string& displayName,
                   std::uint64_t size, const std::string& path) override;
  // Clears the progress line.
  void EndLine();

 private:
  bool Due();
  bool draw_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// Runs `task` on a search worker and waits for its end. SIGINT and SIGTERM ask it to stop
// meanwhile, so that what was found or written so far is kept and open files are closed properly.
void RunUntilDoneOrInterrupted(std::function<void(std::stop_token)> task);

// Answers the saving questions from command-line flags: name conflicts by the --on-conflict
// answer, over-long paths by moving the item under OVT_Miscellaneous, messages on stderr.
class FlagDecisions : public SaveDecisions {
 public:
  explicit FlagDecisions(ReplaceAnswer conflictAnswer) : conflictAnswer_(conflictAnswer) {}
  ReplaceReply AskReplace(const std::string& existingPath,
                          const std::string& suggestedPath) override;
  LongPathReply AskLongPath(const std::string& path) override;
  void ShowMessage(MessageKind kind, const std::string& text) override;

 private:
  ReplaceAnswer conflictAnswer_;
};

}  // namespace orvanta::cli
