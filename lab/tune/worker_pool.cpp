/*
 * Hands one function at a time to waiting helpers: run() publishes it under the mutex as a new
 * generation, works too, then waits for the running count to reach zero.
 */
#include "lab/tune/worker_pool.hpp"

namespace sga::lab::tune {

WorkerPool::WorkerPool(unsigned threads) {
  // Counts from 1 for the calling thread: 4 gives three helpers, 0 or 1 none.
  for (unsigned t = 1; t < threads; ++t) {
    helpers_.emplace_back([this] { serve(); });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& helper : helpers_) {
    helper.join();
  }
}

void WorkerPool::run(const std::function<void()>& work) {
  {
    std::lock_guard lock(mutex_);
    work_ = &work;
    ++generation_;
    running_ = static_cast<unsigned>(helpers_.size());
  }
  start_.notify_all();
  work();
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return running_ == 0; });
  work_ = nullptr;
}

void WorkerPool::serve() {
  std::uint64_t seen = 0;
  while (true) {
    const std::function<void()>* work = nullptr;
    {
      std::unique_lock lock(mutex_);
      // The generation lets a helper that missed the notify still take the work, and only once.
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) {
        return;
      }
      seen = generation_;
      work = work_;
    }
    (*work)();
    std::lock_guard lock(mutex_);
    if (--running_ == 0) {
      finished_.notify_one();
    }
  }
}

}  // namespace sga::lab::tune
