#pragma once
// What the GUI tests share: the application started on a disk image with a scripted Prompter, and
// finding items of a tree widget or of a tree model.
#include <QAbstractItemModel>
#include <QDialog>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "ui/CKestrelApp.h"
#include "ui/CKestrelDlg.h"
#include "ui/Prompter.h"
#include "ui/Startup.h"

namespace orvanta::test {

// A scripted Prompter that can also act when a modal window comes up (a test's source comes back
// while the media-removed question is open) or a question is asked (the user takes a while to
// answer).
class HookedPrompter : public ui::ScriptedPrompter {
 public:
  std::function<void(QDialog&)> onExec;
  std::function<void(const QString&)> onQuestion;
  int Exec(QDialog& dialog) override {
    if (onExec) onExec(dialog);
    return ScriptedPrompter::Exec(dialog);
  }
  bool Question(const QString& text, const QString& caption) override {
    if (onQuestion) onQuestion(text);
    return ScriptedPrompter::Question(text, caption);
  }
};

inline ui::StartupOptions OptionsWithDefinitions() {
  ui::StartupOptions options;
  options.definitionFolder = ORVANTA_BUILD_DIR;  // the build copies the definition files there
  return options;
}

// The application with one disk image attached; Start() initialises it and shows its main window.
struct AppWithImage {
  explicit AppWithImage(const std::filesystem::path& image) : app(prompter, WithImage(image)) {}
  static ui::StartupOptions WithImage(const std::filesystem::path& image) {
    ui::StartupOptions options = OptionsWithDefinitions();
    options.images = {image.string()};
    return options;
  }
  bool Start() {
    if (app.Initialise().has_value()) return false;
    window.emplace(app);
    window->show();
    return true;
  }
  HookedPrompter prompter;
  ui::CKestrelApp app;
  std::optional<ui::CKestrelDlg> window;
};

inline QTreeWidgetItem* FindItem(QTreeWidget* tree,
                                 const std::function<bool(QTreeWidgetItem*)>& match) {
  std::vector<QTreeWidgetItem*> pending;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) pending.push_back(tree->topLevelItem(i));
  while (!pending.empty()) {
    QTreeWidgetItem* item = pending.back();
    pending.pop_back();
    if (match(item)) return item;
    for (int i = 0; i < item->childCount(); ++i) pending.push_back(item->child(i));
  }
  return nullptr;
}

// The first index of `model` (depth first, column 0) that `match` accepts; invalid when none.
inline QModelIndex FindIndex(const QAbstractItemModel* model,
                             const std::function<bool(const QModelIndex&)>& match) {
  std::vector<QModelIndex> pending;
  for (int i = model->rowCount() - 1; i >= 0; --i) pending.push_back(model->index(i, 0));
  while (!pending.empty()) {
    const QModelIndex index = pending.back();
    pending.pop_back();
    if (match(index)) return index;
    for (int i = model->rowCount(index) - 1; i >= 0; --i)
      pending.push_back(model->index(i, 0, index));
  }
  return {};
}

}  // namespace orvanta::test
