#pragma once
// Bridges from the engine's worker threads to the UI thread. The engine calls these from its
// workers; each call becomes a queued signal, so the receiving widgets only ever run on the UI
// thread. Progress is throttled here because a scan reports far more often than a screen redraws.
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/ScanObserver.h"
#include "save/SavingRun.h"
#include "scan/Carver.h"
#include "ui/Prompter.h"

namespace orvanta::ui {

class QtScanObserver : public QObject, public ScanObserver {
  Q_OBJECT
 public:
  void Status(std::string_view text) override;
  void Progress(std::uint64_t current, std::uint64_t first, std::uint64_t last) override;
  void StepProgress(std::uint64_t position, std::uint64_t range) override;
  void FoundFileName(std::u16string_view name) override;
  void TreeArranged() override { emit treeArranged(); }
  // Every finished file, unthrottled: the screens count them.
  void FileFinished(const CarvedFileInfo& file) override;

 signals:
  void fileFinished(const QString& fileName, const QString& path, const QString& typeLabel,
                    bool thorough, bool incomplete);
  void treeArranged();
  void status(const QString& text);
  void progress(quint64 current, quint64 first, quint64 last);
  void stepProgress(quint64 position, quint64 range);
  void foundName(const QString& name);

 private:
  bool Due(std::atomic<std::int64_t>& last);
  std::atomic<std::int64_t> lastProgress_{0}, lastStep_{0}, lastName_{0};
};

class QtSaveObserver : public QObject, public SaveObserver {
  Q_OBJECT
 public:
  void FileStarted(std::uint64_t number, std::uint64_t total, const std::string& displayName,
                   std::uint64_t size, const std::string& path) override;
  void FileProgress(std::uint64_t written, std::uint64_t size) override;
  void FolderSaved(std::uint64_t number, std::uint64_t total, const std::string& path) override;
  void Notice(const std::string& text) override;

 signals:
  void fileStarted(quint64 number, quint64 total, const QString& name, quint64 size,
                   const QString& path);
  void fileProgress(quint64 written, quint64 size);
  void folderSaved(quint64 number, quint64 total, const QString& path);
  void notice(const QString& text);

 private:
  std::atomic<std::int64_t> lastProgress_{0};
};

// Runs `ask` on the thread of `context` (the UI thread) and waits for its answer. Once
// `abandoned` is set (before the owner joins the waiting worker), a pending or later question
// returns `whenAbandoned` at once, so the worker never blocks the UI thread's own waits.
template <class R, class F>
R AskOnUiThread(QObject* context, const std::atomic<bool>& abandoned, R whenAbandoned, F ask) {
  if (abandoned) return whenAbandoned;
  if (QThread::currentThread() == context->thread()) return ask();
  // The answer lands in shared state, so a question still queued when the worker gave up writes
  // nowhere it should not.
  struct Pending {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<R> reply;
  };
  auto pending = std::make_shared<Pending>();
  QMetaObject::invokeMethod(
      context,
      [pending, ask] {
        R reply = ask();
        const std::lock_guard lock(pending->mutex);
        pending->reply = std::move(reply);
        pending->answered.notify_one();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(pending->mutex);
  while (!pending->reply) {
    if (abandoned) return whenAbandoned;
    pending->answered.wait_for(lock, std::chrono::milliseconds(50));
  }
  return std::move(*pending->reply);
}

// Questions of a saving run, asked on the UI thread through the Prompter while the saving worker
// waits for the answer. `context` must live on the UI thread. The worker never blocks the UI
// thread's own waits: once `Abandon` is called (before the owner joins the worker), a pending or
// later question returns at once with an answer that stops the run.
class PrompterSaveDecisions : public SaveDecisions {
 public:
  PrompterSaveDecisions(Prompter& prompter, QObject* context)
      : prompter_(prompter), context_(context) {}
  ReplaceReply AskReplace(const std::string& existingPath,
                          const std::string& suggestedPath) override;
  LongPathReply AskLongPath(const std::string& path) override;
  void ShowMessage(MessageKind kind, const std::string& text) override;
  void Abandon() { abandoned_ = true; }

 private:
  Prompter& prompter_;
  QObject* context_;
  std::atomic<bool> abandoned_{false};
};

// The media-removed question of a carving pass, shown on the UI thread over `window` while the
// carving worker waits. After `Abandon` (the screen is closing) it answers Cancel.
class PrompterMediaRemoved : public MediaRemovedDecider {
 public:
  PrompterMediaRemoved(Prompter& prompter, QWidget* window)
      : prompter_(prompter), window_(window) {}
  MediaRemovedAnswer MediaRemoved() override;
  void Abandon() { abandoned_ = true; }
  void Reset() { abandoned_ = false; }

 private:
  Prompter& prompter_;
  QWidget* window_;
  std::atomic<bool> abandoned_{false};
};

}  // namespace orvanta::ui
