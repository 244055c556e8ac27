// Saving from the search screens: the checked folders of the result tree or the chosen rows of
// the file list, under the destination the user picks.
#include <QLabel>
#include <QProgressBar>

#include "ui/CSavingDlg.h"
#include "ui/ResultBrowser.h"
#include "ui/SavingDialogs.h"
#include "ui/SearchScreen.h"

namespace orvanta::ui {

void SearchScreen::SaveData() {
  StartSaving(std::nullopt);
}

void SearchScreen::SaveRows(bool all) {
  StartSaving(browser_->SelectedRows(all));
}

void SearchScreen::StartSaving(std::optional<std::vector<ListSelectionRow>> rows) {
  Prompter& prompter = app_.prompter();
  if (session_ == nullptr || stage_ == Stage::DriveSelection || session_->found.tree.empty()) {
    prompter.Message(Qs(texts::kSavingNotYet));
    return;
  }
  if (worker_.Running() || browser_->Populating()) {
    prompter.Message(Qs(texts::kScanRunningSave));
    return;
  }
  if (Saving() || browser_->Opening() || logWorker_.joinable()) return;
  if (rows ? rows->empty()
           : session_->found.tree.At(session_->found.tree.FirstItem()).check ==
                 CheckState::Unchecked) {
    prompter.Message(Qs(texts::kNothingSelected));
    return;
  }
  CSaveBrowse browse(prompter, app_.lastDestination, this);
  if (prompter.Exec(browse) != QDialog::Accepted) return;
  const QString destination = browse.Destination();
  app_.lastDestination = destination;
  status_->setText(Qs(texts::kGuidanceSaving));
  auto* dialog = new CSavingDlg(app_, *session_, this);
  saving_ = dialog;
  connect(dialog, &CSavingDlg::savingFinished, this, [this, dialog](const QString& summary, bool) {
    dialog->hide();
    dialog->deleteLater();
    saving_ = nullptr;
    status_->clear();  // the guidance above says what to do next
    SetStage(Stage::Results);
    if (!dialog->Cancelled()) emit savingDone(summary);
  });
  SetStage(Stage::Results);  // the buttons follow Busy()
  dialog->Start(destination.toStdString(), std::move(rows));
}

}  // namespace orvanta::ui
