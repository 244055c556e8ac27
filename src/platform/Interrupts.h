#pragma once
// Interrupts from the terminal (Ctrl+C, SIGTERM on Linux; Ctrl+C, Ctrl+Break and closing the
// console window on Windows) turned into a stop request.
#include <memory>
#include <stop_token>

namespace orvanta::platform {

// While it lives, an interrupt requests a stop from `source` instead of ending the process, so
// that what was found or written so far is kept and open files are closed properly.
class InterruptToStop {
 public:
  explicit InterruptToStop(std::stop_source& source);
  ~InterruptToStop();
  InterruptToStop(const InterruptToStop&) = delete;
  InterruptToStop& operator=(const InterruptToStop&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvanta::platform
