#pragma once
// The saving window: counts the checked folders and files, then saves them under the destination
// on a worker, with the current file, the files and the folders as bars, and Skip and Stop.
#include <QDialog>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "save/SaveSelection.h"
#include "save/SavingRun.h"
#include "scan/BasicSearch.h"
#include "ui/QtObservers.h"

class QLabel;
class QProgressBar;

namespace orvanta::ui {

class CSavingDlg : public QDialog {
  Q_OBJECT
 public:
  CSavingDlg(Prompter& prompter, SearchSession& session, QWidget* parent = nullptr);
  ~CSavingDlg() override;

  // Starts the worker; `finished(summary, ok)` comes on the UI thread when it ends.
  // Saves the checked folders of the result tree, or `rows` of the file list when given.
  void Start(const std::string& destination,
             std::optional<std::vector<ListSelectionRow>> rows = std::nullopt);
  bool Running() const { return worker_.joinable(); }
  const SavingRun& Run() const { return run_; }

 signals:
  void savingFinished(const QString& summary, bool allSaved);

 protected:
  void reject() override;

 private:
  void Finished();

  SearchSession& session_;
  QtSaveObserver observer_;
  PrompterSaveDecisions decisions_;
  SavingRun run_;
  std::jthread worker_;
  QLabel* fileName_;
  QLabel* destination_;
  QLabel* filesText_;
  QLabel* foldersText_;
  QProgressBar* fileBar_;
  QProgressBar* filesBar_;
  QProgressBar* foldersBar_;
};

}  // namespace orvanta::ui
