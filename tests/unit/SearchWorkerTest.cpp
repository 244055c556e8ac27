// The worker both front ends run their searches on.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/SearchWorker.h"

namespace orvanta {
namespace {

// A task that runs until it is asked to stop, as a search over a large medium does.
struct UntilStopped {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool started = false;
  bool ended = false;
  void Run(std::stop_token stop) {
    std::unique_lock lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, stop, [] { return false; });
    ended = true;
  }
  void WaitStarted() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
};

TEST(SearchWorker, RunsUntilStoppedAndWaitedFor) {
  SearchWorker worker;
  EXPECT_FALSE(worker.Running());
  worker.Wait();  // nothing started: returns at once

  UntilStopped task;
  worker.Start([&](std::stop_token stop) { task.Run(stop); });
  task.WaitStarted();
  EXPECT_TRUE(worker.Running());
  EXPECT_FALSE(worker.StopRequested());
  worker.RequestStop();
  EXPECT_TRUE(worker.StopRequested());
  worker.Wait();
  EXPECT_FALSE(worker.Running());
  EXPECT_TRUE(task.ended);

  // A second task on the same worker gets a fresh stop; a task that ends by itself stays
  // "running" until it is waited for, so a screen can tell it is still to be collected.
  std::atomic<bool> stopSeen{true};
  worker.Start([&](std::stop_token stop) { stopSeen = stop.stop_requested(); });
  EXPECT_TRUE(worker.Running());
  worker.Wait();
  EXPECT_FALSE(stopSeen);
}

TEST(SearchWorker, EndingTheWorkerStopsItsTask) {
  UntilStopped task;
  {
    SearchWorker worker;
    worker.Start([&](std::stop_token stop) { task.Run(stop); });
    task.WaitStarted();
  }
  EXPECT_TRUE(task.ended);
}

}  // namespace
}  // namespace orvanta
