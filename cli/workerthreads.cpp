#include "workerthreads.h"

#include <system_error>

#include "interrupt.h"

WorkerThreads::WorkerThreads(unsigned count) {
  threads_.reserve(count);
  // A new thread starts with its maker's signal mask.
  const HeldSignals held;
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

WorkerThreads::Pause::Pause(WorkerThreads* threads) : threads_(threads) {
  if (threads_ == nullptr) return;
  std::unique_lock lock(threads_->mutex_);
  threads_->paused_ = true;
  threads_->idle_.wait(lock, [this] { return threads_->running_ == 0; });
}

WorkerThreads::Pause::~Pause() {
  if (threads_ == nullptr) return;
  {
    const std::lock_guard lock(threads_->mutex_);
    threads_->paused_ = false;
  }
  threads_->waiting_.notify_all();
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
  std::unique_lock lock(mutex_);
  for (;;) {
    waiting_.wait(lock,
                  [this] { return stopping_ || (!paused_ && !jobs_.empty()); });
    if (stopping_) return;
    std::shared_ptr<PageJob> job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    runner.Run(*job);
    job.reset();
    lock.lock();
    if (--running_ == 0) idle_.notify_all();
  }
}
