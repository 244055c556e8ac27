// The desktop application: start-up checks, then the main window until the user leaves.
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "ui/CKestrelApp.h"
#include "ui/CKestrelDlg.h"
#include "ui/Prompter.h"

int main(int argc, char** argv) {
  using namespace orvanta::ui;
  // Arguments are read before the display is opened, so that a mistake is reported on any
  // terminal, with or without a display.
  // Qt's own options (-platform offscreen, -style fusion, ...) are left to QApplication.
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      static constexpr std::string_view kWithValue[] = {
          "-platform",        "-style",      "-display", "-geometry",
          "-qwindowgeometry", "-stylesheet", "-title",   "-name"};
      if (std::find(std::begin(kWithValue), std::end(kWithValue), arg) != std::end(kWithValue)) ++i;
      continue;
    }
    arguments.push_back(arg);
  }
  constexpr const char* kUsage =
      "usage: orvanta [--image FILE]... [--all-disks] [--trace] [--definitions DIR] "
      "[SCANNING-LOG]\n";
  if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  auto options = ParseCommandLine(arguments);
  if (!options) {
    std::fprintf(stderr, "orvanta: %s\n%s", options.error().c_str(), kUsage);
    return 2;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("orvanta");
  QApplication::setApplicationDisplayName(Qs(kBuild.productTitle));
  QApplication::setApplicationVersion(Qs(kBuild.version));
  QGuiApplication::setDesktopFileName("org.orvanta.Orvanta");
  // Mode screens replace the main window while they are open; only the main window's close
  // question ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  WidgetPrompter prompter;
  CKestrelApp kestrel(prompter, std::move(*options));
  if (auto code = kestrel.Initialise()) return *code;
  CKestrelDlg window(kestrel);
  prompter.SetParent(&window);
  QObject::connect(&window, &CKestrelDlg::exitRequested, &app,
                   [](int code) { QCoreApplication::exit(code); });
  window.show();
  return QApplication::exec();
}
