#pragma once
// Saving a whole result in tests: every question answered so that nothing is lost.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "save/SaveSelection.h"

namespace orvanta::test {

// Conflicts are renamed, over-long paths moved to the miscellaneous folder, messages kept.
class AnswerEverything : public SaveDecisions {
 public:
  ReplaceReply AskReplace(const std::string&, const std::string& suggested) override {
    return {.answer = ReplaceAnswer::RenameAll, .newPath = suggested};
  }
  LongPathReply AskLongPath(const std::string&) override {
    return {.choice = LongPathChoice::MoveToMiscellaneous, .forAll = true};
  }
  void ShowMessage(MessageKind, const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

struct WholeTreeSave {
  std::uint64_t savedFiles = 0;
  std::uint64_t totalFiles = 0;
  std::vector<SaveFailure> failures;
};

// Checks the whole result tree and saves it under `dest`.
inline WholeTreeSave SaveWholeTree(SearchSession& session, const std::filesystem::path& dest) {
  AnswerEverything answers;
  SavingRun run(answers);
  run.SetDestinationRoot(dest.string());
  session.found.tree.SetCheck(session.found.tree.FirstItem(), true);
  SelectionSaver saver(run, session);
  saver.CountSelection();
  saver.SaveTreeWalk();
  return {.savedFiles = run.savedFiles.load(),
          .totalFiles = run.totalFiles.load(),
          .failures = run.Failures()};
}

}  // namespace orvanta::test
