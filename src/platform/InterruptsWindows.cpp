#include <windows.h>

#include <atomic>

#include "platform/Interrupts.h"

namespace orvanta::platform {
namespace {

// The console handler runs on a thread of its own that Windows starts; it finds the source here.
std::atomic<std::stop_source*> current{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (std::stop_source* source = current.load()) {
    source->request_stop();
    return TRUE;
  }
  return FALSE;
}

}  // namespace

struct InterruptToStop::State {
  std::stop_source* previous = nullptr;
};

InterruptToStop::InterruptToStop(std::stop_source& source) : state_(std::make_unique<State>()) {
  state_->previous = current.exchange(&source);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptToStop::~InterruptToStop() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  current.store(state_->previous);
}

}  // namespace orvanta::platform
