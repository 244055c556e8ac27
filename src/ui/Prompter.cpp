/*
 * Holds the two Prompter implementations. WidgetPrompter shows real Qt message boxes, file
 * choosers and the saving dialogs, each modal over the active window. ScriptedPrompter answers
 * from deques that a test fills: each call records its kind and text in `shown`, takes the front
 * of the matching deque in first-in first-out order, and, when that deque is empty, records the
 * text in `unanswered` and returns a refusal (No, Cancel, nothing, or Rejected) so the test ends
 * instead of waiting for input.
 */
#include "ui/Prompter.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "ui/SavingDialogs.h"

namespace orvanta::ui {

// Prefers the active window, so a box asked for from inside another dialog opens over that dialog;
// otherwise it uses the stored parent, which may be null.
QWidget* WidgetPrompter::Parent() const {
  if (QWidget* active = QApplication::activeWindow()) return active;
  return parent_;
}

// Error is the only value not named here and maps to the Critical icon.
void WidgetPrompter::Message(const QString& text, PromptIcon icon, const QString& caption) {
  const auto boxIcon = icon == PromptIcon::Information ? QMessageBox::Information
                       : icon == PromptIcon::Warning   ? QMessageBox::Warning
                                                       : QMessageBox::Critical;
  QMessageBox box(boxIcon, caption, text, QMessageBox::Ok, Parent());
  box.exec();
}

// No is the default button, so Enter answers No; any result other than Yes gives false.
bool WidgetPrompter::Question(const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Yes | QMessageBox::No,
                  Parent());
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

// Yes is the default button; any result other than Yes or No, such as Escape, counts as Cancel.
PromptAnswer WidgetPrompter::QuestionWithCancel(const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::Information, caption, text,
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, Parent());
  box.setDefaultButton(QMessageBox::Yes);
  switch (box.exec()) {
    case QMessageBox::Yes:
      return PromptAnswer::Yes;
    case QMessageBox::No:
      return PromptAnswer::No;
    default:
      return PromptAnswer::Cancel;
  }
}

// Starts from `start`, else from the last chosen folder, and walks up to the first parent that
// exists. For example, a missing "/media/card/DCIM/old" goes to "/media/card/DCIM" and on up. If
// nothing is left, it uses the home folder.
std::optional<QString> WidgetPrompter::ChooseFolder(const QString& title, const QString& start) {
  QString from = !start.isEmpty() ? start : lastFolder_;
  while (!from.isEmpty() && !QDir(from).exists()) from = QFileInfo(from).path();
  if (from.isEmpty()) from = QDir::homePath();
  // The chooser offers "Create New Folder"; a typed name that does not exist is accepted too.
  QFileDialog dialog(Parent(), title, from);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // The remembered folder changes only when the user accepts a selection.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString folder = dialog.selectedFiles().front();
  lastFolder_ = folder;
  return folder;
}

std::optional<QString> WidgetPrompter::ChooseOpenFile(const QString& title, const QString& filter) {
  // Each call starts in the home folder; the remembered folder is used only by the folder chooser,
  // and an empty name means cancelled.
  const QString file = QFileDialog::getOpenFileName(Parent(), title, QDir::homePath(), filter);
  if (file.isEmpty()) return std::nullopt;
  return file;
}

std::optional<QString> WidgetPrompter::ChooseSaveFile(const QString& title, const QString& filter) {
  const QString file = QFileDialog::getSaveFileName(Parent(), title, QDir::homePath(), filter);
  if (file.isEmpty()) return std::nullopt;
  return file;
}

// The reply is read after exec() whatever the dialog's result, so the Replace dialog carries its
// own answer for a close or cancel.
ReplaceReply WidgetPrompter::AskReplace(const QString& existingPath, const QString& suggestedPath) {
  Replace dialog(existingPath, suggestedPath, Parent());
  dialog.exec();
  return dialog.Reply();
}

LongPathReply WidgetPrompter::AskLongPath(const QString& path) {
  // The dialog gets this prompter as well as the path.
  CDest_Path_Too_Long dialog(*this, path, Parent());
  dialog.exec();
  return dialog.Reply();
}

