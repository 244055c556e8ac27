/*
 * Blocks SIGINT, SIGTERM and the wake signal in the constructing thread, then waits for them on a
 * watcher thread with sigwait; an interrupt requests a stop from the source, while the destructor
 * wakes the watcher with the wake signal, joins it and restores the earlier mask.
 */
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/Interrupts.h"

namespace orvanta::platform {

struct InterruptToStop::State {
  sigset_t signals{};
  sigset_t previous{};
  std::jthread watcher;
};

namespace {
// Sent by the destructor to the watcher thread alone, so that it ends at once.
constexpr int kWakeSignal = SIGUSR1;
}  // namespace

InterruptToStop::InterruptToStop(std::stop_source& source) : state_(std::make_unique<State>()) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGTERM);
  sigaddset(&state_->signals, kWakeSignal);
  // The mask is set before the watcher starts, so the new thread inherits it and sigwait can take
  // these signals.
  pthread_sigmask(SIG_BLOCK, &state_->signals, &state_->previous);
  state_->watcher = std::jthread([state = state_.get(), &source] {
    int signal = 0;
    if (sigwait(&state->signals, &signal) == 0 && signal != kWakeSignal) source.request_stop();
  });
}

InterruptToStop::~InterruptToStop() {
  pthread_kill(state_->watcher.native_handle(), kWakeSignal);
  state_->watcher.join();
  pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
}

}  // namespace orvanta::platform
