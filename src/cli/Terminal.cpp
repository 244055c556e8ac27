/*
 * Implements the command line's shared helpers: one-line messages on stderr, a throttled progress
 * line, a worker that signals can stop, and save decisions taken from flags. TerminalProgress
 * draws nothing unless it was constructed with draw true. Due lets intermediate updates through at
 * most once every 500 ms, while a final update, where current reaches last or number reaches
 * total, is always drawn. Each drawn line starts with a carriage return and an erase-line escape
 * so it overwrites the previous one; Status ends its text with a newline so it stays, and EndLine
 * clears whatever is left.
 */
#include "cli/Terminal.h"

#include <cstdio>
#include <thread>

#include "base/SearchWorker.h"
#include "base/Text.h"

namespace orvanta::cli {

std::string OneLine(std::string_view text) {
  std::string out(text);
  // Only newline, carriage return and tab are replaced; other control characters pass through.
  for (char& c : out)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return out;
}

int Fail(std::string_view reason, int status) {
  std::fprintf(stderr, "%s\n", OneLine(reason).c_str());
  return status;
}

// Both tests and restarts the timer. lastDraw_ starts at the clock's epoch, so the first call
// draws.
bool TerminalProgress::Due() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ < std::chrono::milliseconds(500)) return false;
  lastDraw_ = now;
  return true;
}

void TerminalProgress::Status(std::string_view text) {
  // Clears the current progress line first, so the status text does not mix with it and stays on
  // its own line.
  if (draw_) std::fprintf(stderr, "\r\033[K%s\n", OneLine(text).c_str());
}

void TerminalProgress::Progress(std::uint64_t current, std::uint64_t first, std::uint64_t last) {
  // An update at or past the last sector is never throttled, so the final 100% line always shows.
  if (!draw_ || (current < last && !Due())) return;
  // When last <= first the span is 0 and the line shows 100%. A current below first counts as 0
  // done; first 1000, last 3000 and current 2000 give 50.0%.
  const double span = static_cast<double>(last > first ? last - first : 0);
  const double done =
      span > 0 ? 100.0 * static_cast<double>(current - std::min(current, first)) / span : 100.0;
  // The absolute sector numbers are shown, not positions relative to first.
  std::fprintf(stderr, "\r\033[K%llu sectors  of  total %llu  %5.1f%%",
               static_cast<unsigned long long>(current), static_cast<unsigned long long>(last),
               done);
  // The line has no newline, so it must be flushed to appear.
  std::fflush(stderr);
}

void TerminalProgress::FileStarted(std::uint64_t number, std::uint64_t total,
                                   const std::string& displayName, std::uint64_t,
                                   const std::string&) {
  // The same throttle as Progress, with the last file always drawn.
  if (!draw_ || (number < total && !Due())) return;
  std::fprintf(stderr, "\r\033[KSaving %llu / %llu  %s", static_cast<unsigned long long>(number),
               static_cast<unsigned long long>(total), OneLine(displayName).c_str());
  std::fflush(stderr);
}

void TerminalProgress::EndLine() {
  if (draw_) std::fputs("\r\033[K", stderr);
}

void RunUntilDoneOrInterrupted(std::function<void(std::stop_token)> task) {
  // The signal may come before the worker has started: it stops through a source of its own.
  std::stop_source interrupted;
  InterruptToStop interrupts(interrupted);
  SearchWorker worker;
  // The worker's own token is ignored, and the task gets the interrupt source's token. The
  // captured references stay valid because Wait blocks until the task ends.
  worker.Start([&interrupted, &task](std::stop_token) { task(interrupted.get_token()); });
  worker.Wait();
}

// Each single answer is turned into its "All" form; any other answer passes through unchanged. The
// suggested path is returned as the new path.
ReplaceReply FlagDecisions::AskReplace(const std::string&, const std::string& suggestedPath) {
  // The flag's answer holds for every file, like "Apply the answer to all the files".
  const ReplaceAnswer forAll = conflictAnswer_ == ReplaceAnswer::Rename ? ReplaceAnswer::RenameAll
                               : conflictAnswer_ == ReplaceAnswer::Overwrite
                                   ? ReplaceAnswer::OverwriteAll
                               : conflictAnswer_ == ReplaceAnswer::Skip ? ReplaceAnswer::SkipAll
                                                                        : conflictAnswer_;
  return {.answer = forAll, .newPath = suggestedPath};
}

LongPathReply FlagDecisions::AskLongPath(const std::string&) {
  // forAll is set, so the same choice covers every later over-long path.
  return {.choice = LongPathChoice::MoveToMiscellaneous, .forAll = true};
}

void FlagDecisions::ShowMessage(MessageKind, const std::string& text) {
  // Prints the message as one line on stderr; the returned status is discarded.
  Fail(text, 0);
}

}  // namespace orvanta::cli
