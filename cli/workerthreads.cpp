#include "workerthreads.h"

#include <system_error>

WorkerThreads::WorkerThreads(unsigned count) {
  threads_.reserve(count);
  // The system may give fewer threads than asked for (a limit on processes
  // or on a container's tasks); those it gave do the work.
  try {
    for (unsigned i = 0; i < count; ++i)
      threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
  }
}

WorkerThreads::~WorkerThreads() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  waiting_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerThreads::Give(std::shared_ptr<PageJob> job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  waiting_.notify_one();
}

void WorkerThreads::Work() {
  JobRunner runner;
  for (;;) {
    std::shared_ptr<PageJob> job;
    {
      std::unique_lock lock(mutex_);
      waiting_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    runner.Run(*job);
  }
}