int WidgetPrompter::Exec(QDialog& dialog) {
  return dialog.exec();
}

// Messages need no answer, so they are only recorded; the caption is not kept.
void ScriptedPrompter::Message(const QString& text, PromptIcon icon, const QString&) {
  shown.push_back({"message", text, icon});
}

// Takes scripted answers in order; with none left it records the text as unanswered and answers
// No.
bool ScriptedPrompter::Question(const QString& text, const QString&) {
  shown.push_back({"question", text});
  if (answers.empty()) {
    unanswered << text;
    return false;
  }
  const bool answer = answers.front();
  answers.pop_front();
  return answer;
}

// With no three-way answer left, the text is recorded as unanswered and the answer is Cancel.
PromptAnswer ScriptedPrompter::QuestionWithCancel(const QString& text, const QString&) {
  shown.push_back({"question3", text});
  if (threeWayAnswers.empty()) {
    unanswered << text;
    return PromptAnswer::Cancel;
  }
  const PromptAnswer answer = threeWayAnswers.front();
  threeWayAnswers.pop_front();
  return answer;
}

// The start folder is ignored; only the title is recorded.
std::optional<QString> ScriptedPrompter::ChooseFolder(const QString& title, const QString&) {
  shown.push_back({"folder", title});
  if (folders.empty()) {
    unanswered << title;
    return std::nullopt;
  }
  QString folder = folders.front();
  folders.pop_front();
  return folder;
}

std::optional<QString> ScriptedPrompter::ChooseOpenFile(const QString& title, const QString&) {
  return NextFile("file", title);
}

std::optional<QString> ScriptedPrompter::ChooseSaveFile(const QString& title, const QString&) {
  return NextFile("savefile", title);
}

// Open and save choosers share one `files` deque and differ only in the recorded kind. For
// example, with files {"a", "b"}, a save chooser gets "a" and a later open chooser gets "b".
std::optional<QString> ScriptedPrompter::NextFile(const QString& kind, const QString& title) {
  shown.push_back({kind, title});
  if (files.empty()) {
    unanswered << title;
    return std::nullopt;
  }
  QString file = files.front();
  files.pop_front();
  return file;
}

// onReplace runs before any reply is taken, even when none is scripted. An unscripted conflict
// answers with cancel set and every other field left at its default.
ReplaceReply ScriptedPrompter::AskReplace(const QString& existingPath, const QString&) {
  shown.push_back({"replace", existingPath});
  if (onReplace) onReplace(existingPath);
  if (replaceReplies.empty()) {
    unanswered << existingPath;
    return {.cancel = true};
  }
  ReplaceReply reply = replaceReplies.front();
  replaceReplies.pop_front();
  return reply;
}

LongPathReply ScriptedPrompter::AskLongPath(const QString& path) {
  shown.push_back({"longpath", path});
  if (longPathReplies.empty()) {
    unanswered << path;
    return {};
  }
  LongPathReply reply = longPathReplies.front();
  longPathReplies.pop_front();
  return reply;
}

// Records the dialog's class name and never shows the dialog. Scripted actions come before plain
// results, and with neither left the result is Rejected.
int ScriptedPrompter::Exec(QDialog& dialog) {
  shown.push_back({"dialog", QString::fromLatin1(dialog.metaObject()->className())});
  if (!dialogActions.empty()) {
    // The callable is moved out before pop_front destroys the deque's copy, so it can still be
    // called.
    const auto action = std::move(dialogActions.front());
    dialogActions.pop_front();
    return action(dialog);
  }
  if (dialogResults.empty()) return QDialog::Rejected;
  const int result = dialogResults.front();
  dialogResults.pop_front();
  return result;
}

// Keeps the order in which the requests were made.
QStringList ScriptedPrompter::Texts(const QString& kind) const {
  QStringList texts;
  for (const Shown& s : shown)
    if (s.kind == kind) texts << s.text;
  return texts;
}

}  // namespace orvanta::ui
