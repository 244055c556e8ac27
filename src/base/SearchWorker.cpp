#include "base/SearchWorker.h"

namespace orvanta {

SearchWorker::~SearchWorker() {
  RequestStop();
  Wait();
}

void SearchWorker::Start(std::function<void(std::stop_token)> task) {
  Wait();
  thread_ = std::jthread([task = std::move(task)](std::stop_token stop) { task(stop); });
}

void SearchWorker::RequestStop() {
  if (thread_.joinable()) thread_.request_stop();
}

void SearchWorker::Wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvanta
