#pragma once
// Every message box, question, chooser and modal notice of the application goes through one
// Prompter, so that a test can answer them without a human and see what the user would have
// been told. Called on the UI thread only.
#include <QDialog>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "save/SavingRun.h"

namespace orvanta::ui {

enum class PromptIcon { Information, Warning, Error };
enum class PromptAnswer { Yes, No, Cancel };

inline const QString kMessageCaption = QStringLiteral("Message");

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual void Message(const QString& text, PromptIcon icon = PromptIcon::Information,
                       const QString& caption = kMessageCaption) = 0;
  // Yes/No with No preselected; true for Yes.
  virtual bool Question(const QString& text, const QString& caption = kMessageCaption) = 0;
  // Yes/No/Cancel.
  virtual PromptAnswer QuestionWithCancel(const QString& text,
                                          const QString& caption = kMessageCaption) = 0;
  // A folder (existing or to be created), browsing from `start` when given; nothing when
  // cancelled.
  virtual std::optional<QString> ChooseFolder(const QString& title, const QString& start = {}) = 0;
  // An existing file; nothing when cancelled.
  virtual std::optional<QString> ChooseOpenFile(const QString& title, const QString& filter) = 0;
  // A file to write (the user confirms replacing one); nothing when cancelled.
  virtual std::optional<QString> ChooseSaveFile(const QString& title, const QString& filter) = 0;
  // A name conflict while saving, and an over-long destination path.
  virtual ReplaceReply AskReplace(const QString& existingPath, const QString& suggestedPath) = 0;
  virtual LongPathReply AskLongPath(const QString& path) = 0;
  // Runs a modal window (about box, review prompt, completion notice, ...) and returns its result.
  virtual int Exec(QDialog& dialog) = 0;
};

// The real thing: message boxes, file dialogs and modal windows.
class WidgetPrompter : public Prompter {
 public:
  explicit WidgetPrompter(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  void Message(const QString& text, PromptIcon icon, const QString& caption) override;
  bool Question(const QString& text, const QString& caption) override;
  PromptAnswer QuestionWithCancel(const QString& text, const QString& caption) override;
  std::optional<QString> ChooseFolder(const QString& title, const QString& start) override;
  std::optional<QString> ChooseOpenFile(const QString& title, const QString& filter) override;
  std::optional<QString> ChooseSaveFile(const QString& title, const QString& filter) override;
  ReplaceReply AskReplace(const QString& existingPath, const QString& suggestedPath) override;
  LongPathReply AskLongPath(const QString& path) override;
  int Exec(QDialog& dialog) override;

 private:
  QWidget* Parent() const;
  QString lastFolder_;  // the folder chooser opens where it was last left
  QWidget* parent_;
};

// Answers from a script and records everything it was asked. A question without a scripted
// answer is answered No (and recorded as unanswered) so that a test fails instead of hanging.
class ScriptedPrompter : public Prompter {
 public:
  struct Shown {
    QString kind;  // "message", "question", "question3", "folder", "file", "savefile", "replace",
                   // "longpath", "dialog"
    QString text;  // message or question text, chooser title, dialog class name
    PromptIcon icon = PromptIcon::Information;
  };

  std::deque<bool> answers;
  std::deque<PromptAnswer> threeWayAnswers;  // unscripted: Cancel
  std::deque<QString> folders;
  std::deque<QString> files;
  std::deque<ReplaceReply> replaceReplies;
  std::deque<LongPathReply> longPathReplies;
  std::deque<int> dialogResults;
  // Acts on the next modal window as a user would (types, clicks) and returns its result; used
  // before dialogResults.
  std::deque<std::function<int(QDialog&)>> dialogActions;
  // Runs when a name conflict is asked, before its scripted reply (e.g. to press Stop meanwhile).
  std::function<void(const QString& existingPath)> onReplace;
  std::vector<Shown> shown;
  QStringList unanswered;

  void Message(const QString& text, PromptIcon icon, const QString& caption) override;
  bool Question(const QString& text, const QString& caption) override;
  PromptAnswer QuestionWithCancel(const QString& text, const QString& caption) override;
  std::optional<QString> ChooseFolder(const QString& title, const QString& start) override;
  std::optional<QString> ChooseOpenFile(const QString& title, const QString& filter) override;
  std::optional<QString> ChooseSaveFile(const QString& title, const QString& filter) override;
  ReplaceReply AskReplace(const QString& existingPath, const QString& suggestedPath) override;
  LongPathReply AskLongPath(const QString& path) override;
  int Exec(QDialog& dialog) override;

  // Texts of everything of one kind, in order.
  QStringList Texts(const QString& kind) const;

 private:
  // The next scripted file for a chooser of `kind`.
  std::optional<QString> NextFile(const QString& kind, const QString& title);
};

}  // namespace orvanta::ui
