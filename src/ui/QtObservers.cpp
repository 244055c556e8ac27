/*
 * Turns callbacks from scan and save runs, which may come from a worker thread, into Qt signals
 * with QString arguments. High-rate callbacks (scan progress, step progress, found names and save
 * progress) are held to at most one emission per 100 ms for each kind, using an atomic timestamp
 * per kind. Status lines, finished files, started files, saved folders and notices are always
 * emitted. Questions for the user are passed to AskOnUiThread together with a context, an
 * abandoned flag and a default reply, and the prompter is called inside the lambda given to it.
 */
#include "ui/QtObservers.h"

#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/Text.h"
#include "ui/Notices.h"

namespace orvanta::ui {
namespace {

constexpr std::int64_t kMinIntervalMs = 100;

// Uses the steady clock, so changes to the wall clock neither block nor release throttled signals.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Passes the length explicitly, so the view does not need a terminating NUL.
QString Q8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// True only when at least 100 ms have passed and this caller's compare-exchange stores the new
// time. For example, last 1000 and now 1099 gives false; now 1100 stores 1100 and gives true. If
// another thread stored a time between the load and the exchange, the exchange fails and only that
// other thread emits.
bool QtScanObserver::Due(std::atomic<std::int64_t>& last) {
  const std::int64_t now = NowMs();
  std::int64_t previous = last.load();
  return now - previous >= kMinIntervalMs && last.compare_exchange_strong(previous, now);
}

// Signals emitted from a worker thread reach receivers on the UI thread as queued calls (the
// connection type is resolved per emission from the receiver's thread).
void QtScanObserver::Status(std::string_view text) {
  emit status(Q8(text));
}

void QtScanObserver::Progress(std::uint64_t current, std::uint64_t first, std::uint64_t last) {
  if (Due(lastProgress_)) emit progress(current, first, last);
}

void QtScanObserver::StepProgress(std::uint64_t position, std::uint64_t range) {
  // The final step, where position equals range, always goes out so the bar reaches its end; e.g.
  // 500 of 500 passes even 10 ms after the last emission.
  if (position == range || Due(lastStep_)) emit stepProgress(position, range);
}

void QtScanObserver::FoundFileName(std::u16string_view name) {
  // Names arriving within 100 ms of the last shown one are dropped, not queued.
  if (Due(lastName_))
    emit foundName(QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())));
}

// Never throttled, so each finished file reaches the UI.
void QtScanObserver::FileFinished(const CarvedFileInfo& file) {
  emit fileFinished(Q8(file.fileName), Q8(file.path), Q8(file.typeLabel), file.thorough,
                    file.incomplete);
}

void QtSaveObserver::FileStarted(std::uint64_t number, std::uint64_t total,
                                 const std::string& displayName, std::uint64_t size,
                                 const std::string& path) {
  emit fileStarted(number, total, Q8(displayName), size, Q8(path));
}

void QtSaveObserver::FileProgress(std::uint64_t written, std::uint64_t size) {
  const std::int64_t now = NowMs();
  std::int64_t previous = lastProgress_.load();
  // The end of a file (written equal to size) always passes; because of the short circuit, that
  // emission does not update the timestamp.
  if (written == size ||
      (now - previous >= kMinIntervalMs && lastProgress_.compare_exchange_strong(previous, now)))
    emit fileProgress(written, size);
}

void QtSaveObserver::FolderSaved(std::uint64_t number, std::uint64_t total,
                                 const std::string& path) {
  emit folderSaved(number, total, Q8(path));
}

void QtSaveObserver::Notice(const std::string& text) {
  emit notice(Q8(text));
}

ReplaceReply PrompterSaveDecisions::AskReplace(const std::string& existingPath,
                                               const std::string& suggestedPath) {
  // The strings are turned into QStrings and captured by value before the call, so the lambda
  // holds its own copies of the path texts.
  return AskOnUiThread(context_, abandoned_,
                       ReplaceReply{.answer = ReplaceAnswer::Skip, .cancel = true},
                       [this, existing = Q8(existingPath), suggested = Q8(suggestedPath)] {
                         return prompter_.AskReplace(existing, suggested);
                       });
}

LongPathReply PrompterSaveDecisions::AskLongPath(const std::string& path) {
  return AskOnUiThread(context_, abandoned_, LongPathReply{},
                       [this, text = Q8(path)] { return prompter_.AskLongPath(text); });
}

void PrompterSaveDecisions::ShowMessage(MessageKind kind, const std::string& text) {
  // The lambda returns true only because the call needs a result type; ShowMessage ignores the
  // result.
  AskOnUiThread(context_, abandoned_, false, [this, kind, message = Q8(text)] {
    prompter_.Message(message,
                      kind == MessageKind::Error ? PromptIcon::Error : PromptIcon::Information);
    return true;
  });
}

MediaRemovedAnswer PrompterMediaRemoved::MediaRemoved() {
  // The dialog is built inside the lambda, with window_ as its parent, and its exec result goes
  // through CMediaRemoved::Answer; Cancel is the default reply given.
  return AskOnUiThread(window_, abandoned_, MediaRemovedAnswer::Cancel, [this] {
    CMediaRemoved dialog(window_);
    return CMediaRemoved::Answer(prompter_.Exec(dialog));
  });
}

}  // namespace orvanta::ui
