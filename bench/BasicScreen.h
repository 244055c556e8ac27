#pragma once
// The program's window on one image, opened on its Basic Search screen offscreen, for the
// benchmarks that measure how the window keeps responding.
#include <QCoreApplication>
#include <filesystem>
#include <string>

#include "ui/CBasicSearch.h"
#include "ui/CKestrelApp.h"
#include "ui/CKestrelDlg.h"

namespace orvanta::bench {

class BasicScreen {
 public:
  // `definitions`: the folder of the signature definitions; empty, the build tree's.
  BasicScreen(const std::string& image, const char* argv0, const char* definitions)
      : options_(Options(image, argv0, definitions)), app_(prompter_, options_), window_(app_) {}

  // Opens the Basic Search screen; nothing when the program could not start.
  ui::CBasicSearch* Open() {
    if (app_.Initialise()) return nullptr;
    window_.show();
    window_.StartMode(ui::Mode::Basic);
    while (window_.ActiveScreen() == nullptr)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return qobject_cast<ui::CBasicSearch*>(window_.ActiveScreen());
  }

 private:
  static ui::StartupOptions Options(const std::string& image, const char* argv0,
                                    const char* definitions) {
    ui::StartupOptions options;
    options.definitionFolder =
        definitions != nullptr ? definitions
                               : std::filesystem::path(argv0).parent_path().parent_path().string();
    options.images = {image};
    return options;
  }

  ui::ScriptedPrompter prompter_;
  ui::StartupOptions options_;
  ui::CKestrelApp app_;
  ui::CKestrelDlg window_;
};

}  // namespace orvanta::bench
