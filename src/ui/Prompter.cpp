#include "ui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace orvanta::ui {

QWidget* WidgetPrompter::Parent() const {
  if (QWidget* active = QApplication::activeWindow()) return active;
  return parent_;
}

void WidgetPrompter::Message(const QString& text, PromptIcon icon, const QString& caption) {
  const auto boxIcon = icon == PromptIcon::Information ? QMessageBox::Information
                       : icon == PromptIcon::Warning   ? QMessageBox::Warning
                                                       : QMessageBox::Critical;
  QMessageBox box(boxIcon, caption, text, QMessageBox::Ok, Parent());
  box.exec();
}

bool WidgetPrompter::Question(const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Yes | QMessageBox::No,
                  Parent());
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

std::optional<QString> WidgetPrompter::ChooseFolder(const QString& title) {
  const QString folder = QFileDialog::getExistingDirectory(Parent(), title, QDir::homePath());
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

std::optional<QString> WidgetPrompter::ChooseOpenFile(const QString& title, const QString& filter) {
  const QString file = QFileDialog::getOpenFileName(Parent(), title, QDir::homePath(), filter);
  if (file.isEmpty()) return std::nullopt;
  return file;
}

std::optional<QString> WidgetPrompter::ChooseSaveFile(const QString& title, const QString& filter) {
  const QString file = QFileDialog::getSaveFileName(Parent(), title, QDir::homePath(), filter);
  if (file.isEmpty()) return std::nullopt;
  return file;
}

ReplaceReply WidgetPrompter::AskReplace(const QString& existingPath, const QString& suggestedPath) {
  QMessageBox box(QMessageBox::Question, "Rename, Replace or Skip File Confirmation",
                  "A file with the same name is already exists in destination path.\n\nFile : " +
                      existingPath + "\nNew File : " + suggestedPath,
                  QMessageBox::NoButton, Parent());
  auto* rename = box.addButton("Rename", QMessageBox::AcceptRole);
  auto* replace = box.addButton("Replace", QMessageBox::DestructiveRole);
  auto* skip = box.addButton("Skip", QMessageBox::RejectRole);
  auto* cancel = box.addButton("Cancel", QMessageBox::RejectRole);
  auto* all = new QCheckBox("Apply the answer to all the files", &box);
  box.setCheckBox(all);
  box.setDefaultButton(rename);
  box.exec();
  const bool forAll = all->isChecked();
  ReplaceReply reply;
  if (box.clickedButton() == cancel) {
    reply.cancel = true;
  } else if (box.clickedButton() == replace) {
    reply.answer = forAll ? ReplaceAnswer::OverwriteAll : ReplaceAnswer::Overwrite;
  } else if (box.clickedButton() == skip) {
    reply.answer = forAll ? ReplaceAnswer::SkipAll : ReplaceAnswer::Skip;
  } else {
    reply.answer = forAll ? ReplaceAnswer::RenameAll : ReplaceAnswer::Rename;
    reply.newPath = suggestedPath.toStdString();
  }
  return reply;
}

LongPathReply WidgetPrompter::AskLongPath(const QString& path) {
  QMessageBox box(QMessageBox::Warning, "Destination Path too long",
                  "Destination Path is too long.\n\n" + path, QMessageBox::NoButton, Parent());
  auto* ignore = box.addButton("Ignore", QMessageBox::RejectRole);
  auto* browse = box.addButton("Browse another Path", QMessageBox::ActionRole);
  auto* misc = box.addButton("Save in OVT_Miscellaneous", QMessageBox::AcceptRole);
  auto* all = new QCheckBox("Apply this action to all", &box);
  box.setCheckBox(all);
  box.setDefaultButton(ignore);
  box.exec();
  LongPathReply reply;
  reply.forAll = all->isChecked();
  if (box.clickedButton() == browse) {
    if (auto folder = ChooseFolder("Select destination folder.")) {
      reply.choice = LongPathChoice::Browse;
      reply.folder = folder->toStdString();
    }
  } else if (box.clickedButton() == misc) {
    reply.choice = LongPathChoice::MoveToMiscellaneous;
  }
  return reply;
}

int WidgetPrompter::Exec(QDialog& dialog) {
  return dialog.exec();
}

void ScriptedPrompter::Message(const QString& text, PromptIcon icon, const QString&) {
  shown.push_back({"message", text, icon});
}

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

std::optional<QString> ScriptedPrompter::ChooseFolder(const QString& title) {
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

ReplaceReply ScriptedPrompter::AskReplace(const QString& existingPath, const QString&) {
  shown.push_back({"replace", existingPath});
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

int ScriptedPrompter::Exec(QDialog& dialog) {
  shown.push_back({"dialog", QString::fromLatin1(dialog.metaObject()->className())});
  if (dialogResults.empty()) return QDialog::Rejected;
  const int result = dialogResults.front();
  dialogResults.pop_front();
  return result;
}

QStringList ScriptedPrompter::Texts(const QString& kind) const {
  QStringList texts;
  for (const Shown& s : shown)
    if (s.kind == kind) texts << s.text;
  return texts;
}

}  // namespace orvanta::ui
