// Carving the unclaimed space from the search screens: after a search, the space that no found
// file or file-system structure claims is carved on the search worker, and the carved files join
// the result tree under "Carved Files", where they are listed and saved like the named ones.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include "base/Text.h"
#include "ui/ResultBrowser.h"
#include "ui/SearchScreen.h"

namespace orvanta::ui {
namespace {

// "1 file" / "3 files".
QString Files(std::uint64_t count) {
  // Only a count of exactly one is singular; 0 and every other count take the plural, so 0 gives
  // "0 files".
  return count == 1 ? QString("1 file") : QString("%1 files").arg(count);
}

// What the user is told when the carving ends.
QString CarvingNotice(const CarveRestResult& result) {
  // The opening sentence depends only on stopped. The lines that follow come from the counts, so a
  // stopped carving that produced files still lists them.
  QString text = result.stopped ? QString("Carving of the unclaimed space was stopped.")
                                : QString("Carving of the unclaimed space has been completed.");
  // With no files, the wording again follows stopped: a stop says nothing was carved before it,
  // and a completed run says the unclaimed space held no files.
  if (result.files == 0) {
    text += result.stopped ? QString("\n\nNo file was carved before the stop.")
                           : QString(
                                 "\n\nNo files were found in the space that the found files "
                                 "do not use.");
  } else {
    // Example: files 3, wholeFiles 2, damagedFiles 1 and unverifiedFiles 0 give "3 files were
    // carved", then a whole line for 2 and a damaged line for 1. A zero count adds no line.
    text += QString("\n\n%1 %2 carved and listed under \"Carved Files\":")
                .arg(Files(result.files), result.files == 1 ? "was" : "were");
    if (result.wholeFiles != 0)
      text +=
          QString("\n  %1 whole: checked from their start to their end.").arg(result.wholeFiles);
    if (result.damagedFiles != 0)
      text += QString(
                  "\n  %1 damaged: their contents are broken (listed under \"Carved "
                  "Files/Damaged\").")
                  .arg(result.damagedFiles);
    if (result.unverifiedFiles != 0)
      text += QString(
                  "\n  %1 not verified: their end could not be found, so they may be cut "
                  "short or carry extra bytes at their end.")
                  .arg(result.unverifiedFiles);
    text += "\n\nThe carved files have no names; they are numbered by type.";
  }
  // Unreadable parts are reported whether or not any file was carved.
  if (result.unreadableBlocks != 0)
    text += QString("\n\n%1 part(s) of the drive could not be read and were passed over.")
                .arg(result.unreadableBlocks);
  return text;
}

}  // namespace

void SearchScreen::CarveUnclaimedSpace() {
  Prompter& prompter = app_.prompter();
  // Carving needs a session that has reached the results stage. Without one, the user is told to
  // scan first and nothing changes.
  if (session_ == nullptr || stage_ != Stage::Results) {
    prompter.Message(
        "To carve the unclaimed space, first you need to scan the drive and recover the lost "
        "data.");
    return;
  }
  // A busy screen ends the request silently, without a message.
  if (Busy()) return;
  // The type definitions are loaded before any state changes, so a load failure leaves the screen
  // as it was and only shows the warning.
  auto types = LoadCarveRestTypes(app_.DefinitionsFolder());
  if (!types) {
    prompter.Message(
        "The unclaimed space cannot be carved: " + QString::fromStdString(types.error().what),
        PromptIcon::Warning);
    return;
  }
  // carving_ is set before SetStage, so the stage change and Busy already see a carving in
  // progress.
  carving_ = true;
  status_->setText("Carving the space that no found file uses. Please wait...");
  sectors_->clear();
  currentName_->clear();
  bar_->setValue(0);
  started_ = std::chrono::steady_clock::now();
  SetStage(Stage::Scanning);
  elapsedTimer_.start();
  // The types are moved into the worker's capture so they live as long as the carving. The lambda
  // runs on the worker thread and touches no widget.
  worker_.Start([this, types = std::move(*types)](std::stop_token stop) {
    CarveRestResult result;
    QString failure;
    // An exception leaves result at its default value and puts its text in failure.
    // CarvingFinished then shows that text instead of the summary.
    try {
      result = CarveUnclaimed(*session_, types, &observer_, stop);
    } catch (const std::exception& e) {
      app_.ReportError("1CR", texts_.errorMode, std::string("Carving worker: ") + e.what());
      failure = QString::fromStdString(e.what());
    }
    // The queued call runs CarvingFinished on this object's thread. result and failure are
    // captured by value, so they outlive the worker's stack.
    QMetaObject::invokeMethod(
        this, [this, result, failure] { CarvingFinished(result, failure); }, Qt::QueuedConnection);
  });
}

void SearchScreen::CarvingFinished(const CarveRestResult& result, const QString& failure) {
  // The worker is joined first, so it no longer writes to the session while the tree is rebuilt
  // from that session.
  worker_.Wait();
  carving_ = false;
  elapsedTimer_.stop();
  elapsed_->setText("Time Elapsed:" + QString::fromStdString(PassDuration(started_, "")));
  sectors_->clear();
  status_->clear();
  bar_->setValue(kBarRange);
  app_.TraceText(PassDuration(started_, texts_.traceLabel));
  SetStage(Stage::Results);
  // The tree now holds the carved folders: they are shown, "Carved Files" open and selected.
  browser_->SetSession(session_.get());
  QTreeView* tree = browser_->Tree();
  // Only the children of the first top-level row are searched for the carved folder. If it is not
  // there, nothing is expanded or selected.
  if (const QModelIndex top = tree->model()->index(0, 0); top.isValid())
    for (int i = 0; i < tree->model()->rowCount(top); ++i)
      if (const QModelIndex child = tree->model()->index(i, 0, top);
          child.data().toString() ==
          QString::fromStdU16String(std::u16string(kCarvedFilesFolderName))) {
        tree->expand(top);
        tree->expand(child);
        tree->setCurrentIndex(child);
      }
  // A failure replaces the summary entirely and turns the icon into a warning.
  const QString notice = failure.isEmpty()
                             ? CarvingNotice(result)
                             : "Carving of the unclaimed space ended with an error: " + failure;
  app_.prompter().Message(notice,
                          failure.isEmpty() ? PromptIcon::Information : PromptIcon::Warning);
  // The signal carries the same text the user was shown.
  emit carvingFinished(notice);
}

}  // namespace orvanta::ui
