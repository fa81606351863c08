#pragma once

// Threads that live as long as a tuning, so that each keeps its run's storage and fitness
// cache from one step to the next: a step of a few runs pays no thread start and no
// allocation.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sga::lab::tune {

class WorkerPool {
 public:
  /// `threads` threads in all, the caller of run() being one of them.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Calls `work` once on every thread, this one included, and returns when all have.
  void run(const std::function<void()>& work);

 private:
  void serve();

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable finished_;
  const std::function<void()>* work_ = nullptr;
  std::uint64_t generation_ = 0;
  unsigned running_ = 0;
  bool stopping_ = false;
};

}  // namespace sga::lab::tune
