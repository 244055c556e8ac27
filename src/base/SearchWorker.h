#pragma once
// A long task (a search, a carving run, a log load) on a thread of its own with a cooperative
// stop. Both front ends run their searches through it: the terminal waits for the end while it
// turns Ctrl-C into a stop request, a screen is told of the end through its event loop and waits
// then.
#include <functional>
#include <stop_token>
#include <thread>

namespace orvanta {

class SearchWorker {
 public:
  SearchWorker() = default;
  // A task still running is asked to stop and waited for: what it found is kept.
  ~SearchWorker();
  SearchWorker(const SearchWorker&) = delete;
  SearchWorker& operator=(const SearchWorker&) = delete;

  // Runs `task` on a new thread; a task started earlier is waited for first.
  void Start(std::function<void(std::stop_token)> task);
  // Asks the task to stop; it ends early and keeps what it found.
  void RequestStop();
  // Waits until the task has ended. Returns at once when none was started.
  void Wait();
  // A task was started and not yet waited for.
  bool Running() const { return thread_.joinable(); }
  bool StopRequested() const { return thread_.get_stop_token().stop_requested(); }

 private:
  std::jthread thread_;
};

}  // namespace orvanta
