#pragma once
// Bridges from the engine's worker threads to the UI thread. The engine calls these from its
// workers; each call becomes a queued signal, so the receiving widgets only ever run on the UI
// thread. Progress is throttled here because a scan reports far more often than a screen redraws.
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>

#include "save/SavingRun.h"
#include "scan/ScanObserver.h"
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

 signals:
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
  template <class R, class F>
  R AskOnUiThread(R whenAbandoned, F ask);
  Prompter& prompter_;
  QObject* context_;
  std::atomic<bool> abandoned_{false};
};

}  // namespace orvanta::ui
